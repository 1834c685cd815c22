// What every card device module's machines do alike, one step per call over the card
// command layer: acting on a command's status byte, polling a busy recorder and giving it
// the command again, asking the recorder for its error, the end of the page once all its
// lines are on the card, footage replies, advance lengths and the device type check. A
// module keeps only its tables and its own steps.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "plugins/framework/error_report.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::plugin {

struct CardMachine;

// Rewrites the class and number of a device error before it is reported (a module's own
// numbering of the recorder's texts), or sets the text reported with it; may be null.
using DeviceErrorRemap = void (*)(CardMachine& machine);

// Where one machine goes for each outcome of a status byte, and the steps every machine
// ends with (see CardTailStep).
struct MachineSpec {
    int origin;            // ORIGIN_*
    int pollStep;
    int getErrorStep;
    int decodeStep;
    int failedStep;        // where a reported failure leaves the machine
    bool refusalIsError;   // status 4: the command was refused and the page fails (End Page's always does)
    const char* name;      // in the device error lines
    int writeErrorStep = -1;
    int readErrorStep = -1;
    int readyStep = -1;    // the machine is through
    const char* getErrorFormat = "";   // the Get device error line, with its status
    const char* badStateFormat = "";   // the line for a step the machine does not know
    DeviceErrorRemap remap = nullptr;
    const char* nonPendingFormat = nullptr;  // logs every status but busy, if set
    int busySpacedAbove = 0;   // start page: above this step a busy recorder is polled once a second
    // Status 4 passed over: where the machine goes (-1: the command's next step). A start-page
    // machine whose page still has End Page to come goes on to the command's next step
    // whatever this says (see CardMachine::endPageDue).
    int unsupportedStep = -1;
};

// The specs of machines whose tail steps follow each other from `pollStep` on: poll, Get
// device error, write error, read error, ready, device error and, for the set-up machine,
// stopped. The texts are the common ones; a module sets its own after.
MachineSpec SetupMachineSpec(int pollStep, bool refusalIsError, DeviceErrorRemap remap = nullptr);
MachineSpec StartMachineSpec(int pollStep, bool refusalIsError, int busySpacedAbove, DeviceErrorRemap remap = nullptr);
MachineSpec AbortMachineSpec(int pollStep, DeviceErrorRemap remap = nullptr);

// The state a module's three machines share; a module extends it with its own.
struct CardMachine {
    int setupStep = 0;
    int startStep = 0;
    int abortStep = 0;
    int next = 0;                   // the step after the command in flight
    int retry = 0;                  // the command step a busy recorder did not take
    bool refused = false;           // the recorder refused a command (status 4)
    int endPageStep = -1;           // the start-page step that sends End Page
    // The job's end's End Job step (-1: the machine aborts a page): a refusal of it is asked
    // for the recorder's words, and those fail the job's end.
    int endJobStep = -1;
    // The page's raster goes to the card and End Page has not yet been sent: only the
    // recorder's answer to End Page says whether the page was filmed, so nothing before it
    // may end the page as done.
    bool endPageDue = false;
    uint64_t busyMs = 0;            // the start-page machine's last busy status
    RecorderBusy busy;              // a recorder answering busy, its wait said once it lasts
    uint64_t startDeadlineMs = 0;
    int32_t pendingSeen = 0;        // lines not yet on the card when the end of the page last looked
    uint64_t pendingSeenMs = 0;
    int32_t supply = -1;            // tenths of an inch, -1 until read
    int32_t takeup = -1;
    bool footageKeepsZero = false;  // a footage reply of 0 keeps the value read before
    uint32_t deviceErrorClass = 0;
    uint32_t deviceErrorNumber = 0;
    std::string deviceErrorText;    // the recorder's words with its last error
    std::string reportedText;       // what a remap gives the RIP in place of the table's text
};

// Starts a page's machines: an imaged page at `setupStep` and `startStep`, a page of feeds
// only at `feedStep`; the framework's output state says which.
void InitCardPage(CardMachine& m, int setupStep, int startStep, int feedStep);
// The start page's settle: `settleStep` arms the wait, the step after it waits it out and
// goes on to `next`.
int StartPageSettle(CardMachine& m, int& step, int settleStep, int32_t settleMs, int next);

