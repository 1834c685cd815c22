// dinghy's machines: the device set-up (scanner status, media load, job get-ahead, exposure
// range, recorder set-up with imposition, linework details), the start page (job map,
// supply left, post-page processing) and the abort; with the hooks around them (open, media
// status, eject and job list menu). The probe, errors and reporter are yardarm's.
#pragma once

#include <cstdint>

#include "devaccess/cdbport/scsi_records.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::dinghy {

enum SetupStep : int {
    SDS_STATUS = 1,
    SDS_LOAD_MEDIA = 2,
    SDS_ABORT_DOWNLOAD = 3,
    SDS_JOB_STATUS = 4,
    SDS_CAPABILITIES = 5,
    SDS_RECORDER_SETUP = 6,
    SDS_LINEWORK = 7,
    SDS_FAILED = 8,
    SDS_READY = 9,
};

// Media loads tried per page before the page goes on without them.
inline constexpr int MEDIA_LOADS = 3;
// Calls the start page and the end of job wait for the host's media status query.
inline constexpr int MEDIA_STATUS_CALLS = 50;

struct DinghyMachines {
    int setupStep = 0;
    int startStep = 0;
    int abortStep = 0;
    bool aborted = false;
    int mediaLoads = 0;
    int calls = 0;
    cdbport::RecorderCapabilities caps{};
};
DinghyMachines& Machines();

// Process-wide media state: the media remaining in tenths of an inch (-1 unknown), whether
// the host has asked for the media status since the last page, the cassette id.
struct MediaState {
    int32_t remainingTenths = -1;
    bool statusAsked = true;
    int32_t cassetteId = -1;
};
MediaState& Media();

// Reads page 0x2B and keeps the supply left when the recorder gives one.
void TakeSupplyLeft();

int OpenDevice(void* library, plugin::PluginContext* context, const devaccess::BoardEntry* board);
void ResetDevice();
void CloseDevice(plugin::PluginContext* context);
void PluginShutdown(plugin::PluginContext* context);
void PluginInitialise(plugin::PluginContext* context);
int InitDeviceSetupFSM(plugin::PluginContext* context);
int ServiceDeviceSetupFSM(plugin::PluginContext* context);
int ServiceStartPageFSM(plugin::PluginContext* context, void* pageParams);
void InitAbortFSM();
void InitEndJobFSM(plugin::PluginContext* context);
int ServiceAbortFSM(plugin::PluginContext* context);
void AnswerMediaStatus(plugin::MediaStatusParams* params);
void GetMenuOption(plugin::PluginMenuOptionQuery* query);
int16_t DoMenuOption(plugin::PluginContext* context, const plugin::PluginMenuOption* option);

}  // namespace vq::dinghy
