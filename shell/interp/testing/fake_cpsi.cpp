// The fake interpreter library; see fake_cpsi.h. Built twice: complete, and with
// FAKE_CPSI_PARTIAL without CPSIEndOfFile (a library the host cannot use).
#include "shell/interp/testing/fake_cpsi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

// Plays scripted jobs on a worker thread through the callbacks the host passes to
// CPSIStartInterpreter, and records what the host asked for and answered. Text gathered by
// CPSIExecutePostScript becomes one job in CPSIEndOfFile, which blocks until Run has played the
// job's actions. The exported entries share the single Fake behind State(), with one mutex over
// its records and one condition variable for every wait. That mutex is free whenever a host
// callback runs, because the host may call back into these entries. A restart needs
// CPSIStopInterpreter first.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace vq::shell;
using namespace vq::shell::test;

namespace {

// The installed colorant list of the raster record: a count, then the names.
struct ColorantList {
    int32_t count;
    // An array of `count` pointers; RenderPage copies the pointers, not the texts, so the host's
    // names must outlive the bands that carry them.
    const char** names;
};

// Reads the 16 bits that lie directly behind `kind` in the value, where the host leaves its
// verdict on a page device entry: zero refuses it. The position is computed from `kind`, so a
// change of PSValue's layout there changes what is read.
uint16_t Acceptance(const PSValue* entry)
{
    uint16_t flag;
    std::memcpy(&flag, reinterpret_cast<const char*>(entry) + offsetof(PSValue, kind) + sizeof entry->kind, sizeof flag);
    return flag;
}

// The text as submitted and the actions played for it; the worker looks only at the actions.
struct Job {
    std::string data;
    std::vector<FakeCPSIAction> actions;
};

class Fake : public FakeCPSIControl {
public:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::vector<FakeCPSIExtResult> extResults;
    std::vector<std::string> jobs;
    std::vector<intptr_t> callbackResults;
    FakeCPSIResults results;
    InterpreterInitParams init{};
    InterpreterMemoryParams memory{};
    // The caller's own record, not a copy: it must live as long as the worker, and what the host
    // changes in its device shows up in the next page rendered. startCopy keeps the state at the
    // start call.
    InterpreterStartParams* start = nullptr;
    InterpreterStartParams startCopy{};
    // One entry per job of the test, taken in order by CPSIEndOfFile; the host's own shellstart
    // and shellstop jobs take none.
    std::deque<std::vector<FakeCPSIAction>> scripts;
    std::string pending;
    std::deque<Job> queue;
    // Tickets: the third job queued gets ticket 3, and its CPSIEndOfFile returns once `done` has
    // reached 3. Reset leaves both counters alone, so a wait under way still ends.
    uint64_t submitted = 0;
    uint64_t done = 0;
    bool stopping = false;
    bool released = false;
    std::atomic<bool> interrupted{false};
    // Must be joined before the next start, since assigning to a std::thread that is still
    // joinable terminates the process.
    std::thread worker;
    std::string workerName;
    std::vector<std::thread> extra;
    std::atomic<int> extraRunning{0};
    std::vector<int32_t> repeats;
    // Owns each band of RenderPage, keyed by its address, from just before the host gets it until
    // CPSIReturnBuffer names that address.
    std::map<intptr_t, std::unique_ptr<RenderedBand>> outstanding;
    int handed = 0;
    int returned = 0;

    void Note(std::string call)
    {
        std::lock_guard guard(lock);
        calls.push_back(std::move(call));
    }

