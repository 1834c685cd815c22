#include "harness/page_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "harness/pattern_match.h"
#include "platform/ascii.h"

namespace vq::harness {

using plugin::dictstruction;
using plugin::PageRecord;

namespace {

constexpr uint32_t I = plugin::DICT_TYPE_INTEGER;
constexpr uint32_t F = plugin::DICT_TYPE_FLOAT;
constexpr uint32_t B = plugin::DICT_TYPE_BOOLEAN;
constexpr uint32_t T = plugin::DICT_TYPE_BYTES;

constexpr dictstruction key(uint32_t type, const char* name, size_t offset, size_t size, bool stored)
{
    return dictstruction{type, nullptr, nullptr, name, static_cast<uint32_t>(offset), static_cast<uint32_t>(size),
                         0, 0, 0, stored ? 1u : 0u, {0, 0, 0}};
}

#define PAGE_KEY(type, field, stored) key(type, #field, offsetof(PageRecord, field), sizeof(PageRecord::field), stored)

// In record order; the "stored" keys are the ones a setup archive writes.
constexpr dictstruction kPageKeys[] = {
    PAGE_KEY(I, PageHeaderVersion, false),
    PAGE_KEY(I, DeviceSpecifier, false),
    PAGE_KEY(I, XResolution, true),
    PAGE_KEY(I, YResolution, true),
    PAGE_KEY(I, PrintQuality, false),
    PAGE_KEY(B, ImageNegate, true),
    PAGE_KEY(B, MarginNegate, true),
    PAGE_KEY(I, Exposure, true),
    PAGE_KEY(I, XNegEnhance, false),
    PAGE_KEY(I, YNegEnhance, false),
    PAGE_KEY(I, MediaSelect, false),
    PAGE_KEY(I, MediaOffset, false),
    PAGE_KEY(I, MediaWidth, true),
    PAGE_KEY(I, FFFF, false),
    PAGE_KEY(I, LeftMargin, true),
    PAGE_KEY(I, RightMargin, true),
    PAGE_KEY(I, TopMargin, true),
    PAGE_KEY(I, BottomMargin, true),
    PAGE_KEY(I, ImageWidth, false),
    PAGE_KEY(I, ImageHeight, false),
    PAGE_KEY(I, DataWidth, false),
    PAGE_KEY(B, CutAfterPage, false),
    PAGE_KEY(I, PrePageFeed, false),
    PAGE_KEY(I, PostPageFeed, false),
    PAGE_KEY(I, NoCopies, true),
    PAGE_KEY(I, CtCopies, false),
    PAGE_KEY(B, QueueType, false),
    PAGE_KEY(I, JobNumber, false),
    PAGE_KEY(I, PageNumber, false),
    PAGE_KEY(T, JobName, false),
    PAGE_KEY(B, Locked, false),
    PAGE_KEY(B, MediaCenterPageWidth, true),
    PAGE_KEY(I, ColorType, true),
    PAGE_KEY(I, ColorBits, true),
    PAGE_KEY(I, ColorValues, true),
    PAGE_KEY(T, ColorName, false),
    PAGE_KEY(B, TrimThePage, true),
    PAGE_KEY(F, XResFrac, true),
    PAGE_KEY(F, YResFrac, true),
    PAGE_KEY(B, RunLength, false),
    PAGE_KEY(I, MediaHeight, true),
    PAGE_KEY(I, ScreenDataCount, false),
    PAGE_KEY(I, PluginDecompression, false),
    PAGE_KEY(B, InsertSheet, false),
    PAGE_KEY(I, PaintNo, false),
    PAGE_KEY(B, MediaCenterPageLength, true),
    dictstruction{},
};
#undef PAGE_KEY

static_assert(std::size(kPageKeys) == 46 + 1);

// Copies at most `field` bytes of text into the field; no terminator when it fills it.
void set_bounded(char* field, size_t field_size, const char* text)
{
    const char* from = text ? text : "";
    const size_t n = strnlen(from, field_size);
    std::memcpy(field, from, n);
    std::memset(field + n, 0, field_size - n);  // as strncpy pads
}

size_t copy_out(std::string_view text, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return 0;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

}  // namespace

const CAPluginDictionary& CAPageImage::Dictionary()
{
    static const CAPluginDictionary dictionary = [] {
        CAPluginDictionary d;
        d.Create(kPageKeys);
        return d;
    }();
    return dictionary;
}

CAPageImage::CAPageImage()
{
    std::memset(&record_, 0, sizeof record_);
    std::memset(HostJobID_, 0, sizeof HostJobID_);
    record_.PageHeaderVersion = plugin::PAGE_HEADER_VERSION;
    record_.PluginDecompression = -1;
}

CAPageImage::CAPageImage(const CAPageImage& other)
{
    std::memcpy(&record_, &other.record_, sizeof record_);
    std::memcpy(HostJobID_, other.HostJobID_, sizeof HostJobID_);
}

CAPageImage& CAPageImage::operator=(const CAPageImage& other)
{
    if (this != &other) {
        std::memcpy(&record_, &other.record_, sizeof record_);
        std::memcpy(HostJobID_, other.HostJobID_, sizeof HostJobID_);
    }
    return *this;
}

int CAPageImage::GetLinesPerBand()
{
    return record_.ImageHeight;
}

void CAPageImage::SetImageNegate(int negate)
{
    record_.ImageNegate = negate;
}

int CAPageImage::GetPaletteEntry(short, PaletteEntry&)
{
    return 0;
}

int CAPageImage::StartImageSource(CAPageImageSink*, unsigned)
{
    return 0;
}

int CAPageImage::IsLastPage()
{
    return 1;
}

void CAPageImage::SetXResolution(int dpi)
{
    record_.XResolution = dpi;
    record_.XResFrac = 0.0f;
}

void CAPageImage::SetXResolution(float dpi)
{
    record_.XResolution = static_cast<int32_t>(std::trunc(dpi));
    record_.XResFrac = std::fmod(dpi, 1.0f);
}

void CAPageImage::SetYResolution(int dpi)
{
    record_.YResolution = dpi;
    record_.YResFrac = 0.0f;
}

void CAPageImage::SetYResolution(float dpi)
{
    record_.YResolution = static_cast<int32_t>(std::trunc(dpi));
    record_.YResFrac = std::fmod(dpi, 1.0f);
}

void CAPageImage::SetDataWidth(int bits)
{
    record_.DataWidth = static_cast<int32_t>((static_cast<int64_t>(bits) + 31) / 32 * 32);
}

void CAPageImage::SetColorBits(const int32_t bits[4])
{
    std::memcpy(record_.ColorBits, bits, sizeof record_.ColorBits);
}

void CAPageImage::SetColorBits(int b0, int b1, int b2, int b3)
{
    const int32_t bits[4] = {b0, b1, b2, b3};
    SetColorBits(bits);
}

void CAPageImage::SetColorValues(const int32_t values[4])
{
    std::memcpy(record_.ColorValues, values, sizeof record_.ColorValues);
}

void CAPageImage::SetColorValues(int v0, int v1, int v2, int v3)
{
    const int32_t values[4] = {v0, v1, v2, v3};
    SetColorValues(values);
}

void CAPageImage::SetJobName(const char* name)
{
    set_bounded(record_.JobName, sizeof record_.JobName, name);
}

std::string_view CAPageImage::GetJobName() const
{
    return platform::field_text(record_.JobName, sizeof record_.JobName);
}

size_t CAPageImage::GetJobName(char* buffer, size_t size) const
{
    return copy_out(GetJobName(), buffer, size);
}

void CAPageImage::SetColorName(const char* name)
{
    const char* text = name ? name : "";
    const size_t n = strnlen(text, sizeof record_.ColorName - 1);
    std::memcpy(record_.ColorName, text, n);
    record_.ColorName[n] = '\0';
}

std::string_view CAPageImage::GetColorName() const
{
    return platform::field_text(record_.ColorName, sizeof record_.ColorName);
}

size_t CAPageImage::GetColorName(char* buffer, size_t size) const
{
    return copy_out(GetColorName(), buffer, size);
}

void CAPageImage::SetHostJobID(const char* id)
{
    set_bounded(HostJobID_, sizeof HostJobID_, id);
}

std::string_view CAPageImage::GetHostJobID() const
{
    return platform::field_text(HostJobID_, sizeof HostJobID_);
}

size_t CAPageImage::GetHostJobID(char* buffer, size_t size) const
{
    return copy_out(GetHostJobID(), buffer, size);
}

unsigned long CAPageImage::GetColorNumber() const
{
    const std::string name(GetColorName());
    if (strcasecmp(name.c_str(), "black") == 0 || strcasecmp(name.c_str(), "gray") == 0)
        return 0;
    if (strcasecmp(name.c_str(), "cyan") == 0)
        return 1;
    if (strcasecmp(name.c_str(), "magenta") == 0)
        return 2;
    if (strcasecmp(name.c_str(), "yellow") == 0)
        return 3;
    return 4;
}

int CAPageImage::GetPlaneCount() const
{
    return record_.ColorType == 6 ? 4 : record_.ColorType == 5 ? 3 : 1;
}

int CAPageImage::GetBitsPerSample() const
{
    const int bits = record_.ColorBits[0];
    if (bits == -6)
        return 8;
    return bits == 1 || bits == 8 ? bits : 1;
}

int CAPageImage::GetSamplesPerPixel() const
{
    switch (record_.ColorType) {
    case 6:
    case 4:
        return 4;
    case 5:
        return 3;
    case 3:
        return record_.ColorBits[0] == -6 ? 1 : 3;
    default:
        return 1;
    }
}

int CAPageImage::PSetNumberFromName(const char* name)
{
    if (!name)
        return -1;
    MatchCapturesPtr table(newMatchCaptures(5));
    if (!table)
        return -1;
    const char* pattern = PSetScanFormat;
    const char* text = name;
    int number = -1;
    if (!matchPattern(table.get(), &pattern, &text) || !findMatchCaptureInt("psnum", &number, table.get(), 0))
        return -1;
    return number;
}

void CAPageImage::NegateImage(uint32_t* words, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        words[i] = ~words[i];
}

void CAPageImage::NegateGrayImage(uint8_t* bytes, size_t n)
{
    for (size_t i = 0; i < 4 * n; ++i)
        bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

void CAPageImage::SwapWords(uint32_t* words, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        words[i] = __builtin_bswap32(words[i]);
}

void CAPageImage::SwapWords(uint32_t* dst, const uint32_t* src, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = __builtin_bswap32(src[i]);
}

}  // namespace vq::harness
