/*
 * Grades errors into status words and supplies the texts for the recorder's own errors. The grade
 * depends on where the error arose and on the state shared with the card machines: whether a page
 * is imaging, and which spindle is current or pending. Grading "No media" is not a pure query,
 * because it can move the pending spindle that the next set-up reads, so the status should be
 * asked once per error. A separate check remembers the last error word logged and holds back the
 * long text of a repeat.
 */
#include "plugins/devices/marram/marram_errors.h"

#include <algorithm>

#include "plugins/devices/marram/marram_machines.h"
#include "plugins/devices/marram/marram_settings.h"
#include "plugins/devices/marram/marram_types.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/framework_state.h"

namespace vq::marram {

namespace {

using namespace vq::plugin;

// Rows hold class, number, short label and long text. The numbers have gaps (18 is followed by 38,
// 61 by 192), so a number cannot be used as an index. The ERROR_CLASS_CARD_END row closes the
// table, and it is counted in the size of the span that ErrorTable() returns.
const ErrorTableEntry kErrors[] = {
    {RECORDER_CLASS, 1, "Engine failure", "The Recorder has an Engine Failure"},
    {RECORDER_CLASS, 2, "Recorder idle", "Recorder Idle (On line)"},
    {RECORDER_CLASS, 3, "Recorder busy", "Recorder Busy"},
    {RECORDER_CLASS, 4, "Recorder paused", "Recorder Off Line"},
    {RECORDER_CLASS, 5, "Media jam", "Recorder has a Media Jam"},
    {RECORDER_CLASS, 6, "Cutter jam", "Recorder has a Cutter Jam"},
    {RECORDER_CLASS, 7, "No cassette", "Recorder has no Cassette"},
    {RECORDER_CLASS, 8, "No media", "Recorder has no Media"},
    {RECORDER_CLASS, 9, "Take complete", "The Recorder has completed the Take"},
    {RECORDER_CLASS, 10, "Missed breakpoint", "The Recorder missed a Breakpoint"},
    {RECORDER_CLASS, 11, "Low media", "Recorder is Low on Media"},
    {RECORDER_CLASS, 12, "Cover open", "The Recorder Cover is Open"},
    {RECORDER_CLASS, 13, "Nvram write done", "The Recorder has written its Nvram"},
    {RECORDER_CLASS, 14, "No cutter", "Recorder has no Cutter"},
    {RECORDER_CLASS, 15, "Data underrun", "The Recorder had a Data Underrun"},
    {RECORDER_CLASS, 16, "processor offline", "External processor is not ready"},
    {RECORDER_CLASS, 17, "Cmd state", "Recorder is in Command Processing State"},
    {RECORDER_CLASS, 18, "Eeprom error", "The Recorder has an Eeprom Error"},
    {RECORDER_CLASS, 38, "Comm error", "The Recorder has a Communication Error"},
    {RECORDER_CLASS, 40, "Carriage jam", "The Recorder has a Carriage Jam"},
    {RECORDER_CLASS, 41, "Sensor broken", "A Recorder Sensor is Broken"},
    {RECORDER_CLASS, 42, "Page len error", "The Page Length is in Error"},
    {RECORDER_CLASS, 43, "Carriage not level", "The Recorder Carriage is not Level"},
    {RECORDER_CLASS, 44, "Media not loaded", "The Media is not Loaded"},
    {RECORDER_CLASS, 45, "Cassette full", "Output cassette full/Cut done - Remove & Replace"},
    {RECORDER_CLASS, 46, "Wrong cassette", "The Recorder has the Wrong Cassette"},
    {RECORDER_CLASS, 47, "Cutter in path", "The Cutter is in the Media Path"},
    {RECORDER_CLASS, 48, "Output punch jam", "The Recorder has an Output Punch Jam"},
    {RECORDER_CLASS, 49, "Supply punch jam", "The Recorder has a Supply Punch Jam"},
    {RECORDER_CLASS, 50, "Side door open", "The Recorder Side Door is Open"},
    {RECORDER_CLASS, 51, "Spindle jam", "Spindle selector jam"},
    {RECORDER_CLASS, 52, "Aperature jam", "The Recorder has an Aperture Jam"},
    {RECORDER_CLASS, 53, "Polarizer jam", "The Recorder has a Polarizer Jam"},
    {RECORDER_CLASS, 54, "Weak lens jam", "The Recorder has a Weak Lens Jam"},
    {RECORDER_CLASS, 55, "Cassette jam", "The Recorder has a Cassette Jam"},
    {RECORDER_CLASS, 56, "Spinner error", "The Recorder has a Spinner Error"},
    {RECORDER_CLASS, 57, "Bridge error", "The Recorder has a Bridge Error"},
    {RECORDER_CLASS, 58, "Cut not allowed", "A Cut is not allowed now"},
    {RECORDER_CLASS, 59, "Load not allowed", "A Load is not allowed now"},
    {RECORDER_CLASS, 60, "Comressor jam", "The Recorder has a Compressor Jam"},
    {RECORDER_CLASS, 61, "Shields jammed", "The Recorder Shields are Jammed"},
    {RECORDER_CLASS, 192, "Bad Password", "marram Illegal Password error"},
    {RECORDER_CLASS, 193, "bad code #", "The Recorder got a bad code number"},
    {RECORDER_CLASS, 194, "bad value", "The Recorder got a bad value"},
    {RECORDER_CLASS, 195, "Cmd in proc.", "The Recorder has a Command in Process"},
    {RECORDER_CLASS, 196, "Bad cmd state", "The Recorder is in the wrong state for the Command"},
    {RECORDER_CLASS, 197, "unsupported cmd", "The Recorder does not support the Command"},
    {RECORDER_CLASS, 198, "Engine down", "marram marking engine not in service"},
    {RECORDER_CLASS, 199, "Cmd failed", "The Recorder Command Failed"},
    {RECORDER_CLASS, 200, "Bad address", "The Recorder got a Bad Address"},
    {RECORDER_CLASS, 201, "Storage busy", "marram torage device temporarily not available"},
    {RECORDER_CLASS, 202, "Display busy", "marram display allocated to another temporary message"},
    {ERROR_CLASS_CARD_END, 0, "", ""},
};

// Recorder states that wait for the operator unless the page is on the drum.
constexpr uint32_t kWaitingStates[] = {3, 4, 5, 6, 7, 16, 17, 43, 44, 45, 46, 47, 51, 55, 57, 58, 59};

// "No media" on a recorder with two spindles: a warning while the other spindle is still
// to be tried (it becomes the pending one), severe once both have run out.
uint32_t NoMediaStatus(int origin)
{
    MarramState& m = Machines();
    const uint32_t type = SelectedTypeIndex();
    const SpindleMode mode = SpindleModeOf(PageSettings());
    // In flip-flop mode the pending spindle records how far the search has got. With A in use, the
    // first error makes B pending and warns; a second before a page ends on B clears it and is
    // severe. With no spindle in use yet, the errors run B pending, A pending, then severe.
    if (IsSpindleFamily(type) && mode == SpindleMode::FlipFlop) {
        if (m.pendingSpindle == SPINDLE_A) {
            m.pendingSpindle = SPINDLE_NONE;
            return STATUS_SEVERE;
        }
        if (m.pendingSpindle == SPINDLE_B) {
            // A known current spindle means the search began there, so B was the last one left.
            // Without one, A has not been tried yet and gets its turn below.
            if (m.currentSpindle != SPINDLE_NONE) {
                m.pendingSpindle = SPINDLE_NONE;
                return STATUS_SEVERE;
            }
            m.pendingSpindle = SPINDLE_A;
            return STATUS_WARNING;
        }
        // Any current value other than B, SPINDLE_NONE included, leads to B first.
        m.pendingSpindle = m.currentSpindle == SPINDLE_B ? SPINDLE_A : SPINDLE_B;
        return STATUS_WARNING;
    }
    if (IsSpindleFamily(type) && mode == SpindleMode::PageSetup) {
        // In this mode a pending spindle only marks that one warning has been given. The second
        // "No media" is severe and clears the mark, so that a later error starts again with a
        // warning.
        if (m.pendingSpindle != SPINDLE_NONE) {
            m.pendingSpindle = SPINDLE_NONE;
            return STATUS_SEVERE;
        }
        const int32_t cassette = Framework().page.MediaSelect;
        // Cassette 1 stands for spindle A and 2 for B. Any other number names no spindle, so the
        // error is severe at once.
        if (cassette == 1 || cassette == 2) {
            m.pendingSpindle = cassette == 1 ? SPINDLE_A : SPINDLE_B;
            return STATUS_WARNING;
        }
        return STATUS_SEVERE;
    }
    // Recorders outside the spindle family, and the hard-selected and disabled modes, leave the
    // pending spindle untouched; here the origin alone decides.
    return origin == ORIGIN_START_PAGE ? STATUS_SEVERE : STATUS_WARNING;
}

}  // namespace

std::span<const ErrorTableEntry> ErrorTable()
{
    return kErrors;
}

// Special cases are picked out one by one and whatever is left is severe, including numbers that
// have no row in the table.
uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin)
{
    const bool fromStartPage = origin == ORIGIN_START_PAGE;
    if (errorClass == 2 && number == 128)
        return fromStartPage ? STATUS_SEVERE : STATUS_WARNING;
    // The one case that yields STATUS_WAIT, and only when the start page machine raised it.
    if (errorClass == 5 && number == 4)
        return fromStartPage ? STATUS_WAIT : STATUS_WARNING;
    // NO_MEDIA (8) is not among kWaitingStates, so without this test it would fall through to
    // severe and the spindle would never be switched.
    if (errorClass == RECORDER_CLASS && number == NO_MEDIA)
        return NoMediaStatus(origin);
    // For example, error 3/5 during set-up with no page imaging is a warning, while the same error
    // with `imaging` set, or from the start page, is severe.
    if (errorClass == RECORDER_CLASS && std::ranges::find(kWaitingStates, number) != std::end(kWaitingStates))
        return fromStartPage || Machines().imaging ? STATUS_SEVERE : STATUS_WARNING;
    return STATUS_SEVERE;
}

bool LogsErrorText(uint32_t errorWord)
{
    // A recorder that keeps failing the same way would otherwise fill the log with it.
    uint32_t& logged = Machines().errorTextLogged;
    // Only the last word is remembered, so two errors that take turns are logged each time. The
    // word starts at 0, and `logged` is a reference, so the assignment below updates the shared
    // state.
    if (errorWord == logged && (DebugLevel() & DEBUG_LEVEL_THRESHOLD) == 0)
        return false;
    logged = errorWord;
    return true;
}

}  // namespace vq::marram
