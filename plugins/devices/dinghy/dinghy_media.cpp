/*
 * Converts between the plug-in's view of the media and the recorder's cassette page. DetailsFor
 * gathers length, width, thickness and media bits in the recorder's units, and CassetteRecord lays
 * them out as the bytes to send. SupplyLeftTenths goes the other way and turns the length in a
 * page that was read into tenths of an inch. Nothing is kept between calls.
 */
#include "plugins/devices/dinghy/dinghy_media.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugins/framework/debug_log.h"

namespace vq::dinghy {

namespace {

using plugin::DebugPrint;

constexpr uint32_t LOG_MEDIA = 2;
// The same offset at which CassetteRecord writes the length.
constexpr size_t REMAINING_AT = 3;

// Writes the highest byte first: 1016 in 4 bytes becomes 00 00 03 F8. Bits above `bytes` bytes are
// dropped.
void Put(uint8_t* at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

}  // namespace

int32_t Whole(double value)
{
    // Written as a negation so that NaN, which fails every comparison, lands here too. Converting
    // an out-of-range double to an integer is undefined, hence both limits.
    if (!(value > -2147483648.0))
        return INT32_MIN;
    return value < 2147483647.0 ? static_cast<int32_t>(value) : INT32_MAX;
}

int32_t ThicknessMils(std::string_view thickness)
{
    const std::string text(thickness);
    const long mils = std::strtol(text.c_str(), nullptr, 10);
    // Text without leading digits reads as 0 and so gives 4, as does 13; "7 mil" gives 7.
    return mils < 4 || mils > 12 ? 4 : static_cast<int32_t>(mils);
}

int32_t ThicknessCode(int32_t mils)
{
    // 7 mils is the exception to the factor of 25, which would give 175.
    return mils == 7 ? 170 : mils * 25;
}

uint8_t MediaBits(std::string_view media, bool noInterleaf)
{
    // The match is exact, case included. "Plate" without interleaf ends up as 0x18.
    uint8_t bits = media == "Plate" ? 8 : media == "Paper" ? 2 : media == "Flexiplate" ? 4 : 1;
    if (noInterleaf)
        bits |= 0x10;
    return bits;
}

MediaDetails DetailsFor(int32_t remainingTenths, int32_t mediaWidth, int32_t yResolution, int32_t lengthWord,
                        std::string_view thickness, std::string_view media, bool noInterleaf)
{
    MediaDetails d;
    // Adding 500 before the scaling rounds to the nearest millimetre: 100 tenths give 254.5, cut
    // to 254.
    d.lengthMm = remainingTenths != -1 && remainingTenths != 0
                     ? Whole((double(remainingTenths) * 10 * 254 + 500) * 0.001)
                     : UNKNOWN_LENGTH_MM;
    // A width without a resolution to measure it by is no width.
    d.widthMm = mediaWidth > 0 && yResolution > 0 ? Whole(double(mediaWidth) / yResolution * 25.4 + 0.5) : lengthWord;
    const int32_t mils = ThicknessMils(thickness);
    DebugPrint(LOG_MEDIA, "Using media thickness: %d mils\n", mils);
    d.thickness = ThicknessCode(mils);
    d.bits = MediaBits(media, noInterleaf);
    const std::string name(media);
    DebugPrint(LOG_MEDIA, "Media selected is \"%s\", Interleaf: %s\n", name.c_str(), noInterleaf ? "No" : "Yes");
    DebugPrint(LOG_MEDIA, "Loading media details: MediaLength(%d) mm; MediaWidth(%d) mm\n", d.lengthMm, d.widthMm);
    return d;
}

std::array<uint8_t, CASSETTE_RECORD_SIZE> CassetteRecord(const MediaDetails& details)
{
    std::array<uint8_t, CASSETTE_RECORD_SIZE> r{};
    // Bytes not set here stay 0.
    r[2] = 1;
    Put(&r[3], static_cast<uint32_t>(details.lengthMm), 4);
    r[7] = 2;
    r[8] = 116;
    Put(&r[9], static_cast<uint32_t>(details.widthMm), 2);
    Put(&r[11], static_cast<uint32_t>(details.thickness), 2);
    r[13] = details.bits;
    return r;
}

std::optional<int32_t> SupplyLeftTenths(std::span<const uint8_t> page)
{
    if (page.size() < REMAINING_AT + 4)
        return std::nullopt;
    // A length other than expected is only logged, and the supply is still read.
    const int length = page[1];
    if (length < CASSETTE_PAGE_LENGTH)
        DebugPrint(LOG_MEDIA, "Warning: ModePageBuffer less (%d v %d) than SCDLen\n", length,
                   static_cast<int>(CASSETTE_PAGE_LENGTH));
    else if (length > CASSETTE_PAGE_LENGTH)
        DebugPrint(LOG_MEDIA, "Warning: ModePageBuffer greater (%d v %d) than SCDLen\n", length,
                   static_cast<int>(CASSETTE_PAGE_LENGTH));
    const uint32_t mm = (uint32_t(page[3]) << 24) | (uint32_t(page[4]) << 16) | (uint32_t(page[5]) << 8) | page[6];
    // Cut, not rounded: 1000 mm gives 393, or 39.3 inches. Even the largest 32-bit length fits the
    // result.
    const auto tenths = static_cast<int32_t>(double(mm) * 100 * 0.003937007874015748);
    DebugPrint(LOG_MEDIA, "Media Remaining: %d mm, %d.%d inches\n", static_cast<int>(mm), tenths / 10, tenths % 10);
    return tenths;
}

}  // namespace vq::dinghy