    // Clears records, scripts and results but leaves the worker, its queue and the start and init
    // records, so it can be called between jobs of a running interpreter. Bands still outstanding
    // are destroyed here, and a later return of one is not counted.
    void Reset() override
    {
        std::lock_guard guard(lock);
        calls.clear();
        extResults.clear();
        jobs.clear();
        callbackResults.clear();
        results = {};
        scripts.clear();
        pending.clear();
        released = false;
        repeats.clear();
        outstanding.clear();
        handed = returned = 0;
    }
    void SetResults(const FakeCPSIResults& r) override
    {
        std::lock_guard guard(lock);
        results = r;
    }
    void ScriptJob(std::vector<FakeCPSIAction> actions) override
    {
        std::lock_guard guard(lock);
        scripts.push_back(std::move(actions));
    }
    std::vector<std::string> Calls() override
    {
        std::lock_guard guard(lock);
        return calls;
    }
    std::vector<FakeCPSIExtResult> ExtResults() override
    {
        std::lock_guard guard(lock);
        return extResults;
    }
    std::vector<std::string> Jobs() override
    {
        std::lock_guard guard(lock);
        return jobs;
    }
    InterpreterInitParams InitRecord() override
    {
        std::lock_guard guard(lock);
        return init;
    }
    InterpreterMemoryParams MemoryRecord() override
    {
        std::lock_guard guard(lock);
        return memory;
    }
    InterpreterStartParams StartRecord() override
    {
        std::lock_guard guard(lock);
        return startCopy;
    }
    std::vector<intptr_t> CallbackResults() override
    {
        std::lock_guard guard(lock);
        return callbackResults;
    }
    // The release is remembered: when it comes before the job reaches its WAIT, that WAIT passes
    // at once and uses it up.
    void Release() override
    {
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }
    void SetHFT(int which, void* value) override;
    bool ExtraThreadsEnded() override { return extraRunning.load() == 0; }
    std::string WorkerThread() override
    {
        std::lock_guard guard(lock);
        return workerName;
    }

    std::vector<int32_t> Repeats() override
    {
        std::lock_guard guard(lock);
        return repeats;
    }
    int BandsHanded() override
    {
        std::lock_guard guard(lock);
        return handed;
    }
    int BandsReturned() override
    {
        std::lock_guard guard(lock);
        return returned;
    }
    // Only an address still outstanding counts, so a second return of the same band, or the return
    // of a BAND action's band, leaves `returned` as it was.
    void ReturnBand(intptr_t band)
    {
        std::lock_guard guard(lock);
        if (outstanding.erase(band))
            ++returned;
    }

    void Run();
    void Play(const FakeCPSIAction& action);
    void RenderPage(const FakeCPSIAction& action);
    void Result(intptr_t value)
    {
        std::lock_guard guard(lock);
        callbackResults.push_back(value);
    }
};

Fake& State()
{
    static Fake fake;
    return fake;
}

void Fake::Run()
{
    {
        std::ostringstream name;
        name << std::this_thread::get_id();
        std::lock_guard guard(lock);
        workerName = name.str();
    }
    // Called on the worker itself and before any job, so the host knows the thread by the time the
    // first callback arrives.
    if (init.registerThread)
        init.registerThread(0);
    for (;;) {
        Job job;
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return stopping || !queue.empty(); });
            // Tests the queue rather than `stopping`: jobs queued before a stop are still played,
            // and the thread ends only when none is left.
            if (queue.empty())
                return;
            job = std::move(queue.front());
            queue.pop_front();
        }
        // An interrupt that came while no job was playing is dropped here; it does not carry over
        // to the next job.
        interrupted.store(false);
        for (const FakeCPSIAction& action : job.actions) {
            if (interrupted.load())
                break;
            // Repeats are not checked for an interrupt: an action with count 5 is played five
            // times before the test above is reached again. RenderPage does its own check.
            for (int i = 0; i < action.count; ++i)
                Play(action);
        }
        std::lock_guard guard(lock);
        // Counted for interrupted jobs too, otherwise the CPSIEndOfFile waiting for this ticket
        // would hang.
        ++done;
        changed.notify_all();
    }
}

