/*
 * Turns the cassette records of a device into page texts and back, and lists and changes which
 * slot holds which cassette. Records stay in inches, so showing multiplies by a units factor and
 * saving divides by it; a save must therefore be given the units its texts are written in. Saving
 * parses the numbers first and touches the device only when they have all passed, then hands the
 * units to the database. Loading and unloading go straight to the supply station.
 */
#include "harness/setup/supply_page_model.h"

#include <optional>

#include "harness/imager_config.h"
#include "harness/plugin_config_db.h"
#include "harness/setup/page_numbers.h"
#include "harness/unit_table.h"

namespace vq::harness {

SupplyPageModel::SupplyPageModel(CAImagerConfig& device, CAPluginConfigDB& configDB)
    : device_(device), configDB_(configDB)
{
}

double SupplyPageModel::WidthFactor(const std::string& units) const
{
    return UnitsPerInch(units.c_str());
}

double SupplyPageModel::LengthFactor(const std::string& units) const
{
    return device_.IsSheetFed() ? 1.0 : UnitsPerInch(units.c_str());
}

std::vector<std::string> SupplyPageModel::LooseCassettes() const
{
    std::vector<std::string> names;
    std::string name;
    CACassette* cassette = nullptr;
    // The call in the loop moves the position on as it fills in the name; position zero ends the
    // walk, so a device without cassettes gives an empty list.
    for (ConfigPosition at = device_.GetStartCassettePosition(); at != 0;) {
        device_.GetNextCassetteAssoc(at, name, cassette);
        if (!device_.SupplyStation().IsLoaded(name.c_str()))
            names.push_back(name);
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> SupplyPageModel::Slots() const
{
    std::vector<std::pair<std::string, std::string>> named;
    const CASupplyStation& station = device_.SupplyStation();
    for (int i = 0; i < station.GetSize(); ++i)
        named.emplace_back(station.GetSlotName(i), station.GetSlotCassette(i));
    return named;
}

int SupplyPageModel::FillKind(bool slot) const
{
    const bool roll = device_.IsRollFed() != 0;
    return slot ? (roll ? ITEM_ROLL_SLOT : ITEM_SHEET_SLOT) : (roll ? ITEM_ROLL_CASSETTE : ITEM_SHEET_CASSETTE);
}

int SupplyPageModel::MovedKind() const
{
    return device_.IsSheetFed() ? ITEM_SHEET_CASSETTE : ITEM_ROLL_CASSETTE;
}

bool SupplyPageModel::Show(const std::string& name, const std::string& widthUnits, const std::string& lengthUnits,
                           CassetteValues& v) const
{
    v = CassetteValues{};
    const CACassette* cassette = device_.LookupCassette(name.c_str());
    if (!cassette)
        return false;
    const double w = WidthFactor(widthUnits);
    const double l = LengthFactor(lengthUnits);
    v.width = FormatFixed2(w * cassette->width);
    // The page's length is the record's height and takes the width units; the record's own length
    // is the roll length, which takes the length units.
    v.length = FormatFixed2(w * cassette->height);
    v.thickness = FormatFixed2(w * cassette->thickness);
    v.rollLength = FormatFixed2(l * cassette->length);
    v.warnLength = FormatFixed2(l * cassette->warnLength);
    v.mediaType = cassette->mediaType;
    v.warning = cassette->warning != 0;
    return true;
}

int SupplyPageModel::Save(const std::string& name, const CassetteValues& v, const std::string& widthUnits,
                          const std::string& lengthUnits, bool mediaTrackingOff, bool cassetteTrackingOff)
{
    CACassette* cassette = device_.LookupCassette(name.c_str());
    if (!cassette)
        return 0;
    const double w = WidthFactor(widthUnits);
    const double l = LengthFactor(lengthUnits);
    struct Field {
        const std::string& text;
        int control;
        double factor;
        float value = 0;
    };
    // The order here decides which control is refused when several texts are bad, and the
    // assignments below pick the values by index, so both must change together.
    Field fields[] = {
        {v.rollLength, IDC_SUP_ROLL_LENGTH, l}, {v.width, IDC_SUP_WIDTH, w},
        {v.warnLength, IDC_SUP_WARN_LENGTH, l}, {v.length, IDC_SUP_LENGTH, w},
        {v.thickness, IDC_SUP_THICKNESS, w},
    };
    for (Field& field : fields) {
        const std::optional<float> typed = ParseDecimal(field.text);
        if (!typed)
            return field.control;
        // Back to inches: 30.48 typed with a factor of 2.54 is stored as 12. A sheet count has
        // factor 1 and stays as typed.
        field.value = static_cast<float>(*typed / field.factor);
    }
    cassette->length = fields[0].value;
    cassette->width = fields[1].value;
    cassette->warnLength = fields[2].value;
    cassette->height = fields[3].value;
    cassette->thickness = fields[4].value;
    cassette->mediaType = v.mediaType;
    cassette->warning = v.warning ? 1 : 0;
    device_.disableMM = mediaTrackingOff ? 1 : 0;
    device_.disableCM = cassetteTrackingOff ? 1 : 0;
    // Only the name is passed, so the record must already hold its new values here.
    device_.UpdateCassette(name.c_str());
    configDB_.SetMediaWidthUnits(widthUnits);
    configDB_.SetMediaLengthUnits(lengthUnits);
    return 0;
}

void SupplyPageModel::Load(const std::string& slot, const std::string& cassette)
{
    device_.SupplyStation().LoadSlot(slot.c_str(), cassette.c_str());
}

void SupplyPageModel::Unload(const std::string& slot)
{
    device_.SupplyStation().ClearSlot(slot.c_str());
}

}  // namespace vq::harness
