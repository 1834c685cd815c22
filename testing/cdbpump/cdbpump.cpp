// cdbpump: images a 1-bit TIFF through cdbport's exports onto a SCSI recorder (the
// simulated one, as the registry store sets it up) and says how the page ended.
//   cdbpump [--device NAME] PAGE.tif
// A test driver, not part of what the system ships.
#include "devaccess/output_driver.h"
#include "devaccess/sim/sim_scsi.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/module.h"
#include "testing/pump_page/pump_page.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace d = vq::devaccess;
namespace fs = std::filesystem;
using vq::testing::Page;
using vq::testing::read_page;

namespace {

// The ring holds 8 bands of 64 lines, so at most 512 lines of a page are in flight at once. A
// longer page reuses the bands, and the refill test in main keeps a band from being overwritten
// before its lines are consumed.
constexpr int32_t kLinesPerBand = 64;
constexpr int32_t kBands = 8;

using LineworkFn = int32_t (*)(d::PluginContext* context);

// Filled by name from the loaded library. The struct starts zeroed and main refuses to go on while
// a pointer is null, so the calls after that check need no tests of their own.
struct Exports {
    d::InitDll32Fn InitDll32;
    d::UnloadDll32Fn UnloadDll32;
    d::GetFileVersionFn GetFileVersion;
    d::BIFOpenFn BIFOpen;
    d::BIFCloseFn BIFClose;
    d::DriverStartPageFn DriverStartPage;
    d::OutputIdleFn OutputIdle;
    d::OutputPendingFn OutputPending;
    LineworkFn IssueLineworkImageDetails;
};

int usage()
{
    std::fputs("usage: cdbpump [--device NAME] PAGE.tif\n"
               "  NAME: DorvaneScsiPrinter<n> (n 0-7); default DorvaneScsiPrinter0\n"
               "  the page's resolution must be one the recorder takes (1219, 1829, 2438, 3658, 4876 dpi)\n",
               stderr);
    return 2;
}

void log_line(const char* line)
{
    vq::platform::debug_output(line);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string device = "DorvaneScsiPrinter0";
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        // A trailing --device with no value fails the i + 1 test and falls to the next branch,
        // where its dash leads to the usage text. A second page name ends there too.
        if (!std::strcmp(argv[i], "--device") && i + 1 < argc)
            device = argv[++i];
        else if (argv[i][0] == '-' || file)
            return usage();
        else
            file = argv[i];
    }
    if (!file)
        return usage();
    unsigned n = 0;
    char rest = 0;
    // The %c catches trailing text: DorvaneScsiPrinter3 converts one item and passes,
    // DorvaneScsiPrinter3x converts two and is refused. The length test is still needed, since %u
    // accepts any number of leading zeros and the name must fit deviceName with its terminator.
    if (std::sscanf(device.c_str(), "DorvaneScsiPrinter%u%c", &n, &rest) != 1 || n > 7 ||
        device.size() >= sizeof d::PageImageParams{}.deviceName) {
        std::fprintf(stderr, "cdbpump: %s is no SCSI printer: DorvaneScsiPrinter0 to DorvaneScsiPrinter7\n",
                     device.c_str());
        return 2;
    }

    Page page;
    std::string why;
    if (!read_page(file, &page, &why)) {
        std::fprintf(stderr, "cdbpump: %s: %s\n", file, why.c_str());
        return 2;
    }

    char self[4096];
    // readlink writes no terminator, so one byte of the buffer is held back for the zero stored
    // below.
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0)
        return 1;
    self[len] = 0;
    // The plug-in is looked for beside the executable, so the working directory may be any folder;
    // it only decides baseFolder and how a relative page name resolves.
    const fs::path library = fs::path(self).parent_path() / "plugin/device/cdbport.so";
    std::string error;
    auto module = vq::platform::Module::open(library, &error);
    if (!module) {
        std::fprintf(stderr, "cdbpump: cannot load %s: %s\n", library.c_str(), error.c_str());
        return 1;
    }
    Exports x{};
