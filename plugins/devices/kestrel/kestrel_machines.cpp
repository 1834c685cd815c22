/*
 * Drives one page through set-up and page start as two step machines, each service call doing the
 * one step stored in tiderow's shared CardMachine and leaving there the step for the next call.
 * InitDeviceSetupFSM comes first for a page, as it hands both machines their starting steps. The
 * switches take the steps that need kestrel's settings or tables and pass the rest to
 * CardSetupStep and CardStartStep, steered by the specs and step lists near the top. Punch links
 * and media names come from KestrelTables, the user's choices from PageSettings.
 */
#include "plugins/devices/kestrel/kestrel_machines.h"

#include <string>
#include <vector>

#include "devaccess/output_driver.h"
#include "plugins/devices/kestrel/kestrel_tables.h"
#include "plugins/devices/tiderow/tiderow_machines.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"

namespace vq::kestrel {

using namespace vq::plugin;

namespace {

// The numbers are labels and not the running order: after the error is cleared the steps go 13,
// 14, 15, then 16 or straight to 17, then 18, 20, 19 and the spec's ready step.
enum SetupStep {
    SDS_GET_TYPE = 2,
    SDS_CHECK_TYPE = 3,
    SDS_GET_SOFTWARE = 5,
    SDS_SOFTWARE = 6,
    SDS_GET_HARDWARE = 7,
    SDS_HARDWARE = 8,
    SDS_START_PAGE = 11,
    SDS_CLEAR_ERROR = 12,
    SDS_REVERSE_VIDEO = 13,
    SDS_SWITCH = 14,
    SDS_RESOLUTION = 15,
    SDS_EXPOSURE = 16,
    SDS_JOB_NAME = 17,
    SDS_MEDIA = 18,
    SDS_ONLINE = 19,
    SDS_PUNCHES = 20,
    SDS_POLL = 21,
    SDS_STOPPED = 27,
    // A page that asks for a cut: kestrel cannot cut, and the page's lines would go nowhere.
    SDS_CUT_REFUSED = 28,
};

enum StartStep {
    SSP_SETTLE = 1,
    SSP_WAIT = 2,
    SSP_DIMENSIONS = 5,
    SSP_END_PAGE = 6,
    SSP_COMPLETE = 7,
    SSP_POLL = 8,
    SSP_FINISHED = 12,
};

// Third byte of each engine record; the same number as KESTREL_ERROR_CLASS, which is matched
// against incoming errors instead.
constexpr uint8_t ENGINE_FAMILY = 27;
constexpr int32_t START_PAGE_SETTLE_MS = 175;

// A command the recorder does not support ends the machine as through: the rest of the
// set-up is skipped; the page still ends with End Page, which the recorder answers.
const MachineSpec kSetup = [] {
    MachineSpec spec = SetupMachineSpec(SDS_POLL, false);
    spec.unsupportedStep = spec.readyStep;
    return spec;
}();
// Serves the steps that reach the default case. SDS_HARDWARE, SDS_ONLINE and SDS_CLEAR_ERROR are
// named here too, but the switch in ServiceDeviceSetupFSM takes them before CardSetupStep sees
// them.
const OpeningSteps kOpening = {SDS_GET_SOFTWARE, SDS_SOFTWARE,   SDS_GET_HARDWARE, SDS_HARDWARE,
                               SDS_ONLINE,       SDS_START_PAGE, SDS_CLEAR_ERROR};
const MachineSpec kStart = [] {
    MachineSpec spec = StartMachineSpec(SSP_POLL, false, SSP_DIMENSIONS);
    spec.unsupportedStep = spec.readyStep;
    return spec;
}();
// kestrel neither advances nor cuts: End Page, then done.
const ClosingSteps kClosing = {SSP_END_PAGE, SSP_COMPLETE, 0, 0, -1, -1, -1, -1, SSP_FINISHED};

// Rows are keyed by class and number. Numbers 2 and 3 are the ones ErrorStatus grades by origin; a
// new row goes before the closing ERROR_CLASS_CARD_END one.
const ErrorTableEntry kErrors[] = {
    {KESTREL_ERROR_CLASS, 1, "online", "The kestrel recorder is ready"},
    {KESTREL_ERROR_CLASS, 2, "offline/busy", "The kestrel recorder is offline or busy"},
    {KESTREL_ERROR_CLASS, 3, "change takeup", "The takeup cassette needs to be emptied/changed"},
    {KESTREL_ERROR_CLASS, 16, "kestrel Cmd Error", "An error has occurred on the kestrel during processing."},
    {KESTREL_ERROR_CLASS, 17, "Cmd Rejected", "The command cannot be performed in the current machine status."},
    {KESTREL_ERROR_CLASS, 18, "-- BUSY --", "The command is not implemented on this machine."},
    {ERROR_CLASS_CARD_END, 0, "", ""},
};

CardMachine& M()
{
    return tiderow::Machines();
}

// `status` is the result of a command already sent, because the callers write the send as an
// argument and it runs before this body does. `next` is the step that should follow it.
int Command(PluginContext* context, int& step, const MachineSpec& spec, uint8_t status, int next)
{
    return CardCommand(context, M(), step, spec, status, next);
}

// A medium missing from the table is no failure: the step moves on to the punches and nothing is
// sent. The default selection "None" takes this path unless a medium bears that name.
int SelectMedia(PluginContext* context, int& step, const KestrelSettings& s)
{
    const std::string_view selection = FieldText(s.szMediaSelection);
    const int index = MediaIndex(selection);
    if (index < 0) {
        DebugPrint(3, "Not selecting media, NOT FOUND(%.*s)\r\n", static_cast<int>(selection.size()),
                   selection.data());
        step = SDS_PUNCHES;
        return 0;
    }
    const MediaRecord& medium = KestrelTables().media[static_cast<size_t>(index)];
    DebugPrint(1, "Selecting media (%d) named: %s\r\n", index, medium.name);
    const std::string name(FieldText(medium.name));
    std::vector<uint8_t> data(name.begin(), name.end());
    // The name goes out with its NUL, so a name of 4 letters makes 5 data bytes.
    data.push_back(0);
    return Command(context, step, kSetup, SendEngine(ENGINE_MEDIA_SELECT, data), SDS_PUNCHES);
}

}  // namespace

// The second byte counts the data alone, without the three leading bytes. Asking for the punch
// table with the single byte 1 sends 31, 1, 27, 1. Data past 252 bytes is cut off without an
// error, which keeps the whole record within 255 bytes.
uint8_t SendEngine(uint8_t command, std::span<const uint8_t> data)
{
    const size_t length = std::min<size_t>(data.size(), 252);
    std::vector<uint8_t> record = {command, static_cast<uint8_t>(length), ENGINE_FAMILY};
    record.insert(record.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
    return SendEngineCommand(record.data());
}

std::span<const ErrorTableEntry> ErrorTable()
{
    return kErrors;
}

// The origin matters for just three cases, tested first. Class 27 number 3 gives 0x3FFE when it
// comes from the start page and 0x0FFE otherwise, and class 5 number 4 gives 0x2FFE or 0x0FFE.
// Whatever is not listed, such as class 27 number 16, is 0x3FFE from either origin.
uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin)
{
    const bool startPage = origin == ORIGIN_START_PAGE;
    if (errorClass == 2 && number == 128)
        return startPage ? 0x3FFE : 0x0FFE;
    if (errorClass == 5 && number == 4)
        return startPage ? 0x2FFE : 0x0FFE;
    if (errorClass == KESTREL_ERROR_CLASS && (number == 2 || number == 3))
        return startPage ? 0x3FFE : 0x0FFE;
    return 0x3FFE;
}

// A punch with link 0 adds no bits, so enabling one the recorder lacks has no effect. With punches
// 0 and 2 enabled and links 1 and 4 in the table, the mask is 5.
uint32_t PunchMask(const KestrelSettings& settings)
{
    uint32_t mask = 0;
    for (size_t p = 0; p < PUNCH_COUNT; ++p)
        if (settings.bPunchEnable[p])
            mask |= KestrelTables().punches[p].link;
    return mask;
}

// The comparison minds case, unlike the one in ReferenceCode. With two media of the same name the
// first wins, and entries from mediaCount on are not looked at.
int MediaIndex(std::string_view selection)
{
    const Tables& tables = KestrelTables();
    for (size_t i = 0; i < tables.mediaCount && i < MEDIA_COUNT; ++i) {
        const std::string_view name = FieldText(tables.media[i].name);
        DebugPrint(2, "Test selection (%.*s) v. string %d (%s)\r\n", static_cast<int>(selection.size()),
                   selection.data(), static_cast<int>(i), tables.media[i].name);
        if (name == selection)
            return static_cast<int>(i);
    }
    return -1;
}

// Answers 0 even for a page it refuses; the refusal shows later, through the step or the output
// state left behind.
int InitDeviceSetupFSM(PluginContext*)
{
    const PageRecord& page = Framework().page;
    DebugPrint(4, "InitDeviceSetupFSM\r\n");
    CardMachine& m = M();
    InitCardPage(m, SDS_GET_TYPE, SSP_SETTLE, SSP_FINISHED);
    if (page.CutAfterPage || page.ImageHeight <= 0) {
        DebugPrint(0, "Cut and Advance NOT SUPPORTED!\r\n");
        // A page with an image gets the refusing step in place of the normal first one, so the
        // next service call reports the failure. A page without height has nothing to image and
        // goes to the feed state instead.
        if (page.ImageHeight > 0) {
            m.setupStep = SDS_CUT_REFUSED;
            Framework().outputState = OUTPUT_IDLE;
        } else {
            Framework().outputState = OUTPUT_WEIRD_FEED_STATE;
        }
    }
    return 0;
}

int ServiceDeviceSetupFSM(PluginContext* context)
{
    CardMachine& m = M();
    const PageRecord& page = Framework().page;
    // A reference into the shared machine, so assigning to `step` here or in a helper is what
    // moves the next call on.
    int& step = m.setupStep;
    const KestrelSettings s = PageSettings();
    switch (step) {
    case SDS_CUT_REFUSED:
        return FailStep(context, m, step, kSetup, 0, 4, "kestrel cannot cut: the page was not imaged");
    case SDS_GET_TYPE:
        return Command(context, step, kSetup, GetCardDeviceType(), SDS_CHECK_TYPE);
    case SDS_CHECK_TYPE:
        // Any answer but 2 stops the set-up here with -1, before a page setting has gone to the
        // recorder.
        if (CheckCardTarget(context, "AV") != 2) {
            step = SDS_STOPPED;
            return -1;
        }
        step = SDS_GET_SOFTWARE;
        return 0;
    case SDS_HARDWARE:
        return LogRevision(step, "Hardware", SDS_START_PAGE);
    case SDS_CLEAR_ERROR:
        return Command(context, step, kSetup, ClearCardError(), SDS_REVERSE_VIDEO);
    case SDS_REVERSE_VIDEO:
        return Command(context, step, kSetup, SetReverseVideo(page.ImageNegate != 0), SDS_SWITCH);
    case SDS_SWITCH: {
        // Any non-zero value goes out as 1, giving the record 34, 1, 27, 1.
        const uint8_t on = s.tail.XSpareOne != 0 ? 1 : 0;
        return Command(context, step, kSetup, SendEngine(ENGINE_SWITCH, {&on, 1}), SDS_RESOLUTION);
    }
    case SDS_RESOLUTION:
        // A base value of 0, which is the default, skips the exposure step, so no exposure command
        // is sent for the page.
        return Command(context, step, kSetup, SetResolution(page.XResolution, page.YResolution),
                       s.Opegfilter != 0 ? SDS_EXPOSURE : SDS_JOB_NAME);
    case SDS_EXPOSURE:
        DebugPrint(0, "kestrel light values: Base(%d) Fine(%d) Focus(%d)\r\n", s.Opegfilter, s.Opegbias, s.Opegfocus);
        return Command(context, step, kSetup, SetExposure(s.Opegfilter, s.Opegfocus), SDS_JOB_NAME);
    case SDS_JOB_NAME:
        return Command(context, step, kSetup, SendJobName(PageJobName(page)), SDS_MEDIA);
    case SDS_MEDIA:
        return SelectMedia(context, step, s);
    case SDS_PUNCHES:
        // The mask may be 0 when no enabled punch has a link; DoPunches is called all the same,
        // with the reference code and both offsets.
        return Command(context, step, kSetup,
                       DoPunches(ReferenceCode(FieldText(s.szReferencePoint), s.bCenterOnReferencePoint != 0),
                                 s.fsImageOffset, s.ssImageOffset, static_cast<int32_t>(PunchMask(s))),
                       SDS_ONLINE);
    case SDS_ONLINE:
        // Last of the steps set here: success leads to the spec's ready step, the same one an
        // unsupported command jumps to.
        return Command(context, step, kSetup, IsDeviceOnline(), kSetup.readyStep);
    default:
        return CardSetupStep(context, m, step, kSetup, kOpening, {});
    }
}

// Goes from the settle wait to the page size and End Page, then through SSP_COMPLETE to
// SSP_FINISHED. The settle and wait steps share one helper, which is given the step to go to
// afterwards.
int ServiceStartPageFSM(PluginContext* context, void* pageParams)
{
    CardMachine& m = M();
    const auto* params = static_cast<const devaccess::PageImageParams*>(pageParams);
    int& step = m.startStep;
    switch (step) {
    case SSP_SETTLE:
    case SSP_WAIT:
        return StartPageSettle(m, step, SSP_SETTLE, START_PAGE_SETTLE_MS, SSP_DIMENSIONS);
    case SSP_DIMENSIONS:
        // Without page parameters the size goes out as 0 by 0.
        return Command(context, step, kStart, SetPageDimensions(params ? params->pw : 0, params ? params->ph : 0),
                       SSP_END_PAGE);
    case SSP_COMPLETE:
        DebugPrint(3, "Imaging COMPLETE\r\n");
        step = SSP_FINISHED;
        return 0;
    default:
        return CardStartStep(context, m, step, kStart, kClosing);
    }
}

}  // namespace vq::kestrel
