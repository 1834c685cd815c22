/*
 * Moves one setup's punch fields between the record, which holds distances in inches, and the
 * texts of the page. Show and ShowIn multiply by Factor and Store divides by it, so both
 * directions must use the same units name. Store collects every parsed number in locals first and
 * writes the setup only after the last one is accepted.
 */
#include "harness/setup/punch_page_model.h"

#include <optional>

#include "harness/imager_config.h"
#include "harness/setup/page_numbers.h"
#include "harness/unit_table.h"

namespace vq::harness {

PunchPageModel::PunchPageModel(CAImagerConfig& device, CAImagerSetup& setup)
    : device_(device), setup_(setup), punchStyle_(device.PunchStyle())
{
}

double PunchPageModel::Factor(const std::string& units) const
{
    if (units == RESOLUTION_UNITS) {
        const double dpi = setup_.page.GetYResReal();
        // Store divides by this result, so a page without a resolution must not give 0.
        return dpi > 0 ? dpi : 1.0;
    }
    return UnitsPerInch(units.c_str());
}

PunchValues PunchPageModel::Show() const
{
    // Starts from the units saved with the setup; ShowIn can then present the same inches in
    // others without changing the setup.
    return ShowIn(setup_.punchUnits);
}

PunchValues PunchPageModel::ShowIn(const std::string& units) const
{
    PunchValues v;
    v.units = units;
    v.defaultPunch = setup_.punchDefault != 0;
    v.number = FormatWhole(setup_.punchNum);
    v.enable = setup_.punchEnable != 0;
    v.stations[0] = setup_.punchStn1;
    v.stations[1] = setup_.punchStn2;
    v.stations[2] = setup_.punchStn3;
    const double f = Factor(units);
    v.distances[0] = FormatFixed2(f * setup_.punchDst1);
    v.distances[1] = FormatFixed2(f * setup_.punchDst2);
    v.distances[2] = FormatFixed2(f * setup_.punchDst3);
    return v;
}

int PunchPageModel::Store(const PunchValues& v)
{
    const std::optional<int32_t> number = ParseWhole(v.number);
    if (!number)
        return IDC_PUNCH_NUMBER;
    // The control ids are not consecutive (1068, 1070, 1073), so they cannot be computed from the
    // index.
    static constexpr int kDistanceIds[3] = {IDC_PUNCH_DISTANCE1, IDC_PUNCH_DISTANCE2, IDC_PUNCH_DISTANCE3};
    float distances[3];
    const double f = Factor(v.units);
    for (int i = 0; i < 3; ++i) {
        const std::optional<float> typed = ParseDecimal(v.distances[i]);
        if (!typed)
            return kDistanceIds[i];
        // At 1200 pixels per inch, a typed "600" in Resolution Units is stored as 0.5 inch.
        distances[i] = static_cast<float>(*typed / f);
    }
    setup_.punchUnits = v.units;
    setup_.punchDefault = v.defaultPunch ? 1 : 0;
    setup_.punchNum = static_cast<uint32_t>(*number);
    setup_.punchEnable = v.enable ? 1 : 0;
    setup_.punchStn1 = v.stations[0];
    setup_.punchStn2 = v.stations[1];
    setup_.punchStn3 = v.stations[2];
    setup_.punchDst1 = distances[0];
    setup_.punchDst2 = distances[1];
    setup_.punchDst3 = distances[2];
    return 0;
}

PunchEnabling PunchPageModel::Enabling(bool enable) const
{
    PunchEnabling e;
    // When the imager's own PSet overrides the settings, all three parts stay disabled, the enable
    // box included.
    if (setup_.psetPassThru && setup_.psetOverride)
        return e;
    e.enable = true;
    // Style 2 works with stations and distances; other styles use a punch number, so at most one
    // of the two groups is enabled.
    if (punchStyle_ == 2)
        e.stations = enable;
    else
        e.number = enable;
    return e;
}

}  // namespace vq::harness
