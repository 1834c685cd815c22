// The durable file-system steps of a process, counted and traced so that a test can stop it at
// each in turn: every rename, link, unlink and synced write (fsync, fdatasync) that succeeds
// on a path below the folders VQ_WRITE_STEPS names (colon-separated). Each is traced through
// the debug output as "write N: rename A -> B"; with VQ_STOP_AT_WRITE=N the process stops
// itself (SIGSTOP) just after the N-th, so that a test can kill it there. Without
// VQ_WRITE_STEPS nothing is counted.
//
// The count is kept by the program's own definitions of those libc functions, which forward
// to the next definition: linked into a program (the object library platform_write_trace),
// they take every call of the process, those of std::filesystem and of the plug-ins it
// loads among them. Only a program whose steps a test counts links it.
#pragma once

namespace vq::platform {

// The durable steps counted so far (0 when the count is off).
unsigned long write_steps_counted();

}  // namespace vq::platform
