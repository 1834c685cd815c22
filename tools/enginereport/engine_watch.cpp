/*
 * Reads the recorder's mode pages and inquiry data and turns them into named text fields.
 * read_locked() picks the resolution set and fills engine_ and punch_, and show() formats those
 * buffers, so a read has to come before it. show() also sends two inquiries of its own. The first
 * non-zero result of read_locked() is its return value, and status_text() puts such codes into
 * words.
 */
#include "tools/enginereport/engine_watch.h"

#include "tools/devif/recorder_errors.h"
#include "tools/scsiprobe/command_line.h"

#include <cstdio>

namespace vq::enginereport {

namespace {

// Each row holds the labels, the offsets into engine_ and the index of the disabled power, -1 for
// none.
constexpr ResolutionSet SETS[3] = {
    {{"1016 dpi", "1200 dpi", "1500 dpi", "1800 dpi"}, {88, 90, 92, 94}, 3},
    {{"1016 dpi", "1200 dpi", "1500 dpi", "1800 dpi"}, {88, 90, 92, 94}, 0},
    {{"1200 dpi", "1500 dpi", "1800 dpi", "2400 dpi"}, {90, 92, 94, 96}, -1},
};
constexpr const char* POWER[4] = {"power1", "power2", "power3", "power4"};

}  // namespace

const ResolutionSet* resolution_set(uint8_t code)
{
    // The code is an ASCII digit: '2' gives SETS[1], where power1 is disabled.
    return code >= '1' && code <= '3' ? &SETS[code - '1'] : nullptr;
}

std::string remaining_text(uint32_t tenths_mm, int units)
{
    char text[48];
    // 123456 tenths of a millimetre give "12.35m" or "40.50ft".
    if (units == scsiprobe::UNITS_METRIC)
        std::snprintf(text, sizeof text, "%.2fm", tenths_mm * 0.0001);
    else
        std::snprintf(text, sizeof text, "%.2fft", tenths_mm * 0.000328084);
    return text;
}

EngineWatch::EngineWatch(std::string device, int ticks, int units, EngineTexts texts)
    : RecorderWatch(std::move(device), ticks, units), texts_(std::move(texts))
{
}

std::string EngineWatch::status_text(uint32_t result) const
{
    if (result == 0)
        return texts_.text(TEXT_READY);
    // The text table is asked first by the row's string id, with the row's own text as fallback.
    for (const auto& row : devif::enginereport_errors())
        if (row.code == result)
            return texts_.text(row.string_id, row.text);
    return devif::recorder_error_text(devif::enginereport_errors(), result);
}

uint32_t EngineWatch::read_locked()
{
    // The set is kept once found. An unknown code leaves it null, so the inquiry is repeated at
    // the next read.
    if (!set_) {
        uint8_t standard[128];
        if (uint32_t e = recorder_.inquiry(0, false, standard)) {
            for (const char* power : POWER)
                fields_[std::string("label.") + power] = texts_.text(TEXT_UNKNOWN_DPI);
            return e;
        }
        set_ = resolution_set(standard[33]);
        if (set_)
            for (int i = 0; i < 4; ++i) {
                fields_[std::string("label.") + POWER[i]] = set_->labels[i];
                fields_[std::string("disabled.") + POWER[i]] = std::string(i == set_->disabled ? "1" : "");
            }
    }
    if (uint32_t e = recorder_.mode_sense(0x23, engine_))
        return e;
    if (uint32_t e = recorder_.mode_sense(0x24, punch_))
        return e;
    return recorder_.test_unit_ready();
}

void EngineWatch::read_for_worker()
{
    // Failures are not reported here; the second page is read only if the first succeeded.
    if (recorder_.mode_sense(0x23, engine_) == 0)
        recorder_.mode_sense(0x24, punch_);
}

void EngineWatch::show()
{
    if (set_)
        for (int i = 0; i < 4; ++i) {
            const int at = set_->offsets[i];
            // Two bytes, high one first: 0x01 0x2C shows as 300.
            fields_[POWER[i]] = std::to_string((engine_[at] << 8) | engine_[at + 1]);
        }
    const uint32_t remaining = scsiprobe::be32(engine_ + 44);
    fields_["remaining"] = remaining == 0 ? texts_.text(TEXT_UNKNOWN) : remaining_text(remaining, units_);
    fields_["punch"] = texts_.text(punch_[6] == 1 ? TEXT_ON : TEXT_OFF);
    uint8_t data[128];
    if (recorder_.inquiry(0xC7, true, data) == 0) {
        static const char* const types[] = {"SDP-FR175", "SDP-FR100", "SDP-RR125", "SDP-RR175"};
        // Codes 3 to 6 map to entries 0 to 3, so 5 gives "SDP-RR125". If the inquiry fails,
        // material and width keep their earlier texts.
        fields_["material"] = data[12] >= 3 && data[12] <= 6 ? types[data[12] - 3] : texts_.text(TEXT_UNKNOWN);
        fields_["width"] = scsiprobe::length_text(scsiprobe::be32(data + 18), units_);
    }
    if (recorder_.inquiry(0xC0, true, data) == 0) {
        // Has to come after the on or off text set above, which it replaces when no punch is
        // installed.
        if (data[82] == 0)
            fields_["punch"] = texts_.text(TEXT_NOT_INSTALLED);
        fields_["dryer"] = texts_.text(data[86] == 1 ? TEXT_HIGH : TEXT_LOW);
    }
}

}  // namespace vq::enginereport
