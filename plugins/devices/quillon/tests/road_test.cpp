// quillon's road: stored pages through the harness, quillon and cardport onto the
// simulated recorders.
#include "plugins/devices/testing/module_road.h"

namespace vq::quillon::test {
namespace {

using namespace vq::devtest;

class QuillonRoad : public ModuleRoad {
protected:
    QuillonRoad() : ModuleRoad("quillon") {}
};

class QuillonTypes : public QuillonRoad, public ::testing::WithParamInterface<TypeRow> {};

TEST_P(QuillonTypes, TheFilmIsThePage)
{
    ExpectTypeFilmed(GetParam());
}

INSTANTIATE_TEST_SUITE_P(CardsAndModels, QuillonTypes,
                         ::testing::Values(TypeRow{"pci", "quillon 300", "tiff"},
                                           TypeRow{"pair", "quillon 830", "fax"},
                                           TypeRow{"pci", "quillon 500 R", "fax"}),
                         TypeRowName);

// On the card's older firmware the quillon 300 is not sent the serial rate: the page's
// first command is Start Page, and media out fails that page only.
TEST_F(QuillonRoad, MediaOutFailsItsPageWithTheRecordersWords)
{
    ExpectMediaOutFailsItsPage("quillon 300", "quillon/quillon 300", "End of Film");
}

TEST_F(QuillonRoad, ABusyRecorderMakesThePageWait)
{
    ExpectBusyRecorderWaits("quillon 830", "quillon/quillon 830");
}

TEST_F(QuillonRoad, AnIoErrorMidPageFailsThePage)
{
    ExpectIoErrorFailsItsPage("quillon 500 R", "quillon/quillon 500 R");
}

}  // namespace
}  // namespace vq::quillon::test
