// The oriel plug-in: the framework without a device-access library, with oriel's module,
// which writes each page to a file of the destination folder.
#include <array>
#include <cstring>
#include <sys/stat.h>

#include "platform/paths.h"
#include "plugins/devices/oriel/oriel_curves.h"
#include "plugins/devices/oriel/oriel_job.h"
#include "plugins/devices/oriel/oriel_naming.h"
#include "plugins/devices/oriel/oriel_output.h"
#include "plugins/devices/oriel/oriel_settings.h"
#include "plugins/devices/oriel/oriel_types.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/framework_init.h"
#include "plugins/framework/device_types.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"

namespace vq::oriel {

namespace {

using namespace vq::plugin;

// The GUIDs made here differ in the last byte alone: 0 to 7 for the device types and 0xFF for the
// plug-in itself.
constexpr PluginGUID Guid(uint8_t last)
{
    return {{0x6e, 0x21, 0xa4, 0x3c, 0x58, 0x0f, 0x47, 0x9b, 0xb2, 0x7d, 0x14, 0xc6, 0x83, 0x5a, 0xe0, last}};
}

constexpr PluginGUID kPluginGuid = Guid(0xFF);
constexpr std::array<PluginGUID, ORIEL_TYPE_COUNT> kTypeGuids = {Guid(0), Guid(1), Guid(2), Guid(3),
                                                                 Guid(4), Guid(5), Guid(6), Guid(7)};
// This array exists for the assertion below, which stops the build when two GUIDs are equal. A new
// type needs its GUID here as well as in kTypeGuids.
constexpr std::array<PluginGUID, ORIEL_TYPE_COUNT + 1> kAllGuids = {
    Guid(0), Guid(1), Guid(2), Guid(3), Guid(4), Guid(5), Guid(6), Guid(7), kPluginGuid};
static_assert(GuidsDistinct(kAllGuids.data(), kAllGuids.size()));

constexpr uint32_t ORIEL_DEVICE_CODE = 129;
constexpr uint32_t ORIEL_ERROR_CLASS = 25;

// The module hands this table over as a bare pointer without a count, so the ERROR_CLASS_CARD_END
// entry has to stay last.
const ErrorTableEntry kErrors[] = {
    {ORIEL_ERROR_CLASS, CREATE_ERROR, "create error", "The oriel plugin could not create a file in the destination folder"},
    {ORIEL_ERROR_CLASS, WRITE_ERROR, "write error", "The oriel plugin had a problem writing to the output file"},
    {ORIEL_ERROR_CLASS, CLOSE_ERROR, "close error", "The oriel plugin had a problem closing the output file"},
    {ORIEL_ERROR_CLASS, MARGIN_ERROR, "margin error",
     "There is not enough buffering to expand the left/right margins. Reduce margins or band size."},
    {ERROR_CLASS_CARD_END, 0, "", ""},
};

// Every error of a file plug-in is severe.
uint32_t ErrorStatus(uint32_t, uint32_t, int)
{
    return STATUS_SEVERE;
}

// What one page carries from one framework callback to the next. There is a single instance, so
// one page is in work at a time, and the settings are a copy taken at device setup that the later
// steps of the page read again.
struct PageState {
    int setupStep = 0;
    int startStep = 0;
    int abortStep = 0;
    int separation = 0;
    ZoneGeometry zones{};
    OutputPage output;
    OrielSettings settings{};
};
PageState gPage;

// Falls back to type 0, the module's default type, while no device is selected.
uint32_t SelectedType()
{
    const FrameworkState& state = Framework();
    return state.deviceSelected ? state.selected.deviceFlags[1] : 0;
}

// The coverage and the thumbnail flag are set before StartTimer, because from then on the timer
// thread shares them.
void Initialise(PluginContext*)
{
    LoadCurves(PluginFile().parent_path());
    Job::Instance().ResetCoverage();
    Job::Instance().MarkThumbnailMade();
    Job::Instance().StartTimer();
}

int OpenDevice(void*, PluginContext*, const devaccess::BoardEntry*)
{
    DebugPrint(3, "Open device %s\r\n", "oriel");
    DebugPrint(4, "Not used 1\r\n");
    return 0;
}

void CloseDevice(PluginContext*)
{
    DebugPrint(4, "Not used 2\r\n");
    DebugPrint(3, "Close device: %s\r\n", "oriel");
}

void ResetDevice() {}

// Starts a page. Besides its own step it puts startStep back to 1, which nothing else does:
// ServiceStartPageFSM leaves it at 2, and without the reset the next page would count as finished
// and its file would not be closed there.
int InitDeviceSetupFSM(PluginContext*)
{
    DebugPrint(4, "InitDeviceSetupFSM\r\n");
    FrameworkState& state = Framework();
    state.outputState = OUTPUT_IDLE;
    gPage.setupStep = 1;
    gPage.startStep = 1;
    gPage.settings = PageSettings();
    gPage.zones = ZonesFor(SelectedType(), OptionsOf(gPage.settings, SelectedType()).zones, state.page.XResolution,
                           state.page.YResolution);
    return 0;
}

// Returns 0 to be called again, 1 when done and -1 on error. There is no device to wait for, so
// the first call after InitDeviceSetupFSM moves to step 2 and the second reports the end.
int ServiceDeviceSetupFSM(PluginContext* context)
{
    switch (gPage.setupStep) {
    case 1:
        gPage.setupStep = 2;
        return 0;
    case 2:
        return 1;
    default:
        ReportPluginError(context, 0, 3, ORIGIN_DEVICE_SETUP);
        return -1;
    }
}

// The folder is a fixed-size field that may be filled to its last byte, hence the bounded length.
std::filesystem::path Destination(const OrielSettings& settings)
{
    const std::string folder(settings.VovaDestinationFolder,
                             strnlen(settings.VovaDestinationFolder, sizeof settings.VovaDestinationFolder));
    return platform::resolve_design_path(folder, platform::data_root());
}

int OpenOutputFile(PluginContext* context, devaccess::PageImageParams* params)
{
    const FrameworkState& state = Framework();
    const OrielSettings& settings = gPage.settings;
    const uint32_t type = SelectedType();
    const std::filesystem::path folder = Destination(settings);
    std::error_code ec;
    // The error code is not looked at: if the folder cannot be made, opening the file below fails
    // and the page ends with CREATE_ERROR.
    std::filesystem::create_directories(folder, ec);
    const std::string job = JobOwnName(
        std::string_view(state.page.JobName, strnlen(state.page.JobName, sizeof state.page.JobName)),
        state.page.PageNumber);
    // The probe uses lstat, so a dangling symbolic link counts as a taken name too. That agrees
    // with OutputPage::Open, whose O_EXCL refuses such a link.
    const OutputName name = BuildOutputFilename(folder, job, state.page.PageNumber, settings.OpegbForce8Dot3 != 0,
                                                type, [](const std::filesystem::path& path) {
                                                    struct stat st {};
                                                    return ::lstat(path.c_str(), &st) == 0;
                                                });
    // The former job is closed before PageOpened passes the new page's root and options to the
    // same Job object.
    if (!name.closesJob.empty())
        Job::Instance().Close(name.closesJob.string());
    // Kept for CloseOutputFile, which has to file the coverage under the separation chosen here.
    gPage.separation = name.separation;
    Job::Instance().PageOpened(name.jobRoot.string(), OptionsOf(settings, type));
    return gPage.output.Open(name.file.string(), state.page, params, context->linesPerBand, gPage.zones);
}

int WriteOutputBands(PluginContext* context, uint32_t*)
{
    return gPage.output.WriteBands(context);
}

// When Close returns false, because no file is open or closing it failed, no coverage is recorded
// and no countdown starts. Separations 8 to 11 have no ink keys and are passed as -1, but their
// pages still start the countdown.
void CloseOutputFile()
{
    std::array<float, MAX_ZONES> zones{};
    if (!gPage.output.Close(&zones))
        return;
    Job::Instance().PageClosed(gPage.separation < INK_SEPARATIONS ? gPage.separation : -1, zones,
                               CountdownTicks(gPage.settings.OpegbmpMakeTimeout));
}

// Returns 0 while lines remain and also on the call that closes the file; the next call returns 1.
// The step changes before the file is closed, so later calls do not close it again.
int ServiceStartPageFSM(PluginContext* context, void*)
{
    switch (gPage.startStep) {
    case 1: {
        const int32_t remaining = gPage.output.RemainingLines();
        const int32_t bottom = gPage.output.RemainingBottom();
        if (remaining <= 0 || (bottom > 0 && remaining <= bottom)) {
            gPage.startStep = 2;
            CloseOutputFile();
        }
        return 0;
    }
    case 2:
        return 1;
    default:
        ReportPluginError(context, 0, 3, ORIGIN_START_PAGE);
        return -1;
    }
}

void InitAbortFSM()
{
    // An aborted page's file is not left for the press half written.
    gPage.output.Abandon();
    // Step 1 is the abort entry of ServiceAbortFSM and step 2, set by InitEndJobFSM, the normal
    // end of a job.
    gPage.abortStep = 1;
}

void InitEndJobFSM(PluginContext*)
{
    gPage.abortStep = 2;
}

// Serves both the abort and the normal end: 1 and 2 log their case and go to 8, which reports the
// end on the following call. An unknown step is reported but returns 1, not -1 as in the other two
// machines, so the sequence ends there as well.
int ServiceAbortFSM(PluginContext* context)
{
    switch (gPage.abortStep) {
    case 1:
        DebugPrint(1, "Aborting sequence initiated\r\n");
        gPage.abortStep = 8;
        return 0;
    case 2:
        DebugPrint(1, "Normal end of job\r\n");
        gPage.separation = 0;
        gPage.abortStep = 8;
        return 0;
    case 8:
        return 1;
    default:
        ReportPluginError(context, 0, 3, ORIGIN_ABORT);
        return 1;
    }
}

void Shutdown(PluginContext*)
{
    Job::Instance().StopTimer();
}

void GetMenuOption(PluginMenuOptionQuery* query)
{
    // Index 0 is the one entry; for other indices the query is left as it came. The text takes 19
    // bytes with its terminator.
    if (query->index == 0) {
        std::strcpy(query->text, "Generate Thumbnail");
        query->kind = 1;
    }
}

int16_t DoMenuOption(PluginContext*, const PluginMenuOption* option)
{
    if (option->index != 0)
        return PLUGIN_HANDLED;
    // The running Job is asked first. When it has no root, for example because no page was opened
    // since the start, the root kept in the registry store by an earlier run is used, and with
    // neither there is nothing to do.
    std::string root = Job::Instance().JobRoot();
    if (root.empty())
        root = StoredJobRoot();
    if (root.empty())
        return PLUGIN_HANDLED;
    DebugPrint(5, "Calling OPDoMenuOption.CombineThumbnail(szJobRoot=%s)\r\n", root.c_str());
    Job::Instance().Close(root);
    return PLUGIN_HANDLED;
}

// Built once while the program's static objects are initialised, so SettingsItems, DefaultsA and
// the other table functions called here must already work at that time.
const DeviceModule kModule = [] {
    DeviceModule module{};
    module.pluginGuid = kPluginGuid;
    module.pluginName = "oriel";
    module.deviceCode = ORIEL_DEVICE_CODE;
    module.typeCount = ORIEL_TYPE_COUNT;
    module.typeGuids = kTypeGuids.data();
    module.defaultType = 0;
    module.errors = kErrors;
    module.ErrorStatus = ErrorStatus;
    module.settingsItems = SettingsItems();
    module.defaultSettings = &DefaultsA();
    module.settingsSize = sizeof(OrielSettings);
    // Taken with offsetof, so it follows the structure when fields are added in front of the tail.
    module.tailOffset = offsetof(OrielSettings, tail);
    module.dialogs = Dialogs();
    module.dialogTemplates = DialogTemplates();
    module.optionLists = OptionLists();
    module.GetMenuOption = GetMenuOption;
    module.DoMenuOption = DoMenuOption;
    module.PluginInitialise = Initialise;
    module.CopyCapAndConfig = CopyCapAndConfig;
    module.OpenDevice = OpenDevice;
    module.ResetDevice = ResetDevice;
    module.InitDeviceSetupFSM = InitDeviceSetupFSM;
    module.ServiceDeviceSetupFSM = ServiceDeviceSetupFSM;
    module.ServiceStartPageFSM = ServiceStartPageFSM;
    module.InitAbortFSM = InitAbortFSM;
    module.InitEndJobFSM = InitEndJobFSM;
    module.ServiceAbortFSM = ServiceAbortFSM;
    module.CloseDevice = CloseDevice;
    module.PluginShutdown = Shutdown;
    module.OpenOutputFile = OpenOutputFile;
    module.WriteOutputBands = WriteOutputBands;
    module.outputErrorClass = ORIEL_ERROR_CLASS;
    module.DefaultSettingsFor = DefaultSettingsFor;
    module.DialogFor = DialogFor;
    return module;
}();

}  // namespace

}  // namespace vq::oriel

// Everything else in the file has internal linkage; this function is the way to the module. The
// reference stays valid until static objects are destroyed.
const vq::plugin::DeviceModule& vq::plugin::ThisDeviceModule()
{
    return vq::oriel::kModule;
}
