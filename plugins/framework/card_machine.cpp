/*
 * Holds the steps that card modules share for setting up, starting and ending a page, and for
 * aborting. A module's service call sends the command of the current step, and OnStatus turns the
 * card's status into the next step: on to the following one, into polling while the recorder is
 * busy, or into the error steps. CardMachine carries what must survive between calls, such as the
 * command to repeat, the step after it and the last error, while MachineSpec holds the step
 * numbers and texts of one machine. Nothing here loops until the card is ready; a wait returns 0
 * and leaves the step for the next call.
 */
#include "plugins/framework/card_machine.h"

#include <cstring>

#include "plugins/framework/card_commands.h"
#include "plugins/framework/card_page_output.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/device_types.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_clock.h"
#include "plugins/framework/framework_state.h"

namespace vq::plugin {

namespace {

// Spaces out the polls in StartPagePoll, for the steps where the spec asks for it.
constexpr uint64_t BUSY_POLL_INTERVAL_MS = 1000;
// From End Page on, a busy recorder is at work on the page it was given: its wait is said
// only once it lasts longer than the recorder takes to end a page.
constexpr uint64_t BUSY_AFTER_END_PAGE_SAID_AFTER_MS = 3000;
// A page whose last lines do not reach the card for this long ends anyway (and fails as
// short), rather than waiting for ever.
constexpr uint64_t END_PAGE_STALL_MS = 2000;

// `again` is the command step a busy recorder did not take, `next` the step after it,
// `proceed` where a plain "done" goes.
int OnStatus(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec, uint8_t status, int again,
             int next, int proceed)
{
    // Kept for the polls that may follow, as CardPoll calls back with these two. After a command a
    // plain "done" goes on to the next step; after a poll it goes back to the command, which the
    // busy recorder had not taken.
    m.next = next;
    m.retry = again;
    const CardStep outcome = DispatchCardStatus(context, status, spec.origin);
    if (outcome == CardStep::Poll) {
        // endPageDue drops to false when CardEndPage sends End Page, and is false from the start
        // on a page without image lines, so both cases get the longer delay.
        const bool afterEndPage = spec.origin == ORIGIN_START_PAGE && !m.endPageDue;
        NoteRecorderBusy(context, m.busy, afterEndPage ? BUSY_AFTER_END_PAGE_SAID_AFTER_MS : BUSY_SAID_AFTER_MS);
    } else {
        EndRecorderBusy(context, m.busy);
    }
    switch (outcome) {
    case CardStep::Poll:
        if (spec.origin == ORIGIN_START_PAGE)
            m.busyMs = NowMs();
        step = spec.pollStep;
        return 0;
    case CardStep::Continue:
        step = proceed;
        return 0;
    case CardStep::ReadResponse:
        if (spec.origin != ORIGIN_ABORT)
            DebugPrint(4, "Get NX5 Response\r\n");
        ReadCardResponse();
        // An answer means the command was taken, so even when a poll brings it the machine goes on
        // to `next` and does not repeat the command.
        step = next;
        return 0;
    case CardStep::Unsupported: {
        const bool startPage = spec.origin == ORIGIN_START_PAGE;
        // End Page comes once the page's raster is on the card: passed over, it would report
        // a page imaged that no film holds. End Job at the job's end: its media out would pass
        // for a job ended.
        const bool endJob = spec.origin == ORIGIN_ABORT && again == m.endJobStep;
        if (!spec.refusalIsError && !(startPage && again == m.endPageStep) && !endJob) {
            // Passed over before End Page, a command never ends the page: End Page still goes,
            // and the recorder's answer to it decides.
            const bool ends = spec.unsupportedStep >= 0 && !(startPage && m.endPageDue);
            // A negative unsupportedStep means the machine has no special place to go, and the
            // refused command is simply skipped.
            step = ends ? spec.unsupportedStep : next;
            return 0;
        }
        // A refused command is an error of the page: the recorder says why.
        m.refused = true;
        // `refused` makes CardDeviceError read the coming answer as a refusal rather than as a
        // device error.
        step = spec.getErrorStep;
        return 0;
    }
    case CardStep::DeviceError:
        m.refused = false;
        step = spec.getErrorStep;
        return 0;
    case CardStep::Failed:
    default:
        step = spec.failedStep;
        return -1;
    }
}

// The tail steps in the order every machine numbers them.
enum TailOffset { POLL, GET_ERROR, WRITE_ERROR, READ_ERROR, READY, DEVICE_ERROR, STOPPED };

// Numbers the seven tail steps upwards from pollStep, so a module must keep that run free. With
// pollStep 20, get error is 21, write error 22, read error 23, ready 24, device error 25 and
// stopped 26.
MachineSpec TailSpec(int origin, int pollStep, int failedStep, bool refusalIsError, const char* name,
                     DeviceErrorRemap remap)
{
    // These values are matched to MachineSpec's members by position, so reordering the struct's
    // members would change their meaning here.
    MachineSpec spec{origin, pollStep + POLL, pollStep + GET_ERROR, pollStep + DEVICE_ERROR, failedStep,
                     refusalIsError, name};
    spec.writeErrorStep = pollStep + WRITE_ERROR;
    spec.readErrorStep = pollStep + READ_ERROR;
    spec.readyStep = pollStep + READY;
    spec.remap = remap;
    return spec;
}

}  // namespace

// Setup fails into its own stopped step, where CardTailStep answers 0 from then on, so a failed
// setup never looks ready.
MachineSpec SetupMachineSpec(int pollStep, bool refusalIsError, DeviceErrorRemap remap)
{
    MachineSpec spec = TailSpec(ORIGIN_DEVICE_SETUP, pollStep, pollStep + STOPPED, refusalIsError, "SDSFSM", remap);
    spec.getErrorFormat = "ServiceDeviceSetupFSM error; NX5Ret(0x%x)\r\n";
    spec.badStateFormat = "Bad state(0x%x) SDSFSM\r\n";
    return spec;
}

MachineSpec StartMachineSpec(int pollStep, bool refusalIsError, int busySpacedAbove, DeviceErrorRemap remap)
{
    // The failed step is the ready step here: the failing call returns the error, and the next one
    // returns 1 as finished.
    MachineSpec spec = TailSpec(ORIGIN_START_PAGE, pollStep, pollStep + READY, refusalIsError, "SSPFSM", remap);
    spec.getErrorFormat = "ServiceStartPageFSM error; NX5Ret(0x%x)\r\n";
    spec.badStateFormat = "I'm in a bad state(0x%x) SSPFSM\r\n";
    spec.busySpacedAbove = busySpacedAbove;
    return spec;
}

MachineSpec AbortMachineSpec(int pollStep, DeviceErrorRemap remap)
{
    // An abort also fails into ready, so that it comes to an end even when the card reports
    // errors. Refusals are not errors here, apart from the End Job case in OnStatus.
    MachineSpec spec = TailSpec(ORIGIN_ABORT, pollStep, pollStep + READY, false, "SAFSM", remap);
    spec.getErrorFormat = "ServiceAbortFSM error; NX5Ret(0x%x)\r\n";
    spec.badStateFormat = "Bad State (0x%x) in SAPFSM\r\n";
    return spec;
}

// Chooses where the page begins: image lines need setup and then start, a page with feed alone
// goes straight to feedStep, and a page with neither leaves both steps as they were and marks the
// output state. Clearing `refused` and `waiting` keeps the last page's trouble out of this one.
void InitCardPage(CardMachine& m, int setupStep, int startStep, int feedStep)
{
    FrameworkState& state = Framework();
    m.refused = false;
    m.busy.waiting = false;
    const PageRecord& page = state.page;
    m.endPageDue = page.ImageHeight > 0;
    if (page.ImageHeight > 0) {
        m.setupStep = setupStep;
        m.startStep = startStep;
        state.outputState = OUTPUT_IDLE;
    } else if (HasFeed(page)) {
        m.startStep = feedStep;
        state.outputState = OUTPUT_CUTTING;
    } else {
        state.outputState = OUTPUT_WEIRD_FEED_STATE;
    }
}

// Uses two consecutive step numbers: settleStep arms the deadline and settleStep + 1 waits for it.
// With settleStep 7 and 500 ms, step 8 returns 0 until 500 ms have passed, then moves to `next`.
// Any step other than settleStep is treated as the waiting one, so call it for these two alone.
int StartPageSettle(CardMachine& m, int& step, int settleStep, int32_t settleMs, int next)
{
    if (step == settleStep) {
        ArmStartDeadline(m, static_cast<uint64_t>(settleMs));
        step = settleStep + 1;
        return 0;
    }
    if (NowMs() < m.startDeadlineMs)
        return 0;
    step = next;
    return 0;
}

int FailStep(PluginContext* context, CardMachine&, int& step, const MachineSpec& spec, uint32_t errorClass,
             uint32_t number, const char* text)
{
    // The step moves before the report, so the machine has left the failing step whatever the
    // report returns.
    step = spec.failedStep;
    return ReportPluginError(context, errorClass, number, spec.origin, text);
}

// The command has already been sent when this runs, since callers pass its result as `status`.
// `step` goes to OnStatus twice, by reference to be moved and by value as the command to repeat.
int CardCommand(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec, uint8_t status, int next)
{
    if (spec.nonPendingFormat && status != CARD_BUSY)
        DebugPrint(4, spec.nonPendingFormat, status);
    return OnStatus(context, m, step, spec, status, step, next, next);
}

// Asks again on behalf of the command that met a busy recorder. If step 5 leads to 6, a "done"
// here returns to 5 to send the command again, a waiting answer is read and leads to 6, and busy
// stays in the poll step.
int CardPoll(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec)
{
    return OnStatus(context, m, step, spec, PollStatus(), m.retry, m.next, m.retry);
}

int StartPagePoll(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec, int spacedAbove)
{
    // Steps whose successor lies above `spacedAbove` are polled at most once a second, counted
    // from the last busy status; for earlier ones every call polls. Skipping a poll returns 0 and
    // leaves the step alone.
    if (m.next > spacedAbove && NowMs() - m.busyMs < BUSY_POLL_INTERVAL_MS)
        return 0;
    return CardPoll(context, m, step, spec);
}

// Asks the card for its error text and goes on to decode it. This bypasses OnStatus, so a busy
// card leaves the step unchanged and the question is simply put again on the next call.
int CardGetError(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec, const char* format)
{
    const uint8_t status = GetDeviceError();
    DebugPrint(4, format, status);
    if (status == CARD_BUSY)
        return 0;
    if (status != CARD_RESPONSE_WAITING)
        return FailStep(context, m, step, spec, 0, 1);
    ReadCardResponse();
    step = spec.decodeStep;
    return 0;
}

int CardDeviceError(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec,
                    DeviceErrorRemap remap)
{
    // Sized for the longest answer and its NUL, as CopyResponseText expects.
    char text[CARD_RESPONSE_MAX + 1];
    CopyResponseText(text, sizeof text);
    const CardResponse& r = LastCardResponse();
    if (m.refused) {
        m.refused = false;
        // The answer leads with the error's class and number, as a device error's does (a
        // class is below 0x20), unless the recorder answers with its words alone.
        const bool coded = r.count > 0 && static_cast<unsigned char>(text[0]) < 0x20;
        // An answer of 05 12 "Tray" is coded, so the words start at the third byte; "Tray" alone
        // starts with 0x54 and is used whole. A coded answer of two bytes or fewer has no words.
        const char* words = !coded ? text : r.count > 2 ? text + 2 : "";
        DebugPrint(2, ">>%s: the recorder refused the command: %s\r\n", spec.name, words);
        m.deviceErrorText = words;
        // An End Job the recorder does not carry, with nothing to say of it, ends the job.
        if (spec.origin == ORIGIN_ABORT && !words[0]) {
            step = spec.readyStep;
            return 0;
        }
        // The recorder's words say what the operator has to set right.
        return FailStep(context, m, step, spec, 0, 4, words[0] ? words : nullptr);
    }
    // Byte 0 is the class, byte 1 the number and the rest the text. The count guards turn a short
    // answer into zeros and an empty text instead of stale bytes.
    m.deviceErrorClass = r.count > 0 ? r.data[0] : 0;
    m.deviceErrorNumber = r.count > 1 ? r.data[1] : 0;
    m.deviceErrorText = r.count > 2 ? text + 2 : "";
    if (spec.origin == ORIGIN_DEVICE_SETUP)
        DebugPrint(4, ">>SDSFSM Error(0x%x) Type(0x%0x) String(%s)\r\n", m.deviceErrorNumber, m.deviceErrorClass,
                   m.deviceErrorText.c_str());
    else
        DebugPrint(3, ">>%s Error[0x%x,0x%x] (%s)\r\n", spec.name, m.deviceErrorClass, m.deviceErrorNumber,
                   m.deviceErrorText.c_str());
    // Cleared before the remap so that a text set for an earlier error is not reported with this
    // one. The class and number are passed on after the remap has run, so changes it makes to them
    // take effect.
    m.reportedText.clear();
    if (remap)
        remap(m);
    return FailStep(context, m, step, spec, m.deviceErrorClass, m.deviceErrorNumber,
                    m.reportedText.empty() ? nullptr : m.reportedText.c_str());
}

// Handles the steps every machine ends with. The result is 1 when the machine is ready, 0 to be
// called again, and otherwise what the error report returned; an abort hides that result and
// answers 0, except in an unknown step, where it answers -1.
int CardTailStep(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec)
{
    const bool abort = spec.origin == ORIGIN_ABORT;
    if (step == spec.pollStep)
        return spec.origin == ORIGIN_START_PAGE ? StartPagePoll(context, m, step, spec, spec.busySpacedAbove)
                                                : CardPoll(context, m, step, spec);
    if (step == spec.getErrorStep)
        return CardGetError(context, m, step, spec, spec.getErrorFormat);
    if (step == spec.writeErrorStep || step == spec.readErrorStep) {
        // The two steps share one path and differ in the number reported under class 0: 2 for
        // write, 1 for read.
        const uint32_t number = step == spec.writeErrorStep ? 2 : 1;
        const int result = FailStep(context, m, step, spec, 0, number);
        return abort ? 0 : result;
    }
    // Tested before failedStep because start and abort specs use the same number for both; the
    // other order would return 0 for ever.
    if (step == spec.readyStep)
        return 1;
    if (step == spec.failedStep)
        return 0;
    if (step == spec.decodeStep) {
        const int result = CardDeviceError(context, m, step, spec, spec.remap);
        return abort ? 0 : result;
    }
    // A step that nobody recognises is reported as class 0, number 3, and moved to the failed step
    // so that it is not reported on each call.
    DebugPrint(3, spec.badStateFormat, static_cast<unsigned>(step));
    const int result = FailStep(context, m, step, spec, 0, 3);
    return abort ? -1 : result;
}

// Walks through software revision, hardware revision, the online check and the page's opening
// command, then hands over to opening.next. The revision steps come in pairs, as the answer that
// OnStatus reads after the query is logged by the step that follows.
int CardSetupStep(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec,
                  const OpeningSteps& opening, std::string_view mux)
{
    if (step == opening.getSoftware)
        return CardCommand(context, m, step, spec, GetSoftwareRevision(), opening.software);
    if (step == opening.software)
        return LogRevision(step, "Software", opening.getHardware);
    if (step == opening.getHardware)
        return CardCommand(context, m, step, spec, GetHardwareRevision(), opening.hardware);
    if (step == opening.hardware)
        return LogRevision(step, "Hardware", opening.online);
    if (step == opening.online)
        return CardCommand(context, m, step, spec, IsDeviceOnline(), opening.startPage);
    // With a mux string, that string is sent in place of Start Page, not in addition to it.
    if (step == opening.startPage)
        return CardCommand(context, m, step, spec, mux.empty() ? SendStartPage() : SendMuxString(std::string(mux)),
                           opening.next);
    return CardTailStep(context, m, step, spec);
}

// Ends a page in the order End Page, feed and cut, footage, End Job. After End Page control passes
// to closing.complete, and the module decides from there which of the remaining steps to enter.
int CardStartStep(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec,
                  const ClosingSteps& closing, bool mediaStatus)
{
    const PageRecord& page = Framework().page;
    if (step == closing.endPage) {
        // Returning 0 keeps the step, so End Page is held back until the raster has reached the
        // card or has stalled.
        if (!EndPageReady(context, m))
            return 0;
        return CardEndPage(context, m, step, spec, closing.complete);
    }
    // A step number of 0 means the module has no such step; without the first test, step 0 would
    // match it.
    if (closing.advanceLength && step == closing.advanceLength)
        return CardCommand(context, m, step, spec, SendFeedAdvanceLength(page), closing.advance);
    if (closing.advance && step == closing.advance)
        return CardCommand(context, m, step, spec, AdvanceMedia(),
                           page.CutAfterPage ? closing.cut : closing.getFootage);
    if (step == closing.cut)
        return CardCommand(context, m, step, spec, CutMedia(), closing.getFootage);
    if (step == closing.getFootage)
        return CardCommand(context, m, step, spec, GetFootage(), closing.footage);
    if (step == closing.footage) {
        HandleFootageReply(m, mediaStatus);
        step = closing.endJob;
        return 0;
    }
    if (step == closing.endJob)
        return CardCommand(context, m, step, spec, SendEndJob(), closing.finished);
    return CardTailStep(context, m, step, spec);
}

int CardEndPage(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec, int next)
{
    // Both fields are set before the command goes out, because OnStatus reads them when it judges
    // the status: endPageStep makes a refused End Page an error, and endPageDue ends the special
    // treatment of commands before it.
    m.endPageStep = step;
    m.endPageDue = false;
    return CardCommand(context, m, step, spec, SendEndPage(), next);
}

int LogRevision(int& step, const char* what, int next)
{
    char text[CARD_RESPONSE_MAX + 1];
    // The text is the answer to the query of the step before; sending another query and reading
    // its answer in between would replace it.
    CopyResponseText(text, sizeof text);
    DebugPrint(1, "%s Revision(%s)\r\n", what, text);
    step = next;
    return 0;
}

// Ready when no lines are pending. Otherwise each change in the count restarts the stall clock: 40
// pending, then 12, counts from the moment 12 is first seen. If 12 stays for 2000 ms and all the
// page's lines have been delivered, the wait is given up; while lines are still to be delivered,
// it goes on.
bool EndPageReady(PluginContext* context, CardMachine& m)
{
    const int32_t pending = CardLinesPending(context);
    if (pending <= 0)
        return true;
    if (pending != m.pendingSeen) {
        m.pendingSeen = pending;
        m.pendingSeenMs = NowMs();
        return false;
    }
    return context->linesDelivered >= Framework().page.ImageHeight && NowMs() - m.pendingSeenMs >= END_PAGE_STALL_MS;
}

void ArmStartDeadline(CardMachine& m, uint64_t delayMs)
{
    m.startDeadlineMs = NowMs() + delayMs;
    // A pending count above 0 never equals -1, so the first look by EndPageReady starts the stall
    // clock afresh.
    m.pendingSeen = -1;
}

void HandleFootageReply(CardMachine& m, bool mediaStatus)
{
    // An answer of the wrong type or too short leaves supply and takeup as they were, and the
    // caller goes on to its next step all the same.
    TypedResponse typed{};
    if (GetTypedResponse(&typed) != 0) {
        DebugPrint(4, "HandleFootageReply, bad GetResp return\r\n");
        return;
    }
    DebugPrint(4, "Got response from getfootage(%d),%d,%d\r\n", typed.type, typed.values[0], typed.values[1]);
    // With footageKeepsZero set, a zero reading does not replace the last known length: supply
    // 1200 followed by a reading of 0 stays 1200, or 120 inches.
    if (!m.footageKeepsZero || typed.values[0] != 0)
        m.supply = typed.values[0];
    if (!m.footageKeepsZero || typed.values[1] != 0)
        m.takeup = typed.values[1];
    DebugPrint(4, "GOT Footage:Supply=%ld,takeup=%ld (tenths\")\r\n", static_cast<long>(m.supply),
               static_cast<long>(m.takeup));
    if (mediaStatus)
        SetMediaFootage(m.supply, m.takeup);
}

int32_t AdvanceTenths(int32_t lines, int32_t resolution)
{
    if (resolution <= 0)
        return 0;
    // Multiplied in 64 bits, as ten times a large line count could overflow 32. Fractions are
    // dropped: 3600 lines at 1200 per inch give 30 tenths, while 100 lines give 0.
    return static_cast<int32_t>(static_cast<int64_t>(lines) * 10 / resolution);
}

uint8_t SendFeedAdvanceLength(const PageRecord& page, int32_t* feedLines)
{
    // The feeds before and after the page go out as one advance: 600 + 1800 = 2400 lines at 1200
    // per inch is 20 tenths, logged as 144 points.
    const int32_t lines = page.PrePageFeed + page.PostPageFeed;
    const int32_t tenths = AdvanceTenths(lines, page.YResolution);
    DebugPrint(4, "Advance: Scanlines(%d) Points(%f) Tenths(%d)\r\n", lines,
               page.YResolution > 0 ? lines * 72.0 / page.YResolution : 0.0, tenths);
    if (feedLines)
        *feedLines = lines;
    return SetAdvanceLength(tenths);
}

bool HasFeed(const PageRecord& page)
{
    return page.PrePageFeed != 0 || page.PostPageFeed != 0;
}

std::string PageJobName(const PageRecord& page)
{
    // The length is bounded by the field's size, so a name that fills it without a NUL is still
    // read correctly.
    return std::string(page.JobName, strnlen(page.JobName, sizeof page.JobName));
}

uint32_t SelectedTypeIndex()
{
    const deviceCapabilities* type = SelectedDevice();
    // Falls back on the framework's own copy of the selected type when SelectedDevice gives none.
    return type ? type->deviceFlags[1] : Framework().selected.deviceFlags[1];
}

int ListPosition(std::string_view text, std::span<const char* const> list)
{
    // Null and empty entries are skipped, so an empty text gives -1. The match is exact, and the
    // first of two equal entries wins.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] && *list[i] && text == list[i])
            return static_cast<int>(i);
    return -1;
}

bool DeviceTypeReply(PluginContext* context, uint32_t* value)
{
    TypedResponse typed{};
    if (GetTypedResponse(&typed) != 0) {
        ReportPluginError(context, 0, 1, ORIGIN_DEVICE_SETUP);
        return false;
    }
    // One 32-bit value packs four bytes. 0x05024131 reads from the low end as firmware 0x31, type
    // 0x41, revision 0x02 and engine ET_5.
    const auto v = static_cast<uint32_t>(typed.values[0]);
    DebugPrint(3, "Got device type: FW(0x%02x) QLType(0x%02x) QLRev(0x%02x) ET_%d\r\n", v & 0xFF, (v >> 8) & 0xFF,
               (v >> 16) & 0xFF, static_cast<int>(v >> 24));
    *value = v;
    return true;
}

// Compares the card's target byte with the characters in `targets`: 0x41 matches when the text
// contains 'A'. It returns 2 on a match and -1 otherwise, with the error already reported. `value`
// is filled even on a mismatch, but not when no typed answer was there.
int CheckCardTarget(PluginContext* context, std::string_view targets, uint32_t* value)
{
    uint32_t v = 0;
    if (!DeviceTypeReply(context, &v))
        return -1;
    if (value)
        *value = v;
    const uint32_t target = (v >> 8) & 0xFF;
    const uint32_t engine = v >> 24;
    // The zero test keeps a card that names no target from matching a NUL inside `targets`.
    if (targets.find(static_cast<char>(target)) != std::string_view::npos && target != 0)
        return 2;
    DebugPrint(1, "Warning: Plugin/NX5 mismatch. Got(Target:0x%0x,ET_%d)\r\n", target, static_cast<int>(engine));
    ReportPluginError(context, 0, 5, ORIGIN_DEVICE_SETUP);
    return -1;
}

}  // namespace vq::plugin
