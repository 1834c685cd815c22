#include "shell/remote/rip_input_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "eventtext/event_messages.h"
#include "platform/com/activation.h"
#include "platform/com/com_module.h"
#include "platform/debug_output.h"
#include "platform/format_message.h"
#include "platform/sync.h"
#include "shell/base/event_log.h"
#include "shell/base/one_line.h"
#include "shell/base/registry_settings.h"
#include "shell/base/shell_strings.h"
#include "shell/remote/erip_channel.h"
#include "shell/remote/erip_input_obj.h"
#include "shell/remote/input_frame.h"

using namespace vq::platform;

namespace vq::shell {

const char* RipInputMessage(int id)
{
    static const char* const kTexts[] = {
        "Rip input session",
        "No interpreter found",
        "IMembufferManager (read) error",
        "IMembufferManager (read) SetProperties failed",
        "IMembufferManager (read) commit failed",
        "IMemBufferManager (write) error",
        "IMemBufferManager (write) SetProperties failed",
        "IMemBufferManager (write) commit failed",
        "Start session failed",
        "Session buffer error",
        "Read terminated due to client disconnect",
        "Session Read error",
        "Default Printer Name",
        "Default Job Name",
        "status: offline",
        "printer: %s; status: busy; jobname: %s",
        "status: idle",
    };
    if (id < IDS_RIS_SESSION || id > IDS_RIS_IDLE)
        return "";
    return kTexts[id - IDS_RIS_SESSION];
}

namespace {

std::string TextOf(BSTR text) { return wide_to_ansi(bstr_view(text)); }

// The session whose reader asks the host to start a job on this thread: what the host logs
// meanwhile is its reason for a refusal.
thread_local const CRipInputSession* t_startingJob = nullptr;

// A thread cannot join itself: the session's last reference may go on its reader.
void JoinUnlessCurrent(std::thread& thread)
{
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

// "IOTimeout" is in milliseconds; the pools wait in whole seconds, never less than asked.
uint32_t PoolWait(uint32_t ms) { return ms / 1000 + (ms % 1000 ? 1 : 0); }

// A stream text; false when the stream gives none.
bool ReadStreamText(IInputStream2* stream, HRESULT (IInputStream::*get)(BSTR*), std::string& out)
{
    if (!stream)
        return false;
    BSTR text = nullptr;
    if ((stream->*get)(&text) < 0 || !text) {
        SysFreeString(text);
        return false;
    }
    out = TextOf(text);
    SysFreeString(text);
    return true;
}

}  // namespace

CRipInputSession::CRipInputSession(CERipChannel* channel) : m_pChannel(channel)
{
    if (m_pChannel)
        m_pChannel->AddRef();
    uint32_t id = 0;
    ShellRegGetDWord(nullptr, "SessionID", id, 0);
    m_nSessionId = static_cast<int32_t>(id);
    m_pHost = CPSIHost::GetInstance();
    if (m_pHost)
        m_pHost->AddHandler(this);
}

CRipInputSession::~CRipInputSession()
{
    m_bStop = 1;
    WakeReader();
    // The reader ends its request (it calls the host to the last) before the host goes.
    JoinUnlessCurrent(m_thread);
    JoinUnlessCurrent(m_ended);
    if (m_pHost) {
        m_pHost->RemoveHandler(this);
        CPSIHost::ReleaseInstance();
        m_pHost = nullptr;
    }
    {
        std::lock_guard lock(m_requestLock);
        m_pResponseSink.reset();
        m_pDataSource.reset();
        m_pHandler.reset();
        m_pStream.reset();
    }
    for (ComPtr<IMembufferManager>* pool : {&m_pReadManager, &m_pWriteManager}) {
        if (*pool)
            (*pool)->Decommit();
        pool->reset();
    }
    if (m_pChannel)
        m_pChannel->Release();
}

void CRipInputSession::WakeReader()
{
    ComPtr<IJobResponseSink> sink;
    ComPtr<IJobDataSource> source;
    {
        std::lock_guard lock(m_requestLock);
        sink = m_pResponseSink;
        source = m_pDataSource;
    }
    if (sink)
        sink->DiscardResponses();
    if (source)
        source->SkipToEndOfJob();
}

void CRipInputSession::Close()
{
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<uint32_t>(m_nTimeout, 1000));
    std::unique_lock lock(m_readerLock);
    while (m_nReaders > 0 && std::chrono::steady_clock::now() < limit) {
        // Stopped again each time: a reader that starts the next request clears it.
        m_bStop = 1;
        lock.unlock();
        WakeReader();
        lock.lock();
        m_readerEnd.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_nReaders == 0; });
    }
    if (m_nReaders > 0)
        return;
    lock.unlock();
    // No reader starts another now: their threads are only returning.
    JoinUnlessCurrent(m_thread);
    JoinUnlessCurrent(m_ended);
}

