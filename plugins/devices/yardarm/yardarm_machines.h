// yardarm's machines: the device set-up (recorder status, job get-ahead, exposure range,
// image details, RESERVE), the start page (RELEASE, status, supply refresh) and the abort;
// with the hooks around them (probe, media list, open, menu dumps, media status). dinghy
// builds on the reporter and several hooks.
#pragma once

#include <cstdint>
#include <string_view>

#include "devaccess/cdbport/scsi_records.h"
#include "devaccess/output_driver.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::yardarm {

enum SetupStep : int {
    SDS_STATUS = 1,
    SDS_JOB_COUNT = 4,
    SDS_CAPABILITIES = 5,
    SDS_DETAILS = 6,
    SDS_RESERVE = 7,
    SDS_FAILED = 8,
    SDS_READY = 9,
};

// The refusal of a page whose centred image would begin before the medium.
inline constexpr uint32_t ERR_PARAM_LIST = 0x100001;

struct YardarmMachines {
    int setupStep = 0;
    int startStep = 0;
    int abortStep = 0;
    bool aborted = false;
    cdbport::RecorderCapabilities caps{};
};
YardarmMachines& Machines();

// A cdbport export by name; null before the library is bound or when it lacks it.
template <class Fn>
Fn Bound(const char* name)
{
    const plugin::FrameworkState& state = plugin::Framework();
    return state.library ? state.library->Function<Fn>(name) : nullptr;
}

using GetModePageFn = int32_t (*)(uint8_t pageCode, uint8_t* buffer, uint32_t size);
inline constexpr size_t PAGE_BUFFER = 1024;
// A mode page into the zeroed buffer, as GetModePage returns it (from its page code byte).
int32_t ReadPage(uint8_t code, uint8_t (&buffer)[PAGE_BUFFER]);

// The recorder opened for a command outside a page, closed again on every path.
template <class Body>
void WithRecorder(plugin::PluginContext* context, Body body)
{
    const auto open = Bound<devaccess::BIFOpenFn>("BIFOpen");
    const auto close = Bound<devaccess::BIFCloseFn>("BIFClose");
    if (!open || !close || !Bound<GetModePageFn>("GetModePage")) {
        plugin::DebugPrint(0, "Failed to get a function pointer inside cdbport\n");
        return;
    }
    if (open(context) != 0)
        return;
    body();
    close(context);
}

// RESERVE(6) or RELEASE(6) through GenericScsiCommand; 1 without it.
int32_t ReserveUnit(bool reserve);
// Mode page 0x27 and its verdict: the read's value, or CheckRecorderStatus's.
int32_t RecorderStatus();
// The supply of the selected media in tenths of an inch; -1 when unknown.
int32_t SupplyTenths(std::string_view selection, const cdbport::RecorderCapabilities& caps);
// What D_GETMEDIASTATUS reports: the selected media's supply, the take-up unknown.
void UpdateFootage();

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
int16_t DoMenuOption(plugin::PluginContext* context, const plugin::PluginMenuOption* option);

}  // namespace vq::yardarm
