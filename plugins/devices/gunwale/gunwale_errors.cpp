/*
 * Builds, once, the table that gives an error's class and number their words, and turns a recorder
 * error whose text names a code into the class and number of that code's row. The table and the
 * remapping read the same list of codes, so a remapped error has a row to be shown with. The
 * remapping changes the error fields of the machine in place, and the card machines hand it to the
 * framework in their specs.
 */
#include "plugins/devices/gunwale/gunwale_errors.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "plugins/devices/wherry/ftr_scsi_errors.h"
#include "plugins/framework/debug_log.h"

namespace vq::gunwale {

namespace {

using namespace vq::plugin;

// Both ends belong to the range: {10, 10} is the single code 10. The ranges must not overlap, or a
// code would get two rows.
struct CodeRange {
    uint16_t first, last;
};
// The recorder codes the table lists.
constexpr CodeRange kCodes[] = {
    {1, 5},     {10, 10},   {12, 12},   {17, 17},   {20, 27},   {50, 62},   {64, 64},   {100, 105},
    {111, 113}, {122, 124}, {127, 127}, {131, 134}, {212, 212}, {214, 216}, {231, 233}, {241, 243},
    {251, 259}, {501, 502}, {510, 511}, {601, 601}, {701, 704}, {708, 721}, {730, 730}, {732, 735},
    {740, 742}, {750, 755}, {801, 801},
};

// The titles the recorder's manual gives; the others are shown by their code.
struct Title {
    uint16_t code;
    const char* title;
};
// Looked up only for codes that kCodes lists; a title for any other code would go unused.
constexpr Title kTitles[] = {{101, "Plate jam A(1)"}};

const ErrorTableEntry kStatus[] = {
    {RECORDER_STATUS_CLASS, 1, "Not Supported 1", "The recorder does not support the command"},
    {RECORDER_STATUS_CLASS, 2, "Busy (aborted) 2", "The recorder was busy; the command was aborted"},
    {RECORDER_STATUS_CLASS, 3, "Not Supported 3", "The recorder does not support the command"},
    {RECORDER_STATUS_CLASS, BAD_VALUE, "Bad value", "A value sent to the recorder is out of its range"},
    {RECORDER_STATUS_CLASS, 6, "Bigger Plate", "The plate is bigger than the recorder takes"},
    {RECORDER_STATUS_CLASS, 10, "Offline", "The recorder is offline"},
    {RECORDER_STATUS_CLASS, 11, "error on recorder", "The recorder reports an error"},
    {RECORDER_STATUS_CLASS, 12, "Abort by user", "The job was aborted at the recorder"},
    {RECORDER_STATUS_CLASS, 13, "Abort by host", "The job was aborted by the host"},
    {RECORDER_STATUS_CLASS, 14, "Busy (aborted) 14", "The recorder was busy; the command was aborted"},
    {RECORDER_STATUS_CLASS, 15, "Standby TMO", "The recorder timed out in standby"},
    {RECORDER_STATUS_CLASS, 16, "OLP Jam", "The online processor is jammed"},
    {RECORDER_STATUS_CLASS, 20, "Video underrun", "The image data did not keep up with the recorder"},
    {RECORDER_STATUS_CLASS, 21, "PGON Time out", "The recorder timed out waiting for the page"},
    {RECORDER_STATUS_CLASS, 69, "Error on Recorder (E)", "The recorder reports an error code"},
    {RECORDER_STATUS_CLASS, 83, "Imager busy", "The imager is busy"},
    {RECORDER_STATUS_CLASS, 186, "Media Width Error", "The media width does not match the page"},
};

// The entries hold bare pointers into texts, so texts must not grow or change once they are taken.
// Moving the whole Table keeps them good, because a moved vector leaves its elements where they
// are.
struct Table {
    std::vector<std::string> texts;  // short and long text of each code entry, in turn
    std::vector<ErrorTableEntry> entries;
};

const Table& BuiltTable()
{
    // Built at the first call and kept until the program ends, which is how long the pointers in
    // its entries must last.
    static const Table table = [] {
        Table t;
        for (const CodeRange& range : kCodes)
            for (uint32_t code = range.first; code <= range.last; ++code) {
                const auto titled = std::find_if(std::begin(kTitles), std::end(kTitles),
                                                 [&](const Title& x) { return x.code == code; });
                char number[8];
                std::snprintf(number, sizeof number, "E%03u", code);
                const std::string title =
                    titled != std::end(kTitles) ? titled->title : "Recorder error " + std::string(number);
                // Code 5 has no title and gives "E005:Recorder error E005"; code 101 gives
                // "E101:Plate jam A(1)". The long text differs only in the space after the number.
                t.texts.push_back(std::string(number) + ":" + title);
                t.texts.push_back(std::string(number) + " " + title);
            }
        t.entries.assign(std::begin(kStatus), std::end(kStatus));
        // Pointers are taken only in this second pass, when all texts are in: a growing vector
        // moves its strings, and a short string's characters move with it. Both passes must walk
        // the codes in the same order; the third code finds its texts at 4 and 5.
        size_t text = 0;
        for (const CodeRange& range : kCodes)
            for (uint32_t code = range.first; code <= range.last; ++code, text += 2)
                t.entries.push_back({0, RECORDER_CODE_BASE + code, t.texts[text].c_str(), t.texts[text + 1].c_str()});
        // The rows of the same recorders on SCSI, so their words read alike either way.
        const auto scsi = wherry::FtrScsiErrorRows();
        t.entries.insert(t.entries.end(), scsi.begin(), scsi.end());
        // The closing row is part of the returned span, so new rows belong before it.
        t.entries.push_back({ERROR_CLASS_CARD_END, 0, "", ""});
        return t;
    }();
    return table;
}

bool Listed(uint32_t code)
{
    return std::any_of(std::begin(kCodes), std::end(kCodes),
                       [&](const CodeRange& r) { return code >= r.first && code <= r.last; });
}

}  // namespace

std::span<const ErrorTableEntry> ErrorTable()
{
    return BuiltTable().entries;
}

void RemapRecorderError(CardMachine& m)
{
    const std::string& text = m.deviceErrorText;
    DebugPrint(0, "ERROR: \"%s\" Number=%d, Type=%d\r\n", text.c_str(), static_cast<int>(m.deviceErrorNumber),
               static_cast<int>(m.deviceErrorClass));
    if (text.empty() || text[0] != 'E')
        return;
    // At most four digits: anything longer is past 999 anyway.
    uint32_t code = 0;
    // "E101: jam" reads three digits and gives 101, "E5" gives 5, and "Error" has no digit after
    // the E and is left alone.
    size_t digits = 0;
    while (digits < 4 && 1 + digits < text.size() && text[1 + digits] >= '0' && text[1 + digits] <= '9')
        code = code * 10 + static_cast<uint32_t>(text[1 + digits++] - '0');
    if (digits == 0 || code < 1 || code > 999)
        return;
    // Without a row there would be no words for the new number, so the error keeps its class and
    // number.
    if (!Listed(code)) {
        DebugPrint(0, "ERROR: Error remapping failed on lookup\r\n");
        return;
    }
    // Logged before the assignments below, while the old class and number are still there to
    // print.
    DebugPrint(3, "ERROR: Error Number=%d, Type=%d remapped to %d, %d\r\n", static_cast<int>(m.deviceErrorNumber),
               static_cast<int>(m.deviceErrorClass), 0, static_cast<int>(RECORDER_CODE_BASE + code));
    m.deviceErrorClass = 0;
    // Code 101 becomes 0xE065. The text itself stays as it was.
    m.deviceErrorNumber = RECORDER_CODE_BASE + code;
}

}  // namespace vq::gunwale
