/*
 * Runs the interpreter library for the process and connects it to the registered handlers and
 * filters. The library's C callbacks find the host through their host pointer or the singleton and
 * call its methods, which answer them or pass them on to the handlers. Job data goes the other
 * way, through a filter chain that ends in the raw filter. StartInterpreter fills the library's
 * records and writes the boot job, BeginJob and EndJob bracket client jobs, and a shutdown request
 * waits for an active job to end before its own job is sent. The job origin, the shutdown flags
 * and the end-marker state link both directions.
 */
#include "shell/interp/psi_host.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>

#include <strings.h>

#include "platform/paths.h"
#include "shell/base/one_line.h"
#include "shell/interp/cpsi_entry_table.h"

namespace vq::shell {

// Indexed by source file type. The parentheses make each name a PostScript string, so it can
// follow "/ok " in a reply as it stands.
const char* const CPSILibraryHost::kSourceTypeNames[8] = {
    "(Unknown)", "(Error)", "(PostScript)", "(EPS)", "(PDF)", "(TIFF)", "(TIFFIT)", "(FONT)",
};

namespace {

constexpr char kOkNull[] = "/ok null";
constexpr char kUnknownExternal[] = "/error (unknown external)";

// These folder lists end with a null entry. They are static because the start records keep plain
// pointers to them.
const char* const kRipFolders[] = {"rip/", nullptr};
const char* const kTempFolders[] = {"rip/tmp/", nullptr};
const char* const kSystemFolders[] = {"sys/", nullptr};

// The singleton and its references.
std::mutex singletonLock;
// Written under singletonLock, but atomic so that Current can read it from a callback without the
// lock. The reference count has no such reader and is touched under the lock.
std::atomic<CPSILibraryHost*> instance{nullptr};
int references = 0;

// InterpreterThreadList: the threads the interpreter registered and that still run.
struct InterpreterThreadList {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::thread::id> threads;
};

// Never destroyed: interpreter threads may end while the process exits.
InterpreterThreadList& Threads()
{
    static InterpreterThreadList* list = new InterpreterThreadList;
    return *list;
}

// Takes the thread off the list when it ends.
struct ThreadRegistration {
    // Stays false on threads that did not register, so their exit leaves the list alone.
    bool registered = false;
    ~ThreadRegistration()
    {
        if (!registered)
            return;
        InterpreterThreadList& list = Threads();
        std::lock_guard lock(list.lock);
        std::erase(list.threads, std::this_thread::get_id());
        // Wakes WaitForInterpreterThreads, which waits for the list to become empty.
        list.changed.notify_all();
    }
};
thread_local ThreadRegistration threadRegistration;

// A callback that carries its host uses it; a null pointer falls back to the singleton, which may
// itself be null, so callers test the result.
CPSILibraryHost* HostOf(void* host)
{
    return host ? static_cast<CPSILibraryHost*>(host) : CPSILibraryHost::Current();
}

// ---- the interpreter's callbacks ----

void* AllocCallback(uint32_t size)
{
    // This callback has no host argument, so it depends on the singleton; during the host's
    // destruction there is none and the request gets null.
    CPSILibraryHost* host = CPSILibraryHost::Current();
    return host ? host->AllocateInterpreterMemory(size) : nullptr;
}

int InterruptCallback(int32_t code, const char* text, uint32_t length, void* host)
{
    if (CPSILibraryHost* h = HostOf(host))
        h->OnInterpreterInterrupt(code, text, length);
    return 0;
}

int RegisterThreadCallback(intptr_t kind)
{
    CPSILibraryHost* host = CPSILibraryHost::Current();
    return host ? host->RegisterInterpreterThread(kind) : 0;
}

int OutputCallback(const char* text, uint32_t length, void* host)
{
    if (CPSILibraryHost* h = HostOf(host))
        h->BroadcastOutput(text, length);
    return 0;
}

int ExtCallCallback(void* callWord, char* text, uint32_t length, char* reply, uint32_t* replyLength, void* host)
{
    CPSILibraryHost* h = HostOf(host);
    return h ? h->DispatchExtCall(callWord, text, length, reply, replyLength) : 0;
}

int StatusPollCallback(intptr_t, void* host)
{
    if (CPSILibraryHost* h = HostOf(host))
        h->PollStatus();
    return 0;
}

void JobParameterCallback(const char* category, const PSValue* node, void* host)
{
    if (CPSILibraryHost* h = HostOf(host))
        h->BroadcastJobParameter(category, node);
}

int Word67Callback(intptr_t, intptr_t, intptr_t value, void*)
{
    return value == 2 ? 0 : 1;
}

int FilterLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int FilterLog(const char* format, ...)
{
    CPSILibraryHost* host;
    {
        // The extra reference must be taken under the same lock as the null test. Otherwise the
        // last Release on another thread could delete the host between the test and the logging.
        std::lock_guard lock(singletonLock);
        host = instance.load();
        if (!host)
            return 0;
        ++references;
    }
    va_list args;
    va_start(args, format);
    // Logs with singletonLock free, because the handlers reached from here may call Acquire or
    // Release, which take that non-recursive mutex.
    host->LogMessageV(format, args);
    va_end(args);
    CPSILibraryHost::Release();
    return 0;
}

}  // namespace

// Several of these texts are printf formats handed to LogMessage at run time, so a changed
// conversion needs the matching change in the arguments at its callers. An unknown id gives an
// empty text, not null.
const char* HostMessageText(int id)
{
    switch (id) {
    case IDS_CPSI_ALLOC_FAILED:
        return "Cannot allocate %d bytes [%d]\n)";
    case IDS_CPSI_STOP_FAILED:
        return "Failed to stop Interpreter [%d]\n";
    case IDS_CPSI_FINALIZE_FAILED:
        return "Failed to Finalize CPSI [%d]\n";
    case IDS_CPSI_SHUTDOWN_FAILED:
        return "Failed to execute shutdown [%d]\n";
    case IDS_CPSI_UNRECOGNIZED_FILE:
        return "Unrecognized file type \\\"%s\\\"\n";
    case IDS_CPSI_EMPTY_FILE:
        return "Empty file \\\"%s\\\"\n";
    case IDS_CPSI_NOT_REGULAR_FILE:
        return "Not a regular file \\\"%s\\\"\n";
    case IDS_CPSI_SHUTDOWN_REQUESTED:
        return "Shutdown requested!  StartJobInit failed\n";
    case IDS_CPSI_NOT_RUNNING:
        return "StartJobInit failed! Interpreter not running\n";
    case IDS_CPSI_JOB_END_MINUTES:
        return "Job (%s) %s %3ld %s %02ld %s\n";
    case IDS_CPSI_JOB_END_SECONDS:
        return "Job (%s) %s %2ld %s\n";
    case IDS_CPSI_MINUTE:
        return "Minute";
    case IDS_CPSI_MINUTES:
        return "Minutes";
    case IDS_CPSI_SECOND:
        return "Second";
    case IDS_CPSI_SECONDS:
        return "Seconds";
    default:
        return "";
    }
}

std::string DiskPrefix(std::string_view workingDirectory)
{
    std::string prefix = "/";
    // Starting from "/" means back() is valid from the first character on. For "D:\" the colon
    // becomes "/", the backslash is dropped as a repeat, and the result is "/D/"; an empty
    // directory gives just "/".
    for (char c : workingDirectory) {
        if (c == ':' || c == '\\')
            c = '/';
        if (c == '/' && prefix.back() == '/')
            continue;
        prefix += c;
    }
    if (prefix.back() != '/')
        prefix += '/';
    return prefix;
}

FilterLogProc CPSILibraryHost::GetFilterLog()
{
    return FilterLog;
}

// ---- singleton ----

CPSIHost* CPSILibraryHost::Acquire()
{
    std::lock_guard lock(singletonLock);
    if (!instance.load()) {
        // The host is held by a unique_ptr until the library has answered, so a failed probe
        // destroys it and the next Acquire tries again. Constructor and probe run under
        // singletonLock, so nothing in them may call FilterLog, which takes the same lock.
        auto host = std::make_unique<CPSILibraryHost>();
        if (CPSIEntryTable::Initialize(0, 0, 0) != 0)
            return nullptr;
        instance.store(host.release());
        references = 0;
    }
    ++references;
    return instance.load();
}

void CPSILibraryHost::Release()
{
    CPSILibraryHost* doomed = nullptr;
    {
        std::lock_guard lock(singletonLock);
        if (!instance.load())
            return;
        if (references > 0)
            --references;
        if (references == 0)
            doomed = instance.exchange(nullptr);
    }
    // Deleted after the lock is released: the destructor stops the interpreter, and a filter
    // logging meanwhile takes singletonLock in FilterLog. With instance already null, such a
    // message is dropped and cannot revive the host.
    delete doomed;
}

CPSILibraryHost* CPSILibraryHost::Current()
{
    return instance.load();
}

// ---- life ----

CPSILibraryHost::CPSILibraryHost() : m_pColorProfile(std::make_unique<CPSIColorProfile>())
{
    // The permanent chain: comment -> capture -> raw.
    m_pRawFilter = new CPSIRawFilter(nullptr, FilterLog);
    // Built from the back, since each filter is given its successor when it is constructed.
    m_pCaptureFilter = new CPSICaptureFilter(m_pRawFilter, FilterLog);
    m_pCommentFilter = new CPSICommentFilter(m_pCaptureFilter, FilterLog);
    m_filters.Add(m_pRawFilter);
    m_filters.Add(m_pCommentFilter);
    m_filters.Add(m_pCaptureFilter);
}

CPSILibraryHost::~CPSILibraryHost()
{
    // The interpreter has to stop first, as its callbacks use the handlers and filters. The job's
    // own filters go next, because they sit in front of the permanent ones.
    StopInterpreter();
    ResetFilterChain();
    // Deleted from front to back, each taken off the list and unlinked first, so no remaining
    // filter of the three points at a deleted one.
    for (CPSIFilter* filter : {static_cast<CPSIFilter*>(m_pCommentFilter), static_cast<CPSIFilter*>(m_pCaptureFilter),
                               static_cast<CPSIFilter*>(m_pRawFilter)}) {
        m_filters.Remove(filter);
        filter->SetNext(nullptr);
        delete filter;
    }
    DropFilterParams();
}

void CPSILibraryHost::AddHandler(CPSIExtHandler* handler)
{
    if (handler)
        m_handlers.Add(handler);
}

void CPSILibraryHost::RemoveHandler(CPSIExtHandler* handler)
{
    m_handlers.Remove(handler);
}

int CPSILibraryHost::AddFilter(CPSIFilter* filter)
{
    if (filter)
        m_filters.Add(filter);
    return 1;
}

int CPSILibraryHost::RemoveFilter(CPSIFilter* filter)
{
    m_filters.Remove(filter);
    return 1;
}

void CPSILibraryHost::SetWorkingDirectory(const std::filesystem::path& folder)
{
    // Made absolute at once, so a later change of the process's current directory does not move
    // disk 0.
    m_strWorkingDirectory = std::filesystem::absolute(folder).string();
}

std::filesystem::path CPSILibraryHost::ResolveHostFolder(std::string_view designFolder) const
{
    std::string relative = platform::to_slashes(designFolder);
    std::transform(relative.begin(), relative.end(), relative.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A leading slash has to go: path's operator/ would take the right side as absolute and
    // discard the root. "/Rip/Tmp" becomes "rip/tmp/", and a name of slashes alone becomes empty
    // and gives the root itself.
    relative.erase(0, relative.find_first_not_of('/'));
    if (!relative.empty() && relative.back() != '/')
        relative += '/';
    const std::filesystem::path root = m_strWorkingDirectory.empty() ? std::filesystem::absolute(platform::data_root())
                                                                     : std::filesystem::path(m_strWorkingDirectory);
    return root / relative;
}

int CPSILibraryHost::StartInterpreter(const PSIStartParams& params, PSIThreadStartRoutine start,
                                      ThreadPriorityOwner* frame)
{
    {
        std::lock_guard lock(m_lock);
        m_bJobActive = false;
        m_bShutdownRequested = false;
    }
    // Set before the library is initialised, because RegisterInterpreterThread reads both on the
    // interpreter's own threads.
    m_pThreadStart = start;
    m_pThreadFrame = frame;

    // Clamps instead of truncating: a plain cast would turn a request of exactly 4 GiB into 0,
    // while this gives 4294967295.
    const uint32_t memory = static_cast<uint32_t>(std::min<uint64_t>(params.interpreterMemory, UINT32_MAX));
    m_init = {};
    m_init.memoryBytes = memory;
    m_init.allocate = AllocCallback;
    m_init.vmImage = "ps3011.vm";
    m_init.fontFolders = kRipFolders;
    m_init.word5Folders = kRipFolders;
    m_init.tempFolders = kTempFolders;
    m_init.interrupt = InterruptCallback;
    m_init.word8 = 1000;
    // The library gets the address of the atomic's own storage and raises the request there
    // directly; PollStatus sets it back to 0.
    m_init.statusRequest = reinterpret_cast<volatile uint32_t*>(&m_nStatusRequest);
    m_init.flags = 1;
    m_init.registerThread = RegisterThreadCallback;
    m_memory = {{8192, 8192, 0, memory, 8192, 256, 0}};

    m_pStatusThread = GetRipStatusThread();
    CPSIEntryTable::InstallAdobeTrap();
    CPSIEntryTable::AdobeTrapProgress();
    SetAdobeTrapProgressEntry(reinterpret_cast<AdobeTrapProgressFn>(
        CPSIEntryTable::GetEntry(CPSIEntryTable::kAdobeTrapProgress)));
    if (m_pStatusThread)
        m_pStatusThread->SetInterpreterActive();

    // Unlike the probe in Acquire, this call passes the addresses of the two records. They are
    // members, so they outlive the call.
    if (CPSIEntryTable::Initialize(reinterpret_cast<intptr_t>(&m_init), reinterpret_cast<intptr_t>(&m_memory), 1) != 0)
        return 0;
    // The device has to be set before PrepareStart, which copies its page device keys and
    // parameters into the start record.
    if (params.outputDevice) {
        m_handlers.Add(params.outputDevice);
        m_pPrimary = params.outputDevice;
    }
    m_bRunning.store(PrepareStart() != 0);
    // Comes after PrepareStart, which fills in the default working directory when none was set.
    if (m_pStatusThread)
        m_pStatusThread->SetWorkingDirectory(m_strWorkingDirectory.c_str());
    if (m_bRunning.load()) {
        // Holding this lock through the whole boot job is what keeps BeginJob waiting. The length
        // leaves out the terminating NUL, which is not job data.
        std::lock_guard boot(m_bootLock);
        WriteHostJob(kBootJob, sizeof kBootJob - 1, PSI_JOB_BOOT);
    }
    return m_bRunning.load() ? 1 : 0;
}

int CPSILibraryHost::PrepareStart()
{
    m_start = {};
    m_start.productName = kProductName;
    m_start.productId = kProductId;
    // Without a primary device the record keeps its zeroed device fields, and the device callbacks
    // below answer with fixed values.
    if (m_pPrimary) {
        m_start.pageDeviceKeys = m_pPrimary->GetPageDeviceKeys();
        if (const DeviceParams* device = m_pPrimary->GetDeviceParams())
            m_start.device = *device;
    }
    m_start.output = OutputCallback;
    m_start.interrupt = InterruptCallback;
    m_start.pageDevice = [](intptr_t a, intptr_t b, intptr_t c, intptr_t d, void* host) {
        CPSILibraryHost* h = HostOf(host);
        return h && h->m_pPrimary ? h->m_pPrimary->SetPageDevice(a, b, c, d) : 0;
    };
    m_start.device4 = [](intptr_t a, intptr_t b, intptr_t c, intptr_t d, void* host) {
        CPSILibraryHost* h = HostOf(host);
        if (h && h->m_pPrimary)
            h->m_pPrimary->DeviceCall4(a, b, c, d);
    };
    m_start.device3 = [](intptr_t a, intptr_t b, intptr_t c, void* host) {
        CPSILibraryHost* h = HostOf(host);
        return h && h->m_pPrimary ? h->m_pPrimary->DeviceCall3(a, b, c) : 1;
    };
    // Status is polled after each band, with or without a device, so status requests are also
    // answered while a long page renders.
    m_start.band = [](DeviceParams* params, RenderedBand* band, int32_t* repeat, void* host) {
        CPSILibraryHost* h = HostOf(host);
        if (!h)
            return 0;
        const int result = h->m_pPrimary ? h->m_pPrimary->OutputBand(params, band, repeat) : 0;
        h->PollStatus();
        return result;
    };
    m_start.extCall = ExtCallCallback;
    m_start.statusPoll = StatusPollCallback;
    m_start.jobParameter = JobParameterCallback;
    m_start.word67 = Word67Callback;
    // The library hands this pointer back as the callbacks' last argument, where HostOf prefers it
    // to the singleton.
    m_start.host = this;
    m_start.word70 = 1;
    m_start.word71 = 1;
    m_start.bootName = "bootphase1";
    m_start.systemFolders = kSystemFolders;
    m_start.paramName = "PSParam";
    m_start.ripFolders = kRipFolders;

    if (m_strWorkingDirectory.empty())
        m_strWorkingDirectory = std::filesystem::absolute(platform::data_root()).string();
    // Kept in a member because the library is given a pointer to its characters.
    m_strDiskPrefix = DiskPrefix(m_strWorkingDirectory);
    CPSIEntryTable::SetDisk0Prefix(m_strDiskPrefix.c_str());
    // The library reports success as 0; this turns it into the host's 1 for success.
    return CPSIEntryTable::StartInterpreter(&m_start) == 0 ? 1 : 0;
}

int CPSILibraryHost::WriteHostJob(const char* text, size_t length, PSIJobOrigin origin)
{
    // Stored before the first byte goes out, since DispatchExtCall reads it while the job runs:
    // "shellstart" is refused unless the origin is the boot job. The data is ended even after a
    // failed write, and the write's result is the one returned.
    m_origin.store(origin);
    const int result = m_pRawFilter->Write(text, static_cast<uint32_t>(length));
    EndHostJob();
    return result;
}

int CPSILibraryHost::EndHostJob()
{
    // The boot job runs on after it opened the job input: its end marker, taken for the end
    // of a client's job, would have the client send its next job and close too early.
    m_nHostJobEnds.fetch_add(1);
    // A null write of length 0 ends the job's data. While the counter is raised around it,
    // BroadcastOutput drops the end marker that the interpreter sends.
    const int result = m_pRawFilter->Write(nullptr, 0);
    m_nHostJobEnds.fetch_sub(1);
    return result;
}

void CPSILibraryHost::StopInterpreter()
{
    // The exchange lets one caller do the teardown, so the destructor may call this again after an
    // explicit stop.
    if (m_bRunning.exchange(false)) {
        if (const int result = CPSIEntryTable::StopInterpreter())
            LogMessage(HostMessageText(IDS_CPSI_STOP_FAILED), result);
        if (const int result = CPSIEntryTable::Finalize(0))
            LogMessage(HostMessageText(IDS_CPSI_FINALIZE_FAILED), result);
        // Comes before the primary device is dropped, because interpreter threads still finishing
        // may call into it.
        WaitForInterpreterThreads();
        SetAdobeTrapProgressEntry(nullptr);
        if (m_pPrimary) {
            m_handlers.Remove(m_pPrimary);
            m_pPrimary = nullptr;
        }
    }
    // The interpreter's memory goes last, after the wait for its threads. It is also cleared when
    // the interpreter was not running, as a failed start may already have allocated blocks.
    std::lock_guard lock(m_memoryLock);
    m_memoryBlocks.clear();
}

void CPSILibraryHost::WaitForInterpreterThreads()
{
    InterpreterThreadList& list = Threads();
    std::vector<std::thread::id> stayed;
    {
        std::unique_lock lock(list.lock);
        // Wakes when the last registered thread has left the list, or gives up after m_threadWait.
        // What remains is swapped out, so the next start begins with an empty list and the logging
        // below runs without the lock.
        list.changed.wait_for(lock, m_threadWait, [&] { return list.threads.empty(); });
        stayed.swap(list.threads);
    }
    for (std::thread::id id : stayed) {
        std::ostringstream name;
        name << id;
        LogMessage("Interpreter thread %s did not end\n", name.str().c_str());
    }
}

// ---- jobs ----

void CPSILibraryHost::RequestShutdown()
{
    {
        // Setting the request and testing for a job under one lock decides who sends the shutdown
        // job. With a job active EndJob finds both flags set and sends it; otherwise it is sent
        // here, and BeginJob marks no new job active meanwhile.
        std::lock_guard lock(m_lock);
        m_bShutdownRequested = true;
        if (m_bJobActive)
            return;  // EndJob sends it
    }
    SendShutdownJob();
}

void CPSILibraryHost::SendShutdownJob()
{
    m_pCommentFilter->Reset();
    // Cleared before the write, because the job's "shellstop" call sets it through DispatchExtCall
    // while the job runs.
    m_bShellStopped.store(false);
    m_origin.store(PSI_JOB_SHUTDOWN);
    const int result = m_pRawFilter->Write(kShutdownJob, sizeof kShutdownJob - 1);
    // An accepted job uses up the request. After a refusal the flag stays set, so BeginJob goes on
    // turning jobs away.
    if (result == 0) {
        std::lock_guard lock(m_lock);
        m_bShutdownRequested = false;
    } else {
        LogMessage(HostMessageText(IDS_CPSI_SHUTDOWN_FAILED), result);
    }
    const int ended = EndHostJob();
    if (m_bShellStopped.load())
        return;
    // Taken, but ended before its "shellstop" (its engine gone, the job flushed): the close
    // that asked for it would wait for ever.
    if (result == 0 && ended != 0)
        LogMessage(HostMessageText(IDS_CPSI_SHUTDOWN_FAILED), ended);
    // Reached when the job was refused or ended without its "shellstop"; the handlers must hear of
    // it, as no stop call will come.
    m_handlers.ForEach([](CPSIExtHandler& h) { h.OnShutdownFailed(); });
}

void CPSILibraryHost::BeginJob(uint32_t number)
{
    {
        // The boot job opens the job input and runs on; until it ended, the interpreter
        // would refuse a client's job data.
        m_nBootWaiters.fetch_add(1);
        // Used as a gate: it is released at the end of this block, so client jobs wait for the
        // boot job but do not hold each other up. The counter shows how many are waiting.
        std::lock_guard boot(m_bootLock);
        m_nBootWaiters.fetch_sub(1);
    }
    {
        // Once a shutdown is requested the job is not marked active and no handler hears
        // OnJobBegin.
        std::lock_guard lock(m_lock);
        if (m_bShutdownRequested)
            return;
        m_bJobActive = true;
    }
    // The host's own jobs leave their origin behind; putting it back to user makes a client's
    // "shellstart" or "shellstop" be refused.
    m_origin.store(PSI_JOB_USER);
    // Rearms AbortJob, which acts once per job.
    m_bAbortDone.store(false);
    m_bJobAborted.store(false);
    m_handlers.ForEach([&](CPSIExtHandler& h) { h.OnJobBegin(number); });
}

void CPSILibraryHost::EndJob()
{
    m_handlers.ForEach([](CPSIExtHandler& h) { h.OnJobEnd(); });
    bool send;
    {
        std::lock_guard lock(m_lock);
        // Decided under the lock but sent after it is released, because SendShutdownJob takes
        // m_lock itself. The handlers have already had OnJobEnd by then, so they see the client's
        // job end before the shutdown job starts.
        send = m_bJobActive && m_bShutdownRequested;
        m_bJobActive = false;
    }
    if (send)
        SendShutdownJob();
}

void CPSILibraryHost::AbortJob()
{
    // The first caller wins until BeginJob rearms the flag. This also ends the recursion if a
    // handler calls AbortJob from its OnAbort.
    if (m_bAbortDone.exchange(true))
        return;
    m_handlers.ForEach([](CPSIExtHandler& h) { h.OnAbort(); });
    if (IsJobActive()) {
        m_bJobAborted.store(true);
        // Keeps the input side from swapping the chain head while this thread, which may be
        // another one, aborts it.
        std::lock_guard lock(m_chainLock);
        if (m_pChainHead)
            m_pChainHead->Abort();
    }
}

bool CPSILibraryHost::IsShutdownRequested() const
{
    std::lock_guard lock(m_lock);
    return m_bShutdownRequested;
}

bool CPSILibraryHost::IsJobActive() const
{
    std::lock_guard lock(m_lock);
    return m_bJobActive;
}

std::string CPSILibraryHost::GetJobName() const
{
    std::lock_guard lock(m_nameLock);
    return m_strJobName;
}

void CPSILibraryHost::DropFilterParams()
{
    std::lock_guard lock(m_paramsLock);
    m_filterParams.reset();
}

int CPSILibraryHost::LogMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogMessageV(format, args);
    va_end(args);
    return 0;
}

int CPSILibraryHost::LogMessageV(const char* format, va_list args)
{
    char text[1024];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    // vsnprintf returns the length the full text would have had, so a message of 2000 characters
    // is reported as the 1023 that fit, and a formatting error as 0.
    const uint32_t length = n < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(n), sizeof text - 1);
    m_handlers.ForEach([&](CPSIExtHandler& h) { h.OnLogMessage(text, length); });
    return 0;
}

