// imagepage [FOLDER]: images one built-in page through the plug-in harness, as the
// shell's output engine will: a configuration database with one imager on the null
// recorder is committed to a temporary registry store and loaded back, a generated page
// is stored as a G4 fax page file, and a plug-in device created from the database images
// it as one job. The notices are printed as they come, then the lines and checksum the
// recorder reports beside those of the page, and the media booked. FOLDER is the plug-in
// folder (default "plugin/device/" below this program's folder). Exit status 0 when the
// recorder received every line as stored.
//
// imagepage --plugin NAME [--type "DEVICE TYPE"] [--set KEY=VALUE ...] [--job N] PAGEFILE...
// images page files (fax, TIFF or PGB) as one job through the plug-in module NAME of the
// plug-in folder below this program, on the device type (default: its first), with settings
// items overridden by template key; it prints the notices and every file that appeared in
// the plug-in's /QZXFolder, when it has one. Exit status 0 when every page was imaged and
// ended without error, 1 when a page failed, 3 when every page was imaged but the job's end
// failed or ended on a warning, 4 when it was cancelled, 5 when a cancel aborted a page whose
// recorder held every line of it and was not waited for since (its film may be whole). Ctrl-C
// (SIGINT) or SIGTERM aborts the page in progress (a recorder the module waits for) or the job's
// end (after an aborted page, once it waits for its recorder or on a second one), and no other
// page starts; a second one while the recorder finishes the page's abort gives it only seconds
// more.
// imagepage --plugin NAME --list prints the device types with their resolutions.
// A development tool for scripts/run and the end-to-end tests.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/harness_log.h"
#include "harness/imager_config.h"
#include "harness/media_cassette.h"
#include "harness/page_file.h"
#include "harness/page_file_factory.h"
#include "harness/plugin_archive.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_device.h"
#include "harness/plugin_harness.h"
#include "page_files.h"
#include "page_sinks.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/system_info.h"
#include "test_pages.h"

