// What a process holds, for the tests and probes of the network services: its resident
// memory and threads from /proc, and a way to hand free heap back to the system first, so
// that what is measured is what the process keeps rather than what its allocator caches
// (ASan's quarantine holds up to 256 MB of freed memory).
#pragma once

#include <malloc.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();
#endif

namespace vq::testing {

// A field of /proc/PID/status in its units (kB for memory), 0 when missing.
inline size_t process_status_field(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoul(line.substr(field.size() + 1));
    return 0;
}

inline size_t resident_kib(pid_t pid = ::getpid()) { return process_status_field(pid, "VmRSS"); }
inline size_t thread_count(pid_t pid = ::getpid()) { return process_status_field(pid, "Threads"); }

// This process's free heap back to the system.
inline void give_back_free_memory()
{
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_purge_allocator();
#endif
    ::malloc_trim(0);
}

}  // namespace vq::testing
