// A TCP port for a program a test starts, which the program must be able to bind.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/net/socket.h"

namespace vq::platform::test {

// A port free on `address` now and kept from every other test until this process ends. It
// lies below the system's ephemeral range: every outgoing connection and every listener on
// port 0 draws from that range, so a port of it, freed for the program to take, may be
// taken by any connection meanwhile. A lock file per port keeps tests apart.
inline uint16_t free_port(const std::string& address = "127.0.0.1")
{
    int ephemeral = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral;
    const int last = std::clamp(ephemeral - 1, 2048, 65535);
    const int first = std::max(1024, last - 12000);
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec) / "vq-test-ports";
    std::filesystem::create_directories(folder, ec);
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> ports(first, last);
    for (int tries = 0; tries < 1000; ++tries) {
        const int port = ports(pick);
        const int lock = ::open((folder / std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0)
            continue;
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0 &&
            net::tcp_listen(address, static_cast<uint16_t>(port), 1).valid())
            return static_cast<uint16_t>(port);  // the lock stays with the process
        ::close(lock);
    }
    std::abort();  // no port in a thousand tries: the machine is not fit for these tests
}

}  // namespace vq::platform::test
