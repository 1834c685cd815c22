/*
 * Builds the imagesetter's commands and data records as bytes, decodes the pages it sends back,
 * and makes the page decisions that need no device access. The command functions only fill a
 * Command; CommandRecord then turns it into the buffer that is handed to the SCSI layer, and
 * nothing here sends it. CheckParameters belongs before StartImageRecord and ExposureSlot, because
 * those two replace an unknown resolution by a default instead of reporting it, and its halfY
 * result is an input of both. No state is kept between calls; apart from the log, results depend
 * on the arguments alone.
 */
#include "plugins/devices/mizzen/mizzen_pages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/scsi_generic.h"
#include "plugins/devices/mizzen/mizzen_errors.h"
#include "plugins/devices/mizzen/mizzen_types.h"
#include "plugins/framework/debug_log.h"

namespace vq::mizzen {

namespace {

using plugin::DebugPrint;

constexpr uint32_t LOG_PAGES = 2;
// The position in this table is the code sent in byte 0 of the start-image record, and
// ExposureSlot calculates with it too. Inserting or reordering entries therefore changes both.
constexpr int32_t kPageResolutions[] = {900, 1016, 1200, 1270, 1524, 1800, 2032, 2400, 2540, 3048, 3600};
constexpr size_t LOW_GROUP = 5;  // 900 to 1524; 1800 to 3048 follow

// The logical unit sits in the top three bits of byte 1, above a bit 0 that is always set: unit 1
// gives 33 (0x21). Units above 7 do not fit the byte, so 8 would wrap round to unit 0.
Command Make(uint8_t op, uint8_t lun, bool toDevice, uint32_t size)
{
    Command c;
    c.cdb[0] = op;
    c.cdb[1] = static_cast<uint8_t>(lun * 32 + 1);
    c.toDevice = toDevice;
    c.size = size;
    return c;
}

// The length goes high byte first into bytes 2 and 3, and no data follows: 1250 (12.50 inches)
// becomes 0x04, 0xE2.
Command WithLength(uint8_t op, uint16_t hundredths)
{
    Command c = Make(op, 0, false, 0);
    c.cdb[2] = static_cast<uint8_t>(hundredths >> 8);
    c.cdb[3] = static_cast<uint8_t>(hundredths);
    return c;
}

// Does no bounds check, so the caller must have made sure that at + 3 lies inside the page.
uint32_t Be32(std::span<const uint8_t> p, size_t at)
{
    return (uint32_t(p[at]) << 24) | (uint32_t(p[at + 1]) << 16) | (uint32_t(p[at + 2]) << 8) | p[at + 3];
}

// Keeps the low 16 bits, high byte first. A negative value goes out in two's complement: -50
// becomes 0xFF, 0xCE.
void Put16(std::vector<uint8_t>& v, size_t at, int32_t x)
{
    const auto u = static_cast<uint16_t>(x);
    v[at] = static_cast<uint8_t>(u >> 8);
    v[at + 1] = static_cast<uint8_t>(u);
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (size_t i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}

// The text fields are 32 bytes apart (28, 60, 92). Copying at most 31 bytes into a zeroed record
// leaves a terminating zero and keeps a long job name out of the next field.
void PutText(std::vector<uint8_t>& v, size_t at, const std::string& text)
{
    std::memcpy(v.data() + at, text.data(), std::min<size_t>(text.size(), 31));
}

// Cuts toward zero and does not round: 1.259 gives 125.
int32_t Hundredths(float value)
{
    return static_cast<int32_t>(value * 100.0f);
}

bool Is(const std::string& text, const char* name)
{
    return strcasecmp(text.c_str(), name) == 0;
}

int ResolutionIndex(int32_t resolution)
{
    const auto* end = std::end(kPageResolutions);
    const auto* it = std::find(std::begin(kPageResolutions), end, resolution);
    return it == end ? -1 : static_cast<int>(it - std::begin(kPageResolutions));
}

// The punch bytes 124 and 125.
void PunchBits(const StartImageRequest& r, uint8_t* head, uint8_t* tail)
{
    *head = 0;
    *tail = 0;
    // This type has a byte for each end, holding 0, 1 (punch A) or 2 (punch B). The other types
    // share the head byte.
    if (r.deviceType == MIZZEN_PRO_62) {
        const bool old = r.oldPunchEnables;
        DebugPrint(LOG_PAGES, old ? "Using Old mizzen62 punching mode\n" : "Using New mizzen62 punching mode\n");
        if (Is(r.headPunch, "Punch A")) {
            *head = 1;
            DebugPrint(LOG_PAGES, old ? "Old mizzen62 Head punch A\n" : "New mizzen62 Head punch A\n");
        } else if (Is(r.headPunch, "Punch B")) {
            *head = 2;
            if (!old)
                DebugPrint(LOG_PAGES, "New mizzen62 Head punch B\n");
        }
        if (Is(r.tailPunch, "Punch A")) {
            *tail = 1;
            DebugPrint(LOG_PAGES, old ? "Old mizzen62 Tail punch A\n" : "New mizzen62 Tail punch A\n");
        } else if (Is(r.tailPunch, "Punch B")) {
            *tail = 2;
            DebugPrint(LOG_PAGES, old ? "Old mizzen62 Tail punch B\n" : "New mizzen62 Tail punch B\n");
        }
        return;
    }
    DebugPrint(LOG_PAGES, "Non-mizzen62 punching mode\n");
    if (Is(r.headPunch, "Enabled")) {
        *head |= 1;
        DebugPrint(LOG_PAGES, "Head punch enabled\n");
    }
    // The tail's bit goes into the head byte as well: with both punches enabled head is 3 and tail
    // stays 0.
    if (Is(r.tailPunch, "Enabled")) {
        *head |= 2;
        DebugPrint(LOG_PAGES, "Tail punch enabled\n");
    }
}

void LogTenths(const char* format, int32_t hundredths)
{
    DebugPrint(LOG_PAGES, format, hundredths / 100, std::abs(hundredths % 100));
}

}  // namespace

Command ReadStatus(uint8_t page, uint8_t lun)
{
    Command c = Make(OP_READ_STATUS, lun, false, page == 1 ? STATUS_PAGE1_SIZE : STATUS_PAGE0_SIZE);
    c.cdb[2] = page;
    return c;
}

Command ReadParameters(uint8_t page)
{
    // The size is also the room CommandRecord reserves for the answer, so a page not listed here
    // gets none.
    const uint32_t size = page == PAGE_EXPOSURE                                   ? EXPOSURE_PAGE_SIZE
                          : page == PAGE_PORT_INFO || page == PAGE_MACHINE_CAPS ? PORT_INFO_SIZE
                                                                                : 0;
    Command c = Make(OP_READ_PARAMETERS, 0, false, size);
    c.cdb[2] = page;
    return c;
}

Command WriteExposure()
{
    Command c = Make(OP_WRITE_PARAMETERS, 0, true, EXPOSURE_PAGE_SIZE);
    c.cdb[2] = PAGE_EXPOSURE;
    return c;
}

Command StartImage()
{
    return Make(OP_START_IMAGE, 0, true, START_IMAGE_SIZE);
}

Command Image()
{
    Command c = Make(OP_IMAGE, 0, false, 0);
    c.cdb[9] = 0x40;
    return c;
}

Command Cut(uint16_t hundredths)
{
    return WithLength(OP_CUT, hundredths);
}

Command Advance(uint16_t hundredths)
{
    return WithLength(OP_ADVANCE, hundredths);
}

Command Abort(uint8_t lun)
{
    return Make(OP_ABORT, lun, false, 0);
}

Command ReleaseDisconnect(uint8_t lun)
{
    return Make(OP_RELEASE_DISCONNECT, lun, false, 0);
}

// The header fields are copied in the host's byte order, unlike the high-byte-first values inside
// the CDB and the pages: CDB length at 0, CDB at 4, direction at 16, data size at 20. The rest
// starts zeroed and, for a read, is the space for the answer.
std::vector<uint8_t> CommandRecord(const Command& command, std::span<const uint8_t> data)
{
    std::vector<uint8_t> record(platform::SCSI_RECORD_HEADER + command.size, 0);
    const uint32_t length = static_cast<uint32_t>(command.cdb.size());
    const uint32_t direction = command.toDevice ? 1 : 0;
    std::memcpy(record.data(), &length, 4);
    std::memcpy(record.data() + 4, command.cdb.data(), command.cdb.size());
    std::memcpy(record.data() + 16, &direction, 4);
    std::memcpy(record.data() + 20, &command.size, 4);
    // Data longer than the command's size is cut off, and shorter data leaves zeros behind it.
    if (command.toDevice && !data.empty())
        std::memcpy(record.data() + platform::SCSI_RECORD_HEADER, data.data(), std::min<size_t>(data.size(), command.size));
    return record;
}

bool ReadEngineStatus(std::span<const uint8_t> page, EngineStatus* out)
{
    *out = EngineStatus{};
    // This one check covers every index below, including both Be32 reads. A short page leaves the
    // cleared status in out, not values from an earlier poll.
    if (page.size() < 19)
        return false;
    std::copy(page.begin(), page.begin() + 4, out->flags.begin());
    out->polygonError = page[0] & 0x80;
    out->paperJam = page[1] & 0x01;
    out->wait = page[2] & 0x80;
    out->noOnlineProcessor = page[2] & 0x40;
    out->connect = page[2] & 0x20;
    out->loopShort = page[2] & 0x10;
    out->paperOut = page[3] & 0x80;
    out->noTakeup = page[3] & 0x40;
    out->supplyDoor = page[3] & 0x20;
    out->takeupDoor = page[3] & 0x10;
    out->cutDone = page[3] & 0x02;
    out->supply = Be32(page, 4);
    out->takeup = Be32(page, 8);
    out->engineState = page[16];
    out->error = page[17];
    out->engineMode = page[18];
    return true;
}

bool ReadErrorCode(std::span<const uint8_t> page, uint32_t* code)
{
    *code = 0;
    if (page.empty())
        return false;
    *code = page[0];
    return true;
}

bool ReadPortInfo(std::span<const uint8_t> page, PortInfo* out)
{
    *out = PortInfo{};
    // Only the five bytes used are required, so an answer shorter than PORT_INFO_SIZE can still be
    // accepted.
    if (page.size() < 5)
        return false;
    std::copy(page.begin(), page.begin() + 4, out->bytes.begin());
    out->pageBuffers = page[4];
    return true;
}

bool ReadMachineCaps(std::span<const uint8_t> page, MachineCaps* out)
{
    *out = MachineCaps{};
    if (page.size() < 3)
        return false;
    out->byte1 = page[1];
    out->byte2 = page[2];
    out->punchUnit = page[2] & 0x02;
    return true;
}

int ResolutionCode(int32_t xResolution)
{
    return ResolutionIndex(xResolution);
}

// Stops at the first failure, so the order decides which error is reported. An error of 0 means
// the combination can be imaged.
ParameterCheck CheckParameters(int32_t xResolution, int32_t yResolution, int32_t exposure, bool qualityY)
{
    ParameterCheck c;
    if (ResolutionIndex(xResolution) < 0) {
        DebugPrint(LOG_PAGES, "Warning: %d is an unsupported resolution\n", xResolution);
        c.error = ERR_BAD_RESOLUTION;
        return c;
    }
    // A negative exposure is as far outside the recorder's byte as one above 255.
    if (exposure > 255 || exposure < 0) {
        DebugPrint(LOG_PAGES, "Exposure value \"%d\" out of range 0-255\n", exposure);
        c.error = ERR_BAD_EXPOSURE;
        return c;
    }
    if (qualityY) {
        if (yResolution > 1800) {
            DebugPrint(LOG_PAGES, "Quality Y mode not valid for Y Resolution \"%d\"\n", yResolution);
            c.error = ERR_QUALITY_Y;
            return c;
        }
        if (xResolution == 1800 && yResolution == 1800) {
            DebugPrint(LOG_PAGES, "Quality Y mode not valid at 1800 x 1800 dpi\n");
            c.error = ERR_QUALITY_Y_1800;
            return c;
        }
    }
    if (xResolution != yResolution) {
        // Tested before the ratio, so 1200 x 600 reports ERR_HALF_Y_CONFIG although its ratio is
        // right. 2400 x 1200 passes both tests and sets halfY; 2400 x 1000 fails the second.
        if (xResolution < 1800) {
            DebugPrint(LOG_PAGES, "Half Y mode not valid for X Resolution \"%d\"\n", xResolution);
            c.error = ERR_HALF_Y_CONFIG;
            return c;
        }
        if (yResolution * 2 != xResolution) {
            DebugPrint(LOG_PAGES, "Half Y mode requires the Hor/X res to be twice the Ver/Y res. %dx x %dy\n",
                       xResolution, yResolution);
            c.error = ERR_HALF_Y_RES;
            return c;
        }
        DebugPrint(LOG_PAGES, "Half Y mode enabled at %dx%d\n", xResolution, yResolution);
        c.halfY = true;
    }
    return c;
}

// Slots 36 to 40 and 41 to 45 each serve both resolution groups. 1200 has index 2 and takes slot
// 38, or 43 with quality Y; 2400 has index 7, two into its group, and takes slot 43, or 38 with
// half Y.
size_t ExposureSlot(int32_t xResolution, int32_t yResolution, bool qualityY, bool halfY)
{
    const int index = ResolutionIndex(xResolution);
    if (index < 0)
        return FIRST_EXPOSURE_SLOT;
    const auto i = static_cast<size_t>(index);
    if (i < LOW_GROUP)
        return FIRST_EXPOSURE_SLOT + i + (qualityY ? 5 : 0);
    // Needs its own slots: at index 10 the formula below would give 41 in half-Y mode, which
    // belongs to 1800.
    if (xResolution == 3600)
        return yResolution == 1800 ? 47 : 46;
    return FIRST_EXPOSURE_SLOT + (i - LOW_GROUP) + (halfY ? 0 : 5);
}

std::vector<uint8_t> StartImageRecord(const StartImageRequest& r)
{
    std::vector<uint8_t> d(START_IMAGE_SIZE, 0);
    // An unknown resolution would be -1; it is sent as code 0, the code of 900.
    d[0] = static_cast<uint8_t>(std::max(0, ResolutionCode(r.xResolution)));
    d[1] = static_cast<uint8_t>((r.negate ? 1 : 0) | (r.qualityY ? 2 : 0) | (r.halfY ? 4 : 0));
    d[3] = 1;
    Put32(d, 4, r.pw);
    Put32(d, 8, r.ph);
    const bool debugType = r.deviceType == 8;
    if (debugType)
        Put16(d, 12, Hundredths(r.debug[3]));
    // A plate leader takes precedence over the debug value for bytes 16 and 17. It is sent in scan
    // lines, doubled in quality-Y mode: 0.5 at 1200 gives 600 lines, or 1200.
    if (r.plateLeader != 0.0f) {
        int32_t lines = static_cast<int32_t>(r.plateLeader * static_cast<float>(r.yResolution));
        if (r.qualityY)
            lines *= 2;
        Put16(d, 16, lines);
    } else if (debugType) {
        Put16(d, 16, Hundredths(r.debug[0]));
    }
    if (debugType) {
        Put16(d, 18, Hundredths(r.debug[1]));
        Put16(d, 20, Hundredths(r.debug[2]));
    }
    Put16(d, 24, r.pageCounter);
    PutText(d, 28, "Dorvane");
    PutText(d, 60, r.jobName);
    PutText(d, 92, "Pelorin");
    uint8_t head = 0, tail = 0;
    // Without a punch unit both bytes stay 0, whatever punches the request names.
    if (r.punchUnit)
        PunchBits(r, &head, &tail);
    d[124] = head;
    d[125] = tail;
    const int32_t leader = Hundredths(r.debug[0]), headOffset = Hundredths(r.headPunchOffset),
                  tailOffset = Hundredths(r.tailPunchOffset), trailer = Hundredths(r.debug[1]);
    Put16(d, 126, leader);
    Put16(d, 128, headOffset);
    Put16(d, 132, tailOffset);
    Put16(d, 134, trailer);
    DebugPrint(LOG_PAGES, "Punch values: Head(%s) HL(%d), HO(%d), Tail(%s) TO(%d) TL(%d)\n", r.headPunch.c_str(),
               leader, headOffset, r.tailPunch.c_str(), tailOffset, trailer);
    LogTenths("Head Punch Leader %d.%d\n", leader);
    LogTenths("Head Punch Offset %d.%d\n", headOffset);
    LogTenths("Tail Punch Offset %d.%d\n", tailOffset);
    LogTenths("Tail Punch Trailer %d.%d\n", trailer);
    return d;
}

uint32_t FeedHundredths(int64_t lines, int32_t yResolution)
{
    if (lines <= 0 || yResolution <= 0)
        return 0;
    // The multiplication comes first and in 64 bits, so little is lost: 1000 lines at 1200 give
    // 83. The cap keeps the result within the 16 bits of Cut and Advance and below
    // CUT_DEFAULT_LENGTH (0xFFFF), which a long feed must not turn into.
    return static_cast<uint32_t>(std::min<int64_t>(lines * 100 / yResolution, 0xFFFE));
}

CustomCut CustomCutFor(int32_t feed100ths, int32_t feedMms)
{
    CustomCut cut;
    char text[64];
    // Hundredths win when both settings are in range; millimetres count only if the first is
    // outside 1 to 9999. 1250 gives "Cut 12.50 inches".
    if (feed100ths >= 1 && feed100ths <= 9999) {
        std::snprintf(text, sizeof text, "Cut %.2f inches", feed100ths * 0.01);
        cut.text = text;
        cut.hundredths = static_cast<uint16_t>(feed100ths);
    } else if (feedMms >= 1 && feedMms <= 1999) {
        std::snprintf(text, sizeof text, "Cut %.1f cm", feedMms * 0.1);
        cut.text = text;
        // Truncated to whole hundredths: 100 mm shows as "Cut 10.0 cm" and is sent as 393. The
        // limit of 1999 mm gives 7870, well within 16 bits.
        cut.hundredths = static_cast<uint16_t>(feedMms * 3.937007874015748);
    }
    return cut;
}

}  // namespace vq::mizzen