// ---- callbacks ----

void CPSILibraryHost::BroadcastOutput(const char* text, uint32_t length)
{
    // Null text with length 0 is the end marker; an empty text with a valid pointer is ordinary
    // output. The marker is dropped for the host's own jobs, and held back when the state is 1 by
    // moving it to 2. In other states it goes to the handlers.
    if (!text && length == 0) {
        if (m_nHostJobEnds.load() != 0)
            return;
        int ended = 1;
        if (m_nEndOfOutput.compare_exchange_strong(ended, 2))
            return;
    }
    m_handlers.ForEach([&](CPSIExtHandler& h) { h.OnOutput(text, length); });
}

bool CPSILibraryHost::BroadcastOutputTell(const char* text, uint32_t length, const std::shared_ptr<COutputTell>& tell)
{
    bool taken = false;
    // The call stands left of the "||" so that each handler is offered the line; the other way
    // round, the first taker would cut off the rest.
    m_handlers.ForEach([&](CPSIExtHandler& h) { taken = h.OnOutputTell(text, length, tell) || taken; });
    return taken;
}

void CPSILibraryHost::OnInterpreterInterrupt(int32_t code, const char* text, uint32_t length)
{
    // Codes 11 and 13 end the job's thread; the library ends it, not the host.
    const bool ending = code == 11 || code == 13;
    // For an ending code a handler gets its interrupt text before the abort and the thread exit.
    // This path bypasses AbortJob and leaves its once-per-job flag untouched.
    m_handlers.ForEach([&](CPSIExtHandler& h) {
        h.OnInterrupt(text, length);
        if (ending) {
            h.OnAbort();
            h.OnThreadExit();
        }
    });
}

