/*
 * Implements a device module without hardware: its machines bump counters and follow the choices a
 * test makes in gControl. The tables and callbacks are gathered in kModule, which ThisDeviceModule
 * hands out, or a copy naming an access library once UseCardModule has set one. A device setup
 * begins with InitDeviceSetup, which restarts the step count, and ServiceDeviceSetup then answers
 * 0 until the chosen number of steps is used up. Nothing here resets gControl, so its counters add
 * up until a test clears them.
 */
#include "plugins/framework/testing/test_module.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/device_types.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"
#include "plugins/framework/rip_pipe.h"

namespace vq::plugin::test {

namespace {

// The test GUIDs share fifteen bytes and differ in the last: 0 to 22 for the device types, 0xFF
// for the plug-in itself.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0x5c, 0x3e, 0x71, 0x0a, 0x92, 0x4d, 0x4b, 0x1f, 0xa6, 0x08, 0x3d, 0xe1, 0x57, 0x20, 0xc4, last}};
}

constexpr PluginGUID kPluginGuid = Guid(0xFF);
constexpr std::array<PluginGUID, TEST_TYPE_COUNT> kTypeGuids = [] {
    std::array<PluginGUID, TEST_TYPE_COUNT> guids{};
    for (uint8_t i = 0; i < TEST_TYPE_COUNT; ++i)
        guids[i] = Guid(i);
    return guids;
}();
// Joins the type GUIDs and the plug-in's own so that the assertion below rejects a duplicate at
// compile time.
constexpr std::array<PluginGUID, TEST_TYPE_COUNT + 1> kAllGuids = [] {
    std::array<PluginGUID, TEST_TYPE_COUNT + 1> all{};
    for (size_t i = 0; i < TEST_TYPE_COUNT; ++i)
        all[i] = kTypeGuids[i];
    all[TEST_TYPE_COUNT] = kPluginGuid;
    return all;
}();
static_assert(GuidsDistinct(kAllGuids.data(), kAllGuids.size()));

constexpr int32_t kFilmResolutions[] = {1200, 2400, 2540};
constexpr int32_t kPlateResolutions[] = {-1200, 2400};
// Each value list is as long as its resolution list, three for film and two for plate; change them
// together.
constexpr uint32_t kFilmValues[] = {6500000, 13000000, 17500000};
constexpr uint32_t kPlateValues[] = {6500000, 13000000};

// Static storage, because the type record keeps a pointer to its name after TypeRecord returns.
char gTypeNames[TEST_TYPE_COUNT][32];

// Odd indexes are plate types and even ones film, and the width grows with the index: type 3 is a
// plate type of width 14.5 + 3 = 17.5. The index must be below TEST_TYPE_COUNT, or the name is
// written outside its array; CopyCapAndConfig checks this.
DeviceTypeRecord TypeRecord(uint32_t index)
{
    std::snprintf(gTypeNames[index], sizeof gTypeNames[index], "Test Type %02u", index);
    const bool plate = index % 2 == 1;
    DeviceTypeRecord type{};
    type.name = gTypeNames[index];
    type.kindWord = 0x1440;
    type.flags = 0x400;
    type.xResolutions = plate ? std::span<const int32_t>(kPlateResolutions) : std::span<const int32_t>(kFilmResolutions);
    type.yResolutions = type.xResolutions;
    type.perResolution = plate ? std::span<const uint32_t>(kPlateValues) : std::span<const uint32_t>(kFilmValues);
    type.sizesWord = 1;
    type.maxWidth = 14.5f + static_cast<float>(index);
    type.maxLength = 24.0f;
    return type;
}

dictstruction Item(uint32_t type, const char* name, uint32_t offset, uint32_t size, int32_t minimum, int32_t maximum)
{
    dictstruction item{};
    item.type = type;
    item.text1 = "";
    item.text2 = "";
    item.name = name;
    item.offset = offset;
    item.size = size;
    item.minimum = minimum;
    item.maximum = maximum;
    return item;
}

// The order matters: the dialog objects and AdjustDoobris refer to these items by their zero-based
// position. The common tail and the end item are not listed, as the framework's template adds
// them.
const std::array<dictstruction, 6> kItems = {
    Item(DICT_TYPE_INTEGER, "/VovaMaxPageWidth", 0, 0, 0, 3600),
    Item(DICT_TYPE_INTEGER, "/VovaMaxPageDepth", 4, 0, 0, 6912),
    Item(DICT_TYPE_INTEGER, "/TestExposure", offsetof(TestSettings, TestExposure), 0, 0, 255),
    Item(DICT_TYPE_BYTES, "/TestBoard", offsetof(TestSettings, TestBoard), 32, 0, 0),
    Item(DICT_TYPE_BOOLEAN, "/TestPunch", offsetof(TestSettings, TestPunch), 0, 0, 1),
    Item(DICT_TYPE_FLOAT, "/TestGain", offsetof(TestSettings, TestGain), 0, 0, 0),
};

// Fields not named here stay zero, the tail included; the framework writes the tail's own defaults
// when it fills a record.
const TestSettings kDefaults = [] {
    TestSettings settings{};
    settings.TestExposure = 128;
    std::strcpy(settings.TestBoard, "Board 1");
    settings.TestPunch = 1;
    settings.TestGain = 1.5f;
    return settings;
}();

// The fourth value is a position in kItems (2 exposure, 3 board, 4 punch). The values from 1001 to
// 1004 are control numbers in kDialogItems, and 1000 and 1002 are the labels beside the first two.
const Doobri kObjects[] = {
    {1, 1, 0, 2, 0, 0, 1001, 0, 1000, 0},            // exposure: numeric edit
    {TEST_LIST_ID, DOOBRI_LIST, 0, 3, 0, 0, 1003, 0, 1002, 0},  // board: combo box
    {3, 0, 0, 4, 0, 0, 1004, 0, 0, 0},               // punch: check box
};
const DialogDefinition kDialogs[] = {{TEST_DIALOG_ID, TEST_TEMPLATE_ID, kObjects}};

const PluginDialogItem kDialogItems[] = {
    {1, DIALOG_PUSH_BUTTON, "OK", 130, 7, 50, 14, 0, 0},
    {2, DIALOG_PUSH_BUTTON, "Cancel", 130, 24, 50, 14, 0, 0},
    {1000, DIALOG_STATIC_TEXT, "&Exposure:", 7, 9, 50, 8, 0, 0},
    {1001, DIALOG_EDIT, "", 60, 7, 60, 12, DIALOG_STYLE_NUMBER, 0},
    {1002, DIALOG_STATIC_TEXT, "&Board:", 7, 26, 50, 8, 0, 0},
    {1003, DIALOG_DROP_DOWN_LIST, "", 60, 24, 60, 40, 0, 0},
    {1004, DIALOG_CHECK_BOX, "&Punch", 7, 43, 110, 10, 0, 0},
};
const PluginDialogTemplate kDialog = {"Test recorder", 187, 60, 8, "Sans Serif", 7, kDialogItems};
const DialogTemplateEntry kTemplates[] = {{TEST_TEMPLATE_ID, &kDialog}};

const char* const kBoards[] = {"Board 1", "Board 2", "A longer board name", ""};
const OptionList kLists[] = {{TEST_LIST_ID, kBoards}};

const ErrorTableEntry kErrors[] = {
    {20, 2, "Busy (aborted) 2", "Busy (aborted) 2"},
    {20, 83, "Imager busy", "The recorder is busy servicing another rip"},
    {ERROR_CLASS_CARD_END, 0, "", ""},
};

TestModuleControl gControl;
int32_t gSetupSteps = 0;

// The same error is severe while a page is being started and a warning at any other origin. Errors
// not matched here answer 0.
uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin)
{
    if (errorClass == 20 && (number == 2 || number == 10 || number == 83))
        return origin == ORIGIN_START_PAGE ? STATUS_SEVERE : STATUS_WARNING;
    return 0;
}

