// DebugPrintf: the shell's formatted debugger output. The shell's COM error line is
// platform::com_error_line, written by platform::throw_com_error.
#pragma once

namespace vq::shell {

// Formats like printf; text beyond 4095 characters is cut.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vq::shell