// Reports an error of the machine and leaves it at its failed step.
int FailStep(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec, uint32_t errorClass,
             uint32_t number, const char* text = nullptr);
// Acts on a command's status byte and goes on to `next` when it is done.
int CardCommand(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec, uint8_t status,
                int next);
// The poll step: a recorder that was busy took nothing, so "done" sends the command again.
int CardPoll(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec);
// The start-page poll: above `spacedAbove`, polls at most once a second after a busy status.
int StartPagePoll(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec, int spacedAbove);
// Asks the recorder for its error; on to the MachineSpec's decode step with the response.
int CardGetError(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec, const char* format);
// Decodes the device's error response (class, number, text), remaps it and reports it.
int CardDeviceError(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec,
                    DeviceErrorRemap remap = nullptr);
// The steps every machine ends with, for a step the module's own switch does not take:
// poll, Get device error, write and read errors, ready, failed, the device error and, for
// any other step, the bad-state failure. The abort machine reports its failures and
// answers 0 (-1 for a bad state).
int CardTailStep(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec);
// The set-up steps every card module runs after its type check: the software and hardware
// revisions logged, the online check, then Start Page (the mux string when one is set).
struct OpeningSteps {
    int getSoftware;
    int software;
    int getHardware;
    int hardware;
    int online;
    int startPage;
    int next;   // after Start Page
};
// A set-up step the module's own switch does not take: an opening step, else a tail step.
int CardSetupStep(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec,
                  const OpeningSteps& opening, std::string_view mux);
// The start-page steps every card module ends a page with: End Page once its lines are on
// the card, the feeds' advance, the cut, the job's footage and End Job.
struct ClosingSteps {
    int endPage;
    int complete;        // after End Page: the module's own
    int advanceLength;   // 0: the module sends no advance
    int advance;
    int cut;
    int getFootage;
    int footage;
    int endJob;
    int finished;        // after End Job
};
// A start-page step the module's own switch does not take: a closing step, else a tail
// step. `mediaStatus`: the footage goes into the media status.
int CardStartStep(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec,
                  const ClosingSteps& closing, bool mediaStatus = true);
// Sends End Page (its lines on the card, see EndPageReady) and goes on to `next`. A refusal
// of it fails the page whatever the machine's spec says of refused commands.
int CardEndPage(PluginContext* context, CardMachine& m, int& step, const MachineSpec& spec, int next);
// A revision the recorder answered: logged, then on to `next`.
int LogRevision(int& step, const char* what, int next);

// Whether End Page may go to the card: every line of the page, fills included, is on it
// (or nothing has moved for a while since the harness delivered the last image line).
bool EndPageReady(PluginContext* context, CardMachine& m);
// Arms the wait before the page's first start-page command.
void ArmStartDeadline(CardMachine& m, uint64_t delayMs);

// Takes the typed response of Get footage into the machine and, unless the module answers
// no media status, into the media status.
void HandleFootageReply(CardMachine& m, bool mediaStatus = true);
// Feed lines at a resolution in whole tenths of an inch, truncated.
int32_t AdvanceTenths(int32_t lines, int32_t resolution);
// Logs and sends the advance length of the page's feeds; `lines` gets the feed line count.
uint8_t SendFeedAdvanceLength(const PageRecord& page, int32_t* lines = nullptr);

bool HasFeed(const PageRecord& page);
std::string PageJobName(const PageRecord& page);
// The index of the selected device type.
uint32_t SelectedTypeIndex();
// The position of `text` in a list, or -1.
int ListPosition(std::string_view text, std::span<const char* const> list);
// A text field of a settings record, up to its NUL.
template <size_t N>
std::string_view FieldText(const char (&field)[N])
{
    size_t n = 0;
    while (n < N && field[n])
        ++n;
    return {field, n};
}

// The word of the Get device type response, its bytes logged; false after reporting 0/1
// (no typed response).
bool DeviceTypeReply(PluginContext* context, uint32_t* value);
// The target type of the Get device type response: 2 when it is one of `targets`, else
// -1 after reporting 0/1 (no typed response) or 0/5 (another target). `value` gets the
// response's word.
int CheckCardTarget(PluginContext* context, std::string_view targets, uint32_t* value = nullptr);

}  // namespace vq::plugin
