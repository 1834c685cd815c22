// Recorder set-up with vendor mode pages, the imposition state kept in the user's registry,
// and the recorder's capability, status and job records.
#include "devaccess/cdbport/cdbport.h"
#include "devaccess/cdbport/scsi_state.h"
#include "platform/registry.h"
#include "platform/system_error.h"

#include <cmath>
#include <cstring>

using namespace vq::cdbport;
namespace p = vq::platform;
namespace d = vq::devaccess;

namespace {

// Builds vendor mode pages and sends them to the recorder, and reads back its capability, scanner
// and job records. IssueRecorderSetup loads the imposition offsets from the registry into the
// shared ScsiState, has impose choose position and feed, and sends the result.
// IssueLineworkImageDetails sends the image size and sets the page's block count, which
// DoPostPageProcessing checks for an aborted page before it writes the offsets back. The registry
// thus carries the placement from page to page, until Flush ejects the film and zeroes it.
constexpr const char* IMPOSITION_KEY = "Software\\Dorvane\\dinghy\\1.0";
// Holds one value per job, named by the job number in decimal; GetJobStatus looks up the printable
// job names here.
constexpr const char* JOB_MAP_KEY = "Software\\Dorvane\\dinghy\\Job Map";
// The order is shared with the field array in IssueRecorderSetup and the value array in
// StoreImpositionValues, which use the same index 0 to 3. Reordering one alone would put an offset
// under another's name.
constexpr const char* VALUE_NAMES[4] = {"SSOffset", "SSMaxOffset", "FSOffset", "FSMaxOffset"};


// Sends a vendor page in its parameter list; 0 or the driver's error.
uint32_t send_page(const std::vector<uint8_t>& page)
{
    const std::vector<uint8_t> list = vendor_mode_list(page);
    ScsiState& s = state();
    // The list has to fit commandBuffer. It stays there after the call, which is how
    // IssueLineworkImageDetails can dump what was sent, until the next command overwrites it.
    std::memcpy(s.commandBuffer.data(), list.data(), list.size());
    return driver_control(p::SCSI_IOCTL_MODE_SELECT, s.commandBuffer.data(), uint32_t(list.size()), nullptr, 0,
                          nullptr);
}

// Creates the key when it is absent, so a first run gets an open key without values, and asks for
// full access because callers both read and write. A failure is logged and gives a null key; a
// caller that gets a key has to close it.
p::RegKey open_imposition_key()
{
    p::RegKey key{};
    if (uint32_t e = p::reg_create_key(p::HKEY_CURRENT_USER, IMPOSITION_KEY, p::KEY_ALL_ACCESS, &key)) {
        scsi_log(1, "Tried to open imposition keys; Error to follow\n");
        log_system_text(1, e);
        return p::RegKey{};
    }
    return key;
}

// Reads one value; a value that cannot be read logs and counts as 0.
uint32_t read_value(p::RegKey key, const char* name, bool* ok)
{
    uint32_t type = 0, value = 0, size = sizeof value;
    const uint32_t e = p::reg_query_value(key, name, &type, &value, &size);
    // A value that reads well but has another type or size is refused too, since it would not be a
    // whole DWORD. Such a value brings no error number, so ERROR_INVALID_PARAMETER is logged in
    // its place.
    if (e || type != p::REG_DWORD || size != sizeof value) {
        scsi_log(1, "Failed to get %s:\n", name);
        log_system_text(1, e ? e : p::ERROR_INVALID_PARAMETER);
        *ok = false;
        // The flag is cleared on failure and never set on success, so a caller starts it at true
        // and can share it over several reads.
        return 0;
    }
    return value;
}

// Converts a pixel count to tenths of a millimetre, 254 to the inch, the unit in which the image
// size is handed to impose.
uint32_t units_of(int32_t pixels, int32_t dpi)
{
    // A page record without a resolution gives size 0 instead of a division by zero.
    if (dpi <= 0)
        return 0;
    const double v = (double(pixels) * 100.0 / dpi * 254.0 + 500.0) * 0.01;
    // Converting a negative double to an unsigned type is undefined, so anything at or below zero
    // becomes 0 first.
    return v <= 0 ? 0 : uint32_t(v);
}

}  // namespace

