// The page store's selectors: the life of a job and of a page from D_OPEN to
// D_CLOSE_ENDJOB, and the texts and status words of its failures.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/framework/plugin_protocol.h"

namespace vq::sheetbank {

struct StoreInstance;

// Device status words.
inline constexpr uint32_t STATUS_FILE_LOCKED = 0x1002;
inline constexpr uint32_t STATUS_INVALID_PERMISSION = 0x1005;
inline constexpr uint32_t STATUS_DISK_FULL = 0x3001;
inline constexpr uint32_t STATUS_NO_FOLDER = 0x3004;
inline constexpr uint32_t STATUS_WRITE_PROTECT = 0x3006;
inline constexpr uint32_t STATUS_IO_ERROR = 0x3007;
inline constexpr uint32_t STATUS_OTHER = 0x3008;
inline constexpr uint32_t STATUS_UNKNOWN_KIND = 0x1FFE;

uint32_t StatusFromWin32(uint32_t code);

// The job name as stored: page number, dots and blanks in front and a parenthesised colour
// at the end removed. Reads at most `size` bytes.
std::string CleanJobName(const char* name, size_t size);
// The colour name with a trailing "(Composite)" and blanks removed; bounded likewise.
std::string CleanColorName(const char* name, size_t size);

int16_t Initialise(plugin::PluginContext* context, const plugin::InitialiseParams* params);
void Shutdown(plugin::PluginContext* context);
int16_t OpenPage(StoreInstance* instance);
int16_t OutputBand(StoreInstance* instance, const plugin::OutputParams* params);
int16_t Idle(StoreInstance* instance);
int16_t ClosePage(StoreInstance* instance, const plugin::CloseParams* params);
int16_t OpenEndJob(StoreInstance* instance);
int16_t WaitOnClose(StoreInstance* instance, plugin::WaitOnCloseParams* params);
int16_t CloseEndJob(StoreInstance* instance);
int16_t ErrorText(StoreInstance* instance, plugin::ErrorTextParams* params);

}  // namespace vq::sheetbank
