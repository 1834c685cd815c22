/*
 * Converts one setup's exposure, margins, resolutions and cassette between stored values and edit
 * texts. Margins exist twice, as inches in the setup and as pixels in its page record, and Store
 * must write both together. Factor links inches to the displayed units: Show multiplies by it and
 * Store divides. Store checks in stages, returning the control at fault, and writes nothing until
 * all checks have passed. CheckResolution fits a typed resolution to a device's list.
 */
#include "harness/setup/settings_page_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "harness/plugin_config_db.h"
#include "harness/setup/page_numbers.h"
#include "harness/unit_table.h"
#include "platform/debug_output.h"

namespace vq::harness {

namespace {

// A kind matches only when all bits of its mask are set; see DevicePicture.
constexpr uint32_t KIND_DRUM_BITS = 0x1440;
constexpr uint32_t KIND_CAPSTAN_BITS = 0x8220;
constexpr uint32_t LINKED_RESOLUTIONS = 2;

std::span<const int32_t> listed(const int32_t (&entries)[32], uint32_t count)
{
    // The count comes from the device's capabilities, so it is capped at the array's 32 entries to
    // keep the span inside it.
    return {entries, std::min<size_t>(count, 32)};
}

bool fits_int32(int64_t value)
{
    return value >= INT32_MIN && value <= INT32_MAX;
}

}  // namespace

SettingsPageModel::SettingsPageModel(CAImagerConfig& device, CAImagerSetup& setup, CAPluginConfigDB& configDB)
    : device_(device), setup_(setup), configDB_(configDB)
{
}

float SettingsPageModel::Factor() const
{
    // Asked for on each use rather than cached, so a change of units in the database takes effect
    // at the next Show or Store.
    return configDB_.GetUnitsMultiplier();
}

std::span<const int32_t> SettingsPageModel::ResolutionList(bool horizontal) const
{
    const auto& caps = device_.Capabilities();
    return horizontal ? listed(caps.xResolutions, caps.xCount) : listed(caps.yResolutions, caps.yCount);
}

ComboList SettingsPageModel::XResolutions() const
{
    ComboList list;
    CAImagerConfig::LoadResolutionList(list, static_cast<int>(ResolutionList(true).size()), ResolutionList(true), setup_.page.GetXResolution());
    return list;
}

ComboList SettingsPageModel::YResolutions() const
{
    ComboList list;
    CAImagerConfig::LoadResolutionList(list, static_cast<int>(ResolutionList(false).size()), ResolutionList(false), setup_.page.GetYResolution());
    return list;
}

ComboList SettingsPageModel::Cassettes() const
{
    ComboList list;
    device_.LoadCassetteList(list, setup_.cassette.c_str());
    return list;
}

bool SettingsPageModel::Linked() const
{
    return device_.Capabilities().sizesWord == LINKED_RESOLUTIONS;
}

SettingsView SettingsPageModel::Show() const
{
    SettingsView view;
    const double f = Factor();
    const CAPageImage& page = setup_.page;
    view.valid = device_.HasValidConfig() != 0;
    if (view.valid) {
        // Exposure is locked when the imager's own PSet is in charge, which takes all three: the
        // device has PSets, and the setup both passes one through and lets it override.
        view.exposureEditable = device_.Capabilities().exposureSupported != 0 &&
                                !(device_.HasPSets() && setup_.psetPassThru && setup_.psetOverride);
        view.deviceWidth = FormatFixed2(f * device_.SetterWidth());
        view.deviceLength = FormatFixed2(f * device_.SetterLength());
    } else {
        view.deviceWidth = view.deviceLength = "????";
    }
    view.values.exposure = FormatWhole(page.GetExposure());
    view.values.top = FormatFixed2(f * setup_.topMargin);
    view.values.bottom = FormatFixed2(f * setup_.bottomMargin);
    view.values.left = FormatFixed2(f * setup_.leftMargin);
    view.values.right = FormatFixed2(f * setup_.rightMargin);

    const CACassette* cassette = device_.LookupCassette(setup_.cassette.c_str());
    // A stored cassette name that the device does not know is shown as no selection, with a media
    // size of zero.
    view.values.cassette = cassette ? setup_.cassette : std::string();
    view.custom = setup_.cassette == CAImagerConfig::CUSTOM_CASSETTE;
    // The edits also start from the page's size when another cassette is shown, so that
    // choosing "Custom" starts from it.
    const double xres = page.GetXResReal() > 0 ? page.GetXResReal() : 1.0;
    // Falls back to 1 because the pixel sizes below are divided by the resolution.
    const double yres = page.GetYResReal() > 0 ? page.GetYResReal() : 1.0;
    // The page keeps media sizes in pixels: 2400 pixels at 1200 per inch are 2 inches, shown as
    // "2.00" with a factor of 1.
    view.values.customWidth = FormatFixed2(f * page.GetMediaWidth() / xres);
    view.values.customLength = FormatFixed2(f * page.GetMediaHeight() / yres);
    if (!view.custom) {
        view.mediaWidth = FormatFixed2(cassette ? f * cassette->width : 0.0);
        view.mediaLength = FormatFixed2(cassette ? f * cassette->height : 0.0);
    }
    if (cassette && !device_.IsUnlimited())
        view.mediaType = cassette->mediaType;
    view.values.xres = FormatWhole(page.GetXResolution());
    view.values.yres = FormatWhole(page.GetYResolution());

    if (view.valid) {
        // Cross feed swaps the two directions: centring the width hides top and bottom on such a
        // device, but left and right on others.
        const bool xfeed = device_.IsXFeed() != 0;
        platform::debug_output(xfeed ? "-->> Device IS Xfeed\n" : "-->> Device IS NOT Xfeed\n");
        const bool centreWidth = page.GetCentrePageOnMedia() != 0;
        const bool centreLength = page.GetCentrePageOnMediaLength() != 0;
        view.hideTopBottom = xfeed ? centreWidth : centreLength;
        view.hideLeftRight = xfeed ? centreLength : centreWidth;
    }
    return view;
}

int SettingsPageModel::Store(const SettingsValues& values)
{
    const std::optional<int32_t> exposure = ParseWhole(values.exposure, true);
    if (!exposure)
        return IDC_SET_EXPOSURE;
    struct Margin {
        // Refers to the caller's string, which outlives this call; the text is needed again below
        // to see whether it was edited.
        const std::string& text;
        int control;
        std::optional<float> value;
    };
    // The order top, bottom, left, right is relied on further down by shown, inches, pixels and
    // the choice of resolution.
    Margin margins[] = {{values.top, IDC_SET_TOP, {}},
                        {values.bottom, IDC_SET_BOTTOM, {}},
                        {values.left, IDC_SET_LEFT, {}},
                        {values.right, IDC_SET_RIGHT, {}}};
    for (Margin& margin : margins) {
        margin.value = ParseDecimal(margin.text);
        if (!margin.value)
            return margin.control;
    }
    // Without a valid configuration the exposure and margin texts have been checked, but nothing
    // is written and the answer is still 0.
    if (!device_.HasValidConfig())
        return 0;

    const std::optional<int32_t> xres = ParseWhole(values.xres);
    // Zero is refused along with malformed text, because a resolution has to be at least 1.
    if (!xres || *xres < 1)
        return IDC_SET_XRES;
    const std::optional<int32_t> yres = ParseWhole(values.yres);
    if (!yres || *yres < 1)
        return IDC_SET_YRES;

    const double f = Factor();
    // A margin left as shown keeps the inches it was shown from: the text has two decimals,
    // and taking it back would move a margin nobody touched.
    const float shown[4] = {setup_.topMargin, setup_.bottomMargin, setup_.leftMargin, setup_.rightMargin};
    float inches[4];
    int64_t pixels[4];
    for (int i = 0; i < 4; ++i) {
        // With a factor of 1, a margin of 0.123 inch is shown as "0.12"; if that text comes back
        // unchanged, 0.123 is kept instead of 0.12.
        inches[i] = margins[i].text == FormatFixed2(f * shown[i]) ? shown[i] : static_cast<float>(*margins[i].value / f);
        // Top and bottom, the first two, are measured with the vertical resolution; left and right
        // with the horizontal one.
        pixels[i] = PixelMargin(i < 2 ? *yres : *xres, inches[i]);
        if (!fits_int32(pixels[i]))
            return margins[i].control;
    }

    // An empty or unknown cassette is not an error: the stored cassette and media size are then
    // left alone while the other values are still stored. It also ensures that the lookup below
    // finds an entry to dereference.
    const bool chosen = !values.cassette.empty() && device_.LookupCassette(values.cassette.c_str());
    const bool custom = chosen && values.cassette == CAImagerConfig::CUSTOM_CASSETTE;
    float mediaInches[2] = {0, 0};
    int64_t mediaPixels[2] = {0, 0};
    if (chosen) {
        const CACassette* cassette = device_.LookupCassette(values.cassette.c_str());
        mediaInches[0] = cassette->width;
        mediaInches[1] = cassette->height;
        // The custom edits are parsed only for the custom cassette, so bad text in them cannot
        // block another choice.
        if (custom) {
            const std::optional<float> width = ParseDecimal(values.customWidth);
            if (!width || *width < 0)
                return IDC_SET_CUSTOM_WIDTH;
            const std::optional<float> length = ParseDecimal(values.customLength);
            if (!length || *length < 0)
                return IDC_SET_CUSTOM_LENGTH;
            mediaInches[0] = static_cast<float>(*width / f);
            mediaInches[1] = static_cast<float>(*length / f);
        }
        // Adding 0.5 before the cut to an integer rounds to the nearest pixel: 101 per inch over
        // 0.5 inch is 50.5, stored as 51.
        mediaPixels[0] = static_cast<int64_t>(static_cast<double>(*xres) * mediaInches[0] + 0.5);
        mediaPixels[1] = static_cast<int64_t>(static_cast<double>(*yres) * mediaInches[1] + 0.5);
        // An oversized result is blamed on the edit the user typed in, or on the cassette list
        // when the size came from there.
        if (!fits_int32(mediaPixels[0]))
            return custom ? IDC_SET_CUSTOM_WIDTH : IDC_SET_CASSETTE;
        if (!fits_int32(mediaPixels[1]))
            return custom ? IDC_SET_CUSTOM_LENGTH : IDC_SET_CASSETTE;
    }

    // Every value is good: store them all.
    setup_.topMargin = inches[0];
    setup_.bottomMargin = inches[1];
    setup_.leftMargin = inches[2];
    setup_.rightMargin = inches[3];
    CAPageImage& page = setup_.page;
    page.SetXResolution(*xres);
    page.SetYResolution(*yres);
    page.SetExposure(*exposure);
    // The casts here and for the media size lose nothing, as fits_int32 has already accepted the
    // values.
    page.SetTopMargin(static_cast<int32_t>(pixels[0]));
    page.SetBottomMargin(static_cast<int32_t>(pixels[1]));
    page.SetLeftMargin(static_cast<int32_t>(pixels[2]));
    page.SetRightMargin(static_cast<int32_t>(pixels[3]));
    if (chosen) {
        setup_.cassette = values.cassette;
        if (custom) {
            // The custom size goes into the device's cassette entry, not into the setup, so it is
            // what later lookups of that name on this device find.
            CACassette* cassette = device_.LookupCassette(values.cassette.c_str());
            cassette->width = mediaInches[0];
            cassette->height = mediaInches[1];
        }
        page.SetMediaWidth(static_cast<int32_t>(mediaPixels[0]));
        page.SetMediaHeight(static_cast<int32_t>(mediaPixels[1]));
    }
    return 0;
}

// Returns the text unchanged if the list allows it, otherwise the closest listed value below it. A
// negative entry opens a range that ends at the next entry's magnitude. With {300, -600, 1200},
// "900" lies within 600 to 1200 and stays, "500" becomes "300" and "2000" becomes "1200".
std::string SettingsPageModel::CheckResolution(const std::string& text, std::span<const int32_t> list)
{
    const std::optional<float> parsed = ParseDecimal(text);
    // Text that does not parse is handed back as typed, leaving the refusal to Store.
    if (!parsed || list.empty())
        return text;
    const double number = *parsed;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] < 0 && i + 1 < list.size()) {
            // Converted to double before the sign is changed, since the smallest int32 has no
            // positive counterpart in that type.
            const double low = -static_cast<double>(list[i]);
            const double high = std::abs(static_cast<double>(list[i + 1]));
            if (number >= low && number <= high)
                return text;
        } else if (static_cast<double>(list[i]) == number) {
            return text;
        }
    }
    // The search starts from the first entry, so the result does not drop below it: "200" against
    // the list above gives "300".
    int64_t best = std::abs(static_cast<int64_t>(list[0]));
    for (int32_t entry : list) {
        const int64_t magnitude = std::abs(static_cast<int64_t>(entry));
        if (magnitude < number && magnitude > best)
            best = magnitude;
    }
    return FormatWhole(best);
}

int64_t SettingsPageModel::PixelMargin(double resolution, double inches)
{
    // Rounding to thousandths first stops float noise from adding a pixel. 0.1 inch held as a
    // float times 1200 is slightly over 120 and would be raised to 121; here it stays 120, while a
    // true 120.12 still becomes 121.
    const double product = std::round(resolution * inches * 1000.0) / 1000.0;
    const double up = std::ceil(product);
    // The limit lies below the int64 maximum, so the cast that follows is defined. INT64_MAX
    // serves as the overflow mark, which Store's fits_int32 test turns into a refused margin.
    if (!std::isfinite(up) || std::fabs(up) > 9.0e18)
        return INT64_MAX;
    return static_cast<int64_t>(up);
}

int SettingsPageModel::DevicePicture(uint32_t kindWord)
{
    // Tested first, so a word containing both masks gives 134. A partial match such as 0x1400 does
    // not count and falls through to 133.
    if ((kindWord & KIND_DRUM_BITS) == KIND_DRUM_BITS)
        return 134;
    if ((kindWord & KIND_CAPSTAN_BITS) == KIND_CAPSTAN_BITS)
        return 132;
    return 133;
}

}  // namespace vq::harness