// Hides the punch check box, item 4 of kItems, for types 20 to 22. The bit is only set and not
// cleared, so switching back to a lower type needs fresh objects.
void AdjustDoobris(Doobri* objects, uint32_t count, const deviceCapabilities& type)
{
    for (uint32_t i = 0; i < count; ++i)
        if (objects[i].item == 4 && type.deviceFlags[1] >= TEST_FIRST_TYPE_WITHOUT_PUNCH)
            objects[i].state |= DOOBRI_HIDDEN;
}

// Index 0 is the one command; for a higher index the query is left as it came.
void GetMenu(PluginMenuOptionQuery* query)
{
    if (query->index == 0) {
        std::strcpy(query->text, "Clean head");
        query->kind = 1;
    }
}

int16_t DoMenu(PluginContext*, const PluginMenuOption* option)
{
    gControl.lastMenuCommand = static_cast<int32_t>(option->index);
    return PLUGIN_HANDLED;
}

void Initialise(PluginContext*)
{
    ++gControl.initialiseCalls;
    DebugPrint(0, "testrec ready\r\n");
}

void CopyCapAndConfig(deviceCapabilities* capabilities, deviceConfig* config, uint32_t index)
{
    // An index past the last type gets the common defaults, which also keeps it away from
    // TypeRecord's name array.
    if (index >= TEST_TYPE_COUNT) {
        DebugPrint(1, "UnKnown Device Type(%d)\r\n", static_cast<int>(index));
        SetCommonDefaults(capabilities, config);
        return;
    }
    FillDeviceType(TypeRecord(index), index, capabilities, config);
}

