// Any bytes as a message on a plug-in's RIP pipe: a message decodes only when it is well
// formed and then encodes to the same bytes; and the bytes sent as one message on a
// message-mode pipe are read back whole through reads of any size, the first byte of the
// input choosing the sizes (zero-sized reads without a buffer too).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/pipe.h"
#include "platform/system_error.h"
#include "plugins/framework/rip_pipe_message.h"

namespace fs = std::filesystem;
using namespace vq::platform;

namespace {

std::unique_ptr<PipeServer> g_server;
std::unique_ptr<PipeConnection> g_client;
std::unique_ptr<PipeConnection> g_rip;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const fs::path runtime = fs::temp_directory_path() / ("rip_pipe_fuzz_" + std::to_string(getpid()));
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("VQ_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string name = "\\\\.\\PIPE\\ripfuzz" + std::to_string(getpid());
    uint32_t error = 0;
    g_server = PipeServer::create(name, PipeMode::Message, &error);
    if (g_server)
        g_client = pipe_connect(name, 5000, &error);
    if (g_client)
        g_rip = g_server->accept(5000, &error);
    if (!g_rip)
        std::abort();
    std::atexit([] {
        g_rip.reset();
        g_client.reset();
        g_server.reset();
        std::error_code ec;
        fs::remove_all(runtime, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vq::plugin;
    RipPipeMessage message;
    if (DecodeRipPipeMessage(data, size, &message)) {
        if (size < RIP_MESSAGE_HEAD || size > RIP_MESSAGE_MAX || message.length != size)
            __builtin_trap();
        uint8_t again[RIP_MESSAGE_MAX];
        if (EncodeRipPipeMessage(message, again) != size || std::memcmp(again, data, size) != 0)
            __builtin_trap();
    }

    if (size == 0 || size > 64 * 1024)
        return 0;
    if (g_client->write(data, static_cast<uint32_t>(size), nullptr, 5000) != ERROR_SUCCESS)
        __builtin_trap();
    std::vector<uint8_t> got;
    const uint32_t step = data[0] % 32;  // 0: a zero-sized read, then one of the rest's size
    for (int reads = 0;; ++reads) {
        if (reads > 70000)
            __builtin_trap();  // no progress
        const uint32_t want = reads % 2 == 0 ? step : static_cast<uint32_t>(data[size - 1] % 300 + 1);
        std::vector<uint8_t> buffer(want);
        uint32_t n = 0;
        const uint32_t result = g_rip->read(want ? buffer.data() : nullptr, want, &n, 5000);
        if ((result != ERROR_SUCCESS && result != ERROR_MORE_DATA) || n > want)
            __builtin_trap();
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        if (result == ERROR_SUCCESS)
            break;
    }
    if (got.size() != size || std::memcmp(got.data(), data, size) != 0)
        __builtin_trap();
    return 0;
}
