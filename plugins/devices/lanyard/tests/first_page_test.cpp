// The first page of the day, through the whole chain: no monitor runs, so lanyard starts the
// real platewatch itself (from the Utilities folder beside imagepage's plug-ins), which opens
// the platesetter on a pseudo-terminal. The page waits until the new monitor knows the
// platesetter's state, and is filmed with the catalogue the monitor read.
#include "harness/page_file_factory.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "plugins/devices/lanyard/tests/monitor_chain.h"
#include "plugins/devices/testing/scsi_road_fixture.h"
#include "tools/platewatch/monitor_profile.h"

namespace vq::lanyard::test {
namespace {

using namespace vq::devtest;
using platewatch::test::FakePlatesetter;

// How the platesetter writes its catalogue answers.
struct AnswerRow {
    const char* name;
    platewatch::test::AnswerStyle style;
};

class LanyardFirstPage : public ScsiRoadFixture, public ::testing::WithParamInterface<AnswerRow> {
protected:
    LanyardFirstPage() : ScsiRoadFixture("lanyard") {}
};

TEST_P(LanyardFirstPage, StartsTheMonitorWaitsForItsFirstStatusAndFilmsThePage)
{
    FakePlatesetter platesetter(PageAnswers(
        kDevice, platewatch::test::catalogue_script({"Plate A", "Plate B"}, {2400, 1200}, GetParam().style)));
    ASSERT_TRUE(platewatch::write_profile_string("CommPort", platesetter.path()));
    UseRecorder("lanyard");
    const auto page = kz::testing::make_text_page(512, 256, 61);
    const fs::path stored = Store(page, "tiff", 62);
    platform::registry_close_store();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // The monitor lanyard starts is the build's, and none serves the pipe yet.
    ASSERT_TRUE(fs::equivalent(fs::path(IMAGEPAGE).parent_path() / "Utilities" / "platewatch", VQ_PLATEWATCH));
    uint32_t error = 0;
    ASSERT_EQ(platform::pipe_connect(platewatch::kPipeName, 0, &error), nullptr);
    ASSERT_EQ(error, platform::ERROR_FILE_NOT_FOUND);

    const MonitorEnder ender;
    Program imaging({IMAGEPAGE, "--plugin", "lanyard", "--type", "lanyard 4557", "--set", "/GripperMargin=0", "--set",
                     "/MediaName=Plate B", stored.string()});
    ASSERT_TRUE(imaging.started());
    EXPECT_EQ(imaging.finish(), 0) << imaging.output() << platesetter.received();
    EXPECT_NE(imaging.output().find("Every page ended without error."), std::string::npos) << imaging.output();
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << imaging.output();
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;

    // The monitor read the catalogue before the page's commands came, and the page took the
    // medium from it: Plate B is number 2 with the value 20.
    const std::string sent = platesetter.received();
    const size_t load = sent.find("\rI1 X");
    ASSERT_NE(load, std::string::npos) << sent;
    EXPECT_LT(sent.find("CR R8\r"), load) << sent;
    EXPECT_NE(sent.find(" P2\r", load), std::string::npos) << sent;
    EXPECT_EQ(platesetter.count("\rP1 M2400 "), 1u) << sent;
    EXPECT_NE(sent.find(" 3:20\r"), std::string::npos) << sent;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, LanyardFirstPage,
                         ::testing::Values(AnswerRow{"OneDigitSlots", {}},
                                           AnswerRow{"TwoDigitSlots", {.two_digits = true}}),
                         [](const ::testing::TestParamInfo<AnswerRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq::lanyard::test
