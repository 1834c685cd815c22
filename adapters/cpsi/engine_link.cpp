/*
 * Runs the PostScript engine as a child process and stands between it and the host. Callers of
 * Start, Execute, EndOfFile and Stop send packets and then sleep on changed_, while one thread, in
 * Run, reads the engine's packets, makes the host callbacks, watches the time limits and replaces
 * an engine that failed. The job flags, sequence numbers, pid_ and fd_ are shared under lock_.
 * Each replacement raises generation_, which frees callers waiting for an answer from the engine
 * that is gone. Start comes before any job, and EndOfFile closes each job, also a failed one.
 */
#include "adapters/cpsi/engine_link.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/cpsi/band_color.h"
#include "shell/psvalue/ps_value_tree.h"

extern char** environ;

namespace vq::cpsi {
namespace {

constexpr auto kStatusPollEvery = std::chrono::seconds(1);
// Upper bound on one wait in Run, so that the timers are checked even when the engine sends
// nothing.
constexpr auto kTick = std::chrono::milliseconds(100);
// How long an interrupt the host will not wait out (its close) is given before the engine goes.
constexpr auto kCutShortInterruptWait = std::chrono::seconds(1);
// A SOCK_SEQPACKET message is sent whole or not at all, so the send buffer has to hold the largest
// one.
constexpr int kSocketBuffer = 512 * 1024;
constexpr int kEngineChannel = 3;
constexpr int kRingChannel = 4;

// The host's colorant lists: a count, then that many name pointers.
struct ColorantListHead {
    int32_t count;
    const char** names;
};
// The host lays this record out, so the pointer must sit at byte 8: four bytes of count, then four
// of padding.
static_assert(offsetof(ColorantListHead, names) == 8 && sizeof(ColorantListHead) == 16);

// A page-device entry's acceptance flag: the half-word after its kind.
constexpr size_t kAcceptanceOffset = offsetof(shell::PSValue, kind) + sizeof(uint16_t);
// The flag is written with memcpy into the gap after the kind; this proves that its two bytes end
// before the value begins.
static_assert(kAcceptanceOffset + sizeof(uint16_t) <= offsetof(shell::PSValue, value));

// The engine's environment: ours, with its temporary folder inside the disk.
std::vector<std::string> EngineEnvironment()
{
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, "TMPDIR=", 7) != 0)
            out.emplace_back(*entry);
    // A relative path: it resolves against the disk root, which Spawn makes the engine's working
    // folder and where PrepareDisk creates rip/tmp. An inherited TMPDIR is left out above, so that
    // there is just this one.
    out.emplace_back("TMPDIR=rip/tmp/");
    return out;
}

// The result points into the given strings, so they must outlive it and stay unchanged until
// posix_spawn has returned. The closing null is the end mark that argv and envp need.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

EngineLink& EngineLink::Instance()
{
    static EngineLink link;
    return link;
}

// Asks the dynamic linker which file holds this very function, which gives the module's own path
// wherever it was loaded from. Symbolic links are resolved, so the engine and "sys" are looked for
// beside the real file; if that fails, the path as loaded is used, and an unknown module gives an
// empty path.
std::filesystem::path EngineLink::ModuleFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&EngineLink::ModuleFolder), &info) == 0 || !info.dli_fname)
        return {};
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path(info.dli_fname).parent_path() : path.parent_path();
}

EngineLink::~EngineLink()
{
    Stop();
}

// Looks at the files only and starts nothing: the engine must be executable and sys/bootphase1 a
// regular file, both beside the module. Start repeats this test.
int EngineLink::Probe() const
{
    const std::filesystem::path folder = ModuleFolder();
    std::error_code ec;
    const bool engine = access((folder / kEngineName).c_str(), X_OK) == 0;
    const bool sys = std::filesystem::is_regular_file(folder / "sys" / "bootphase1", ec);
    return engine && sys ? 0 : -1;
}

// Has to come before Start, because Run reads the record once, as its thread begins.
void EngineLink::KeepInitRecord(const shell::InterpreterInitParams& init)
{
    std::lock_guard guard(lock_);
    init_ = init;
}

void EngineLink::SetDiskPrefix(const char* prefix)
{
    std::lock_guard guard(lock_);
    diskPrefix_ = prefix ? prefix : "";
}

// Reads diskPrefix_ without taking lock_: PrepareDisk and Spawn are called with it held, and a
// std::mutex must not be locked twice by one thread. An empty prefix means the current folder.
std::filesystem::path EngineLink::DiskRoot() const
{
    std::error_code ec;
    return diskPrefix_.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(diskPrefix_);
}

// "rip/" with its temporary and font folders; "sys/" as a link to the read-only tree
// beside the module.
void EngineLink::PrepareDisk() const
{
    const std::filesystem::path root = DiskRoot();
    std::error_code ec;
    std::filesystem::create_directories(root / "rip" / "tmp", ec);
    std::filesystem::create_directories(root / "rip" / "fonts", ec);
    const std::filesystem::path link = root / "sys";
    const std::filesystem::path target = ModuleFolder() / "sys";
    if (std::filesystem::is_symlink(link, ec)) {
        // A link that already points to this module's tree is kept. One that points elsewhere is
        // removed and made again, so that the engine does not boot from another installation's
        // files.
        if (std::filesystem::read_symlink(link, ec) == target)
            return;
        std::filesystem::remove(link, ec);
    } else if (std::filesystem::exists(link, ec)) {
        return;  // a folder of the user's: left as it is
    }
    std::filesystem::create_directory_symlink(target, link, ec);
}

