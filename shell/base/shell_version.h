// CShellVersion: the shell's version, release date and time and build stamp for the run
// mode; GetFileVersionText: the version a program file carries in its version note.
#pragma once

#include <ctime>
#include <string>

namespace vq::shell {

// The kinds of version record; any other kind is VERSION_NONE.
enum ShellVersionKind : int {
    VERSION_NONE = 0,
    VERSION_RIP = 1,               // RIP mode
    VERSION_STANDALONE_ROP = 2,    // stand-alone mode with Rop mode
    VERSION_STANDALONE = 3,        // stand-alone mode without Rop mode
};

class CShellVersion {
public:
    explicit CShellVersion(int kind);

    std::string m_strVersion;
    // The release date in the system's short date format, or "Date Unknown".
    std::string m_strDate;
    // The release time without seconds in the system's format, or "Time Unknown".
    std::string m_strTime;
    // Seconds since 1970 of the release (local time); 0 when its date or time is unknown.
    time_t m_tRelease = 0;
    // Seconds since 1970 of the program's build (local time).
    time_t m_tBuild = 0;
};

// The program's build date and time, in the forms of the compiler's date and time macros.
inline constexpr const char* SHELL_BUILD_DATE = "Nov  9 2001";
inline constexpr const char* SHELL_BUILD_TIME = "17:13:34";

// The version in the file's version note (platform/version_note.h) as "%d.%d.%d.%d" (high
// and low words of the most significant part, then of the least significant part), or ""
// when the file has no such note or is not an ELF file.
std::string GetFileVersionText(const char* path);

}  // namespace vq::shell
