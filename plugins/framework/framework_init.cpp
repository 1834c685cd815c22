/*
 * Brings the plug-in up and down around the module's own hooks. InitialisePlugin resets the error
 * state, then, for a module with an access library, reads the settings and board list, loads and
 * initialises the library and looks for SCSI recorders or USB boards, and calls the module last.
 * ShutdownPlugin goes the other way but keeps the library object for the next start. The path
 * functions find the plug-in's own file through the loader, and the settings are looked up by that
 * file's name.
 */
#include "plugins/framework/framework_init.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/utsname.h>

#include "devaccess/output_driver.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/rip_pipe.h"

namespace vq::plugin {

namespace {

constexpr uint32_t LOG_INIT = 0;

// The file name without its last extension, so renaming the plug-in file changes the name its
// settings are read under.
std::string PluginName()
{
    return PluginFile().stem().string();
}

// "Failed loading helper DLL" and its kin: a failure to bind the library is logged, and
// reported to the RIP as 6/2.
int16_t LibraryFailed(PluginContext* context, const char* format, const std::string& text)
{
    // The format must take exactly two strings, the plug-in's name and then the text.
    DebugPrint(LOG_INIT, format, PluginName().c_str(), text.c_str());
    ReportPluginError(context, 6, devaccess::DRV_NO_LIBRARY, ORIGIN_FRAMEWORK);
    return PLUGIN_NOT_HANDLED;
}

}  // namespace

// Asks the loader which object holds InitialisePlugin, and so finds this plug-in rather than the
// host. The result has its symbolic links resolved where that works, is the loader's own name
// where it does not, and is empty when the lookup fails.
std::filesystem::path PluginFile()
{
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&InitialisePlugin), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0 ||
        !info.dli_fname)
        return {};
    std::error_code error;
    // Linked into the program itself the loader only knows the name it was started by,
    // which a change of folder makes wrong.
    if (map && map->l_name && map->l_name[0] == '\0') {
        std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error)
            return program;
    }
    std::filesystem::path file = std::filesystem::canonical(info.dli_fname, error);
    return error ? std::filesystem::path(info.dli_fname) : file;
}

// Unlike PluginFile, this leaves symbolic links as they are: a plug-in loaded as /a/x.so that
// links to /b/x.so gives /a here and /b there.
std::filesystem::path PluginFolder()
{
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&InitialisePlugin), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0 ||
        !map || !map->l_name || map->l_name[0] == '\0')
        return PluginFile().parent_path();
    std::error_code error;
    const std::filesystem::path file = std::filesystem::absolute(map->l_name, error);
    return error ? PluginFile().parent_path() : file.parent_path();
}

void* PluginLibraryFunction(const std::filesystem::path& relative, const char* function)
{
    const std::filesystem::path file = PluginFile().parent_path() / relative;
    // The handle is never closed and RTLD_NODELETE keeps the library mapped, so the returned
    // function stays valid. RTLD_NOW makes an unresolved function fail here instead of at its
    // first call.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NODELETE);
    if (!handle) {
        DebugPrint(LOG_INIT, "Failed to load %s: %s\r\n", file.c_str(), ::dlerror());
        return nullptr;
    }
    void* entry = ::dlsym(handle, function);
    if (!entry)
        DebugPrint(LOG_INIT, "%s has no %s\r\n", file.c_str(), function);
    return entry;
}

// Adds USB boards behind those already listed. Without both attach and detach nothing is added,
// since a probed board could not be let go; without UsbAttachEx one board at most is found.
void FindUsbBoards(const DeviceLibrary& library, BoardList* boards)
{
    using UsbAttachFn = int32_t (*)(char* message, int32_t size);
    using UsbAttachExFn = int32_t (*)(int32_t index, char* message, int32_t size, int32_t* mode);
    using UsbDetachFn = int32_t (*)();
    const auto attach = library.Function<UsbAttachFn>("UsbAttach");
    const auto detach = library.Function<UsbDetachFn>("UsbDetach");
    if (!attach || !detach)
        return;
    const auto attachEx = library.Function<UsbAttachExFn>("UsbAttachEx");
    // Does not check for room: the callers test the count against MAX_BOARDS first. The slot and
    // the USB number run apart, so with two boards listed already the first USB board takes slot 2
    // but carries number 0.
    const auto add = [&](uint32_t index, int32_t mode) {
        devaccess::BoardEntry& board = boards->boards[boards->count];
        board = devaccess::BoardEntry{};
        board.boardWord = boards->usbCount | devaccess::BOARD_USB;
        board.usbAttachIndex = index;
        board.transferMode = static_cast<uint32_t>(mode);
        boards->names[boards->count] = "Mesquor";
        ++boards->count;
        ++boards->usbCount;
    };
    char message[256] = {};
    if (attachEx) {
        // Each interface is let go again at once: the page's card open attaches it.
        for (int32_t index = 0; boards->count < MAX_BOARDS; ++index) {
            int32_t mode = 0;
            if (attachEx(index, message, 255, &mode) < 0)
                break;
            add(static_cast<uint32_t>(index), mode);
            detach();
        }
    } else if (boards->count < MAX_BOARDS) {
        // Here the return value is itself the transfer mode and a negative one means no board,
        // whereas UsbAttachEx gives the mode through its last argument.
        if (const int32_t mode = attach(message, 255); mode >= 0) {
            add(0, mode);
            detach();
        }
    }
    DebugPrint(1, " USB Board Count: %d\r\n", static_cast<int>(boards->usbCount));
}

