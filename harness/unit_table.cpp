/*
 * Keeps the unit names behind a shared lock and uses them to turn lengths in inches into numbers
 * and text. A conversion looks up the unit's index by its current name and takes the factor at
 * that index from a constant array, so names and factors must stay in the same order. Lookups
 * share the lock; the one translation replaces the whole set of names under the exclusive lock.
 */
#include "harness/unit_table.h"

#include <array>
#include <charconv>
#include <mutex>
#include <shared_mutex>
#include <strings.h>

#include "harness/harness_module.h"

namespace vq::harness {

namespace {

// Holds the English names until LocaliseUnitTable replaces them.
struct UnitTable {
    std::shared_mutex lock;
    std::array<std::string, UNIT_COUNT> names{"Feet", "Inches", "Meters", "Millimeters", "Centimeters", "Picas",
                                              "Points"};
};

UnitTable& table()
{
    // Built on first use, which the language makes thread-safe, so it is ready even for callers
    // during static initialisation.
    static UnitTable t;
    return t;
}

// At most `max` bytes, never ending inside a UTF-8 sequence.
std::string cut_text(std::string text, size_t max)
{
    if (text.size() <= max)
        return text;
    // text[n] is the first byte to go; while it continues a character, the cut moves back. With
    // max 31 and a two-byte character at bytes 30 and 31, n becomes 30 and the whole character is
    // dropped.
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
    return text;
}

constexpr float kUnitsPerInch[UNIT_COUNT] = {1.0f / 12.0f, 1.0f, 0.0254f, 25.4f, 2.54f, 6.0f, 72.0f};
constexpr float kDisplayMultiplier[UNIT_COUNT] = {1.0f, 1.0f, 1.0f, 25.4f, 2.54f, 6.0f, 72.0f};

}  // namespace

std::string UnitName(int index)
{
    if (index < 0 || index >= UNIT_COUNT)
        return {};
    std::shared_lock guard(table().lock);
    // The copy is made while the lock is held, so a translation cannot change it midway.
    return table().names[static_cast<size_t>(index)];
}

void LocaliseUnitTable()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The names are gathered before the exclusive lock is taken: UnitName locks the same
        // mutex, and calling it under that lock would deadlock. A unit without a translated string
        // keeps its present name.
        std::array<std::string, UNIT_COUNT> names;
        for (int i = 0; i < UNIT_COUNT; ++i) {
            auto text = resource_chain().load_string(UNIT_FIRST_STRING_ID + static_cast<unsigned>(i));
            names[static_cast<size_t>(i)] = text ? cut_text(*text, UNIT_NAME_MAX) : UnitName(i);
        }
        std::unique_lock guard(table().lock);
        table().names = std::move(names);
    });
}

int FindUnit(const char* unit)
{
    if (!unit)
        return -1;
    std::shared_lock guard(table().lock);
    // The first match wins, should two translations be alike.
    for (int i = 0; i < UNIT_COUNT; ++i)
        if (strcasecmp(table().names[static_cast<size_t>(i)].c_str(), unit) == 0)
            return i;
    return -1;
}

float UnitsPerInch(const char* unit)
{
    const int i = FindUnit(unit);
    return i < 0 ? 1.0f : kUnitsPerInch[i];
}

float UnitsMultiplier(const char* unit)
{
    const int i = FindUnit(unit);
    return i < 0 ? 1.0f : kDisplayMultiplier[i];
}

std::string FormatInUnits(float inches, const char* unit)
{
    // Two inches in "Millimeters" give "50.80"; an unknown unit has factor 1 and gives "2.00".
    return FormatFixed2(static_cast<double>(inches * UnitsPerInch(unit)));
}

std::string FormatFixed2(double value)
{
    // Room for the largest double: 309 digits, a sign, the point and two decimals.
    char buffer[400];
    // Without the process's locale, as the texts are compared and stored.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    // to_chars writes no terminator, so the string is built from the two ends.
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace vq::harness
