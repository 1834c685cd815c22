/*
 * Turns colorant names into CMYK inks and derives RGB floats, a packed colour word and 16-bit
 * ColorValues from them. A separation record computes its RGB once, in its constructor, so code
 * that later changes the colorant must refresh rgb itself. The table lookup falls back to a light
 * black for a missing name, and the text narrowing at the end stands apart from the colour code.
 */
#include "shell/interp/colorants.h"

#include <algorithm>
#include <cctype>

namespace vq::shell {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    // The size test must come first, since std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The integer part within the 32-bit range (NaN: 0); custom colorants can be anything.
int64_t Truncate(float value)
{
    if (!(value == value))
        return 0;
    // The bounds are doubles because a float cannot hold 2147483647 exactly.
    return static_cast<int64_t>(std::clamp(static_cast<double>(value), -2147483648.0, 2147483647.0));
}

void ComputeRGB(SeparationRecord& record)
{
    record.colorant.ToRGB(record.rgb[0], record.rgb[1], record.rgb[2]);
}

}  // namespace

ColorantValue ColorantValue::FromName(std::string_view name)
{
    static const struct {
        const char* name;
        float c, m, y, k;
    } kNamed[] = {
        {"red", 0, 1, 1, 0},  {"green", 1, 0, 1, 0},   {"blue", 1, 1, 0, 0},   {"cyan", 1, 0, 0, 0},
        {"magenta", 0, 1, 0, 0}, {"yellow", 0, 0, 1, 0}, {"black", 0, 0, 0, 1}, {"white", 0, 0, 0, 0},
    };
    for (const auto& entry : kNamed)
        if (EqualsNoCase(name, entry.name))
            return ColorantValue(entry.c, entry.m, entry.y, entry.k);
    return ColorantValue(0.2f, 0.2f, 0.2f, 0.2f);
}

void ColorantValue::ToRGB(float& r, float& g, float& b) const
{
    // Black adds to each ink and the sum is capped at 1: c 0.7 with k 0.5 gives r 0, not -0.2.
    r = 1.0f - std::min(1.0f, c + k);
    g = 1.0f - std::min(1.0f, m + k);
    b = 1.0f - std::min(1.0f, y + k);
}

uint32_t ColorantValue::ToColorRef() const
{
    float rgb[3];
    ToRGB(rgb[0], rgb[1], rgb[2]);
    uint32_t packed = 0;
    // Red lands in the low byte, so cyan (r 0, g 1, b 1) packs to 0xFFFF00.
    for (int i = 0; i < 3; ++i)
        packed |= (static_cast<uint32_t>(Truncate(rgb[i] * 255.0f)) & 0xFF) << (8 * i);
    return packed;
}

SeparationRecord::SeparationRecord() : colorant(0, 0, 0, 0.2f)
{
    ComputeRGB(*this);
}

SeparationRecord::SeparationRecord(const std::string& name) : name(name), colorant(ColorantValue::FromName(name))
{
    ComputeRGB(*this);
}

bool SeparationTable::Insert(const std::string& name, const SeparationRecord& record)
{
    return m_records.emplace(name, record).second;
}

const SeparationRecord* SeparationTable::Find(const std::string& name) const
{
    auto it = m_records.find(name);
    // Map nodes do not move, so the pointer outlives later inserts but not Clear.
    return it == m_records.end() ? nullptr : &it->second;
}

void ColorValuesOf(const SeparationTable& table, const std::string& name, uint32_t values[4])
{
    const SeparationRecord* record = table.Find(name);
    // With the fallback the words are 0, 0, 0, 13107.
    const ColorantValue colorant = record ? record->colorant : ColorantValue(0, 0, 0, 0.2f);
    const float parts[4] = {colorant.c, colorant.m, colorant.y, colorant.k};
    for (int i = 0; i < 4; ++i)
        values[i] = static_cast<uint32_t>(Truncate(parts[i] * 65535.0f));
}

uint32_t NarrowDocumentText(char* text, uint32_t length)
{
    if (length < 2 || length % 2 != 0)
        return length;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int pick;
    if (bytes[0] == 0xFE && bytes[1] == 0xFF)
        pick = 1;  // big-endian: the low byte comes second
    else if (bytes[0] == 0xFF && bytes[1] == 0xFE)
        pick = 0;
    else
        return length;
    uint32_t out = 0;
    // Writing in place works because out stays behind i. FE FF 00 41 00 42 becomes "AB" and
    // returns 2; the high bytes are dropped.
    for (uint32_t i = 2; i + 1 < length; i += 2)
        text[out++] = text[i + pick];
    text[out] = '\0';
    return out;
}

}  // namespace vq::shell