int OpenDevice(void*, PluginContext*, const devaccess::BoardEntry*)
{
    return 0;
}

void ResetDevice() {}

int InitDeviceSetup(PluginContext*)
{
    ++gControl.initDeviceSetupCalls;
    // Without this, a second setup would go on from the first one's count and be ready too early.
    gSetupSteps = 0;
    Framework().outputState = gControl.feedState;
    return 0;
}

int ServiceDeviceSetup(PluginContext* context)
{
    ++gControl.setupCalls;
    ++gControl.deviceCommands;
    // Either field being nonzero selects the error, and the step count does not advance while it
    // does.
    if (gControl.setupErrorClass || gControl.setupErrorNumber) {
        ReportPluginError(context, gControl.setupErrorClass, gControl.setupErrorNumber, ORIGIN_DEVICE_SETUP);
        return -1;
    }
    // The count is compared before it is raised: with setupSteps at 2 the calls answer 0, 0, 1,
    // and with 0 the first call is ready.
    return gSetupSteps++ < gControl.setupSteps ? 0 : 1;
}

// Takes every delivered line at once. For an image 100 lines high, a delivered count of 60 answers
// 0 and one of 100 answers 1, which ends the page.
int ServiceStartPage(PluginContext* context, void*)
{
    ++gControl.deviceCommands;
    context->linesConsumed = context->linesDelivered;
    context->linesImaged = context->linesDelivered;
    return context->linesImaged >= Framework().page.ImageHeight ? 1 : 0;
}

void InitAbort() {}
void InitEndJob(PluginContext*) {}

int ServiceAbort(PluginContext*)
{
    ++gControl.abortSteps;
    return 1;
}

void CloseDevice(PluginContext*)
{
    ++gControl.closeCalls;
}

void Shutdown(PluginContext*)
{
    ++gControl.shutdownCalls;
}

const DeviceModule kModule = [] {
    DeviceModule module{};
    module.pluginGuid = kPluginGuid;
    module.pluginName = TEST_PLUGIN_NAME;
    module.deviceCode = TEST_DEVICE_CODE;
    module.typeCount = TEST_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = 0;
    module.errors = kErrors;
    module.ErrorStatus = ErrorStatus;
    module.settingsItems = kItems;
    module.defaultSettings = &kDefaults;
    module.settingsSize = sizeof(TestSettings);
    module.tailOffset = offsetof(TestSettings, tail);
    module.dialogs = kDialogs;
    module.dialogTemplates = kTemplates;
    module.optionLists = kLists;
    module.AdjustDoobris = AdjustDoobris;
    module.GetMenuOption = GetMenu;
    module.DoMenuOption = DoMenu;
    module.answersGetFlags = true;
    module.PluginInitialise = Initialise;
    module.CopyCapAndConfig = CopyCapAndConfig;
    module.OpenDevice = OpenDevice;
    module.ResetDevice = ResetDevice;
    module.InitDeviceSetupFSM = InitDeviceSetup;
    module.ServiceDeviceSetupFSM = ServiceDeviceSetup;
    module.ServiceStartPageFSM = ServiceStartPage;
    module.InitAbortFSM = InitAbort;
    module.InitEndJobFSM = InitEndJob;
    module.ServiceAbortFSM = ServiceAbort;
    module.CloseDevice = CloseDevice;
    module.PluginShutdown = Shutdown;
    return module;
}();

}  // namespace

}  // namespace vq::plugin::test

namespace vq::plugin {

namespace {
// Copied during start-up; kModule stands earlier in the same source file, so it is already built
// by then.
DeviceModule gCardModule = test::kModule;
}  // namespace

// The choice is made anew on each call, so a reference obtained before UseCardModule still names
// the earlier module.
const DeviceModule& ThisDeviceModule()
{
    return gCardModule.accessLibrary ? gCardModule : test::kModule;
}

// Keeps the pointer and not the text, so the string must outlive its use.
void test::UseCardModule(const char* library)
{
    gCardModule.accessLibrary = library;
}

}  // namespace vq::plugin

extern "C" vq::plugin::test::TestModuleControl* vq_framework_test_control()
{
    return &vq::plugin::test::gControl;
}

extern "C" void vq_framework_test_debug_level(uint32_t level)
{
    vq::plugin::SetDebugLevel(level);
}

extern "C" bool vq_framework_test_pipe_idle()
{
    return vq::plugin::RipPipeWriteDone(10000);
}
