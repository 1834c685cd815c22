// ballast's road: stored pages through the harness, ballast and cardport onto the simulated
// roll-fed recorders.
#include "plugins/devices/testing/module_road.h"

namespace vq::ballast::test {
namespace {

using namespace vq::devtest;

class BallastRoad : public ModuleRoad {
protected:
    BallastRoad() : ModuleRoad("ballast") {}
};

class BallastTypes : public BallastRoad, public ::testing::WithParamInterface<TypeRow> {};

TEST_P(BallastTypes, TheFilmIsThePage)
{
    ExpectTypeFilmed(GetParam());
}

INSTANTIATE_TEST_SUITE_P(CardsAndModels, BallastTypes,
                         ::testing::Values(TypeRow{"pci", "Mako 36", "tiff"}, TypeRow{"pair", "Marlin 46", "fax"},
                                           TypeRow{"pci", "KnockOut 4550", "fax"}, TypeRow{"pair", "VR36", "tiff"},
                                           TypeRow{"pci", "Pelbox 3000", "tiff"}),
                         TypeRowName);

TEST_F(BallastRoad, MediaOutFailsItsPageWithTheRecordersWords)
{
    ExpectMediaOutFailsItsPage("Mako 46", "ballast/Mako 46", "out of paper");
}

TEST_F(BallastRoad, ABusyRecorderMakesThePageWait)
{
    ExpectBusyRecorderWaits("Stingray 52", "ballast/Stingray 52");
}

TEST_F(BallastRoad, AnIoErrorMidPageFailsThePage)
{
    ExpectIoErrorFailsItsPage("VR45", "ballast/VR45");
}

}  // namespace
}  // namespace vq::ballast::test
