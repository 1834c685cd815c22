/*
 * Carries out the two operations the window offers and returns the operator's texts in the order
 * they arose. A flush opens the recorder, reads its status page, stops if the media is not loaded,
 * takes the ejected length from the registry, sends the set-up and image details and then writes
 * blank blocks. The registry ties one flush to the next: a stored length other than zero is needed
 * to start, and success sets it to zero, so a second flush finds no amount until a new length is
 * stored.
 */
#include "tools/drumwatch/drum_service.h"

#include "platform/registry.h"
#include "platform/system_error.h"
#include "tools/devif/recorder_port.h"

#include <cstdio>

namespace vq::drumwatch {

namespace p = vq::platform;
using devif::RecorderPort;

namespace {

std::string format(const char* pattern, uint32_t value)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The size goes in as the room available and is compared again afterwards, so a value of another
// type or width counts as absent rather than being half read.
bool read_dword(p::RegKey key, const char* name, uint32_t* value)
{
    uint32_t type = 0, size = sizeof *value;
    return p::reg_query_value(key, name, &type, value, &size) == p::ERROR_SUCCESS && type == p::REG_DWORD &&
           size == sizeof *value;
}

// The ejected length stored for a flush; false when none is.
bool flush_amount(uint32_t* amount)
{
    p::RegKey key;
    if (p::reg_create_key(p::HKEY_CURRENT_USER, IMPOSITION_KEY, p::KEY_ALL_ACCESS, &key) != p::ERROR_SUCCESS)
        return false;
    uint32_t max = 0, offset = 0;
    const bool have_max = read_dword(key, "FSMaxOffset", &max);
    const bool have_offset = read_dword(key, "FSOffset", &offset);
    p::reg_close_key(key);
    // FSOffset must exist even when FSMaxOffset is the value used. With a maximum of 5000 and an
    // offset of 3000 the amount is 5000; with a maximum of 0 it is 3000; with no offset there is
    // no amount at all.
    if (!have_offset)
        return false;
    *amount = have_max && max != 0 ? max : offset;
    return *amount != 0;
}

// Stops at the first value that cannot be written. The FS values come last, so a failure on an SS
// value leaves the flush amount in place for another try.
void reset_offsets()
{
    p::RegKey key;
    if (p::reg_create_key(p::HKEY_CURRENT_USER, IMPOSITION_KEY, p::KEY_ALL_ACCESS, &key) != p::ERROR_SUCCESS)
        return;
    const uint32_t zero = 0;
    for (const char* name : {"SSOffset", "SSMaxOffset", "FSOffset", "FSMaxOffset"})
        if (p::reg_set_value(key, name, p::REG_DWORD, &zero, sizeof zero) != p::ERROR_SUCCESS)
            break;
    p::reg_close_key(key);
}

void record_media_eject(RecorderPort& recorder)
{
    uint8_t status[512];
    recorder.inquiry(0xE7, true, status);
    if (status[3] < 4)
        return;
    p::RegKey key;
    if (p::reg_create_key(p::HKEY_CURRENT_USER, JOB_MAP_KEY, p::KEY_ALL_ACCESS, &key) != p::ERROR_SUCCESS)
        return;
    // The size passed counts the closing NUL, 12 bytes in all. The value's name is status byte 4
    // in decimal, so a byte of 7 stores the text under "7".
    static const char eject[] = "Media Eject";
    p::reg_set_value(key, std::to_string(status[4]), p::REG_SZ, eject, sizeof eject);
    p::reg_close_key(key);
}

// The caller must test is_open() on the result; the failure text has already been added to the
// list by then.
RecorderPort open_recorder(const std::string& device, std::vector<std::string>* shown)
{
    uint32_t error = 0;
    RecorderPort recorder = RecorderPort::open(device, &error);
    if (!recorder.is_open())
        shown->push_back(format("Trouble opening the SCSI driver, error(%d)", error));
    return recorder;
}

}  // namespace

std::vector<uint8_t> flush_setup_list(uint32_t ejected_length)
{
    cdbport::SetupPage setup;
    setup.eject = 2;
    // Tenths of the ejected length, rounded down, plus the allowance: 5000 gives 500 + 70 = 570.
    // The sum fits the 16-bit field for lengths up to 654659.
    setup.feedAfter = static_cast<uint16_t>(ejected_length / 10 + FILM_ALLOWANCE);
    setup.exposure = 200;
    setup.job = 1;
    setup.page = 1;
    return devif::mode_parameter_list(cdbport::setup_page(setup));
}

std::vector<uint8_t> flush_details_list()
{
    // 32 lines of 4096 pixels at 480 dots per centimetre: the 32 blank blocks.
    return devif::mode_parameter_list(cdbport::linework_page(480, 480, 32, 4096));
}

// The two tests are independent, so one record can give both warnings.
std::vector<std::string> load_warnings(const cdbport::ScannerStatusRecord& s)
{
    std::vector<std::string> out;
    if (s.bytes[1] != 23 && s.bytes[1] < 25)
        return out;
    if (s.bytes[17] == 1)
        out.push_back("Warning: Media not loaded");
    if (s.bytes[21] == 6)
        out.push_back("Warning: Traverse initializing");
    return out;
}

bool not_loaded(const cdbport::ScannerStatusRecord& s)
{
    const uint8_t* b = s.bytes;
    if (b[1] != 23 && b[1] < 25)
        return false;
    // Bytes 10, 12 and 13 must agree before the recorder counts as not loaded. Values 0x08, 0x41
    // and 4 give true; changing byte 10 to 0x0C sets bit 0x04 and gives false.
    return !(b[10] & 0x04) && (b[12] & 0x01) && ((b[12] & 0x10) || (b[10] & 0x08)) && (b[12] & 0x40) && b[13] == 4;
}

std::string remaining_text(uint32_t mm)
{
    char text[96];
    std::snprintf(text, sizeof text, "Media Remaining: %.2f feet; %.2f meters", mm / 304.8, mm / 1000.0);
    return text;
}

std::vector<std::string> flush_drum(const std::string& device)
{
    std::vector<std::string> shown;
    RecorderPort recorder = open_recorder(device, &shown);
    if (!recorder.is_open())
        return shown;

    uint8_t page[1024];
    if (recorder.mode_sense(0x27, page) != 0) {
        shown.push_back(format("1.1 Can't cut with recorder status: %x", 2));
        return shown;
    }
    cdbport::ScannerStatusRecord status{};
    cdbport::copy_scanner_status(page, &status);
    // Warnings are only shown; the flush goes on unless not_loaded also holds.
    for (auto& w : load_warnings(status))
        shown.push_back(w);
    if (not_loaded(status)) {
        shown.push_back("2.1 Can't cut media with recorder not loaded");
        return shown;
    }

    // A flush that cannot run says so: the operator must not believe the drum is clear.
    uint32_t amount = 0;
    if (!flush_amount(&amount)) {
        shown.push_back("No flush amount stored");
    } else if (uint32_t e = recorder.mode_select(flush_setup_list(amount))) {
        shown.push_back(format("Recorder setup refused, status %x", e));
    } else {
        recorder.mode_select(flush_details_list());
        static const uint8_t blank[devif::RASTER_BLOCK] = {};
        bool written = true;
        for (int i = 0; i < 32 && written; ++i)
            written = recorder.write_block(blank, 128, 10);
        if (written) {
            // The stored lengths are cleared only after the last block has been written, so a
            // flush that broke off keeps its amount.
            reset_offsets();
            shown.push_back("Flush complete");
        } else
            shown.push_back(format("3.1 Trouble issuing flush, status: %x", 1));
    }
    record_media_eject(recorder);
    return shown;
}

std::vector<std::string> check_remaining_media(const std::string& device)
{
    std::vector<std::string> shown;
    RecorderPort recorder = open_recorder(device, &shown);
    if (!recorder.is_open())
        return shown;
    uint8_t page[1024];
    if (recorder.mode_sense(0x2B, page) != 0)
        return shown;
    // The length is big-endian: bytes 00 00 0B E8 are 3048 mm, shown as 10.00 feet and 3.05
    // meters.
    const uint32_t mm = (uint32_t(page[3]) << 24) | (uint32_t(page[4]) << 16) | (uint32_t(page[5]) << 8) | page[6];
    shown.push_back(remaining_text(mm));
    return shown;
}

}  // namespace vq::drumwatch
