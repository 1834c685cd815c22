// comprobe: figures of a COM test server (comtestd, beside this program) under load, for a
// person to read: its resident memory before and after large frames on its socket, and its
// threads and memory with many idle peers and after they left.
//   comprobe [--frames COUNT MIB] [--idle PEERS] [--settle SECONDS: the longest wait for its readers to end]
// Runs in a temporary runtime folder and registry store of its own.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/com/rpc/wire/frame_reader.h"
#include "platform/com/rpc/wire/remote_call_message.h"
#include "platform/system_info.h"
#include "platform/tests/test_support.h"
#include "testing/comtestd/com_test.h"

using namespace vq::platform;
namespace fs = std::filesystem;

namespace {

// Returns a connected descriptor that the caller must close, or -1 when the server does not
// accept; the socket is already closed then.
int connect_to(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const uint8_t* bytes, size_t size)
{
    while (size > 0) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the server into an error return, where SIGPIPE would end the program.
        ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads until the server's reply to our call; false at the end of the connection.
bool await_reply(int fd)
{
    rpc::FrameReader frames;
    uint8_t buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        // One read may hold part of a frame or several, so the reader collects the bytes and the
        // inner loop drains the complete frames. Messages of another kind are passed over.
        frames.feed(buffer, static_cast<size_t>(n));
        std::vector<uint8_t> body;
        while (frames.next(&body)) {
            auto message = rpc::take_message();
            message->set_raw_bytes(0, body.data(), body.size());
            bool reply = message->kind() == static_cast<int32_t>(rpc::RemoteCallKind::Reply);
            rpc::return_message(std::move(message));
            if (reply)
                return true;
        }
    }
}

// Packs one message and returns its bytes. The frame is taken before the message goes back for
// reuse. The call id is always 1, so a connection should carry no more than one call that awaits a
// reply.
std::vector<uint8_t> frame_of(rpc::RemoteCallKind kind, const char* method, const VARIANT* argument)
{
    auto message = rpc::take_message();
    message->set_kind(kind);
    message->set_method_name(method);
    message->set_call_id(1);
    if (argument)
        message->add_argument(*argument);
    message->pack(rpc::WireContext{rpc::WireProfile::Internal, nullptr, 0});
    std::vector<uint8_t> frame = message->frame();
    rpc::return_message(std::move(message));
    return frame;
}

// A one-way ~Ping whose body is `bytes` long, carried by a byte array.
std::vector<uint8_t> large_frame(size_t bytes)
{
    VARIANT empty;
    empty.vt = VT_ARRAY | VT_UI1;
    empty.parray = SafeArrayCreateVector(VT_UI1, 0, 0);
    // Packing an empty array first measures what the body costs besides its payload; the 4 bytes
    // taken off are not counted as body. The real array is then bytes - overhead long, which
    // brings the whole body to the size asked for.
    size_t overhead = frame_of(rpc::RemoteCallKind::OneWay, "~Ping", &empty).size() - 4;
    VariantClear(&empty);
    VARIANT array;
    array.vt = VT_ARRAY | VT_UI1;
    array.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(bytes - overhead));
    std::memset(array.parray->pvData, 0x6B, bytes - overhead);
    std::vector<uint8_t> frame = frame_of(rpc::RemoteCallKind::OneWay, "~Ping", &array);
    VariantClear(&array);
    return frame;
}

