// CMonitorFolder: an input folder the output monitor takes page files from, with the
// settings its pages get, and the list of them as the configuration keeps it: one line
// per folder, its nine fields separated by tabs in the order below.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::shell {

// The device that makes a folder distribute its files instead of queueing them.
inline constexpr const char* kMultiPSetDevice = "Multi-PSet";

// Page option bit: keep the page file's own copy count.
inline constexpr uint32_t MONITOR_OPTION_KEEP_COPIES = 0x80;

struct CMonitorFolder {
    std::string Directory;  // with a trailing separator once opened
    std::string Device;
    std::string Setup;
    int32_t UseQueueDevice = 0;
    int32_t FilenameIsJobName = 0;
    long Options = 0;
    int32_t Enabled = 1;
    std::string StitcherCommand;
    std::string StitcherDialog;

    bool IsMultiPSet() const { return Device == kMultiPSetDevice; }
    bool operator==(const CMonitorFolder&) const = default;
};

// Receives the load's trace: a label and a value ("NULL" for a field the line lacks).
using MonitorTrace = std::function<void(const char* label, const std::string& value)>;

// One line of the list; missing trailing fields keep their defaults. A number field takes
// the leading decimal digits (with a sign) of its text, 0 when there are none, clamped to
// its type.
CMonitorFolder ParseMonitorFolderLine(std::string_view line, const MonitorTrace& trace = {});
std::string FormatMonitorFolderLine(const CMonitorFolder& folder);

// The folders of the list's lines; the page buffer directory alone when the list is empty.
std::vector<CMonitorFolder> ParseMonitorFolders(const std::vector<std::string>& lines, const MonitorTrace& trace = {});

// The list's lines: "Shell.cfg"'s BufferDirectory when the file loads, else the registry's
// "Buffer Directory".
std::vector<std::string> ReadMonitorFolderLines(const char* configPath = "Shell.cfg");

// The debugger trace of a load, as "%s: %s\n".
void TraceMonitorField(const char* label, const std::string& value);

}  // namespace vq::shell
