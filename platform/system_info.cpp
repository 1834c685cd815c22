#include "platform/system_info.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <fstream>
#include <sstream>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace vq::platform {

std::string computer_name()
{
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    std::string name(host);
    if (auto dot = name.find('.'); dot != std::string::npos)
        name.resize(dot);
    if (name.size() > MAX_COMPUTERNAME_LENGTH)
        name.resize(MAX_COMPUTERNAME_LENGTH);
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

std::filesystem::path program_folder()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path(ec);
    return exe.parent_path();
}

uint64_t mem_available_from_meminfo(std::string_view meminfo)
{
    constexpr std::string_view key = "MemAvailable:";
    size_t at = 0;
    while (at < meminfo.size()) {
        const size_t end = std::min(meminfo.find('\n', at), meminfo.size());
        std::string_view line = meminfo.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key))
            continue;
        line.remove_prefix(key.size());
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        uint64_t kib = 0;
        const auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
        if (ec != std::errc{} || std::string_view(rest, line.data() + line.size() - rest) != " kB"
            || kib > UINT64_MAX / 1024)
            return 0;
        return kib * 1024;
    }
    return 0;
}

uint64_t page_size()
{
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<uint64_t>(size) : 4096;
}

uint64_t available_physical_memory()
{
    // Free pages alone leave out the page cache the kernel gives back on demand, which on a
    // busy server is most of the memory; MemAvailable counts it, as callers expect.
    if (std::ifstream meminfo("/proc/meminfo"); meminfo) {
        std::ostringstream text;
        text << meminfo.rdbuf();
        if (const uint64_t available = mem_available_from_meminfo(text.str()))
            return available;
    }
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    if (pages <= 0)
        return 0;
    return static_cast<uint64_t>(pages) * page_size();
}

uint64_t available_swap_memory()
{
    struct sysinfo info {};
    if (::sysinfo(&info) != 0)
        return 0;
    return static_cast<uint64_t>(info.freeswap) * info.mem_unit;
}

}  // namespace vq::platform
