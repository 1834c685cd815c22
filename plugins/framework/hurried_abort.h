// The aborted flag of D_CLOSE and D_WAIT_ON_CLOSE (0 or 1) is ABORT_HURRIED when the host
// will not wait for the recorder to finish its abort (a second cancel, or the host closing):
// the abort is sent, and the device closed within seconds, its recorder perhaps left in it.
#pragma once

#include <cstdint>

namespace vq::plugin {

inline constexpr uint32_t ABORT_HURRIED = 2;

}  // namespace vq::plugin