// Called with lock_ held and before the thread exists. generation_ is not reset; it just keeps
// counting across starts.
void EngineLink::ResetLocked()
{
    pid_ = -1;
    fd_ = -1;
    boot_ = Boot::kStopped;
    failedBoots_ = 0;
    stopping_ = false;
    nextSequence_ = acked_ = done_ = 0;
    jobOpen_ = jobFailed_ = interruptPending_ = false;
    markersAsked_ = markersDone_ = 0;
}

// Starts the thread and blocks until the engine is ready or given up. A boot that fails is retried
// in Fail with boot_ still kBooting, so the wait here spans the retries and ends at kReady or
// kDead. params is kept as a pointer and used for every callback, so it must stay valid until
// Stop.
int EngineLink::Start(shell::InterpreterStartParams* params)
{
    if (!params || Probe() != 0)
        return -1;
    std::unique_lock guard(lock_);
    if (thread_.joinable())
        return -1;  // already running
    ResetLocked();
    start_ = params;
    params_ = ReadEngineParams(ModuleFolder() / "sys" / "PSParam");
    PrepareDisk();
    // Non-blocking at both ends: the loop in Run that drains the pipe ends when it is empty, and
    // Wake cannot hang on a full one.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    boot_ = Boot::kBooting;
    thread_ = std::thread([this] { Run(); });
    changed_.wait(guard, [&] { return boot_ != Boot::kBooting; });
    const bool ready = boot_ == Boot::kReady;
    // Released before Stop, which takes the same lock itself.
    guard.unlock();
    if (!ready) {
        Stop();
        return -1;
    }
    return 0;
}

// The order matters. stopping_ is set and announced first, so that waiting callers give up and Run
// leaves its loop; the join then lets Run end the engine, and only after it are the pipe ends
// closed, since Run polls one of them. Calling it again, or without a start, finds nothing to join
// or close.
int EngineLink::Stop()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        changed_.notify_all();
    }
    Wake();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard guard(lock_);
    for (int& fd : wake_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    boot_ = Boot::kStopped;
    start_ = nullptr;
    return 0;
}

// The byte carries no meaning, it just ends the poll in Run early. A write that fails because the
// pipe is full loses nothing, as unread bytes already wake the thread.
void EngineLink::Wake()
{
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
    }
}

