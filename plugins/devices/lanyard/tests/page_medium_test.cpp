// A page's medium against the catalogue the monitor read, through the whole chain: imagepage,
// lanyard, the real platewatch it starts and a platesetter on a pseudo-terminal whose
// catalogue answers the line damages, or whose first slot has no name. A slot the monitor gave
// up is asked again when the page asks for the lists, and the page waits for that; a medium
// still not in the catalogue goes out as medium 0, with a warning naming it.
#include <memory>
#include <ostream>

#include "harness/page_file_factory.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "plugins/devices/lanyard/tests/monitor_chain.h"
#include "plugins/devices/testing/scsi_road_fixture.h"
#include "tools/platewatch/monitor_profile.h"

namespace vq::lanyard::test {
namespace {

using namespace vq::devtest;
using platewatch::test::DeviceScript;
using platewatch::test::FakePlatesetter;

constexpr const char* kWarning =
    "Warning: the medium \"Plate B\" is not in the platesetter monitor's catalogue; the plate goes out as medium 0";

struct MediumRow {
    const char* name;
    std::string question;  // answered with `answer` its first `times` askings
    std::string answer;
    int times;
    int media;  // the number and value the page's plate goes out with
    int value;
    size_t asked;  // askings of the question in all
};

void PrintTo(const MediumRow& row, std::ostream* out)
{
    *out << row.name;
}

class LanyardPageMedium : public ScsiRoadFixture, public ::testing::WithParamInterface<MediumRow> {
protected:
    LanyardPageMedium() : ScsiRoadFixture("lanyard") {}
};

TEST_P(LanyardPageMedium, IsTakenFromTheCatalogueOrWarnedOf)
{
    const MediumRow& row = GetParam();
    auto asked = std::make_shared<int>(0);
    const DeviceScript catalogue = platewatch::test::catalogue_script({"Plate A", "Plate B"}, {2400, 1200});
    FakePlatesetter platesetter(
        PageAnswers(kDevice, [row, asked, catalogue](const std::string& command) -> std::vector<std::string> {
            if (command == row.question && ++*asked <= row.times)
                return {row.answer};
            return catalogue(command);
        }));
    ASSERT_TRUE(platewatch::write_profile_string("CommPort", platesetter.path()));
    UseRecorder("lanyard");
    const auto page = kz::testing::make_text_page(512, 256, 67);
    const fs::path stored = Store(page, "tiff", 68);
    platform::registry_close_store();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    uint32_t error = 0;
    ASSERT_EQ(platform::pipe_connect(platewatch::kPipeName, 0, &error), nullptr);

    const MonitorEnder ender;
    Program imaging({IMAGEPAGE, "--plugin", "lanyard", "--type", "lanyard 4557", "--set", "/GripperMargin=0", "--set",
                     "/MediaName=Plate B", stored.string()});
    ASSERT_TRUE(imaging.started());
    EXPECT_EQ(imaging.finish(), 0) << imaging.output() << platesetter.received();
    const std::string& output = imaging.output();
    EXPECT_NE(output.find("Every page ended without error."), std::string::npos) << output;
    EXPECT_EQ(output.find(kWarning) != std::string::npos, row.media == 0) << output;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << output;
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;

    // The plate is loaded and exposed with the medium's number and value, once the monitor
    // has read what it reads.
    const std::string sent = platesetter.received();
    const size_t load = sent.find("\rI1 X");
    ASSERT_NE(load, std::string::npos) << sent;
    EXPECT_LT(sent.rfind(row.question + "\r"), load) << sent;
    EXPECT_NE(sent.find(" P" + std::to_string(row.media) + "\r", load), std::string::npos) << sent << output;
    EXPECT_NE(sent.find(" 3:" + std::to_string(row.value) + "\r", load), std::string::npos) << sent;
    EXPECT_EQ(platesetter.count(row.question + "\r"), row.asked) << sent;
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, LanyardPageMedium,
    ::testing::Values(
        // Given up at the monitor's first read, and answered when the page's lists request
        // has it asked again: the page waits for that and takes Plate B, number 2, value 20.
        MediumRow{"AnAnswerLostThreeTimesIsAskedAgain", "CM P2", "CM P2 \"Pla", 3, 2, 20, 4},
        // Lost at that read too: the page goes out as medium 0, warned of.
        MediumRow{"AnAnswerLostForGood", "CM P2", "CM P2 \"Pla", 1000, 0, 0, 6},
        // The monitor's media list ends at the slot without a name, so Plate B is not in it.
        MediumRow{"ASlotWithoutANameBeforeThePagesMedium", "CM P1", "CM P1 E10", 1, 0, 0, 1}),
    [](const ::testing::TestParamInfo<MediumRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq::lanyard::test