namespace {

namespace fs = std::filesystem;
using namespace vq::harness;

constexpr const char* RECORDER = "Null Recorder";
constexpr const char* IMAGER = "Imager 1";
constexpr const char* CASSETTE = "Cassette  1";
constexpr const char* SHELL_KEY = "SOFTWARE\\Veltrane Quenbry\\Shell";
constexpr int PAGE_WIDTH = 4800;  // 2 x 2.5 inches at 2400 dpi
constexpr int PAGE_HEIGHT = 6000;
constexpr float ROLL_INCHES = 1800.0f;  // 150 feet

std::mutex printing;

// Counted by SIGINT and SIGTERM: the page in progress or the job's end is aborted, and no
// other page starts; a second cancel does not wait for the recorder's abort.
std::atomic<int> g_cancels{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_cancel(int)
{
    g_cancels.fetch_add(1);
}

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    std::lock_guard lock(printing);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

// Aborts the page and waits for its end; a second cancel meanwhile hurries the abort.
void abort_page(CAPluginDevice& device)
{
    std::atomic<bool> ended{false};
    std::thread aborting([&] {
        device.AbortPage();
        ended = true;
    });
    bool hurried = false;
    while (!ended) {
        if (!hurried && g_cancels > 1) {
            say("  cancelled again: the abort is not waited for\n");
            device.AbortPage(true);
            hurried = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    aborting.join();
}

std::string field(const char* text, size_t size)
{
    return std::string(text, strnlen(text, size));
}

// Prints each notice of the plug-in as it comes (from the device's output thread).
class PrintingMonitor : public CAPluginMonitor {
public:
    long OnSelect(const char* device, const char*, const char* type) override
    {
        say("  select: device \"%s\", type \"%s\"\n", device, type);
        return 0;
    }
    long OnStartPage(const char* job, const char* hostJobId, unsigned long page, const char* colour) override
    {
        say("  start page: job \"%s\" (host job %s), page %lu, colour %s\n", job, hostJobId ? hostJobId : "none", page,
            colour);
        return 0;
    }
    long OnError(uint16_t code, const char* text) override
    {
        standing = code;
        // Code 0 says the error reported before it was cleared (with that error's text):
        // no notice of its own. A recorder waited for took its command again: what it held
        // is as any page's held lines.
        if (code == 0) {
            waitedSinceHeld = false;
            return 0;
        }
        // A warning or wait condition is retried by the module: the page's end tells
        // whether it failed.
        if (vq::plugin::status_class(code) < vq::plugin::STATUS_CLASS_OPERATOR) {
            say("  warning: 0x%04X %s\n", code, text);
            ++warnings;
            waitedSinceHeld = waitedSinceHeld || held;
            return 0;
        }
        say("  error: 0x%04X %s\n", code, text);
        ++errors;
        return 0;
    }
    long OnProgress(const ImagingProgress* progress) override
    {
        {
            std::lock_guard lock(printing);
            ++progressNotices;
            lastProgress = *progress;
        }
        if (progress->imageHeight <= 0 || progress->linesImaged < progress->imageHeight)
            return 0;
        held = true;
        // The recorder holds every line: a cancel that came is not overtaken by the page's
        // end, so the run can say what the cancel left on film.
        const CAPluginDevice* imaging = device;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (g_cancels > 0 && imaging && !imaging->IsAborted() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
    long OnMediaEvent(const MediaEvent* event) override
    {
        static const char* const kinds[] = {"", "media taken", "not enough media", "media used", "media of an aborted page"};
        const int kind = event->event >= 1 && event->event <= 4 ? event->event : 0;
        say("  %s: %.2f in of \"%s\" in \"%s\"%s%s\n", kinds[kind], double{event->mediaUsed},
            field(event->cassetteName, sizeof event->cassetteName).c_str(),
            field(event->slotName, sizeof event->slotName).c_str(), event->clearTakeup ? ", clear the take-up" : "",
            event->mediaLow ? ", media low" : "");
        return 0;
    }
    long OnLogMessage(const char* text) override
    {
        say("  log: %s\n", text);
        // A wait is said once for each condition, while the warning of an earlier one may
        // still stand: the line tells what the warning notices cannot.
        const std::string_view line(text);
        if (line.find(" waits for the recorder: ") != std::string_view::npos) {
            waitedSinceHeld = waitedSinceHeld || held;
            if (line.find("The job's end waits for the recorder: ") != std::string_view::npos)
                endWaits = true;
        }
        std::lock_guard lock(printing);
        logs.emplace_back(text);
        return 0;
    }
    long OnUIMessage(const char* text, int) override
    {
        say("  message: %s\n", text);
        return 0;
    }
    long OnEndPage(uint16_t status) override
    {
        ++endedPages;
        if (status != 0)
            ++failedPages;
        {
            std::lock_guard lock(printing);
            std::printf("  end page: status 0x%04X, after %d progress notices (%d of %d lines imaged)\n", status,
                        progressNotices, lastProgress.linesImaged, lastProgress.imageHeight);
        }
        pageEnded.set();
        return 0;
    }
    long OnEndJob(uint16_t status) override
    {
        say("  end job: status 0x%04X\n", status);
        endJobStatus = status;
        jobEnded.set();
        return 0;
    }
    long OnDeselect() override
    {
        say("  deselect\n");
        return 0;
    }
    long AddRef() override { return 1; }
    long Release() override { return 1; }

    int progressNotices = 0;
    std::atomic<int> errors{0};
    std::atomic<int> warnings{0};
    std::atomic<int> endedPages{0};
    std::atomic<int> failedPages{0};
    std::atomic<uint16_t> endJobStatus{0};
    std::atomic<uint16_t> standing{0};  // the last error or warning notice's code, 0 once cleared
    ImagingProgress lastProgress{};
    // The page's recorder holds every line of it (from the progress notices).
    std::atomic<bool> held{false};
    // The page waited for its recorder after that (a recorder answering busy has not taken
    // the page); a wait before it, however its warning still stands, took nothing from it.
    std::atomic<bool> waitedSinceHeld{false};
    // The job's end waits for its recorder (not ready at its open, or busy).
    std::atomic<bool> endWaits{false};
    // The device whose page a cancel aborts; set while it images.
    std::atomic<const CAPluginDevice*> device{nullptr};
    std::vector<std::string> logs;
    vq::platform::Event pageEnded{true, false};
    vq::platform::Event jobEnded{true, false};
};

struct TempFolder {
    fs::path path;
    std::string error;  // why there is none
    TempFolder()
    {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        if (ec) {
            const char* tmpdir = std::getenv("TMPDIR");
            error = "no temporary folder: " + std::string(tmpdir ? tmpdir : "") + " (TMPDIR) " +
                    (fs::exists(tmpdir ? tmpdir : "", ec) ? "is not a folder" : "does not exist");
            return;
        }
        std::string pattern = (base / "vq-imagepage-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path = pattern;
        else
            error = "no temporary folder in " + base.string() + ": " + std::strerror(errno);
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

// Exit statuses of a run whose every page was imaged whole, but not its job's end (1: a
// page failed; 2: usage).
constexpr int EXIT_END_FAILED = 3;
constexpr int EXIT_END_CANCELLED = 4;
// A cancel aborted a page once its recorder held every line: its film may be whole.
constexpr int EXIT_CANCELLED_WHOLE = 5;

int fail(const std::string& why)
{
    std::printf("imagepage: %s\n", why.c_str());
    return 1;
}


// ---------------------------------------------------------------------------------
// Plug-in mode.

struct PluginOptions {
    std::string plugin;
    std::string type;
    std::vector<std::pair<std::string, std::string>> settings;
    int job = 1;
    bool list = false;
    std::vector<std::string> pages;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: imagepage [FOLDER]\n"
                 "       imagepage --plugin NAME [--type \"DEVICE TYPE\"] [--set KEY=VALUE ...] [--job N] PAGEFILE...\n"
                 "       imagepage --plugin NAME --list\n");
    return 2;
}

bool parse_plugin_options(int argc, char** argv, PluginOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--plugin" && hasValue) {
            options.plugin = argv[++i];
        } else if (arg == "--type" && hasValue) {
            options.type = argv[++i];
        } else if (arg == "--set" && hasValue) {
            const std::string item = argv[++i];
            const size_t equals = item.find('=');
            if (equals == std::string::npos || equals == 0)
                return false;
            options.settings.emplace_back(item.substr(0, equals), item.substr(equals + 1));
        } else if (arg == "--job" && hasValue) {
            char* end = nullptr;
            const long job = std::strtol(argv[++i], &end, 10);
            if (!end || *end || job < 1 || job > 999999)
                return false;
            options.job = static_cast<int>(job);
        } else if (arg == "--list") {
            options.list = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else {
            options.pages.push_back(arg);
        }
    }
    return !options.plugin.empty() && (options.list || !options.pages.empty());
}

CAPlugin* find_plugin(const CAPluginHarness& harness, const std::string& name)
{
    if (CAPlugin* plugin = harness.GetPlugin(name))
        return plugin;
    PluginPosition position = harness.GetStartPluginPosition();
    while (position) {
        std::string key;
        CAPlugin* plugin = nullptr;
        harness.GetNextPluginAssoc(position, key, plugin);
        if (plugin && fs::path(plugin->GetName()).stem() == name)
            return plugin;
    }
    return nullptr;
}

std::string resolutions(const int32_t* values, uint32_t count)
{
    std::string text;
    for (uint32_t i = 0; i < std::min<uint32_t>(count, 32); ++i) {
        if (i)
            text += ',';
        text += std::to_string(values[i]);
    }
    return text;
}

// Sets one settings item from its text: numbers and booleans by the item's type, texts as
// they stand.
std::string set_item(const CAPluginDictionary& dictionary, CAPluginParams& params, const std::string& key,
                     const std::string& value)
{
    const vq::plugin::dictstruction* item = dictionary.FindKey(key.c_str());
    if (!item)
        return "no settings item " + key;
    uint32_t type = item->type;
    int32_t size = 0;
    int ok = 0;
    if (type == vq::plugin::DICT_TYPE_BYTES) {
        if (value.size() >= item->size)
            return "the value of " + key + " is longer than its " + std::to_string(item->size - 1) + " characters";
        size = static_cast<int32_t>(value.size() + 1);
        ok = params.SetValue(dictionary, key.c_str(), &type, &size, value.c_str());
    } else if (type == vq::plugin::DICT_TYPE_FLOAT) {
        char* end = nullptr;
        const float number = std::strtof(value.c_str(), &end);
        if (value.empty() || *end)
            return "not a number for " + key + ": " + value;
        size = 4;
        ok = params.SetValue(dictionary, key.c_str(), &type, &size, &number);
    } else {
        char* end = nullptr;
        const long number = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end || number < INT32_MIN || number > INT32_MAX)
            return "not a whole number for " + key + ": " + value;
        const auto word = static_cast<int32_t>(number);
        size = 4;
        ok = params.SetValue(dictionary, key.c_str(), &type, &size, &word);
    }
    return ok ? std::string() : "the settings item " + key + " could not be set";
}

std::unique_ptr<CAPageFile> open_page(const std::string& path, std::string& why)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    unsigned char magic[4] = {};
    const size_t got = std::fread(magic, 1, sizeof magic, file);
    std::fclose(file);
    const bool tiff = got == 4 && ((magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
                                   (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42));
    uint32_t error = 0;
    if (tiff) {
        if (auto reader = OpenPageFile(PAGE_FILE_TIFF, path.c_str(), &error))
            return reader;
    } else {
        if (auto reader = OpenPageFile(PAGE_FILE_PGB, path.c_str(), &error))
            return reader;
        if (auto reader = OpenPageFile(PAGE_FILE_FAX, path.c_str(), &error))
            return reader;
    }
    why = path + ": not a page file the harness reads (error " + std::to_string(error) + ")";
    return nullptr;
}

// The files of a folder with their change times, to show what a job stored.
std::vector<std::pair<std::string, fs::file_time_type>> folder_files(const std::string& folder)
{
    std::vector<std::pair<std::string, fs::file_time_type>> files;
    std::error_code ec;
    if (folder.empty())
        return files;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            files.emplace_back(it->path().string(), it->last_write_time(ec));
    std::sort(files.begin(), files.end());
    return files;
}

int run_plugin(const PluginOptions& options)
{
    CAPluginHarness harness;
    if (!harness.Create(nullptr))
        return fail("no plug-in loaded from " + std::string(DEFAULT_PLUGIN_FOLDER));
    CAPlugin* plugin = find_plugin(harness, options.plugin);
    if (!plugin)
        return fail("no plug-in module " + options.plugin + " in " + harness.GetPluginFolder());
    if (options.list) {
        for (const auto& caps : plugin->Capabilities())
            std::printf("%s\t%s\t%s\n", field(caps.typeName, sizeof caps.typeName).c_str(),
                        resolutions(caps.xResolutions, caps.xCount).c_str(),
                        resolutions(caps.yResolutions, caps.yCount).c_str());
        return 0;
    }
    if (plugin->Capabilities().empty())
        return fail("the plug-in " + options.plugin + " offers no device type");
    const auto& first = plugin->Capabilities().front();
    const std::string type = options.type.empty() ? field(first.typeName, sizeof first.typeName) : options.type;

    CAPluginParams params = plugin->GetParams();
    for (const auto& [key, value] : options.settings) {
        const std::string why = set_item(plugin->GetDictionary(), params, key, value);
        if (!why.empty())
            return fail(why);
    }
    std::string folder;
    {
        char text[1024] = {};
        uint32_t itemType = vq::plugin::DICT_TYPE_BYTES;
        int32_t size = sizeof text;
        if (params.GetValue(plugin->GetDictionary(), "/QZXFolder", &itemType, &size, text))
            folder = field(text, sizeof text);
    }

    std::vector<std::unique_ptr<CAPageFile>> pages;
    for (const auto& path : options.pages) {
        std::string why;
        auto page = open_page(path, why);
        if (!page)
            return fail(why);
        pages.push_back(std::move(page));
    }

    const auto before = folder_files(folder);
    std::printf("Imaging %zu page file(s) as job %d through \"%s\" (device type \"%s\"):\n", pages.size(),
                options.job, plugin->GetName().c_str(), type.c_str());
    PrintingMonitor monitor;
    plugin->RegisterMonitor(&monitor);
    bool ok = true;
    bool pagesCut = false;     // the cancel aborted a page or left pages out
    bool cutWhole = false;     // the page it aborted was held whole by its recorder
    bool endAborted = false;   // the cancel aborted the job's end
    int errorsBeforeEnd = 0;
    {
        CAPluginDevice device;
        if (!device.Create(plugin, type.c_str(), &params, nullptr) ||
            !device.StartJob(options.job, nullptr, "imagepage", nullptr)) {
            plugin->UnregisterMonitor(&monitor);
            return fail("the device did not start the job: error " + std::to_string(device.GetLastError()));
        }
        monitor.device = &device;
        for (auto& page : pages) {
            if (g_cancels > 0) {
                pagesCut = true;
                break;
            }
            // One job: every page carries its number, whatever its file said.
            page->SetJobNumber(options.job);
            monitor.pageEnded.reset();
            monitor.held = false;
            monitor.waitedSinceHeld = false;
            const int ended = monitor.endedPages;
            if (!device.StartOutput(page.get(), nullptr, 0, 0)) {
                std::string text;
                device.GetStatusMessage(text, device.GetLastError());
                std::printf("  the page did not start: %s\n", text.c_str());
                ok = false;
                continue;
            }
            while (vq::platform::wait_for_single_object(monitor.pageEnded, 100) != vq::platform::WAIT_OBJECT_0) {
                if (g_cancels > 0) {
                    say("  cancelled: the page is aborted\n");
                    // Whole so far: no page failed before, and this one's recorder held it all
                    // and was not waited for since.
                    const bool wholeSoFar = ok && monitor.failedPages == 0 && monitor.errors == 0;
                    cutWhole = wholeSoFar && monitor.held && !monitor.waitedSinceHeld;
                    abort_page(device);
                    if (cutWhole)
                        say("  the recorder held every line of the page: it may already be on film, perhaps whole\n");
                    ok = false;
                    pagesCut = true;
                    while (device.IsBusy())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    // The abort came too late: the page still ended well with every line held.
                    if (!cutWhole && wholeSoFar && monitor.endedPages == ended + 1 && monitor.failedPages == 0 &&
                        monitor.held && !monitor.waitedSinceHeld) {
                        cutWhole = true;
                        say("  the page ended with every line held: it may already be on film, perhaps whole\n");
                    }
                    break;
                }
            }
            while (device.IsBusy())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The job's end runs on the device's worker so that a cancel reaches its waits too. A
        // cancel after the last page aborts it at once; after an aborted page it still ends the
        // job, unless it waits for the recorder or the run was cancelled again (also while the
        // page's abort went on: that cancel hurried the run's end, not only the abort).
        errorsBeforeEnd = monitor.errors;
        const int warningsBeforeEnd = monitor.warnings;
        monitor.standing = 0;
        monitor.endWaits = false;
        monitor.jobEnded.reset();
        device.EndJob(g_cancels > 0 ? 1 : 0, 0);
        while (device.IsBusy() &&
               vq::platform::wait_for_single_object(monitor.jobEnded, 100) != vq::platform::WAIT_OBJECT_0) {
            const bool waits = monitor.warnings > warningsBeforeEnd || monitor.endWaits;
            if (!endAborted && g_cancels > 0 && (!pagesCut || waits || g_cancels > 1)) {
                say("  cancelled: the job's end is aborted\n");
                device.AbortPage();
                endAborted = true;
            }
        }
        while (device.IsBusy())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        device.Close();
        monitor.device = nullptr;
    }
    plugin->UnregisterMonitor(&monitor);
    // A run cancelled during its pages, or one that imaged fewer pages than it was given, did
    // not succeed; one whose pages all went whole says so apart from its job's end.
    ok = ok && !pagesCut && monitor.endedPages == static_cast<int>(pages.size()) && monitor.failedPages == 0 &&
         errorsBeforeEnd == 0;
    // A warning the job's end retried through was cleared; one it ended on still stands, and
    // the job's end did not do its work.
    const uint16_t endStatus = monitor.endJobStatus;
    const bool endFailed = monitor.errors > errorsBeforeEnd || monitor.standing != 0 ||
                           (endStatus != 0 && vq::plugin::status_class(endStatus) >= vq::plugin::STATUS_CLASS_OPERATOR);
    for (const auto& file : folder_files(folder))
        if (!std::binary_search(before.begin(), before.end(), file))
            std::printf("Stored: %s\n", file.first.c_str());
    // A run cut short at a page its recorder held whole, every page before it whole, failed no
    // page: that page may be on film.
    if (cutWhole) {
        std::printf("A page was cancelled once its recorder held every line: it may already be on film, perhaps "
                    "whole.\n");
        return EXIT_CANCELLED_WHOLE;
    }
    if (!ok) {
        std::printf("A page failed.\n");
        return 1;
    }
    if (endAborted) {
        std::printf("Every page was imaged, but the job's end was cancelled.\n");
        return EXIT_END_CANCELLED;
    }
    if (endFailed) {
        std::printf("Every page was imaged, but the job's end failed.\n");
        return EXIT_END_FAILED;
    }
    std::printf("Every page ended without error.\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strncmp(argv[1], "--", 2) == 0 && std::strcmp(argv[1], "--help") != 0) {
        PluginOptions options;
        if (!parse_plugin_options(argc, argv, options))
            return usage();
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        set_harness_log_sink([](std::string_view line) {
            std::fprintf(stderr, "imagepage: %.*s\n", static_cast<int>(line.size()), line.data());
        });
        struct sigaction cancel {};
        cancel.sa_handler = on_cancel;
        sigemptyset(&cancel.sa_mask);
        ::sigaction(SIGINT, &cancel, nullptr);
        ::sigaction(SIGTERM, &cancel, nullptr);
        return run_plugin(options);
    }
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))) {
        return usage();
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    set_harness_log_sink(
        [](std::string_view line) { std::fprintf(stderr, "imagepage: %.*s\n", static_cast<int>(line.size()), line.data()); });

    std::string folder;
    if (argc == 2) {
        std::error_code ec;
        const auto absolute = fs::absolute(argv[1], ec);
        folder = ec ? argv[1] : absolute.string();
    }
    TempFolder temp;
    if (temp.path.empty())
        return fail(temp.error);
    std::string error;
    if (vq::platform::registry_open_store(temp.path / "registry.db", &error) != 0)
        return fail("no registry store: " + error);

    CAPluginHarness harness;
    if (!harness.Create(folder.empty() ? nullptr : folder.c_str()))
        return fail("no plug-in loaded from " + (folder.empty() ? std::string(DEFAULT_PLUGIN_FOLDER) : folder));
    CAPlugin* recorder = harness.GetPlugin(RECORDER);
    if (!recorder)
        return fail("no null recorder in " + harness.GetPluginFolder() + ": it is built with the harness's tools");

    // The operator's configuration, committed as the shell commits it and loaded back.
    {
        CAPluginConfigDB edited(&harness);
        CAImagerConfig* config = edited.AddImageDevice(IMAGER, RECORDER, RECORDER, "a", "Film");
        if (!config)
            return fail("the null recorder refused its device type");
        config->disableMM = 0;
        config->disableCM = 0;
        config->feedLengthBetweenPage = 0.5f;
        edited.LoadMediaCassette(IMAGER, CASSETTE, "Slot A", ROLL_INCHES);
        CAPluginArchive ar;
        if (!ar.Create(vq::platform::HKEY_LOCAL_MACHINE, SHELL_KEY, 1, 1) || !ar.SubGroup("Plugin") ||
            !ar.DeleteGroup() || !ar.SubGroup("Config") || !edited.Archive(ar))
            return fail("the configuration could not be stored");
    }
    CAPluginConfigDB db(&harness);
    {
        CAPluginArchive ar;
        if (!ar.Create(vq::platform::HKEY_LOCAL_MACHINE, SHELL_KEY, 0, 1) || !ar.SubGroup("Plugin") ||
            !ar.SubGroup("Config") || !db.Archive(ar) || !db.FindDevice(IMAGER))
            return fail("the configuration could not be loaded");
    }

    // The page, stored as the page store stores it.
    auto page = vq::kz::testing::make_text_page(PAGE_WIDTH, PAGE_HEIGHT, 2024, (PAGE_WIDTH + 31) / 32 * 4);
    page.clear_padding();
    testing::FaxFileOptions options;
    options.compression = 2000;
    options.jobName = "Built-in page";
    const auto file = testing::make_fax_file(page, options);
    const fs::path pagePath = temp.path / "page.fax";
    testing::write_file(pagePath, file);
    uint32_t openError = 0;
    auto reader = OpenPageFile(PAGE_FILE_FAX, pagePath.c_str(), &openError);
    if (!reader)
        return fail("the page file could not be opened: error " + std::to_string(openError));

    std::printf("Imaging a built-in page through the plug-in harness (the shell does not exist yet):\n");
    std::printf("  plug-ins: %zu in %s; imager \"%s\" on \"%s\" (%s)\n", harness.GetCount(),
                harness.GetPluginFolder().c_str(), IMAGER, RECORDER, recorder->GetName().c_str());
    std::printf("  configuration database: stored in and loaded from a temporary registry store\n");
    std::printf("  page: %d x %d pixels at 2400 dpi, stored as a G4 fax page file of %zu bytes\n", PAGE_WIDTH,
                PAGE_HEIGHT, file.size());
    std::printf("Notices:\n");

    PrintingMonitor monitor;
    recorder->RegisterMonitor(&monitor);
    int status = 0;
    {
        CAPluginDevice device;
        if (!device.Create(&db, IMAGER, nullptr) || !device.StartJob(1, "built-in", "Built-in page", nullptr)) {
            recorder->UnregisterMonitor(&monitor);
            return fail("the device did not start the job: error " + std::to_string(device.GetLastError()));
        }
        if (!device.StartOutput(reader.get(), nullptr, 0, 0)) {
            std::string text;
            device.GetStatusMessage(text, device.GetLastError());
            recorder->UnregisterMonitor(&monitor);
            return fail("the page did not start: " + text);
        }
        vq::platform::wait_for_single_object(monitor.pageEnded, vq::platform::INFINITE);
        while (device.IsBusy())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        device.EndJob(0, 1);
        const CACassette* cassette = device.CurrentCassette();
        const float used = device.MediaUsed();
        const float left = cassette ? cassette->length : 0.0f;
        device.Close();

        const int64_t expectedLines = page.height;
        const size_t lineBytes = static_cast<size_t>(reader->GetDataWidth()) / 8;
        const uint64_t expectedHash = vq::harness::testing::recorder_hash(page, lineBytes);
        int64_t lines = -1;
        uint64_t hash = 0;
        size_t bytes = 0;
        for (const auto& log : monitor.logs) {
            int number = 0;
            if (std::sscanf(log.c_str(), "null recorder: page %d: %" SCNd64 " lines of %zu bytes, FNV-1a 0x%" SCNx64,
                            &number, &lines, &bytes, &hash) == 4)
                break;
        }
        const bool equal = lines == expectedLines && bytes == lineBytes && hash == expectedHash;
        std::printf("Lines: %" PRId64 " of %zu bytes stored, %" PRId64 " received; checksum 0x%016" PRIx64
                    " received, 0x%016" PRIx64 " expected: %s.\n",
                    expectedLines, lineBytes, lines, hash, expectedHash, equal ? "equal" : "DIFFERENT");
        std::printf("Media: %.2f in booked from \"%s\", %.2f in of %.2f left.\n", double{used}, CASSETTE, double{left},
                    double{ROLL_INCHES});
        status = equal ? 0 : 1;
    }
    recorder->UnregisterMonitor(&monitor);
    return status;
}
