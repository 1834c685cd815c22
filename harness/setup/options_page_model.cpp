/*
 * Translates one setup's orientation, negation, copies, scaling and PSet fields into page values
 * and back. Show builds the values, and Store parses all the texts before it writes the first
 * field, so a refusal leaves the setup as it was. Both go through Rotations, so the flags given at
 * construction decide which stored rotations can be shown or chosen. Preview and PSetText depend
 * on their arguments alone.
 */
#include "harness/setup/options_page_model.h"

#include <optional>

#include "harness/imager_config.h"
#include "harness/setup/device_setup_model.h"
#include "harness/setup/page_numbers.h"

namespace vq::harness {

namespace {

// The same five low bits serve as a mask for the dialog flags and for the rotation code inside
// imageEffects.
constexpr uint32_t ROTATION_BITS = 0x1F;
constexpr uint32_t WRONG_READ_BIT = 0x100;

// Pairs a list entry with the dialog flag that makes it available.
struct Offered {
    RotationEntry entry;
    uint32_t flag;  // 0: whenever any rotation is offered
};

// Choices are ordered by angle while codes are single bits, so choice 1 (90 degrees) has code 2
// and choice 2 (180 degrees) has code 1.
constexpr Offered kRotations[] = {
    {{0, "0 degrees", 0}, 0},
    {{1, "90 degrees", 2}, SETUP_ROTATE_90},
    {{2, "180 degrees", 1}, SETUP_ROTATE_180},
    {{3, "270 degrees", 4}, SETUP_ROTATE_270},
    {{4, "To Fit (+90 degrees)", 8}, SETUP_FIT_PLUS_90},
    {{5, "To Fit (-90 degrees)", 16}, SETUP_FIT_MINUS_90},
};

// Rows by rotation choice; columns by wrong read + 2 x margin negate + 4 x image
// negate (sums 2 and 3 cannot occur).
constexpr int kPreviews[6][8] = {
    {131, 21163, 131, 21163, 21139, 21162, 21145, 21161},
    {21129, 21154, 21129, 21154, 21136, 21153, 21142, 21152},
    {21130, 21160, 21130, 21160, 21138, 21159, 21144, 21158},
    {21131, 21157, 21131, 21157, 21137, 21156, 21143, 21155},
    {21132, 21148, 21132, 21148, 21134, 21147, 21140, 21146},
    {21133, 21151, 21133, 21151, 21135, 21150, 21141, 21149},
};

}  // namespace

OptionsPageModel::OptionsPageModel(CAImagerConfig& device, CAImagerSetup& setup, uint32_t flags)
    : device_(device), setup_(setup), flags_(flags)
{
}

std::vector<RotationEntry> OptionsPageModel::Rotations() const
{
    std::vector<RotationEntry> entries;
    // Without this early return the 0 degrees entry, which has no flag of its own, would still be
    // listed.
    if (!(flags_ & ROTATION_BITS))
        return entries;
    for (const Offered& offered : kRotations)
        if (offered.flag == 0 || (flags_ & offered.flag))
            entries.push_back(offered.entry);
    return entries;
}

bool OptionsPageModel::OffersPSets() const { return device_.HasPSets() != 0; }
bool OptionsPageModel::OffersSettingsOnly() const { return device_.IsPunchStyle2() != 0; }
bool OptionsPageModel::OffersSizeAdjust() const { return device_.HasVariableResolution() != 0; }

OptionsValues OptionsPageModel::Show() const
{
    OptionsValues v;
    // The match is on the whole code. A stored rotation that is not offered, or one with two bits
    // set, finds no entry and leaves rotation at -1, which Store takes as a reason to keep the
    // stored bits.
    const uint32_t code = setup_.imageEffects & ROTATION_BITS;
    for (const RotationEntry& entry : Rotations())
        if (entry.code == code) {
            v.rotation = entry.choice;
            break;
        }
    const CAPageImage& page = setup_.page;
    v.usePSet = setup_.psetPassThru != 0;
    // A stored override counts only together with pass-through, here as well as in Store.
    v.settingsOnly = v.usePSet && setup_.psetOverride != 0;
    v.pset = PSetText(setup_.psetNumber, v.settingsOnly);
    v.sizeAdjust = setup_.scaleEnable != 0;
    v.fastScan = FormatWhole(static_cast<int32_t>(setup_.xscaleFactor));
    v.slowScan = FormatWhole(static_cast<int32_t>(setup_.yscaleFactor));
    v.overrideJob = setup_.overrideJob != 0;
    v.copies = FormatWhole(page.GetNoCopies());
    v.centreWidth = page.GetCentrePageOnMedia() != 0;
    v.centreLength = page.GetCentrePageOnMediaLength() != 0;
    v.wrongRead = (setup_.imageEffects & WRONG_READ_BIT) != 0;
    v.imageNegate = page.GetImageNegate() != 0;
    // Margin negation is shown only along with image negation, which is why the preview table
    // repeats its first two columns for sums 2 and 3.
    v.marginNegate = v.imageNegate && page.GetMarginNegate() != 0;
    return v;
}

int OptionsPageModel::Store(const OptionsValues& v)
{
    // When the copies field is not offered its text is not even parsed, and the setup is stored
    // with one copy.
    int32_t copies = 1;
    if (flags_ & SETUP_OUTPUT_COPIES) {
        const std::optional<int32_t> typed = ParseWhole(v.copies);
        if (!typed)
            return IDC_OPT_COPIES;
        copies = *typed;
    }
    const std::optional<int32_t> fast = ParseWhole(v.fastScan, true);
    if (!fast)
        return IDC_OPT_FAST_SCAN;
    const std::optional<int32_t> slow = ParseWhole(v.slowScan, true);
    if (!slow)
        return IDC_OPT_SLOW_SCAN;
    // "auto" is stored as 0, which PSetText turns back into "auto".
    std::optional<int32_t> pset = 0;
    if (v.pset != "auto")
        pset = ParseWhole(v.pset);
    if (!pset)
        return IDC_OPT_PSET;

    // This changes the wrong-read bit alone; rotation and the remaining bits of imageEffects stay
    // as they were.
    setup_.imageEffects = v.wrongRead ? (setup_.imageEffects | WRONG_READ_BIT) : (setup_.imageEffects & ~WRONG_READ_BIT);
    // With no entry selected the stored rotation stays: there is no code to take.
    if (!Rotations().empty() && v.rotation >= 0)
        for (const RotationEntry& entry : Rotations())
            if (entry.choice == v.rotation)
                setup_.imageEffects = (setup_.imageEffects & ~ROTATION_BITS) | entry.code;
    CAPageImage& page = setup_.page;
    page.SetCentrePageOnMedia(v.centreWidth ? 1 : 0);
    page.SetCentrePageOnMediaLength(v.centreLength ? 1 : 0);
    page.SetImageNegate(v.imageNegate ? 1 : 0);
    page.SetMarginNegate(v.marginNegate ? 1 : 0);
    page.SetNoCopies(copies);
    setup_.psetPassThru = v.usePSet ? 1 : 0;
    setup_.psetOverride = v.usePSet && v.settingsOnly ? 1 : 0;
    // The 1000 that PSetText adds for settings-only is taken off again: "1005" stores 5, and
    // psetOverride carries the distinction, so the next Show gives "1005" once more.
    setup_.psetNumber = static_cast<uint32_t>(*pset % 1000);
    setup_.overrideJob = v.overrideJob ? 1 : 0;
    setup_.scaleEnable = v.sizeAdjust ? 1 : 0;
    setup_.xscaleFactor = static_cast<uint32_t>(*fast);
    setup_.yscaleFactor = static_cast<uint32_t>(*slow);
    return 0;
}

int OptionsPageModel::Preview(int choice, bool wrongRead, bool marginNegate, bool imageNegate)
{
    // No selection (-1) or an unknown choice uses the row for 0 degrees, which also keeps the
    // index inside the table.
    const int row = choice >= 0 && choice < 6 ? choice : 0;
    // Choice 1 with wrong read and image negate is row 1, column 1 + 4 = 5, hence 21153.
    return kPreviews[row][(wrongRead ? 1 : 0) + (marginNegate ? 2 : 0) + (imageNegate ? 4 : 0)];
}

std::string OptionsPageModel::PSetText(uint32_t number, bool settingsOnly)
{
    // Read as signed, so a stored 0xFFFFFFFF counts as -1 and shows "auto".
    const auto signedNumber = static_cast<int32_t>(number);
    if (signedNumber < 1)
        return "auto";
    return FormatWhole(signedNumber % 1000 + (settingsOnly ? 1000 : 0));
}

}  // namespace vq::harness
