// The page store's settings record and page record come from jobs. Whatever they hold, a
// page through D_OPEN, D_OUTPUT and D_CLOSE ends in an error status or a valid file, and
// nothing is written outside the page store's folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/framework/plugin_protocol.h"
#include "plugins/sheetbank/store_settings.h"

namespace {

namespace fs = std::filesystem;
using namespace vq::plugin;
using vq::sheetbank::StoreSettings;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int32_t word()
    {
        int32_t v = 0;
        bytes(&v, sizeof v);
        return v;
    }
    uint8_t byte()
    {
        uint8_t v = 0;
        bytes(&v, 1);
        return v;
    }
    void bytes(void* to, size_t n)
    {
        const size_t take = std::min(n, size_ - at_);
        if (take == 0)
            return;
        std::memcpy(to, data_ + at_, take);
        at_ += take;
    }
    size_t left() const { return size_ - at_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct Scratch {
    fs::path base;
    fs::path out;
    Scratch()
    {
        char name[] = "/tmp/vq-fuzz-sheetbank-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        base = name;
        out = base / "out";
        fs::create_directory(out);
        ::setenv("VQ_REGISTRY", (base / "registry.db").c_str(), 1);
        std::atexit([] { std::error_code ec; fs::remove_all(scratch().base, ec); });
    }
    static Scratch& scratch();
};

Scratch& Scratch::scratch()
{
    static Scratch s;
    return s;
}

// Everything below the base folder other than the page store's folder and the registry.
bool wrote_outside(const Scratch& s)
{
    for (const auto& entry : fs::directory_iterator(s.base)) {
        const std::string name = entry.path().filename().string();
        if (name != "out" && name.rfind("registry.db", 0) != 0)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Scratch& scratch = Scratch::scratch();
    Reader in(data, size);
    PageRecord page{};
    page.PageHeaderVersion = PAGE_HEADER_VERSION;
    page.ImageWidth = in.word() % 20000;
    page.ImageHeight = in.word() % 2000;
    page.DataWidth = in.word() % (1 << 17);
    page.XResolution = in.word() % 5000;
    page.YResolution = in.word() % 5000;
    page.ColorType = in.word();
    page.ColorBits[0] = in.word();
    page.JobNumber = in.word();
    page.ImageNegate = in.byte() & 1;
    const int32_t linesPerBand = in.word() % 300;
    const uint8_t flags = in.byte();
    in.bytes(page.JobName, sizeof page.JobName);    // may be unterminated
    in.bytes(page.ColorName, sizeof page.ColorName);

    StoreSettings settings = vq::sheetbank::DefaultStoreSettings();
    const size_t settingsBytes = std::min<size_t>(in.left(), sizeof settings);
    if (flags & 1)
        in.bytes(&settings, settingsBytes);
    else  // only the texts that name and shape the file
        in.bytes(&settings, std::min<size_t>(settingsBytes, offsetof(StoreSettings, gap438)));
    // The folder is the scratch folder, empty, or a relative text; no command runs.
    std::memset(settings.Folder, 0, sizeof settings.Folder);
    if ((flags & 6) == 0)
        std::snprintf(settings.Folder, sizeof settings.Folder, "%s", scratch.out.c_str());
    else if ((flags & 6) == 2)
        std::snprintf(settings.Folder, sizeof settings.Folder, "%s", "relative/out");
    settings.PostProcEnable = 0;
    page.PluginParams = &settings;

    PluginContext context{};
    context.linesPerBand = linesPerBand;
    InitialiseParams init{HOST_INTERFACE_LEVEL};
    if (PLUGIN(D_INITIALISE, &context, &init) != 0)
        return 0;
    context.pageRecord = &page;
    PLUGIN(D_OPEN, &context, nullptr);

    // Bands as the harness sizes them: lines of DataWidth bits, four planes at most.
    const size_t words = static_cast<size_t>(std::abs(page.DataWidth / 32)) + 1;
    int32_t delivered = 0;
    for (int band = 0; band < 64 && delivered < page.ImageHeight; ++band) {
        const int32_t lines = std::min<int32_t>(1 + in.byte() % 64, page.ImageHeight - delivered);
        std::vector<uint32_t> buffer(words * 4 * static_cast<size_t>(lines), 0);
        in.bytes(buffer.data(), std::min(buffer.size() * 4, size_t{4096}));
        OutputParams output{};
        output.band = buffer.data();
        output.lines = static_cast<uint32_t>(lines);
        PLUGIN(D_OUTPUT, &context, &output);
        delivered += lines;
        context.linesDelivered = delivered;
    }
    PLUGIN(D_IDLE, &context, nullptr);
    CloseParams close{static_cast<uint32_t>(flags >> 7)};
    PLUGIN(D_CLOSE, &context, &close);
    context.pageRecord = nullptr;
    PLUGIN(D_OPEN_ENDJOB, &context, nullptr);
    WaitOnCloseParams wait{0, 16, 1, 0};
    PLUGIN(D_WAIT_ON_CLOSE, &context, &wait);
    CloseEndJobParams end{0};
    PLUGIN(D_CLOSE_ENDJOB, &context, &end);
    char text[ERROR_TEXT_BUFFER_SIZE];
    ErrorTextParams query{context.errorCode & 0xFFF, text};
    PLUGIN(D_ERROR_TEXT, &context, &query);
    if (std::strlen(text) >= sizeof text)
        std::abort();
    PLUGIN(D_SHUTDOWN, &context, nullptr);

    if (wrote_outside(scratch))
        std::abort();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratch.out, ec))
        fs::remove_all(entry.path(), ec);
    return 0;
}
