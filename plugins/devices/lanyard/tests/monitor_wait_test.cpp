// A page while the monitor has no catalogue yet, through the whole chain: imagepage,
// lanyard, the real platewatch and a platesetter on a pseudo-terminal. The monitor reads
// the catalogue the first time it sees the platesetter ready; the page waits for that read
// and for the state after it, whoever started the monitor, and is filmed with the
// catalogue's medium.
#include <atomic>
#include <memory>
#include <mutex>

#include "harness/page_file_factory.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "plugins/devices/lanyard/tests/monitor_chain.h"
#include "plugins/devices/testing/scsi_road_fixture.h"
#include "tools/platewatch/monitor_profile.h"

namespace vq::lanyard::test {
namespace {

using namespace vq::devtest;
using platform::test::wait_until;
using platewatch::test::DeviceScript;
using platewatch::test::FakePlatesetter;
using std::chrono::seconds;

// A platesetter whose state and catalogue answers the test holds: it reports itself not
// ready until the test makes it ready, and answers the monitor's catalogue questions only
// once the test lets it (meanwhile a line of its own keeps the monitor from taking it for
// silent; its state polls are answered as ever).
class HeldPlatesetter {
public:
    explicit HeldPlatesetter(bool ready)
        : answers_(PageAnswers(kDevice, platewatch::test::catalogue_script({"Plate A", "Plate B"}, {2400, 1200}))),
          shared_(std::make_shared<Shared>())
    {
        shared_->ready = ready;
        platesetter_ = std::make_unique<FakePlatesetter>(
            [shared = shared_, answers = answers_](const std::string& command) -> std::vector<std::string> {
                if (command == "W")
                    return {shared->ready ? "W0" : "W2"};
                if (command.rfind("CM P", 0) == 0 || command.rfind("CP P", 0) == 0 || command.rfind("CR R", 0) == 0) {
                    std::lock_guard lock(shared->lock);
                    if (shared->holding) {
                        shared->held.push_back(command);
                        return {"> busy"};
                    }
                }
                return answers(command);
            });
    }

    FakePlatesetter& device() { return *platesetter_; }
    void make_ready() { shared_->ready = true; }
    // Answers what the monitor asked of the catalogue meanwhile, and all it asks from now.
    void release_catalogue()
    {
        std::vector<std::string> held;
        {
            std::lock_guard lock(shared_->lock);
            shared_->holding = false;
            held.swap(shared_->held);
        }
        for (const std::string& command : held)
            for (const std::string& line : answers_(command))
                platesetter_->say(line);
    }

private:
    struct Shared {
        std::atomic<bool> ready{false};
        std::mutex lock;
        bool holding = true;
        std::vector<std::string> held;
    };
    DeviceScript answers_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<FakePlatesetter> platesetter_;
};

class LanyardMonitorWait : public ScsiRoadFixture {
protected:
    LanyardMonitorWait() : ScsiRoadFixture("lanyard") {}

    void Prepare(HeldPlatesetter& platesetter, int job = 64)
    {
        ASSERT_TRUE(platewatch::write_profile_string("CommPort", platesetter.device().path()));
        UseRecorder("lanyard");
        stored = Store(page, "tiff", job);
        platform::registry_close_store();
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // No monitor serves the pipe yet.
        uint32_t error = 0;
        ASSERT_EQ(platform::pipe_connect(platewatch::kPipeName, 0, &error), nullptr);
        ASSERT_EQ(error, platform::ERROR_FILE_NOT_FOUND);
    }

    std::vector<std::string> ImagePage() const
    {
        return {IMAGEPAGE, "--plugin", "lanyard", "--type", "lanyard 4557", "--set", "/GripperMargin=0", "--set",
                "/MediaName=Plate B", stored.string()};
    }