// Peers the server has kept: a refused one reads the end of its connection.
long still_open(const std::vector<int>& fds)
{
    long open = 0;
    for (int fd : fds) {
        char byte;
        // Looks without waiting and without taking data. An idle open connection has nothing to
        // read and gives EAGAIN, while a closed one returns 0. This holds only for peers to which
        // the server has sent nothing.
        if (::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            ++open;
    }
    return open;
}

long threads_of(pid_t pid) { return test::proc_status(pid, "Threads"); }

// Until the server's threads are back to `base` (its readers of the closed peers ended),
// at most `settle` seconds.
void await_idle(pid_t pid, long base, int settle)
{
    // Running out of time is reported, not treated as failure, so the figures that follow are
    // still printed.
    if (!test::wait_until([&] { return threads_of(pid) <= base; }, std::chrono::seconds(settle)))
        std::printf("  (threads not back to %ld within %d s)\n", base, settle);
}

void report(const char* when, pid_t pid)
{
    std::printf("  %-34s VmRSS %7ld kB, %5ld threads\n", when, test::proc_status(pid, "VmRSS"),
                test::proc_status(pid, "Threads"));
    // Flushed so that each figure appears at once, even when the output goes to a pipe or file.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = 10;
    size_t mib = 64;
    int peers = 1000;
    int settle = 15;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Needs two values after it; with fewer the option falls through to the usage text.
        if (arg == "--frames" && i + 2 < argc) {
            frames = std::atoi(argv[++i]);
            mib = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--idle" && i + 1 < argc) {
            peers = std::atoi(argv[++i]);
        } else if (arg == "--settle" && i + 1 < argc) {
            settle = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: comprobe [--frames COUNT MIB] [--idle PEERS] [--settle SECONDS]\n");
            return 2;
        }
    }
    char folder[] = "/tmp/vq-comprobe-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    fs::create_directories(fs::path(folder) / "run");
    // Gives the runtime folder to its owner alone, whatever the umask left.
    fs::permissions(fs::path(folder) / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("VQ_RUNTIME_DIR", (fs::path(folder) / "run").c_str(), 1);
    ::setenv("VQ_REGISTRY", (fs::path(folder) / "registry.db").c_str(), 1);
    ::setenv("VQ_DATA_ROOT", folder, 1);
    // comtestd inherits the variables set just above, so they have to be in place before it is
    // started to register itself.
    const std::string server = (program_folder() / "comtestd").string();
    if (std::system((server + " --regserver").c_str()) != 0)
        return 1;

    co_initialize_ex(nullptr, COINIT_MULTITHREADED);
    // Held through both measurements. The object keeps a module lock in the server, so comtestd
    // stays up between the phases.
    ComPtr<IUnknown> object;
    HRESULT hr = co_create_instance(vq::testing::CLSID_ComTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                    object.put_void());
    if (failed(hr)) {
        std::fprintf(stderr, "comprobe: cannot start comtestd: %s\n", hresult_text(hr).c_str());
        return 1;
    }
    const pid_t pid = rpc::proxy_owner_pid(object.get());
    // The server's socket is named after its process: pid 4321 gives run/com/4321.sock.
    const std::string path = (fs::path(folder) / "run" / "com" / (std::to_string(pid) + ".sock")).string();
    std::printf("comtestd %d\n", pid);

    if (frames > 0) {
        std::printf("%d frames of %zu MiB, each on a connection of its own, all held at once:\n", frames, mib);
        report("before", pid);
        // Taken before the first connection, as the level the thread count must fall back to once
        // the peers are closed.
        const long base = threads_of(pid);
        const std::vector<uint8_t> large = large_frame(mib << 20);
        const std::vector<uint8_t> call = frame_of(rpc::RemoteCallKind::Call, "~Nothing", nullptr);
        std::vector<int> fds;
        for (int i = 0; i < frames; ++i)
            fds.push_back(connect_to(path));
        constexpr size_t kFirst = 1u << 20;
        // Every connection gets the first MiB of its frame before any gets the rest, so the server
        // has all the frames unfinished at once. With the defaults that is 10 frames of 64 MiB,
        // 640 MiB in all.
        for (int fd : fds)
            send_all(fd, large.data(), kFirst);
        for (int fd : fds) {
            send_all(fd, large.data() + kFirst, large.size() - kFirst);
            // The large ~Ping is one-way and brings no answer. The small call behind it on the
            // same stream does, so its reply shows that the server has read past the large frame.
            send_all(fd, call.data(), call.size());
        }
        for (int fd : fds) {
            if (!await_reply(fd))
                std::printf("  (a connection ended without its reply)\n");
            ::close(fd);
        }
        report("served", pid);
        await_idle(pid, base, settle);
        report("its readers ended", pid);
    }
    if (peers > 0) {
        std::printf("%d idle peers:\n", peers);
        report("before", pid);
        const long base = threads_of(pid);
        std::vector<int> fds;
        for (int i = 0; i < peers; ++i) {
            int fd = connect_to(path);
            // Connections that fail are left out, so the counts below rest on those that were
            // made.
            if (fd >= 0)
                fds.push_back(fd);
        }
        // Until the server has taken each peer in: a reader for each one it kept.
        if (!test::wait_until([&] { return threads_of(pid) >= base + still_open(fds); }, std::chrono::seconds(30)))
            std::printf("  (not every peer taken in within 30 s)\n");
        // Counted again after the wait, since a refused peer may have been closed in the meantime.
        std::printf("  %ld of %d peers kept\n", still_open(fds), peers);
        report("connected", pid);
        for (int fd : fds)
            ::close(fd);
        // The figures wait for the readers to end, so that they show what the server keeps, not
        // what it is still clearing up.
        await_idle(pid, base, settle);
        report("closed, its readers ended", pid);
    }
    // Released while rpc is still running, because letting go of a proxy concerns the other
    // process.
    object.reset();
    rpc::shutdown();
    std::error_code ec;
    // The error code overload keeps a file that cannot be removed from ending the run with an
    // exception.
    fs::remove_all(folder, ec);
    // _exit runs no exit handlers and flushes no streams, so buffered output has to be written out
    // first.
    std::fflush(nullptr);
    _exit(0);
}