// The caller holds lock_, which keeps fd_ from being closed or replaced during the send and keeps
// packets of different threads apart. MSG_NOSIGNAL turns a closed channel into a false return
// instead of a SIGPIPE that could end the host's process.
bool EngineLink::SendLocked(MessageType type, uint32_t sequence, std::string_view payload)
{
    if (fd_ < 0)
        return false;
    const std::string packet = EncodeMessage(type, sequence, payload);
    for (;;) {
        if (send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) >= 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Sleeps through a boot or a restart. False means that no engine will come: it was given up, was
// never started, or a stop is under way.
bool EngineLink::WaitReady(std::unique_lock<std::mutex>& guard)
{
    changed_.wait(guard, [&] { return boot_ != Boot::kBooting || stopping_; });
    return boot_ == Boot::kReady && !stopping_;
}

// Sends the data in blocks of at most kMaxBlock bytes and waits for the acknowledgement of each
// before the next, so the caller moves at the engine's pace. Two and a half blocks of data make
// three packets. Returns 0 when all were acknowledged and 1 when the job is lost or interrupted.
// Null or empty data sends nothing and opens no job.
int EngineLink::Execute(const char* data, uint32_t length)
{
    std::unique_lock guard(lock_);
    if (!WaitReady(guard) || jobFailed_)
        return 1;
    if (interruptPending_) {
        // The check point of the next block: it is dropped and the job ends here.
        if (jobOpen_) {
            const uint32_t sequence = ++nextSequence_;
            const uint64_t generation = generation_;
            if (SendLocked(MessageType::kJobEnd, sequence, {}))
                changed_.wait(guard, [&] { return done_ == sequence || generation_ != generation || stopping_; });
        }
        // Stays set until EndOfFile, so that the rest of the job's data is refused and does not
        // start a new job halfway through.
        jobFailed_ = true;
        return 1;
    }
    std::string_view rest(data ? data : "", data ? length : 0);
    while (!rest.empty()) {
        const std::string_view block = rest.substr(0, kMaxBlock);
        rest.remove_prefix(block.size());
        uint32_t sequence = ++nextSequence_;
        uint64_t generation = generation_;
        if (!SendLocked(MessageType::kJobData, sequence, block)) {
            // An engine that ended between jobs costs no job: its successor takes it.
            if (jobOpen_)
                return 1;
            // The thread notices the closed channel and Fail starts a new engine, which raises
            // generation_. After that boot the block is sent once more under a fresh sequence
            // number; a second failure is final.
            Wake();
            changed_.wait(guard, [&] { return generation_ != generation || stopping_; });
            if (!WaitReady(guard) || jobFailed_)
                return 1;
            sequence = ++nextSequence_;
            generation = generation_;
            if (!SendLocked(MessageType::kJobData, sequence, block))
                return 1;
        }
        // Set once the first block is sent, still under the lock. From here on a failure counts
        // against the job, and the job time limit runs from lastProgress_.
        jobOpen_ = true;
        lastProgress_ = Clock::now();
        changed_.wait(guard, [&] { return acked_ == sequence || generation_ != generation || stopping_; });
        if (generation_ != generation || stopping_)
            return 1;
    }
    return 0;
}

// Ends the job and waits until the engine reports it done, which is matched by sequence number.
// The flags are cleared whatever the outcome, so the next Execute starts clean even after a
// failure.
int EngineLink::EndOfFile()
{
    std::unique_lock guard(lock_);
    int result = 0;
    if (!WaitReady(guard) || jobFailed_) {
        result = 1;
    } else if (jobOpen_) {
        const uint32_t sequence = ++nextSequence_;
        const uint64_t generation = generation_;
        if (!SendLocked(MessageType::kJobEnd, sequence, {}))
            result = 1;
        else
            changed_.wait(guard, [&] { return done_ == sequence || generation_ != generation || stopping_; });
        if (generation_ != generation || stopping_)
            result = 1;
    }
    jobFailed_ = false;
    jobOpen_ = false;
    interruptPending_ = false;
    if (thread_.joinable() && !stopping_) {
        // The marker makes Run call the host's output with a null text. That thread has by now
        // delivered the job's output, as it handles packets in order and Fail writes its line
        // before it wakes anyone, so the marker comes after all of it and this call returns only
        // once it is through.
        const uint64_t marker = ++markersAsked_;
        Wake();
        changed_.wait(guard, [&] { return markersDone_ >= marker || stopping_; });
    }
    return result;
}

int EngineLink::Interrupt()
{
    std::lock_guard guard(lock_);
    // A repeated interrupt keeps the first one's time, so it cannot push the time limit back.
    // Without an open job there is nothing to mark, and the call still returns 0.
    if (jobOpen_ && !interruptPending_) {
        interruptPending_ = true;
        interruptAt_ = Clock::now();
    }
    Wake();
    return 0;
}

// ---- the interpreter thread ----

void EngineLink::Spawn(bool restart)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        boot_ = Boot::kDead;
        return;
    }
    for (int fd : pair) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    }
    // Above the engine's channel number, so that dup2 gives a descriptor without close-on-exec.
    const int child = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    close(pair[1]);
    // The ring's descriptor is handed over at the start, before any page device is known. Without
    // a memory file the engine runs without the channel.
    const int ring = ring_.Fd() >= 0 ? fcntl(ring_.Fd(), F_DUPFD_CLOEXEC, 10) : -1;

    const std::string engine = (ModuleFolder() / kEngineName).string();
    const std::string root = DiskRoot().string();
    std::vector<std::string> args = {engine, std::to_string(kEngineChannel)};
    if (restart)
        args.emplace_back("--restart");
    args.emplace_back("--");
    for (const std::string& option : params_.options)
        args.push_back(option);
    std::vector<std::string> environment = EngineEnvironment();
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child, kEngineChannel);
    if (ring >= 0)
        posix_spawn_file_actions_adddup2(&actions, ring, kRingChannel);
    // Closes everything above the two channels, so that files the host has open without
    // close-on-exec do not leak into the engine.
    posix_spawn_file_actions_addclosefrom_np(&actions, kRingChannel + 1);
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // A process group of its own, so that kill(-pid) later reaches the engine and its children but
    // not the host. The empty mask and default actions undo whatever signal set-up the host's
    // thread had.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    pid_t pid = -1;
    const int spawned = child >= 0 ? posix_spawn(&pid, engine.c_str(), &actions, &attributes, argv.data(), envp.data())
                                   : EBADF;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copies must go: as long as it held the engine's end, it would not see the
    // channel close when the engine dies.
    if (child >= 0)
        close(child);
    if (ring >= 0)
        close(ring);
    if (spawned != 0) {
        close(pair[0]);
        pid_ = -1;
        fd_ = -1;
        return;
    }
    pid_ = pid;
    fd_ = pair[0];
    boot_ = Boot::kBooting;
    bootDeadline_ = Clock::now() + params_.bootTimeout;
}

// The loop of the one thread that reads from the engine. Host callbacks are made from here without
// lock_ held, because a host that answers by calling Interrupt would otherwise block on its own
// thread's lock.
void EngineLink::Run()
{
    if (init_.registerThread)
        init_.registerThread(0);
    {
        std::lock_guard guard(lock_);
        Spawn(false);
        if (pid_ < 0) {
            boot_ = Boot::kDead;
            changed_.notify_all();
        }
    }
    Clock::time_point lastPoll = Clock::now();
    for (;;) {
        int fd;
        {
            std::lock_guard guard(lock_);
            if (stopping_)
                break;
            fd = fd_;
        }
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        // Without an engine the second entry is left out, and the wake pipe and the tick alone
        // drive the loop.
        poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(kTick.count()));
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        if (fd >= 0 && fds[1].revents)
            ReadOne(fd);

        uint64_t markers;
        {
            std::lock_guard guard(lock_);
            // Counted under the lock but delivered outside it. Just this many are then marked
            // done, so a marker asked for in the meantime waits for the next pass.
            markers = markersAsked_ - markersDone_;
        }
        for (uint64_t i = 0; i < markers; ++i)
            start_->output(nullptr, 0, start_->host);
        if (markers) {
            std::lock_guard guard(lock_);
            markersDone_ += markers;
            changed_.notify_all();
        }
        if (Clock::now() - lastPoll >= kStatusPollEvery) {
            lastPoll = Clock::now();
            start_->statusPoll(0, start_->host);
        }
        CheckTimers();
    }
    KillEngine();
}

