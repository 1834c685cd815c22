// gunwale's road: stored pages through the harness, gunwale and cardport onto the
// simulated platesetters.
#include "plugins/devices/testing/module_road.h"

namespace vq::gunwale::test {
namespace {

using namespace vq::devtest;

// Gives the shared road tests the plug-in's name; the checks themselves live in ModuleRoad.
class GunwaleRoad : public ModuleRoad {
protected:
    GunwaleRoad() : ModuleRoad("gunwale") {}
};

// Must match the names in the type table exactly, as they also form the second half of the
// "gunwale/..." argument.
constexpr const char* FTR_5040 = "Screen FT-R 5040 (PIF)";
constexpr const char* FTR_5055 = "Screen FT-R 5055 (PIF)";

TEST_F(GunwaleRoad, TheFilmIsThePageOnThePciCard)
{
    // Overrides the head punch settings, so this page also carries a punch command with a
    // fractional margin.
    ExpectPageFilmed("pci", FTR_5040, std::string("gunwale/") + FTR_5040, "tiff",
                     {{"/ScreenPunchMode", "Enable with RIP Margins"}, {"/ScreenPunchMargin", "62.7"}});
}

TEST_F(GunwaleRoad, TheFilmIsThePageOnTheCardPair)
{
    ExpectPageFilmed("pair", FTR_5055, std::string("gunwale/") + FTR_5055, "fax");
}

TEST_F(GunwaleRoad, MediaOutFailsItsPageWithTheRecordersCode)
{
    // The text expected is the table's row for the remapped E101, not the card's own error.
    ExpectMediaOutFailsItsPage(FTR_5055, std::string("gunwale/") + FTR_5055, "E101:Plate jam A(1)");
}

TEST_F(GunwaleRoad, ABusyRecorderMakesThePageWait)
{
    ExpectBusyRecorderWaits(FTR_5040, std::string("gunwale/") + FTR_5040);
}

TEST_F(GunwaleRoad, AnIoErrorMidPageFailsThePage)
{
    ExpectIoErrorFailsItsPage(FTR_5040, std::string("gunwale/") + FTR_5040);
}

}  // namespace
}  // namespace vq::gunwale::test
