/*
 * Turns a folder of small text files into named tone curves and passes values through them by
 * straight-line interpolation. LoadCurves replaces the shared table gCurves, copies the names into
 * fixed storage and hands that list to SetCurveNames; the lookup by name then searches the same
 * table. The table starts with the identity curve "Linear", and a reading that keeps no file falls
 * back to it, so the table is not left empty.
 */
#include "plugins/devices/oriel/oriel_curves.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "plugins/devices/oriel/oriel_settings.h"
#include "plugins/framework/debug_log.h"

namespace vq::oriel {

namespace {

constexpr int LINE_LENGTH = 254;

BiasCurve Linear()
{
    BiasCurve curve{};
    std::strcpy(curve.name, "Linear");
    curve.count = 2;
    curve.in[1] = 1.0f;
    curve.out[1] = 1.0f;
    return curve;
}

// Accepts one number between text and end, with blanks around it but nothing else. strtod knows
// nothing of end, so a number that runs past it is refused by the stop > end test.
bool Number(const char* text, const char* end, float* value)
{
    while (text < end && (*text == ' ' || *text == '\t'))
        ++text;
    if (text == end)
        return false;
    char* stop = nullptr;
    // strtod sets errno on overflow but does not clear it, so an older error would refuse a good
    // number.
    errno = 0;
    const double v = std::strtod(text, &stop);
    if (stop == text || stop > end || errno != 0)
        return false;
    for (const char* rest = stop; rest < end; ++rest)
        if (!std::strchr(" \t\r\n", *rest))
            return false;
    *value = static_cast<float>(v);
    return true;
}

enum class Read { Kept, Formatting, BadValue };

// One file into `curve`.
Read ReadCurve(std::FILE* file, BiasCurve* curve)
{
    char line[LINE_LENGTH + 1];
    curve->count = 0;
    // The count is tested before fgets, so reading stops at 100 points and later lines go unread.
    // A blank line has no comma and makes the whole file a formatting error.
    while (curve->count < static_cast<int32_t>(MAX_CURVE_POINTS) && std::fgets(line, sizeof line, file)) {
        const size_t length = std::strlen(line);
        const char* comma = static_cast<const char*>(std::memchr(line, ',', length));
        float in = 0.0f;
        float out = 0.0f;
        if (!comma || !Number(line, comma, &in) || !Number(comma + 1, line + length, &out))
            return Read::Formatting;
        // Written as a negated range test so that a NaN, which strtod accepts, fails it too.
        if (!(in >= 0.0f && in <= 1.0f && out >= 0.0f && out <= 1.0f))
            return Read::BadValue;
        // Equal or falling inputs leave no segment to interpolate in.
        if (curve->count > 0 && !(in > curve->in[curve->count - 1]))
            return Read::Formatting;
        curve->in[curve->count] = in;
        curve->out[curve->count] = out;
        ++curve->count;
    }
    return curve->count >= 2 ? Read::Kept : Read::Formatting;
}

bool IsCurveFile(const std::filesystem::path& path)
{
    return strcasecmp(path.extension().c_str(), ".CRV") == 0;
}

std::vector<BiasCurve> gCurves = {Linear()};
std::array<std::array<char, sizeof BiasCurve::name>, MAX_CURVES> gNames{};
// One entry more than MAX_CURVES, for the closing "".
std::array<const char*, MAX_CURVES + 1> gNameList{};

}  // namespace

std::vector<BiasCurve> ReadCurveFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (IsCurveFile(entry.path()) && entry.is_regular_file(ec))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    std::vector<BiasCurve> curves;
    for (const auto& path : files) {
        if (curves.size() >= MAX_CURVES)
            break;
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
        if (!file)
            continue;
        auto curve = std::make_unique<BiasCurve>();
        // The name ends at the first dot: "Coat.v2.CRV" becomes "Coat". The field then cuts it to
        // 27 characters.
        const std::string stem = path.filename().string().substr(0, path.filename().string().find('.'));
        std::snprintf(curve->name, sizeof curve->name, "%s", stem.c_str());
        const Read read = ReadCurve(file.get(), curve.get());
        if (read == Read::BadValue) {
            plugin::DebugPrint(0, "There is a bad value in one of the CURVE files\r\n");
            break;
        }
        if (read == Read::Formatting) {
            plugin::DebugPrint(0, "There is a formatting error in one of the CURVE files\r\n");
            break;
        }
        if (curve->name[0] == '\0')
            break;
        curves.push_back(*curve);
    }
    if (curves.empty())
        curves.push_back(Linear());
    return curves;
}

void LoadCurves(const std::filesystem::path& folder)
{
    gCurves = ReadCurveFiles(folder);
    // Filling with "" first leaves the closing entry right behind the last name.
    gNameList.fill("");
    for (size_t i = 0; i < gCurves.size(); ++i) {
        std::memcpy(gNames[i].data(), gCurves[i].name, sizeof gCurves[i].name);
        gNameList[i] = gNames[i].data();
    }
    SetCurveNames(CurveNames());
}

std::span<const char* const> CurveNames()
{
    return std::span<const char* const>(gNameList.data(), gCurves.size() + 1);
}

// Finds the segment a to b around x and interpolates in it. With points (0,0), (0.5,0.6), (1,1)
// and x = 0.75, b is 2 and the result is 0.6 + 0.25 * 0.4 / 0.5 = 0.8. An x outside the curve's
// inputs continues the slope of the nearest end segment.
float ApplyCurve(const BiasCurve& curve, float x)
{
    const int32_t n = curve.count;
    if (n < 2)
        return x;
    int32_t b = 1;
    if (n > 2 && x > curve.in[1]) {
        b = n - 1;
        for (int32_t i = 2; i < n; ++i)
            if (curve.in[i] >= x) {
                b = i;
                break;
            }
    }
    const int32_t a = b - 1;
    const float span = curve.in[b] - curve.in[a];
    if (span <= 0.0f)
        return curve.out[a];
    return curve.out[a] + (x - curve.in[a]) * (curve.out[b] - curve.out[a]) / span;
}

float ApplyCurve(std::string_view name, float x)
{
    // The length is compared first because strncasecmp alone would also match a name that is only
    // the beginning of a longer one.
    for (const BiasCurve& curve : gCurves)
        if (name.size() == std::strlen(curve.name) && strncasecmp(curve.name, name.data(), name.size()) == 0)
            return ApplyCurve(curve, x);
    return x;
}

}  // namespace vq::oriel
