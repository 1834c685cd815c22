// lanyard's machines: the device set-up (platesetter state, plate and media description,
// plate load, exposure, TEST UNIT READY, pre-pick of the next plate), the start page
// (waits for the plate to be exposed) and the abort; with the hooks of the module around
// them (monitor lists, printer probe, open, menu, errors, progress).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::lanyard {

inline constexpr uint32_t LANYARD_ERROR_CLASS = 27;
enum LanyardError : uint32_t {
    ERR_INITIALISING = 0x101,
    ERR_NOT_READY = 0x102,
    ERR_IMAGING = 0x103,
    ERR_PIPE_NOT_OPEN = 0x104,
    ERR_PIPE_WRITE = 0x105,
    ERR_PIPE_READ = 0x106,
    ERR_PIPE_OPEN = 0x107,
    ERR_PIPE_WAIT = 0x108,
    ERR_BAD_RESPONSE = 0x109,
    ERR_USER_PAUSE = 0x10a,
    ERR_PLATESETTER = 0x10b,
    ERR_NOT_RESPONDING = 0x10c,
    ERR_RESTARTED = 0x10d,
};

inline constexpr uint32_t TEST_UNIT_READY_CONTROL = 0x8018202C;
inline constexpr uint64_t TEST_UNIT_READY_INTERVAL_MS = 5000;
inline constexpr int TEST_UNIT_READY_TRIES = 60;
inline constexpr uint64_t LOAD_REPLY_WAIT_MS = 2000;
inline constexpr uint64_t STATUS_POLL_MS = 50;
inline constexpr uint64_t ABORT_POLL_MS = 1000;
// How long the page waits for a monitor the plug-in started, and how often it asks it
// meanwhile whether it knows the platesetter's state.
inline constexpr uint64_t MONITOR_START_WAIT_MS = 30000;
inline constexpr uint64_t MONITOR_START_POLL_MS = 200;
// How often the host's log is told again that the page still waits for the monitor.
inline constexpr uint64_t MONITOR_WAIT_TELL_MS = 60000;

enum SetupStep : int {
    SDS_CHECK_STATE = 1,
    SDS_JOB_NAME = 4,
    SDS_DESCRIBE_PLATE = 5,
    SDS_DESCRIBE_REPLY = 6,
    SDS_LOAD_PLATE = 7,
    SDS_LOAD_REPLY = 8,
    SDS_EXPOSURE = 9,
    SDS_EXPOSURE_REPLY = 10,
    SDS_PRE_PICK = 11,
    SDS_PRE_PICK_REPLY = 12,
    SDS_TEST_UNIT_READY = 13,
    SDS_FAILED = 14,
    SDS_READY = 16,
};

struct LanyardMachines {
    int setupStep = 0;
    int startStep = 0;
    int abortStep = 0;
    bool platesetterTold = false;  // the page got past the state check: its commands went out
    int32_t job = 0;            // 1 to 9 once a page began
    bool prePickPending = false;
    uint32_t flags = 0;         // of the last STATUS
    std::string reply;          // the controller's last reply
    uint64_t stepMs = 0;
    uint64_t nextMs = 0;
    int tries = 0;
    int ticks = 0;
    int32_t lastPercent = -1;
    // The monitor link; the lists are current once read for this page while the monitor
    // reported the platesetter, its catalogue read.
    bool listsRead = false;
    bool listsCurrent = false;
    // The host's log says the page waits for the monitor, why, since when and when last told.
    bool monitorWaitTold = false;
    int32_t monitorWaitState = 0;
    uint64_t monitorWaitMs = 0;
    uint64_t monitorToldMs = 0;
    uint64_t statusPollMs = 0;
    bool monitorStarted = false;
    bool monitorMissing = false;
    int32_t monitorPid = 0;  // the monitor the plug-in started, until it is seen ended
    uint64_t monitorStartMs = 0;
    uint64_t monitorPollMs = 0;
    uint64_t setupStartMs = 0;  // the page's set-up began
    bool startWaitTold = false;
    bool monitorLooked = false;  // the page has looked whether the monitor it had still runs
    std::filesystem::path baseFolder;
};
LanyardMachines& Machines();

// The job index after `job`: 1 to 9, 9 followed by 1.
constexpr int32_t NextJob(int32_t job)
{
    return job % 9 + 1;
}
// The plate thickness sent: "/PlateThickness" x 25.4, truncated, when it lies from 4 to 24.
int32_t ThicknessCode(float thickness);
// Page size in millimetres: pixels / dpi * 25.4, truncated (0 without a resolution).
int32_t Millimetres(int32_t pixels, int32_t dpi);
// The plate description command, without its carriage return.
std::string DescribePlateCommand(int32_t bay, int32_t width, int32_t height, int32_t thickness, int32_t media,
                                 bool rotate, bool punch, int32_t punchOption);

// The controller's reply to a command whose replies begin with `key` ("CB", "I3", "P3"):
// 0 when it answers it, ERR_INITIALISING when the platesetter is starting up, else
// ERR_BAD_RESPONSE (an error reply, or a reply that is not the command's).
int32_t ReplyError(const std::string& reply, const std::string& key);

void PluginInitialise(plugin::PluginContext* context);
// The monitor's lists; false when it did not answer (with a context, the monitor is then
// started, once).
bool ReadMonitorLists(plugin::PluginContext* context);
void ProbeRecorder(void* library, plugin::PluginContext* context, int number);
int OpenDevice(void* library, plugin::PluginContext* context, const devaccess::BoardEntry* board);
void ResetDevice();
void CloseDevice(plugin::PluginContext* context);
void PluginShutdown(plugin::PluginContext* context);
// The start of a page's set-up that the SCSI modules share: sets the output state and
// answers whether the page needs the set-up machine (a cut, which `module` does not do, and
// a feed alone do not).
bool BeginPageSetup(plugin::PluginContext* context, const char* module);
int InitDeviceSetupFSM(plugin::PluginContext* context);
int ServiceDeviceSetupFSM(plugin::PluginContext* context);
int ServiceStartPageFSM(plugin::PluginContext* context, void* pageParams);
void InitAbortFSM();
void InitEndJobFSM(plugin::PluginContext* context);
int ServiceAbortFSM(plugin::PluginContext* context);
void ImagingProgress(plugin::PluginContext* context, int32_t height, int32_t imaged);
uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin);
void GetMenuOption(plugin::PluginMenuOptionQuery* query);
int16_t DoMenuOption(plugin::PluginContext* context, const plugin::PluginMenuOption* option);

}  // namespace vq::lanyard
