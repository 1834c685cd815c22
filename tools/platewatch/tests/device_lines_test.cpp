// The device-line rules and the job details of PASS commands, on a comms thread without
// its thread: lines are handed in, posts and sends (its log) are read back.
#include "monitor_fixture.h"

namespace vq::platewatch::test {
namespace {

using platform::test::read_text;

class PlatewatchLines : public ::testing::Test {
protected:
    PlatewatchLines()
    {
        // No port at all: the machine's own serial ports are not the test's, and parallel
        // runs must not take turns on one.
        write_profile_string("CommPort", (store_.path() / "no-port").string());
        comms_.set_viewer(viewer_.target());
    }

    // Opens the log and tries the (missing) port; what that posts is out of the way.
    void init()
    {
        comms_.init_instance();
        const size_t expected = viewer_.messages().size() + comms_.queued_posts();
        comms_.pass();
        EXPECT_TRUE(platform::test::wait_until([&] { return viewer_.messages().size() >= expected; },
                                               std::chrono::seconds(60)));
    }
    // Hands in the lines and lets the posts go out; the messages posted for them.
    std::vector<ViewerMessage> lines(std::initializer_list<std::string> texts)
    {
        const size_t before = viewer_.messages().size();
        size_t expected = before;
        for (const std::string& text : texts)
            comms_.take_line(text);
        expected += comms_.queued_posts();
        comms_.pass();
        EXPECT_TRUE(platform::test::wait_until([&] { return viewer_.messages().size() >= expected; },
                                               std::chrono::seconds(60)));
        auto all = viewer_.messages();
        return std::vector<ViewerMessage>(all.begin() + static_cast<long>(before), all.end());
    }
    void pass_command(const std::string& command)
    {
        const std::string request = "PASS" + command + "\r";
        comms_.dispatch(reinterpret_cast<const uint8_t*>(request.data()), request.size());
    }
    std::string sent() { return read_text(store_.log_file()); }

    PrivateStore store_;
    ViewerLog viewer_;
    CCommsThread comms_{store_.path()};
};

struct Expected {
    uint32_t id;
    uintptr_t wparam;
    std::string text;
};

void expect_posts(const std::vector<ViewerMessage>& got, const std::vector<Expected>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id) << i;
        EXPECT_EQ(got[i].wparam, want[i].wparam) << i;
        EXPECT_EQ(got[i].text, want[i].text) << i;
    }
}

TEST_F(PlatewatchLines, FaultAndAlertLinesArmTheResumePrompt)
{
    init();  // no port: sends are only logged
    // A device fault: text from offset 15, B byte with bit 7, the job of the last fault line.
    expect_posts(lines({"F S 0123456789ADoor open"}), {{WM_VIEWER_MESSAGE, 0, "Door open"},
                                                       {WM_VIEWER_ALERT, 1, ""},
                                                       {WM_VIEWER_RESUME_PROMPT, 0x8000, ""}});
    // A job alert: "I%d S0" with the alert job of the last "I... B" command.
    pass_command("I12 B3");
    comms_.take_line("I12 OK");  // the PASS's own answer
    expect_posts(lines({"I12 S0 12345678Plate jammed"}), {{WM_VIEWER_MESSAGE, 0, "Plate jammed"},
                                                           {WM_VIEWER_ALERT, 1, ""},
                                                           {WM_VIEWER_RESUME_PROMPT, 12 | (3 << 8), ""}});
    EXPECT_NE(sent().find(">>OB B3\r\r\n"), std::string::npos);
    // First S at offset 3: the job of the line is remembered for later device faults.
    expect_posts(lines({"I5 S1 123456789Cover open"}), {{WM_VIEWER_MESSAGE, 0, "Cover open"},
                                                        {WM_VIEWER_ALERT, 1, ""},
                                                        {WM_VIEWER_RESUME_PROMPT, 5 | (3 << 8), ""}});
    expect_posts(lines({"F S 0123456789AAgain"}), {{WM_VIEWER_MESSAGE, 0, "Again"},
                                                   {WM_VIEWER_ALERT, 1, ""},
                                                   {WM_VIEWER_RESUME_PROMPT, 5 | (0x83 << 8), ""}});
    // "F E" is cleared unless the device says it already was.
    lines({"F E 12", "F E Resume or clear received"});
    const std::string log = sent();
    EXPECT_NE(log.find(">>F C\r\r\n"), std::string::npos);
    EXPECT_EQ(log.find(">>F C\r\r\n"), log.rfind(">>F C\r\r\n"));
}