void EngineLink::ReadOne(int fd)
{
    std::vector<uint8_t> packet(kPacketBuffer);
    // MSG_TRUNC returns the packet's real length even when it was cut, so a length that reaches
    // the buffer's size shows a packet too long to rely on. Zero means that the other end is
    // closed.
    const ssize_t n = recv(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        Fail(EndedReason());
        return;
    }
    if (static_cast<size_t>(n) >= packet.size()) {
        Fail("message too long");
        return;
    }
    const std::optional<HelperMessage> message = ReadHelperMessage(packet.data(), static_cast<size_t>(n));
    if (!message) {
        Fail("malformed message");
        return;
    }
    Handle(*message);
}

void EngineLink::Handle(const HelperMessage& message)
{
    switch (message.type) {
    case MessageType::kReady: {
        std::unique_lock guard(lock_);
        // A ready message counts only during a boot.
        if (boot_ != Boot::kBooting)
            return;
        if (message.code != 0) {
            // Fail takes lock_ itself, so it has to be let go first.
            guard.unlock();
            Fail("boot failed [" + std::to_string(message.code) + "]");
            return;
        }
        boot_ = Boot::kReady;
        failedBoots_ = 0;
        changed_.notify_all();
        return;
    }
    case MessageType::kAck: {
        {
            std::lock_guard guard(lock_);
            acked_ = message.sequence;
            lastProgress_ = Clock::now();
            changed_.notify_all();
        }
        // The caller waiting in Execute is already free to send its next block while the host is
        // polled here.
        start_->statusPoll(0, start_->host);
        return;
    }
    case MessageType::kDone: {
        std::lock_guard guard(lock_);
        done_ = message.sequence;
        jobOpen_ = false;
        interruptPending_ = false;
        changed_.notify_all();
        return;
    }
    case MessageType::kOutput:
        {
            std::lock_guard guard(lock_);
            lastProgress_ = Clock::now();
        }
        start_->output(message.text.data(), static_cast<uint32_t>(message.text.size()), start_->host);
        return;
    case MessageType::kExtCall:
        {
            std::lock_guard guard(lock_);
            lastProgress_ = Clock::now();
        }
        HandleExtCall(message.text);
        return;
    case MessageType::kJobParam:
        {
            std::lock_guard guard(lock_);
            lastProgress_ = Clock::now();
        }
        HandleJobParam(message.category, message.text);
        return;
    case MessageType::kFatal:
        Fail("interpreter failure [" + std::to_string(message.code) + "]");
        return;
    case MessageType::kBand:
        {
            std::lock_guard guard(lock_);
            lastProgress_ = Clock::now();
        }
        HandleBand(message);
        return;
    case MessageType::kColorants:
        planeColorants_ = message.colorants;
        return;
    default:
        return;
    }
}

// An extension call waits for one reply, so each path here sends exactly one. Page-device and
// screen calls are settled inside this class and are answered even while an interrupt is pending;
// the others go to the host.
void EngineLink::HandleExtCall(const std::string& text)
{
    bool interrupted;
    {
        std::lock_guard guard(lock_);
        interrupted = interruptPending_;
    }
    if (HandlePageDevice(text) || HandleScreen(text))
        return;
    // The check point of an extension call: the job asks the shell about the interrupt.
    if (interrupted && !std::string_view(text).starts_with("/interruptacknowledge")) {
        std::lock_guard guard(lock_);
        SendLocked(MessageType::kReply, 0, EncodeReply(-2, {}));
        return;
    }
    std::vector<char> call(text.begin(), text.end());
    call.push_back('\0');  // the host may use the byte past the text
    std::vector<char> reply(kReplyCapacity, '\0');
    uint32_t replyLength = static_cast<uint32_t>(reply.size());
    const int result = start_->extCall(&start_->device, call.data(), static_cast<uint32_t>(text.size()), reply.data(),
                                       &replyLength, start_->host);
    // One below the capacity: the engine reads the reply into one PostScript string.
    replyLength = std::min<uint32_t>(replyLength, static_cast<uint32_t>(reply.size() - 1));
    std::lock_guard guard(lock_);
    SendLocked(MessageType::kReply, 0, EncodeReply(result, std::string_view(reply.data(), replyLength)));
}

