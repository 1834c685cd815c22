// The plug-in's end of the RIP's pipe: a write-only client of a message-mode pipe. The
// pipe name comes with the job's settings, so only a pipe name is accepted
// ("\\.\PIPE\<name>", either slash, the name without separators or ".."); it is opened
// only as a pipe of the runtime pipes folder. Writes go out on the client's writer
// thread, so a message waits only for the previous write, as long as its class allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq::plugin {

// How long a message waits for the previous write.
inline constexpr uint32_t RIP_WAIT_JOB_MS = 200;
inline constexpr uint32_t RIP_WAIT_ERROR_MS = 1000;
inline constexpr uint32_t RIP_WAIT_PROGRESS_MS = 0;
// How long one write waits for a RIP that does not read: the message is then lost, and
// closing the pipe never waits longer than this.
inline constexpr uint32_t RIP_WRITE_TIMEOUT_MS = 2000;

// The bare pipe name of a job's pipe name text (read up to its terminator or `size`
// bytes); none when the text is not a pipe name this client opens.
std::optional<std::string> RipPipeName(const char* text, size_t size);

// 0 when the pipe is open (also when it already was), else a Win32 error number: a
// refused name is ERROR_INVALID_NAME, logged, and no pipe is used.
uint32_t InitPipeClient(const char* name, size_t size);
// 0 when sent or when no pipe is open; a Win32 error number when the previous write
// did not finish within `waitMs` (the message is dropped) or the pipe failed.
uint32_t SendEventtext(uint32_t messageClass, uint32_t code, uint32_t f1, uint32_t f2, const char* text,
                       uint32_t waitMs);
// Waits up to `waitMs` for the write in flight; true when none is left (or no pipe).
bool RipPipeWriteDone(uint32_t waitMs);
// Lets the last write finish (or run out of its time), stops the writer and closes the
// pipe. 0.
uint32_t CloseRipPipe();
bool RipPipeIsOpen();

}  // namespace vq::plugin
