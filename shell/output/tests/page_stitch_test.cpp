/*
 * Checks stitching from the command text to the finished file. CompleteStitchCommand puts the
 * input and result paths into the command's XML, StitchImages hands that text to a stitcher, here
 * a fake one, and CStitcherProgressSink passes the stitcher's progress on to a plain callback.
 * After a success the Page points at the result, the old file is gone and the command is emptied;
 * after a failure all three stay as they were. The fake's state and the message poster are shared
 * beyond a single call, so tests set them before use and take the poster away again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "failing_xml_parser.h"
#include "fake_stitcher.h"
#include "output_fixture.h"
#include "shell/output/page.h"
#include "shell/output/stitch_command.h"
#include "shell/output/stitch_messages.h"
#include "shell/output/stitcher_progress_sink.h"
#include "xml_test_support.h"

namespace vq::shell::test {
namespace {

namespace p = vq::platform;

struct Calls {
    // Atomic because the detaching test reads it in one thread while the sink's callback raises it
    // in another.
    std::atomic<int> count{0};
    int stopAt = -1;  // answer "stop" from this call on
    void* seen = nullptr;
};

// n is the number of calls before this one, so stopAt = 1 lets the first call pass and stops at
// the second, while -1 never stops.
int progress(int, int, void* context)
{
    auto* calls = static_cast<Calls*>(context);
    calls->seen = context;
    const int n = calls->count++;
    return calls->stopAt >= 0 && n >= calls->stopAt ? 1 : 0;
}

TEST(StitcherProgressSinkTest, ReportsStopsAndDetaches)
{
    Calls calls;
    p::ComPtr<CStitcherProgressSink> sink = p::make_com<CStitcherProgressSink>(&progress, &calls);
    EXPECT_EQ(sink->OnProgress(10, 1), p::S_OK);
    EXPECT_EQ(calls.seen, &calls);
    // One call has been counted already, so the next has n = 1, which is past 0, and asks to stop.
    // The sink reports that as S_FALSE, which COM counts as a success code.
    calls.stopAt = 0;
    EXPECT_EQ(sink->OnProgress(20, 1), p::S_FALSE);
    sink->SetCallback(nullptr, nullptr);
    EXPECT_EQ(sink->OnProgress(30, 1), p::S_OK);
    EXPECT_EQ(calls.count, 2);

    // Starts out non-null, so the null check proves that the refused QueryInterface cleared it.
    void* out = &calls;
    EXPECT_EQ(sink->QueryInterface(DIStitcher::iid, &out), p::E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    for (const p::IID& iid : {p::IID_IUnknown, IStitcherProgress::iid}) {
        ASSERT_EQ(sink->QueryInterface(iid, &out), p::S_OK);
        EXPECT_EQ(out, static_cast<IStitcherProgress*>(sink.get()));
        // Gives back the reference QueryInterface added; the 1 that remains is the ComPtr's own.
        EXPECT_EQ(static_cast<IStitcherProgress*>(out)->Release(), 1u);
    }
}

TEST(StitcherProgressSinkTest, NoCallReachesTheRoutineAfterDetaching)
{
    Calls calls;
    auto* sink = new CStitcherProgressSink(&progress, &calls);
    // References are counted by hand: one for this thread and one for the stitcher thread, each
    // given up by its own Release, so the sink outlives whichever thread ends first.
    sink->AddRef();
    sink->AddRef();  // the stitcher's reference
    std::atomic<bool> detached{false};
    std::atomic<int> afterDetach{0};
    std::thread stitcher([&] {
        for (int i = 0; i < 20000; ++i) {
            // Only this thread calls OnProgress, so a change of count between here and the check
            // comes from this one call. The flag is read before the call: if it was already set,
            // detaching had finished and the routine must not be reached.
            const int before = calls.count;
            const bool wasDetached = detached;
            sink->OnProgress(i % 100, 1);
            if (wasDetached && calls.count != before)
                ++afterDetach;
        }
        sink->Release();
    });
    // Makes sure the routine was in use before it is detached. The wait ends, since the thread
    // makes 20000 calls and the routine stays attached until then.
    while (calls.count < 100)
        std::this_thread::yield();
    sink->SetCallback(nullptr, nullptr);
    // Set only after SetCallback has returned; set earlier, a call still rightly under way would
    // be counted as late.
    detached = true;
    sink->Release();
    stitcher.join();
    EXPECT_EQ(afterDetach, 0);
}

class PageStitchTest : public OutputTest {
protected:
    void SetUp() override
    {
        OutputTest::SetUp();
        active = mkdir("Active");
        source = make_marked_page(64, 40, 5);
        path = write("Active/job.tif", make_tiff_file(source, "Job"));
    }
    Page open(const std::string& command)
    {
        return Page("job.tif", active.string(), PAGE_STATUS_NEW, 0x1234, "", "", 0, -1, nullptr, command);
    }

    // Two copies of the 64 by 40 page, one below the other: the first fills rows 3 to 42, the
    // second rows 45 to 84, and both fit into 70 by 90. There are no paths, as completion adds
    // them. Polarity comes last in the first component only, which lets a test tell the two apart
    // in the completed text.
    static constexpr const char* kDoubleUp =
        "<?xml version=\"1.0\"?>\n<stitch Operation=\"DoubleUp\">\n  <Result\n    Width=\"70\"\n    Height=\"90\"\n  />\n"
        "  <Component\n    XOffset=\"2\"\n    YOffset=\"3\"\n    Rotation=\"0\"\n    Polarity=\"Positive\"\n  />\n"
        "  <Component\n    XOffset=\"2\"\n    YOffset=\"45\"\n    Polarity=\"Positive\"\n    Rotation=\"0\"\n  />\n"
        "</stitch>\n";

    fs::path active;
    fs::path path;
    TestPage source;
};

TEST_F(PageStitchTest, CompletionFillsTheRightComponent)
{
    const Page page;
    const std::string doubleUp = page.CompleteStitchCommand(kDoubleUp, "/in/a.tif", "/out/r.tif");
    EXPECT_NE(doubleUp.find("<Result Width=\"70\" Height=\"90\" Path=\"/out/r.tif\""), std::string::npos) << doubleUp;
    EXPECT_NE(doubleUp.find("Polarity=\"Positive\" Path=\"/in/a.tif\""), std::string::npos);
    // The first and the last match are the same, so just one component got the input path; the
    // check above shows that it is the first.
    EXPECT_EQ(doubleUp.find("Path=\"/in/a.tif\""), doubleUp.rfind("Path=\"/in/a.tif\""));

    // Here the first component is the template and has its path already, so the input goes to the
    // second one and the third stays without a path.
    const std::string three = page.CompleteStitchCommand(
        "<stitch Operation=\"TemplateDoubleUp\"><Component Path=\"t.tif\"/><Result/><Component/><Component/></stitch>",
        "a", "r");
    EXPECT_EQ(three, "<stitch Operation=\"TemplateDoubleUp\"><Component Path=\"t.tif\"/>"
                     "<Result Path=\"r\"/><Component Path=\"a\"/><Component/></stitch>\r\n");
    // The operation keyword is matched with its case, and an unknown one yields an empty command.
    EXPECT_EQ(page.CompleteStitchCommand("<stitch Operation=\"doubleup\"><Component/></stitch>", "a", "r"), "");

    std::vector<std::string> posted;
    SetStitchMessagePoster([&](const std::string& text) { posted.push_back(text); });
    EXPECT_EQ(page.CompleteStitchCommand("<stitch", "a", "r"), "");
    // The poster holds a reference to the local vector, so it has to be removed before the test
    // ends.
    SetStitchMessagePoster(nullptr);
    EXPECT_EQ(posted, std::vector<std::string>{"XML parser could not parse the string."});
}

TEST_F(PageStitchTest, FailuresOfTheXmlClassesReachTheOperatorWithTheirCode)
{
    const struct {
        FailingXmlParser::Stage stage;
        p::HRESULT hr;
        const char* head;
    } cases[] = {
        {FailingXmlParser::Parse, p::E_OUTOFMEMORY, "Error 0x8007000E: "},
        {FailingXmlParser::Root, p::DISP_E_TYPEMISMATCH, "Error 0x80020005: "},
        {FailingXmlParser::Text, p::make_hresult(0x80040321), "Error 0x80040321: "},
    };
    std::vector<std::string> posted;
    SetStitchMessagePoster([&](const std::string& text) { posted.push_back(text); });
    for (const auto& c : cases) {
        posted.clear();
        FailingXmlParser parser(c.stage, c.hr);
        DebugCapture capture;
        EXPECT_EQ(CompleteStitchCommandText(parser, kDoubleUp, "/in/a.tif", "/out/r.tif"), "") << c.head;
        EXPECT_EQ(posted, std::vector<std::string>{c.head + p::hresult_text(c.hr)});
        // The worker's log has it too.
        const std::string logged = capture.take();
        // Drops the first logged line and compares the rest. Without a line break, find gives
        // npos, and npos + 1 wraps to 0, so the whole text would be compared.
        EXPECT_EQ(logged.substr(logged.find('\n') + 1), posted[0] + "\n");
    }
    SetStitchMessagePoster(nullptr);
    // Codes from 0x80040200 up are shown as their distance from it: 0x321 - 0x200 = 0x121, which
    // is 289.
    EXPECT_EQ(posted.back(), "Error 0x80040321: IDispatch error #289");
}

TEST_F(PageStitchTest, WithoutCommandNothingHappens)
{
    Page page = open("");
    ASSERT_TRUE(page.IsReady());
    // No stitcher is registered in this test, so the 0 also shows that an empty command returns
    // before one is needed.
    EXPECT_EQ(page.StitchImages(nullptr, nullptr), 0);
    EXPECT_EQ(page.GetPath(), path.string());
}

TEST_F(PageStitchTest, StitchReplacesTheFileOnceWithProgress)
{
    FakeStitcherRegistration stitcher;
    Page page = open(kDoubleUp);
    ASSERT_TRUE(page.IsReady());
    Calls calls;
    ASSERT_EQ(page.StitchImages(&progress, &calls), 0) << page.GetErrorText();
    EXPECT_EQ(calls.count, 3);
    // No sink may stay connected after the call, because its callback context is a local of the
    // caller.
    EXPECT_EQ(fake_stitcher_state().advised, 0);
    const fs::path result = rotateFolder / "job.tif~00001234_Stitched";
    EXPECT_EQ(page.GetPath(), result.string());
    EXPECT_EQ(page.GetFolder(), rotateFolder.string());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(page.m_nImageWidth, 70);
    EXPECT_EQ(page.m_nImageHeight, 90);
    EXPECT_TRUE(page.GetStitchCommand().empty());
    TestPage stitched;
    ASSERT_TRUE(read_tiff_page(result, stitched));
    EXPECT_EQ(stitched.pixel(2, 3), source.pixel(0, 0));
    EXPECT_EQ(stitched.pixel(2 + 63, 45 + 39), source.pixel(63, 39));

    // Emptied by hand, so that finding it still empty shows the second call never reached the
    // stitcher.
    fake_stitcher_state().lastCommand.clear();
    EXPECT_EQ(page.StitchImages(&progress, &calls), 0);
    EXPECT_TRUE(fake_stitcher_state().lastCommand.empty());
}

// The dialog's command for the template operations, stitched over a real template: the
// result has the template's size, and holds the template's ink and the page's (negative or
// turned as asked) at each offset.
TEST_F(PageStitchTest, TemplateOperationsLayThePageOverTheTemplate)
{
    FakeStitcherRegistration stitcher;
    const TestPage templ = make_marked_page(100, 120, 9);
    const std::string templPath = write("template.tif", make_tiff_file(templ, "Template")).string();
    const struct {
        int operation;
        int rotation;  // index of the dialog's list: 2 is 180 degrees
        int incomingPolarity;
        std::vector<std::pair<int, int>> at;
    } cases[] = {
        {STITCH_DOUBLE_BURN, 0, 1, {{10, 20}}},
        {STITCH_TEMPLATE_DOUBLE_UP, 2, 0, {{5, 3}, {5, 60}}},
    };
    for (const auto& c : cases) {
        StitchDialogFields fields;
        fields.m_OperType = c.operation;
        fields.m_PathName = templPath;
        // Only one horizontal offset is passed on, so both positions of the double-up case share x
        // = 5.
        fields.m_FirstOver = std::to_string(c.at[0].first);
        fields.m_FirstDown = std::to_string(c.at[0].second);
        fields.m_SecondDown = c.at.size() > 1 ? std::to_string(c.at[1].second) : "";
        std::string command, state;
        ASSERT_EQ(AcceptStitchDialog(fields, c.rotation, 0, c.incomingPolarity, command, state), 0u);
        write("Active/job.tif", make_tiff_file(source, "Job"));
        Page page = open(command);
        ASSERT_EQ(page.StitchImages(nullptr, nullptr), 0) << page.GetErrorText();

        TestPage incoming = c.rotation == 2 ? turn_page(source, 180, false) : source;
        TestPage expected = templ;
        for (const auto& [x0, y0] : c.at)
            for (int y = 0; y < incoming.height; ++y)
                for (int x = 0; x < incoming.width; ++x)
                    if (incoming.pixel(x, y) != (c.incomingPolarity == 1))
                        expected.set(x + x0, y + y0);
        TestPage stitched;
        ASSERT_TRUE(read_tiff_page(page.GetPath(), stitched));
        ASSERT_EQ(stitched.width, 100);
        ASSERT_EQ(stitched.height, 120);
        EXPECT_TRUE(stitched.bits == expected.bits) << StitchOperationKeyword(c.operation);
        EXPECT_EQ(page.m_nImageWidth, 100);
    }
}

TEST_F(PageStitchTest, CommandsTheStitcherRefusesKeepTheOldFile)
{
    FakeStitcherRegistration stitcher;
    const std::string result = "<Result Width=\"70\" Height=\"90\"/>";
    const std::string one = "<Component XOffset=\"0\" YOffset=\"0\"/>";
    const struct {
        std::string command;
        const char* message;
    } cases[] = {
        // Not completed, so the stitcher gets an empty command and says so.
        {"<stitch Operation=\"doubleup\">" + result + one + one + "</stitch>", "Invalid command"},
        {"<stitch Operation=\"DoubleUp\"><Result Width=\"70\"/>" + one + one + "</stitch>", "Result size missing"},
        {"<stitch Operation=\"DoubleUp\">" + result + one + "</stitch>", "Component missing"},
        {"<stitch Operation=\"DoubleUp\">" + result + "<Component XOffset=\"4\"/>" + one + "</stitch>",
         "Invalid offset"},
        {"<stitch Operation=\"DoubleUp\">" + result + "<Component YOffset=\"-4\" XOffset=\"1\"/>" + one +
             "</stitch>",
         "Invalid offset"},
        {"<stitch Operation=\"DoubleUp\">" + result + "<Component Rotation=\"45\"/>" + one + "</stitch>",
         "Invalid rotation"},
        {"<stitch Operation=\"DoubleUp\">" + result + "<Component Polarity=\"Inverse\"/>" + one + "</stitch>",
         "Invalid polarity"},
        {"<stitch Operation=\"DoubleBurn\">" + result + "<Component/>" + one + "</stitch>",
         "Component path missing"},
    };
    for (const auto& c : cases) {
        Page page = open(c.command);
        // StitchImages returns a signed value, and a failing HRESULT is negative there; the cast
        // allows comparing it with the usual hex form.
        EXPECT_EQ(static_cast<uint32_t>(page.StitchImages(nullptr, nullptr)), 0x80004005u) << c.command;
        EXPECT_EQ(page.GetErrorText(), c.message) << c.command;
        EXPECT_EQ(page.GetPath(), path.string());
        EXPECT_TRUE(fs::exists(path));
    }
}

TEST_F(PageStitchTest, FailuresKeepTheOldFile)
{
    FakeStitcherRegistration stitcher;
    // A null text means the stitcher gave no message, and the page must then fall back to the
    // system's text for E_FAIL. The stop at call 1 aborts on the second progress report.
    struct Case {
        FakeStitcherState::Mode mode;
        int stopAt;
        const char* text;
    } cases[] = {
        {FakeStitcherState::FailWithMessage, -1, "Stitcher failed: template unreadable"},
        {FakeStitcherState::Stitch, 1, "Job aborted!"},
        {FakeStitcherState::FailWithoutMessage, -1, nullptr},
    };
    for (const Case& c : cases) {
        Page page = open(kDoubleUp);
        fake_stitcher_state().mode = c.mode;
        Calls calls;
        calls.stopAt = c.stopAt;
        EXPECT_EQ(static_cast<uint32_t>(page.StitchImages(&progress, &calls)), 0x80004005u);
        EXPECT_EQ(page.GetLastErrorCode(), 0x80004005u);
        EXPECT_EQ(page.GetErrorText(), c.text ? std::string(c.text) : p::hresult_text(p::E_FAIL));
        EXPECT_EQ(page.GetPath(), path.string());
        EXPECT_TRUE(fs::exists(path));
        EXPECT_FALSE(page.GetStitchCommand().empty());
        EXPECT_EQ(fake_stitcher_state().advised, 0);
    }
}

TEST_F(PageStitchTest, MissingStitcherIsACOMError)
{
    Page page = open(kDoubleUp);
    DebugCapture capture;
    EXPECT_EQ(static_cast<uint32_t>(page.StitchImages(nullptr, nullptr)), 0x80040154u);
    const std::string traced = capture.take();
    EXPECT_EQ(traced.rfind("page(", 0), 0u) << traced;
    // The text between the brackets is left out, so the comparison does not depend on it.
    EXPECT_EQ(traced.substr(traced.find(')')),
              ") : COM Error 0x80040154 (" + p::hresult_text(p::REGDB_E_CLASSNOTREG) + ") Exception _com_error thrown.\n");
    EXPECT_EQ(page.GetErrorText(), p::hresult_text(p::REGDB_E_CLASSNOTREG));
    EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace vq::shell::test
