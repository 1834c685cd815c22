// D_INITIALISE and D_SHUTDOWN: the settings file's framework keys, the board list, the
// device-access library found, checked, bound and initialised, then the device module.
#pragma once

#include <cstdint>
#include <filesystem>

#include "plugins/framework/plugin_protocol.h"

namespace vq::plugin {

int16_t InitialisePlugin(PluginContext* context, const InitialiseParams* params);
int16_t ShutdownPlugin(PluginContext* context);

// The plug-in module's own file (the module the framework is linked into).
std::filesystem::path PluginFile();
// The folder the harness loaded the plug-in from, as it named it: a folder of links to the
// plug-ins is that folder, not the one the links point into.
std::filesystem::path PluginFolder();

// A function of a library in the plug-in's folder (`relative` to it), loaded on first use
// and kept: a plug-in's windows live in such a library, so that Qt enters only a process
// that shows them (and, once in, is never unloaded). Null, logged, when either is missing.
void* PluginLibraryFunction(const std::filesystem::path& relative, const char* function);

class DeviceLibrary;
struct BoardList;

// Appends the USB interfaces the library attaches ("Mesquor") while the list has room; a
// library without UsbAttach and UsbDetach has none.
void FindUsbBoards(const DeviceLibrary& library, BoardList* boards);

// The callback given to InitDll32: the library's lines at level 0.
extern "C" void DevicePrintLog(const char* line);

}  // namespace vq::plugin
