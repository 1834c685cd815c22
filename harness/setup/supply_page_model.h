// The values of the Supply page (the media cassettes of a device and its supply
// station) and their conversions, apart from the widgets. Cassette sizes are kept in
// inches; the roll length of a sheet-fed device is a count of sheets or plates.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vq::harness {

class CAImagerConfig;
class CAPluginConfigDB;

enum SupplyControl : int {
    IDC_SUP_CASSETTES = 1012,
    IDC_SUP_STATIONS = 1013,
    IDC_SUP_MEDIA_TYPE = 1015,
    IDC_SUP_WIDTH_UNITS = 1018,
    IDC_SUP_WARN = 1020,
    IDC_SUP_LENGTH_UNITS = 1021,
    IDC_SUP_LENGTH = 1023,
    IDC_SUP_THICKNESS = 1024,
    IDC_SUP_LOAD = 1025,
    IDC_SUP_ROLL_LENGTH = 1026,
    IDC_SUP_WIDTH = 1027,
    IDC_SUP_WARN_LENGTH = 1028,
    IDC_SUP_UNLOAD = 1029,
    IDC_SUP_CASSETTE_TRACKING = 1030,
    IDC_SUP_LENGTH_LABEL = 1031,
    IDC_SUP_ROLL_LABEL = 1032,
    IDC_SUP_THICKNESS_LABEL = 1033,
    IDC_SUP_WARN_SPIN = 1051,
    IDC_SUP_MEDIA_TRACKING = 1097,
    IDC_SUP_LENGTH_UNITS_LABEL = 1098,
};

// Kinds of the tree items (their icons 4, 5, 1, 2 of bitmap 21128).
enum SupplyItemKind : int {
    ITEM_ROLL_CASSETTE = 0,
    ITEM_SHEET_CASSETTE = 1,
    ITEM_ROLL_SLOT = 2,
    ITEM_SHEET_SLOT = 3,
};

struct CassetteValues {
    std::string rollLength;
    std::string width;
    std::string warnLength;
    std::string mediaType;
    std::string length;
    std::string thickness;
    bool warning = false;
};

class SupplyPageModel {
public:
    SupplyPageModel(CAImagerConfig& device, CAPluginConfigDB& configDB);

    double WidthFactor(const std::string& units) const;
    // 1 for sheet-fed devices, whose roll length is a count.
    double LengthFactor(const std::string& units) const;

    // The cassettes loaded in no slot, and the slots with their cassettes, in order.
    std::vector<std::string> LooseCassettes() const;
    std::vector<std::pair<std::string, std::string>> Slots() const;
    // The kinds the trees are filled with, and the kind of a cassette moved between them.
    int FillKind(bool slot) const;
    int MovedKind() const;

    // The cassette's values in those units; false (and `values` cleared) for no cassette.
    bool Show(const std::string& cassette, const std::string& widthUnits, const std::string& lengthUnits,
              CassetteValues& values) const;
    // Stores the values of `cassette` read in those units, the tracking flags and the
    // units; 0, or the refused control with nothing stored. No such cassette: 0.
    int Save(const std::string& cassette, const CassetteValues& values, const std::string& widthUnits,
             const std::string& lengthUnits, bool mediaTrackingOff, bool cassetteTrackingOff);

    void Load(const std::string& slot, const std::string& cassette);
    void Unload(const std::string& slot);

private:
    CAImagerConfig& device_;
    CAPluginConfigDB& configDB_;
};

}  // namespace vq::harness