TEST_F(PlatewatchLines, JobPromptsCarryTheSummaryAndThePlateName)
{
    init();
    comms_.set_english_units(false);
    // Two media slots read, then a job on plate 2 (P2) and one on no plate of the catalogue.
    comms_.set_query_state(2, 0, 0, kStatusQuerying);
    lines({"CM P2 \"Plate B\" E5"});
    comms_.set_query_state(0, 0, 0, 0);
    const std::string jobname = std::string("JOBNAMEjob 7\n") + '\0';
    comms_.dispatch(reinterpret_cast<const uint8_t*>(jobname.data()), jobname.size());
    pass_command("I7 X500 Y400 Z3 P2");
    comms_.take_line("I7 OK");
    const std::string summary =
        "\nJob ID: 7 \nJob Name:job 7\nPlate dimensions:\n400 mm along the drum\n500 mm around the drum";
    EXPECT_EQ(comms_.job_summary_text(), summary);

    struct Case {
        std::string line;
        std::vector<Expected> posts;
    };
    const std::vector<Case> cases = {
        {"I7 M20 T0", {{WM_VIEWER_MESSAGE, 0, "Please load plate Plate B" + summary}, {WM_VIEWER_ALERT, 1, ""}}},
        {"I7 M10 T1", {{WM_VIEWER_MESSAGE, 0, "Loading..." + summary}}},
        {"I8 M10 T1", {}},  // another job
        {"I7 M20 T5", {{WM_VIEWER_MESSAGE, 0, "Searching for edge....." + summary}}},
        {"I7 M28 T0", {{WM_VIEWER_ALERT, 0, ""}}},
        {"I7 M30 T2", {{WM_VIEWER_MESSAGE, 0, "Exposing..." + summary}}},
        {"I7 M35 T0", {{WM_VIEWER_MESSAGE, 0, "Imaging Complete"}}},
        {"I7 M40 T0", {{WM_VIEWER_MESSAGE, 0, "Please remove the Plate from the Stage"}, {WM_VIEWER_ALERT, 1, ""}}},
        {"I7 M40 T1", {{WM_VIEWER_MESSAGE, 0, "Unloading..." + summary}, {WM_VIEWER_PROGRESS, 0, ""}}},
        {"I7 M50 T1", {{WM_VIEWER_MESSAGE, 0, ""}}},
        {"U 3 Image: 4 of 9", {{WM_VIEWER_MESSAGE, 0, "4 of 9" + summary}}},
        {"U 3 Exposure Head: warm", {{WM_VIEWER_MESSAGE, 0, "warm" + summary}}},
        {"x Messaging:Call service", {{WM_VIEWER_MESSAGE, 0, "Call service" + summary}}},
        {"Autoloader: the plate cassette is empty please load more plates now",
         {{WM_VIEWER_MESSAGE, 0, ": the plate cassette is empty\nplease load more plates now"}}},
        {"Autoloader: plate mainscan verification disabled", {}},
        {"Exposure Head: laser power low", {{WM_VIEWER_MESSAGE, 0, " laser power low"}}},
        {"I7 M99", {{WM_VIEWER_MESSAGE, 0, ""}, {WM_VIEWER_ALERT, 0, ""}, {WM_VIEWER_PROGRESS, 0, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        expect_posts(lines({c.line}), c.posts);
    }
    EXPECT_EQ(comms_.job_summary_text(), "");

    // A plate number outside 1-24 names no plate.
    pass_command("I8 X1 Y1 P30");
    comms_.take_line("I8 OK");
    const auto posts = lines({"I8 M20 T0"});
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts[0].text.rfind("Please load plate \nJob ID: 8", 0), 0u);
}

TEST_F(PlatewatchLines, CountDownAndStatusReports)
{
    init();
    expect_posts(lines({"W2"}), {{WM_VIEWER_STATUS, 0, " NOT READY "}});
    expect_posts(lines({"W2"}), {});
    expect_posts(lines({"W9"}), {{WM_VIEWER_STATUS, 0, " ERROR "}});
    expect_posts(lines({"Device initializing, 40 s"}), {{WM_VIEWER_PROGRESS, 10, ""}});
    EXPECT_EQ(comms_.startup_total(), 60);
    expect_posts(lines({"Device initializing, 30 s"}), {{WM_VIEWER_PROGRESS, 50, ""}});
    // READY ends the count-down and, the catalogue not being read, starts its query.
    expect_posts(lines({"W0"}), {{WM_VIEWER_STATUS, 0, " READY "},
                                 {WM_VIEWER_PROGRESS, 0, ""},
                                 {WM_VIEWER_STATUS, 0, " QUERYING "},
                                 {WM_VIEWER_PROGRESS, 0, ""}});
    EXPECT_EQ(comms_.media_index(), 1);
    EXPECT_NE(sent().find(">>CM P1\r\r\n"), std::string::npos);
}

TEST_F(PlatewatchLines, LastResolutionSlotEndsTheCatalogue)
{
    init();
    // "CR R" on the eighth slot ends it without a status poll; "CR E" with one.
    comms_.set_query_state(0, 8, 0, kStatusQuerying);
    expect_posts(lines({"CR R8  1800"}), {{WM_VIEWER_PROGRESS, 0, ""}});
    EXPECT_EQ(comms_.resolution(7), 1800);
    EXPECT_TRUE(comms_.catalogue_complete());
    EXPECT_EQ(comms_.status_index(), -1);
    EXPECT_EQ(sent().find(">>W\r"), std::string::npos);
    comms_.set_query_state(0, 8, 0, kStatusQuerying);
    lines({"CR E"});
    EXPECT_NE(sent().find(">>W\r\r\n"), std::string::npos);
    // Shown again by the next report.
    expect_posts(lines({"W0"}), {{WM_VIEWER_STATUS, 0, " READY "}});
}

TEST_F(PlatewatchLines, CrLfLinesAndBoundsOfLongTexts)
{
    init();
    // The LF of a CR LF device begins the next line: "begins with" rules miss it.
    expect_posts(lines({"\nW2"}), {});
    // A media name longer than 127 characters is cut.
    comms_.set_query_state(1, 0, 0, kStatusQuerying);
    lines({"CM P1 \"" + std::string(200, 'n') + "\" E1"});
    EXPECT_EQ(comms_.media_name(0), std::string(127, 'n'));
    comms_.set_query_state(0, 0, 0, 0);
    // A long job name and device text make a summary cut to 255 characters, a message to 383.
    const std::string name = "JOBNAME" + std::string(300, 'j');
    comms_.dispatch(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    const std::string device = "DEVICE" + std::string(300, 'd');
    comms_.dispatch(reinterpret_cast<const uint8_t*>(device.data()), device.size());
    pass_command("P3");
    EXPECT_EQ(comms_.job_summary_text().size(), 255u);
    lines({"x Messaging:" + std::string(400, 'm')});
    EXPECT_EQ(comms_.message_text().size(), 383u);
}

}  // namespace
}  // namespace vq::platewatch::test