// Runs on the worker and must be entered without the lock: callbacks may call CPSIInterrupt or
// CPSIReturnBuffer, which take it, and the mutex is not recursive. Result takes it only after the
// callback is back.
void Fake::Play(const FakeCPSIAction& action)
{
    void* host = start->host;
    switch (action.kind) {
    case FakeCPSIAction::OUTPUT:
        Result(start->output(action.text.c_str(), static_cast<uint32_t>(action.text.size()), host));
        break;
    case FakeCPSIAction::END_MARKER:
        Result(start->output(nullptr, 0, host));
        break;
    case FakeCPSIAction::INTERRUPT:
        Result(start->interrupt(action.code, action.text.c_str(), static_cast<uint32_t>(action.text.size()), host));
        break;
    case FakeCPSIAction::EXT_CALL: {
        // The interpreter's call buffer has room for one byte more.
        std::vector<char> call(action.text.begin(), action.text.end());
        // A visible character instead of a terminating zero, and outside the length passed on, so
        // a host that ignores the length picks up the '#'.
        call.push_back('#');
        char reply[256];
        std::memset(reply, 'x', sizeof reply);
        uint32_t replyLength = 128;  // capacity: the rest must stay untouched
        const int result =
            start->extCall(&start->device, call.data(), static_cast<uint32_t>(action.text.size()), reply, &replyLength, host);
        // Samples the guard half of the buffer at its first and last byte; a change in either
        // replaces the host's result with -99.
        const bool overrun = reply[128] != 'x' || reply[255] != 'x';
        std::lock_guard guard(lock);
        // The text is cut to the capacity while the length is kept as the host set it: a reported
        // 200 is recorded as 128 characters beside the number 200.
        extResults.push_back({action.text, overrun ? -99 : result,
                              std::string(reply, std::min<uint32_t>(replyLength, 128)), replyLength});
        break;
    }
    case FakeCPSIAction::PAGE_DEVICE:
        Result(start->pageDevice(action.values[0], action.values[1], action.values[2], action.values[3], host));
        break;
    case FakeCPSIAction::DEVICE3:
        Result(start->device3(action.values[0], action.values[1], action.values[2], host));
        break;
    case FakeCPSIAction::DEVICE4:
        start->device4(action.values[0], action.values[1], action.values[2], action.values[3], host);
        break;
    case FakeCPSIAction::BAND: {
        static uint8_t samples[64];
        // Lives only for the callback and is not entered in `outstanding`. Its byte count stays 64
        // whatever line count the script gives.
        RenderedBand band{};
        band.samples = samples;
        band.byteCount = sizeof samples;
        band.colorant = "Black";
        band.firstLine = static_cast<uint32_t>(action.values[0]);
        band.lineCount = static_cast<uint32_t>(action.values[1]);
        int32_t repeat = 0;
        Result(start->band(&start->device, &band, &repeat, host));
        break;
    }
    case FakeCPSIAction::STATUS_POLL:
        // Raises the host's request flag as the interpreter would, then records what the poll left
        // in it: 0 when the host cleared it, -1 when the host gave no flag.
        if (init.statusRequest)
            *init.statusRequest = 1;
        start->statusPoll(0, host);
        Result(init.statusRequest ? static_cast<intptr_t>(*init.statusRequest) : -1);
        break;
    case FakeCPSIAction::JOB_PARAMETER: {
        // The node points into these local copies, so the host can use key and text only during
        // the call.
        std::string key = action.key;
        std::string text = action.text;
        PSValue node{};
        node.key = key.data();
        node.kind = kPSString;
        node.value.string = text.data();
        start->jobParameter(action.category.c_str(), &node, host);
        break;
    }
    case FakeCPSIAction::REGISTER_THREAD: {
        const intptr_t kind = action.values[0];
        const int lingerMs = static_cast<int>(action.values[1]);
        // Raised before the thread exists, so that ExtraThreadsEnded cannot answer true while it
        // is still starting.
        extraRunning.fetch_add(1);
        bool registered = false;
        // The library registers a thread before it uses it.
        std::thread([this, kind, lingerMs, &registered] {
            const int result = init.registerThread ? init.registerThread(kind) : 0;
            Result(result);
            {
                std::unique_lock guard(lock);
                registered = true;
                changed.notify_all();
                // The thread stays until CPSIStopInterpreter, then lingers for lingerMs. Being
                // detached it is not joined there, so it can outlast the stop; ExtraThreadsEnded
                // tells when it is through.
                changed.wait(guard, [&] { return stopping; });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
            extraRunning.fetch_sub(1);
        }).detach();
        std::unique_lock guard(lock);
        // Also keeps `registered` alive: the thread holds a reference to this local, and does not
        // touch it after setting it.
        changed.wait(guard, [&] { return registered; });
        break;
    }
    case FakeCPSIAction::ALLOCATE: {
        void* block = init.allocate ? init.allocate(static_cast<uint32_t>(action.values[0])) : nullptr;
        // Writes the whole block, so that an allocation shorter than requested does not go unused.
        if (block)
            std::memset(block, 0xA5, static_cast<size_t>(action.values[0]));
        Result(block != nullptr);
        break;
    }
    case FakeCPSIAction::WORD67:
        Result(start->word67(action.values[0], action.values[1], action.values[2], host));
        break;
    case FakeCPSIAction::SET_PAGE_DEVICE: {
        const intptr_t device = reinterpret_cast<intptr_t>(&start->device);
        auto* entries = reinterpret_cast<PSValue*>(action.values[0]);
        // The first pass, mode 0, has the host mark each entry; mode 1 follows only when none was
        // refused. With flags 1, 0, 1 the second call is not made and 0 is recorded.
        start->pageDevice(device, action.values[0], 0, 0, host);
        bool refused = false;
        for (const PSValue* e = entries; e; e = e->next)
            refused = refused || !Acceptance(e);
        if (!refused)
            start->pageDevice(device, action.values[0], 1, 0, host);
        Result(refused ? 0 : 1);
        break;
    }
    case FakeCPSIAction::RENDER_PAGE:
        RenderPage(action);
        break;
    case FakeCPSIAction::WAIT: {
        std::unique_lock guard(lock);
        // An interrupt alone does not end this wait; only Release or a stop does.
        changed.wait(guard, [&] { return released || stopping; });
        released = false;
        break;
    }
    }
}

// Hands a page over in bands. values[0] is the address of the samples, one whole plane after
// another, values[1] the plate mark; values[2] of 1 takes the planes from the device's colorant
// list, otherwise there is one, named by the action's text.
void Fake::RenderPage(const FakeCPSIAction& action)
{
    DeviceParams& device = start->device;
    auto* page = reinterpret_cast<uint8_t*>(action.values[0]);
    std::vector<const char*> planes{action.text.c_str()};
    if (action.values[2] == 1) {
        planes.clear();
        if (const auto* list = static_cast<const ColorantList*>(device.colorants))
            planes.assign(list->names, list->names + list->count);
    }
    const int height = device.pageHeight;
    // With 100 lines and 32 per band the bands start at 0, 32, 64 and 96, the last holding 4
    // lines. Zero lines per band gives the page in one piece.
    const int step = device.linesPerBand > 0 ? device.linesPerBand : height;
    const size_t lineBytes = static_cast<size_t>(device.bytesPerLine);
    // Renders again while a band's callback asks for it, four times at most, so a host that keeps
    // asking cannot hold the job for ever.
    for (int rendering = 0; rendering < 4; ++rendering) {
        bool again = false;
        for (int first = 0; first < height && !interrupted.load(); first += step) {
            const int lines = std::min(step, height - first);
            // Planes alternate within a band: the same lines of each plane go out before the next
            // lines. An interrupt takes effect only between such groups.
            for (size_t plane = 0; plane < planes.size(); ++plane) {
                auto band = std::make_unique<RenderedBand>();
                band->samples = page + (plane * height + first) * lineBytes;
                band->byteCount = static_cast<uint32_t>(lines * lineBytes);
                band->colorant = planes[plane];
                band->firstLine = static_cast<uint32_t>(first);
                band->lineCount = static_cast<uint32_t>(lines);
                band->plateMark = static_cast<uint32_t>(action.values[1]);
                RenderedBand* handedBand = band.get();
                {
                    std::lock_guard guard(lock);
                    // Entered before the callback, because the host may return the band from
                    // inside it. From that call on the band may be gone, so it is not read again
                    // here.
                    outstanding[reinterpret_cast<intptr_t>(handedBand)] = std::move(band);
                    ++handed;
                }
                int32_t repeat = 0;
                Result(start->band(&device, handedBand, &repeat, start->host));
                std::lock_guard guard(lock);
                repeats.push_back(repeat);
                again = again || repeat != 0;
            }
        }
        if (!again)
            break;
    }
}

}  // namespace

