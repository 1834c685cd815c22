// wherry's machines: the device set-up (vendor data, HD condition, initial set-up, punch,
// material and output pages), the start page (discharge after a cut) and the abort; the
// print mutex it shares with the recorder status tools; and the module's hooks around them
// (printer probe, open and close, menu, error severity).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/named_mutex.h"
#include "platform/sync.h"
#include "plugins/devices/wherry/wherry_pages.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::wherry {

inline constexpr const char* PRINT_MUTEX_NAME = "DorvanePrintMutex";
inline constexpr uint32_t PRINT_MUTEX_WAIT_MS = 500;

enum SetupStep : int {
    SDS_BEGIN = 1,
    SDS_IDLE = 2,
    SDS_TEST_UNIT_READY = 3,
    SDS_VENDOR_DATA = 5,
    SDS_HD_CONDITION = 6,
    SDS_INITIAL_SETUP = 7,
    SDS_PUNCH = 8,
    SDS_MATERIAL = 11,
    SDS_OUTPUT = 12,
    SDS_FAILED = 14,
    SDS_READY = 15,
};

struct WherryMachines {
    int setupStep = 0;
    int startStep = 0;
    int abortStep = 0;
    int recorders = 0;
    std::array<VendorData, 8> vendor{};
    HdCondition hd;
    MaterialParameters material;
    OutputParameters recorderOutput;
    std::unique_ptr<platform::NamedMutex> mutex;
    bool mutexHeld = false;
};
WherryMachines& Machines();

// Takes the print mutex (created, not owned, on first use): 0, or the module's error.
uint32_t TakePrintMutex();
void ReleasePrintMutex();
// After D_CLEAR_ERROR: a host that centres pages takes the mutex page by page, so gives it
// back while the error stands.
void ErrorCleared(plugin::PluginContext* context);

// The punch decision of step 8: the page written, or the module's margin error.
struct PunchDecision {
    uint32_t error = 0;
    std::vector<uint8_t> page;
};
PunchDecision DecidePunch(uint8_t code, float imageMargin, float punchMargin, const PunchParameters& recorder);

void PluginInitialise(plugin::PluginContext* context);
void ProbeRecorder(void* library, plugin::PluginContext* context, int number);
int OpenDevice(void* library, plugin::PluginContext* context, const devaccess::BoardEntry* board);
void ResetDevice();
void CloseDevice(plugin::PluginContext* context);
void PluginShutdown(plugin::PluginContext* context);
int InitDeviceSetupFSM(plugin::PluginContext* context);
int ServiceDeviceSetupFSM(plugin::PluginContext* context);
int ServiceStartPageFSM(plugin::PluginContext* context, void* pageParams);
void InitAbortFSM();
void InitEndJobFSM(plugin::PluginContext* context);
int ServiceAbortFSM(plugin::PluginContext* context);
uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin);
void GetMenuOption(plugin::PluginMenuOptionQuery* query);
int16_t DoMenuOption(plugin::PluginContext* context, const plugin::PluginMenuOption* option);

}  // namespace vq::wherry