void CPSILibraryHost::PollStatus()
{
    m_handlers.ForEach([&](CPSIExtHandler& h) {
        if (const char* status = h.GetStatusText()) {
            // Works on a copy, because the broadcast calls back into the handlers, which may
            // change the text behind the pointer. A status of 300 characters is cut to 255, and an
            // empty one is not taken for the end marker since the pointer is not null.
            char text[256];
            const size_t n = strnlen(status, sizeof text - 1);
            std::memcpy(text, status, n);
            text[n] = '\0';
            // Walks the handler list again from inside a walk of the same list, so GuardedList has
            // to allow nested walks.
            BroadcastOutput(text, static_cast<uint32_t>(n));
        }
    });
    m_nStatusRequest.store(0);
}

void CPSILibraryHost::BroadcastJobParameter(const char* category, const PSValue* node)
{
    m_handlers.ForEach([&](CPSIExtHandler& h) { h.OnJobParameter(category, node); });
    // Picks the job's name out of the "user" category. An empty or non-string JobName is ignored
    // and leaves the previous name in place.
    if (category && node && std::strcmp(category, "user") == 0 && node->key && std::strcmp(node->key, "JobName") == 0 &&
        node->kind == kPSString && node->value.string && node->value.string[0]) {
        std::lock_guard lock(m_nameLock);
        m_strJobName = OneLine(node->value.string);
    }
}

