/*
 * Queues messages for the RIP's pipe on one client held in gPipe, whose own thread does the slow
 * write. InitPipeClient checks the name, connects and creates the client; SendEventtext encodes a
 * message and leaves it in the client's single slot, so it returns before the bytes are written. A
 * failed write therefore shows up in the log of a later send, not in the result of the send that
 * caused it. CloseRipPipe destroys the client, which waits for its thread. Until InitPipeClient
 * succeeds, sends do nothing and return 0.
 */
#include "plugins/framework/rip_pipe.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/pipe.h"
#include "platform/system_error.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/rip_pipe_message.h"

namespace vq::plugin {

namespace {

constexpr uint32_t LOG_PIPE = 3;
constexpr uint32_t LOG_PIPE_ERROR = 0;

std::string ErrorText(uint32_t code)
{
    // A code without a system text gives an empty string, so the log line still carries the number
    // with empty brackets.
    return platform::system_message(code).value_or("");
}

// One open pipe and the thread that writes to it: a write in flight is the pending
// overlapped write that the next message waits for.
class PipeClient {
public:
    explicit PipeClient(std::unique_ptr<platform::PipeConnection> connection)
        : connection_(std::move(connection)), writer_([this] { Run(); })
    {
    }

    // Setting stop_ under the lock keeps the writer from testing its condition and then missing
    // the wake-up. The join comes after the lock is released, because the writer needs the mutex
    // to finish.
    ~PipeClient()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        writer_.join();
    }

    // ERROR_WAIT_TIMEOUT when the previous write is still going after `waitMs`.
    uint32_t Send(const uint8_t* bytes, size_t size, uint32_t waitMs, uint32_t* lastWriteError)
    {
        // `size` must be at most RIP_MESSAGE_MAX, the size of message_; EncodeRipPipeMessage keeps
        // to that bound.
        std::unique_lock lock(mutex_);
        // With `waitMs` 0 this tests busy_ once and gives up at once if a write is going. On a
        // timeout writeError_ stays stored for the next send that gets through.
        if (!changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !busy_; }))
            return platform::ERROR_WAIT_TIMEOUT;
        *lastWriteError = writeError_;
        // Cleared once handed over, so one failed write is reported by one send.
        writeError_ = 0;
        std::memcpy(message_, bytes, size);
        size_ = size;
        busy_ = true;
        // Senders, WaitDone and the writer share this condition variable, so all are woken and
        // test their own condition.
        changed_.notify_all();
        return 0;
    }

    // True means the slot is free, whether the write succeeded or failed; the error stays in
    // writeError_ for the next Send.
    bool WaitDone(uint32_t waitMs)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !busy_; });
    }

private:
    void Run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || stop_; });
            // busy_ is tested before stop_, so a message queued just before closing is still
            // written.
            if (busy_) {
                // The lock is dropped for the write so that Send and WaitDone can time out instead
                // of blocking on the mutex. message_ and size_ can be read without it, because
                // Send changes them only while busy_ is false.
                lock.unlock();
                const uint32_t error =
                    connection_->write(message_, static_cast<uint32_t>(size_), nullptr, RIP_WRITE_TIMEOUT_MS);
                lock.lock();
                // Stored before the lock is released with busy_ false, so the next Send sees the
                // result of this write.
                writeError_ = error;
                busy_ = false;
                changed_.notify_all();
                continue;
            }
            return;  // stopped with nothing left to write
        }
    }

    std::unique_ptr<platform::PipeConnection> connection_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint8_t message_[RIP_MESSAGE_MAX] = {};
    size_t size_ = 0;
    bool busy_ = false;
    bool stop_ = false;
    uint32_t writeError_ = 0;
    std::thread writer_;  // last: starts once the rest is set up
};

// Null means no pipe is open; the functions below test this instead of keeping a separate flag.
std::unique_ptr<PipeClient> gPipe;

// Folds only the ASCII letters, so the result does not depend on the locale.
bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

