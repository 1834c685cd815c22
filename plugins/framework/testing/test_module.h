// A device module for the framework's tests and fuzz target: 23 device types, a
// settings record of the framework's size, one dialog with a string list, one menu
// command and machines that a test steers and counts through TestModuleControl. Built
// into the test program and, as a plug-in module, loaded by the harness; the module
// exports its control block so a test reaches the instance the harness loaded.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::plugin::test {

inline constexpr uint32_t TEST_TYPE_COUNT = 23;
inline constexpr uint32_t TEST_DIALOG_ID = 2;
inline constexpr uint32_t TEST_TEMPLATE_ID = 200;
inline constexpr uint32_t TEST_LIST_ID = 7;
inline constexpr uint32_t TEST_DEVICE_CODE = 85;
inline constexpr const char* TEST_PLUGIN_NAME = "testrec";
// Types from this index on have no punch: its dialog object is hidden.
inline constexpr uint32_t TEST_FIRST_TYPE_WITHOUT_PUNCH = 20;

struct TestSettings {
    int32_t VovaMaxPageWidth;
    int32_t VovaMaxPageDepth;
    int32_t TestExposure;
    char TestBoard[32];
    int32_t TestPunch;
    float TestGain;
    uint8_t unused[248 - 52];
    PluginSettingsTail tail;
};
static_assert(offsetof(TestSettings, TestBoard) == 12);
static_assert(offsetof(TestSettings, TestPunch) == 44);
static_assert(offsetof(TestSettings, TestGain) == 48);
static_assert(offsetof(TestSettings, tail) == 248);
static_assert(sizeof(TestSettings) == FRAMEWORK_SETTINGS_SIZE);

// Makes the module one that images through the device-access library of that name (in
// the test program's folder; "fakecard" is built there), or, with null, through none.
void UseCardModule(const char* library);

struct TestModuleControl {
    // What InitDeviceSetupFSM chooses: OUTPUT_IDLE (0) or OUTPUT_WEIRD_FEED_STATE (7).
    int32_t feedState;
    // ServiceDeviceSetupFSM answers 0 this many times, then ready.
    int32_t setupSteps;
    // When set, the device-setup machine reports this error and answers -1.
    uint32_t setupErrorClass;
    uint32_t setupErrorNumber;
    // Counters.
    int32_t initialiseCalls;
    int32_t initDeviceSetupCalls;
    int32_t setupCalls;
    int32_t deviceCommands;
    int32_t abortSteps;
    int32_t closeCalls;
    int32_t shutdownCalls;
    int32_t lastMenuCommand;
};

}  // namespace vq::plugin::test

extern "C" __attribute__((visibility("default"))) vq::plugin::test::TestModuleControl* vq_framework_test_control();
// Sets the framework's Debug Level (its settings file is not read by this module).
extern "C" __attribute__((visibility("default"))) void vq_framework_test_debug_level(uint32_t level);
// Waits up to 10 s for the pipe write in flight, so that a message that waits for none
// (progress) is not dropped in a test.
extern "C" __attribute__((visibility("default"))) bool vq_framework_test_pipe_idle();