// The data entries: variables holding table pointers.
extern "C" {
__attribute__((visibility("default"))) void* gCoreHFT = nullptr;
__attribute__((visibility("default"))) void* gCosHFT = nullptr;
__attribute__((visibility("default"))) void* gAcroSupportHFT = nullptr;
__attribute__((visibility("default"))) void* gPDModelHFT = nullptr;
__attribute__((visibility("default"))) int AdobeTrapVersion = 3;
}

void Fake::SetHFT(int which, void* value)
{
    // `which` indexes this table unchecked and must be 0 to 3, in this order.
    void** variables[] = {&gCoreHFT, &gCosHFT, &gAcroSupportHFT, &gPDModelHFT};
    *variables[which] = value;
}

FAKE_EXPORT FakeCPSIControl* FakeCPSI_Control()
{
    return &State();
}

FAKE_EXPORT int CPSIInitializeEx(intptr_t first, intptr_t second, intptr_t flag)
{
    Fake& f = State();
    std::lock_guard guard(f.lock);
    f.calls.push_back("CPSIInitializeEx " + std::to_string(flag));
    // The records are copied, but pointers in them, such as statusRequest, still lead to the
    // host's memory.
    if (flag && first)
        f.init = *reinterpret_cast<InterpreterInitParams*>(first);
    if (flag && second)
        f.memory = *reinterpret_cast<InterpreterMemoryParams*>(second);
    return f.results.initialize;
}

