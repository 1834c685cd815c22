// The broker's gateway: kind-1 calls on a bound in-process object from 1 and 4 TCP
// clients, with p50 and p99 latency, each beside a plain TCP echo of the same frames in
// the same run (the floor of any framed request-reply on this host); and the shell's queue
// object bound there: a property change reaching an advised TCP client as "onStateChange",
// beside a GetQueueID round trip on the same object.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <string>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "jobrelay/gateway.h"
#include "jobrelay/naming_registry.h"
#include "jobrelay/tests/state_object.h"
#include "platform/net/socket.h"
#include "shell/remote/object_state.h"
#include "shell/remote/rip_controller.h"
#include "shell/remote/rip_queue.h"

namespace {

using namespace vq::jobrelay;
using namespace vq::platform;
namespace net = vq::platform::net;
using Bytes = std::vector<uint8_t>;

// Packs one GetProperties("Speed") call with the gateway's own message class, so the measured
// frame is what a client using that class would send. The bytes are copied out before the message
// is given back, as the message is not ours after return_message.
Bytes CallFrame()
{
    MessagePtr m = rpc::take_message();
    m->set_kind(rpc::RemoteCallKind::Call);
    m->set_connection_id(0);
    m->set_object_name("State");
    m->set_method_name("GetProperties");
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstrVal = bstr_from_ansi("Speed");
    m->add_argument(name);
    VariantClear(&name);
    m->pack();
    Bytes frame = m->frame();
    rpc::return_message(std::move(m));
    return frame;
}

// The gateway with its own main thread running the calls as they come.
struct GatewayHost {
    // registry and stubs are handed over here, so they must stay declared above gateway: members
    // are built in declaration order and destroyed in reverse.
    GatewayHost() : gateway(registry, stubs, Options())
    {
        // detach gives the new object's reference to the caller of the factory, as COM
        // out-parameters require; the ComPtr would otherwise release it on return.
        registry.set_entry_factory([this](IUnknown** entry) {
            *entry = static_cast<INamingRegistry*>(make_com<CNamingRegistry>(registry).detach());
            return S_OK;
        });
        // The temporary ComPtr drops its reference at the end of this statement and the host keeps
        // no pointer of its own, so the object's life rests with the registry.
        registry.rebind("State", static_cast<IObjectState*>(make_com<test::StateObject>().get()));
        vq::shell::RegisterRipInterfaces();
        controller = make_com<vq::shell::CRipControllerShell>();
        registry.rebind("RipQueue", static_cast<vq::shell::IRipQueue*>(controller->GetQueue(0)));
        // Counts wakes instead of setting a flag, so the main thread can tell a new wake from one
        // it has already served. The hook is in place before the gateway starts.
        gateway.set_wake_hook([this] {
            std::lock_guard hold(lock);
            ++wakes;
            woken.notify_one();
        });
        gateway.start();
        main = std::thread([this] {
            std::unique_lock hold(lock);
            while (!stop) {
                // The count is noted before the lock is dropped. If seen is 3 and a wake arrives
                // while calls are being run, wakes becomes 4, the wait below returns at once and
                // the calls are drained again; without the snapshot that wake could be slept
                // through.
                int seen = wakes;
                hold.unlock();
                // Calls run with the lock released, because the wake hook takes the same mutex.
                // The thread goes back to the condition variable only when both functions return
                // false.
                while (gateway.run_one() || gateway.wait_for_call()) {
                }
                hold.lock();
                woken.wait(hold, [&] { return stop || wakes != seen; });
            }
        });
    }
    ~GatewayHost()
    {
        {
            // stop changes under the lock so that it cannot slip between the main thread's check
            // of the predicate and its sleep, which would leave the join waiting.
            std::lock_guard hold(lock);
            stop = true;
            woken.notify_one();
        }
        main.join();
    }
    static GatewayOptions Options()
    {
        GatewayOptions o;
        // Port 0 lets the system pick a free port; clients ask the transport for the real one.
        o.port = 0;
        return o;
    }

