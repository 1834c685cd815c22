/*
 * Builds the byte lists that describe a page to the recorder, along with the numbers in them.
 * ImageDetailsList asks PageOrigins for the image's position and gives up with an empty list if
 * there is none, then scales both resolutions through ResolutionValue, takes the feed from
 * EjectLength and writes each value at a fixed offset. Lengths depend on the recorder's unit code
 * and divisor, so the capabilities must be read first. Nothing here keeps state between calls.
 */
#include "plugins/devices/yardarm/yardarm_details.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugins/framework/debug_log.h"

namespace vq::yardarm {

namespace {

using plugin::DebugPrint;

constexpr size_t BLOCK_DESCRIPTOR = 8;

// Most significant byte first, whatever the host's order: 12000 (0x2EE0) becomes 00 00 2E E0. The
// list must already reach to at + 3.
void Put32(std::vector<uint8_t>& list, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        list[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void PutBlockDescriptor(std::vector<uint8_t>& list)
{
    list[5] = 0x00;
    list[6] = 0x02;  // 512-byte blocks
    list[7] = 0x00;
}

}  // namespace

uint32_t ResolutionValue(int32_t dpi, const cdbport::RecorderCapabilities& caps)
{
    struct Pair {
        int32_t dpi;
        uint32_t inches, centimetres;
    };
    static constexpr Pair kValues[] = {{1200, 12000, 472}, {1219, 12192, 480}, {1800, 18000, 709},
                                       {1829, 18288, 720}, {2400, 24000, 945}, {2438, 24384, 960},
                                       {2540, 25400, 1000}};
    const bool inches = caps.resolutionValid == 1 && caps.resolutionUnits == 0;
    // A dpi missing from the table keeps this default; 36576 follows the inch column, which holds
    // ten times the dots per inch.
    uint32_t value = inches ? 36576 : 1440;
    for (const Pair& p : kValues)
        if (p.dpi == dpi)
            value = inches ? p.inches : p.centimetres;
    // The table is for a divisor of 10, and 0 counts as not given. With divisor 1, 1200 dpi in
    // inches gives 1 * 12000 * 0.1 = 1200.
    if (caps.resolutionDivisor != 0 && caps.resolutionDivisor != 10)
        value = static_cast<uint32_t>(caps.resolutionDivisor * value * 0.1);
    return value;
}

std::optional<Origins> PageOrigins(const PageDetails& d, const cdbport::RecorderCapabilities& caps)
{
    const int64_t divisor = caps.unitsDivisor;
    const bool metric = caps.unitsCode == cdbport::UNITS_MILLIMETRES;
    Origins o;
    if (!d.centering) {
        DebugPrint(1, "SendyardarmImageDetails: non-Centered SS Origin is 0\n");
        // 0.013888889 is 1/72, so the factor counts points. It is rounded up slightly, so 72
        // points in millimetres at divisor 10 come out of the cast as 254, not 253.
        o.fastScan = metric ? static_cast<int64_t>(d.feedFudgeFactor * 0.013888889 * 25.4 * divisor)
                            : static_cast<int64_t>(d.feedFudgeFactor * 0.013888889 * divisor);
        DebugPrint(1, "SendyardarmImageDetails: non-Centered FS Origin %d (you figure out the unit)\n",
                   static_cast<int>(o.fastScan));
        return o;
    }
    // Signed: a pivot shorter than half the image would wrap to a huge origin.
    const int64_t imageMicrons =
        d.yResolution > 0 ? static_cast<int64_t>(double(d.ph) / d.yResolution * 25.4 * 1000) : 0;
    // Half the image lies before the pivot: ph 24000 at 2400 dpi is 254000 micrometres, so a pivot
    // at 300000 leaves 173000.
    const int64_t fromPivot = int64_t{d.ssPivot} - imageMicrons / 2;
    if (fromPivot < 0)
        return std::nullopt;
    // Micrometres to the recorder's units: 1000 a millimetre, 25400 an inch.
    const int64_t per = metric ? 1000 : 25400;
    o.fastScan = divisor * d.fsPivot / per;
    // Multiplying before dividing keeps the fraction: 173000 micrometres at divisor 10 become 1730
    // in millimetres or 68 in inches.
    o.slowScan = fromPivot * divisor / per;
    if (metric) {
        DebugPrint(1, "SendyardarmImageDetails: Centered metric FS Origin %d\n", static_cast<int>(o.fastScan));
        DebugPrint(1, "SendyardarmImageDetails: Centered metric SS Origin %d\n", static_cast<int>(o.slowScan));
    } else {
        DebugPrint(1, "SendyardarmImageDetails: Centered SAE FS Origin %d\n", static_cast<int>(o.fastScan));
        DebugPrint(1, "SendyardarmImageDetails: Centered SAE SS Origin %d\n", static_cast<int>(o.slowScan));
    }
    return o;
}

uint32_t EjectLength(const PageDetails& d, const cdbport::RecorderCapabilities& caps)
{
    const int64_t divisor = caps.unitsDivisor;
    const int64_t minimum = d.minimumFeed;
    const double yres = d.yResolution > 0 ? d.yResolution : 1;
    int64_t length = 0;
    if (caps.unitsCode == cdbport::UNITS_MILLIMETRES) {
        const int64_t e = divisor ? divisor : 10;
        // 100 * 254 * 0.001 makes 25.4 millimetres an inch, and the 500 rounds to nearest. pw
        // 24000 at 2400 dpi and divisor 10 gives 2540; a minimum of 300 mm then raises it to 3000.
        length = static_cast<int64_t>((e * double(d.pw) * 100 / yres * 254 + 500) * 0.001);
        if (minimum * e > length) {
            DebugPrint(1, "SendyardarmImageDetails: Min Film Feed kicks in changing %d to %d\n",
                       static_cast<int>(length), static_cast<int>(minimum * e));
            length = minimum * e;
        }
        DebugPrint(1, "SendyardarmImageDetails: ejectLengthAfter = %d mm with divisor %d\n", static_cast<int>(length),
                   static_cast<int>(divisor));
    } else {
        const int64_t e = divisor ? divisor : 10;
        length = static_cast<int64_t>(double(d.pw) * e / yres);
        const int64_t inches = minimum / 25;
        // Compared in whole inches: 300 mm count as 12, so at divisor 10 a length of 100 becomes
        // 120, while 125 stays.
        if (inches > length / e) {
            DebugPrint(1, "SendyardarmImageDetails: Min Film Feed kicks in changing %d to %d\n",
                       static_cast<int>(length), static_cast<int>(inches * e));
            length = inches * e;
        }
        DebugPrint(1, "SendyardarmImageDetails: ejectLengthAfter = %d inches with divisor %d\n",
                   static_cast<int>(length), static_cast<int>(divisor));
    }
    // The list has two bytes for this value, so a longer feed is held at 0xFFFF instead of losing
    // its high bits.
    return static_cast<uint32_t>(std::clamp<int64_t>(length, 0, 0xFFFF));
}

std::vector<uint8_t> ImageDetailsList(const PageDetails& d, const cdbport::RecorderCapabilities& caps)
{
    const std::optional<Origins> origins = PageOrigins(d, caps);
    if (!origins)
        return {};
    std::vector<uint8_t> list(DETAILS_LIST_SIZE, 0);
    PutBlockDescriptor(list);
    const size_t p = BLOCK_DESCRIPTOR;
    list[p + 0] = DETAILS_PAGE_CODE;
    // The length byte leaves out itself and the page code: 87 - 2 = 85.
    list[p + 1] = DETAILS_PAGE_SIZE - 2;
    const uint32_t ys = ResolutionValue(d.yResolution, caps);
    const uint32_t xs = ResolutionValue(d.xResolution, caps);
    Put32(list, p + 2, ys);
    Put32(list, p + 6, xs);
    DebugPrint(1, "SendyardarmImageDetails: YRes bytes (after endian conversion) 0x %02X %02X %02X %02X\n",
               list[p + 2], list[p + 3], list[p + 4], list[p + 5]);
    DebugPrint(1, "SendyardarmImageDetails: XRes bytes (after endian conversion) 0x %02X %02X %02X %02X\n",
               list[p + 6], list[p + 7], list[p + 8], list[p + 9]);
    Put32(list, p + 10, static_cast<uint32_t>(d.ph));
    Put32(list, p + 14, static_cast<uint32_t>(d.pw));
    // Image size in 512-byte blocks, rounded up: pw 24000 and ph 1000 are 3000 * 1000 bytes, so
    // 5860 blocks. The product is 64 bits wide because a large page can pass 32.
    Put32(list, p + 36, static_cast<uint32_t>((uint64_t(uint32_t(d.pw)) / 8 * uint32_t(d.ph) + 511) / 512));
    Put32(list, p + 42, static_cast<uint32_t>(origins->slowScan));
    Put32(list, p + 46, static_cast<uint32_t>(origins->fastScan));
    if (d.punches)
        list[p + 51] |= 0x10;
    // At most 20 bytes and no terminator, but byte 72 of the page is never written, so a zero
    // follows even a full-length name.
    std::memcpy(&list[p + 52], d.mediaName.data(), std::min<size_t>(d.mediaName.size(), 20));
    const uint32_t eject = EjectLength(d, caps);
    list[p + 73] = static_cast<uint8_t>(eject >> 8);
    list[p + 74] = static_cast<uint8_t>(eject);
    DebugPrint(1, "SendyardarmImageDetails: pPage->exposure %d (should have been range checked earlier)\n",
               d.exposure);
    list[p + 75] = static_cast<uint8_t>(d.exposure / 256);
    list[p + 76] = static_cast<uint8_t>(d.exposure % 256);
    // Job 12, page 3 gives 120003; the two stay separable while page numbers are below 10000.
    Put32(list, p + 77, static_cast<uint32_t>(d.job) * 10000u + static_cast<uint32_t>(d.page));
    return list;
}

std::vector<uint8_t> AbortDownloadList()
{
    static constexpr uint8_t kAbortPage[] = {0x3E, 0x05, 0x04, 0x00, 0x00, 0x00, 0xFF};
    std::vector<uint8_t> list(BLOCK_DESCRIPTOR + sizeof kAbortPage, 0);
    PutBlockDescriptor(list);
    std::copy(std::begin(kAbortPage), std::end(kAbortPage), list.begin() + BLOCK_DESCRIPTOR);
    return list;
}

}  // namespace vq::yardarm
