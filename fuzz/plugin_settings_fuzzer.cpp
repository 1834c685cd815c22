// What a job and a device record bring a plug-in, as any bytes: D_SELECT_DEVICE with
// an arbitrary description and capability record, D_GETSTRING with arbitrary queries,
// the pipe-name check on arbitrary text, and D_OPEN with an arbitrary settings record
// whose pipe name is tried in a private runtime folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/framework/framework_state.h"
#include "plugins/framework/rip_pipe.h"
#include "plugins/framework/testing/test_module.h"

namespace p = vq::plugin;

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t u32()
    {
        uint32_t value = 0;
        const size_t n = std::min<size_t>(4, size_ - at_);
        if (n)
            std::memcpy(&value, data_ + at_, n);
        at_ += n;
        return value;
    }
    void bytes(void* out, size_t size)
    {
        std::memset(out, 0, size);
        const size_t n = std::min(size, size_ - at_);
        if (n)
            std::memcpy(out, data_ + at_, n);
        at_ += n;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static std::string folder = [] {
        char pattern[] = "/tmp/vq-fuzz-plugin-settings-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made ? made : "");
    }();
    if (folder.empty())
        return 1;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
    ::setenv("VQ_RUNTIME_DIR", folder.c_str(), 1);
    vq_framework_test_control();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    p::PluginContext context{};
    context.hostLevel = 2;
    context.baseFolder = "";

    // The pipe-name check on the raw text.
    {
        char name[64];
        in.bytes(name, sizeof name);
        p::RipPipeName(name, sizeof name);
    }

    // D_SELECT_DEVICE: any level, record or none, any capability bytes.
    p::deviceCapabilities capabilities;
    in.bytes(&capabilities, sizeof capabilities);
    p::deviceConfig config;
    in.bytes(&config, sizeof config);
    char address[p::DEVICE_ADDRESS_MAX + 1];
    in.bytes(address, p::DEVICE_ADDRESS_MAX);
    address[p::DEVICE_ADDRESS_MAX] = '\0';
    const uint32_t level = in.u32();
    p::DeviceDescription device{level, (level & 0x100) ? nullptr : &capabilities, &config, address, ""};
    PLUGIN(p::D_SELECT_DEVICE, &context, &device);

    // D_GETSTRING with any list, index and buffer size up to the buffer it has.
    for (int i = 0; i < 4; ++i) {
        char buffer[80];
        p::PluginStringQuery query{in.u32(), in.u32() % 8, static_cast<uint32_t>(in.u32() % (sizeof buffer + 1)), buffer};
        if (PLUGIN(p::D_GETSTRING, &context, &query) == p::PLUGIN_HANDLED && strnlen(buffer, query.size) >= query.size)
            std::abort();  // an answer must be terminated inside the caller's size
    }

    // D_OPEN with any settings record: the pipe name comes from its tail.
    std::vector<uint8_t> settings(sizeof(p::test::TestSettings));
    in.bytes(settings.data(), settings.size());
    p::PageRecord page{};
    page.PageHeaderVersion = p::PAGE_HEADER_VERSION;
    page.PageNumber = 1;
    page.ImageWidth = 64;
    page.ImageHeight = 8;
    page.PluginParams = settings.data();
    context.pageRecord = &page;
    PLUGIN(p::D_OPEN, &context, nullptr);
    p::CloseParams close{1};
    PLUGIN(p::D_CLOSE, &context, &close);
    p::WaitOnCloseParams wait{0, 16, 1, 0};
    PLUGIN(p::D_WAIT_ON_CLOSE, &context, &wait);

    p::CloseRipPipe();
    p::ResetFramework();
    return 0;
}