FAKE_EXPORT int CPSIFinalizeEx(intptr_t unload)
{
    Fake& f = State();
    // Note takes the lock itself, so it has to come before the guard below.
    f.Note("CPSIFinalizeEx " + std::to_string(unload));
    std::lock_guard guard(f.lock);
    return f.results.finalize;
}

FAKE_EXPORT int CPSIInitialize(void) { State().Note("CPSIInitialize"); return 0; }
FAKE_EXPORT int CPSIFinalize(void) { State().Note("CPSIFinalize"); return 0; }

FAKE_EXPORT int CPSIStartInterpreter(InterpreterStartParams* params)
{
    Fake& f = State();
    std::lock_guard guard(f.lock);
    f.calls.push_back("CPSIStartInterpreter");
    f.start = params;
    f.startCopy = *params;
    // A scripted failure leaves the call and the parameters recorded but starts no worker.
    if (f.results.start != 0)
        return f.results.start;
    f.stopping = false;
    f.queue.clear();
    f.worker = std::thread([&f] { f.Run(); });
    return 0;
}

FAKE_EXPORT int CPSIStopInterpreter(void)
{
    Fake& f = State();
    std::thread worker;
    {
        std::lock_guard guard(f.lock);
        f.calls.push_back("CPSIStopInterpreter");
        f.stopping = true;
        f.changed.notify_all();
        // Moved out under the lock and joined without it, since the worker needs the lock to
        // finish. A second stop finds nothing to join.
        worker = std::move(f.worker);
    }
    if (worker.joinable())
        worker.join();
    std::lock_guard guard(f.lock);
    return f.results.stop;
}

FAKE_EXPORT int CPSIExecutePostScript(const char* data, uint32_t length)
{
    Fake& f = State();
    std::lock_guard guard(f.lock);
    f.calls.push_back("CPSIExecutePostScript " + std::string(data, length));
    // Pieces add up until CPSIEndOfFile, and are kept even when the scripted result reports an
    // error.
    f.pending.append(data, length);
    return f.results.execute;
}

