// cardpump: images a 1-bit TIFF through cardport's exports onto an interface card (the
// simulated one, as the registry store sets it up) and says how the page ended.
//   cardpump [--device NAME] [--margins L,R,T,B] PAGE.tif
//   cardpump --firmware FILE.bix [--device BirchmontUSB<n>]   (downloads a USB interface's firmware;
//   on a simulated interface it prints what the controller took, step by step)
// A test driver, not part of what the system ships.
#include "devaccess/output_driver.h"
#include "devaccess/sim/sim_devices.h"
#include "devaccess/sim/sim_usb.h"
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

constexpr int32_t kLinesPerBand = 64;
// The ring holds 8 x 64 = 512 lines; a longer page reuses the bands in turn, which the delivery
// loop in main has to pace.
constexpr int32_t kBands = 8;

// Entry points looked up by name in the loaded library. main checks each pointer for null before
// the first card call, so the helpers taking this struct call them without checking.
struct Exports {
    d::InitDll32Fn InitDll32;
    d::UnloadDll32Fn UnloadDll32;
    d::GetFileVersionFn GetFileVersion;
    d::NX5OpenFn NX5Open;
    d::NX5CloseFn NX5Close;
    d::EnablePrivateBusFn EnablePrivateBus;
    d::DriverStartPageFn DriverStartPage;
    d::OutputIdleFn OutputIdle;
    d::SendNX5CommandFn SendNX5Command;
    d::ReadNX5ByteFn ReadNX5Byte;
};

// Exit status 2 stands for a command line or page that is refused before the library is loaded;
// failures from the loading on give 1.
int usage()
{
    std::fputs("usage: cardpump [--device NAME] [--margins L,R,T,B] PAGE.tif\n"
               "       cardpump --firmware FILE.bix [--device BirchmontUSB<n>]\n"
               "  NAME: Birchmont<n> (card pair, n 0-3), BirchmontSB<n> (PCI card) or BirchmontUSB<n> (USB\n"
               "  interface); default BirchmontSB0 (BirchmontUSB0 for --firmware)\n"
               "  L and R in pixels, multiples of 32; T and B in lines; negative values cut the page\n",
               stderr);
    return 2;
}

void log_line(const char* line)
{
    vq::platform::debug_output(line);
}

// The numbers are stored from left to right, so a failed parse can leave m partly written; main
// gives up in that case.
bool parse_margins(const char* text, int32_t m[4])
{
    return std::sscanf(text, "%d,%d,%d,%d", &m[0], &m[1], &m[2], &m[3]) == 4;
}

// Builds a command: the opcode byte, then each argument as four bytes, lowest first. frame(0x81,
// {416, 165}) gives 81 A0 01 00 00 A5 00 00 00. Negative margins arrive cast to unsigned and
// travel as two's complement, so -32 becomes E0 FF FF FF.
std::vector<uint8_t> frame(uint8_t op, std::initializer_list<uint32_t> args)
{
    std::vector<uint8_t> f{op};
    for (uint32_t v : args)
        for (int i = 0; i < 4; ++i)
            f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return f;
}

