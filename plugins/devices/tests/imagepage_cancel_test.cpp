// imagepage cancelled once the recorder holds every line of its page: stopped as the simulated
// recorder writes the page's film whole, then Ctrl-C. The run says the film may be whole, with
// an exit status of its own, and not that a page failed; the film is the page. And imagepage
// cancelled while the job's end after an aborted page waits for a recorder not ready: the run
// ends within seconds; and cancelled as a page starts on each SCSI family, once or twice: the
// run ends within seconds too.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/page_file_factory.h"
#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "plugins/devices/testing/child_program.h"
#include "plugins/devices/testing/scsi_road_fixture.h"

namespace vq::devtest::test {
namespace {

struct HeldWholeRow {
    const char* module;
    const char* type;
    float dpi;
    bool scsi;  // on a simulated SCSI recorder, else on the simulated card
    std::vector<std::string> settings;
    const char* faults = "";  // the recorder's
    bool endNotReady = false;   // the job's end finds the recorder not ready: the cancel ends that wait
    const char* name = nullptr;  // the row's name, when not its module's
    int second = 0;              // sent once the first cancel is answered: it ends the job's end too
};

std::string RowName(const HeldWholeRow& row)
{
    return row.name ? row.name : row.module;
}

void PrintTo(const HeldWholeRow& row, std::ostream* out)
{
    *out << RowName(row);
}

class CancelOnceHeldWhole : public ScsiRoadFixture, public ::testing::WithParamInterface<HeldWholeRow> {
protected:
    CancelOnceHeldWhole() : ScsiRoadFixture(GetParam().module) {}
};

TEST_P(CancelOnceHeldWhole, SaysTheFilmMayBeWhole)
{
    const HeldWholeRow& row = GetParam();
    if (row.scsi) {
        UseRecorder(row.module, row.faults);
    } else {
        // marram's set-up needs no wait on the simulated recorder.
        WriteSettingsFile("[General]\nmarram Wait=1\n");
        UseCard("pci", std::string(row.module) + "/" + row.type, row.faults);
    }
    auto page = kz::testing::make_text_page(1024, 700, 91);
    page.clear_padding();
    const fs::path stored = Store(page, "tiff", 91, row.dpi);
    platform::registry_close_store();
    std::vector<std::string> args = {IMAGEPAGE, "--plugin", row.module, "--type", row.type};
    for (const std::string& setting : row.settings) {
        args.emplace_back("--set");
        args.push_back(setting);
    }
    args.push_back(stored.string());

    ::setenv("VQ_STOP_AT", "film written", 1);
    Program imaging(args);
    ::unsetenv("VQ_STOP_AT");
    ASSERT_TRUE(imaging.started());
    // Stopped as the recorder wrote the page's film whole: the cancel comes before the page's end.
    // A recorder that was not ready at the open was waited for with a warning before that.
    ASSERT_TRUE(platform::test::wait_until([&] { return platform::test::proc_state(imaging.pid()) == 'T'; },
                                           std::chrono::seconds(180)))
        << imaging.output();
    ASSERT_TRUE(imaging.signal(SIGINT));
    ASSERT_TRUE(imaging.signal(SIGCONT));
    if (row.second) {
        ASSERT_TRUE(imaging.wait_for("cancelled:", std::chrono::seconds(20))) << imaging.output();
        ASSERT_TRUE(imaging.signal(row.second));
    }
    EXPECT_EQ(imaging.finish(std::chrono::seconds(row.endNotReady ? 5 : 60)), 5) << imaging.output();
    const std::string& output = imaging.output();
    EXPECT_NE(output.find("cancelled: the page is aborted"), std::string::npos) << output;
    if (row.endNotReady) {
        EXPECT_NE(output.find("The job's end waits for the recorder: "), std::string::npos) << output;
    }
    if (row.endNotReady || row.second) {
        EXPECT_NE(output.find("cancelled: the job's end is aborted"), std::string::npos) << output;
    }
    EXPECT_NE(output.find("A page was cancelled once its recorder held every line: it may already be on film, "
                          "perhaps whole."),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("A page failed."), std::string::npos) << output;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << output;
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
}

INSTANTIATE_TEST_SUITE_P(Modules, CancelOnceHeldWhole,
                         ::testing::Values(HeldWholeRow{"dinghy", "dinghy 8000", 1219, true, {}},
                                           // Busy to the raster for two seconds, said and cleared as it
                                           // takes it: that warning is over when the cancel comes.
                                           HeldWholeRow{"dinghy", "dinghy 8000", 1219, true, {},
                                                        "busy count=40 page=1", false, "dinghy_busy_at_first"},
                                           HeldWholeRow{"yardarm", "F9000", 1200, true,
                                                        {"/OpegszMediaSelection=1.Film 36"}},
                                           HeldWholeRow{"marram", "Avantra 20", 1200, false, {}},
                                           // Cancelled again as the page's abort goes on; the job's end
                                           // would fail on an empty cassette after seconds.
                                           HeldWholeRow{"halyard", "Primesetter 74", 1200, false, {},
                                                        "media-out page=2", false, "halyard_cancelled_again",
                                                        SIGTERM},
                                           // Not ready at the open for its first asks: the page's warning
                                           // still stands as its recorder takes the last line.
                                           HeldWholeRow{"wherry", "Screen FT-R3050", 1000, true, {},
                                                        "sense=2/4/1 command=0x12 count=4 page=1"},
                                           // And not ready again for the job's end, as the page was.
                                           HeldWholeRow{"wherry", "Screen FT-R3050", 1000, true, {},
                                                        "sense=2/4/1 command=0x12 count=4 page=1; "
                                                        "sense=2/4/1 command=0x12 page=2",
                                                        true, "wherry_not_ready_at_the_jobs_end"}),
                         [](const auto& info) { return RowName(info.param); });

struct EndWaitRow {
    const char* module;
    const char* type;
    float dpi;
    std::vector<std::string> settings;
};

void PrintTo(const EndWaitRow& row, std::ostream* out)
{
    *out << row.module;
}

class CancelWhileTheJobsEndWaits : public ScsiRoadFixture, public ::testing::WithParamInterface<EndWaitRow> {
protected:
    CancelWhileTheJobsEndWaits() : ScsiRoadFixture(GetParam().module) {}
};

// Ctrl-C aborts a page whose recorder answers BUSY to its raster; the job's end then finds the
// recorder not ready for its INQUIRY for longer than any family waits. That cancel ends the wait
// within seconds, one more at once; the page was cut short.
TEST_P(CancelWhileTheJobsEndWaits, EndsTheRunWithinSeconds)
{
    const EndWaitRow& row = GetParam();
    const struct {
        const char* name;
        std::vector<int> atEnd;  // sent once the job's end waits, one right after the other
        std::chrono::seconds within;
    } cases[] = {
        {"Ctrl-C", {}, std::chrono::seconds(5)},
        {"Ctrl-C twice", {SIGINT}, std::chrono::seconds(3)},
        {"Ctrl-C three times", {SIGINT, SIGINT}, std::chrono::seconds(3)},
        {"Ctrl-C, then SIGTERM", {SIGTERM}, std::chrono::seconds(3)},
    };
    int job = 81;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first raster write answered BUSY past cdbport's wait; every INQUIRY of the job's end
        // (the recorder's next page) answered "becoming ready".
        UseRecorder(row.module, "busy count=100000 block=1 page=1; sense=2/4/1 command=0x12 page=2");
        // Twice cdbport's ring: its recorder never holds every line.
        auto page = kz::testing::make_text_page(2048, 2000, static_cast<uint32_t>(job));
        page.clear_padding();
        const fs::path stored = Store(page, "tiff", job++, row.dpi);
        platform::registry_close_store();
        std::vector<std::string> args = {IMAGEPAGE, "--plugin", row.module, "--type", row.type};
        for (const std::string& setting : row.settings) {
            args.emplace_back("--set");
            args.push_back(setting);
        }
        args.push_back(stored.string());
        Program imaging(args);
        ASSERT_TRUE(imaging.started());
        ASSERT_TRUE(imaging.wait_for("The page waits for the recorder: Recorder busy: ", std::chrono::seconds(120)))
            << imaging.output();
        ASSERT_TRUE(imaging.signal(SIGINT));
        ASSERT_TRUE(imaging.wait_for("The job's end waits for the recorder: ", std::chrono::seconds(120)))
            << imaging.output();
        for (const int number : c.atEnd)
            imaging.signal(number);  // the run may have ended already
        EXPECT_EQ(imaging.finish(c.within), 1) << imaging.output();
        const std::string& output = imaging.output();
        EXPECT_NE(output.find("cancelled: the page is aborted"), std::string::npos) << output;
        EXPECT_NE(output.find("cancelled: the job's end is aborted"), std::string::npos) << output;
        EXPECT_NE(output.find("A page failed."), std::string::npos) << output;
        EXPECT_EQ(output.find("perhaps whole"), std::string::npos) << output;
        NewFilms();
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, CancelWhileTheJobsEndWaits,
                         ::testing::Values(EndWaitRow{"wherry", "Screen FT-R3050", 1000, {}},
                                           EndWaitRow{"mizzen", "mizzen Plus", 900, {}},
                                           EndWaitRow{"yardarm", "F9000", 1200, {"/OpegszMediaSelection=1.Film 36"}},
                                           EndWaitRow{"dinghy", "dinghy 8000", 1219, {}}),
                         [](const auto& info) { return std::string(info.param.module); });

class CancelOnAScsiRecorder : public ScsiRoadFixture, public ::testing::WithParamInterface<EndWaitRow> {
protected:
    CancelOnAScsiRecorder() : ScsiRoadFixture(GetParam().module) {}
};

// A cancel as the page starts, or two: the page goes back, and the job's end after it waits
// for nothing no host asks, so the run ends within seconds of the first cancel.
TEST_P(CancelOnAScsiRecorder, EndsTheRunWithinSeconds)
{
    const EndWaitRow& row = GetParam();
    const struct {
        const char* name;
        int second;  // sent once the first is answered; 0: none
    } cases[] = {
        {"Ctrl-C", 0},
        {"SIGTERM, then Ctrl-C", SIGINT},
    };
    int job = 95;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseRecorder(row.module);
        auto page = kz::testing::make_text_page(1024, 700, static_cast<uint32_t>(job));
        page.clear_padding();
        const fs::path stored = Store(page, "tiff", job++, row.dpi);
        platform::registry_close_store();
        std::vector<std::string> args = {IMAGEPAGE, "--plugin", row.module, "--type", row.type};
        for (const std::string& setting : row.settings) {
            args.emplace_back("--set");
            args.push_back(setting);
        }
        args.push_back(stored.string());
        Program imaging(args);
        ASSERT_TRUE(imaging.started());
        ASSERT_TRUE(imaging.wait_for("start page: ", std::chrono::seconds(120))) << imaging.output();
        ASSERT_TRUE(imaging.signal(c.second ? SIGTERM : SIGINT));
        if (c.second) {
            ASSERT_TRUE(imaging.wait_for("cancelled:", std::chrono::seconds(5))) << imaging.output();
            imaging.signal(c.second);  // the run may have ended already
        }
        const int exit = imaging.finish(std::chrono::seconds(4));
        const std::string& output = imaging.output();
        EXPECT_TRUE(exit == 1 || exit == 5) << exit << "\n" << output;
        EXPECT_NE(output.find("cancelled: the page is aborted"), std::string::npos) << output;
        EXPECT_NE(output.find("end job: status"), std::string::npos) << output;
        NewFilms();
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, CancelOnAScsiRecorder,
                         ::testing::Values(EndWaitRow{"dinghy", "dinghy 8000", 1219, {}},
                                           EndWaitRow{"yardarm", "F9000", 1200, {"/OpegszMediaSelection=1.Film 36"}},
                                           EndWaitRow{"mizzen", "mizzen Plus", 900, {}},
                                           EndWaitRow{"wherry", "Screen FT-R3050", 1000, {}}),
                         [](const auto& info) { return std::string(info.param.module); });

}  // namespace
}  // namespace vq::devtest::test
