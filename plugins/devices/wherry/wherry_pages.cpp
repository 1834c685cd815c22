/*
 * Decodes the recorder's mode pages into structures, builds the pages to be written back, and
 * checks a page's size against the limits read. The readers test the length first and then take
 * big-endian fields from fixed offsets, while the builders start from one zeroed page and fill in
 * their own fields. The dimension check combines the material and output values with the page's
 * burnout and cutline choices. Everything works on its arguments alone, with no device access or
 * shared state.
 */
#include "plugins/devices/wherry/wherry_pages.h"

#include <cstdio>

#include "plugins/devices/wherry/wherry_errors.h"

namespace vq::wherry {

namespace {

// High byte first: 0x01 0x2C gives 300. There is no bounds check here, so callers test the page
// size beforehand.
uint16_t Be16(std::span<const uint8_t> p, size_t at)
{
    return static_cast<uint16_t>((p[at] << 8) | p[at + 1]);
}

uint32_t Be32(std::span<const uint8_t> p, size_t at)
{
    return (uint32_t(p[at]) << 24) | (uint32_t(p[at + 1]) << 16) | (uint32_t(p[at + 2]) << 8) | p[at + 3];
}

void Put16(std::vector<uint8_t>& p, size_t at, uint16_t v)
{
    p[at] = static_cast<uint8_t>(v >> 8);
    p[at + 1] = static_cast<uint8_t>(v);
}

void Put32(std::vector<uint8_t>& p, size_t at, uint32_t v)
{
    // The shift runs 24, 16, 8, 0, which puts the high byte first, as Be32 expects.
    for (size_t i = 0; i < 4; ++i)
        p[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

std::vector<uint8_t> ModePage(uint8_t code)
{
    std::vector<uint8_t> page(MODE_PAGE_SIZE, 0);
    page[0] = code;
    // The length byte does not count the two header bytes, code and length.
    page[1] = MODE_PAGE_SIZE - 2;
    page[2] = 16;
    return page;
}

// Reads exactly two characters; one that is not a digit counts as 0, so a blank followed by '5'
// gives 5.
int Digits(const uint8_t* at)
{
    int value = 0;
    for (int i = 0; i < 2; ++i)
        value = value * 10 + (at[i] >= '0' && at[i] <= '9' ? at[i] - '0' : 0);
    return value;
}

constexpr uint8_t BURNOUT_OFF = 255;
constexpr uint8_t BURNOUT_RIP_LENGTHS = 35;
constexpr uint8_t BURNOUT_RECORDER_LENGTHS = 3;
constexpr uint8_t CUTLINE_RIP = 1;
constexpr uint8_t CUTLINE_OFF = 2;
constexpr uint16_t CUTLINE_DISABLED = 0xFFFF;

}  // namespace

bool PunchInstalled(const VendorData& data)
{
    return data.c0[82] != 0;
}

std::string FirmwareVersions(const VendorData& data)
{
    const uint8_t* v = data.c0.data() + 26;
    // Digits never exceeds 99, so the longest text is 26 characters and fits with room to spare.
    char text[64];
    std::snprintf(text, sizeof text, "Rom1 (%d.%02d); ROM2 (%d.%02d)", Digits(v), Digits(v + 2), Digits(v + 4),
                  Digits(v + 6));
    return text;
}

bool ReadHdCondition(std::span<const uint8_t> page, HdCondition* out)
{
    // The last field takes bytes 8 to 11, hence 12. A short page returns false and leaves the
    // output untouched, as in the other readers.
    if (page.size() < 12)
        return false;
    out->disks = page[6];
    out->imagesLeft = page[7];
    out->freeBytes = Be32(page, 8);
    return true;
}

bool ReadInitialSetup(std::span<const uint8_t> page, InitialSetup* out)
{
    if (page.size() < 12)
        return false;
    out->position = page[7];
    out->blank = Be16(page, 10);
    return true;
}

bool ReadPunchParameters(std::span<const uint8_t> page, PunchParameters* out)
{
    if (page.size() < 21)
        return false;
    out->on = page[6];
    out->imageMargin = Be16(page, 10);
    out->punchMargin = Be16(page, 12);
    out->selection = page[20];
    return true;
}

bool ReadMaterialParameters(std::span<const uint8_t> page, MaterialParameters* out)
{
    // The maximum length ends at byte 43, so 44 bytes are the least that can be read.
    if (page.size() < 44)
        return false;
    out->channel = page[9];
    out->material = page[10];
    out->width = Be32(page, 16);
    out->maxWidth = Be32(page, 24);
    out->maxLength = Be32(page, 40);
    return true;
}

bool ReadOutputParameters(std::span<const uint8_t> page, OutputParameters* out)
{
    if (page.size() < 78)
        return false;
    out->burnout = page[67];
    out->leadingEdge = Be16(page, 72);
    out->trailingEdge = Be16(page, 74);
    out->cutline = Be16(page, 76);
    return true;
}

const char* MaterialName(uint8_t material)
{
    switch (material) {
    case 1: return "Film";
    case 2: return "Paper";
    case 3: return "Plate";
    default: return "Undefined";
    }
}

std::vector<uint8_t> InitialSetupPage(uint8_t position, uint16_t blank)
{
    std::vector<uint8_t> page = ModePage(0x22);
    page[7] = position;
    Put16(page, 10, blank);
    return page;
}

// Uses the offsets that ReadPunchParameters reads, but leaves byte 20, the selection, at zero.
std::vector<uint8_t> PunchPage(uint8_t code, uint16_t imageMargin, uint16_t punchMargin)
{
    std::vector<uint8_t> page = ModePage(0x24);
    page[6] = code;
    Put16(page, 10, imageMargin);
    Put16(page, 12, punchMargin);
    return page;
}

std::vector<uint8_t> OutputPage(const OutputRequest& r)
{
    std::vector<uint8_t> page = ModePage(0x21);
    // Sent in hundredths: 2400 becomes 240000, which needs the 32-bit field.
    Put32(page, 8, static_cast<uint32_t>(r.xResolution) * 100);
    Put32(page, 16, r.pw);
    Put32(page, 20, r.ph);
    for (const size_t at : {28, 29, 31, 35, 49})
        page[at] = 1;
    page[34] = 0;
    page[40] = r.discharge;
    page[67] = r.burnout;
    // The edge lengths go out only with the code that selects them; otherwise both fields stay
    // zero.
    if (r.burnout == BURNOUT_RIP_LENGTHS) {
        Put16(page, 72, r.leadingEdge);
        Put16(page, 74, r.trailingEdge);
    }
    // Code 2 sends 0xFFFF, code 1 the requested length, and any other code 0. A requested length
    // of 65535 would therefore read as disabled.
    Put16(page, 76, r.cutlineCode == CUTLINE_OFF ? CUTLINE_DISABLED : r.cutlineCode == CUTLINE_RIP ? r.cutlineLength : 0);
    return page;
}

// Both 0 and 255 count as no burnout.
bool RecorderBurnout(const OutputParameters& recorder)
{
    return recorder.burnout != 0 && recorder.burnout != BURNOUT_OFF;
}

DimensionResult CheckDimensions(const DimensionCheck& page, const MaterialParameters& material,
                                const OutputParameters& recorder)
{
    DimensionResult r;
    // Code 3 takes the recorder's lengths whatever its own burnout byte says; code 0 takes them
    // only if the recorder has burnout on. Other codes leave the deduction at zero.
    if (page.burnout == BURNOUT_RIP_LENGTHS)
        r.burnoutAdjust = page.ripEdges;
    else if (page.burnout == BURNOUT_RECORDER_LENGTHS || (page.burnout == 0 && RecorderBurnout(recorder)))
        r.burnoutAdjust = recorder.leadingEdge + recorder.trailingEdge;
    // The page's own cutline is deducted only when no burnout is, whereas the recorder's, chosen
    // by code 0, is deducted in either case.
    if (page.cutlineCode == CUTLINE_RIP && r.burnoutAdjust == 0)
        r.cutlineAdjust = page.cutlineLength;
    else if (page.cutlineCode == 0 && recorder.cutline != CUTLINE_DISABLED)
        r.cutlineAdjust = recorder.cutline;
    // The added 1 leaves slack for truncation: a maxWidth of 2540 at 2400 gives 24001, so a pw of
    // 24001 passes and 24002 is too wide.
    r.maxWidth = static_cast<int64_t>(material.maxWidth / 254.0 * page.xResolution + 1);
    // Subtracting in double lets the result go below zero instead of wrapping: 1000 less 1200
    // gives -200, and so a negative limit.
    const double length = double(material.maxLength) - r.burnoutAdjust - r.cutlineAdjust;
    r.maxLength = static_cast<int64_t>(length / 254.0 * page.yResolution + 1);
    // Width is tested first, so a page that breaks both limits reports only the width error.
    if (page.pw > r.maxWidth)
        r.error = ERR_PAGE_TOO_WIDE;
    else if (page.ph > r.maxLength)
        r.error = ERR_PAGE_TOO_LONG;
    return r;
}

}  // namespace vq::wherry
