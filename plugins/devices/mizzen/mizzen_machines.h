// mizzen's machines: the device set-up (parameter check, job size, engine state, start
// image), the start page (status polls while the raster goes, exposure, image, advance or
// cut, not-ready waits), the abort with its timed recovery on logical unit 1; and the
// module's hooks around them (printer probe, open, film menu, error severity). Every wait
// reads the framework's clock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "plugins/devices/mizzen/mizzen_pages.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::mizzen {

enum SetupStep : int {
    SUS_CHECKPARAMS = 1,
    SUS_SETJOBSIZE = 2,
    SUS_CHECKRECORDERSTATUS = 3,
    SUS_CHECK_ENGINE_STATE = 4,
    SUS_STARTIMAGE = 5,
    SUS_WAITING_ON_ENGINE = 6,
    SUS_READ_ERROR = 7,
    SUS_FAILED = 8,
    SUS_READY = 9,
};

enum StartStep : int {
    SPS_IMAGING = 1,
    SPS_EXPOSURE = 2,
    SPS_IMAGE = 3,
    SPS_FEED_READY = 4,
    SPS_LENGTH = 5,
    SPS_ADVANCE = 6,
    SPS_CUT = 7,
    SPS_MEDIA = 8,
    SPS_FED = 9,
    SPS_NOT_READY = 10,
    SPS_DONE = 11,
    SPS_FAILED = 14,
};

inline constexpr uint64_t ENGINE_WAIT_MS = 3000;
inline constexpr uint64_t NOT_READY_WAIT_MS = 5000;
// How long a not-ready recorder is waited for before the page fails.
inline constexpr uint64_t NOT_READY_LIMIT_MS = 120000;
inline constexpr uint64_t RECOVERY_MS = 16000;

// The recovery on logical unit 1 after the recorder stopped answering: each action once,
// by whole seconds since the start; the page counts as aborted once it is over.
enum class RecoveryAction { ReadStatus, ReleaseDisconnect, Abort };
class RecoveryTimeline {
public:
    void Start(uint64_t nowMs);
    // The actions whose time has come and that have not run yet, in order.
    std::vector<RecoveryAction> Due(uint64_t nowMs);
    bool Finished(uint64_t nowMs) const;
    // The seconds an action announces as remaining.
    static int Remaining(RecoveryAction action);

private:
    uint64_t startMs_ = 0;
    std::array<bool, 3> done_{};
};

// The "General" keys only mizzen reads.
struct MizzenIni {
    int32_t readStatusFrequency = 4;
    bool sendJobsize = true;
    int32_t customFeed100ths = 0;
    int32_t customFeedMms = 0;
    bool oldPunchEnables = false;
};

struct MizzenMachines {
    int setupStep = 0;
    int startStep = 0;
    int abortStep = 0;
    int repeatStep = 0;            // the step a not-ready recorder interrupted
    uint64_t waitUntilMs = 0;
    uint64_t notReadySinceMs = 0;  // 0: the recorder was ready
    uint64_t lastPollMs = 0;
    bool polled = false;
    bool recorderReset = false;
    RecoveryTimeline recovery;
    uint16_t pageCounter = 0;
    bool halfY = false;
    uint16_t feedHundredths = 0;
    std::array<PortInfo, 8> ports{};
    std::array<MachineCaps, 8> caps{};
    MizzenIni ini;
};
MizzenMachines& Machines();

// Tests: the imagesetter's commands go to `port` instead of cdbport's GenericScsiCommand.
using CommandPort = int32_t (*)(uint8_t* record);
void UseCommandPort(CommandPort port);

uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin);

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
void GetMenuOption(plugin::PluginMenuOptionQuery* query);
int16_t DoMenuOption(plugin::PluginContext* context, const plugin::PluginMenuOption* option);

}  // namespace vq::mizzen
