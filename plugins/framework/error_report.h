// Errors: the table every card and file plug-in shares (classes 0, 1, 2, 5 and 6) with
// the module's own entries behind it, the reporter that sets the status word and tells
// the RIP, D_ERROR_TEXT, D_CLEAR_ERROR, imaging progress and the media status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "plugins/framework/device_module.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::plugin {

inline constexpr size_t COMMON_ERROR_COUNT = 91;
std::span<const ErrorTableEntry> CommonErrorTable();

// The index of an error in the common table followed by the module's; 0 (the entry
// "Invalid error code") when neither has it. The module's end entry is never found.
size_t FindErrorEntry(uint32_t errorClass, uint32_t number);
const ErrorTableEntry& ErrorEntryAt(size_t index);
// A SCSI recorder's failure in its module's words where its class-0 rows have them, else the
// sense's standard meaning; "" for a number that is no driver code or a module not SCSI.
std::string RecorderFailureText(uint32_t errorClass, uint32_t number);

// The status word of the rules every card module shares: recorder-not-ready (2/1) and
// busy (2/128) are severe from the start-page machine and warnings elsewhere, a busy
// multiplexer (5/4) is a wait condition from the start-page machine and a warning
// elsewhere; everything else is severe.
uint32_t CommonErrorStatus(uint32_t errorClass, uint32_t number, int origin);

// Sets the status word, sends the RIP the error and remembers it. -1 for a severe
// error, 0 for a warning or wait condition. `deviceText`, when given, is what the device
// said of it, which the RIP is told instead of the table's text.
int ReportPluginError(PluginContext* context, uint32_t errorClass, uint32_t number, int origin,
                      const char* deviceText = nullptr);

// A page, its abort or the job's end waiting for its recorder (a SCSI recorder warming up
// before the open, a card recorder that stays busy): a warning, on the road of the
// recorder's other waits, whatever the module's rules, and the host's log says once what
// for; the page's machines are not set up again when it clears, as they only wait.
void ReportRecorderWait(PluginContext* context, uint32_t errorClass, uint32_t number, const char* deviceText);

// A recorder answering busy: since when, and when the wait was last said (0: not yet).
struct RecorderBusy {
    bool waiting = false;
    uint64_t sinceMs = 0;
    uint64_t saidMs = 0;
};
// A recorder takes many a command after a busy answer or two: one busy for longer than this
// is waited for, and the wait said.
inline constexpr uint64_t BUSY_SAID_AFTER_MS = 1000;
// The recorder answered busy: a wait past `sayAfterMs` is said as a warning naming the
// recorder ("Recorder busy: <type> takes no command"), and said again while it lasts.
void NoteRecorderBusy(PluginContext* context, RecorderBusy& busy, uint64_t sayAfterMs = BUSY_SAID_AFTER_MS);
// The recorder took its command: a wait that was said is over, and its warning with it.
void EndRecorderBusy(PluginContext* context, RecorderBusy& busy);

// Clearing an error is held off this long after the last report.
inline constexpr uint64_t CLEAR_ERROR_HOLD_MS = 2000;
// Progress goes to the RIP at most once in this time.
inline constexpr uint64_t PROGRESS_INTERVAL_MS = 2000;

int16_t OPErrorText(ErrorTextParams* params);
int16_t ClearError(PluginContext* context);
void ReportImagingProgress(PluginContext* context);

// The footage the device reported, in tenths of an inch.
void SetMediaFootage(int32_t supplyTenths, int32_t takeupTenths);
int16_t GetMediaStatus(MediaStatusParams* params);

}  // namespace vq::plugin
