// Bias curves: the "*.CRV" files beside the plug-in (lines "input,output", both 0 to 1,
// inputs ascending) through which each separation's coverage passes into the ink keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace vq::oriel {

inline constexpr size_t MAX_CURVES = 22;
inline constexpr size_t MAX_CURVE_POINTS = 100;

struct BiasCurve {
    char name[28];
    int32_t count;
    float in[MAX_CURVE_POINTS];
    float out[MAX_CURVE_POINTS];
};

// Reads the folder's curve files in name order; a file in error ends the reading and is
// left out (the curves before it stay). Without a usable file, the one curve "Linear".
std::vector<BiasCurve> ReadCurveFiles(const std::filesystem::path& folder);

// Makes the folder's curves the plug-in's table and its option lists.
void LoadCurves(const std::filesystem::path& folder);
// The loaded names, ending with "".
std::span<const char* const> CurveNames();

// x through the curve of that name (any case); x itself when there is none.
float ApplyCurve(std::string_view name, float x);
float ApplyCurve(const BiasCurve& curve, float x);

}  // namespace vq::oriel