// "/qzxpagedevicekeys null": the keys the host declared, as an array of names.
// "/qzxcheckdevice <<...>>" and "/qzxinstalldevice <<...>>": the page device the job asks
// for, checked (mode 0: the reply says whether every entry was accepted) or installed
// (mode 1: the engine gets the band geometry first, then the reply names its format).
// "/qzxreinstalldevice <<...>>": the device a restore brought back, installed again (mode 2).
bool EngineLink::HandlePageDevice(const std::string& text)
{
    const std::string_view call(text);
    // The call's key, as the engine printed it before its value.
    const std::string_view key = call.substr(0, call.find_first_of(" \t\r\n"));
    std::string reply;
    if (key == "/qzxpagedevicekeys") {
        reply = "/keys [";
        for (const shell::PSValue* name = start_->pageDeviceKeys; name; name = name->next)
            if (name->kind == shell::kPSString && name->value.string)
                reply += " /" + std::string(name->value.string);
        reply += " ]";
    } else if (key == "/qzxcheckdevice" || key == "/qzxinstalldevice" || key == "/qzxreinstalldevice") {
        // Mode 2: a restore brought back an earlier device, whose page is not to be disarmed.
        const int mode = key == "/qzxcheckdevice" ? 0 : key == "/qzxinstalldevice" ? 1 : 2;
        const bool install = mode != 0;
        // The entries belong to this tree, so it has to live until the host has been called and
        // the flags have been read back.
        shell::CPSValueTree tree(text.c_str());
        const shell::PSValue* root = tree.GetRoot();
        shell::PSValue* entries = root && root->kind == shell::kPSDictionary ? root->value.children : nullptr;
        // Every entry starts accepted; the host clears the flags of those it refuses.
        const uint16_t accepted = 1;
        for (shell::PSValue* entry = entries; entry; entry = entry->next)
            std::memcpy(reinterpret_cast<char*>(entry) + kAcceptanceOffset, &accepted, sizeof accepted);
        start_->pageDevice(reinterpret_cast<intptr_t>(&start_->device), reinterpret_cast<intptr_t>(entries),
                           mode, 0, start_->host);
        if (!install) {
            bool accepted = true;
            for (const shell::PSValue* entry = entries; entry; entry = entry->next) {
                uint16_t flag;
                std::memcpy(&flag, reinterpret_cast<const char*>(entry) + kAcceptanceOffset, sizeof flag);
                // One refused entry is enough for "false"; a dictionary without entries counts as
                // accepted.
                accepted = accepted && flag != 0;
            }
            reply = accepted ? "/accepted true" : "/accepted false";
        } else {
            // Worked out after the callback, because the host gets the device's parameters there
            // and may have changed them. If the ring cannot be made, the engine gets an empty
            // geometry and format 0.
            const BandGeometry geometry = GeometryOf(start_->device);
            const bool fits = ring_.Fit(geometry);
            std::lock_guard guard(lock_);
            SendLocked(MessageType::kGeometry, 0, EncodeGeometry(fits ? geometry : BandGeometry{}));
            reply = "/format " + std::to_string(fits ? static_cast<uint32_t>(geometry.format) : 0);
        }
    } else {
        return false;
    }
    std::lock_guard guard(lock_);
    SendLocked(MessageType::kReply, 0, EncodeReply(1, reply));
    return true;
}

// A band the engine rendered into the ring goes to the host as it lies there. Its
// geometry comes from the engine, so it is checked against the ring and the page: a band
// outside them costs the job and the engine.
void EngineLink::HandleBand(const HelperMessage& message)
{
    const BandGeometry& g = ring_.Geometry();
    const uint32_t slot = message.words[0], first = message.words[1], lines = message.words[2];
    uint8_t* samples = ring_.Slot(slot);
    const shell::DeviceParams& params = start_->device;
    if (!samples || !BandFits(g, params, slot, first, lines, message.words[3])) {
        Fail("band outside the ring");
        return;
    }
    // Converts in place and first, so that plates, indexed pixels and plane bands are all made
    // from the adjusted samples.
    ConvertBand(static_cast<const ColorRecord*>(params.colorConversion), g, samples, lines);
    if (g.separated) {
        const bool repeat = SendPlate(slot, samples, first, lines);
        std::lock_guard guard(lock_);
        if (interruptPending_)
            replaying_ = false;
        SendLocked(MessageType::kBandDone, 0, EncodeWords({repeat ? 1u : 0u, interruptPending_ ? 1u : 0u}));
        return;
    }
    if (g.indexed) {
        // One byte a pixel: the colour cube's index of the nearest of six levels a component.
        if (params.bytesPerLine <= 0 || static_cast<uint32_t>(params.bytesPerLine) < g.width) {
            Fail("band outside the ring");
            return;
        }
        const uint32_t raster = static_cast<uint32_t>(params.bytesPerLine);
        std::vector<uint8_t>& out = screened_[slot];
        // Rows change length here: a width of 1000 takes 4000 bytes a row in the ring and 1000
        // index bytes outside it. A longer device line keeps zeros at its end.
        out.assign(uint64_t(raster) * lines, 0);
        for (uint32_t l = 0; l < lines; ++l)
            IndexSixLevels(samples + uint64_t(l) * g.raster, g.width, out.data() + uint64_t(l) * raster);
        samples = out.data();
    }
    // One band call per plane, in the order of the page's colorants; the last plane's
    // band carries the plate mark.
    const auto* names = static_cast<const ColorantListHead*>(params.colorants);
    const uint32_t planes = std::min(g.Planes(), kMaxPlanes);
    int32_t repeat = 0;
    for (uint32_t plane = 0; plane < planes; ++plane) {
        // The records are members, one for each slot and plane, so the pointer the host receives
        // outlives the call and ReturnBuffer can recognise it.
        shell::RenderedBand& band = bands_[slot][plane];
        band = {};
        band.samples = samples + plane * g.PlaneBytes();
        band.byteCount = lines * (g.indexed ? static_cast<uint32_t>(params.bytesPerLine) : g.raster);
        const bool named = names && static_cast<uint32_t>(names->count) > plane && names->names &&
                           names->names[plane];
        band.colorant = named ? names->names[plane] : planes > 1 ? "" : "Gray";
        band.firstLine = first;
        band.lineCount = lines;
        // Four planes are marked 0, 0, 0, 1; a band of a single plane has no mark.
        band.plateMark = planes > 1 && plane == planes - 1 ? 1 : 0;
        int32_t again = 0;
        start_->band(&start_->device, &band, &again, start_->host);
        repeat = repeat || again;
    }
    std::lock_guard guard(lock_);
    // Sent once every plane has been handed over. A request to repeat from any one of them asks
    // for the whole band again.
    SendLocked(MessageType::kBandDone, 0, EncodeWords({repeat ? 1u : 0u, interruptPending_ ? 1u : 0u}));
}