void* CPSILibraryHost::AllocateInterpreterMemory(uint32_t size)
{
    // The nothrow form turns exhaustion into a null return, so no exception passes through the
    // library's code. The memory is not zeroed.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]);
    if (!block) {
        LogMessage(HostMessageText(IDS_CPSI_ALLOC_FAILED), static_cast<int>(size), ENOMEM);
        return nullptr;
    }
    std::lock_guard lock(m_memoryLock);
    // The list owns the block until StopInterpreter. When the vector grows it moves the pointers
    // and not the blocks, so addresses already given out stay valid.
    m_memoryBlocks.push_back(std::move(block));
    return m_memoryBlocks.back().get();
}

int CPSILibraryHost::RegisterInterpreterThread(intptr_t kind)
{
    // Runs on the interpreter's new thread and before the list is locked, so the start routine
    // does not hold up other threads that register or end.
    if (m_pThreadStart)
        m_pThreadStart(m_pThreadFrame, static_cast<int>(kind));
    InterpreterThreadList& list = Threads();
    std::lock_guard lock(list.lock);
    // A thread may register more than once but is listed once.
    if (std::find(list.threads.begin(), list.threads.end(), std::this_thread::get_id()) == list.threads.end())
        list.threads.push_back(std::this_thread::get_id());
    threadRegistration.registered = true;
    return 1;
}

