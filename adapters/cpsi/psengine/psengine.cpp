// psengine: the PostScript engine behind the interpreter module, one process per engine
// life. It runs one Ghostscript instance on its main thread and talks to the module over
// the socket it gets as a descriptor number (see adapters/cpsi/wire.h).
//
// Each job's data reaches the interpreter through a FIFO in "rip/tmp/", read by the
// ProcSet procedures of "sys/bootphase1" in one interpreter call, so that errors and
// startjob behave as they do for a job read from a file. A reader thread takes the
// module's messages; a writer thread feeds the FIFO, so that an extension call's reply
// is never stuck behind a block the interpreter has not read yet.
//
// usage: psengine <socket fd> [--restart] [-- gs options...]
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>

#include "adapters/cpsi/frame_cutter.h"
#include "adapters/cpsi/psengine/band_pager.h"
#include "adapters/cpsi/wire.h"

using namespace vq::cpsi;

namespace {

int channel = -1;
constexpr int kRingChannel = 4;
BandPager* pager = nullptr;

void Send(MessageType type, uint32_t sequence, std::string_view payload)
{
    const std::string packet = EncodeMessage(type, sequence, payload);
    while (send(channel, packet.data(), packet.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void SendText(MessageType type, std::string_view text)
{
    do {
        const std::string_view part = text.substr(0, kMaxBlock);
        Send(type, 0, part);
        text.remove_prefix(part.size());
    } while (!text.empty());
}

struct WriterItem {
    bool end;
    uint32_t sequence;
    std::string data;
};

struct State {
    std::mutex lock;
    std::condition_variable changed;
    // stdin of the interpreter: reply bytes, and whether a call waits for its reply
    std::string input;
    bool callOutstanding = false;
    // jobs
    bool jobOpen = false;      // a job was asked for and has not ended
    bool jobStarted = false;   // the main thread runs it
    bool endTaken = false;     // the writer closed the FIFO
    bool jobFinished = false;  // the interpreter is done with the job
    uint32_t endSequence = 0;
    std::deque<WriterItem> writes;
};
State state;
std::string fifoPath;
std::string devicesPath;

FrameCutter& Cutter()
{
    static FrameCutter cutter([](std::string_view text) { SendText(MessageType::kOutput, text); },
                              [](char kind, std::string_view body, bool) {
                                  if (kind == 'C') {
                                      {
                                          std::lock_guard guard(state.lock);
                                          state.callOutstanding = true;
                                      }
                                      Send(MessageType::kExtCall, 0, body);
                                  } else if (kind == 'P') {
                                      const size_t line = body.find('\n');
                                      if (line != std::string_view::npos && line > 0 && line <= kMaxCategory)
                                          Send(MessageType::kJobParam, 0,
                                               EncodeJobParam(body.substr(0, line), body.substr(line + 1)));
                                  }
                              });
    return cutter;
}

int GSDLLCALL StdOut(void*, const char* text, int length)
{
    if (length > 0)
        Cutter().Feed(std::string_view(text, static_cast<size_t>(length)));
    return length;
}

int GSDLLCALL StdErr(void*, const char* text, int length)
{
    if (length > 0)
        SendText(MessageType::kOutput, std::string_view(text, static_cast<size_t>(length)));
    return length;
}

// Only replies to extension calls come through stdin; without a call waiting it is at
// its end.
int GSDLLCALL StdIn(void*, char* buffer, int length)
{
    std::unique_lock guard(state.lock);
    state.changed.wait(guard, [] { return !state.input.empty() || !state.callOutstanding; });
    const size_t n = std::min(state.input.size(), static_cast<size_t>(std::max(length, 0)));
    std::memcpy(buffer, state.input.data(), n);
    state.input.erase(0, n);
    return static_cast<int>(n);
}

void OpenJob(std::unique_lock<std::mutex>&)
{
    if (!state.jobOpen) {
        state.jobOpen = true;
        state.endTaken = false;
        state.jobFinished = false;
        state.changed.notify_all();
    }
}

void ReadChannel()
{
    std::vector<uint8_t> packet(kPacketBuffer);
    for (;;) {
        const ssize_t n = recv(channel, packet.data(), packet.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            pager->Abandon();
            _exit(0);  // the module is gone or stopped us
        }
        const std::optional<ModuleMessage> message = ReadModuleMessage(packet.data(), static_cast<size_t>(n));
        if (!message)
            _exit(3);
        std::unique_lock guard(state.lock);
        switch (message->type) {
        case MessageType::kJobData:
            OpenJob(guard);
            state.writes.push_back({false, message->sequence, message->data});
            break;
        case MessageType::kJobEnd:
            OpenJob(guard);
            state.writes.push_back({true, message->sequence, {}});
            break;
        case MessageType::kBandDone:
            guard.unlock();
            pager->BandDone(message->words[0] != 0, message->words[1] != 0);
            continue;
        case MessageType::kGeometry:
            guard.unlock();
            pager->SetGeometry(message->geometry);
            continue;
        case MessageType::kReply:
            // "<length> <text> <result>\n", read by qzxExtCall with token and readstring.
            state.input += std::to_string(message->data.size()) + " " + message->data + " " +
                           std::to_string(message->result) + "\n";
            state.callOutstanding = false;
            break;
        default:
            break;
        }
        state.changed.notify_all();
    }
}

void WriteJobs()
{
    int fifo = -1;
    for (;;) {
        WriterItem item;
        {
            std::unique_lock guard(state.lock);
            state.changed.wait(guard, [] { return !state.writes.empty(); });
            item = std::move(state.writes.front());
            state.writes.pop_front();
        }
        // Waits until the interpreter opens the job, unless the job has ended without.
        while (fifo < 0) {
            fifo = open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fifo >= 0) {
                fcntl(fifo, F_SETFL, fcntl(fifo, F_GETFL) & ~O_NONBLOCK);
                break;
            }
            if (errno != ENXIO && errno != ENOENT && errno != EINTR)
                break;
            {
                std::lock_guard guard(state.lock);
                if (state.jobFinished)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!item.end) {
            std::string_view rest(item.data);
            while (!rest.empty()) {
                const ssize_t n = fifo >= 0 ? write(fifo, rest.data(), rest.size()) : -1;
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;  // the job stopped reading: the rest is dropped
                rest.remove_prefix(static_cast<size_t>(n));
            }
            Send(MessageType::kAck, item.sequence, {});
        } else {
            if (fifo >= 0)
                close(fifo);
            fifo = -1;
            std::lock_guard guard(state.lock);
            state.endTaken = true;
            state.endSequence = item.sequence;
            state.changed.notify_all();
        }
    }
}

// The job's FIFO, made again when a job removed or replaced it.
bool PrepareFifo()
{
    struct stat info{};
    if (lstat(fifoPath.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
        return true;
    unlink(fifoPath.c_str());
    return mkfifo(fifoPath.c_str(), 0600) == 0;
}

// The result of running the text; fatal results end the process.
int Run(void* gs, const std::string& text)
{
    int exitCode = 0;
    const int code = gsapi_run_string_with_length(gs, text.c_str(), static_cast<unsigned>(text.size()), 0, &exitCode);
    Cutter().Flush();
    if (code <= gs_error_Fatal) {
        Send(MessageType::kFatal, 0, EncodeCode(code));
        gsapi_exit(gs);
        _exit(5);
    }
    return code;
}

bool SafeOption(const char* option)
{
    const std::string_view text(option);
    return (text.starts_with("-d") || text.starts_with("-s")) && text.find("SAFER") == std::string_view::npos;
}

// A PostScript string of a plain path.
std::string PSString(const std::string& text)
{
    std::string out = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: psengine <socket fd> [--restart] [-- gs options...]\n");
        return 2;
    }
    channel = std::atoi(argv[1]);
    // Ghostscript frees and takes back megabytes around its start, every page and every job:
    // glibc would give the heap's top back to the kernel each time and fault it in again,
    // and once the engine's threads have run on several CPUs every shrink interrupts them
    // all. The top is kept up to 64 MiB and grown 4 MiB at a time.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 4 << 20);
    bool restart = false;
    std::vector<const char*> options = {"psengine"};
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--restart") == 0)
            restart = true;
        else if (std::strcmp(argv[i], "--") == 0)
            for (++i; i < argc; ++i)
                if (SafeOption(argv[i]))
                    options.push_back(argv[i]);
    }
    // Ours come last, so that they hold whatever came before. Pages are rendered by the
    // display device into the band ring; until a page device is installed they go nowhere.
    // Ghostscript picks the start's screen, transfer and fill rule by the start resolution
    // and keeps them across setpagedevice: a high one gives every page of 150 dpi and more
    // the rendering of a device started at that page's resolution.
    const std::string displayFormat = "-dDisplayFormat=" + std::to_string(DisplayFormatOf(PixelFormat::kMono));
    for (const char* fixed : {"-q", "-dNOPAUSE", "-dSAFER", "-dJOBSERVER", "-dSHORTERRORS", "-sDEVICE=display",
                              "-dDEVICEXRESOLUTION=300", "-dDEVICEYRESOLUTION=300"})
        options.push_back(fixed);
    options.push_back(displayFormat.c_str());
    signal(SIGPIPE, SIG_IGN);

    fifoPath = "rip/tmp/psengine-" + std::to_string(getpid()) + ".job";
    devicesPath = "rip/tmp/psengine-" + std::to_string(getpid()) + ".devices";
    if (!PrepareFifo()) {
        Send(MessageType::kReady, 0, EncodeCode(-1));
        return 1;
    }

    void* gs = nullptr;
    // A null instance pointer: a fresh instance, never one shared with anybody.
    if (gsapi_new_instance(&gs, nullptr) < 0) {
        Send(MessageType::kReady, 0, EncodeCode(-1));
        return 1;
    }
    gsapi_set_stdio(gs, StdIn, StdOut, StdErr);
    static BandPager bands(fcntl(kRingChannel, F_GETFD) >= 0 ? kRingChannel : -1,
                           [](MessageType type, std::string_view payload) { Send(type, 0, payload); });
    pager = &bands;
    gsapi_register_callout(
        gs,
        [](void*, void*, const char* device, int id, int size, void* data) -> int {
            if (!device || std::strcmp(device, "display") != 0 || id != DISPLAY_CALLOUT_GET_CALLBACK ||
                size < static_cast<int>(sizeof(gs_display_get_callback_t)))
                return -1;
            auto* get = static_cast<gs_display_get_callback_t*>(data);
            get->callback = pager->Callback();
            get->caller_handle = nullptr;
            return 0;
        },
        nullptr);
    int code = gsapi_init_with_args(gs, static_cast<int>(options.size()), const_cast<char**>(options.data()));
    if (code == 0) {
        gsapi_add_control_path(gs, GS_PERMIT_FILE_READING, "sys/*");
        gsapi_add_control_path(gs, GS_PERMIT_FILE_READING, "rip/*");
        gsapi_add_control_path(gs, GS_PERMIT_FILE_WRITING, "rip/*");
        gsapi_add_control_path(gs, GS_PERMIT_FILE_CONTROL, "rip/tmp/*");
        // The display formats of the pixel formats, for the page device's switches.
        std::string formats = "/qzxdisplayformats [";
        for (uint32_t format = 0; format <= static_cast<uint32_t>(kLastPixelFormat); ++format) {
            formats += ' ';
            formats += std::to_string(DisplayFormatOf(static_cast<PixelFormat>(format)));
        }
        // Separated pages: the format, and the names that keep planes from spot colorants.
        formats += " ] readonly def /qzxseparationsformat " +
                   std::to_string(static_cast<uint32_t>(PixelFormat::kSeparations)) + " def /qzxunusedplanes [";
        for (uint32_t plane = 1; plane <= kMaxSpotPlanes; ++plane)
            formats += " /" + std::string(kUnusedPlanePrefix) + std::to_string(plane);
        // Where jobs note the display devices to keep between them.
        formats += " ] readonly def /qzxdevicenotes " + PSString(devicesPath) + " def";
        code = Run(gs, "true 0 startjob pop " + formats + " (sys/bootphase1) run\n");
        if (code == 0 && restart)
            code = Run(gs, "(sys/bootphase2) run\n");
    }
    Send(MessageType::kReady, 0, EncodeCode(code));
    if (code != 0) {
        gsapi_exit(gs);
        gsapi_delete_instance(gs);
        unlink(fifoPath.c_str());
        return 1;
    }

    std::thread(ReadChannel).detach();
    std::thread(WriteJobs).detach();
    // Opened outside any job's save, so that a startjob inside the job does not close it;
    // then a fresh encapsulated job, and back outside it when the job has ended. Before
    // it, outside any save, the display devices the last jobs asked for are kept.
    const std::string job = "qzxkeepdevices " + PSString(fifoPath) +
                            " qzxopenjob false 0 startjob pop qzxrunjob true 0 startjob pop\n";
    for (;;) {
        {
            std::unique_lock guard(state.lock);
            state.changed.wait(guard, [] { return state.jobOpen; });
        }
        PrepareFifo();
        const int result = Run(gs, job);
        uint32_t sequence;
        {
            std::unique_lock guard(state.lock);
            state.jobFinished = true;
            state.changed.wait(guard, [] { return state.endTaken; });
            sequence = state.endSequence;
            state.jobOpen = false;
            state.endTaken = false;
            state.input.clear();
            state.callOutstanding = false;
        }
        Send(MessageType::kDone, sequence, EncodeCode(result));
    }
}
