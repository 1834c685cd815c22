// The unit table: the seven names of the units in which lengths are shown, in a fixed
// order, compared without regard to case. The texts may be translated: the first
// default-constructed configuration database replaces them, once for the process, by
// strings 21 to 27 of the harness's resource chain.
#pragma once

#include <string>

namespace vq::harness {

enum UnitIndex : int {
    UNIT_FEET = 0,
    UNIT_INCHES = 1,
    UNIT_METERS = 2,
    UNIT_MILLIMETERS = 3,
    UNIT_CENTIMETERS = 4,
    UNIT_PICAS = 5,
    UNIT_POINTS = 6,
};
inline constexpr int UNIT_COUNT = 7;
// String ids of the translated names, in table order.
inline constexpr unsigned UNIT_FIRST_STRING_ID = 21;
// Longest translated name kept, in bytes (a 32-byte buffer in the stored texts' days).
inline constexpr size_t UNIT_NAME_MAX = 31;

// The table's current text of a unit; empty for an index outside the table.
std::string UnitName(int index);
// Replaces the table's texts by the resource chain's, the first time only.
void LocaliseUnitTable();
// The index of the unit whose current text equals `unit` without regard to case; -1
// when none does (or for null).
int FindUnit(const char* unit);

// The factor from inches to the unit: Feet 1/12, Inches 1, Meters 0.0254, Millimeters
// 25.4, Centimeters 2.54, Picas 6, Points 72; 1 for any other text.
float UnitsPerInch(const char* unit);
// inches x UnitsPerInch(unit), as "%.2f".
std::string FormatInUnits(float inches, const char* unit);
// "%.2f" without the process's locale.
std::string FormatFixed2(double value);
// The factor of the display units: as UnitsPerInch except that Feet and Meters give 1.
float UnitsMultiplier(const char* unit);

}  // namespace vq::harness
