/*
 * Reads component files and writes the output file strip by strip, each on a thread of its own.
 * Open or Create sets the sizes and starts the thread, whose Prepare computes the strips and
 * queues the buffers; ProcessBuffer then handles one strip at a time. The merging thread gets
 * strips with Take and returns them with Give, so two buffers circulate until every strip is done.
 * The first error is kept as the worker's status and raises the shared abort flag, which ends the
 * loops of all workers of the job.
 */
#include "quiltmaker/strip_worker.h"

#include <cerrno>
#include <system_error>

#include "platform/system_error.h"
#include "quiltmaker/stitch_strings.h"
#include "rasterkit/compression_types.h"
#include "rasterkit/global_memory.h"
#include "rasterkit/image_file.h"
#include "rasterkit/image_format.h"

namespace vq::quiltmaker {

namespace p = vq::platform;

namespace {

constexpr uint32_t kWaitStepMs = 1000;

}  // namespace

// --- CWorkerThread ----------------------------------------------------------------------

CWorkerThread::~CWorkerThread()
{
    StopThread();
}

int CWorkerThread::Start()
{
    // Set before the thread exists, because ThreadBody leaves its loop as soon as it finds the
    // flag clear.
    m_bRunning = true;
    try {
        SetUp();
    } catch (...) {
        m_bRunning = false;
        return -1;
    }
    try {
        m_thread = std::thread([this] { ThreadBody(); });
    } catch (const std::system_error& e) {
        m_bRunning = false;
        return static_cast<int>(p::win32_error_from_errno(e.code().value()));
    }
    return 0;
}

void CWorkerThread::StopThread()
{
    // Cleared before the wake, so that the woken thread sees it and ends. A second call finds
    // nothing to join and does no harm.
    m_bRunning = false;
    Wake();
    if (m_thread.joinable())
        m_thread.join();
}

// --- CStripWorker -----------------------------------------------------------------------

CStripWorker::CStripWorker(AbortFlag* abort, int type, int32_t linesPerStrip, int32_t firstStripLines)
    : m_pAbort(abort), m_nType(type), m_nLinesPerStrip(linesPerStrip),
      m_nFirstStripLines(firstStripLines == -1 ? linesPerStrip : firstStripLines)
{
}

CStripWorker::~CStripWorker()
{
    StopWorker();
}

void CStripWorker::SetUp()
{
    m_bFinished = false;
}

void CStripWorker::AddToQueue(int queue, CStripBuffer* buffer)
{
    m_queue[queue].AddTail(buffer);
    m_event[queue].set();
}

bool CStripWorker::WaitForEvent(int event)
{
    // One step of a wait. False means an abort or a second gone by, so callers loop and look at
    // their queue again.
    if (Aborted())
        return false;
    return p::wait_for_single_object(m_event[event], kWaitStepMs) == p::WAIT_OBJECT_0;
}

int CStripWorker::MakeBuffers(int queue, int fillBit, int32_t fillLines)
{
    int good = 0;
    for (auto& slot : m_buffers) {
        slot = std::make_unique<CStripBuffer>(m_nWidth, m_nLinesPerStrip);
        if (!slot->IsValid()) {
            // One failed buffer is tolerated, since a worker can go on with the other; only the
            // loss of both is an error.
            slot.reset();
            continue;
        }
        if (fillBit)
            slot->Fill(1, fillLines);
        AddToQueue(queue, slot.get());
        ++good;
    }
    if (good == 0)
        Fail(STITCH_NO_MEMORY);
    return good;
}

void CStripWorker::Fail(int32_t status)
{
    // Only the first error is stored: after 7206, a later 7205 leaves the status at 7206.
    int32_t expected = 0;
    m_nStatus.compare_exchange_strong(expected, status);
    m_pAbort->store(1);
}

int CStripWorker::MoreWork() const
{
    if (m_nStatus.load() != 0)
        return -10;
    return m_nStripsDone.load() < m_nStrips ? 1 : 0;
}

int CStripWorker::ProcessOne()
{
    auto* buffer = static_cast<CStripBuffer*>(m_queue[0].RemoveHead());
    if (!buffer)
        return 0;
    const int result = ProcessBuffer(buffer);
    if (result == 0)
        AddToQueue(1, buffer);
    else
        m_queue[0].AddHead(buffer);  // kept so that stopping frees it with the rest
    return result;
}

void CStripWorker::ThreadBody()
{
    Prepare();
    for (;;) {
        const int more = MoreWork();
        if (more == 0 || !m_bRunning || Aborted())
            break;
        if (more == -10) {
            m_pAbort->store(1);
            break;
        }
        if (m_queue[0].IsEmpty())
            WaitForEvent(0);
        else
            ProcessOne();
    }
    // Set before event 1 is signalled, so that a Take woken by it knows no further strip will
    // come.
    m_bFinished = true;
    m_finish.set();
    m_bRunning = false;
    // Whoever waits for a strip re-checks at once.
    m_event[1].set();
}

CStripBuffer* CStripWorker::Take()
{
    while (m_queue[1].IsEmpty() && !Aborted()) {
        // The queue is looked at again after the flag: the last strip may have been added between
        // the loop's own check and the end of the thread.
        if (m_bFinished && m_queue[1].IsEmpty())
            break;
        WaitForEvent(1);
    }
    return static_cast<CStripBuffer*>(m_queue[1].RemoveHead());
}

void CStripWorker::Give(CStripBuffer* buffer)
{
    if (buffer)
        AddToQueue(0, buffer);
}

void CStripWorker::StopWorker()
{
    // The thread has to be gone first, because it uses the image and the buffers freed below.
    StopThread();
    if (m_pImage) {
        m_pImage->Close();
        FreeQzImage(m_pImage);
        m_pImage = nullptr;
    }
    // The queues hold bare pointers to buffers that m_buffers owns, so they are emptied before the
    // buffers go.
    while (m_queue[0].RemoveHead()) {
    }
    while (m_queue[1].RemoveHead()) {
    }
    for (auto& slot : m_buffers)
        slot.reset();
}

// --- CStripReader -----------------------------------------------------------------------

CStripReader::CStripReader(AbortFlag* abort, int32_t linesPerStrip, int32_t firstStripLines)
    : CStripWorker(abort, 0, linesPerStrip, firstStripLines)
{
}

CStripReader::~CStripReader()
{
    // Stopped here and not left to the base destructor, because the running thread calls this
    // class's Prepare and ProcessBuffer.
    StopWorker();
}

int CStripReader::Open(const char* path, bool invert)
{
    qzImgFmt format;
    m_nType = format.qzIMGLOW_get_filetype(path);
    m_pImage = m_nType >= 0 ? GetQzImageType(m_nType) : nullptr;
    if (!m_pImage || !m_pImage->Open(path, 0) || !m_pImage->IsOK())
        return STITCH_BAD_FILE;
    tagImageInfo info{};
    m_pImage->getImageInfo(info);
    m_nWidth = static_cast<int32_t>(info.width);
    m_nHeight = static_cast<int32_t>(info.height);
    m_nBytesPerLine = static_cast<int32_t>((static_cast<int64_t>(m_nWidth) + 31) / 32 * 4);
    // A nonzero photometric value or `invert` alone flips the bits; both together cancel out.
    m_bComplement = (info.photometric != 0) != invert;
    // Started last, because Prepare reads the sizes on the new thread.
    return Start() == 0 ? 0 : STITCH_NO_THREAD;
}

void CStripReader::Prepare()
{
    // The first strip never holds more lines than the image has: a component that lies inside
    // one output strip is read whole as that strip.
    if (m_nFirstStripLines > m_nHeight)
        m_nFirstStripLines = m_nHeight;
    // With 1000 lines, strips of 256 and a first strip of 100, the rest is 900 = 3 * 256 + 132:
    // five strips, the last of 132 lines. When nothing is left after the first strip, it is also
    // the last.
    const int32_t rest = m_nHeight - m_nFirstStripLines;
    const int32_t remainder = m_nLinesPerStrip > 0 ? rest % m_nLinesPerStrip : 0;
    m_nStrips = 1 + (m_nLinesPerStrip > 0 ? rest / m_nLinesPerStrip : 0) + (remainder ? 1 : 0);
    m_nLastStripLines = rest == 0 ? m_nFirstStripLines : (remainder ? remainder : m_nLinesPerStrip);
    MakeBuffers(0, 0, 0);
}

int CStripReader::ProcessBuffer(CStripBuffer* buffer)
{
    const int32_t index = m_nStripsDone.load();
    int32_t lines = m_nLinesPerStrip;
    // The last strip is tested first, so a single strip takes the last strip's line count.
    if (index == m_nStrips - 1)
        lines = m_nLastStripLines;
    else if (index == 0)
        lines = m_nFirstStripLines;
    const int read = m_pImage->Read(buffer->Bits(), lines, m_nBytesPerLine);
    if (m_bComplement && read > 0) {
        uint8_t* bits = buffer->Bits();
        const size_t n = static_cast<size_t>(read) * static_cast<size_t>(m_nBytesPerLine);
        for (size_t i = 0; i < n; ++i)
            bits[i] = static_cast<uint8_t>(~bits[i]);
    }
    buffer->m_nIndex = index;
    // The height tells the merging thread how many lines really came, which is fewer than asked
    // for after a short read.
    buffer->m_bm.bmHeight = read > 0 ? read : 0;
    buffer->m_nStatus = 0;
    if (read < lines) {
        buffer->m_nStatus = STITCH_BAD_READ;
        Fail(STITCH_BAD_READ);
    }
    ++m_nStripsDone;
    return buffer->m_nStatus;
}

// --- CStripWriter -----------------------------------------------------------------------

CStripWriter::CStripWriter(AbortFlag* abort, int type, int32_t linesPerStrip)
    : CStripWorker(abort, type, linesPerStrip, linesPerStrip)
{
}

CStripWriter::~CStripWriter()
{
    StopWorker();
}

int CStripWriter::Create(const char* path, int32_t width, int32_t height, int32_t xres, int32_t yres,
                         int backgroundMode, const CqzImageExtraInfo* extra)
{
    m_nBackgroundMode = backgroundMode;
    m_nWidth = width;
    m_nHeight = height;
    m_nBytesPerLine = static_cast<int32_t>((static_cast<int64_t>(width) + 31) / 32 * 4);
    m_pImage = GetQzImageType(m_nType);
    if (!m_pImage || !m_pImage->Create(path))
        return STITCH_BAD_FILE;
    int error = 0;
    void* header = qzCreateMonoImage(width, height, &error, 0);
    if (!header)
        return STITCH_NO_MEMORY;
    // Colour 0 white: the strips hold set bits for black, as the file then does.
    uint8_t* c0 = qzGetDibColorEntry(header, 0);
    uint8_t* c1 = qzGetDibColorEntry(header, 1);
    for (int i = 0; i < 4; ++i)
        std::swap(c0[i], c1[i]);
    qzSetDibRes(header, xres, yres);
    m_pImage->SetupHeader(header, GetQzCompressionTypeFromAccu(m_nType), extra);
    rasterkit::global_free(header);
    return Start() == 0 ? 0 : STITCH_NO_THREAD;
}

void CStripWriter::Prepare()
{
    // Also keeps the division below from dividing by zero. The status set here makes the thread's
    // loop end before any strip.
    if (m_nHeight <= 0 || m_nLinesPerStrip <= 0) {
        Fail(STITCH_INVALID_DIMENSIONS);
        return;
    }
    // 1600 lines in strips of 256 give 6 full strips and a remainder of 64, so 7 strips with 64
    // lines in the last.
    const int32_t remainder = m_nHeight % m_nLinesPerStrip;
    m_nStrips = m_nHeight / m_nLinesPerStrip + (remainder ? 1 : 0);
    m_nLastStripLines = remainder ? remainder : m_nLinesPerStrip;
    // The writer's buffers start in queue 1, where Take finds them: the merging thread must fill a
    // strip before there is anything to write. A reader's start in queue 0.
    MakeBuffers(1, m_nBackgroundMode, m_nStrips == 1 ? m_nLastStripLines : m_nLinesPerStrip);
}

int CStripWriter::ProcessBuffer(CStripBuffer* buffer)
{
    const int32_t index = m_nStripsDone.load();
    const int32_t lines = index == m_nStrips - 1 ? m_nLastStripLines : m_nLinesPerStrip;
    const int written = m_pImage->Write(buffer->Bits(), lines, m_nBytesPerLine);
    // Back to plain background before reuse, or the lines of this strip would show through in a
    // later one.
    buffer->Fill(m_nBackgroundMode, m_nLinesPerStrip);
    buffer->m_nStatus = 0;
    if (written < lines) {
        buffer->m_nStatus = STITCH_BAD_WRITE;
        Fail(STITCH_BAD_WRITE);
    }
    ++m_nStripsDone;
    return buffer->m_nStatus;
}

int32_t CStripWriter::Stop()
{
    // The thread ends once every strip is written, on its own error or on abort.
    while (!m_bFinished && IsRunning() && p::wait_for_single_object(m_finish, kWaitStepMs) != p::WAIT_OBJECT_0) {
    }
    StopThread();
    // Read after the thread has ended, so it can no longer change.
    int32_t status = GetStatus();
    if (m_pImage) {
        // An error at closing becomes 7205 only if every strip was written and nothing failed
        // before; otherwise the earlier status stands, and an abort is not reported as a bad
        // write.
        const bool whole = status == 0 && !Aborted() && m_nStripsDone.load() == m_nStrips;
        m_pImage->Close();
        if (m_pImage->GetLastError() != 0 && whole)
            status = STITCH_BAD_WRITE;
        FreeQzImage(m_pImage);
        m_pImage = nullptr;
    }
    StopWorker();
    return status;
}

}  // namespace vq::quiltmaker