// Lists the plates of a new page, at most maxSeparations of them, held between 1 and 64. The
// host's separation order decides when there is one: with planes Cyan, Magenta, Yellow, Black and
// the order Black, Gold, Cyan, the plates are plane 3 and then plane 0, and Gold is passed over.
// Without an order the engine's own plane order holds.
void EngineLink::StartPlates()
{
    const shell::DeviceParams& params = start_->device;
    const size_t maxPlates = static_cast<size_t>(std::clamp<int32_t>(params.maxSeparations, 1, 64));
    plates_.clear();
    plate_ = 0;
    const uint32_t planes = std::min<uint32_t>(ring_.Geometry().Planes(), static_cast<uint32_t>(planeColorants_.size()));
    const auto add = [&](const char* name) {
        for (uint32_t plane = 0; plane < planes && name && *name && plates_.size() < maxPlates; ++plane)
            if (planeColorants_[plane] == name) {
                plates_.push_back({name, plane});
                return;
            }
    };
    const auto* order = static_cast<const ColorantListHead*>(params.separationOrder);
    if (order && order->names && order->count > 0) {
        for (int32_t i = 0; i < order->count; ++i)
            add(order->names[i]);
    } else {
        for (uint32_t plane = 0; plane < planes; ++plane)
            add(planeColorants_[plane].c_str());
    }
}

// Tiles are kept by colorant and made at first use. They depend on the resolution, so a change of
// it drops them all, as HandleScreen does for a new screen.
const ThresholdTile& EngineLink::TileFor(const std::string& colorant)
{
    const shell::DeviceParams& params = start_->device;
    if (tileResolution_[0] != params.xResolution || tileResolution_[1] != params.yResolution) {
        tiles_.clear();
        tileResolution_[0] = params.xResolution;
        tileResolution_[1] = params.yResolution;
    }
    if (const auto found = tiles_.find(colorant); found != tiles_.end())
        return found->second;
    ScreenSpec screen;
    // Without a screen of the job's, the process plates keep their customary angles.
    if (colorant == "Cyan")
        screen.angle = 15;
    else if (colorant == "Magenta")
        screen.angle = 75;
    else if (colorant == "Yellow")
        screen.angle = 0;
    // The colorant's own screen wins, then the one set without a colorant, and only then the
    // angles above. A job that sets just a general screen therefore gets its angle on Magenta too,
    // not 75.
    if (const auto own = screens_.find(colorant); own != screens_.end())
        screen = own->second;
    else if (const auto all = screens_.find(""); all != screens_.end())
        screen = all->second;
    return tiles_[colorant] = MakeThresholdTile(screen, params.xResolution, params.yResolution);
}

// Hands over one plate's part of a band. The page is gone through once for each plate, and plate_
// and replaying_ remember between bands which pass this is. The result tells the engine whether to
// repeat.
bool EngineLink::SendPlate(uint32_t slot, uint8_t* samples, uint32_t first, uint32_t lines)
{
    const BandGeometry& g = ring_.Geometry();
    shell::DeviceParams& params = start_->device;
    if (first == 0 && !replaying_)
        StartPlates();
    replaying_ = false;
    // No plane matched a wanted colorant, so the host gets nothing and no further pass is asked
    // for.
    if (plate_ >= plates_.size())
        return false;
    const Plate& plate = plates_[plate_];
    uint8_t* plane = samples + plate.plane * g.PlaneBytes();
    shell::RenderedBand& band = bands_[slot][0];
    band = {};
    if (params.bitsPerSample == 1) {
        // The device's line must hold the ring's width: its parameters may have changed.
        if (params.bytesPerLine <= 0 || uint64_t(params.bytesPerLine) * 8 < g.width)
            return false;
        const uint32_t raster = static_cast<uint32_t>(params.bytesPerLine);
        std::vector<uint8_t>& out = screened_[slot];
        out.assign(uint64_t(raster) * lines, 0);
        const ThresholdTile& tile = TileFor(plate.name);
        for (uint32_t l = 0; l < lines; ++l)
            ScreenLine(tile, first + l, plane + uint64_t(l) * g.raster, g.width, out.data() + uint64_t(l) * raster);
        band.samples = out.data();
        band.byteCount = raster * lines;
    } else {
        // The plate's rows at the device's line length.
        if (params.bytesPerLine <= 0 || uint64_t(params.bytesPerLine) < g.width)
            return false;
        const uint32_t raster = static_cast<uint32_t>(params.bytesPerLine);
        band.samples = plane;
        // Copied only when the row lengths differ. With a width of 1001 the ring's rows are 1008
        // bytes; a device line of 1004 gets the 1001 samples and three zeros.
        if (raster != g.raster) {
            std::vector<uint8_t>& out = screened_[slot];
            out.assign(uint64_t(raster) * lines, 0);
            for (uint32_t l = 0; l < lines; ++l)
                std::memcpy(out.data() + uint64_t(l) * raster, plane + uint64_t(l) * g.raster, g.width);
            band.samples = out.data();
        }
        band.byteCount = raster * lines;
    }
    band.colorant = plate.name.c_str();
    band.firstLine = first;
    band.lineCount = lines;
    band.plateMark = plate_ + 1 == plates_.size() ? 1 : 0;
    int32_t again = 0;
    start_->band(&start_->device, &band, &again, start_->host);
    if (first + lines < g.height)
        return again != 0;
    // The page's last band: the same plate again when the host asks, else the next one.
    if (!again && ++plate_ >= plates_.size()) {
        plate_ = 0;
        return false;
    }
    replaying_ = true;
    return true;
}

