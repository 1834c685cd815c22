// The fixture of a card module's machine tests: the framework reset on a stepped clock, a
// page of 100 lines at 2400 dpi, the module's default settings, a scripted card answering
// a recorder of target 'A', and the module's machines (ThisDeviceModule) run to an answer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "devaccess/output_driver.h"
#include "plugins/devices/testing/scripted_card.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::devtest {

class CardMachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The page's settings copy: a module's record.
    template <class Record>
    void Apply(const Record& record)
    {
        ApplyBytes(&record, sizeof record);
    }
    void ApplyBytes(const void* record, size_t size);
    void SelectType(uint32_t type);
    // Each runs its machine until it answers other than 0 (or `limit` calls); the start
    // page moves the clock 200 ms a call.
    int RunSetup(int limit = 200);
    int RunStartPage(int limit = 200);
    int RunAbort(bool endOfJob, int limit = 200);

    SteppedClock clock;
    ScriptedCard card;
    plugin::PluginContext context{};
    devaccess::PageImageParams params{};
};

}  // namespace vq::devtest