// For example "//./pipe/Job1" becomes "\\.\pipe\Job1", matches the prefix in either case, and
// yields "Job1".
std::optional<std::string> RipPipeName(const char* text, size_t size)
{
    if (!text)
        return std::nullopt;
    // strnlen lets the text come from a fixed-size field that is filled to its end without a
    // terminator.
    std::string name(text, strnlen(text, size));
    for (char& c : name)
        if (c == '/')
            c = '\\';
    constexpr std::string_view prefix = "\\\\.\\pipe\\";
    // `<=` also refuses the bare prefix, which would leave an empty name.
    if (name.size() <= prefix.size() || !EqualNoCase(std::string_view(name).substr(0, prefix.size()), prefix))
        return std::nullopt;
    name.erase(0, prefix.size());
    if (name.find('\\') != std::string::npos || name.find("..") != std::string::npos)
        return std::nullopt;
    // Read as unsigned, so bytes from 0x80 up count as large values and pass; as negative chars
    // they would fall below 0x20 and be refused.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return std::nullopt;
    return name;
}

uint32_t InitPipeClient(const char* name, size_t size)
{
    // A client that is already open is kept and the new name is not looked at; changing pipes
    // takes a CloseRipPipe first.
    if (gPipe)
        return 0;
    const std::optional<std::string> pipe = RipPipeName(name, size);
    if (!pipe) {
        const std::string shown = name ? std::string(name, strnlen(name, size)) : std::string();
        DebugPrint(LOG_PIPE_ERROR, "Refused RIP pipe name: [%s]\r\n", shown.c_str());
        return platform::ERROR_INVALID_NAME;
    }
    uint32_t error = 0;
    auto connection = platform::pipe_connect(*pipe, 0, &error);
    if (!connection) {
        DebugPrint(LOG_PIPE_ERROR, "Error (%u) opening Named Pipe: [%s]\n", error, ErrorText(error).c_str());
        // A failed connect that left no error number must still return nonzero, since 0 tells the
        // caller the pipe is open.
        return error ? error : platform::ERROR_GEN_FAILURE;
    }
    gPipe = std::make_unique<PipeClient>(std::move(connection));
    return 0;
}

uint32_t SendEventtext(uint32_t messageClass, uint32_t code, uint32_t f1, uint32_t f2, const char* text,
                       uint32_t waitMs)
{
    if (!gPipe)
        return 0;
    const RipPipeMessage message = MakeRipPipeMessage(messageClass, code, f1, f2, text);
    uint8_t bytes[RIP_MESSAGE_MAX];
    const size_t size = EncodeRipPipeMessage(message, bytes);
    uint32_t lastWriteError = 0;
    if (const uint32_t error = gPipe->Send(bytes, size, waitMs, &lastWriteError)) {
        DebugPrint(LOG_PIPE_ERROR, "Error (%u) on WaitForSingleObject: [%s]\n", error, ErrorText(error).c_str());
        return error;
    }
    // This error belongs to an earlier message. The current one is already queued, so the function
    // logs it and still returns 0.
    if (lastWriteError)
        DebugPrint(LOG_PIPE_ERROR, "Error (%u) on WriteFile() [%s]\n", lastWriteError,
                   ErrorText(lastWriteError).c_str());
    DebugPrint(LOG_PIPE, "SendEventtext \"CAC(0x%08x) l(%d) F1(0x%08x) F2(0x%08x)\" returns 0\n", message.code,
               static_cast<int>(message.length), f1, f2);
    return 0;
}

bool RipPipeWriteDone(uint32_t waitMs)
{
    return !gPipe || gPipe->WaitDone(waitMs);
}

uint32_t CloseRipPipe()
{
    // Blocks until the writer thread has ended, which can take as long as the write in flight; the
    // connection is released after that.
    gPipe.reset();
    return 0;
}

bool RipPipeIsOpen()
{
    return gPipe != nullptr;
}

}  // namespace vq::plugin