    // First member, so the type library is registered before the other members are built and stays
    // so until they are gone.
    TypeLibraryRegistration library{JOBRELAYLib};
    ComPtr<vq::shell::CRipControllerShell> controller;
    Registry registry;
    StubList stubs;
    Gateway gateway;
    std::mutex lock;
    std::condition_variable woken;
    // wakes and stop are both guarded by lock.
    int wakes = 0;
    bool stop = false;
    std::thread main;
};

// Built on the first call and never deleted, so the main thread runs until the process exits and
// no static destructor has to join it.
GatewayHost& Gateway()
{
    static GatewayHost* host = new GatewayHost;
    return *host;
}

bool RoundTrip(const net::Socket& s, const Bytes& frame, Bytes& reply)
{
    uint8_t head[4];
    if (!net::send_all(s, frame.data(), frame.size()) || !net::recv_exact(s, head, 4))
        return false;
    // The head is a big-endian count of the bytes after it: 00 00 01 2C means 300 more bytes to
    // read. The head itself is not counted and is not kept in reply.
    size_t length = size_t(head[0]) << 24 | size_t(head[1]) << 16 | size_t(head[2]) << 8 | head[3];
    reply.resize(length);
    return net::recv_exact(s, reply.data(), length);
}

// Reads frames of the call's size and answers each with the gateway's reply bytes.
struct EchoHost {
    EchoHost(size_t request, Bytes reply_frame) : request_size(request), reply(std::move(reply_frame))
    {
        listener = net::tcp_listen("127.0.0.1", 0, 16);
        port = net::local_endpoint(listener).port;
        acceptor = std::thread([this] {
            while (!stop) {
                // An empty socket sends the loop back to its check of stop, which is how the
                // destructor's join gets to finish.
                net::Socket s = net::tcp_accept(listener, 100);
                if (!s)
                    continue;
                std::lock_guard guard(lock);
                // The worker owns its connection and serves it until a receive or send fails,
                // normally because the client closed its end.
                workers.emplace_back([this, s = std::move(s)] {
                    Bytes in(request_size);
                    while (net::recv_exact(s, in.data(), in.size()) && net::send_all(s, reply.data(), reply.size())) {
                    }
                });
            }
        });
    }
    ~EchoHost()
    {
        stop = true;
        // The acceptor is joined first: after that nobody adds workers, so the list can be walked
        // without the lock. Each worker's join then lasts until its client disconnects.
        acceptor.join();
        for (auto& w : workers)
            w.join();
    }
    size_t request_size;
    Bytes reply;
    net::Socket listener;
    uint16_t port;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::list<std::thread> workers;
    std::thread acceptor;
};

EchoHost& Echo()
{
    static EchoHost* host = [] {
        Bytes frame = CallFrame();
        net::Socket s = net::tcp_connect("127.0.0.1", Gateway().gateway.transport().port());
        Bytes reply;
        RoundTrip(s, frame, reply);
        // RoundTrip strips the length head, so it is rebuilt here; the echo then moves the same
        // number of bytes each way as the real call.
        Bytes reply_frame = {uint8_t(reply.size() >> 24), uint8_t(reply.size() >> 16), uint8_t(reply.size() >> 8),
                             uint8_t(reply.size())};
        reply_frame.insert(reply_frame.end(), reply.begin(), reply.end());
        return new EchoHost(frame.size(), reply_frame);
    }();
    return *host;
}

void Calls(benchmark::State& state, uint16_t port)
{
    // Each benchmark thread has its own connection, buffers and samples, so the threads meet only
    // in the host.
    net::Socket s = net::tcp_connect("127.0.0.1", port);
    Bytes frame = CallFrame();
    Bytes reply;
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!RoundTrip(s, frame, reply)) {
            state.SkipWithError("call failed");
            break;
        }
        // The clock is read before push_back runs, so growth of the vector stays out of the
        // sample.
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations());
    if (!micros.empty()) {
        std::sort(micros.begin(), micros.end());
        // Each thread reports its own percentile and kAvgThreads averages them; with 4 threads
        // this is a mean of four medians, not the median of all samples.
        state.counters["p50_us"] = benchmark::Counter(micros[micros.size() / 2], benchmark::Counter::kAvgThreads);
        // With 1000 samples this takes index 990, with one sample index 0; the index stays below
        // the size.
        state.counters["p99_us"] = benchmark::Counter(micros[micros.size() * 99 / 100], benchmark::Counter::kAvgThreads);
    }
}

void GatewayCalls(benchmark::State& state)
{
    Calls(state, Gateway().gateway.transport().port());
}

void EchoCalls(benchmark::State& state)
{
    Calls(state, Echo().port);
}

