// psrun: runs PostScript files through the real interpreter host, one job per file, and
// prints what comes back: the jobs' output as it is, log lines as "[log] ...", extension
// calls as "[ext] ..." and interrupts as "[interrupt] ...". Exit code 0 when no job
// failed (refused, aborted or ended by a PostScript error).
//
// It runs the interpreter module, its engine and "sys/" from a copy of its own folder, on a
// disk in a temporary folder unless one is given.
//
// With --store the pages go to the page store in buffered mode, written into FOLDER: the
// jobs are submitted with the setup "Store" of a built-in configuration (the page store as
// the one output device, at DPI, 600 by default, in the colour type given, 1-bit by
// default, with 8 bits a sample unless 1-bit, or with --color-bits -6 and colour type 3
// six-level pages) kept in a temporary registry store.
//
// With --stream each file is sent as the job's data in blocks instead of being submitted
// by name. Image files (TIFF) are submitted like any other file; the setup "Store" turns
// them as --image-effects says (the setup's "imageEffects" word) and fits them to the
// cassette --cassette gives (width and height in inches). --registry keeps the registry
// store in FILE instead of a temporary one.
//
// usage: psrun [--disk FOLDER] [--stream]
//              [--store FOLDER [--resolution DPI] [--color-type 1-6] [--color-bits 8|-6]
//               [--image-effects N] [--cassette WIDTH HEIGHT] [--registry FILE]] file...
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "harness/media_cassette.h"
#include "harness/plugin.h"
#include "harness/plugin_device.h"
#include "harness/plugin_harness.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/system_info.h"
#include "shell/base/config_db_session.h"
#include "shell/interp/cpsi_config_handler.h"
#include "shell/interp/cpsi_entry_table.h"
#include "shell/interp/cpsi_filter.h"
#include "shell/interp/cpsi_tiff_filter.h"
#include "shell/interp/module_folder.h"
#include "shell/interp/pdf_library.h"
#include "shell/interp/psi_host.h"
#include "shell/interp/psi_output_device.h"

using namespace vq::shell;
namespace fs = std::filesystem;

namespace {

class Printer : public CPSIExtHandler {
public:
    int Execute(const PSIExtCallContext& context, const PSValue* argument, char* reply, uint32_t& length) override
    {
        std::string value;
        CPSValueTree::Write(value, argument, 0);
        Print("[ext] " + std::string(context.name) + " " + value + "\n");
        if (std::strcmp(context.name, "shellstart") != 0 && std::strcmp(context.name, "shellstop") != 0)
            return PSI_NOT_HANDLED;
        SetReply(reply, length, "/ok null");
        return PSI_HANDLED;
    }
    void OnOutput(const char* text, uint32_t length) override
    {
        if (!text)
            return;
        const std::string chunk(text, length);
        Print(chunk);
        std::lock_guard guard(lock_);
        jobOutput_ += chunk;
    }
    void OnLogMessage(const char* text, uint32_t length) override { Print("[log] " + std::string(text, length)); }
    void OnInterrupt(const char* text, uint32_t length) override
    {
        Print("[interrupt] " + std::string(text, length) + "\n");
    }
    void OnAbort() override
    {
        std::lock_guard guard(lock_);
        aborted_ = true;
    }

