// Probe of the network servers, run by hand:
//   netprobe gateway [CLIENTS [MIB]]   the broker's gateway in this process, as jobrelay runs
//       it: CLIENTS clients at once each send one one-way frame of MIB MiB and close;
//       resident memory before, once every call ran and the clients are gone, and after
//       handing free heap back to the system.
//   netprobe rezedi NETCMDD [PEERS]    starts the network command service's test host
//       NETCMDD on a free port and connects PEERS idle peers: its threads and resident
//       memory before and with them.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobrelay/gateway.h"
#include "jobrelay/naming_registry.h"
#include "platform/net/frame_buffer.h"
#include "platform/net/socket.h"
#include "testing/resident_memory.h"

extern char** environ;

namespace {

using namespace vq::jobrelay;
using namespace vq::platform;
namespace net = vq::platform::net;

void pause_ms(int ms) { ::poll(nullptr, 0, ms); }

double mib(size_t kib) { return static_cast<double>(kib) / 1024.0; }

int probe_gateway(int clients, size_t frame_mib)
{
    TypeLibraryRegistration library{JOBRELAYLib};
    Registry registry;
    StubList stubs;
    registry.set_entry_factory([&](IUnknown** entry) {
        *entry = static_cast<INamingRegistry*>(make_com<CNamingRegistry>(registry).detach());
        return S_OK;
    });
    net::map_large_blocks_apart();  // as jobrelay does
    GatewayOptions options;
    options.port = 0;
    Gateway gateway(registry, stubs, options);
    std::mutex lock;
    std::condition_variable woken;
    int wakes = 0;
    bool stop = false;
    gateway.set_wake_hook([&] {
        std::lock_guard hold(lock);
        ++wakes;
        woken.notify_one();
    });
    std::string error;
    if (failed(gateway.start(&error))) {
        std::fprintf(stderr, "netprobe: %s\n", error.c_str());
        return 1;
    }
    std::thread main([&] {
        std::unique_lock hold(lock);
        while (!stop) {
            int seen = wakes;
            hold.unlock();
            while (gateway.run_one() || gateway.wait_for_call()) {
            }
            hold.lock();
            woken.wait(hold, [&] { return stop || wakes != seen; });
        }
    });

    // A one-way call: its kind, then nothing the dispatcher can run.
    const size_t body = frame_mib << 20;
    std::vector<uint8_t> frame(4 + body, 0);
    frame[0] = uint8_t(body >> 24);
    frame[1] = uint8_t(body >> 16);
    frame[2] = uint8_t(body >> 8);
    frame[3] = uint8_t(body);
    frame[7] = 5;
    pause_ms(500);
    const size_t before = vq::testing::resident_kib();
    const uint16_t port = gateway.transport().port();
    std::vector<std::thread> senders;
    for (int i = 0; i < clients; ++i)
        senders.emplace_back([&] {
            net::Socket s = net::tcp_connect("127.0.0.1", port);
            net::send_all(s, frame.data(), frame.size(), 60000);
        });
    for (auto& t : senders)
        t.join();
    frame = {};
    while (!gateway.transport().connection_ids().empty() || gateway.transport().incoming_count() > 0)
        pause_ms(50);
    pause_ms(2000);
    const size_t after = vq::testing::resident_kib();
    vq::testing::give_back_free_memory();
    const size_t trimmed = vq::testing::resident_kib();
    std::printf("gateway: %d clients x %zu MiB: resident %.1f MiB before, %.1f MiB after, %.1f MiB after malloc_trim\n",
                clients, frame_mib, mib(before), mib(after), mib(trimmed));
    {
        std::lock_guard hold(lock);
        stop = true;
        woken.notify_one();
    }
    main.join();
    return 0;
}

int probe_rezedi(const char* program, int peers)
{
    uint16_t port;
    {
        net::Socket probe = net::tcp_listen("127.0.0.1", 0, 1);
        port = net::local_endpoint(probe).port;
    }
    std::string port_text = std::to_string(port);
    std::vector<char*> argv = {const_cast<char*>(program), const_cast<char*>("--port"), port_text.data(), nullptr};
    // It serves until its standard input closes: ours to hold open.
    int input[2];
    if (::pipe(input) != 0)
        return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    if (spawned != 0) {
        std::perror("netprobe: spawn");
        return 1;
    }
    net::Socket first;
    for (int i = 0; i < 100 && !first; ++i) {
        pause_ms(100);
        first = net::tcp_connect("127.0.0.1", port, 1000);
    }
    first.close();
    pause_ms(1000);
    const size_t threads_before = vq::testing::thread_count(pid);
    const size_t before = vq::testing::resident_kib(pid);
    std::vector<net::Socket> idle;
    for (int i = 0; i < peers; ++i)
        idle.push_back(net::tcp_connect("127.0.0.1", port, 5000));
    // Until the server has taken them all in: its thread count stays the same for a second.
    size_t threads = 0;
    for (size_t last = SIZE_MAX; threads != last;) {
        last = threads;
        pause_ms(1000);
        threads = vq::testing::thread_count(pid);
    }
    const size_t with_peers = vq::testing::resident_kib(pid);
    size_t open = 0;
    for (auto& s : idle) {
        char byte;
        if (s && net::recv_some(s, &byte, 1, 0) == net::kTimedOut)
            ++open;
    }
    std::printf("rezedi (%s): %d idle peers, %zu still connected: threads %zu before, %zu with them; resident %.1f MiB "
                "before, %.1f MiB with them\n",
                program, peers, open, threads_before, threads, mib(before), mib(with_peers));
    idle.clear();
    ::close(input[1]);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "gateway")
        return probe_gateway(argc > 2 ? std::atoi(argv[2]) : 60, argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 16);
    if (what == "rezedi" && argc > 2)
        return probe_rezedi(argv[2], argc > 3 ? std::atoi(argv[3]) : 1000);
    std::fprintf(stderr, "usage: netprobe gateway [CLIENTS [MIB]] | netprobe rezedi NETCMDD [PEERS]\n");
    return 2;
}
