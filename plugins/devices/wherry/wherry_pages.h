// The FT-R's vendor pages (INQUIRY 0xC0, 0xC1, 0xC7) and mode pages 0x21 to 0x26: what the
// module reads of them, the pages it writes, and the page dimension check. Everything read
// comes from the recorder and is checked against its length.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vq::wherry {

inline constexpr size_t VENDOR_PAGE_SIZE = 128;
inline constexpr size_t MODE_PAGE_SIZE = 120;

// A recorder's 384-byte slot: the first 128 bytes of its pages 0xC0, 0xC1 and 0xC7.
struct VendorData {
    std::array<uint8_t, VENDOR_PAGE_SIZE> c0{}, c1{}, c7{};
};
bool PunchInstalled(const VendorData& data);
// "Rom1 (%d.%02d); ROM2 (%d.%02d)" from the ASCII digits in bytes 26 to 33 of page 0xC0.
std::string FirmwareVersions(const VendorData& data);

struct HdCondition {
    int disks = 0, imagesLeft = 0;
    uint32_t freeBytes = 0;
};
struct InitialSetup {
    uint8_t position = 0;
    uint16_t blank = 0;  // 0.1 mm
};
struct PunchParameters {
    uint8_t on = 0, selection = 0;
    uint16_t imageMargin = 0, punchMargin = 0;  // 0.1 mm
};
struct MaterialParameters {
    uint8_t channel = 0, material = 0;
    uint32_t width = 0, maxWidth = 0, maxLength = 0;  // 0.1 mm
};
struct OutputParameters {
    uint8_t burnout = 0;
    uint16_t leadingEdge = 0, trailingEdge = 0, cutline = 0;
};
// Each false for a page too short to hold its fields.
bool ReadHdCondition(std::span<const uint8_t> page, HdCondition* out);
bool ReadInitialSetup(std::span<const uint8_t> page, InitialSetup* out);
bool ReadPunchParameters(std::span<const uint8_t> page, PunchParameters* out);
bool ReadMaterialParameters(std::span<const uint8_t> page, MaterialParameters* out);
bool ReadOutputParameters(std::span<const uint8_t> page, OutputParameters* out);
const char* MaterialName(uint8_t material);

// The 120-byte pages written.
std::vector<uint8_t> InitialSetupPage(uint8_t position, uint16_t blank);
std::vector<uint8_t> PunchPage(uint8_t code, uint16_t imageMargin, uint16_t punchMargin);
struct OutputRequest {
    int32_t xResolution = 0;
    uint32_t pw = 0, ph = 0;
    uint8_t discharge = 0, burnout = 0, cutlineCode = 0;
    uint16_t leadingEdge = 0, trailingEdge = 0;  // 0.1 mm, sent with burn-out code 35
    uint16_t cutlineLength = 0;                  // 0.1 mm, sent with cut-line code 1
};
std::vector<uint8_t> OutputPage(const OutputRequest& request);

// The recorder keeps burn-out on when its page has a code that is neither off nor absent.
bool RecorderBurnout(const OutputParameters& recorder);

// The page against the material the recorder holds: 0, or the module's 0x600001 (too
// wide) or 0x600002 (too long). The figures go to `log`.
struct DimensionCheck {
    int32_t xResolution = 0, yResolution = 0;
    uint32_t pw = 0, ph = 0;
    uint8_t burnout = 0, cutlineCode = 0;
    uint16_t ripEdges = 0;       // both RIP edges, 0.1 mm
    uint16_t cutlineLength = 0;  // "/ScreenclLength" in 0.1 mm
};
struct DimensionResult {
    uint32_t error = 0;
    int64_t maxWidth = 0, maxLength = 0;
    int32_t burnoutAdjust = 0, cutlineAdjust = 0;
};
DimensionResult CheckDimensions(const DimensionCheck& page, const MaterialParameters& material,
                                const OutputParameters& recorder);

}  // namespace vq::wherry