    // Whether the job since the last call failed.
    bool TakeFailure()
    {
        std::lock_guard guard(lock_);
        const bool failed = aborted_ || jobOutput_.find("%%[ Error:") != std::string::npos;
        aborted_ = false;
        jobOutput_.clear();
        return failed;
    }

private:
    void Print(const std::string& text)
    {
        std::lock_guard guard(lock_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }

    std::mutex lock_;
    std::string jobOutput_;
    bool aborted_ = false;
};

// The module, its engine and its resources, copied from the program's folder.
bool CopyProgram(const fs::path& to)
{
    const fs::path from = vq::platform::program_folder();
    std::error_code ec;
    fs::create_directories(to, ec);
    fs::copy_file(from / CPSIEntryTable::kLibraryName, to / CPSIEntryTable::kLibraryName, ec);
    if (!ec)
        fs::copy_file(from / "psengine", to / "psengine", ec);
    if (!ec)
        fs::copy(from / "sys", to / "sys", fs::copy_options::recursive, ec);
    // The PDF library is optional: without it PDF jobs fail as they would in the program.
    if (!ec && fs::exists(from / kPdfLibraryName))
        fs::copy_file(from / kPdfLibraryName, to / kPdfLibraryName, ec);
    if (ec)
        std::fprintf(stderr, "psrun: cannot copy the interpreter from %s: %s\n", from.c_str(), ec.message().c_str());
    return !ec;
}

constexpr const char* kStoreSetup = "Store";

// The file as the job's data, in blocks of a size that splits comments and lines.
bool StreamFile(CPSILibraryHost& host, const std::string& file)
{
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "psrun: cannot read %s\n", file.c_str());
        return false;
    }
    char block[4000];
    bool ok = true;
    size_t n;
    while (ok && (n = std::fread(block, 1, sizeof block, in)) > 0)
        ok = host.WriteJobData(block, static_cast<uint32_t>(n)) == 1;
    std::fclose(in);
    return ok;
}

// What the shell's start leaves in the image library's switches when they are missing: the
// library decodes TIFF files itself.
void SetImageSwitches()
{
    namespace p = vq::platform;
    p::RegKey key{};
    if (p::reg_create_key(p::HKEY_LOCAL_MACHINE, CPSITiffFilter::ImageRotationKey(), p::KEY_ALL_ACCESS, &key) !=
        p::ERROR_SUCCESS)
        return;
    for (const auto& [name, value] : {std::pair<const char*, uint32_t>{"UseVeltraneDCMP", 1}, {"UseVeltraneROT", 0}}) {
        uint32_t type = 0, data = 0, size = sizeof data;
        if (p::reg_query_value(key, name, &type, &data, &size) == p::ERROR_FILE_NOT_FOUND)
            p::reg_set_value(key, name, p::REG_DWORD, &value, sizeof value);
    }
    p::reg_close_key(key);
}

// The setup's image handling: its "imageEffects" and the cassette it names (inches; none
// when the width is 0).
struct ImageOptions {
    uint32_t effects = 0;
    float cassetteWidth = 0, cassetteHeight = 0;
};

// The page store as the jobs' output device: a configuration with its one setup, and the
// buffered device the output device borrows.
class PageStore {
public:
    ~PageStore()
    {
        config.reset();
        device.reset();
        database.reset();
        bufferHarness.reset();
        if (session)
            session->Release();
        vq::platform::registry_close_store();
    }