// "/qzxscreen << /Frequency f /Angle a [/Colorant (name)] [/Size n /Spot [...]] >>": the
// screen the job set, its spot function sampled by the engine.
bool EngineLink::HandleScreen(const std::string& text)
{
    if (!std::string_view(text).starts_with("/qzxscreen"))
        return false;
    shell::CPSValueTree tree(text.c_str());
    const shell::PSValue* root = tree.GetRoot();
    ScreenSpec screen;
    std::string colorant;
    // A value that is not a number leaves the target as it was, so a wrong entry keeps the
    // default.
    const auto number = [](const shell::PSValue* v, double& out) {
        if (v->kind == shell::kPSInteger)
            out = v->value.integer;
        else if (v->kind == shell::kPSReal)
            out = v->value.real;
    };
    std::vector<float> spot;
    for (const shell::PSValue* e = root && root->kind == shell::kPSDictionary ? root->value.children : nullptr; e;
         e = e->next) {
        const std::string_view key = e->key ? e->key : "";
        if (key == "Frequency")
            number(e, screen.frequency);
        else if (key == "Angle")
            number(e, screen.angle);
        else if (key == "Colorant" && e->kind == shell::kPSString && e->value.string)
            colorant = e->value.string;
        else if (key == "Size" && e->kind == shell::kPSInteger && e->value.integer > 0 && e->value.integer <= 64)
            screen.spotSize = static_cast<uint32_t>(e->value.integer);
        else if (key == "Spot" && e->kind == shell::kPSArray)
            for (const shell::PSValue* v = e->value.children; v && spot.size() < 64 * 64; v = v->next) {
                // Starts at 0, so an entry that is not a number still takes its place and the
                // later samples do not shift.
                double value = 0;
                number(v, value);
                spot.push_back(static_cast<float>(value));
            }
    }
    // The samples must fill the square exactly: size 8 needs 64. With 60 the spot is dropped,
    // while frequency and angle still count.
    if (spot.size() == uint64_t(screen.spotSize) * screen.spotSize)
        screen.spot = std::move(spot);
    else
        screen.spotSize = 0;
    if (std::isfinite(screen.frequency) && screen.frequency > 0 && std::isfinite(screen.angle)) {
        // A screen without a colorant replaces those set for single colorants before it.
        if (colorant.empty())
            screens_.clear();
        screens_[colorant] = screen;
        tiles_.clear();
    }
    std::lock_guard guard(lock_);
    SendLocked(MessageType::kReply, 0, EncodeReply(1, "/screen true"));
    return true;
}

// Nothing is released here: the records belong to bands_ and are used again. The address only
// shows whether the band is one of ours.
int EngineLink::ReturnBuffer(const shell::RenderedBand* band)
{
    for (const auto& slot : bands_)
        for (const shell::RenderedBand& ours : slot)
            if (band == &ours)
                return 0;
    return -1;
}

void EngineLink::HandleJobParam(const std::string& category, const std::string& text)
{
    shell::CPSValueTree tree(text.c_str());
    // Only a value with a key is passed on. The node belongs to the tree and is gone when this
    // method returns.
    if (const shell::PSValue* node = tree.GetRoot(); node && node->key)
        start_->jobParameter(category.c_str(), node, start_->host);
}

// Picks at most one reason under the lock and acts on it outside, since both the questions to the
// host and Fail need the lock free. A boot limit goes before an interrupt limit, and that before
// the job limit. Once an interrupt is more than a second old, the host is asked on each pass
// whether to cut it short; without a reason from it the wait goes on.
void EngineLink::CheckTimers()
{
    std::string reason;
    bool interrupted = false;
    bool overdue = false;
    {
        std::lock_guard guard(lock_);
        const Clock::time_point now = Clock::now();
        if (boot_ == Boot::kBooting && pid_ >= 0 && now > bootDeadline_)
            reason = "boot time-out";
        else if ((interrupted = interruptPending_ && now - interruptAt_ > params_.interruptTimeout))
            reason = "interrupt time-out";
        else if (jobOpen_ && now - lastProgress_ > params_.jobTimeout)
            reason = "job time-out";
        else
            overdue = interruptPending_ && now - interruptAt_ > kCutShortInterruptWait;
    }
    if (interrupted)
        reason = InterruptReason().value_or(reason);
    else if (overdue)
        reason = InterruptCutShort().value_or(reason);
    if (!reason.empty())
        Fail(reason);
}

