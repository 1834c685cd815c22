// Card responses are outside data: arbitrary bytes read as a response after arbitrary
// commands must neither crash nor read past the response buffer; then the same bytes,
// as status bytes and responses, drive halyard's machines, which must only ever end a
// page, never run off their steps; and the bytes as a recorder's error (class, number,
// text) go through gunwale's code remapping and cutwater's warning texts, which never
// reach past the text or the error table.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "devaccess/output_driver.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/framework_clock.h"
#include "plugins/framework/framework_state.h"
#include "plugins/devices/halyard/halyard_machines.h"
#include "plugins/devices/halyard/halyard_settings.h"
#include "plugins/devices/cutwater/cutwater_machines.h"
#include "plugins/devices/gunwale/gunwale_errors.h"
#include "plugins/framework/card_machine.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;
bool gStatusesFromData = false;

bool Next(uint8_t* byte)
{
    if (gSize == 0)
        return false;
    *byte = *gData++;
    --gSize;
    return true;
}

// Every look at the clock is half a second later: waits end, and nothing sleeps.
class RacingClock final : public vq::plugin::SteadyClock {
public:
    uint64_t NowMs() const override { return now += 500; }
    mutable uint64_t now = 0;
};

extern "C" int32_t FuzzOpen(vq::plugin::PluginContext*, vq::devaccess::BoardEntry*) { return 0; }
extern "C" int32_t FuzzClose(vq::plugin::PluginContext*) { return 0; }
extern "C" int8_t FuzzSend(int32_t, const uint8_t*)
{
    uint8_t status = 3;
    if (gStatusesFromData && !Next(&status))
        status = 2;
    return static_cast<int8_t>(status);
}
extern "C" int32_t FuzzRead(uint8_t* byte)
{
    return Next(byte) ? 1 : 0;
}

void OpenFuzzCard()
{
    vq::devaccess::BoardEntry board{};
    board.boardWord = vq::devaccess::BOARD_PCI;
    vq::plugin::OpenCardWith({FuzzOpen, FuzzSend, FuzzRead, FuzzClose}, nullptr, &board);
}

void ReadResponses()
{
    using namespace vq::plugin;
    // Several responses from one input, as a machine reads them one after the other.
    while (gSize > 0) {
        GetCardDeviceType();
        ReadCardResponse();
        TypedResponse typed{};
        GetTypedResponse(&typed);
        char text[CARD_RESPONSE_MAX + 1];
        CopyResponseText(text, sizeof text);
        if (std::strlen(text) > LastCardResponse().count)
            __builtin_trap();
    }
}

void RunMachines(const uint8_t* data, size_t size)
{
    using namespace vq::plugin;
    using namespace vq::halyard;
    if (size == 0)
        return;
    ResetFramework();
    Machines() = MachineState{};
    FrameworkState& state = Framework();
    deviceConfig config{};
    const DeviceModule& module = ThisDeviceModule();
    module.CopyCapAndConfig(&state.selected, &config, data[0] % module.typeCount);
    state.deviceSelected = true;
    state.page.XResolution = state.page.YResolution = 2400;
    state.page.ImageHeight = 10;
    state.page.Exposure = data[0];
    state.page.PrePageFeed = data[0] & 1 ? 100 : 0;
    state.page.CutAfterPage = data[0] & 2;
    HalyardSettings settings = DefaultSettings();
    settings.OpegbPunchControl = data[0] & 4;
    state.settings.assign(reinterpret_cast<const uint8_t*>(&settings),
                          reinterpret_cast<const uint8_t*>(&settings) + sizeof settings);
    gData = data + 1;
    gSize = size - 1;
    gStatusesFromData = true;
    OpenFuzzCard();
    PluginContext context{};
    context.linesImaged = 10;
    vq::devaccess::PageImageParams params{};
    InitDeviceSetupFSM(&context);
    int r = 0;
    for (int i = 0; i < 400 && r == 0; ++i)
        r = ServiceDeviceSetupFSM(&context);
    r = 0;
    for (int i = 0; i < 400 && r == 0; ++i)
        r = ServiceStartPageFSM(&context, &params);
    InitAbortFSM();
    r = 0;
    for (int i = 0; i < 400 && r == 0; ++i)
        r = ServiceAbortFSM(&context);
    CloseCard(nullptr);
    gStatusesFromData = false;
}

void RecorderErrors(const uint8_t* data, size_t size)
{
    using namespace vq::plugin;
    if (size < 2)
        return;
    CardMachine m;
    m.deviceErrorClass = data[0];
    m.deviceErrorNumber = data[1];
    m.deviceErrorText.assign(reinterpret_cast<const char*>(data + 2), strnlen(reinterpret_cast<const char*>(data + 2),
                                                                              std::min<size_t>(size - 2, CARD_RESPONSE_MAX)));
    CardMachine remapped = m;
    vq::gunwale::RemapRecorderError(remapped);
    if (remapped.deviceErrorNumber != m.deviceErrorNumber) {
        const uint32_t code = remapped.deviceErrorNumber - vq::gunwale::RECORDER_CODE_BASE;
        bool listed = false;
        for (const ErrorTableEntry& e : vq::gunwale::ErrorTable())
            listed |= e.errorClass == 0 && e.number == remapped.deviceErrorNumber;
        if (remapped.deviceErrorClass != 0 || code < 1 || code > 999 || !listed)
            __builtin_trap();
    }
    CardMachine taken = m;
    vq::cutwater::TakeRecorderText(taken);
    if (taken.reportedText.size() > m.deviceErrorText.size())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static RacingClock clock;
    vq::plugin::SetFrameworkClock(&clock);
    gData = data;
    gSize = size;
    OpenFuzzCard();
    ReadResponses();
    vq::plugin::CloseCard(nullptr);
    RunMachines(data, size);
    RecorderErrors(data, size);
    vq::plugin::SetFrameworkClock(nullptr);
    return 0;
}
