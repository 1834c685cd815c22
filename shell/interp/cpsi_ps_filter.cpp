/*
 * Streams one file, whose name arrives through Write, to the next filter, with an optional summary
 * comment before it and an end comment after it. Stream keeps two buffer halves: one goes down the
 * chain while ReadChunk fills the other on its own thread. Meanwhile Execute, on the interpreter's
 * thread, may change the offsets, guarded by m_lock, or the atomic disposition, and Stream reads
 * both again for each chunk. Disposition 1 keeps the stream running and 3 marks its end; Stream
 * never puts it back to 1, so Reset has to run before another file unless filterps sets it.
 */
#include "shell/interp/cpsi_ps_filter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>

#include "shell/interp/interp_host.h"

namespace vq::shell {

namespace {

struct ReadResult {
    uint32_t bytes = 0;
    int error = 0;
};

// Short reads are continued and an interrupted call is repeated, so fewer than `size` bytes
// without an error mean the end of the file. pread leaves the descriptor's own position alone;
// each call depends only on its offset.
ReadResult ReadChunk(int fd, char* buffer, uint32_t size, uint64_t offset)
{
    ReadResult r;
    while (r.bytes < size) {
        const ssize_t n = ::pread(fd, buffer + r.bytes, size - r.bytes, static_cast<off_t>(offset + r.bytes));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            r.error = errno;
            break;
        }
        if (n == 0)
            break;
        r.bytes += static_cast<uint32_t>(n);
    }
    return r;
}

// Goes through uint8_t because a plain char may be signed, and a byte of 0x80 or more would come
// out negative. The bytes 20 00 00 00 give 32.
uint32_t LE32(const char* at)
{
    const auto* b = reinterpret_cast<const uint8_t*>(at);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

constexpr uint32_t kEpsHeaderBytes = 30;

}  // namespace

const char* PostScriptFilterMessageText(int id)
{
    switch (id) {
    case IDS_PSFILTER_OPEN_FAILED:
        return "Failed to open %s [Error:%d]\n";
    case IDS_PSFILTER_BEYOND_END:
        return "PostScript section of %s lies beyond the end of the file\n";
    default:
        return "";
    }
}

CPSIPostScriptFilter::CPSIPostScriptFilter(CPSIFilter* next, FilterLogProc log, std::chrono::milliseconds syncWait)
    : CPSIFilter(next, log), m_sync("PS/EPS", syncWait)
{
    CPSIPostScriptFilter::Reset();
}

CPSIPostScriptFilter::~CPSIPostScriptFilter() = default;

int CPSIPostScriptFilter::Reset()
{
    m_sync.Clear();
    {
        std::lock_guard lock(m_lock);
        m_nCurOffset = 0;
        m_nEndOffset = 0;
    }
    m_nLastError = 0;
    m_bEmitSummary = false;
    m_bEmitEnd = false;
    m_nDisposition.store(1);
    return CPSIFilter::Reset();
}

uint64_t CPSIPostScriptFilter::GetCurrentOffset() const
{
    std::lock_guard lock(m_lock);
    return m_nCurOffset;
}

uint64_t CPSIPostScriptFilter::GetEndOffset() const
{
    std::lock_guard lock(m_lock);
    return m_nEndOffset;
}

int CPSIPostScriptFilter::Execute(const PSValue* call, char* reply, uint32_t& replyLength)
{
    if (!call || !call->key || std::strcmp(call->key, "filterps") != 0)
        return -1;
    std::lock_guard lock(m_lock);
    if (call->kind == kPSDictionary) {
        if (const PSValue* v = CallEntry(call, "emitDocSummary", kPSBoolean))
            m_bEmitSummary = v->value.boolean != 0;
        if (const PSValue* v = CallEntry(call, "emitDocEnd", kPSBoolean))
            m_bEmitEnd = v->value.boolean != 0;
        // A new position also moves the end back to the file's size, so EndOffset has to be
        // handled after it; otherwise a call giving both would lose its end. The cast makes a
        // negative integer a large offset: -1 becomes 4294967295.
        if (const PSValue* v = CallEntry(call, "CurOffset", kPSInteger)) {
            m_nCurOffset = static_cast<uint32_t>(v->value.integer);
            m_nEndOffset = m_nFileSize;
        }
        if (const PSValue* v = CallEntry(call, "EndOffset", kPSInteger))
            m_nEndOffset = std::min<uint64_t>(static_cast<uint32_t>(v->value.integer), m_nFileSize);
        if (const PSValue* v = CallEntry(call, "Disposition", kPSInteger))
            m_nDisposition.store(v->value.integer);
        if (const PSValue* v = CallEntry(call, "Synchronize", kPSBoolean))
            m_sync.Synchronize(v->value.boolean != 0);
    }
    SetReply(reply, replyLength, "/ok null");
    // Comes last because it answers a comment waiting in Stream, which then acts on the
    // disposition stored above.
    m_sync.Answer(m_nDisposition.load() != 0);
    return 1;
}

std::string CPSIPostScriptFilter::SummaryName(const std::string& fileName)
{
    return EscapedText(fileName, kMaxSummaryName);
}

int CPSIPostScriptFilter::Send(const std::string& text)
{
    return m_pNext ? m_pNext->Write(text.data(), static_cast<uint32_t>(text.size())) : FILTER_OK;
}

int CPSIPostScriptFilter::Write(const char* data, uint32_t length)
{
    if (!data)
        return m_pNext ? m_pNext->Write(nullptr, length) : FILTER_OK;
    if (!EnterWrite())
        return FILTER_BUSY;
    m_strFileName.assign(data, length);
    const int fd = ::open(m_strFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_nLastError = errno;
        if (m_pLog)
            m_pLog(PostScriptFilterMessageText(IDS_PSFILTER_OPEN_FAILED), m_strFileName.c_str(), m_nLastError);
        LeaveWrite();
        return FILTER_OPEN_FAILED;
    }
    const int result = Stream(fd);
    ::close(fd);
    LeaveWrite();
    return result;
}

int CPSIPostScriptFilter::Stream(int fd)
{
    struct stat st {};
    ::fstat(fd, &st);
    {
        // Offsets set by filterps before this point are overwritten. To take effect they have to
        // arrive while the file is streamed, for instance in answer to the summary.
        std::lock_guard lock(m_lock);
        m_nFileSize = static_cast<uint64_t>(st.st_size);
        m_nCurOffset = 0;
        m_nEndOffset = m_nFileSize;
    }
    CRipStatusLink* status = GetRipStatusThread();
    auto buffer = std::make_unique<char[]>(2 * static_cast<size_t>(kChunkSize));
    auto startRead = [&](int half, uint64_t offset) {
        char* target = buffer.get() + static_cast<size_t>(half) * kChunkSize;
        return std::async(std::launch::async, ReadChunk, fd, target, kChunkSize, offset);
    };
    int half = 0;
    uint64_t chunkOffset = 0;
    std::future<ReadResult> pending = startRead(half, 0);
    bool first = true;
    int result = FILTER_OK;

    while (!IsAborted() && m_nDisposition.load() == 1) {
        const ReadResult read = pending.get();
        if (read.error) {
            m_nLastError = read.error;
            m_bAborted.store(1);
            break;
        }
        const char* chunk = buffer.get() + static_cast<size_t>(half) * kChunkSize;
        if (first) {
            first = false;
            std::string summary;
            if (read.bytes >= kEpsHeaderBytes && std::memcmp(chunk, "\xC5\xD0\xD3\xC6", 4) == 0) {
                uint32_t n[6];
                for (int i = 0; i < 6; ++i)
                    n[i] = LE32(chunk + 4 + 4 * i);
                // With a start of 32 and a length of 100000 the section ends at 100032. The sum is
                // taken in 64 bits, since two 32-bit fields can wrap.
                const uint64_t end = uint64_t{n[0]} + n[1];
                if (end > m_nFileSize) {
                    // A section past the end would be waited for for ever.
                    if (m_pLog)
                        m_pLog(PostScriptFilterMessageText(IDS_PSFILTER_BEYOND_END), m_strFileName.c_str());
                    m_bAborted.store(1);
                    break;
                }
                {
                    std::lock_guard lock(m_lock);
                    m_nCurOffset = n[0];
                    m_nEndOffset = end;
                }
                if (m_bEmitSummary)
                    summary = "\n%%PSDocSummary: <</File (" + SummaryName(m_strFileName) + ") /Size [" +
                              std::to_string(n[0]) + " " + std::to_string(n[1]) + " " + std::to_string(n[2]) + " " +
                              std::to_string(n[3]) + " " + std::to_string(n[4]) + " " + std::to_string(n[5]) +
                              " ]>>\n";
            } else if (m_bEmitSummary) {
                summary = "\n%%PSDocSummary: <</File (" + SummaryName(m_strFileName) + ") /Size " +
                          std::to_string(m_nFileSize) + " >>\n";
            }
            if (!summary.empty())
                result = m_sync.Send(m_pNext, summary, " \n", "EmitDocSummary");
            if (m_nDisposition.load() != 1)
                break;
        }
        uint64_t cur;
        uint64_t end;
        {
            // Read after the summary, whose answer may have moved the position or the end.
            std::lock_guard lock(m_lock);
            cur = m_nCurOffset;
            end = m_nEndOffset;
        }
        if (cur >= end) {
            // Nothing (more) to send: an empty section, or a position at or past the end.
            m_nDisposition.store(3);
            if (m_bEmitEnd)
                result = m_sync.Send(m_pNext, kDocEnd, "", "EmitDocEnd");
            break;
        }
        // The position lies outside the chunk just read, after a jump by filterps or with a
        // PostScript section that starts further on. The chunk holding it is read into the same
        // half: position 70000 reads from 65536 and is then sent from byte 4464 of the chunk.
        if (cur < chunkOffset || cur >= chunkOffset + read.bytes) {
            chunkOffset = cur - cur % kChunkSize;
            pending = startRead(half, chunkOffset);
            continue;
        }
        // This chunk is sent; the next one is read meanwhile.
        const uint64_t sentOffset = chunkOffset;
        const uint32_t start = static_cast<uint32_t>(cur - chunkOffset);
        const uint32_t bytes = read.bytes;
        {
            // Moved on before the chunk is sent, since interpreting it may run a filterps that
            // sets CurOffset; stored afterwards, this value would overwrite that one.
            std::lock_guard lock(m_lock);
            m_nCurOffset = chunkOffset + bytes;
        }
        chunkOffset += bytes;
        half ^= 1;
        pending = startRead(half, chunkOffset);
        if (status)
            status->InputProgress(chunkOffset, end);
        // The end lies in this chunk, so only the part before it goes out. In a file of 150000
        // bytes the third chunk begins at 131072 and its 18928 bytes reach the end.
        if (sentOffset + bytes >= end) {
            if (end > sentOffset + start)
                result = Send(std::string(chunk + start, static_cast<size_t>(end - sentOffset - start)));
            // Stored before the end comment, so that an answer setting Disposition back to 1 with
            // a new CurOffset lets the loop go on.
            m_nDisposition.store(3);
            if (m_bEmitEnd)
                result = m_sync.Send(m_pNext, kDocEnd, "", "EmitDocEnd");
        } else if (m_pNext) {
            result = m_pNext->Write(chunk + start, bytes - start);
        }
        if (result != FILTER_OK)
            m_bAborted.store(1);
    }
    // A read still running writes into `buffer` and uses the descriptor that Write closes next, so
    // it has to finish first. After a failed read, get() has already emptied the future, hence the
    // test.
    if (pending.valid())
        pending.wait();
    m_sync.Clear();
    return IsAborted() ? FILTER_ABORTED : result;
}

}  // namespace vq::shell