#ifndef FAKE_CPSI_PARTIAL
FAKE_EXPORT int CPSIEndOfFile(void)
{
    Fake& f = State();
    std::unique_lock guard(f.lock);
    f.calls.push_back("CPSIEndOfFile");
    Job job;
    job.data = std::exchange(f.pending, {});
    f.jobs.push_back(job.data);
    // The host's own jobs are recognised by their text and answered with the matching extension
    // call, so scripts line up with the test's jobs alone.
    if (job.data.find("/shellstart null qzxExtCall") != std::string::npos) {
        job.actions.push_back(Act(FakeCPSIAction::EXT_CALL, "/shellstart null"));
        if (f.results.hostJobMarkers)
            job.actions.push_back(Act(FakeCPSIAction::END_MARKER));
    } else if (job.data.find("/shellstop null qzxExtCall") != std::string::npos) {
        job.actions.push_back(Act(FakeCPSIAction::EXT_CALL, "/shellstop null"));
        if (f.results.hostJobMarkers)
            job.actions.push_back(Act(FakeCPSIAction::END_MARKER));
    } else if (!f.scripts.empty()) {
        job.actions = std::move(f.scripts.front());
        f.scripts.pop_front();
    }
    // Without a worker nobody would raise `done`, so the job is only recorded and the call returns
    // at once.
    if (!f.worker.joinable() || f.stopping)
        return f.results.endOfFile;
    f.queue.push_back(std::move(job));
    const uint64_t ticket = ++f.submitted;
    f.changed.notify_all();
    f.changed.wait(guard, [&] { return f.done >= ticket || f.stopping; });
    return f.results.endOfFile;
}
#endif

FAKE_EXPORT int CPSIInterrupt(void)
{
    Fake& f = State();
    f.Note("CPSIInterrupt");
    // Only sets the flag: the job ends at the worker's next check, and this call does not wait for
    // it.
    f.interrupted.store(true);
    return 0;
}

FAKE_EXPORT int CPSITimeout(void) { return 0; }
FAKE_EXPORT int CPSIAwaitRenderingComplete(void) { return 0; }
FAKE_EXPORT int CPSIGetParameter(intptr_t, intptr_t) { return 0; }
FAKE_EXPORT int CPSIReturnBuffer(intptr_t buffer)
{
    State().Note("CPSIReturnBuffer " + std::to_string(buffer));
    State().ReturnBand(buffer);
    return 0;
}
FAKE_EXPORT void CPSISetDisk0Prefix(const char* prefix)
{
    State().Note(std::string("CPSISetDisk0Prefix ") + prefix);
}
// The entries from here to CPSIColorBurstRAMSize give fixed answers, leave nothing in `calls` and
// write nothing through their pointers.
FAKE_EXPORT int CPSIAddDiskStorageDevice(intptr_t, intptr_t) { return 0; }
FAKE_EXPORT int CPSIRegisterUserThread(intptr_t) { return 0; }
FAKE_EXPORT int CPSIReleaseUserThread(intptr_t) { return 0; }
FAKE_EXPORT int CPSIInitializePDF(intptr_t) { return 0; }
FAKE_EXPORT int CPSIOpenPDFDocument(const char*, void*, intptr_t*, void*) { return 1; }
FAKE_EXPORT int CPSIEnumeratePDFFonts(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }
FAKE_EXPORT int CPSIAliasPDFFont(intptr_t, intptr_t) { return 0; }
FAKE_EXPORT int CPSIGetPDFPageCount(intptr_t) { return 0; }
FAKE_EXPORT int CPSIGetPDFPermissions(intptr_t) { return 0; }
FAKE_EXPORT int CPSIGetPDFMaxPageSize(intptr_t, intptr_t, intptr_t) { return 0; }
FAKE_EXPORT int CPSIGetPDFPageAttributes(intptr_t, int32_t, int32_t*, float*, float*, float*, float*, float*)
{
    return 1;
}
FAKE_EXPORT int CPSIDefaultPDFToPSOptions(PdfToPSOptions*) { return 0; }
FAKE_EXPORT int CPSIConvertPDFToPS(intptr_t, int32_t, int32_t, intptr_t, PdfCancelProc, PdfToPSOptions*, void*, void*)
{
    return 1;
}
FAKE_EXPORT int CPSIClosePDFDocument(intptr_t) { return 0; }
FAKE_EXPORT intptr_t CPSIGetInternalPDFDocument(intptr_t) { return 0; }
FAKE_EXPORT int CPSIPDFileSpecGetDIPath(intptr_t, intptr_t) { return 0; }
FAKE_EXPORT uint32_t CPSIColorBurstRAMSize(void) { return 0; }
FAKE_EXPORT int InstallAdobeTrap(void)
{
    State().Note("InstallAdobeTrap");
    return 0;
}
FAKE_EXPORT float AdobeTrapProgress(void)
{
    State().Note("AdobeTrapProgress");
    return 42.0f;
}