    bool Open(const fs::path& scratch, const fs::path& folder, int dpi, int colorType, int colorBits,
              const ImageOptions& image, const fs::path& registry)
    {
        std::string error;
        if (vq::platform::registry_open_store(registry.empty() ? scratch / "registry.db" : registry, &error) != 0) {
            std::fprintf(stderr, "psrun: no registry store: %s\n", error.c_str());
            return false;
        }
        SetImageSwitches();
        const fs::path plugins = scratch / "plugin";
        std::error_code ec;
        fs::create_directories(plugins, ec);
        fs::copy_file(vq::platform::program_folder() / "sheetbank.so", plugins / "sheetbank.so", ec);
        if (ec) {
            std::fprintf(stderr, "psrun: no page store beside the program: %s\n", ec.message().c_str());
            return false;
        }
        CConfigDBSession::Open(&session, "Plugin", plugins.c_str(), nullptr);
        CShellConfigDB* db = nullptr;
        if (!session || session->Lock(&db, true, -1) != vq::platform::S_OK || !db)
            return false;
        vq::harness::CAPluginHarness* harness = session->GetHarness();
        vq::harness::PluginPosition position = harness->GetStartPluginPosition();
        vq::harness::CAPlugin* plugin = nullptr;
        if (position)
            harness->GetNextPluginAssoc(position, name, plugin);
        // A kept registry store holds the configuration of an earlier run.
        vq::harness::CAImagerConfig* imager = plugin ? db->FindDevice(name.c_str()) : nullptr;
        if (plugin && !imager)
            imager = db->AddImageDevice(name.c_str(), name.c_str(), name.c_str(), "", "");
        if (imager) {
            auto setup = std::make_unique<vq::harness::CAImagerSetup>(imager);
            setup->page.SetXResolution(dpi);
            setup->page.SetYResolution(dpi);
            setup->page.SetColorType(colorType);
            setup->page.SetColorBits(colorBits, 0, 0, 0);
            setup->imageEffects = image.effects;
            vq::harness::CAImagerSetup* kept = setup.get();
            imager->AddImagerSetup(kStoreSetup, std::move(setup), 1);
            if (image.cassetteWidth > 0) {
                vq::harness::ConfigPosition at = imager->GetStartCassettePosition();
                std::string cassetteName;
                vq::harness::CACassette* cassette = nullptr;
                if (at)
                    imager->GetNextCassetteAssoc(at, cassetteName, cassette);
                if (!cassette) {
                    std::fprintf(stderr, "psrun: the page store has no cassette\n");
                    session->Unlock(db, false);
                    return false;
                }
                cassette->width = image.cassetteWidth;
                cassette->height = image.cassetteHeight;
                kept->cassette = cassetteName;
            }
        }
        session->Unlock(db, imager != nullptr);
        if (!imager) {
            std::fprintf(stderr, "psrun: the page store cannot be configured\n");
            return false;
        }

        // The buffered device over a harness of its own, as the main frame makes it.
        bufferHarness = std::make_unique<vq::harness::CAPluginHarness>();
        if (!bufferHarness->Create(plugins.c_str(), scratch.c_str()))
            return false;
        database = std::make_unique<CShellConfigDB>(bufferHarness.get());
        vq::harness::CAImagerConfig* buffered = database->FindDevice(name.c_str());
        if (!buffered)
            buffered = database->AddImageDevice(name.c_str(), name.c_str(), name.c_str(), "", "");
        vq::harness::CAPlugin* bufferPlugin = bufferHarness->GetPlugin(name);
        if (!buffered || !bufferPlugin)
            return false;
        const std::string out = fs::absolute(folder).string();
        uint32_t type = vq::plugin::DICT_TYPE_BYTES;
        int32_t size = static_cast<int32_t>(out.size() + 1);
        buffered->GetParams().SetValue(bufferPlugin->GetDictionary(), "/QZXFolder", &type, &size, out.c_str());
        device = std::make_unique<vq::harness::CAPluginDevice>();
        if (!device->Create(database.get(), name.c_str(), name.c_str())) {
            std::fprintf(stderr, "psrun: the page store's device cannot be made\n");
            return false;
        }
        config = std::make_unique<CPSIConfigHandler>(session);
        return true;
    }

