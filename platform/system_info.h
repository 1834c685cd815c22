// Facts about this computer and this program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::platform {

// The computer name as the system's callers know it: the host name's first label,
// upper case, at most 15 characters (the NetBIOS length every caller reserves).
std::string computer_name();
inline constexpr size_t MAX_COMPUTERNAME_LENGTH = 15;

// The folder that holds the running program.
std::filesystem::path program_folder();

// The size of a page of virtual memory, in bytes (4096 when the system does not say).
uint64_t page_size();

// Physical memory free for new allocations now, in bytes (what GlobalMemoryStatus reports
// as available physical memory: free pages and the cache the system gives back); 0 when the
// system does not say.
uint64_t available_physical_memory();

// The "MemAvailable:" figure of a /proc/meminfo text, in bytes; 0 when it has none or it is
// malformed.
uint64_t mem_available_from_meminfo(std::string_view meminfo);

// Swap space free now, in bytes (what GlobalMemoryStatus reports as available page file
// beyond physical memory); 0 when there is none or the system does not say.
uint64_t available_swap_memory();

// Whether another live process runs this very program (the same file) with the same runtime
// folder settings (VQ_RUNTIME_DIR, XDG_RUNTIME_DIR) and arguments `counts` accepts: a copy
// that may not have said anything yet.
bool other_copy_running(const std::function<bool(const std::vector<std::string>& arguments)>& counts);

}  // namespace vq::platform