extern "C" {

int32_t IssueLineworkImageDetails(PluginContext* context)
{
    ScsiState& s = state();
    if (!s.recorder)
        return SCSI_NOT_OPEN;
    // The page parameters may come from either of two places; the call is refused when both are
    // empty, which lets the next statement dereference one without a further test.
    if (!context || !context->pageRecord || (!s.params && !context->pluginSlot))
        return int32_t(p::ERROR_INVALID_PARAMETER);
    const d::PageImageParams& prm =
        s.params ? *s.params : *static_cast<const d::PageImageParams*>(context->pluginSlot);
    scsi_log(3, "Prepare to issue IssueLineworkImageDetails\n");
    // Slow scan follows the vertical resolution and fast scan the horizontal one. The recorder is
    // told dots per centimetre, and a resolution without a match there stops the call before
    // anything is sent.
    const auto ss = dots_per_centimetre(context->pageRecord->YResolution);
    const auto fs = dots_per_centimetre(context->pageRecord->XResolution);
    if (!ss || !fs) {
        // Sent as another resolution the film would come out at the wrong size.
        scsi_log(0, "[cdbport]: the recorder takes no resolution of %d x %d dpi (1219, 1829, 2438, 3658, 4876)\n",
                 context->pageRecord->XResolution, context->pageRecord->YResolution);
        return int32_t(p::ERROR_INVALID_PARAMETER);
    }
    const auto page = linework_page(*ss, *fs, uint32_t(prm.ph), uint32_t(prm.pw));
    // Counts the 512-byte blocks of the raster, the last one rounded up: 4000 pixels by 1000 lines
    // are 500 bytes a line, 500000 bytes, so 977 blocks. The product is taken in 64 bits so that a
    // large page does not overflow. DoPostPageProcessing compares units512 with this count.
    s.pageBlockCount = uint32_t((uint64_t(uint32_t(prm.pw) / 8) * uint32_t(prm.ph) + 511) / 512);
    const uint32_t e = send_page(page);
    trace(2, "\r\nLW Image details page 0x1c, buffer to follow");
    // The dump comes before the error check, so a page the driver refused is in the trace as well.
    dump(2, s.commandBuffer.data(), 62);
    if (e) {
        trace(4, "\r\nIssueLineworkImageDetails failed with driver error: 0x%08x", e);
        return low24(e);
    }
    return 0;
}

// Reloads the offsets from the registry, works out the limits and the image size, lets impose pick
// position, eject flag and feeds, and sends them in one set-up page. The registry is only read
// here: the offsets are stored by DoPostPageProcessing once the page is through.
int32_t IssueRecorderSetup(PluginContext* context, int32_t feed, int32_t ssFilmOffset, int32_t fsFilmOffset,
                           int32_t mode, int32_t fastEject, int32_t highBit)
{
    ScsiState& s = state();
    if (!s.recorder)
        return SCSI_NOT_OPEN;
    if (!context || !context->pageRecord || (!s.params && !context->pluginSlot))
        return int32_t(p::ERROR_INVALID_PARAMETER);
    const d::PageImageParams& prm =
        s.params ? *s.params : *static_cast<const d::PageImageParams*>(context->pluginSlot);
    const vq::plugin::PageRecord& rec = *context->pageRecord;
    scsi_log(3, "Issue Recorder Setup: %s\n",
             mode == 0 ? "Single page mode" : mode == 1 ? "Slow scan imposition" : "Fast scan imposition");
    // The limits need the recorder's capabilities: 0 in them means unknown, not none.
    if (!s.capabilitiesRead)
        read_capabilities("\r\nGetRecCaps: Inquiry page %d: len(%d)");
    // Without a limit from the caller the media width is used, converted to tenths of a millimetre
    // and rounded: 25400 pixels at 2540 dpi give 2540.5, cut to 2540. The inner max keeps a zero
    // resolution from dividing by zero.
    uint32_t ssMax = prm.ssImageMax ? uint32_t(prm.ssImageMax)
                                    : uint32_t(std::max(0.0, (double(rec.MediaWidth) * 100.0 /
                                                                  std::max(rec.XResolution, 1) * 254.0 + 50.0) *
                                                                 0.01));
    // The limit is cut down only when the device's area is known; comparing with an unknown 0
    // would reduce each limit to nothing.
    if (s.capabilities.ssImageArea && ssMax > s.capabilities.ssImageArea) {
        scsi_log(1, "[cdbport]: ssImageMax(%d) larger than device dimensions(%d); will be adjusted\n", int(ssMax),
                 int(s.capabilities.ssImageArea));
        ssMax = s.capabilities.ssImageArea;
    }
    const uint32_t fsMax = prm.fsImageMax ? uint32_t(prm.fsImageMax) : s.capabilities.fsImageArea;
    Imposition& im = s.imposition;
    // The registry, not the offsets left in memory, is the starting point of each page. A page
    // that was aborted and never stored is thereby forgotten.
    if (p::RegKey key = open_imposition_key()) {
        bool ok = true;
        // Each value stands on its own: one that cannot be read does not zero the others.
        uint32_t* fields[4] = {&im.ssOffset, &im.ssMaxOffset, &im.fsOffset, &im.fsMaxOffset};
        for (int i = 0; i < 4; ++i)
            *fields[i] = read_value(key, VALUE_NAMES[i], &ok);
        p::reg_close_key(key);
        // An unreadable value only suppresses this log line; set-up continues with 0 for that
        // offset.
        if (ok)
            scsi_log(4, "\nImposition Values[sssfff]: %d, %d, %d, %d, %d, %d\n", int(im.ssOffset), int(im.ssMaxOffset),
                     int(ssMax), int(im.fsOffset), int(im.fsMaxOffset), int(fsMax));
    } else {
        // Without the key there is no earlier placement to go by, so the offsets left in memory
        // are dropped as well.
        im = Imposition{};
    }
    const uint32_t w = units_of(prm.pw, rec.XResolution), h = units_of(prm.ph, rec.YResolution);
    const int32_t width_mm =
        rec.YResolution > 0 ? int32_t((double(prm.pw) * 100.0 / rec.YResolution * 254.0 + 500.0) / 1000.0) : 0;
    if (mode == 1 || mode == 2) {
        scsi_log(3, "[Imposition]: fsFilmOffset(%d) fsOffset(%d) fsMaxOffset(%d) pw(%d)\r\n", fsFilmOffset,
                 int(im.fsOffset), int(im.fsMaxOffset), prm.pw);
        scsi_log(3, "[Imposition]: ssFilmOffset(%d) ssOffset(%d) ssMaxOffset(%d) ph(%d)\r\n", ssFilmOffset,
                 int(im.ssOffset), int(im.ssMaxOffset), prm.ph);
    }
    // Only modes 1 and 2 place images by imposition; another value goes in as 0, the single page
    // mode. The sizes and limits passed here are in tenths of a millimetre, width_mm in whole
    // millimetres.
    const Placement pl = impose(im, mode == 1 || mode == 2 ? mode : 0, feed, uint32_t(ssFilmOffset),
                                uint32_t(fsFilmOffset), fastEject != 0, w, h, ssMax, fsMax, width_mm);
    // The case number decides only what is logged. The values sent are taken from `pl` in the same
    // way for each case.
    switch (pl.caseNumber) {
    case 0:
        if (pl.eject == 3)
            scsi_log(3, "Eject case 3: EjLenBefore(%d) EjLenAfter(%d)\n", pl.feedBefore, pl.feedAfter);
        else
            scsi_log(3, "Eject case 2: EjLenAfter(%d)\n", pl.feedAfter);
        break;
    case 1: scsi_log(3, "[Imposition]: Case 1: new page\n"); break;
    case 7: scsi_log(3, "[Imposition]: Case 7: Same column\n"); break;
    case 6: scsi_log(3, "[Imposition]: Case 6: New column\n"); break;
    case 4: scsi_log(3, "[Imposition]: Case 4: Same row\n"); break;
    case 3: scsi_log(3, "[Imposition]: Case 3: New row\n"); break;
    case 5:
    // Both cases mean that the page no longer fits, one for each imposition direction, so the film
    // is fed before the image is placed.
    case 2:
        scsi_log(3, "[Imposition]: Case %d: Page full, %s first\n", pl.caseNumber, fastEject ? "Fast Eject" : "eject");
        scsi_log(3, "Eject case 1: EjLenBefore(%d)\n", pl.feedBefore);
        break;
    default: break;
    }
    if (pl.caseNumber)
        scsi_log(3, "[Imposition]: Place image at Fastscan(%d) Slowscan(%d)\r\n", int(pl.fs), int(pl.ss));
    // The feeds, exposure and page number travel as 16-bit values, the job number as 32 bits.
    SetupPage setup;
    setup.ssPosition = pl.ss;
    setup.fsPosition = pl.fs;
    setup.eject = pl.eject;
    setup.highBit = highBit != 0;
    setup.feedBefore = uint16_t(pl.feedBefore);
    setup.feedAfter = uint16_t(pl.feedAfter);
    setup.exposure = uint16_t(rec.Exposure);
    setup.job = uint32_t(rec.JobNumber);
    setup.page = uint16_t(rec.PageNumber);
    scsi_log(3, "Eject flag(%d); Feed before %d, Feed after(%d)\n", pl.eject, pl.feedBefore, pl.feedAfter);
    if (uint32_t e = send_page(setup_page(setup))) {
        trace(4, "\r\nIssueRecorderSetup failed with driver error: 0x%08x", e);
        return low24(e);
    }
    return 0;
}

// Updates the offsets in memory first, then the registry. It returns 0 even when the registry
// cannot be written, so a caller learns of that only from the log.
int32_t StoreImpositionValues(uint32_t ssOffset, uint32_t ssMaxOffset, uint32_t fsOffset, uint32_t fsMaxOffset)
{
    trace(8, "Store Imp Offsets: ss[%d,%d] fs[%d,%d]\r\n", int(ssOffset), int(ssMaxOffset), int(fsOffset),
          int(fsMaxOffset));
    state().imposition = Imposition{ssOffset, ssMaxOffset, fsOffset, fsMaxOffset};
    p::RegKey key = open_imposition_key();
    if (!key)
        return 0;
    const uint32_t values[4] = {ssOffset, ssMaxOffset, fsOffset, fsMaxOffset};
    for (int i = 0; i < 4; ++i)
        if (uint32_t e = p::reg_set_value(key, VALUE_NAMES[i], p::REG_DWORD, &values[i], 4)) {
            scsi_log(1, "Failed to set %s:\n", VALUE_NAMES[i]);
            log_system_text(1, e);
            // The first failure ends the loop, which leaves the values after it in the registry as
            // they were.
            break;
        }
    p::reg_close_key(key);
    return 0;
}

// Makes the placement of a finished page permanent. It needs no open recorder, since it touches
// only the module's state and the registry.
int32_t DoPostPageProcessing(PluginContext* /*context*/, int32_t aborted)
{
    ScsiState& s = state();
    if (aborted) {
        // An aborted page that did not reach its full block count leaves the registry alone, so
        // the next IssueRecorderSetup starts from the offsets before it. One that was sent in full
        // has used up its film and is stored like a normal page.
        if (s.units512 != s.pageBlockCount)
            return 0;
        scsi_log(1, "Warning: Although page was aborted, it was completely downloaded to dinghy\n");
    }
    const Imposition im = s.imposition;
    return StoreImpositionValues(im.ssOffset, im.ssMaxOffset, im.fsOffset, im.fsMaxOffset);
}

// Ejects the film exposed so far: a set-up page with the feed length, then a small blank image to
// carry it out, then the offsets back to zero. The length comes from the registry, so a flush also
// works for pages placed by an earlier run.
int32_t Flush(PluginContext* /*context*/, int32_t feed)
{
    ScsiState& s = state();
    if (!s.recorder)
        return SCSI_NOT_OPEN;
    scsi_log(3, "Issue Recorder Setup for a flush\n");
    p::RegKey key = open_imposition_key();
    if (!key)
        return 1;
    bool ok = true;
    const uint32_t fsMax = read_value(key, "FSMaxOffset", &ok);
    // The flag is reset because a missing FSMaxOffset is no obstacle: it counts as 0 and FSOffset
    // serves instead. Only an unreadable FSOffset ends the flush.
    ok = true;
    const uint32_t fs = read_value(key, "FSOffset", &ok);
    p::reg_close_key(key);
    if (!ok)
        return 2;
    // Zero offsets mean that nothing has been placed since the last flush, so no film is moved and
    // the call succeeds.
    if (fsMax == 0 && fs == 0) {
        scsi_log(1, "On a flush, imposition values were both zero\n");
        return 0;
    }
    // The maximum is preferred as it covers the furthest column; the current offset is used only
    // when the maximum is 0.
    const uint32_t length = fsMax ? fsMax : fs;
    scsi_log(3, "[Flush]: Ejecting drum length of: %d or %d, film fudge(%d)\n", int(fsMax), int(fs), feed);
    SetupPage setup;
    setup.eject = 2;
    // The offset is divided by 10 and the caller's extra feed added: an offset of 3000 with a feed
    // of 20 gives 320.
    setup.feedAfter = uint16_t(feed + int32_t(length / 10));
    setup.exposure = 200;
    setup.job = 1;
    setup.page = 1;
    scsi_log(3, "Flush Eject flag(%d); Feed before %d, Feed after(%d)\n", 2, 0, setup.feedAfter);
    if (uint32_t e = send_page(setup_page(setup))) {
        trace(4, "\r\nIssueRecorderSetup failed with driver error: 0x%08x", e);
        return low24(e);
    }
    scsi_log(3, "Prepare to issue IssueFakeLineworkImageDetails\n");
    // The blank image is 32 lines of 4096 pixels, 512 bytes a line, which is exactly the 32 blocks
    // of 512 bytes written below. Change the size and the loop together. An error here is traced,
    // but the blocks are still written.
    if (uint32_t e = send_page(linework_page(480, 480, 32, 4096)))
        trace(4, "\r\nIssueFakeLineworkImageDetails failed with driver error: 0x%08x", e);
    static const uint8_t blank[512] = {};
    int32_t result = 0;
    // The first failed block ends the loop through `result`.
    for (int i = 0; i < 32 && !result; ++i)
        if (single_write(blank, sizeof blank, 128) != 0) {
            scsi_log(1, "Media could not be flushed\n");
            result = 1;
        }
    scsi_log(3, "Flushed exposed media\n");
    // With zeros stored, the next page starts on fresh film and a second flush finds nothing to
    // eject.
    StoreImpositionValues(0, 0, 0, 0);
    return result;
}

int32_t SetSupplyCassetteDetails(PluginContext* /*context*/, const uint8_t* record)
{
    if (!state().recorder)
        return SCSI_NOT_OPEN;
    if (!record)
        return int32_t(p::ERROR_INVALID_PARAMETER);
    // No length comes with the record, so the caller has to supply as many bytes as
    // supply_cassette_page reads.
    const auto page = supply_cassette_page(record);
    trace(2, "\r\nSetSupplyCassetteDetails Buffer Dump:");
    trace(2, "\r\n=====================================");
    dump(2, page.data(), page.size());
    if (uint32_t e = send_page(page)) {
        trace(4, "\r\nSetSupplyCassetteDetails failed with driver error: 0x%08x", e);
        return low24(e);
    }
    return 0;
}

int32_t AbortDownload(PluginContext* /*context*/)
{
    if (!state().recorder)
        return SCSI_NOT_OPEN;
    const uint32_t e = send_page(abort_download_page());
    // The 23 or 0 appears in the trace alone; the caller gets 0 or the driver's error.
    trace(1, "\r\nAbortDownload returned (%d)", e ? 0 : 23);
    if (e) {
        trace(4, "\r\nAbortDownload failed with driver error: 0x%08x", e);
        return low24(e);
    }
    return 0;
}

int32_t GetScannerStatus(PluginContext* /*context*/, ScannerStatusRecord* status)
{
    if (!state().recorder)
        return SCSI_NOT_OPEN;
    if (!status)
        return int32_t(p::ERROR_INVALID_PARAMETER);
    uint8_t page[1024] = {};
    if (int32_t r = GetModePage(0x27, page, sizeof page)) {
        scsi_log(4, "GetModePage returned: 0x%x\n", unsigned(r));
        return r;
    }
    // Byte 1 of a mode page is its length. A length other than 25 only warns, and the copy goes
    // ahead: the buffer was cleared, so fields the recorder did not send read as 0.
    if (page[1] < 25)
        scsi_log(5, "Warning: ModePageBuffer less (%d v %d) than SSLen\n", page[1], 25);
    else if (page[1] > 25)
        scsi_log(5, "Warning: ModePageBuffer greater (%d v %d) than SSLen\n", page[1], 25);
    copy_scanner_status(page, status);
    return 0;
}

// Asks the recorder again on each call, even when the capabilities are already known. `caps` may
// be null, which just refreshes the module's copy.
int32_t GetRecorderCapabilities(PluginContext* /*context*/, RecorderCapabilities* caps)
{
    if (!state().recorder)
        return SCSI_NOT_OPEN;
    if (uint32_t e = read_capabilities("\r\nGetRecCaps: Inquiry page %d: len(%d)")) {
        scsi_log(1, "[cdbport]: GetRecorderCapabilities's DeviceIoControl returned FALSE: gle(%x)\n", e);
        return low24(e);
    }
    if (caps)
        *caps = state().capabilities;
    return 0;
}

// Fetches inquiry page 0xE7, logs the queue when asked to, and fills the summary. Each path
// returns 0, so the result code does not tell whether the recorder answered.
int32_t GetJobStatus(PluginContext* /*context*/, int32_t dump_flag, JobStatusSummary* summary)
{
    uint8_t page[512] = {};
    bool ok = false;
    if (!state().recorder) {
        scsi_log(1, "DumpInquiryData: SCSI handle not open\n");
    } else {
        uint32_t got = 0;
        if (uint32_t e = inquiry(0xE7, true, page, sizeof page, &got)) {
            trace(4, "\r\nGetJobStatus failed with driver error: 0x%08x", e);
            // Clears what a failed inquiry may have left in part, so the summary is made from
            // zeros and not from half an answer.
            std::memset(page, 0, sizeof page);
        } else {
            ok = true;
            trace(2, "\r\nInquiry page %d: len(%d)", 0xE7, int(got));
            dump(2, page, got);
        }
    }
    if (ok && dump_flag) {
        const JobStatus js = parse_job_status(page);
        scsi_log(1, "==== Job Status Dump ====\n");
        scsi_log(3, "Job Status Dump; Len(%d)\n", js.length);
        scsi_log(3, "Current job ID:         \t%d\n", js.current);
        scsi_log(3, "Total active jobs in Q: \t%d\n", js.active);
        scsi_log(3, "Completed jobs in Q:    \t%d\n", js.completed);
        if (!js.entries.empty()) {
            scsi_log(3, "--Job-- -----Status-----   \t-----JobName-----\n");
            p::RegKey map{};
            // Failing to open the map costs only the names: the key stays null and the jobs are
            // listed as "Unknown".
            if (p::reg_open_key(p::HKEY_CURRENT_USER, JOB_MAP_KEY, p::KEY_READ, &map))
                scsi_log(1, "Tried to open job map keys; Error to follow\n");
            for (const JobEntry& e : js.entries) {
                std::string name = "Unknown";
                if (map) {
                    // One byte more than the 64 the query may fill, so the text ends in a zero
                    // even when it uses them all.
                    char value[65] = {};
                    uint32_t type = 0, size = 64;
                    const uint32_t err = p::reg_query_value(map, std::to_string(e.job), &type, value, &size);
                    if (err) {
                        scsi_log(1, "Failed to get JobId(%d):\n", e.job);
                        log_system_text(1, err);
                    } else {
                        // The name stops at the first zero byte or at the size returned, whichever
                        // comes first, so a terminator stored with the value does not become part
                        // of it.
                        name.assign(value, strnlen(value, std::min<size_t>(size, 64)));
                    }
                }
                const std::string line = job_status_line(e, name);
                if (!line.empty())
                    scsi_log(3, "%s", line.c_str());
            }
            p::reg_close_key(map);
        }
    }
    // Runs whether or not the inquiry worked, so a caller's summary is always filled.
    if (summary)
        fill_job_summary({page, sizeof page}, summary);
    return 0;
}

}  // extern "C"
