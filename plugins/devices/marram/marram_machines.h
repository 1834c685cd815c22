// marram's card machines (device setup, start page, abort and end of job), one step per
// call over the card command layer: the wait before each set-up, the card's and the
// recorder's type checks, spindle choice, wrong-reading, punches and single-beam mode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "plugins/framework/card_abort_machine.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::marram {

enum Spindle : int { SPINDLE_NONE = 0, SPINDLE_A = 1, SPINDLE_B = 2 };

struct MarramState : plugin::CardMachine {
    uint64_t waitStartMs = 0;
    bool imaging = false;      // from the page's margins to "Imaging COMPLETE"
    int currentSpindle = SPINDLE_NONE;
    int pendingSpindle = SPINDLE_NONE;
    uint32_t errorTextLogged = 0;  // the error word D_ERROR_TEXT logged last
};

inline constexpr int32_t DEFAULT_WAIT_MS = 2000;

struct ModuleSettings {
    int32_t waitMs = DEFAULT_WAIT_MS;   // "marram Wait"
};

MarramState& Machines();
ModuleSettings& IniSettings();
// Reads "marram Wait" of the section "General" of the framework's settings file.
void ReadModuleSettings(const std::filesystem::path& file);

// The card's answer to Get device type for the selected type: 2 accepted, else -1 after
// reporting 0/1 (no typed response) or 0/7 (another recorder family).
int CheckNX5VersionReply(plugin::PluginContext* context);
// How the recorder's own name is held against the selected type's: not at all, only
// logged as possibly unsupported, or looked for within the type's name.
enum class NameCheck { None, Unsupported, Match };
// Logs whether the recorder's own name fits the type; never stops the page.
void CheckDeviceName(std::string_view recorderName, const char* typeName, NameCheck check);
// marram's check: the BlockBuster is possibly unsupported, every other type matched.
void CheckDeviceName(std::string_view recorderName);
// Arms a page's machines; a page of feeds only, or of nothing, is logged.
void InitPage(plugin::CardMachine& m, int setupStep, int startStep, int feedStep);

// The abort and end-of-job machine: Abort, or the job's footage, then End Job.
const plugin::AbortMachine& AbortSteps();

int InitDeviceSetupFSM(plugin::PluginContext* context);
int ServiceDeviceSetupFSM(plugin::PluginContext* context);
int ServiceStartPageFSM(plugin::PluginContext* context, void* pageParams);
void InitAbortFSM();
void InitEndJobFSM(plugin::PluginContext* context);
int ServiceAbortFSM(plugin::PluginContext* context);

}  // namespace vq::marram
