// A platesetter that restarts around a page, through the whole chain: imagepage drives
// lanyard, lanyard the real platewatch over its pipe, platewatch a platesetter on a
// pseudo-terminal. Before the plate's exposure the page waits while the platesetter starts
// up, no command reaches it meanwhile, and the page is filmed once it is ready; after it the
// page fails.
#include <atomic>
#include <memory>

#include "harness/page_file_factory.h"
#include "platform/registry.h"
#include "plugins/devices/lanyard/tests/monitor_chain.h"
#include "plugins/devices/testing/scsi_road_fixture.h"
#include "tools/platewatch/monitor_profile.h"

namespace vq::lanyard::test {
namespace {

using namespace vq::devtest;
using platform::test::wait_until;
using platewatch::test::FakePlatesetter;
using std::chrono::seconds;

struct RestartRow {
    const char* name;
    bool afterLoad;  // the platesetter restarts as its plate is loaded; else just before the page
};

class LanyardRestart : public ScsiRoadFixture, public ::testing::WithParamInterface<RestartRow> {
protected:
    LanyardRestart() : ScsiRoadFixture("lanyard") {}
};

TEST_P(LanyardRestart, ThePageWaitsForThePlatesetterAndIsFilmedOnceItIsReady)
{
    const bool afterLoad = GetParam().afterLoad;
    // Starting up, the platesetter answers its polls with the count-down; its catalogue
    // leaves resolution slots empty.
    auto starting = std::make_shared<std::atomic<bool>>(false);
    const auto answers = PageAnswers(kDevice, platewatch::test::catalogue_script({"Plate A"}, {2400, 1200}));
    FakePlatesetter platesetter([=](const std::string& command) -> std::vector<std::string> {
        if (command == "W")
            return {*starting ? "initializing, 20" : "W0"};
        if (command.rfind("I1 X", 0) == 0 && afterLoad && !starting->exchange(true))
            return {"I1 M10 T0", "initializing, 30"};
        return answers(command);
    });
    ASSERT_TRUE(platewatch::write_profile_string("CommPort", platesetter.path()));
    UseRecorder("lanyard");
    const auto page = kz::testing::make_text_page(512, 256, 53);
    const fs::path stored = Store(page, "tiff", 54);
    platform::registry_close_store();

    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Program monitor({VQ_PLATEWATCH});
    ASSERT_TRUE(monitor.started());
    // The monitor has read the catalogue and shows the platesetter ready.
    ASSERT_TRUE(wait_until([] { return MonitorState() == 0; }, seconds(120))) << platesetter.received();
    if (!afterLoad) {
        *starting = true;
        platesetter.say("initializing, 30");
        ASSERT_TRUE(wait_until([] { return MonitorState() == 1; }, seconds(60)));
    }

    Program imaging({IMAGEPAGE, "--plugin", "lanyard", "--type", "lanyard 4557", "--set", "/GripperMargin=0",
                     stored.string()});
    ASSERT_TRUE(imaging.started());
    ASSERT_TRUE(imaging.wait_for(afterLoad ? "The platesetter restarted (initializing, "
                                           : "The page waits for the recorder: Initializing"))
        << imaging.output() << platesetter.received();
    // Nothing goes to the platesetter while it starts up: not the exposure, nor an abort.
    const std::string beforeReady = platesetter.received();
    EXPECT_EQ(beforeReady.find("\rP1 M"), std::string::npos) << beforeReady;
    EXPECT_EQ(beforeReady.find("\rF\r"), std::string::npos) << beforeReady;

    *starting = false;
    EXPECT_EQ(imaging.finish(), 0) << imaging.output();
    EXPECT_NE(imaging.output().find("Every page ended without error."), std::string::npos) << imaging.output();
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << imaging.output();
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
    // The page was set up again from its start: one exposure, after the restart.
    const std::string sent = platesetter.received();
    EXPECT_EQ(platesetter.count(afterLoad ? "\rP2 M2400 " : "\rP1 M2400 "), 1u) << sent;
    EXPECT_EQ(sent.find("\rF\r"), std::string::npos) << sent;
}

INSTANTIATE_TEST_SUITE_P(Restarts, LanyardRestart,
                         ::testing::Values(RestartRow{"AsThePlateIsLoaded", true},
                                           RestartRow{"JustBeforeThePage", false}),
                         [](const ::testing::TestParamInfo<RestartRow>& info) { return std::string(info.param.name); });

// A platesetter that restarts once its plate's exposure was taken, while it exposes: the
// restart cleared the plate, so the ready report after it is no plate made. The page fails in
// words that say so, and is not set up again behind the operator's back.
class LanyardRestartUnderThePlate : public ScsiRoadFixture {
protected:
    LanyardRestartUnderThePlate() : ScsiRoadFixture("lanyard") {}
};

TEST_F(LanyardRestartUnderThePlate, FailsThePage)
{
    auto starting = std::make_shared<std::atomic<bool>>(false);
    const auto answers = PageAnswers(kDevice, platewatch::test::catalogue_script({"Plate A"}, {2400, 1200}));
    FakePlatesetter platesetter([=](const std::string& command) -> std::vector<std::string> {
        if (command == "W")
            return {*starting ? "initializing, 20" : "W0"};
        if (command.rfind("P1 M", 0) == 0 && !starting->exchange(true)) {
            answers(command);  // the plate's layout, for the raster
            // Imaging reported first, so the page cannot end before the monitor saw the restart.
            return {"W3", "P1 OK", "I1 M30 T0", "initializing, 5"};
        }
        return answers(command);
    });
    ASSERT_TRUE(platewatch::write_profile_string("CommPort", platesetter.path()));
    UseRecorder("lanyard");
    const auto page = kz::testing::make_text_page(512, 256, 55);
    const fs::path stored = Store(page, "tiff", 56);
    platform::registry_close_store();

    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Program monitor({VQ_PLATEWATCH});
    ASSERT_TRUE(monitor.started());
    ASSERT_TRUE(wait_until([] { return MonitorState() == 0; }, seconds(120))) << platesetter.received();

    Program imaging({IMAGEPAGE, "--plugin", "lanyard", "--type", "lanyard 4557", "--set", "/GripperMargin=0",
                     stored.string()});
    ASSERT_TRUE(imaging.started());
    ASSERT_TRUE(imaging.wait_for("The platesetter restarted under the plate")) << imaging.output()
                                                                               << platesetter.received();
    // The platesetter comes up again only once the page has seen it restart; the page's abort
    // waits for it.
    *starting = false;
    EXPECT_EQ(imaging.finish(), 1) << imaging.output();
    const std::string& output = imaging.output();
    EXPECT_NE(output.find("Restarted under plate"), std::string::npos) << output;
    EXPECT_NE(output.find("A page failed."), std::string::npos) << output;
    // One exposure: the page was not set up again.
    const std::string sent = platesetter.received();
    EXPECT_EQ(platesetter.count("\rP1 M2400 "), 1u) << sent;
    EXPECT_EQ(sent.find("\rP2 M"), std::string::npos) << sent;
}

}  // namespace
}  // namespace vq::lanyard::test
