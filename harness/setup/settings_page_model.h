// The values of the Settings page (one setup's resolution, exposure, cassette and
// margins) and their conversions, apart from the widgets. Lengths show in the
// database's display units; the setup keeps inches and the page record pixels.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "harness/imager_config.h"

namespace vq::harness {

class CAPluginConfigDB;

// Control ids of the Settings page.
enum SettingsControl : int {
    IDC_SET_YRES = 1004,
    IDC_SET_XRES = 1005,
    IDC_SET_MEDIA_TYPE = 1015,
    IDC_SET_EXPOSURE = 1020,
    IDC_SET_PICTURE = 1021,
    IDC_SET_CASSETTE = 1022,
    IDC_SET_MEDIA_LENGTH = 1026,
    IDC_SET_MEDIA_WIDTH = 1027,
    IDC_SET_TOP = 1028,
    IDC_SET_UNITS = 1029,
    IDC_SET_DEVICE_WIDTH = 1030,
    IDC_SET_DEVICE_LENGTH = 1031,
    IDC_SET_BOTTOM = 1032,
    IDC_SET_LEFT = 1033,
    IDC_SET_RIGHT = 1034,
    IDC_SET_EXPOSURE_LABEL = 1116,
    IDC_SET_CUSTOM_WIDTH = 1117,
    IDC_SET_CUSTOM_LENGTH = 1118,
    IDC_SET_RIGHT_LABEL = 1148,
    IDC_SET_LEFT_LABEL = 1149,
    IDC_SET_BOTTOM_LABEL = 1150,
    IDC_SET_TOP_LABEL = 1151,
};

// What the operator edits: the texts of the edits and combos.
struct SettingsValues {
    std::string exposure;
    std::string top, bottom, left, right;
    std::string xres, yres;
    std::string cassette;  // the cassette list's selection; empty for none
    std::string customWidth, customLength;
};

// What the page shows besides the edits.
struct SettingsView {
    SettingsValues values;
    std::string deviceWidth, deviceLength;
    std::string mediaWidth, mediaLength;
    std::string mediaType;
    bool valid = false;
    bool exposureEditable = false;
    bool custom = false;
    bool hideTopBottom = false;
    bool hideLeftRight = false;
};

class SettingsPageModel {
public:
    SettingsPageModel(CAImagerConfig& device, CAImagerSetup& setup, CAPluginConfigDB& configDB);

    // The lists the page starts with: units, both resolutions, cassettes.
    ComboList XResolutions() const;
    ComboList YResolutions() const;
    ComboList Cassettes() const;
    // Both resolutions are chosen together (the capability record's link value is 2).
    bool Linked() const;
    // The device's resolution list of that direction (ranges as -a, b).
    std::span<const int32_t> ResolutionList(bool horizontal) const;

    SettingsView Show() const;
    // 0 when the values are stored (or there is nothing to store them in, without a
    // valid configuration); else the id of the refused control, and nothing of the
    // page is stored.
    int Store(const SettingsValues& values);

    // The text a resolution combo keeps on leaving it: `text` when the list accepts it
    // (an entry, or inside a range -a, b), else the larger of the first entry and the
    // largest entry below it; `text` unchanged when the list is empty or it is no number.
    static std::string CheckResolution(const std::string& text, std::span<const int32_t> list);
    // Pixels of a margin: rounded up, but first to a thousandth of a pixel so that the
    // float error of a unit conversion does not add a pixel.
    static int64_t PixelMargin(double resolution, double inches);
    // Bitmap of the device picture for a device-kind word: 134 drum, 132 capstan, 133.
    static int DevicePicture(uint32_t kindWord);

private:
    float Factor() const;

    CAImagerConfig& device_;
    CAImagerSetup& setup_;
    CAPluginConfigDB& configDB_;
};

}  // namespace vq::harness