// ---- extension calls ----

void CPSILibraryHost::Reply(char* reply, uint32_t* replyLength, uint32_t capacity, const char* text)
{
    // SetReply takes the capacity in this variable and leaves the reply's length in it, so the
    // caller's capacity is passed separately and stays unchanged.
    uint32_t length = capacity;
    SetReply(reply, length, text);
    if (replyLength)
        *replyLength = length;
}

// Parses the call and routes it by the name at its root: calls the host answers itself come first,
// then names starting with "filter" go to the filters, and the rest go to the handlers. The first
// taker's result is returned.
int CPSILibraryHost::DispatchExtCall(void* callWord, const char* text, uint32_t length, char* reply,
                                     uint32_t* replyLength)
{
    // Read before anything is written, because *replyLength is both the capacity on entry and the
    // reply's length on return.
    const uint32_t capacity = replyLength ? *replyLength : 0;
    if (!text || length == 0) {
        Reply(reply, replyLength, capacity, kUnknownExternal);
        return 0;
    }
    // The interpreter's buffer is not ours to terminate.
    const std::string call(text, length);
    CPSValueTree tree(call.c_str());
    const PSValue* root = tree.GetRoot();
    {
        // Puts a valid default answer in the buffer for a taker that writes none. The caller's
        // length is not changed here.
        uint32_t preset = capacity;
        SetReply(reply, preset, kOkNull);
    }
    // Points into the tree, as does the view made from it below, so the tree must live until the
    // dispatch is done.
    const char* command = root && root->key ? root->key : "";
    const PSIExtCallContext context{command, m_origin.load(), callWord};
    const std::string_view name(command);

    if (name == "interruptacknowledge") {
        int result = 0;
        // Offers the call to handlers with an interrupt pending until one takes it. The
        // acknowledgement comes before Execute, so a handler that then declines has still been
        // acknowledged.
        const bool answered = m_handlers.Until([&](CPSIExtHandler& h) {
            if (!h.IsInterruptPending())
                return false;
            h.AcknowledgeInterrupt();
            uint32_t n = capacity;
            const int r = h.Execute(context, root, reply, n);
            if (r == PSI_NOT_HANDLED)
                return false;
            result = r;
            if (replyLength)
                *replyLength = std::min(n, capacity);
            return true;
        });
        return answered ? result : 0;
    }
    // Has to be tested before the "filter" prefix, which this name also matches.
    if (name == "filterinitparams") {
        // A copy is needed because the parsed tree ends with this call, while the entries are read
        // later. Each such call replaces the earlier set as a whole.
        auto saved = std::make_unique<CPSValueTree>();
        saved->Assign(tree);
        std::lock_guard lock(m_paramsLock);
        m_filterParams = std::move(saved);
        return 1;
    }
    // The filters match their own names in any case: so does their prefix.
    if (name.size() >= 6 && strncasecmp(command, "filter", 6) == 0) {
        int result = 0;
        uint32_t n = capacity;
        const bool taken = m_filters.Until([&](CPSIFilter& f) {
            // Reset for each filter, since one that declined with -1 may have changed the length.
            n = capacity;
            result = f.Execute(root, reply, n);
            return result != -1;
        });
        if (taken) {
            if (replyLength)
                *replyLength = std::min(n, capacity);
            return result;
        }
        // A filter name that no filter takes ends here and is not offered to the handlers.
        Reply(reply, replyLength, capacity, kUnknownExternal);
        return 0;
    }
    if (name == "getsourcefiletype") {
        const int type = m_nSourceFileType.load();
        std::string answer = "/ok ";
        // A type outside 0 to 7 is reported as "(Error)": type 4 answers "/ok (PDF)", type 9
        // answers "/ok (Error)".
        answer += kSourceTypeNames[type >= 0 && type < 8 ? type : 1];
        Reply(reply, replyLength, capacity, answer.c_str());
        return 1;
    }
    // Goes to all the filters, not just to the first taker. Their results are ignored and the
    // fixed answer overwrites whatever they put in the buffer.
    if (name == "shellsetscale") {
        m_filters.ForEach([&](CPSIFilter& f) {
            uint32_t n = capacity;
            f.Execute(root, reply, n);
        });
        Reply(reply, replyLength, capacity, kOkNull);
        return 1;
    }
    // The shell's start and stop belong to the host's own boot and shutdown jobs.
    const bool refused = (name == "shellstart" && context.origin != PSI_JOB_BOOT) ||
                         (name == "shellstop" && context.origin != PSI_JOB_SHUTDOWN);
    // Noted before the handlers run and whether or not one takes the call; SendShutdownJob tests
    // it once the job's data has ended.
    if (!refused && name == "shellstop")
        m_bShellStopped.store(true);
    if (!refused && !name.empty()) {
        int result = 0;
        uint32_t n = capacity;
        const bool taken = m_handlers.Until([&](CPSIExtHandler& h) {
            n = capacity;
            result = h.Execute(context, root, reply, n);
            return result != PSI_NOT_HANDLED;
        });
        if (taken) {
            // A handler may report more than the buffer holds, so the length returned is cut to
            // the capacity.
            if (replyLength)
                *replyLength = std::min(n, capacity);
            return result;
        }
        // Calls starting with "info" succeed even when no handler wants them. A handler that takes
        // "infoabort" therefore replaces the AbortJob call here.
        if (name.starts_with("info")) {
            if (name == "infoabort")
                AbortJob();
            Reply(reply, replyLength, capacity, kOkNull);
            return 1;
        }
    }
    // Refused start and stop calls, calls without a name and calls nobody took all get the same
    // answer.
    Reply(reply, replyLength, capacity, kUnknownExternal);
    return 0;
}

}  // namespace vq::shell