    std::string name;
    CConfigDBSession* session = nullptr;
    std::unique_ptr<vq::harness::CAPluginHarness> bufferHarness;
    std::unique_ptr<CShellConfigDB> database;
    std::unique_ptr<vq::harness::CAPluginDevice> device;
    std::unique_ptr<CPSIConfigHandler> config;
};

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: psrun [--disk FOLDER] [--stream]\n"
                        "             [--store FOLDER [--resolution DPI] [--color-type 1-6] [--color-bits 8|-6]\n"
                        "              [--image-effects N] [--cassette WIDTH HEIGHT] [--registry FILE]] file...\n";
    fs::path disk, store, registry;
    ImageOptions image;
    int dpi = 600, colorType = 1, colorBits = 0;
    bool stream = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--disk") == 0 && i + 1 < argc)
            disk = argv[++i];
        else if (std::strcmp(argv[i], "--store") == 0 && i + 1 < argc)
            store = argv[++i];
        else if (std::strcmp(argv[i], "--stream") == 0)
            stream = true;
        else if (std::strcmp(argv[i], "--resolution") == 0 && i + 1 < argc)
            dpi = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--color-type") == 0 && i + 1 < argc)
            colorType = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--color-bits") == 0 && i + 1 < argc)
            colorBits = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--image-effects") == 0 && i + 1 < argc)
            image.effects = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        else if (std::strcmp(argv[i], "--cassette") == 0 && i + 2 < argc) {
            image.cassetteWidth = std::strtof(argv[++i], nullptr);
            image.cassetteHeight = std::strtof(argv[++i], nullptr);
        } else if (std::strcmp(argv[i], "--registry") == 0 && i + 1 < argc)
            registry = fs::absolute(argv[++i]);
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "%s", usage);
            return 2;
        } else
            files.emplace_back(argv[i]);
    }
    if (colorBits == 0)
        colorBits = colorType == 1 ? 1 : 8;
    // Bits the engine renders the colour type in: six levels for RGB pages only, 1 bit for
    // monochrome pages only.
    const bool bitsFit = colorBits == -6  ? colorType == 3
                         : colorBits == 1 ? colorType == 1
                         : colorBits == 8 && colorType >= 2;
    if (files.empty() || dpi < 1 || dpi > 10000 || colorType < 1 || colorType > 6 || !bitsFit ||
        (!store.empty() && !fs::is_directory(store))) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    for (std::string& file : files)
        file = fs::absolute(file).string();

    std::error_code ec;
    const fs::path scratch = fs::temp_directory_path(ec) / ("psrun-" + std::to_string(getpid()));
    if (!CopyProgram(scratch / "program"))
        return 1;
    if (disk.empty())
        disk = scratch / "disk";
    fs::create_directories(disk, ec);
    disk = fs::absolute(disk);
    setenv("VQ_DATA_ROOT", disk.c_str(), 1);
    SetInterpreterModuleFolder(scratch / "program");

    int failed = 0;
    Printer printer;
    PageStore pageStore;
    // The output device answers the device operators; without a plug-in device it outputs
    // no page.
    CPSIOutputDevice device;
    device.SetLogSink([&printer](const std::string& line) { printer.OnLogMessage(line.data(), line.size()); });
    const bool storing = !store.empty();
    if (storing) {
        if (!pageStore.Open(scratch, store, dpi, colorType, colorBits, image, registry)) {
            fs::remove_all(scratch, ec);
            return 1;
        }
        device.AttachOutput(pageStore.session, pageStore.device.get(), 1, nullptr);
    }
    auto* host = static_cast<CPSILibraryHost*>(CPSIHost::GetInstance());
    if (!host) {
        std::fprintf(stderr, "psrun: the interpreter cannot be loaded\n");
        failed = 1;
    } else {
        host->AddHandler(&printer);
        if (storing)
            host->AddHandler(pageStore.config.get());
        host->SetWorkingDirectory(disk);
        if (!host->StartInterpreter({&device, 64u << 20}, nullptr, nullptr)) {
            std::fprintf(stderr, "psrun: the interpreter did not start\n");
            failed = 1;
        } else {
            printer.TakeFailure();
            uint32_t number = 0;
            for (const std::string& file : files) {
                std::printf("[job] %s\n", file.c_str());
                std::fflush(stdout);
                host->BeginJob(++number);
                bool ok = host->StartJobInit(storing ? kStoreSetup : "", fs::path(file).stem().c_str()) == 1;
                ok = ok && (stream ? StreamFile(*host, file) : host->SubmitFile(file.c_str()) == 1);
                ok = host->WriteJobData(nullptr, 0) == 1 && ok;
                host->EndJob();
                if (printer.TakeFailure() || !ok) {
                    std::printf("[failed] %s\n", file.c_str());
                    ++failed;
                }
            }
            host->RequestShutdown();
        }
        host->StopInterpreter();
        host->RemoveHandler(&printer);
        if (storing)
            host->RemoveHandler(pageStore.config.get());
        CPSIHost::ReleaseInstance();
    }
    CPSIEntryTable::Finalize(1);
    fs::remove_all(scratch, ec);
    std::fflush(stdout);
    return failed ? 1 : 0;
}
