// CLogDoc: the shell's running log. Lines are held in memory up to a limit, every new
// piece of text is appended at once to a log file named by mode and date (kept below a size
// limit by cutting its oldest tenth), ranges of the text are served by absolute position,
// and the views are told of every change.
//
// Positions and counters are 64-bit: a shell that runs for months writes more than 4 GiB
// of log text, and the positions its remote readers ask for must keep counting.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/base/config_file.h"

namespace vq::shell {

class CRecentFileList;

// What the Configure Log dialog edits; sizes in kilobytes.
struct ConfigureLogValues {
    std::string directory;
    uint32_t maxMemoryKB = 0;
    uint32_t maxFileSizeKB = 0;
    std::string fileName;
    int nameMode = 1;
    std::string fontName;
    int fontHeight = 0;
    int fontWeight = 400;
    bool fontItalic = false;
};

// A view of the document.
class CLogDocView {
public:
    virtual ~CLogDocView() = default;
    virtual void OnInitialUpdate() = 0;
    virtual void OnUpdate(CLogDocView* sender, intptr_t hint) = 0;
};

// The archive Serialize reads or writes: an open file, used from its current position.
struct LogArchive {
    int fd = -1;
    bool storing = false;
};

class CLogDoc {
public:
    // The local date log files are named by.
    using DateClock = std::function<std::tm()>;

    static constexpr int MODE_DATE = 0;
    static constexpr int MODE_DATE_UNIQUE = 1;
    static constexpr int MODE_FILE_NAME = 2;
    static constexpr const char* LOG_EXTENSION = ".log";

    // Reads the settings from `configPath` (dictionary "Shell") when that file loads, else
    // from the registry section "Log". Relative design paths are resolved under `baseDir`
    // (empty: the current directory, the program's folder).
    explicit CLogDoc(std::string configPath = SHELL_CONFIG_FILE, DateClock clock = {},
                     std::filesystem::path baseDir = {});
    virtual ~CLogDoc();
    CLogDoc(const CLogDoc&) = delete;
    CLogDoc& operator=(const CLogDoc&) = delete;

    // Drops the oldest lines until the bytes in memory are within the limit; gives them.
    virtual int64_t TrimToMemoryLimit();
    // Cuts the front of the log file when it is larger than the limit.
    virtual void TrimLogFile();
    // Stores new text: segmented at line breaks (a run of them ends a line once with
    // "\r\n", carriage returns alone split without ending it), written to the log file in
    // one open-append-close (its folder made when missing), trimmed to the memory limit; the
    // views are told. A log file that cannot be opened is said once in the lines. Returns 1.
    virtual int AppendText(const char* text);
    virtual int AppendText(const std::string& text) { return AppendText(text.c_str()); }
    // One line as it stands, to memory only (loading a file).
    void AddLine(const char* line);

    int GetLineCount() const { return static_cast<int>(lines_.size()); }
    // Copies the lines from absolute position *start (raised to the first position held)
    // into the buffer, each copy followed by a zero, while whole lines and that zero fit;
    // *count says how much was copied. Returns the total bytes.
    uint64_t GetLogData(char* buffer, uint32_t size, uint64_t* start, uint32_t* count) const;
    const std::deque<std::string>& GetLines() const { return lines_; }
    std::string GetLine(int index) const;
    uint64_t GetTotalBytes() const { return totalBytes_; }
    uint64_t GetDroppedBytes() const { return droppedBytes_; }
    int64_t GetBytesInMemory() const { return bytesInMemory_; }
    int32_t GetMaxMemory() const { return maxMemory_; }
    int32_t GetMaxFileSize() const { return maxFileSize_; }
    int GetNameMode() const { return nameMode_; }
    const std::string& GetDirectory() const { return directory_; }
    const std::string& GetFileName() const { return fileName_; }
    // True when a font name is set and its size is not 0.
    bool GetFont(std::string& name, int& size, int& weight, bool& italic) const;

    // Names the log file from `path` or, without one, from the mode, the folder and the
    // date; an empty result leaves the path as it was. The name joins the recent-file list
    // when asked and a list is set.
    virtual void SetPathName(const char* path, bool addToRecentList = true);
    void SetRecentFileList(CRecentFileList* list) { recentFiles_ = list; }
    const std::string& GetPathName() const { return pathName_; }
    // The name SetPathName would take, in the design's form (before resolving).
    std::string BuildFileName(const std::string& name) const;
    // The suffix of the k-th further log file of a day: a..z, aa..az, ba..zz, baa...
    static std::string FileSuffix(unsigned k);

    bool IsModified() const { return modified_; }
    void SetModifiedFlag(bool modified = true) { modified_ = modified; }

    // Empties the lines and sets every counter to 0.
    virtual void DeleteContents();
    // Contents cleared, path name emptied.
    bool OnNewDocument();
    // The lines of that file replace those in memory and it becomes the log file; a file
    // that cannot be opened changes nothing.
    bool OnOpenDocument(const char* path);
    // Replaces that file by the lines held in memory.
    bool OnSaveDocument(const char* path);
    void Serialize(LogArchive& archive);

    // Runs the Configure Log dialog through `runDialog` (false: cancelled) and stores and
    // takes what changed. True when the dialog ended with OK.
    bool OnConfigureLog(const std::function<bool(ConfigureLogValues&)>& runDialog);

    void AddView(CLogDocView* view);
    void RemoveView(CLogDocView* view);
    void UpdateAllViews(CLogDocView* sender, intptr_t hint = 0);
    void SendInitialUpdate();

protected:
    // Positions count on from `position`, as though that much text had gone before and been
    // dropped (a log that has run for months): tests cross 4 GiB without writing it.
    void StartPositionsAt(uint64_t position)
    {
        totalBytes_ += position;
        droppedBytes_ += position;
    }

private:
    std::filesystem::path Native(const std::string& designPath) const;
    void StoreSegment(std::string_view segment, bool first);
    void AddLineText(std::string_view line);
    // Creates the log file, and its folder when that is missing; -1 with errno set.
    int CreateLogFile();

    std::deque<std::string> lines_;
    uint64_t totalBytes_ = 0;
    uint64_t droppedBytes_ = 0;
    int64_t bytesInMemory_ = 0;
    int32_t maxMemory_ = 1048576;
    int32_t maxFileSize_ = 10485760;
    int32_t nameMode_ = MODE_DATE_UNIQUE;
    std::string directory_ = ".\\Log\\";
    std::string fileName_;
    std::string fontName_;
    int32_t fontSize_ = 0;
    int32_t fontWeight_ = 400;
    int32_t fontItalic_ = 0;

    std::string pathName_;
    bool openFailureReported_ = false;
    bool modified_ = false;
    std::string configPath_;
    DateClock clock_;
    std::filesystem::path baseDir_;
    std::vector<CLogDocView*> views_;
    CRecentFileList* recentFiles_ = nullptr;
};

}  // namespace vq::shell
