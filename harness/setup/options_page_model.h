// The values of the Options page (orientation, negation, centring, copies, scaling and
// the imager's own PSets of one setup) and their rules, apart from the widgets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vq::harness {

class CAImagerConfig;
class CAImagerSetup;

enum OptionsControl : int {
    IDC_OPT_IMAGE_NEGATE = 1004,
    IDC_OPT_CENTRE_WIDTH = 1005,
    IDC_OPT_CENTRE_LENGTH = 1006,
    IDC_OPT_WRONG_READ = 1007,
    IDC_OPT_ROTATION = 1008,
    IDC_OPT_OVERRIDE_JOB = 1009,
    IDC_OPT_MARGIN_NEGATE = 1011,
    IDC_OPT_USE_PSET = 1020,
    IDC_OPT_ROTATION_LABEL = 1050,
    IDC_OPT_PREVIEW = 1054,
    IDC_OPT_COPIES = 1121,
    IDC_OPT_COPIES_SPIN = 1122,
    IDC_OPT_COPIES_LABEL = 1123,
    IDC_OPT_PSET_LABEL = 1124,
    IDC_OPT_PSET = 1125,
    IDC_OPT_PSET_SPIN = 1126,
    IDC_OPT_SETTINGS_ONLY = 1127,
    IDC_OPT_SIZE_ADJUST = 1130,
    IDC_OPT_FAST_SCAN = 1131,
    IDC_OPT_FAST_SPIN = 1132,
    IDC_OPT_SLOW_SCAN = 1133,
    IDC_OPT_SLOW_SPIN = 1134,
    IDC_OPT_SLOW_LABEL = 1135,
    IDC_OPT_FAST_LABEL = 1136,
    IDC_OPT_SIZE_BOX = 1137,
    IDC_OPT_PSET_BOX = 1140,
};

// The page's own first preview picture.
inline constexpr int PREVIEW_PLAIN = 131;

// One entry of the rotation list.
struct RotationEntry {
    int choice;
    const char* text;
    uint32_t code;
};

struct OptionsValues {
    bool centreWidth = false;
    bool wrongRead = false;
    bool imageNegate = false;
    bool centreLength = false;
    bool marginNegate = false;
    bool usePSet = false;
    std::string copies;
    bool settingsOnly = false;
    bool sizeAdjust = false;
    std::string fastScan;
    std::string slowScan;
    bool overrideJob = false;
    std::string pset;
    int rotation = -1;  // the selected entry's choice; -1 for none
};

class OptionsPageModel {
public:
    OptionsPageModel(CAImagerConfig& device, CAImagerSetup& setup, uint32_t flags);

    // The rotation entries offered by the flags, in choice order; empty when none of
    // the five rotation flags is set (the list is then hidden).
    std::vector<RotationEntry> Rotations() const;
    bool OffersPSets() const;
    bool OffersSettingsOnly() const;
    bool OffersSizeAdjust() const;

    OptionsValues Show() const;
    // 0 when stored; else the refused control, and nothing is stored.
    int Store(const OptionsValues& values);

    // The preview bitmap for a rotation choice (none: as choice 0) and the three flags.
    static int Preview(int choice, bool wrongRead, bool marginNegate, bool imageNegate);
    // The PSet edit's text for a stored number: "auto" below 1, else modulo 1000, plus
    // 1000 with imager settings only.
    static std::string PSetText(uint32_t number, bool settingsOnly);

private:
    CAImagerConfig& device_;
    CAImagerSetup& setup_;
    uint32_t flags_;
};

}  // namespace vq::harness