void CRipInputSession::ShellClosing()
{
    m_bShellClosing = true;
    // The answer's blocks given back wake a put waiting for one; it then sees the close.
    if (ComPtr<IJobResponseSink> sink = ResponseSink())
        sink->DiscardResponses();
}

void CRipInputSession::ReaderEnded()
{
    std::lock_guard lock(m_readerLock);
    --m_nReaders;
    m_readerEnd.notify_all();
}

HRESULT CRipInputSession::QueryInterface(const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid != IRipInputSession::iid && iid != IID_IUnknown) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    *object = static_cast<IRipInputSession*>(this);
    AddRef();
    return S_OK;
}

uint32_t CRipInputSession::AddRef() { return m_nRefs.fetch_add(1) + 1; }

bool CRipInputSession::AddRefUnlessEnding()
{
    uint32_t refs = m_nRefs.load();
    while (refs != 0 && !m_nRefs.compare_exchange_weak(refs, refs + 1)) {
    }
    return refs != 0;
}

uint32_t CRipInputSession::Release()
{
    uint32_t left = m_nRefs.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

void CRipInputSession::LogLine(int messageId, const char* detail)
{
    if (m_pChannel)
        m_pChannel->LogLine(RipInputMessage(messageId), detail);
}

void CRipInputSession::LogError(int messageId, HRESULT hr)
{
    std::string text = RipInputMessage(messageId);
    std::string printer = PrinterName();
    if (!printer.empty())
        text += " [" + printer + "]";
    if (!m_pChannel)
        return;
    // The session's own codes have texts of their own; no system table knows them.
    if (hr == E_RIPINPUT_TIMEOUT)
        m_pChannel->LogLine(text.c_str(), "timeout");
    else if (hr == E_RIPINPUT_NOSESSION)
        m_pChannel->LogLine(text.c_str(),
                            platform::format_message(shell_string(IDS_SYSTEM_ERROR),
                                                     {"session closed by the client", int64_t{static_cast<uint32_t>(hr)}})
                                .c_str());
    else
        m_pChannel->LogSystemError(text.c_str(), hr);
}

std::string CRipInputSession::PrinterName()
{
    std::lock_guard lock(m_nameLock);
    return m_strPrinterName;
}

std::string CRipInputSession::JobName()
{
    std::lock_guard lock(m_nameLock);
    return m_strJobName;
}

void CRipInputSession::SetJobName(std::string name)
{
    // It goes into log lines and the status text: one line, whatever the client sent.
    std::lock_guard lock(m_nameLock);
    m_strJobName = OneLine(std::move(name));
}

ComPtr<IJobDataSource> CRipInputSession::DataSource()
{
    std::lock_guard lock(m_requestLock);
    return m_pDataSource;
}

ComPtr<IJobResponseSink> CRipInputSession::ResponseSink()
{
    std::lock_guard lock(m_requestLock);
    return m_pResponseSink;
}

HRESULT CRipInputSession::ConfigurePool(ComPtr<IMembufferManager>& manager, uint32_t count, uint32_t size,
                                        int errorId, int setId, int commitId)
{
    bool unchanged = false;
    if (manager) {
        MembufferProperties now{};
        if (manager->GetProperties(&now) < 0)
            manager.reset();
        else if (now.count == count && now.size == size)
            unchanged = true;
        else
            manager->Decommit();
    }
    if (!manager) {
        HRESULT hr = co_create_instance(CLSID_MembufferManager, nullptr, CLSCTX_ALL, IMembufferManager::iid,
                                        manager.put_void());
        if (hr < 0) {
            LogError(errorId, hr);
            return hr;
        }
    }
    if (unchanged)
        return S_OK;
    MembufferProperties wanted{count, size, 1};
    HRESULT hr = manager->SetProperties(&wanted);
    if (hr < 0) {
        LogError(setId, hr);
        return hr;
    }
    hr = manager->Commit();
    if (hr < 0) {
        LogError(commitId, hr);
        return hr;
    }
    return S_OK;
}

HRESULT CRipInputSession::Configure(const RipSessionParams& params)
{
    if (!m_pChannel)
        return E_FAIL;
    if (!m_pHost) {
        LogLine(IDS_RIS_SESSION, RipInputMessage(IDS_RIS_NO_INTERPRETER));
        return E_FAIL;
    }
    m_nTimeout = params.timeout;
    m_nThreadPriority = params.threadPriority;
    if (params.blockSize == 0)
        return E_INVALIDARG;
    // Signed: a total below two blocks must not wrap to a huge count.
    const int64_t count = static_cast<int64_t>(params.totalMemory / params.blockSize) - 2;
    const uint32_t readBlocks = count <= 2 ? 2 : static_cast<uint32_t>(count);
    HRESULT hr = ConfigurePool(m_pReadManager, readBlocks, params.blockSize, IDS_RIS_READ_ERROR,
                               IDS_RIS_READ_SETPROPERTIES, IDS_RIS_READ_COMMIT);
    if (hr < 0)
        return hr;
    return ConfigurePool(m_pWriteManager, 2, params.blockSize, IDS_RIS_WRITE_ERROR, IDS_RIS_WRITE_SETPROPERTIES,
                         IDS_RIS_WRITE_COMMIT);
}

HRESULT CRipInputSession::Start(IUnknown* handler, IInputStream2* stream)
{
    int idle = 0;
    if (!m_nBusy.compare_exchange_strong(idle, 1))
        return E_PENDING;

    HRESULT hr = S_OK;
    if (!handler || !stream)
        hr = E_NOINTERFACE;
    ComPtr<IJobDataSource> source;
    ComPtr<IJobResponseSink> sink;
    if (hr >= 0)
        hr = handler->QueryInterface(IJobDataSource::iid, source.put_void());
    if (hr >= 0) {
        if (handler->QueryInterface(IJobResponseSink::iid, sink.put_void()) < 0)
            sink.reset();
        std::lock_guard lock(m_requestLock);
        m_pHandler = handler;
        m_pStream = stream;
        m_pDataSource = source;
        m_pResponseSink = sink;
    }
    if (hr >= 0) {
        std::string name, setup;
        const bool named = ReadStreamText(stream, &IInputStream::get_Name, name);
        if (!ReadStreamText(stream, &IInputStream::get_Setup, setup))
            setup = "Default";
        std::lock_guard lock(m_nameLock);
        m_strPrinterName = named ? name : RipInputMessage(IDS_RIS_DEFAULT_PRINTER);
        m_strJobName = named ? name : RipInputMessage(IDS_RIS_DEFAULT_JOB);
        m_strSetupName = setup;
    }
    if (hr >= 0) {
        m_bStop = 0;
        m_bResponsesClosed = false;
        try {
            if (m_thread.joinable()) {
                // The reader that just ended starts the next request from its own thread.
                if (m_thread.get_id() == std::this_thread::get_id()) {
                    JoinUnlessCurrent(m_ended);
                    m_ended = std::move(m_thread);
                } else {
                    m_thread.join();
                }
            }
            {
                std::lock_guard lock(m_readerLock);
                ++m_nReaders;
                m_bRequestStarted = false;
            }
            try {
                m_thread = std::thread([this] { ReaderThread(); });
            } catch (const std::system_error&) {
                ReaderEnded();
                throw;
            }
        } catch (const std::system_error&) {
            hr = E_HANDLE;
        }
    }
    if (hr < 0) {
        LogError(IDS_RIS_START_FAILED, hr);
        GiveUpRequest();
        return hr;
    }
    return S_OK;
}

void CRipInputSession::RequestStarted()
{
    {
        std::lock_guard lock(m_readerLock);
        m_bRequestStarted = true;
    }
    m_requestGate.notify_all();
}

void CRipInputSession::GiveUpRequest()
{
    {
        std::lock_guard lock(m_requestLock);
        m_pDataSource.reset();
        m_pResponseSink.reset();
        m_pHandler.reset();
        m_pStream.reset();
    }
    {
        std::lock_guard lock(m_nameLock);
        m_strPrinterName.clear();
    }
    m_nBusy.store(0);
}

void CRipInputSession::ReaderThread()
{
    {
        // A reader that read before its handler took the session would meet the handler
        // still closed from the request before (a close's wake-up left for it under load),
        // and end the new client's request unread.
        std::unique_lock lock(m_readerLock);
        while (!m_requestGate.wait_for(lock, std::chrono::milliseconds(50),
                                       [this] { return m_bRequestStarted || m_bStop.load() != 0; })) {
        }
    }
    platform::set_current_thread_priority(m_nThreadPriority);
    const bool com = co_initialize_ex(nullptr, COINIT_MULTITHREADED) >= 0;
    ComPtr<IJobDataSource> source = DataSource();
    ComPtr<IInputStream2> stream;
    {
        std::lock_guard lock(m_requestLock);
        stream = m_pStream;
    }
    // A reference for the close block, which may take the session's last one (a response
    // sink that lets go of its stream): the session lives until the reader is done with it.
    // When the last reference went before, the session's end already waits for this reader.
    bool held = false;
    if (m_pHost && source) {
        int64_t next = static_cast<int64_t>(m_nSessionId) + 1;
        const int32_t id = next <= 0 || next > INT32_MAX ? 1 : static_cast<int32_t>(next);
        m_nSessionId = id;
        ShellRegSetDWord(nullptr, "SessionID", static_cast<uint32_t>(id));
        const std::string idText = std::to_string(id);
        const std::string printer = PrinterName();
        const char* strings[] = {idText.c_str(), printer.c_str()};
        CShellEventLog* log = CShellEventLog::GetInstance();
        if (log)
            log->Report(eventtext::MSG_JOB_START, nullptr, nullptr, 2, strings);
        m_pHost->BeginJob(static_cast<uint32_t>(id));
        bool first = true;
        // The host refused the job (the shell closing, or no interpreter): its blocks are
        // dropped up to its end, and nothing of it, not even its end, goes to the interpreter.
        bool refused = false;

        while (!m_bStop) {
            ComPtr<IMembuffer> block;
            HRESULT hr = source->GetNextBlock(m_nTimeout, IMembuffer::iid, block.put_void());
            if (hr < 0 || !block) {
                if (!first && !refused) {
                    std::string why;
                    if (hr == E_RIPINPUT_TIMEOUT) {
                        // A client that stopped sending but stays connected: its session
                        // ends now, before the abort, so that neither the abort's output
                        // nor the close waits for it to read, and the input serves the
                        // next client at once.
                        why = "no data from the client for " + std::to_string(PoolWait(m_nTimeout)) + " s";
                        if (ComPtr<IJobResponseSink> sink = ResponseSink()) {
                            sink->DiscardResponses();
                            const std::string error = "%%[ Error: " + why + " ]%%\n";
                            OnOutput(error.data(), static_cast<uint32_t>(error.size()));
                            held = AddRefUnlessEnding();
                            SendCloseBlock(sink.get());
                        }
                        m_bResponsesClosed = true;
                    }
                    // The job's data stopped before its end: what came must not run as
                    // a whole job.
                    m_pHost->AbortJob();
                    LogError(hr == E_RIPINPUT_NOSESSION ? IDS_RIS_CLIENT_DISCONNECT : IDS_RIS_SESSION_READ_ERROR, hr);
                    const std::string text =
                        "Job (" + JobName() + ") cut short, aborted" + (why.empty() ? "" : ": " + why);
                    LogLine(IDS_RIS_SESSION, text.c_str());
                    m_pHost->WriteJobData(nullptr, 0);
                } else if (hr != E_RIPINPUT_NOSESSION) {
                    LogError(IDS_RIS_SESSION_READ_ERROR, hr);
                }
                // Between jobs a closed session is the client's normal end.
                m_bStop = 1;
                break;
            }
            MembufferData data{};
            MembufferInfo info{};
            hr = block->GetData(&data);
            if (hr >= 0)
                hr = block->GetInfo(&info);
            if (hr < 0) {
                LogError(IDS_RIS_BUFFER_ERROR, hr);
                continue;
            }
            const uint32_t length = std::min(info.length, data.size);
            const bool close = info.close != 0;
            const bool end = info.endOfData != 0;
            bool startJob = first;
            bool endOfData = end;
            if (close && end && first && length == 0)
                startJob = endOfData = false;  // nothing was begun
            else if (close && !first)
                endOfData = true;

            if (startJob) {
                std::string setup;
                if (ReadStreamText(stream.get(), &IInputStream::get_Setup, setup)) {
                    std::lock_guard lock(m_nameLock);
                    m_strSetupName = setup;
                }
                std::string setupName, jobName;
                {
                    std::lock_guard lock(m_nameLock);
                    setupName = m_strSetupName;
                    jobName = m_strJobName;
                }
                m_strRefusal.clear();
                t_startingJob = this;
                const int started = m_pHost->StartJobInit(setupName.c_str(), jobName.c_str());
                t_startingJob = nullptr;
                if (!started) {
                    refused = true;
                    first = false;
                    source->SkipToEndOfJob();
                    TellJobNotRun(jobName);
                } else if (length > 0) {
                    first = false;
                }
            }
            if (length > 0 && !refused) {
                int taken = 1;
                if (info.text) {
                    if (length > kMaxJobPath) {
                        // A cut path would name another file.
                        LogLine(IDS_RIS_SESSION, "job file path too long");
                        taken = 0;
                    } else {
                        std::string path(reinterpret_cast<const char*>(data.address), length);
                        path.resize(std::strlen(path.c_str()));
                        size_t slash = path.find_last_of("/\\");
                        SetJobName(slash == std::string::npos ? path : path.substr(slash + 1));
                        taken = m_pHost->SubmitFile(path.c_str());
                    }
                } else {
                    taken = m_pHost->WriteJobData(data.address, length);
                }
                if (!taken)
                    source->SkipToEndOfJob();
                if (startJob && !first)
                    platform::debug_step("input job begun", JobName());
            }
            if (endOfData) {
                if (!refused)
                    m_pHost->WriteJobData(nullptr, 0);
                refused = false;
                first = true;
            }
            if (close) {
                first = true;
                m_bStop = 1;
            }
        }

        if (log) {
            log->Report(eventtext::MSG_JOB_END, nullptr, nullptr, 2, strings);
            CShellEventLog::ReleaseInstance();
        }
        m_pHost->EndJob();
    }

    ComPtr<IJobResponseSink> sink = ResponseSink();
    if (!m_bResponsesClosed.load()) {
        if (!held)
            held = AddRefUnlessEnding();
        SendCloseBlock(sink.get());
    }
    sink.reset();
    source.reset();
    stream.reset();
    GiveUpRequest();
    if (m_pChannel)
        m_pChannel->ServeNextRequest();
    // Before the release, which may be the session's last; a Close holds a reference.
    ReaderEnded();
    if (held)
        Release();
    if (com)
        co_uninitialize();
}

void CRipInputSession::TellJobNotRun(const std::string& jobName)
{
    std::string why = m_strRefusal;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
        why.pop_back();
    if (why.empty())
        why = "StartJobInit failed";
    LogLine(IDS_RIS_SESSION, ("Job (" + jobName + ") not run: " + why).c_str());
    // The whole answer of the job: the client does not wait for one from the interpreter.
    const std::string error = "%%[ Error: " + why + " ]%%\n";
    OnOutput(error.data(), static_cast<uint32_t>(error.size()));
    OnOutput(nullptr, 0);
}

void CRipInputSession::SendCloseBlock(IJobResponseSink* sink)
{
    if (!sink || !m_pWriteManager)
        return;
    ComPtr<IMembuffer> block;
    // Responses nobody reads may hold every block; the close drops them anyway, and
    // without it the request's session would stay open.
    if (m_pWriteManager->GetBuffer(0, IMembuffer::iid, block.put_void()) < 0 || !block) {
        sink->DiscardResponses();
        m_pWriteManager->GetBuffer(m_bShellClosing.load() ? 0 : PoolWait(m_nTimeout), IMembuffer::iid,
                                   block.put_void());
    }
    if (block) {
        MembufferInfo info{0, 0, 0, 1, 0};
        block->SetInfo(&info);
        sink->PutResponse(INFINITE_TIMEOUT, IMembuffer::iid, block.get());
    }
}

HRESULT CRipInputSession::GetStatusText(OLECHAR** text)
{
    if (!text)
        return E_POINTER;
    std::string status;
    if (!m_pHost)
        status = RipInputMessage(IDS_RIS_OFFLINE);
    else if (!IsBusy())
        status = RipInputMessage(IDS_RIS_IDLE);
    else
        status = "printer: " + PrinterName() + "; status: busy; jobname: " + JobName();
    *text = co_task_mem_string(status);
    return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT CRipInputSession::GetBuffer(uint32_t timeout, const IID& iid, void** block)
{
    if (!block)
        return E_POINTER;
    *block = nullptr;
    if (!m_pReadManager)
        return E_UNEXPECTED;
    return m_pReadManager->GetBuffer(timeout, iid, block);
}

HRESULT CRipInputSession::AbortJob()
{
    if (m_pHost)
        m_pHost->AbortJob();
    return S_OK;
}

void CRipInputSession::OnJobParameter(const char* category, const PSValue* value)
{
    if (!category || !value || std::strcmp(category, "user") != 0 || !value->key)
        return;
    if (std::strcmp(value->key, "JobName") == 0 && value->kind == kPSString && value->value.string)
        SetJobName(value->value.string);
}

void CRipInputSession::OnOutput(const char* text, uint32_t length)
{
    std::lock_guard lock(m_outputLock);
    PutOutput(text, length);
}

bool CRipInputSession::PutOutput(const char* text, uint32_t length)
{
    ComPtr<IJobResponseSink> sink = ResponseSink();
    if (!sink || !m_pWriteManager || m_bResponsesClosed.load())
        return false;
    const bool endOfOutput = !text && length == 0;
    uint32_t left = text ? length : 0;
    do {
        ComPtr<IMembuffer> block;
        if (!TakeResponseBlock(sink.get(), block))
            return false;  // the rest is lost: the handler does not read its responses
        MembufferData room{};
        if (block->GetData(&room) < 0)
            return false;
        const uint32_t n = std::min(room.size, left);
        if (n)
            std::memcpy(room.address, text, n);
        MembufferInfo info{n, 0, endOfOutput ? 1u : 0u, 0, 0};
        block->SetInfo(&info);
        if (sink->PutResponse(INFINITE_TIMEOUT, IMembuffer::iid, block.get()) >= 0) {
            text += n;
            left -= n;
        } else {
            return false;
        }
    } while (left > 0);
    return true;
}

bool CRipInputSession::TakeResponseBlock(IJobResponseSink* sink, ComPtr<IMembuffer>& block)
{
    if (!m_bShellClosing.load())
        return m_pWriteManager->GetBuffer(PoolWait(m_nTimeout), IMembuffer::iid, block.put_void()) >= 0 && block;
    // Closing, a job that goes on printing would wait the time-out for every piece: what its
    // client has not read by now it never reads.
    if (m_pWriteManager->GetBuffer(0, IMembuffer::iid, block.put_void()) >= 0 && block)
        return true;
    sink->DiscardResponses();
    return m_pWriteManager->GetBuffer(0, IMembuffer::iid, block.put_void()) >= 0 && block;
}

bool CRipInputSession::OnOutputTell(const char* text, uint32_t length, const std::shared_ptr<COutputTell>& tell)
{
    std::lock_guard lock(m_outputLock);
    ComPtr<IJobResponseSink> sink = ResponseSink();
    // The job-input object knows when its client has read the responses. A client that will
    // read no more of them is never told: the tell is dropped.
    auto* input = dynamic_cast<ERipInputObj*>(sink.get());
    const bool waiting =
        input && m_pWriteManager && !m_bResponsesClosed.load() && input->TellWhenRead(tell, text ? length : 0);
    // A line not put whole is never read whole: the bytes that follow must not count for it.
    if (!PutOutput(text, length) && waiting)
        input->ForgetTell(tell);
    return input != nullptr;
}

void CRipInputSession::OnInterrupt(const char* text, uint32_t length)
{
    if (text && length >= 3 && std::memcmp(text, "%%[", 3) == 0)
        OnOutput(text, length);
}

void CRipInputSession::OnLogMessage(const char* text, uint32_t length)
{
    if (t_startingJob == this && text)
        m_strRefusal.append(text, length);
}

void CRipInputSession::OnAbort()
{
    if (ComPtr<IJobDataSource> source = DataSource())
        source->SkipToEndOfJob();
}

}  // namespace vq::shell
