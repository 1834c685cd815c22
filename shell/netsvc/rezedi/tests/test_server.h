// Servers for the client, registry, file and object tests: a rezedi server on a port of
// the system's, on a clock the test sets, with a data root of its own for the "servers" file.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "platform/net/socket.h"
#include "platform/tests/free_port.h"
#include "platform/tests/test_support.h"
#include "shell/netsvc/rezedi/zqn_server.h"

namespace vq::rezedi::test {

using platform::test::free_port;

// The host name a service registers with.
inline std::string LocalHost()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// The signature of a function without arguments.
inline const RezediSignature kNone = MakeSignature(0, 0, 0, 0, 0, 0, 0);

// The registrations' clock: moved by the tests.
inline std::atomic<uint32_t> g_now{1000000};

struct ServerOptions {
    std::string program = "tests:zqn";
    // Registered under this name; none: no registration.
    std::string name;
    int32_t flags = kNoRegistration;
    RezediPathCheck pathCheck = nullptr;
    int32_t tableSize = 0;
    // Declares services before the run.
    std::function<void(RezediServer*)> declare;
};

class TestServer {
public:
    explicit TestServer(const ServerOptions& options = {})
    {
        server = RezediCreateServer();
        if (options.declare)
            options.declare(server);
        RezediSetClock(server, [] { return g_now.load(); });
        RezediSetPathCheck(server, options.pathCheck);
        RezediSetServiceName(server, options.name.c_str());
        port = free_port();
        result = RezediRunServer(server, options.program.c_str(), "1.0", "", port, options.flags, "t",
                                 options.tableSize, 0, 16512, nullptr, nullptr, nullptr);
    }
    ~TestServer() { Stop(); }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    void Stop()
    {
        RezediDestroyServer(server);
        server = nullptr;
    }

    RezediServer* server = nullptr;
    uint16_t port = 0;
    int32_t result = -1;
};

// A data root of the test's own: $VQ_DATA_ROOT, with its "servers" file.
class DataRoot {
public:
    DataRoot()
    {
        const char* old = std::getenv("VQ_DATA_ROOT");
        if (old)
            saved_ = old;
        hadOld_ = old != nullptr;
        ::setenv("VQ_DATA_ROOT", dir.path().c_str(), 1);
    }
    ~DataRoot()
    {
        if (hadOld_)
            ::setenv("VQ_DATA_ROOT", saved_.c_str(), 1);
        else
            ::unsetenv("VQ_DATA_ROOT");
    }
    std::filesystem::path ServersPath() const { return dir.path() / "drivers" / "etc" / "servers"; }
    void WriteServers(const std::string& text) const
    {
        std::filesystem::create_directories(ServersPath().parent_path());
        std::ofstream(ServersPath(), std::ios::binary) << text;
    }

    platform::test::TempDir dir;

private:
    std::string saved_;
    bool hadOld_ = false;
};

}  // namespace vq::rezedi::test