// A card command, sent again while the card is busy.
int status_of(const Exports& x, int32_t code, const std::vector<uint8_t>& f)
{
    // Starting at 1, the busy status, lets the loop make its first try. With 100 tries and 10 ms
    // after each busy answer it gives up after about a second plus the time of the calls, and then
    // returns 1, which callers treat as a failure like any status but 2.
    int status = 1;
    for (int tries = 0; tries < 100 && status == 1; ++tries) {
        status = static_cast<uint8_t>(x.SendNX5Command(code, f.data()));
        if (status == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

// Fetches the text behind a card status 4. The query must be answered with 3 before the reply is
// read byte by byte: a type, a length, then that many characters. The result is empty when the
// query is refused, the type is below 0xE0 or the length cannot be read.
std::string device_error(const Exports& x)
{
    const uint8_t query[1] = {0x2C};
    if (static_cast<uint8_t>(x.SendNX5Command(0, query)) != 3)
        return {};
    uint8_t type = 0, length = 0;
    if (!x.ReadNX5Byte(&type) || type < 0xE0 || !x.ReadNX5Byte(&length))
        return {};
    std::string text;
    // A read that fails ends the loop and keeps the characters already received. The length is at
    // most 255, so the 8-bit counter reaches it without wrapping.
    for (uint8_t i = 0, b = 0; i < length && x.ReadNX5Byte(&b); ++i)
        text += static_cast<char>(b);
    return text;
}

fs::path library_path()
{
    char self[4096];
    // readlink does not terminate its result, hence the byte held back for the zero. It returns -1
    // on failure; the clamp below turns that into an empty string instead of an index before the
    // array.
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[std::max<ssize_t>(len, 0)] = 0;
    return fs::path(self).parent_path() / "plugin/device/cardport.so";
}

// Reports a load failure itself, so callers only return 1 on null. Both keep the module in a local
// variable that outlives their last call into the library.
std::unique_ptr<vq::platform::Module> open_library(const fs::path& library)
{
    std::string error;
    auto module = vq::platform::Module::open(library, &error);
    if (!module)
        std::fprintf(stderr, "cardpump: cannot load %s: %s\n", library.c_str(), error.c_str());
    return module;
}

// What a simulated controller took, one line a step: the CPU held or let run (and what it
// then runs), and each run of memory writes of one request at consecutive addresses.
void print_controller_steps(const std::string& device)
{
    // The device's own name serves as the unit when no configuration can be read for it.
    std::string unit = device;
    vq::platform::DeviceConfig config;
    if (vq::platform::read_device_config(device, &config, nullptr))
        unit = vq::devsim::unit_of_device(device, config.path);
    const auto transfers = vq::devsim::usb_controller_state(unit).transfers;
    for (size_t i = 0; i < transfers.size();) {
        const vq::devsim::UsbTransfer& t = transfers[i];
        if (t.cpu_control) {
            // A running loader takes precedence over installed firmware; when neither applies, the
            // line says only that the CPU runs.
            const char* runs = t.loader_running ? "the loader" : t.installed ? "the new firmware" : nullptr;
            if (t.held)
                std::printf("controller: CPU held\n");
            else
                std::printf("controller: CPU runs%s%s\n", runs ? " " : "", runs ? runs : "");
            ++i;
            continue;
        }
        // One past the last byte written, which is why the printed range ends at end - 1.
        uint32_t end = t.address + t.length;
        size_t j = i + 1;
        // A write joins the run only if it starts exactly where the last one ended, with the same
        // request and CPU state. Writes of 64 bytes at 0x0100 and 36 at 0x0140 therefore print as
        // one line, 0x0100-0x0163 (100 bytes). A CPU step always ends the run, which keeps the
        // printed order true to the transfers.
        while (j < transfers.size() && !transfers[j].cpu_control && transfers[j].request == t.request &&
               transfers[j].address == end && transfers[j].held == t.held &&
               transfers[j].loader_running == t.loader_running) {
            end += transfers[j].length;
            ++j;
        }
        const char* when = t.held ? "the CPU held" : t.loader_running ? "the loader running" : "the CPU running";
        if (t.request == 0xA0 || t.request == 0xA3)
            std::printf("controller: 0x%02X 0x%04X-0x%04X (%u bytes) with %s\n", t.request, t.address, end - 1,
                        end - t.address, when);
        else
            std::printf("controller: 0x%02X with %s\n", t.request, when);
        // j is at least i + 1 here, so the outer loop always advances.
        i = j;
    }
}

// Downloads a firmware file into interface n (the chip as its ids say).
int download(const std::string& device, unsigned n, const char* file)
{
    const fs::path library = library_path();
    auto module = open_library(library);
    if (!module)
        return 1;
    using DownloadFirmwareFn = int32_t (*)(int32_t, const char*, int32_t, char*, int32_t);
    const auto init = module->function<d::InitDll32Fn>("InitDll32");
    const auto unload = module->function<d::UnloadDll32Fn>("UnloadDll32");
    const auto run = module->function<DownloadFirmwareFn>("DownloadFirmware");
    // Checked before the library is initialized, so this early return has nothing to unload.
    if (!init || !unload || !run) {
        std::fprintf(stderr, "cardpump: %s has no firmware download\n", library.c_str());
        return 1;
    }
    init(library.c_str(), log_line, 4);
    // Zero-filled, so that it prints as an empty string if the download fails without writing a
    // message.
    char message[4000] = {};
    // Nonzero means success here, the opposite of NX5Open, DriverStartPage and OutputIdle, where 0
    // does.
    const int32_t ok = run(static_cast<int32_t>(n), file, -1, message, sizeof message);
    unload();
    if (ok)
        std::printf("cardpump: firmware %s downloaded to %s\n", file, device.c_str());
    else
        std::printf("cardpump: firmware download to %s failed: %s\n", device.c_str(), message);
    // Printed after a failure too, so the output shows how far the controller got.
    print_controller_steps(device);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string device;
    int32_t margins[4] = {0, 0, 0, 0};
    const char* file = nullptr;
    const char* firmware = nullptr;
    // An option that lacks its value, or a second --firmware, fails its own test and falls through
    // to the check for a leading '-', which prints the usage. A repeated --device or --margins
    // replaces the earlier value.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--device") && i + 1 < argc)
            device = argv[++i];
        else if (!std::strcmp(argv[i], "--firmware") && i + 1 < argc && !firmware)
            firmware = argv[++i];
        else if (!std::strcmp(argv[i], "--margins") && i + 1 < argc) {
            if (!parse_margins(argv[++i], margins))
                return usage();
        } else if (argv[i][0] == '-' || file)
            return usage();
        else
            file = argv[i];
    }
    // Exactly one of page and firmware file must be given: the two negations are equal when both
    // or neither are. Margins other than zero make no sense for a download and are refused with
    // it.
    if (!file == !firmware || (firmware && (margins[0] || margins[1] || margins[2] || margins[3])))
        return usage();
    if (device.empty())
        device = firmware ? "BirchmontUSB0" : "BirchmontSB0";

    d::BoardEntry board{};
    unsigned n = 0;
    char rest = 0;
    // The extra %c catches text after the number: "BirchmontUSB2" converts one item and matches,
    // while "BirchmontUSB2x" converts two and does not.
    const bool usb = std::sscanf(device.c_str(), "BirchmontUSB%u%c", &n, &rest) == 1 && n <= 15;
    if (firmware && !usb) {
        std::fprintf(stderr, "cardpump: %s is no USB interface: BirchmontUSB<n>\n", device.c_str());
        return 2;
    }
    if (usb) {
        board.boardWord = d::BOARD_USB | n;
        board.usbAttachIndex = n;
    } else if (std::sscanf(device.c_str(), "BirchmontSB%u%c", &n, &rest) == 1 && n <= 15)
        board.boardWord = d::BOARD_PCI | n;
    else if (std::sscanf(device.c_str(), "Birchmont%u%c", &n, &rest) == 1 && n <= 3)
        board.boardWord = n;
    else {
        std::fprintf(stderr, "cardpump: %s is no card: Birchmont0 to Birchmont3, BirchmontSB<n> or BirchmontUSB<n>\n",
                     device.c_str());
        return 2;
    }
    // A download leaves here, before any page is read; it needs only the interface number, not the
    // board entry.
    if (firmware)
        return download(device, n, firmware);

    Page page;
    std::string why;
    if (!read_page(file, &page, &why)) {
        std::fprintf(stderr, "cardpump: %s: %s\n", file, why.c_str());
        return 2;
    }
    // The data width, not the image width, is the base for margins and page size, since it is what
    // the rows in memory span.
    const int32_t dw = static_cast<int32_t>(page.dataWidth);
    const int32_t h = static_cast<int32_t>(page.height);
    // Negative side margins must leave at least 32 pixels: a data width of 320 with L -64 leaves
    // 256 and passes. A negative top margin must leave at least one line, so on a 20-line page -19
    // passes and -20 is refused. Top and bottom are capped at 1048576 lines.
    if (margins[0] % 32 || margins[1] % 32 || dw + std::min(margins[0], 0) + std::min(margins[1], 0) < 32 ||
        -margins[2] >= h || margins[2] > (1 << 20) || margins[3] < 0 || margins[3] > (1 << 20)) {
        std::fprintf(stderr, "cardpump: margins %d,%d,%d,%d do not fit the page: L and R in multiples of 32 that leave "
                             "some of its width, T above minus its height, B not negative\n",
                     margins[0], margins[1], margins[2], margins[3]);
        return 2;
    }

    const fs::path library = library_path();
    auto module = open_library(library);
    if (!module)
        return 1;
    Exports x{};
// One name supplies the member, the function type and the exported symbol, so the three cannot
// drift apart.
#define BIND(name) x.name = module->function<d::name##Fn>(#name)
    BIND(InitDll32); BIND(UnloadDll32); BIND(GetFileVersion); BIND(NX5Open); BIND(NX5Close); BIND(EnablePrivateBus);
    BIND(DriverStartPage); BIND(OutputIdle); BIND(SendNX5Command); BIND(ReadNX5Byte);
#undef BIND
    uint16_t version[4] = {};
    // The null tests come first because GetFileVersion is called within the same condition. The
    // version is compared as major * 100 + minor: 5.3 gives 503 and passes, 4.99 gives 499 and
    // does not.
    if (!x.InitDll32 || !x.UnloadDll32 || !x.GetFileVersion || !x.NX5Open || !x.NX5Close || !x.EnablePrivateBus ||
        !x.DriverStartPage || !x.OutputIdle || !x.SendNX5Command || !x.ReadNX5Byte || x.GetFileVersion(version) != 0 ||
        version[0] * 100 + version[1] < 503) {
        std::fprintf(stderr, "cardpump: %s lacks an export or is older than 5.3\n", library.c_str());
        return 1;
    }

    // The band ring and page record, as the harness keeps them.
    vq::plugin::PageRecord record{};
    record.PageHeaderVersion = vq::plugin::PAGE_HEADER_VERSION;
    record.ImageWidth = static_cast<int32_t>(page.width);
    record.ImageHeight = h;
    record.DataWidth = dw;
    // A page without a resolution is imaged as 2400 in that direction.
    record.XResolution = page.xres > 0 ? static_cast<int32_t>(page.xres) : 2400;
    record.YResolution = page.yres > 0 ? static_cast<int32_t>(page.yres) : 2400;
    record.PageNumber = 1;
    std::snprintf(record.JobName, sizeof record.JobName, "%s", fs::path(file).filename().c_str());
    const size_t row = page.dataWidth / 8;
    std::vector<std::vector<uint8_t>> bands(kBands, std::vector<uint8_t>(row * kLinesPerBand));
    // Holds raw pointers into the bands, and the context in turn points at this table and the page
    // record. None of them may be resized or destroyed before NX5Close.
    std::vector<void*> table;
    for (auto& b : bands)
        table.push_back(b.data());
    vq::plugin::PluginContext ctx{};
    ctx.bandCount = kBands;
    ctx.bandTable = table.data();
    ctx.linesPerBand = kLinesPerBand;
    ctx.pageRecord = &record;

    d::PageImageParams pp{};
    pp.leftMargin = margins[0];
    pp.rightMargin = margins[1];
    pp.topMargin = margins[2];
    pp.bottomMargin = margins[3];
    pp.printWidth = dw;
    pp.printHeight = h;
    // The full size sent to the card, margins included: a data width of 320 with 64 and 32 gives
    // 416, and 150 lines with 10 and 5 give 165.
    pp.pw = dw + margins[0] + margins[1];
    pp.ph = h + margins[2] + margins[3];
    pp.paramsVersion = d::PARAMS_VERSION;
    pp.paramsRevision = d::PARAMS_REVISION;
    pp.recordSize = sizeof pp;
    pp.maxMarginBuffer = d::DEFAULT_MAX_MARGIN_BUFFER;

    x.InitDll32(library.c_str(), log_line, 4);
    std::string failure;
    const int32_t opened = x.NX5Open(&ctx, &board);
    if (opened != 0) {
        const auto* text = d::driver_result_text(opened);
        std::fprintf(stderr, "cardpump: %s does not open: %d (%s); VQ_DEBUG=1 shows why\n", device.c_str(), opened,
                     text ? text->longText : "no card");
        // After a failed open only the library is unloaded; NX5Close is kept for a context that
        // did open.
        x.UnloadDll32();
        return 1;
    }
    x.EnablePrivateBus(1);
    std::vector<uint8_t> job{0xF4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The length byte below counts what follows the first two bytes: 8 header bytes, the name and
    // its closing zero, so name length + 9. "page.tif" gives 17, and 246 is the longest name whose
    // count, 255, still fits in a byte.
    const size_t name_length = std::min<size_t>(std::strlen(record.JobName), 246);
    job.insert(job.end(), record.JobName, record.JobName + name_length);
    job.push_back(0);
    job[1] = static_cast<uint8_t>(name_length + 9);
    const struct {
        const char* what;
        int32_t code;
        std::vector<uint8_t> f;
    } setup[] = {
        {"Set Resolution", 3,
         frame(0x82, {static_cast<uint32_t>(record.XResolution), static_cast<uint32_t>(record.YResolution)})},
        {"Set Page Dimensions", 3, frame(0x81, {static_cast<uint32_t>(pp.pw), static_cast<uint32_t>(pp.ph)})},
        {"Set X Margins", 3, frame(0x85, {static_cast<uint32_t>(margins[0]), static_cast<uint32_t>(margins[1])})},
        {"Set Y Margins", 3, frame(0x86, {static_cast<uint32_t>(margins[2]), static_cast<uint32_t>(margins[3])})},
        {"Send Job Name", 5, job},
        {"Send Start Page", 5, {0xF0, 0}},
    };
    // Commands go out in table order, and the first status other than 2 ends the setup. Status 4
    // has a text to fetch, which must happen before the card is closed.
    for (const auto& s : setup) {
        const int status = status_of(x, s.code, s.f);
        if (status != 2) {
            failure = std::string(s.what) + ": card status " + std::to_string(status);
            if (status == 4)
                failure += " (" + device_error(x) + ")";
            break;
        }
    }

    std::string unit = device;
    vq::platform::DeviceConfig config;
    if (vq::platform::read_device_config(device, &config, nullptr))
        unit = vq::devsim::unit_of_device(device, config.path);
    auto card = vq::devsim::card_for_unit(unit);
    // Bytes the card should receive, margins included: 416 x 165 gives 52 * 165 = 8580. The
    // factors are widened first so that large pages do not overflow 32 bits.
    const uint64_t expected = uint64_t(pp.pw / 8) * uint64_t(pp.ph);
    int32_t result = 0;
    // The page is started only after a complete setup; the assignment inside the condition keeps
    // the code for the message.
    if (failure.empty() && (result = x.DriverStartPage(&ctx, &pp)) != 0)
        failure = "DriverStartPage: " + std::to_string(result);
    if (failure.empty()) {
        int32_t delivered = 0;
        auto last_progress = std::chrono::steady_clock::now();
        uint64_t last_bytes = 0;
        while (card->bytes_received() < expected) {
            // Hand over every band whose place in the ring is free again.
            while (ctx.linesDelivered < h &&
                   (delivered < kBands || ctx.linesConsumed >= (delivered - kBands + 1) * kLinesPerBand)) {
                // The last band may be short: 150 lines go out as 64, 64 and 22.
                const int32_t lines = std::min(kLinesPerBand, h - ctx.linesDelivered);
                std::memcpy(bands[static_cast<size_t>(delivered % kBands)].data(),
                            page.rows.data() + static_cast<size_t>(ctx.linesDelivered) * row, lines * row);
                // Raised only after the copy, because the count announces these lines as ready.
                ctx.linesDelivered += lines;
                ++delivered;
            }
            uint32_t bits = 0;
            if ((result = x.OutputIdle(&ctx, &bits)) != 0) {
                const auto* text = d::driver_result_text(result);
                failure = "OutputIdle: " + std::to_string(result) + " (" + (text ? text->longText : "?") + ")";
                break;
            }
            // Only a change in the card's byte count restarts the 30 s limit, so a driver that
            // keeps returning 0 without moving data still ends the loop.
            if (card->bytes_received() != last_bytes) {
                last_bytes = card->bytes_received();
                last_progress = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - last_progress > std::chrono::seconds(30)) {
                failure = "the card took no raster for 30 s";
                break;
            }
            std::this_thread::yield();
        }
    }
    // The page is ended only when all the raster has arrived; after a failure the card goes
    // straight to the close.
    if (failure.empty()) {
        const int status = status_of(x, 5, {0xF1, 0});
        if (status != 2)
            failure = "Send End Page: card status " + std::to_string(status) +
                      (status == 4 ? " (" + device_error(x) + ")" : "");
    }
    // Reached on success and failure alike once the card is open, and in this order, as the close
    // still needs the library.
    x.NX5Close(&ctx);
    x.UnloadDll32();

    const auto last = card->last_page();
    // Success takes both a run without errors and the card's own report of a good page. Otherwise
    // the card's status and sidecar are printed next to the failure, since either side may know
    // the cause.
    if (failure.empty() && last.ok) {
        std::printf("cardpump: page imaged on %s: %d x %d; film %s\n", device.c_str(), pp.pw, pp.ph,
                    last.film.c_str());
        return 0;
    }
    std::printf("cardpump: page failed on %s: %s; card: %s%s%s\n", device.c_str(),
                failure.empty() ? "the card did not film it" : failure.c_str(),
                last.status.empty() ? "no page" : last.status.c_str(), last.sidecar.empty() ? "" : "; sidecar ",
                last.sidecar.c_str());
    return 1;
}
