/*
 * Exchanges single requests with the monitor and turns its answer bytes into plain values.
 * Requests all pass through MonitorTransact, which opens a connection for one exchange and hands
 * back only the bytes that came; AskStatus and SendControllerCommand build on it. The decoders
 * work on a pointer and a length and keep no state. The last part launches the monitor as a child
 * process and tells whether that child still runs, or whether the pipe has no server at all.
 */
#include "plugins/devices/lanyard/lanyard_monitor.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/pipe.h"
#include "platform/system_error.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/shell_files.h"

// Handed to posix_spawn, so the monitor starts with the host's environment.
extern char** environ;

namespace vq::lanyard {

namespace {

using plugin::DebugPrint;

constexpr uint32_t LOG_MONITOR = 2;

// Puts four bytes together, lowest first, whatever the host's byte order: 03 00 00 40 gives
// 0x40000003. The caller must have made sure that four bytes are there.
uint32_t Word(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

// The text from `at` to the first NUL or the end, at most `limit` bytes.
std::string TextAt(const uint8_t* at, size_t size, size_t limit)
{
    // An answer that ends exactly at `at` gives n = 0: memchr then finds nothing and the text is
    // empty.
    const size_t n = std::min(size, limit);
    const auto* end = static_cast<const uint8_t*>(std::memchr(at, 0, n));
    return std::string(reinterpret_cast<const char*>(at), end ? static_cast<size_t>(end - at) : n);
}

}  // namespace

bool DecodeStatus(const uint8_t* answer, size_t size, MonitorStatus* status)
{
    *status = MonitorStatus{};
    // *status has been reset by now, so after a false its state is MONITOR_STATE_FAILED and
    // nothing of an earlier answer is left.
    if (!answer || size < 4)
        return false;
    const uint32_t word = Word(answer);
    // The low 28 bits are the state and bit 30 stays out of it: 0x40000003 gives 3.
    status->state = static_cast<int32_t>(word & 0x0FFFFFFF);
    size_t at = 4;
    // Bit 30 announces a flag word before the text. If the answer is too short to hold one, the
    // flags stay 0 and the text starts right after the state.
    if ((word & 0x40000000u) && size >= 8) {
        status->flags = Word(answer + 4);
        at = 8;
    }
    status->text = TextAt(answer + at, size - at, MONITOR_ANSWER_MAX);
    return true;
}

std::vector<int32_t> DecodeResolutions(const uint8_t* answer, size_t size)
{
    std::vector<int32_t> list;
    // An odd last byte is left out: B0 04 60 gives one entry, not two.
    for (size_t at = 0; answer && at + 2 <= size && list.size() < RESOLUTION_LIST_MAX; at += 2) {
        // Low byte first: B0 04 is 0x04B0, which is 1200. The bytes are unsigned, so a value is
        // never negative.
        const int32_t value = answer[at] | answer[at + 1] << 8;
        if (value == 0)
            break;
        list.push_back(value);
    }
    return list;
}

std::vector<MediaEntry> DecodeMedia(const uint8_t* answer, size_t size)
{
    std::vector<MediaEntry> list;
    size_t at = 0;
    while (answer && at < size && list.size() < MEDIA_LIST_MAX) {
        const auto* end = static_cast<const uint8_t*>(std::memchr(answer + at, 0, size - at));
        if (!end)
            break;
        const size_t length = static_cast<size_t>(end - (answer + at));
        // The NUL and the four value bytes must fit behind the name. With "Thermal" the NUL is at
        // 7 and the value at 8 to 11, so 12 bytes are enough and 11 are not.
        if (length == 0 || static_cast<size_t>(end - answer) + 1 + 4 > size)
            break;
        MediaEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(answer + at), std::min(length, MEDIA_NAME_MAX));
        entry.value = Word(end + 1);
        list.push_back(std::move(entry));
        // Counted from the NUL found, not from the stored name, so a name that was cut does not
        // shift the entries after it.
        at = static_cast<size_t>(end - answer) + 1 + 4;
    }
    return list;
}

bool ReplyBegins(std::string_view reply, std::string_view prefix)
{
    // substr stops at the reply's end, so a reply shorter than the prefix simply compares unequal.
    return reply.substr(0, prefix.size()) == prefix;
}

std::string ReplyText(const uint8_t* answer, size_t size, size_t limit)
{
    std::string text = answer ? TextAt(answer, size, limit) : std::string();
    // Only line ends at the very end go; those inside the text stay.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// *answer is emptied first and stays empty on failure. timeoutMs is given to the connect and again
// to the exchange, so the two waits can add up.
int32_t MonitorTransact(std::string_view request, std::vector<uint8_t>* answer, uint32_t timeoutMs)
{
    answer->clear();
    std::string message(request);
    message.push_back('\0');
    uint32_t error = 0;
    auto connection = platform::pipe_connect(MONITOR_PIPE, timeoutMs, &error);
    if (connection) {
        answer->resize(MONITOR_ANSWER_MAX);
        uint32_t got = 0;
        error = connection->transact(message.data(), static_cast<uint32_t>(message.size()), answer->data(),
                                     static_cast<uint32_t>(answer->size()), &got, timeoutMs);
        // A longer answer is cut to its first 512 bytes.
        if (error == platform::ERROR_MORE_DATA)
            error = platform::ERROR_SUCCESS;
        // Shrunk from the 512 byte buffer to what arrived, because the decoders take the vector's
        // size as the answer's length.
        answer->resize(error == platform::ERROR_SUCCESS ? got : 0);
    }
    if (error != platform::ERROR_SUCCESS) {
        DebugPrint(LOG_MONITOR, "Transaction with PWTCH returns %d\n", static_cast<int>(error));
        return MONITOR_FAILED;
    }
    return 0;
}

// A return of 0 says only that the exchange worked. Whether the controller accepted the command
// has to be read from the reply text.
int32_t SendControllerCommand(std::string_view command, std::string* reply, size_t replyLimit)
{
    // A string_view need not end in a NUL, which the %s below requires.
    const std::string text(command);
    DebugPrint(LOG_MONITOR, "Host->MPE: %s\n", text.c_str());
    std::vector<uint8_t> answer;
    if (reply)
        reply->clear();
    if (MonitorTransact("PASS" + text + "\r", &answer) != 0)
        return MONITOR_FAILED;
    if (reply) {
        *reply = ReplyText(answer.data(), answer.size(), replyLimit);
        DebugPrint(LOG_MONITOR, "MPE->Host: %s\n", reply->c_str());
    }
    return 0;
}

MonitorStatus AskStatus()
{
    MonitorStatus status;
    std::vector<uint8_t> answer;
    if (MonitorTransact("STATUS", &answer) != 0)
        return status;
    if (!DecodeStatus(answer.data(), answer.size(), &status)) {
        DebugPrint(LOG_MONITOR, "STATUS Transaction with PWTCH returns wrong size\n");
        status = MonitorStatus{};
    }
    return status;
}

// std::filesystem::absolute does not need the file to exist; StartMonitor checks that. An error
// gives an empty path, which StartMonitor refuses.
std::filesystem::path MonitorProgram(const std::filesystem::path& baseFolder)
{
    std::error_code error;
    const std::filesystem::path program =
        std::filesystem::absolute(plugin::ShellProgramFolder(baseFolder) / "Utilities" / "platewatch", error);
    return error ? std::filesystem::path() : program.lexically_normal();
}

bool StartMonitor(const std::filesystem::path& program, std::string* error, int32_t* pid)
{
    // The path must be absolute because the child changes its working folder before the program is
    // executed, and a relative one would then be looked up from there.
    if (program.empty() || !program.is_absolute() || ::access(program.c_str(), X_OK) != 0) {
        *error = "The platesetter monitor " + program.string() + " cannot be started: " +
                 (program.empty() ? std::string("no program folder") : std::string(std::strerror(errno)));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, program.parent_path().c_str());
    // Nothing of the plug-in's host (its pipes, its devices) goes to the monitor.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A blocked signal mask and ignored signals survive an exec. The empty mask and the full
    // default set keep the host's choices from reaching the monitor.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The mask and the default set count only when their flags are given here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t child = -1;
    // posix_spawn returns the error number itself, so the message below is made from `result` and
    // not from errno.
    const int result = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        *error = "The platesetter monitor " + path + " cannot be started: " + std::strerror(result);
        return false;
    }
    DebugPrint(1, "Started the platesetter monitor %s (%d)\n", path.c_str(), static_cast<int>(child));
    if (pid)
        *pid = static_cast<int32_t>(child);
    return true;
}

bool MonitorRunning(int32_t pid)
{
    // waitpid gives 0 while the child runs, its id once it has ended and -1 when it is no longer
    // ours. Ids of 0 and below would mean process groups, hence the check. After a false the id
    // may belong to another process and must not be kept.
    return pid > 0 && ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) == 0;
}

bool MonitorGone()
{
    uint32_t error = 0;
    // Only "not found" counts as gone: a pipe that opens, or fails in another way, may still have
    // a monitor behind it.
    return !platform::pipe_connect(MONITOR_PIPE, 0, &error) && error == platform::ERROR_FILE_NOT_FOUND;
}

}  // namespace vq::lanyard
