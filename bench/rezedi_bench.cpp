// rezedi calls over loopback: noop and find, from 1 and 4 clients, each beside a plain
// TCP echo of the same request and reply bytes in the same run (the floor of any
// request-reply protocol on this host).
#include <benchmark/benchmark.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/socket.h"
#include "shell/netsvc/net_command_server.h"
#include "shell/netsvc/rezedi/nlsubs.h"
#include "shell/netsvc/rezedi/zqn_server.h"

namespace {

using namespace vq;
namespace net = vq::platform::net;

// Builds request byte strings and times how long a client waits for each reply, against a server
// run inside this process and against a bare echo. MakeCall picks the request and both benchmarks
// send it. Host starts the one server on first use, and RezediCalls opens its own connection,
// attaches, then loops over RoundTrip. EchoCalls for find first asks that server how long its
// reply is, since the EchoHost must send the same number of bytes.
std::string Request(uint16_t function, rezedi::RezediSignature signature, const std::string& data)
{
    int32_t args[4] = {};
    unsigned char header[rezedi::kRequestHeaderSize];
    rezedi::WriteRequestHeader(rezedi::MakeRequestHeader(function, signature, data.size(), args), header);
    return std::string(reinterpret_cast<char*>(header), sizeof header) + data;
}

struct Call {
    std::string request;
    size_t replySize;
};

// The command services on a server of their own (no shell behind them: noop and find
// never ask it).
struct RezediHost {
    RezediHost()
    {
        server = rezedi::RezediCreateServer();
        for (const auto& row : shell::kNetCommandTable)
            rezedi::RezediDeclareService(server, row.handler, row.name, row.description,
                                         rezedi::MakeSignature(row.ints, row.strings, 0, 0, 0, 0, 0), row.help,
                                         nullptr, nullptr, nullptr);
        // Port 0 lets the system pick a free port. The probe is closed before the server starts
        // because the server listens on that same number.
        auto probe = net::tcp_listen("127.0.0.1", 0, 1);
        port = net::local_endpoint(probe).port;
        probe.close();
        rezedi::RezediRunServer(server, "bench", "1", "", port, rezedi::kNoRegistration, "", 0, 0,
                                shell::kReplyBufferSize, nullptr, nullptr, nullptr);
    }
    rezedi::RezediServer* server;
    uint16_t port;
};

// Reads requests of a known size and answers each with as many bytes as rezedi would.
struct EchoHost {
    explicit EchoHost(const Call& call) : call(call)
    {
        listener = net::tcp_listen("127.0.0.1", 0, 16);
        port = net::local_endpoint(listener).port;
        acceptor = std::thread([this] {
            // The accept timeout brings the loop back to test `stop`; without it the join in the
            // destructor could wait for a client that never comes.
            while (!stop) {
                net::Socket s = net::tcp_accept(listener, 100);
                if (!s)
                    continue;
                std::lock_guard guard(lock);
                workers.emplace_back([this, s = std::move(s)] {
                    // `this->call` is the member copy; the constructor's parameter of the same
                    // name is gone by the time a worker runs.
                    std::string in(this->call.request.size(), '\0'), out(this->call.replySize, 'r');
                    while (net::recv_exact(s, in.data(), in.size()) && net::send_all(s, out.data(), out.size())) {
                    }
                });
            }
        });
    }
    ~EchoHost()
    {
        stop = true;
        // The acceptor is joined first so that no worker can be added while the list is walked. A
        // worker ends only when a receive or send fails, so its join lasts until its client's
        // connection is gone.
        acceptor.join();
        for (auto& w : workers)
            w.join();
    }
    Call call;
    net::Socket listener;
    uint16_t port;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::list<std::thread> workers;
    std::thread acceptor;
};

RezediHost& Host()
{
    // Initialisation of a local static runs once even when four benchmark threads arrive together,
    // so they share one server.
    static RezediHost host;
    return host;
}

// `reply` is never resized, so the caller must size it for the largest reply. totalLength counts
// the header too: a reply that is only a header leaves a rest of 0 and needs no second read.
bool RoundTrip(const net::Socket& s, const std::string& request, std::string& reply)
{
    if (!net::send_all(s, request.data(), request.size()))
        return false;
    if (!net::recv_exact(s, reply.data(), rezedi::kReplyHeaderSize))
        return false;
    auto header = rezedi::ReadReplyHeader(reinterpret_cast<const unsigned char*>(reply.data()));
    size_t rest = static_cast<size_t>(header.totalLength) - rezedi::kReplyHeaderSize;
    return rest == 0 || net::recv_exact(s, reply.data() + rezedi::kReplyHeaderSize, rest);
}

Call MakeCall(bool find)
{
    // The string's own length leaves out a terminator, so one is appended: "pagestatus" travels as
    // 11 bytes. The 0 reply size means not yet known, and EchoCalls measures it.
    return find ? Call{Request(1, 0x2004, std::string("pagestatus") + '\0'), 0} : Call{Request(45, 0x2000, ""), 24};
}

void RezediCalls(benchmark::State& state, bool find)
{
    net::Socket s = net::tcp_connect("127.0.0.1", Host().port);
    std::string attach;
    // Six strings, each with its terminator, make 38 bytes; the extra one added when sending makes
    // 39.
    for (const char* t : {"bench", "bench", "(#)rezedi2.8.1.6", "bench", "1", ""})
        attach += std::string(t) + '\0';
    std::string reply(70000, '\0');
    Call call = MakeCall(find);
    if (!RoundTrip(s, Request(0, 0, attach + '\0'), reply)) {
        state.SkipWithError("attach failed");
        return;
    }
    for (auto _ : state)
        if (!RoundTrip(s, call.request, reply)) {
            // SkipWithError does not leave a range-for loop by itself, hence the break.
            state.SkipWithError("call failed");
            break;
        }
    state.SetItemsProcessed(state.iterations());
}

// The same bytes over a plain TCP echo.
void EchoCalls(benchmark::State& state, bool find)
{
    Call call = MakeCall(find);
    if (find) {
        // The size of the reply find gives for pagestatus.
        net::Socket s = net::tcp_connect("127.0.0.1", Host().port);
        std::string attach;
        for (const char* t : {"b", "b", "(#)rezedi2.8.1.6", "b", "1", ""})
            attach += std::string(t) + '\0';
        std::string reply(70000, '\0');
        RoundTrip(s, Request(0, 0, attach + '\0'), reply);
        RoundTrip(s, call.request, reply);
        // The total includes the header, so the echo matches the whole reply.
        call.replySize = static_cast<size_t>(rezedi::ReadReplyHeader(
                                                 reinterpret_cast<const unsigned char*>(reply.data()))
                                                 .totalLength);
    }
    static std::mutex hostsLock;
    static std::unique_ptr<EchoHost> hosts[2];
    {
        std::lock_guard guard(hostsLock);
        // Index 0 is noop, 1 is find. The first thread creates the host and later ones reuse it
        // with the first caller's sizes, so they must expect the same reply size.
        if (!hosts[find])
            hosts[find] = std::make_unique<EchoHost>(call);
    }
    net::Socket s = net::tcp_connect("127.0.0.1", hosts[find]->port);
    std::string in(call.replySize, '\0');
    for (auto _ : state)
        if (!net::send_all(s, call.request.data(), call.request.size()) || !net::recv_exact(s, in.data(), in.size())) {
            state.SkipWithError("echo failed");
            break;
        }
    state.SetItemsProcessed(state.iterations());
}

// Real time is used because a client spends much of a call blocked on its socket, which CPU time
// would not count.
BENCHMARK_CAPTURE(RezediCalls, noop, false)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(EchoCalls, noop, false)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(RezediCalls, find, true)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(EchoCalls, find, true)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
