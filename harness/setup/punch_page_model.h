// The values of the Punches page (film punching of one setup) and their rules, apart
// from the widgets. Distances are kept in inches and shown in the page's units, where
// "Resolution Units" are pixels of the setup's slow-scan resolution.
#pragma once

#include <cstdint>
#include <string>

namespace vq::harness {

class CAImagerConfig;
class CAImagerSetup;

enum PunchControl : int {
    IDC_PUNCH_ENABLE = 1061,
    IDC_PUNCH_STATION1 = 1066,
    IDC_PUNCH_DISTANCE1 = 1068,
    IDC_PUNCH_DISTANCE2 = 1070,
    IDC_PUNCH_DISTANCE3 = 1073,
    IDC_PUNCH_UNITS = 1075,
    IDC_PUNCH_STATION2 = 1076,
    IDC_PUNCH_STATION3 = 1077,
    IDC_PUNCH_NUMBER = 1079,
    IDC_PUNCH_NUMBER_SPIN = 1080,
    IDC_PUNCH_DEFAULT = 1081,
    IDC_PUNCH_STATION_BOX = 1082,
    IDC_PUNCH_NUMBER_BOX = 1083,
    IDC_PUNCH_NUMBER_LABEL = 1084,
};

inline constexpr const char* RESOLUTION_UNITS = "Resolution Units";

struct PunchValues {
    std::string units;
    bool defaultPunch = false;
    std::string number;
    bool enable = false;
    std::string stations[3];
    std::string distances[3];
};

// Which parts of the page the enabling rule leaves enabled.
struct PunchEnabling {
    bool enable = false;    // "Punch Enable" itself
    bool stations = false;  // the station group with distances and units
    bool number = false;    // the number group
};

class PunchPageModel {
public:
    PunchPageModel(CAImagerConfig& device, CAImagerSetup& setup);

    int PunchStyle() const { return punchStyle_; }
    // Inches to the units: the slow-scan resolution for "Resolution Units".
    double Factor(const std::string& units) const;

    PunchValues Show() const;
    // Shows the stored inches in other units.
    PunchValues ShowIn(const std::string& units) const;
    // 0 when stored, with the distances divided by the factor of `values.units`; else
    // the refused control, and nothing is stored.
    int Store(const PunchValues& values);
    PunchEnabling Enabling(bool enable) const;

private:
    CAImagerConfig& device_;
    CAImagerSetup& setup_;
    int punchStyle_;
};

}  // namespace vq::harness
