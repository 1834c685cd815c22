// Faults put into imagepage and the module it loads from outside, for the liveness rows of the
// device random test: preloaded by the test, named by VQ_DEVICE_FAULT. The module's code is
// left as it stands; the shim stands between it and the monitor's pipe, or between imagepage
// and its cancels.
//   restart-hidden  the monitor's restarts never reach the module: a STATUS of a platesetter
//                   starting up reads ready, a command's reply in the platesetter's start-up
//                   words reads as accepted
//   slot-kept       the monitor's first catalogue (GETMEDIA) answer is kept (in the runtime
//                   folder, across runs) and given for every later one
//   cancel-ignored  Ctrl-C and SIGTERM do nothing once every page of the run has ended
//   sigint-ignored  Ctrl-C does nothing (SIGTERM still closes)
// Its children do not inherit it.
#include <signal.h>
#include <stdarg.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interpose.h"

namespace {

using vq::platform::interpose::Next;

enum class Fault { None, RestartHidden, SlotKept, CancelIgnored, SigintIgnored };

Fault g_fault = Fault::None;
constexpr int kMaxFd = 4096;
// Plain arrays: the constructor below runs before any object of this library is built.
constexpr size_t kRequest = 128;
std::atomic<bool> g_monitor[kMaxFd];
char g_request[kMaxFd][kRequest];
char g_cache[4096];

std::atomic<int> g_pages{0};
std::atomic<int> g_ended{0};
sighandler_t g_handlers[NSIG];

// Page files of this run: imagepage's arguments that are neither options nor their values.
int PagesOfThisRun()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');)
        args.push_back(arg);
    int pages = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--plugin" || args[i] == "--type" || args[i] == "--set" || args[i] == "--job")
            ++i;
        else if (!args[i].starts_with("--"))
            ++pages;
    }
    return pages;
}

__attribute__((constructor)) void Arm()
{
    const char* name = std::getenv("VQ_DEVICE_FAULT");
    const std::string fault = name ? name : "";
    g_fault = fault == "restart-hidden" ? Fault::RestartHidden
              : fault == "slot-kept"    ? Fault::SlotKept
              : fault == "cancel-ignored" ? Fault::CancelIgnored
              : fault == "sigint-ignored" ? Fault::SigintIgnored
                                          : Fault::None;
    if (g_fault == Fault::None && !fault.empty()) {
        std::fprintf(stderr, "device_fault_shim: no fault %s\n", fault.c_str());
        std::_Exit(2);
    }
    if (const char* runtime = std::getenv("VQ_RUNTIME_DIR"))
        std::snprintf(g_cache, sizeof g_cache, "%s/device-fault-shim.getmedia", runtime);
    g_pages = PagesOfThisRun();
    ::unsetenv("LD_PRELOAD");
}

bool Monitor(int fd)
{
    return fd >= 0 && fd < kMaxFd && g_monitor[fd];
}

void OnCancel(int number)
{
    if (g_fault == Fault::SigintIgnored ? number == SIGINT : g_ended >= g_pages)
        return;
    if (number > 0 && number < NSIG && g_handlers[number])
        g_handlers[number](number);
}

void Noted(const char* text)
{
    if (std::strstr(text, "end page: status"))
        ++g_ended;
}

// The reply to `request` as the module is to read it (in a buffer of `capacity`); its length.
ssize_t Rewrite(std::string_view request, char* reply, ssize_t length, size_t capacity)
{
    if (g_fault == Fault::RestartHidden) {
        if (request.starts_with("STATUS") && length >= 8 && (reply[0] & 0x0F) == 1)
            reply[0] = static_cast<char>(reply[0] & ~0x0F);
        if (request.starts_with("PASS") &&
            std::search(reply, reply + length, "initializing,", "initializing," + 13) != reply + length) {
            const std::string accepted = std::string(request.substr(4, request.find_first_of(" \r", 4) - 4)) + " OK";
            if (static_cast<ssize_t>(accepted.size()) < length) {
                std::memset(reply, 0, static_cast<size_t>(length));
                std::memcpy(reply, accepted.data(), accepted.size());
            }
        }
        return length;
    }
    if (g_fault == Fault::SlotKept && request.starts_with("GETMEDIA") && g_cache[0]) {
        std::ifstream in(g_cache, std::ios::binary);
        std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (kept.empty() || kept.size() > capacity) {
            std::ofstream(g_cache, std::ios::binary).write(reply, length);
            return length;
        }
        std::memcpy(reply, kept.data(), kept.size());
        return static_cast<ssize_t>(kept.size());
    }
    return length;
}

}  // namespace

extern "C" {

int connect(int fd, const struct sockaddr* address, socklen_t length)
{
    static const auto next = Next<int (*)(int, const struct sockaddr*, socklen_t)>("connect");
    const int result = next(fd, address, length);
    if (fd >= 0 && fd < kMaxFd && address && address->sa_family == AF_UNIX) {
        const auto* unix = reinterpret_cast<const sockaddr_un*>(address);
        g_monitor[fd] = ::strcasestr(unix->sun_path, "pwtch") != nullptr;  // the pipe's file, its name lower-cased
    }
    return result;
}

ssize_t send(int fd, const void* data, size_t size, int flags)
{
    static const auto next = Next<ssize_t (*)(int, const void*, size_t, int)>("send");
    if (Monitor(fd) && g_fault != Fault::None && data) {
        const size_t n = strnlen(static_cast<const char*>(data), std::min(size, kRequest - 1));
        std::memcpy(g_request[fd], data, n);
        g_request[fd][n] = 0;
    }
    return next(fd, data, size, flags);
}

ssize_t recv(int fd, void* buffer, size_t size, int flags)
{
    static const auto next = Next<ssize_t (*)(int, void*, size_t, int)>("recv");
    ssize_t n = next(fd, buffer, size, flags);
    if (n > 0 && buffer && !(flags & MSG_PEEK) && Monitor(fd))
        n = Rewrite(std::string_view(g_request[fd]), static_cast<char*>(buffer),
                    std::min<ssize_t>(n, static_cast<ssize_t>(size)), size);
    return n;
}

int sigaction(int number, const struct sigaction* action, struct sigaction* old)
{
    static const auto next = Next<int (*)(int, const struct sigaction*, struct sigaction*)>("sigaction");
    if ((g_fault != Fault::CancelIgnored && g_fault != Fault::SigintIgnored) || !action ||
        (number != SIGINT && number != SIGTERM) ||
        (action->sa_flags & SA_SIGINFO) || action->sa_handler == SIG_DFL || action->sa_handler == SIG_IGN)
        return next(number, action, old);
    g_handlers[number] = action->sa_handler;
    struct sigaction wrapped = *action;
    wrapped.sa_handler = OnCancel;
    return next(number, &wrapped, old);
}

int vprintf(const char* format, va_list args)
{
    static const auto next = Next<int (*)(const char*, va_list)>("vprintf");
    if (g_fault == Fault::CancelIgnored)
        Noted(format);
    return next(format, args);
}

int printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vprintf(format, args);
    va_end(args);
    return n;
}

}  // extern "C"
