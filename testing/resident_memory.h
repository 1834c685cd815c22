// What a process holds, for the tests and probes of the network services: its resident
// memory and threads from /proc, and a way to hand free heap back to the system first, so
// that what is measured is what the process keeps rather than what its allocator caches
// (ASan's quarantine holds up to 256 MB of freed memory).
#pragma once

#include <malloc.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include "platform/tests/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();
#endif

namespace vq::testing {

// Read through the test support's /proc reader; 0 when the process cannot be read.
inline size_t resident_kib(pid_t pid = ::getpid())
{
    return static_cast<size_t>(std::max(0L, vq::platform::test::proc_status(pid, "VmRSS")));
}
inline size_t thread_count(pid_t pid = ::getpid())
{
    return static_cast<size_t>(std::max(0L, vq::platform::test::proc_status(pid, "Threads")));
}

// This process's free heap back to the system.
inline void give_back_free_memory()
{
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_purge_allocator();
#endif
    ::malloc_trim(0);
}

}  // namespace vq::testing
