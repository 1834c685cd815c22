/*
 * Answers questions about the host and the running program from gethostname, sysconf, sysinfo and
 * the /proc file system, keeping no state between calls. A failed system call turns into a
 * fallback such as an empty name, 0 bytes or a 4096-byte page, and no error code reaches the
 * caller. The memory figure comes from the text of /proc/meminfo first, and from a page count
 * times the page size when that yields nothing. The search for another copy narrows the processes
 * down by executable, state and environment before it asks the caller's predicate about their
 * arguments.
 */
#include "platform/system_info.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace vq::platform {

std::string computer_name()
{
    // gethostname is told of one byte less than there is, so the last byte stays zero and ends
    // even a name that was cut short.
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    std::string name(host);
    if (auto dot = name.find('.'); dot != std::string::npos)
        name.resize(dot);
    // The cut comes after the domain is dropped: "build-server-number7.example" ends as
    // "BUILD-SERVER-NU".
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
        // A last line without a newline gives npos, which is clamped to the end of the text; at
        // then passes the end and the loop stops.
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
        // Exactly " kB" must follow the number, and the limit keeps the multiplication from
        // wrapping: "MemAvailable:   2048 kB" gives 2097152.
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

namespace {

// The NUL-separated strings of a /proc file.
std::vector<std::string> proc_strings(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> strings;
    for (std::string item; std::getline(in, item, '\0');)
        strings.push_back(item);
    return strings;
}

std::string value_in(const std::vector<std::string>& environment, const std::string& name)
{
    // The size test keeps the index of '=' inside the entry, and the '=' itself keeps a longer
    // name with the same beginning from matching.
    for (const std::string& entry : environment)
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    return {};
}

}  // namespace

bool other_copy_running(const std::function<bool(const std::vector<std::string>& arguments)>& counts)
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return false;
    const char* names[] = {"VQ_RUNTIME_DIR", "XDG_RUNTIME_DIR"};
    const std::string own = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename().string();
        if (id == own || id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) != self || unreadable)
            continue;
        std::string stat;
        std::getline(std::ifstream(entry.path() / "stat"), stat);
        // The program name stands in parentheses and may itself hold spaces or ')', so the last
        // ')' is the one to trust for position. In "42 (a) b) S 1" the state is two characters
        // after it; 'Z' is a process that has ended but is not yet reaped.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
            continue;
        const std::vector<std::string> environment = proc_strings(entry.path() / "environ");
        bool same = true;
        for (const char* name : names) {
            const char* mine = std::getenv(name);
            // An unset variable and an empty one compare as equal.
            same = same && value_in(environment, name) == (mine ? mine : "");
        }
        std::vector<std::string> arguments = proc_strings(entry.path() / "cmdline");
        if (!arguments.empty())
            arguments.erase(arguments.begin());
        if (same && counts(arguments))
            return true;
    }
    return false;
}

}  // namespace vq::platform