extern "C" void DevicePrintLog(const char* line)
{
    // The line is passed as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    if (line)
        DebugPrint(0, "%s", line);
}

// May be called again: the host text and a loaded library are kept, while errors, settings and
// boards are set afresh.
int16_t InitialisePlugin(PluginContext* context, const InitialiseParams* params)
{
    if (!context || !params || params->hostLevel < HOST_INTERFACE_LEVEL)
        return PLUGIN_NOT_HANDLED;
    FrameworkState& state = Framework();
    const DeviceModule& module = ThisDeviceModule();
    if (!state.hostText)
        state.hostText = NewHostMessageText(context, params);
    SetDebugLogPath(context->baseFolder);
    state.logPathSet = true;
    context->errorCode = 0;
    state.lastError = 0;
    state.lastErrorText.clear();
    state.firstStatus = 0;
    state.jobStartSent = false;

    if (module.accessLibrary) {
        const std::filesystem::path plugin = PluginFile();
        utsname system{};
        ::uname(&system);
        DebugPrint(LOG_INIT, "%s %s, %s -- plug-in on %s %s (%s)\r\n", plugin.filename().c_str(), __DATE__,
                   __TIME__, system.sysname, system.release, system.machine);
        if (module.scsi)
            context->pluginSlot = &state.imageParams;  // cdbport reads the page's record through it
        // Comes first because the board list and the SCSI settings are read from the file it
        // names.
        state.frameworkSettings = ReadFrameworkSettings(PluginName());
        state.boards = ReadBoardList(state.frameworkSettings.file, DeviceConfigured);
        if (module.scsi) {
            // The SCSI recorders image the whole page: no margin is dropped.
            state.frameworkSettings.ignoreRightMargin = false;
            state.frameworkSettings.ignoreBottomMargin = false;
            state.scsiSettings = ReadScsiSettings(state.frameworkSettings.file);
        }

        if (!state.library) {
            std::unique_ptr<DeviceLibrary> library;
            std::string message;
            // A major number of 0 means the module sets no minimum of its own, and then both
            // default numbers apply. Both tests look at the major, so 4.0 stays 4.0 and does not
            // pick up the default minor.
            const uint16_t minimum[2] = {module.libraryMinimum[0] ? module.libraryMinimum[0] : REQUIRED_LIBRARY_MAJOR,
                                         module.libraryMinimum[0] ? module.libraryMinimum[1] : REQUIRED_LIBRARY_MINOR};
            switch (DeviceLibrary::Load(plugin, module.accessLibrary, &library, &message, minimum)) {
            case DeviceLibrary::Status::Loaded:
                break;
            case DeviceLibrary::Status::TooOld:
                DebugPrint(LOG_INIT, "The plugin \"%s\" %s\nThe plugin cannot continue loading.\r\n",
                           PluginName().c_str(), message.c_str());
                return PLUGIN_NOT_HANDLED;
            default:
                // Unlike a library that loads without InitDll32 once did, the plug-in
                // refuses to start instead of failing every page later.
                return LibraryFailed(context, "Failed loading helper library for plugin \"%s\": %s\r\n", message);
            }
            const uint16_t* v = library->Version();
            DebugPrint(LOG_INIT, "%s version: %d.%d.%d.%d\r\n", library->Path().c_str(), v[0], v[1], v[2], v[3]);
            state.library = std::move(library);
        }
        // Runs at each start, even when the library was kept from before, as ShutdownPlugin calls
        // UnloadDll32 each time.
        const auto init = state.library->Function<devaccess::InitDll32Fn>("InitDll32");
        const std::string path = state.library->Path().string();
        if (!init || init(path.c_str(), DevicePrintLog, state.frameworkSettings.debugLevel) != 0)
            return LibraryFailed(context, "Helper library of plugin \"%s\" did not initialise%s\r\n", "");
        if (module.scsi) {
            void* library = state.library.get();
            // Filled before the probe, with 0 for its result, because ProbeRecorder gets the
            // context whose pluginSlot points at this record. It is filled again below once the
            // result is known.
            ApplyScsiFields(state.scsiSettings, ScsiPrinterName(0), 0, &state.imageParams);
            state.scsiPrinters = ProbeScsiPrinters(DeviceConfigured, [&](int number) {
                if (module.ProbeRecorder)
                    module.ProbeRecorder(library, context, number);
            });
            ApplyScsiFields(state.scsiSettings, ScsiPrinterName(0), state.scsiPrinters, &state.imageParams);
        } else {
            FindUsbBoards(*state.library, &state.boards);
        }
    } else if (module.OpenOutputFile) {
        // The page set-up of a module that writes its own output reads the same keys.
        state.frameworkSettings = ReadFrameworkSettings(PluginName());
    }
    // Comes last so that the module finds its settings, boards and library ready; modules with no
    // library get the call too.
    module.PluginInitialise(context);
    return PLUGIN_HANDLED;
}

int16_t ShutdownPlugin(PluginContext* context)
{
    FrameworkState& state = Framework();
    // The module goes first, while the RIP pipe is still open and the library still initialised.
    ThisDeviceModule().PluginShutdown(context);
    CloseRipPipe();
    // The library stays loaded; its own state is released.
    std::shared_ptr<DeviceLibrary> library = state.library;
    if (library)
        if (const auto unload = library->Function<devaccess::UnloadDll32Fn>("UnloadDll32"))
            unload();
    ResetFramework();
    // Put back after the reset so that the next InitialisePlugin skips the load.
    state.library = std::move(library);
    return PLUGIN_HANDLED;
}

}  // namespace vq::plugin
