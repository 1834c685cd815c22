// The media the dinghy works with: the supply cassette record it loads when the recorder
// does not know its supply (mode page 0x2B, 14 bytes), and the supply left that the
// recorder reads back in the same page.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vq::dinghy {

inline constexpr size_t CASSETTE_RECORD_SIZE = 14;
inline constexpr uint8_t CASSETTE_PAGE = 0x2B;
inline constexpr uint8_t CASSETTE_PAGE_LENGTH = 14;
inline constexpr int32_t UNKNOWN_LENGTH_MM = 1016;

struct MediaDetails {
    int32_t lengthMm = 0, widthMm = 0;
    int32_t thickness = 0;  // the recorder's code
    uint8_t bits = 0;
};

// A value truncated towards zero, held within 32 bits (NaN: the lowest).
int32_t Whole(double value);

// The mils "/XMediaThickness" begins with (4 outside 4 to 12) and the code sent for it.
int32_t ThicknessMils(std::string_view thickness);
int32_t ThicknessCode(int32_t mils);
// "Plate" 8, "Paper" 2, "Flexiplate" 4, else 1; bit 4 for no interleaf.
uint8_t MediaBits(std::string_view media, bool noInterleaf);

// `remainingTenths` the media remaining (tenths of an inch; -1 or 0 unknown), `mediaWidth`
// and `yResolution` the page record's, `lengthWord` the device type's maximum length (mm).
MediaDetails DetailsFor(int32_t remainingTenths, int32_t mediaWidth, int32_t yResolution, int32_t lengthWord,
                        std::string_view thickness, std::string_view media, bool noInterleaf);
std::array<uint8_t, CASSETTE_RECORD_SIZE> CassetteRecord(const MediaDetails& details);

// The media remaining of a page 0x2B as read (from its page code byte) in tenths of an inch;
// empty when the page is too short to hold it.
std::optional<int32_t> SupplyLeftTenths(std::span<const uint8_t> page);

}  // namespace vq::dinghy
