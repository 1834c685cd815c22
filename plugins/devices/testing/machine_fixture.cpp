/*
 * Drives a card module's setup, start-page and abort machines against a scripted card and a
 * stepped clock. SetUp resets the framework, gives it the clock, a page and the module's default
 * settings and type, and opens the card once its answers are scripted. The Run methods then
 * service a machine on the one shared context until it answers; a run that uses up its limit
 * returns 0.
 */
#include "plugins/devices/testing/machine_fixture.h"

#include <cstring>

#include "plugins/framework/card_commands.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_state.h"

namespace vq::devtest {

using namespace vq::plugin;

void CardMachineTest::SetUp()
{
    card = ScriptedCard{};
    ResetFramework();
    SetFrameworkClock(&clock);
    FrameworkState& state = Framework();
    state.page.XResolution = 2400;
    state.page.YResolution = 2400;
    state.page.ImageHeight = 100;
    std::strcpy(state.page.JobName, "job");
    ApplyBytes(ThisDeviceModule().defaultSettings, ThisDeviceModule().settingsSize);
    SelectType(ThisDeviceModule().defaultType);
    card.Value(0x20, 0x03004152);  // target 'A'
    card.Text(0x2D, {'5', '.', '1'});
    card.Text(0x2E, {'P', 'C', 'I'});
    card.responses[0x26] = {0x80, 0xE0, 0x2E, 0, 0, 40, 0, 0, 0};
    context = PluginContext{};
    params = devaccess::PageImageParams{};
    card.Open();
}

void CardMachineTest::TearDown()
{
    CloseCard(nullptr);
    // The clock is a member of the fixture, so the framework must not keep its address once the
    // test object is gone.
    SetFrameworkClock(nullptr);
    ResetFramework();
}

void CardMachineTest::ApplyBytes(const void* record, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(record);
    Framework().settings.assign(bytes, bytes + size);
}

void CardMachineTest::SelectType(uint32_t type)
{
    // The call fills two records; only the one in the framework is kept, this one is dropped.
    deviceConfig config{};
    ThisDeviceModule().CopyCapAndConfig(&Framework().selected, &config, type);
    Framework().deviceSelected = true;
}

int CardMachineTest::RunSetup(int limit)
{
    const DeviceModule& module = ThisDeviceModule();
    module.InitDeviceSetupFSM(&context);
    for (int i = 0; i < limit; ++i)
        if (const int r = module.ServiceDeviceSetupFSM(&context); r != 0)
            return r;
    return 0;
}

int CardMachineTest::RunStartPage(int limit)
{
    for (int i = 0; i < limit; ++i) {
        // Moved before the call, so even the first one finds 200 ms gone; the default 200 calls
        // cover 40 s.
        clock.now += 200;
        if (const int r = ThisDeviceModule().ServiceStartPageFSM(&context, &params); r != 0)
            return r;
    }
    return 0;
}

int CardMachineTest::RunAbort(bool endOfJob, int limit)
{
    const DeviceModule& module = ThisDeviceModule();
    // Only the start differs: either way ServiceAbortFSM does the work below.
    if (endOfJob)
        module.InitEndJobFSM(&context);
    else
        module.InitAbortFSM();
    for (int i = 0; i < limit; ++i)
        if (const int r = module.ServiceAbortFSM(&context); r != 0)
            return r;
    return 0;
}

}  // namespace vq::devtest