    // The page waits while the monitor reads the catalogue and sends the platesetter
    // nothing; once the read is let through it is filmed, its plate described with the
    // catalogue's medium: Plate B is number 2 with the value 20.
    void ExpectTheWaitThenTheFilm(Program& imaging, HeldPlatesetter& platesetter)
    {
        ASSERT_TRUE(
            imaging.wait_for("The page waits for the platesetter monitor: it reads the platesetter's catalogue"))
            << imaging.output() << platesetter.device().received();
        EXPECT_EQ(MonitorState(), platewatch::kStatusQuerying);
        EXPECT_EQ(platesetter.device().received().find("\rI1 "), std::string::npos)
            << platesetter.device().received();
        platesetter.release_catalogue();
        EXPECT_EQ(imaging.finish(), 0) << imaging.output() << platesetter.device().received();
        EXPECT_NE(imaging.output().find("Every page ended without error."), std::string::npos) << imaging.output();
        EXPECT_EQ(imaging.output().find("Bad Response"), std::string::npos) << imaging.output();
        const auto films = NewFilms();
        ASSERT_EQ(films.size(), 1u) << imaging.output();
        EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
        const std::string sent = platesetter.device().received();
        const size_t load = sent.find("\rI1 X");
        ASSERT_NE(load, std::string::npos) << sent;
        EXPECT_LT(sent.find("CR R8\r"), load) << sent;
        EXPECT_NE(sent.find(" P2\r", load), std::string::npos) << sent << imaging.output();
        EXPECT_EQ(platesetter.device().count("\rP1 M2400 "), 1u) << sent;
        EXPECT_NE(sent.find(" 3:20\r"), std::string::npos) << sent;
    }