// The stringised name ties each member to the export of the same spelling, so renaming a member
// changes the symbol that is looked up.
#define BIND(name, type) x.name = module->function<type>(#name)
    BIND(InitDll32, d::InitDll32Fn); BIND(UnloadDll32, d::UnloadDll32Fn); BIND(GetFileVersion, d::GetFileVersionFn);
    BIND(BIFOpen, d::BIFOpenFn); BIND(BIFClose, d::BIFCloseFn); BIND(DriverStartPage, d::DriverStartPageFn);
    BIND(OutputIdle, d::OutputIdleFn); BIND(OutputPending, d::OutputPendingFn);
    BIND(IssueLineworkImageDetails, LineworkFn);
#undef BIND
    uint16_t version[4] = {};
    // The order matters: GetFileVersion is called only after the null tests before it have passed.
    // Version 5.3 gives 5 * 100 + 3 = 503 and is accepted, 5.2 gives 502 and is not.
    if (!x.InitDll32 || !x.UnloadDll32 || !x.GetFileVersion || !x.BIFOpen || !x.BIFClose || !x.DriverStartPage ||
        !x.OutputIdle || !x.OutputPending || !x.IssueLineworkImageDetails || x.GetFileVersion(version) != 0 ||
        version[0] * 100 + version[1] < 503) {
        std::fprintf(stderr, "cdbpump: %s lacks an export or is older than 5.3\n", library.c_str());
        return 1;
    }

    // The band ring and page record, as the harness keeps them for a SCSI plug-in: words in
    // host order, which cdbport writes most significant byte first.
    const int32_t dw = static_cast<int32_t>(page.dataWidth);
    const int32_t h = static_cast<int32_t>(page.height);
    vq::plugin::PageRecord record{};
    record.PageHeaderVersion = vq::plugin::PAGE_HEADER_VERSION;
    record.ImageWidth = static_cast<int32_t>(page.width);
    record.ImageHeight = h;
    record.DataWidth = dw;
    // Adding 0.5 rounds to the nearest whole dpi, so 2437.6 becomes 2438. A page that states no
    // resolution is taken as 2438.
    record.XResolution = page.xres > 0 ? static_cast<int32_t>(page.xres + 0.5f) : 2438;
    record.YResolution = page.yres > 0 ? static_cast<int32_t>(page.yres + 0.5f) : 2438;
    record.JobNumber = 1;
    record.PageNumber = 1;
    record.Exposure = 200;
    std::snprintf(record.JobName, sizeof record.JobName, "%s", fs::path(file).filename().c_str());
    const size_t row = page.dataWidth / 8;
    std::vector<std::vector<uint8_t>> bands(kBands, std::vector<uint8_t>(row * kLinesPerBand));
    std::vector<void*> table;
    // The table points into the vectors' storage, so the bands must not be resized or moved while
    // the plug-in can use the context.
    for (auto& b : bands)
        table.push_back(b.data());
    d::PageImageParams pp{};
    pp.printWidth = dw;
    pp.printHeight = h;
    pp.pw = dw;
    pp.ph = h;
    pp.paramsVersion = d::PARAMS_VERSION;
    pp.paramsRevision = d::PARAMS_REVISION;
    pp.recordSize = sizeof pp;
    pp.maxMarginBuffer = d::DEFAULT_MAX_MARGIN_BUFFER;
    std::snprintf(pp.deviceName, sizeof pp.deviceName, "%s", device.c_str());
    const std::string folder = fs::current_path().string();
    vq::plugin::PluginContext ctx{};
    // The context only points at pp, table, record and folder. They are locals of main, which
    // keeps them alive past BIFClose.
    ctx.pluginSlot = &pp;
    ctx.bandCount = kBands;
    ctx.bandTable = table.data();
    ctx.linesPerBand = kLinesPerBand;
    ctx.pageRecord = &record;
    ctx.baseFolder = folder.c_str();

    x.InitDll32(library.c_str(), log_line, 4);
    std::string failure;
    int32_t result = x.BIFOpen(&ctx);
    if (result != 0) {
        std::fprintf(stderr, "cdbpump: %s does not open: %d; VQ_DEBUG=1 shows why\n", device.c_str(), result);
        // Nothing was opened, so this path unloads without a BIFClose.
        x.UnloadDll32();
        return 1;
    }
    // The image details go first and the page starts only if they are accepted. Either failure
    // sets the text, which skips the raster loop but still reaches BIFClose and UnloadDll32.
    if ((result = x.IssueLineworkImageDetails(&ctx)) != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "IssueLineworkImageDetails: 0x%06X (resolution %d x %d dpi)",
                      static_cast<uint32_t>(result), record.XResolution, record.YResolution);
        failure = text;
    }
    else if ((result = x.DriverStartPage(&ctx, &pp)) != 0)
        failure = "DriverStartPage: " + std::to_string(result);
    int32_t delivered = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (failure.empty()) {
        // The first 8 bands go out freely. After that a band is refilled only when the one it
        // replaces is used up: with delivered at 8, band 0 needs linesConsumed >= (8 - 8 + 1) * 64
        // = 64. Nothing in this program moves linesConsumed, so refilling depends on the plug-in's
        // progress.
        while (ctx.linesDelivered < h &&
               (delivered < kBands || ctx.linesConsumed >= (delivered - kBands + 1) * kLinesPerBand)) {
            // The last band may be short: 700 lines make ten bands of 64 and one of 60.
            const int32_t lines = std::min(kLinesPerBand, h - ctx.linesDelivered);
            uint8_t* band = bands[static_cast<size_t>(delivered % kBands)].data();
            std::memcpy(band, page.rows.data() + static_cast<size_t>(ctx.linesDelivered) * row, lines * row);
            // Turns the file's byte order into little-endian 32-bit words: bytes 0 1 2 3 become 3
            // 2 1 0. Without it the most-significant-first output would reverse every group of
            // four bytes on film.
            for (size_t i = 0; i + 4 <= lines * row; i += 4)
                std::swap(band[i], band[i + 3]), std::swap(band[i + 1], band[i + 2]);
            ctx.linesDelivered += lines;
            ++delivered;
        }
        uint32_t bits = 0;
        if ((result = x.OutputIdle(&ctx, &bits)) != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "OutputIdle: %d (0x%08X)", result, static_cast<uint32_t>(result));
            // Besides carrying the message, a non-empty text is what ends the outer loop.
            failure = text;
        } else if (x.OutputPending(&ctx) == 0) {
            break;
        } else if (std::chrono::steady_clock::now() > limit) {
            failure = "the recorder took no raster for 120 s";
        }
        std::this_thread::yield();
    }
    // Runs after success and failure alike, and before the recorder is asked for its last page.
    x.BIFClose(&ctx);
    x.UnloadDll32();

    vq::platform::DeviceConfig config;
    // The recorder is looked up by the configured path when the store has one, otherwise by the
    // device name itself.
    const std::string unit =
        vq::platform::read_device_config(device, &config, nullptr) && !config.path.empty() ? config.path : device;
    const auto last = vq::devsim::scsi_recorder_for_unit(unit)->last_page();
    // Both sides must agree: the calls reported no failure and the recorder says the page is good.
    // A page that went out without error but was not filmed still exits with 1.
    if (failure.empty() && last.ok) {
        std::printf("cdbpump: page imaged on %s: %d x %d; film %s\n", device.c_str(), pp.pw, h, last.film.c_str());
        return 0;
    }
    std::printf("cdbpump: page failed on %s: %s; recorder: %s\n", device.c_str(),
                failure.empty() ? "the recorder did not film it" : failure.c_str(),
                last.status.empty() ? "no page" : last.status.c_str());
    return 1;
}