// A gateway frame written from the wire format: big-endian words, texts as a 16-bit count
// and their bytes; values as a marker byte, their type and their payload.
struct FrameWriter {
    Bytes body;
    void i32(int32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            body.push_back(uint8_t(uint32_t(v) >> shift));
    }
    void text(const std::string& t)
    {
        // Only the low 16 bits of the size are written, so a text must be shorter than 65536
        // bytes.
        body.push_back(uint8_t(t.size() >> 8));
        body.push_back(uint8_t(t.size()));
        body.insert(body.end(), t.begin(), t.end());
    }
    void value(const std::string& type, const std::string& payload)
    {
        body.push_back(0);
        text(type);
        text(payload);
    }
    // count must match the number of arguments that args writes, as nothing here compares them. An
    // empty args writes none.
    Bytes call(const std::string& object, const std::string& method, const std::function<void(FrameWriter&)>& args,
               int32_t count)
    {
        body.assign(4, 0);  // the frame's length, written last
        i32(1);
        i32(0);
        text("");
        text(object);
        text(method);
        i32(count);
        if (args)
            args(*this);
        i32(0);
        i32(0);
        for (int32_t r : {3, 1, 4, 1, 5})
            i32(r);
        // The length leaves out its own four bytes, matching what RoundTrip expects of a reply.
        const auto length = uint32_t(body.size() - 4);
        for (int k = 0; k < 4; ++k)
            body[size_t(k)] = uint8_t(length >> (24 - 8 * k));
        return body;
    }
};

void QueueIdCalls(benchmark::State& state)
{
    net::Socket s = net::tcp_connect("127.0.0.1", Gateway().gateway.transport().port());
    const Bytes frame = FrameWriter().call("RipQueue", "GetQueueID", {}, 0);
    Bytes reply;
    for (auto _ : state) {
        if (!RoundTrip(s, frame, reply)) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// From the queue's state update to the client's reading of its "onStateChange", with the
// notifier thread delivering.
void QueueStateChanges(benchmark::State& state)
{
    GatewayHost& host = Gateway();
    net::Socket s = net::tcp_connect("127.0.0.1", host.gateway.transport().port());
    const Bytes advise = FrameWriter().call(
        "RipQueue", "Advise",
        [](FrameWriter& w) {
            w.value("CObjectStateSink", "bench-sink");
            // The vector is one argument holding one String, so the call passes three arguments
            // although four typed items are written.
            w.body.push_back(0);
            w.text("Vector");
            w.i32(1);
            w.value("String", "ItemList");
            w.body.push_back(0);
            w.text("Integer");
            w.i32(1);
        },
        3);
    Bytes reply;
    // The reply to Advise has to be read off the socket first, or the loop would take it for the
    // first state change.
    if (!RoundTrip(s, advise, reply)) {
        state.SkipWithError("advise failed");
        return;
    }
    vq::shell::StartStateNotifier(0);
    vq::shell::QueuePageEntry entry;
    entry.pageId = 7;
    std::strcpy(entry.name, "page");
    vq::shell::CRipQueue& queue = *host.controller->GetQueue(0);
    uint8_t head[4];
    for (auto _ : state) {
        // change points at entry, which is therefore kept outside the loop.
        const vq::shell::QueueStateEvent change{0, 0, 1, &entry, 1, 0, "Busy"};
        // One update, then one frame read: the loop stays in step only while each update yields
        // one frame.
        queue.UpdateState(change);
        if (!net::recv_exact(s, head, 4)) {
            state.SkipWithError("no state change");
            break;
        }
        reply.resize(size_t(head[0]) << 24 | size_t(head[1]) << 16 | size_t(head[2]) << 8 | head[3]);
        if (!net::recv_exact(s, reply.data(), reply.size())) {
            state.SkipWithError("no state change");
            break;
        }
    }
    // Failures inside the loop break instead of returning, so the notifier is stopped on those
    // paths too.
    vq::shell::StopStateNotifier();
    state.SetItemsProcessed(state.iterations());
}

// Hosts are made before the timed threads start.
void Setup(const benchmark::State&)
{
    // Making the echo host sends a call through the gateway, so this one line builds both hosts.
    Echo();
}

// Real time is used because the client thread mostly waits on other threads, and its own CPU time
// would leave that out.
BENCHMARK(GatewayCalls)->Setup(Setup)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(EchoCalls)->Setup(Setup)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(QueueIdCalls)->Setup(Setup)->UseRealTime();
BENCHMARK(QueueStateChanges)->Setup(Setup)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