    const kz::testing::TestPage page = kz::testing::make_text_page(512, 256, 63);
    fs::path stored;
};

// The platesetter is not ready when lanyard starts the monitor (a plate loading, a door
// open): the page waits for it as not ready, then, once it is ready, for the catalogue read
// that follows.
TEST_F(LanyardMonitorWait, APlatesetterNotReadyAtTheMonitorsStartIsWaitedForThenFilmed)
{
    HeldPlatesetter platesetter(false);
    ASSERT_NO_FATAL_FAILURE(Prepare(platesetter));
    const MonitorEnder ender;
    Program imaging(ImagePage());
    ASSERT_TRUE(imaging.started());
    ASSERT_TRUE(imaging.wait_for("The page waits for the recorder: Not ready"))
        << imaging.output() << platesetter.device().received();
    EXPECT_EQ(MonitorState(), 2);
    platesetter.make_ready();
    ExpectTheWaitThenTheFilm(imaging, platesetter);
}

// The operator started the monitor a moment ago, the platesetter ready: the page comes
// while the monitor still reads the catalogue.
TEST_F(LanyardMonitorWait, APageWhileTheMonitorAnOperatorStartedReadsTheCatalogueIsFilmed)
{
    HeldPlatesetter platesetter(true);
    ASSERT_NO_FATAL_FAILURE(Prepare(platesetter));
    Program monitor({VQ_PLATEWATCH});
    ASSERT_TRUE(monitor.started());
    ASSERT_TRUE(wait_until([] { return MonitorState() == platewatch::kStatusQuerying; }, seconds(120)))
        << platesetter.device().received();
    Program imaging(ImagePage());
    ASSERT_TRUE(imaging.started());
    ExpectTheWaitThenTheFilm(imaging, platesetter);
}

// The monitor is killed while the first of two pages waits for its catalogue read: that
// page fails, and the next page of the same run finds the monitor gone, starts it again,
// waits for it as for a slow start and is filmed with the catalogue's medium.
TEST_F(LanyardMonitorWait, AMonitorKilledIsStartedAgainByTheNextPage)
{
    HeldPlatesetter platesetter(true);
    ASSERT_NO_FATAL_FAILURE(Prepare(platesetter));
    const MonitorEnder ender;
    std::vector<std::string> twoPages = ImagePage();
    twoPages.push_back(stored.string());
    Program imaging(twoPages);
    ASSERT_TRUE(imaging.started());
    ASSERT_TRUE(imaging.wait_for("The page waits for the platesetter monitor: it reads the platesetter's catalogue"))
        << imaging.output() << platesetter.device().received();
    auto connection = platform::pipe_connect(platewatch::kPipeName, 3000);
    ASSERT_NE(connection, nullptr);
    const pid_t first = connection->peer_pid();
    connection.reset();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(wait_until(
        [&] {
            const char state = platform::test::proc_state(first);
            return state == 0 || state == 'Z';
        },
        seconds(30)));
    const size_t killed = platesetter.device().received().size();
    platesetter.release_catalogue();

    EXPECT_EQ(imaging.finish(), 1) << imaging.output() << platesetter.device().received();
    const std::string& output = imaging.output();
    const size_t failed = output.find("Pipe error 8");
    ASSERT_NE(failed, std::string::npos) << output;
    EXPECT_NE(output.find("The platesetter monitor has ended: the page starts it again", failed), std::string::npos)
        << output;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << imaging.output();
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
    // The new monitor read the catalogue afresh before the page's commands, and the page took
    // Plate B, number 2 with the value 20.
    const std::string sent = platesetter.device().received();
    const size_t load = sent.find("\rI", killed);
    ASSERT_NE(load, std::string::npos) << sent;
    EXPECT_LT(sent.find("CM P1\r", killed), load) << sent;
    EXPECT_LT(sent.find("CR R8\r", killed), load) << sent;
    EXPECT_NE(sent.find(" P2\r", load), std::string::npos) << sent << imaging.output();
    EXPECT_NE(sent.find(" 3:20\r", load), std::string::npos) << sent;
}

// Ctrl-C or SIGTERM while the page waits for the monitor's catalogue read ends the page
// within seconds: nothing went to the platesetter, so its abort has nothing to wait for.
TEST_F(LanyardMonitorWait, ACancelWhileThePageWaitsForTheCatalogueEndsThePage)
{
    int job = 66;
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        HeldPlatesetter platesetter(true);
        ASSERT_NO_FATAL_FAILURE(Prepare(platesetter, job++));
        const MonitorEnder ender;
        Program imaging(ImagePage());
        ASSERT_TRUE(imaging.started());
        ASSERT_TRUE(
            imaging.wait_for("The page waits for the platesetter monitor: it reads the platesetter's catalogue"))
            << imaging.output() << platesetter.device().received();
        ASSERT_TRUE(imaging.signal(signal));
        EXPECT_EQ(imaging.finish(seconds(20)), 1) << imaging.output();
        EXPECT_NE(imaging.output().find("cancelled: the page is aborted"), std::string::npos) << imaging.output();
        EXPECT_NE(imaging.output().find("A page failed."), std::string::npos) << imaging.output();
        const std::string sent = platesetter.device().received();
        EXPECT_EQ(sent.find("\rF\r"), std::string::npos) << sent;
        EXPECT_EQ(sent.find("\rI1 "), std::string::npos) << sent;
        EXPECT_TRUE(NewFilms().empty());
    }
}

// The line loses the platesetter's first answer to a catalogue question while lanyard's
// monitor reads it: the monitor gives the platesetter up, asks again, and the page, told of
// the platesetter not answering meanwhile, is filmed with the catalogue's medium.
TEST_F(LanyardMonitorWait, APageWhileTheLineLosesACatalogueAnswerIsFilmed)
{
    auto lost = std::make_shared<std::atomic<bool>>(false);
    FakePlatesetter platesetter(
        [lost, answers = PageAnswers(kDevice, platewatch::test::catalogue_script({"Plate A", "Plate B"},
                                                                                  {2400, 1200}))](
            const std::string& command) {
            if (command == "CM P2" && !lost->exchange(true))
                return std::vector<std::string>{};
            return answers(command);
        });
    ASSERT_TRUE(platewatch::write_profile_string("CommPort", platesetter.path()));
    UseRecorder("lanyard");
    stored = Store(page, "tiff", 65);
    platform::registry_close_store();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    uint32_t error = 0;
    ASSERT_EQ(platform::pipe_connect(platewatch::kPipeName, 0, &error), nullptr);

    const MonitorEnder ender;
    Program imaging(ImagePage());
    ASSERT_TRUE(imaging.started());
    EXPECT_EQ(imaging.finish(), 0) << imaging.output() << platesetter.received();
    EXPECT_NE(imaging.output().find("Every page ended without error."), std::string::npos) << imaging.output();
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << imaging.output();
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
    // The read asked again from its first slot, and the page took Plate B, number 2, value 20.
    const std::string sent = platesetter.received();
    EXPECT_EQ(platesetter.count("CM P1\r"), 2u) << sent;
    const size_t load = sent.find("\rI1 X");
    ASSERT_NE(load, std::string::npos) << sent;
    EXPECT_LT(sent.rfind("CR R8\r", load), load) << sent;
    EXPECT_NE(sent.find(" P2\r", load), std::string::npos) << sent << imaging.output();
    EXPECT_NE(sent.find(" 3:20\r"), std::string::npos) << sent;
}

}  // namespace
}  // namespace vq::lanyard::test