// "/interruptreason null": the host may say why it interrupted the job ("/ok (text)").
std::optional<std::string> EngineLink::InterruptReason() { return AskHost("/interruptreason null"); }

// "/interruptcutshort null": the host may say it will not wait out the interrupt, and why.
std::optional<std::string> EngineLink::InterruptCutShort() { return AskHost("/interruptcutshort null"); }

// Puts a question to the host in the form of an extension call. Only a result of 1 with a
// non-empty string under the key "ok" counts as an answer; anything else gives nullopt.
std::optional<std::string> EngineLink::AskHost(std::string_view question)
{
    std::vector<char> call(question.begin(), question.end());
    call.push_back('\0');
    std::vector<char> reply(1024, '\0');
    // One byte is held back, and the returned length is capped to match, so the text ends within
    // the buffer whatever length the host reports.
    uint32_t length = static_cast<uint32_t>(reply.size() - 1);
    if (start_->extCall(&start_->device, call.data(), static_cast<uint32_t>(question.size()), reply.data(), &length,
                        start_->host) != 1)
        return std::nullopt;
    const std::string text(reply.data(), std::min<size_t>(length, reply.size() - 1));
    shell::CPSValueTree tree(text.c_str());
    const shell::PSValue* root = tree.GetRoot();
    if (!root || !root->key || std::string_view(root->key) != "ok" || root->kind != shell::kPSString ||
        !root->value.string || !root->value.string[0])
        return std::nullopt;
    return std::string(root->value.string);
}

std::string EngineLink::EndedReason()
{
    pid_t pid;
    {
        std::lock_guard guard(lock_);
        pid = pid_;
    }
    if (pid < 0)
        return "engine ended";
    int status = 0;
    // The channel can close shortly before the process can be waited for, so this tries for about
    // half a second, 50 times 10 ms, to learn how it ended.
    for (int i = 0; i < 50; ++i) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            std::lock_guard guard(lock_);
            // The process has been reaped and its number may be given out again, so it must not be
            // signalled any more.
            pid_ = -1;
            if (WIFSIGNALED(status))
                return "engine ended by signal " + std::to_string(WTERMSIG(status));
            return "engine exited with code " + std::to_string(WEXITSTATUS(status));
        }
        if (ended < 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "engine closed its channel";
}

void EngineLink::KillEngine()
{
    pid_t pid;
    int fd;
    {
        std::lock_guard guard(lock_);
        // Both are taken out under the lock first, so that a sender finds no engine instead of a
        // descriptor that is about to be closed.
        pid = std::exchange(pid_, -1);
        fd = std::exchange(fd_, -1);
    }
    if (fd >= 0)
        close(fd);  // an engine at rest leaves by itself
    if (pid > 0) {
        int status = 0;
        // Gives the engine about 200 ms to leave after its channel closed, then kills its whole
        // group. The last wait blocks, so that no zombie is left behind.
        for (int i = 0; i < 20 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
}

// The one way out for every engine failure: it kills the engine, tells the host, fails the open
// job and starts a successor. It runs on the interpreter thread and must be called without lock_
// held.
void EngineLink::Fail(const std::string& reason)
{
    bool booting, inJob;
    {
        std::lock_guard guard(lock_);
        booting = boot_ == Boot::kBooting;
        inJob = jobOpen_;
        // Killed at once, without the grace that KillEngine gives, since a failed engine may hang.
        if (pid_ > 0)
            kill(-pid_, SIGKILL);
    }
    KillEngine();
    // Between jobs there is no job to flush nor a job's thread to end.
    const std::string line = inJob ? "%%[ Error: interpreter stopped (" + reason + "); job flushed ]%%\n"
                                   : "%%[ interpreter stopped (" + reason + ") ]%%\n";
    // Written before generation_ changes below, so the host has the message before a waiting
    // Execute or EndOfFile returns.
    start_->output(line.data(), static_cast<uint32_t>(line.size()), start_->host);
    // The job's thread ends; the line above has said why, once.
    if (inJob)
        start_->interrupt(13, "", 0, start_->host);

    std::lock_guard guard(lock_);
    ++generation_;
    if (jobOpen_)
        jobFailed_ = true;
    jobOpen_ = false;
    interruptPending_ = false;
    // Counts failed boots in a row; a failure after a completed boot sets it back to 0. At
    // kMaxFailedBoots no engine is started any more, which ends the wait in Start.
    failedBoots_ = booting ? failedBoots_ + 1 : 0;
    if (stopping_ || failedBoots_ >= kMaxFailedBoots) {
        boot_ = Boot::kDead;
    } else {
        Spawn(true);
        if (pid_ < 0)
            boot_ = Boot::kDead;
    }
    changed_.notify_all();
}

}  // namespace vq::cpsi
