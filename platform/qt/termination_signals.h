// SIGTERM and SIGINT handed to a Qt program's event loop: the handler only writes a byte to
// a pipe, and the loop runs the program's own close when it reads it.
#pragma once

#include <functional>

namespace vq::platform {

// Once per process, after the QApplication exists. False when the pipe cannot be made.
bool on_termination_signals(std::function<void()> close);

}  // namespace vq::platform
