// The PostScript file filter: the per-job filter of submitted PostScript and EPS files.
// Given the file's name it streams the file down the chain in 64 KiB chunks, reading the
// next chunk while the previous one is interpreted. Of a file with a DOS EPS header only
// the PostScript section is sent. The PostScript side steers it with filterps: summary
// and end comments, the read position, the end, and a synchronisation at the comments.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "shell/interp/cpsi_filter.h"
#include "shell/interp/filter_handshake.h"

namespace vq::shell {

inline constexpr int IDS_PSFILTER_OPEN_FAILED = 61450;
inline constexpr int IDS_PSFILTER_BEYOND_END = 61451;
const char* PostScriptFilterMessageText(int id);

class CPSIPostScriptFilter : public CPSIFilter {
public:
    static constexpr uint32_t kChunkSize = 65536;
    static constexpr char kDocEnd[] = "%%PSDocEnd\n \n\n";
    static constexpr size_t kMaxSummaryName = 300;

    // `syncWait`: how long a summary or end comment waits for the PostScript side.
    CPSIPostScriptFilter(CPSIFilter* next, FilterLogProc log,
                         std::chrono::milliseconds syncWait = std::chrono::milliseconds(10000));
    ~CPSIPostScriptFilter() override;

    int Reset() override;
    // filterps: << /emitDocSummary /emitDocEnd /CurOffset /EndOffset /Disposition
    // /Synchronize >>; answers a waiting comment.
    int Execute(const PSValue* call, char* reply, uint32_t& replyLength) override;
    // Data: the file's name. Null: the end of the job's data, passed on.
    int Write(const char* data, uint32_t length) override;

    int GetDisposition() const { return m_nDisposition.load(); }
    uint64_t GetCurrentOffset() const;
    uint64_t GetEndOffset() const;

    // The summary comment's name: escaped for a string and cut at 300 bytes, never
    // inside an escape.
    static std::string SummaryName(const std::string& fileName);

private:
    // Writes the text on; the result of the next filter.
    int Send(const std::string& text);
    int Stream(int fd);

    CommentSync m_sync;
    int m_nLastError = 0;
    std::string m_strFileName;
    uint64_t m_nFileSize = 0;
    std::atomic<int> m_nDisposition{1};
    bool m_bEmitSummary = false;
    bool m_bEmitEnd = false;

    // Offsets, changed by filterps on the interpreter's thread.
    mutable std::mutex m_lock;
    uint64_t m_nCurOffset = 0;
    uint64_t m_nEndOffset = 0;
};

}  // namespace vq::shell
