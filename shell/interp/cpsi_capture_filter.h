// The capture filter: copies the job stream into a file below the capture folder. Mode 0
// captures only, mode 1 captures and passes the data on, mode 2 captures and, at the end
// of the data, hands the file's name on and deletes the file. The host keeps one between
// the comment and the raw filter; a streamed PDF job has one of its own in mode 2.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "shell/interp/cpsi_filter.h"

namespace vq::shell {

inline constexpr int IDS_CAPTURE_WRITE_FAILED = 61300;
const char* CaptureMessageText(int id);

class CPSICaptureFilter : public CPSIFilter {
public:
    static constexpr char kDefaultPattern[] = "%s\\in%d.ps";
    static constexpr uint32_t kEpsHeaderSize = 32;

    CPSICaptureFilter(CPSIFilter* next, FilterLogProc log);
    ~CPSICaptureFilter() override;

    // Closes the capture file (deleting it when this filter made it and wrote nothing),
    // restores the pattern, file mode 1 and file type 0. Path, enable and mode stay.
    int Reset() override;
    // filtercapture (any case): a boolean (enable) or a dictionary of Enable, Path,
    // FileName, FileMode, FileType and Mode.
    int Execute(const PSValue* call, char* reply, uint32_t& replyLength) override;
    int Write(const char* data, uint32_t length) override;

    // The folder every capture file lies in (made when a file is).
    void SetCaptureRoot(const std::filesystem::path& root) { m_root = root; }
    const std::filesystem::path& GetCaptureRoot() const { return m_root; }
    bool IsEnabled() const { return m_bEnable; }
    int GetMode() const { return m_nMode; }
    int GetFileMode() const { return m_nFileMode; }
    int GetFileType() const { return m_nFileType; }
    const std::string& GetPath() const { return m_strPath; }
    const std::string& GetPattern() const { return m_strPattern; }
    // The file being written (empty: none).
    std::filesystem::path GetCaptureFile() const { return m_file; }

    // The pattern with the path for its first "%s" and the number for its first "%d";
    // "%%" is one "%", any other "%" stays as it is.
    static std::string FormatName(const std::string& pattern, const std::string& path, int number);
    // A relative name that stays below its folder: no absolute path, drive or "..".
    static bool IsConfined(const std::string& name);

private:
    // Opens the first free capture file; false: none.
    bool OpenCaptureFile();
    // Closes the file, filling in the EPS header's PostScript length.
    void CloseCaptureFile();
    void DeleteIfUnused();
    std::filesystem::path Resolve(const std::string& name) const;

    std::filesystem::path m_root;
    std::string m_strPath;
    std::string m_strName;  // the name last tried
    std::filesystem::path m_file;
    int m_fd = -1;
    bool m_bCreated = false;  // this filter made the open (or last) file
    bool m_bEnable = false;
    int m_nMode = 1;
    uint64_t m_nBytesWritten = 0;
    std::string m_strPattern = kDefaultPattern;
    int m_nFileMode = 1;
    int m_nFileType = 0;
};

}  // namespace vq::shell
