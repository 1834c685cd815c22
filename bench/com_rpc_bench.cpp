// Cross-process calls: an int in and out, and a 1 MiB byte argument, to the test server's
// object in a child process, over the Unix socket and over TLS on 127.0.0.1 (reached by a
// hosts-table name, certificates made for the run); beside a plain Unix socket echo and a
// plain TCP echo on 127.0.0.1 of the same frame sizes (what TLS runs over) and a pipe
// moving the same bytes, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/com/classes.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/com/rpc/local_server.h"
#include "platform/com/rpc/access_list.h"
#include "platform/com/rpc/wire/remote_call_message.h"
#include "platform/net/socket.h"
#include "platform/registry.h"
#include "platform/tests/test_certificates.h"
#include "testing/comtestd/com_test.h"

namespace {

using namespace vq::platform;
using namespace vq::testing;
using vq::platform::rpc::RemoteCallMessage;
using vq::platform::rpc::take_message;

// Payload of the 1 MiB benchmarks, and the fixed block size both ends of the pipe echo rely on,
// since that exchange has no header.
constexpr size_t kBytes = 1u << 20;

int g_echo_socket = -1;   // parent's end of the socket echo
int g_tcp_echo = -1;      // parent's end of the TCP echo
int g_pipe_out = -1;      // parent -> child
int g_pipe_in = -1;       // child -> parent
// Released by hand in main before the RPC layer is shut down, not left to static destruction.
ComPtr<IUnknown> g_server;
ComPtr<IUnknown> g_tls_server;  // the same server's object, reached over TLS
// Both sizes are zero until measure_frames runs, which has to happen before echo_int sizes its
// buffers from them.
size_t g_call_frame = 0;  // bytes of an int call and its reply on the wire
size_t g_reply_frame = 0;

// Loops because a read from a socket or pipe may return fewer bytes than asked for. End of file
// and an error both give false, and part of the data may already have been consumed by then, so
// the stream can't be resumed.
bool read_all(int fd, void* data, size_t size)
{
    auto* p = static_cast<uint8_t*>(data);
    while (size) {
        ssize_t n = ::read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Loops over short writes in the same way; after false, an unknown part of the data may have gone
// out.
bool write_all(int fd, const void* data, size_t size)
{
    auto* p = static_cast<const uint8_t*>(data);
    while (size) {
        ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Child: a header of request and reply sizes, the request, then that many reply bytes.
void socket_echo(int fd)
{
    std::vector<uint8_t> buffer(kBytes + 64);
    uint32_t sizes[2];
    // The order of the tests matters: both sizes are checked against the buffer before any request
    // byte is read into it. The reply is simply the first sizes[1] bytes of the buffer, so only
    // its length means anything. A closed socket or an oversized header ends the loop.
    while (read_all(fd, sizes, sizeof sizes) && sizes[0] <= buffer.size() && sizes[1] <= buffer.size() &&
           read_all(fd, buffer.data(), sizes[0]) && write_all(fd, buffer.data(), sizes[1])) {
    }
}

void pipe_echo(int in, int out)
{
    std::vector<uint8_t> buffer(kBytes);
    // The whole block is read before any of it is sent back. The parent can therefore write its
    // full 1 MiB first and read afterwards, without both sides blocking on full pipes.
    while (read_all(in, buffer.data(), kBytes) && write_all(out, buffer.data(), kBytes)) {
    }
}

// Body of the forked child: it serves the test class and the three echoes until the parent closes
// its end of the control pipe. It leaves through _exit and never returns into main.
[[noreturn]] void child_main(int control, int echo_fd, int tcp_fd, int pipe_in, int pipe_out, int port_out)
{
    co_initialize_ex(nullptr, COINIT_MULTITHREADED);
    register_com_test_interface();
    TypeLibraryRegistration library(kComTestLibrary);
    uint32_t cookie = 0;
    co_register_class_object(CLSID_ComTest, make_com<ClassFactory<ComTest>>().get(), CLSCTX_LOCAL_SERVER,
                             REGCLS_MULTIPLEUSE, &cookie);
    // Port 0 asks for a free port. The variable is sent whatever became of the listening, and the
    // parent reads a 0 as failure. The class is registered first, so the port number also tells
    // the parent that registration has been attempted.
    uint16_t port = 0;
    rpc::start_remote_listening("127.0.0.1", 0, &port);
    write_all(port_out, &port, sizeof port);
    std::thread(socket_echo, echo_fd).detach();
    std::thread(socket_echo, tcp_fd).detach();
    std::thread(pipe_echo, pipe_in, pipe_out).detach();
    char byte;
    // Nothing needs to be written to this pipe: read blocks until the last write end is closed,
    // then returns 0. That also happens when the parent dies, so the child doesn't outlive it.
    while (::read(control, &byte, 1) > 0) {
    }
    // Ends the detached threads with the process and skips the destructors and exit handlers
    // inherited from the parent through the fork, such as those of main's own objects.
    _exit(0);
}

// pack comes first because the frame is measured in its packed form.
size_t frame_size(RemoteCallMessage& m)
{
    m.pack();
    return m.frame().size();
}

// Builds, without sending them, a call and a reply shaped like those of call_int, so that the
// plain echoes move the same number of bytes. A change to the arguments in call_int has to be
// repeated here.
void measure_frames()
{
    VARIANT v;
    VariantInit(&v);
    auto call = take_message();
    call->set_kind(vq::platform::rpc::RemoteCallKind::Call);
    call->set_class_name(guid_to_string(IComTest::iid));
    call->set_object_name("1");
    v.vt = VT_I4;
    v.lVal = 12345;
    call->add_argument(v);
    // Back to an empty variant: the second argument is the result slot, which call_int also passes
    // empty.
    VariantInit(&v);
    call->add_argument(v);
    g_call_frame = frame_size(*call);
    auto reply = take_message();
    reply->set_kind(vq::platform::rpc::RemoteCallKind::Reply);
    // v is still empty here, so the reply holds an empty first argument and an integer second one.
    reply->add_argument(v);
    v.vt = VT_I4;
    reply->add_argument(v);
    g_reply_frame = frame_size(*reply);
}

// Times each call separately, because the mean that the library reports hides outliers. The median
// is the element at index size / 2: the third smallest of five samples, or the upper of the middle
// two when there are four. Storing the sample falls outside its own measurement but inside the
// library's total.
template <class F>
void timed(benchmark::State& state, F&& body)
{
    std::vector<double> us;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        body();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
    state.counters["p50_us"] = us.empty() ? 0 : us[us.size() / 2];
    state.SetItemsProcessed(state.iterations());
}

void call_int(benchmark::State& state, IUnknown* server)
{
    timed(state, [server] {
        VARIANT args[2];
        args[0].vt = VT_I4;
        args[0].lVal = 12345;
        VariantInit(&args[1]);
        // The echoed value is checked on every call, so a call that fails or answers wrongly
        // aborts the run and can't pass for a fast one.
        if (failed(vq::platform::rpc::call_slot(server, IComTest::iid, kEcho, args, 2)) || args[1].lVal != 12345)
            std::abort();
    });
}

void BM_ComCallInt(benchmark::State& state) { call_int(state, g_server.get()); }
void BM_ComCallIntTls(benchmark::State& state) { call_int(state, g_tls_server.get()); }

// Each exchange also carries the 8-byte size header and uses two writes before it waits for the
// reply. On TCP the second small write would be open to Nagle's delay if TCP_NODELAY were not set.
void echo_int(benchmark::State& state, int socket)
{
    std::vector<uint8_t> request(g_call_frame), reply(g_reply_frame);
    uint32_t sizes[2] = {static_cast<uint32_t>(g_call_frame), static_cast<uint32_t>(g_reply_frame)};
    timed(state, [&] {
        if (!write_all(socket, sizes, sizeof sizes) || !write_all(socket, request.data(), request.size()) ||
            !read_all(socket, reply.data(), reply.size()))
            std::abort();
    });
}

void BM_SocketEchoInt(benchmark::State& state) { echo_int(state, g_echo_socket); }
void BM_TcpEchoInt(benchmark::State& state) { echo_int(state, g_tcp_echo); }

// One array serves all iterations, so args[0] only borrows it and must not be cleared in the loop.
// args[1] receives a new result each time and is cleared inside the timed body, which makes that
// release part of the measured cost.
void call_bytes(benchmark::State& state, IUnknown* server)
{
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, kBytes);
    std::memset(bytes->pvData, 0x5A, kBytes);
    timed(state, [&] {
        VARIANT args[2];
        args[0].vt = VT_ARRAY | VT_UI1;
        args[0].parray = bytes;
        VariantInit(&args[1]);
        if (failed(vq::platform::rpc::call_slot(server, IComTest::iid, kEcho, args, 2)))
            std::abort();
        VariantClear(&args[1]);
    });
    SafeArrayDestroy(bytes);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}

void BM_ComCallBytes1MiB(benchmark::State& state) { call_bytes(state, g_server.get()); }
void BM_ComCallBytes1MiBTls(benchmark::State& state) { call_bytes(state, g_tls_server.get()); }

void BM_PipeBytes1MiB(benchmark::State& state)
{
    std::vector<uint8_t> data(kBytes, 0x5A);
    timed(state, [&] {
        if (!write_all(g_pipe_out, data.data(), kBytes) || !read_all(g_pipe_in, data.data(), kBytes))
            std::abort();
    });
    // Counts the block once per round trip, although it travels both ways.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}

// Wall time is used throughout because much of the work is done in the child while this process
// waits; its own CPU time would leave that out.
BENCHMARK(BM_ComCallInt)->UseRealTime();
BENCHMARK(BM_ComCallIntTls)->UseRealTime();
BENCHMARK(BM_SocketEchoInt)->UseRealTime();
BENCHMARK(BM_TcpEchoInt)->UseRealTime();
BENCHMARK(BM_ComCallBytes1MiB)->UseRealTime();
BENCHMARK(BM_ComCallBytes1MiBTls)->UseRealTime();
BENCHMARK(BM_PipeBytes1MiB)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    char dir_template[] = "/tmp/vq-comrpc-bench-XXXXXX";
    char* dir = ::mkdtemp(dir_template);
    if (!dir)
        return 1;
    ::setenv("VQ_RUNTIME_DIR", dir, 1);
    // One certificate for both ends, and the right to create and call the test class.
    ::setenv("VQ_REGISTRY", (std::filesystem::path(dir) / "registry.db").c_str(), 1);
    std::filesystem::create_directories(std::filesystem::path(dir) / "certs");
    test::TestCertificates certificates(std::filesystem::path(dir) / "certs");
    auto files = certificates.files("alpha");
    RegKey key;
    reg_create_key(HKEY_LOCAL_MACHINE, net::kTlsKey, KEY_ALL_ACCESS, &key);
    // The size passed for a string value includes its terminating null.
    for (auto [name, path] : {std::pair{"CA", files.ca}, {"Certificate", files.certificate}, {"Key", files.key}})
        reg_set_value(key, name, REG_SZ, path.c_str(), static_cast<uint32_t>(path.string().size() + 1));
    reg_close_key(key);
    rpc::set_access_rights(CLSID_ComTest, test::TestCertificates::subject("alpha"), rpc::kRightsAll);
    registry_close_store();  // the child opens its own
    // In each pipe, index 0 is the read end and index 1 the write end. The parent keeps
    // control[1], to_child[1], from_child[0] and port_pipe[0].
    int control[2], echo[2], to_child[2], from_child[2], port_pipe[2];
    if (::pipe(control) || ::socketpair(AF_UNIX, SOCK_STREAM, 0, echo) || ::pipe(to_child) || ::pipe(from_child) ||
        ::pipe(port_pipe))
        return 1;
    // A TCP connection over 127.0.0.1, without Nagle's wait as our TLS channels.
    net::Socket tcp_listener = net::tcp_listen("127.0.0.1", 0, 1);
    // One thread can connect before it accepts, because the kernel completes the handshake through
    // the listener's backlog.
    net::Socket tcp_ours = net::tcp_connect("127.0.0.1", net::local_endpoint(tcp_listener).port);
    net::Socket tcp_theirs = net::tcp_accept(tcp_listener, 5000);
    if (!tcp_ours || !tcp_theirs)
        return 1;
    int on = 1;
    ::setsockopt(tcp_ours.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(tcp_theirs.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Forked before this process initialises COM, so each side does that for itself. The child
    // must close its copy of control[1], or its own read on the pipe would never see end of file.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(control[1]);
        child_main(control[0], echo[1], tcp_theirs.fd(), to_child[0], from_child[1], port_pipe[1]);
    }
    tcp_theirs.close();
    tcp_listener.close();
    g_tcp_echo = tcp_ours.release();
    uint16_t port = 0;
    // Blocks until the child has tried to listen.
    if (!read_all(port_pipe[0], &port, sizeof port) || port == 0) {
        std::fprintf(stderr, "com_rpc_bench: the server does not serve TLS\n");
        return 1;
    }
    std::string address = "127.0.0.1:" + std::to_string(port);
    reg_create_key(HKEY_LOCAL_MACHINE, rpc::kHostsKey, KEY_ALL_ACCESS, &key);
    reg_set_value(key, "bench.test", REG_SZ, address.c_str(), static_cast<uint32_t>(address.size() + 1));
    reg_close_key(key);
    ::close(control[0]);
    g_echo_socket = echo[0];
    g_pipe_out = to_child[1];
    g_pipe_in = from_child[0];
    measure_frames();
    co_initialize_ex(nullptr, COINIT_MULTITHREADED);
    // Checks every 10 ms for at most 10 seconds. Running out of time isn't treated as an error
    // here; the creation that follows decides.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!vq::platform::rpc::live_class_server(CLSID_ComTest) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (failed(vq::platform::rpc::remote_create_instance(child, CLSID_ComTest, IID_IUnknown, g_server.put_void()))) {
        std::fprintf(stderr, "com_rpc_bench: the server did not start\n");
        return 1;
    }
    if (failed(rpc::remote_create_instance_on_host("bench.test", CLSID_ComTest, IID_IUnknown,
                                                   g_tls_server.put_void()))) {
        std::fprintf(stderr, "com_rpc_bench: no object over TLS\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The order matters: the proxies go while the RPC layer still runs, and the control pipe is
    // closed before waitpid, which would otherwise wait for a child that has no reason to exit.
    // The directory goes last, once the child no longer uses it.
    g_server.reset();
    g_tls_server.reset();
    vq::platform::rpc::shutdown();
    ::close(control[1]);
    ::waitpid(child, nullptr, 0);
    std::filesystem::remove_all(dir);
    return 0;
}
