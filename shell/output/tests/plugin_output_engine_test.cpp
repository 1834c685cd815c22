// The output engine driven as the main frame drives it, on the harness's plug-in device
// over scripted plug-ins and the null recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "engine_fixture.h"
#include "harness/plugin.h"
#include "harness/plugin_device.h"
#include "page_files.h"
#include "platform/tests/test_support.h"
#include "shell/interp/testing/fake_psi_host.h"
#include "registry_fixture.h"
#include "shell/base/ps_archive.h"
#include "shell/output/job_header.h"
#include "shell/output/page_marks.h"
#include "shell/output/recipe_page.h"

namespace vq::shell::test {
namespace {

using Lines = std::vector<std::string>;

class EngineTest : public harness::test::RegistryTest {
protected:
    const fs::path& root() const { return folder.path(); }
};

// A settings text field of the page's parameter block.
std::string Setting(PluginOutputCmdHandler& engine, const char* key)
{
    harness::CAPlugin* plugin = engine.GetDevice() ? engine.GetDevice()->GetPlugin() : nullptr;
    if (!plugin)
        return "(no plug-in)";
    char value[200] = {};
    uint32_t type = plugin::DICT_TYPE_BYTES;
    int32_t size = sizeof value - 1;
    if (!engine.GetPageParams().GetValue(plugin->GetDictionary(), key, &type, &size, value))
        return "(none)";
    return std::string(value, strnlen(value, sizeof value));
}

TEST_F(EngineTest, TheStateTableWalkedThrough)
{
    EngineRig rig(root());
    auto page = rig.MakePage("Brochure.fax");

    // No job: a page is refused, the job starts.
    std::string text;
    EXPECT_EQ(rig.Output(*page, &text), 0x20008u);
    EXPECT_EQ(text, "Plugin Device not initialized");
    EXPECT_EQ(rig.StartJob("Imager", "PSet  1"), 1);
    ASSERT_NE(rig.Device(), nullptr);
    EXPECT_EQ(rig.engine->IsJobActive(), 1);
    EXPECT_FALSE(rig.engine->HasDatabaseLocked());

    // Job open -> imaging -> page ended -> job open.
    EXPECT_EQ(rig.Output(*page, &text), 0u);
    EXPECT_EQ(text, "");
    EXPECT_EQ(rig.engine->IsImaging(), 1);
    JobStatusRecord busy;
    rig.engine->HandleMessage(WM_SHELL_REQUEST, REQ_JOB_STATUS, reinterpret_cast<intptr_t>(&busy));
    EXPECT_EQ(busy.code, DEVICE_IMAGING);
    ASSERT_TRUE(rig.PassEndPage(1));
    const JobStatusRecord done = rig.CloseWhenDone();
    EXPECT_EQ(done.code, DEVICE_COMPLETED);
    EXPECT_STREQ(done.text, "Completed");
    EXPECT_EQ(rig.engine->IsImaging(), 0);
    EXPECT_EQ(EngineRig::LogLines(rig.Messages()), (Lines{"Brochure\tImaging", "Brochure\tCompleted"}));
    // The reader gave the plug-in the page's display name and page number.
    bool opened = false;
    for (const std::string& call : rig.probe->calls())
        opened |= call.rfind("2 job=Brochure ", 0) == 0;
    EXPECT_TRUE(opened);

    // Job ending: the device stays until the plug-in reports the end of the job.
    EXPECT_EQ(rig.engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_CLEAR_JOB, reinterpret_cast<intptr_t>("Job done")),
              1);
    EXPECT_EQ(rig.engine->IsJobActive(), 0);
    EXPECT_NE(rig.Device(), nullptr);
    EngineFrame::Notice end;
    ASSERT_TRUE(rig.frame.WaitFor(NOTIFY_END_JOB, &end));
    EXPECT_EQ(static_cast<HandlerId>(end.lparam), rig.engine->GetId());
    EXPECT_EQ(rig.engine->HandleMessage(WM_DEVICE_NOTIFY, NOTIFY_END_JOB, end.lparam), 1);
    EXPECT_EQ(rig.Device(), nullptr);

    // No job again, and a new job opens.
    EXPECT_EQ(rig.StartJob("Imager"), 1);
    EXPECT_EQ(rig.Image(*page).code, DEVICE_COMPLETED);
}

// A plug-in's log text longer than a message record is read whole, without its log mark,
// and the engine's own lines come before or after it, never inside.
TEST_F(EngineTest, APluginsLongLogTextIsReadWhole)
{
    const std::string text = "The job's end waits for the recorder: " + std::string(150, 'w') + " " +
                             std::string(150, 'x') + " end";
    RigOptions options;
    options.recorderRules = "on 2 1 message 1 %$" + text + "\n";
    EngineRig rig(root(), options);
    auto page = rig.MakePage("Long.fax");
    ASSERT_EQ(rig.StartJob("Imager"), 1);
    EXPECT_EQ(rig.Image(*page).code, DEVICE_COMPLETED);
    const std::vector<std::string> messages = rig.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), text), messages.end()) << ::testing::PrintToString(messages);
    EXPECT_EQ(EngineRig::LogLines(messages), (Lines{"Long\tImaging", "Long\tCompleted"}));
}

TEST_F(EngineTest, NoticesNameTheEngine)
{
    EngineRig rig(root());
    auto page = rig.MakePage("Notices.fax");
    ASSERT_EQ(rig.StartJob("Imager"), 1);
    ASSERT_EQ(rig.Output(*page), 0u);
    ASSERT_TRUE(rig.frame.WaitFor(NOTIFY_END_PAGE));
    rig.frame.pump();
    // Progress and media carry their data; the others name the engine.
    for (const auto& n : rig.frame.Drain()) {
        if (n.code == NOTIFY_TEXT_QUEUED || n.code == NOTIFY_ERROR || n.code == NOTIFY_PLUGIN_MESSAGE) {
            EXPECT_EQ(static_cast<HandlerId>(n.lparam), rig.engine->GetId()) << n.code;
        }
    }
    ImageProgressRecord record;
    EXPECT_EQ(rig.engine->HandleMessage(WM_SHELL_REQUEST, REQ_IMAGE_PROGRESS, reinterpret_cast<intptr_t>(&record)), 1);
    EXPECT_GT(record.total, 0);
}

TEST_F(EngineTest, NoDatabaseDisablesOutput)
{
    RigOptions options;
    options.session = false;
    EngineRig rig(root(), options);
    EXPECT_EQ(rig.StartJob("Imager"), 0);
    EXPECT_EQ(rig.engine->GetErrorCode(), 0x2000Fu);
    EXPECT_EQ(rig.engine->GetErrorText(), "Plugin Engine must be \r\nconfigured before use !");
    EXPECT_EQ(rig.frame.disabled, 1);
    EXPECT_TRUE(rig.frame.WaitFor(NOTIFY_OUTPUT_DONE));
    JobStatusRecord status;
    rig.engine->HandleMessage(WM_SHELL_REQUEST, REQ_JOB_STATUS, reinterpret_cast<intptr_t>(&status));
    EXPECT_EQ(status.code, DEVICE_ABORTED);
}

TEST_F(EngineTest, JobStartFailures)
{
    EngineRig rig(root());
    EXPECT_EQ(rig.StartJob("Nowhere"), 0);
    EXPECT_EQ(rig.engine->GetErrorCode(), 0x2000Fu);
    EXPECT_EQ(rig.engine->GetErrorText(), "Invalid/unknown device specified.");
    EXPECT_FALSE(rig.engine->HasDatabaseLocked());

    // No device: the database is given back at once, so that a writer gets it.
    EXPECT_EQ(rig.StartJob(""), 0);
    EXPECT_EQ(rig.engine->GetErrorText(), "No device specified.");
    EXPECT_FALSE(rig.engine->HasDatabaseLocked());
    CShellConfigDB* writer = nullptr;
    ASSERT_EQ(rig.session->Lock(&writer, true, 0), platform::S_OK);
    rig.session->Unlock(writer, false);
}

TEST_F(EngineTest, BareSetupNumbersBecomeSetupNames)
{
    EngineRig rig(root());
    const struct {
        const char* given;
        const char* kept;
    } cases[] = {{"3", "PSet  3"}, {"0", "PSet  0"}, {"255 ", "PSet255"}, {"3a", "3a"},
                 {"300", "300"},   {"PSet  2", "PSet  2"}, {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(rig.StartJob("Imager", c.given), 1);
        EXPECT_EQ(rig.engine->GetJobSetup(), c.kept);
    }
}

TEST_F(EngineTest, DeviceSettingsFromTheFirstDevice)
{
    EngineRig rig(root());
    EXPECT_EQ(rig.engine->GetInterfaceName(), "Imager");
    EXPECT_EQ(rig.engine->GetInterfaceDescription(), "Room of Imager");
    EXPECT_EQ(rig.engine->GetMuxString(), "a");
    EXPECT_EQ(rig.engine->GetMaxWidth(), 14.0);
    // Whole entries compare: 400 is kept beside 2400.
    EXPECT_EQ(rig.engine->GetXResolutions(), "2400\n400");
    EXPECT_EQ(rig.engine->GetYResolutions(), "2400");
    EXPECT_EQ(rig.engine->GetName(), "Plugin");
    EXPECT_EQ(rig.engine->GetDescription(), "KRT_Imager");
}

TEST_F(EngineTest, ABusyDeviceRefusesThePageUntouchedAndAnAbortStopsIt)
{
    // The plug-in consumes nothing: the page never ends by itself.
    RigOptions options;
    options.recorderRules = "on 3 * set consumed 0\n";
    EngineRig rig(root(), options);
    auto page = rig.MakePage("Held.fax");
    auto second = rig.MakePage("Second.fax");
    ASSERT_EQ(rig.StartJob("Imager"), 1);
    ASSERT_EQ(rig.Output(*page), 0u);

    const std::string before = second->GetOutputPath();
    std::string text;
    EXPECT_EQ(rig.Output(*second, &text), 0x20004u);
    EXPECT_EQ(text, "Output controller busy");
    EXPECT_EQ(second->GetOutputPath(), before);
    EXPECT_TRUE(fs::exists(before));

    AbortRecord abort;
    abort.cancel = 0;
    EXPECT_EQ(rig.engine->HandleMessage(WM_SHELL_REQUEST, REQ_ABORT_IMAGING, reinterpret_cast<intptr_t>(&abort)), 1);
    EXPECT_EQ(abort.errorCode, 0u);
    ASSERT_TRUE(rig.PassEndPage(1));
    const JobStatusRecord status = rig.CloseWhenDone();
    EXPECT_EQ(status.code, DEVICE_ABORTED);
    EXPECT_EQ(EngineRig::LogLines(rig.Messages()), (Lines{"Held\tImaging", "Held\tAborted"}));
}

TEST_F(EngineTest, AnOperatorCancelEndsThePageCancelled)
{
    RigOptions options;
    options.recorderRules = "on 3 * set consumed 0\n";
    EngineRig rig(root(), options);
    auto page = rig.MakePage("Cancelled.fax");
    ASSERT_EQ(rig.StartJob("Imager"), 1);
    ASSERT_EQ(rig.Output(*page), 0u);
    AbortRecord abort;
    abort.cancel = 1;
    EXPECT_EQ(rig.engine->HandleMessage(WM_SHELL_REQUEST, ID_SEND_ABORT, reinterpret_cast<intptr_t>(&abort)), 1);
    ASSERT_TRUE(rig.PassEndPage(1));
    EXPECT_EQ(rig.CloseWhenDone().code, DEVICE_CANCELLED);
}

// The operator's abort answers at once: the device's end of the page, which a recorder may
// hold for a minute, goes on without the caller and is told by NOTIFY_ABORT_ENDED; the page
// then ends aborted as a waited abort ends it.
TEST_F(EngineTest, TheOperatorsAbortAnswersBeforeTheDeviceEndedThePage)
{
    RigOptions options;
    // The page never ends by itself, and its close waits for the plug-in until it is let go.
    options.recorderRules = "on 3 * set consumed 0\non 48 * out 1\n";
    EngineRig rig(root(), options);
    auto page = rig.MakePage("Held.fax");
    ASSERT_EQ(rig.StartJob("Imager"), 1);
    ASSERT_EQ(rig.Output(*page), 0u);

    AbortRecord abort;
    EXPECT_EQ(rig.engine->HandleMessage(WM_SHELL_REQUEST, REQ_ABORT_IMAGING, reinterpret_cast<intptr_t>(&abort)), 1);
    EXPECT_EQ(abort.errorCode, 0u);
    EXPECT_TRUE(rig.engine->IsAbortPending());
    const auto closeWaits = [&] {
        const auto calls = rig.probe->calls();
        return std::find(calls.begin(), calls.end(), "48 abort=1") != calls.end();
    };
    ASSERT_TRUE(platform::test::wait_until(closeWaits, std::chrono::seconds(30)));
    // A second request finds the first still waiting and leaves it to end the page.
    EXPECT_EQ(rig.engine->HandleMessage(WM_SHELL_REQUEST, REQ_ABORT_IMAGING, reinterpret_cast<intptr_t>(&abort)), 1);
    EXPECT_TRUE(rig.engine->IsAbortPending());

    rig.probe->script("on 48 * out 0\n");
    ASSERT_TRUE(rig.PassEndPage(1));
    EngineFrame::Notice ended;
    ASSERT_TRUE(rig.frame.WaitFor(NOTIFY_ABORT_ENDED, &ended));
    EXPECT_EQ(static_cast<HandlerId>(ended.lparam), rig.engine->GetId());
    EXPECT_FALSE(rig.engine->IsAbortPending());
    EXPECT_EQ(rig.CloseWhenDone().code, DEVICE_ABORTED);
    EXPECT_EQ(EngineRig::LogLines(rig.Messages()), (Lines{"Held\tImaging", "Held\tAborted"}));
}

// The device's abort alone, as the frame asks it when it closes: a page the device still
// outputs is aborted, logged with the reason the frame gave; a page the device has already
// ended is left to its end notice and closes completed.
TEST_F(EngineTest, TheDevicesAbortStopsOnlyAPageStillOutput)
{
    for (bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "ended" : "still output");
        RigOptions options;
        // The plug-in stays busy: the page never ends by itself.
        if (!ended)
            options.recorderRules = "on 3 * set busy 1\non 4 * set busy 1\n";
        EngineRig rig(root(), options);
        auto page = rig.MakePage("Closing.fax");
        ASSERT_EQ(rig.StartJob("Imager"), 1);
        ASSERT_EQ(rig.Output(*page), 0u);
        EngineFrame::Notice end;
        if (ended) {
            ASSERT_TRUE(rig.frame.WaitFor(NOTIFY_END_PAGE, &end));
        }
        EXPECT_EQ(rig.engine->AbortDevicePage("Shell closed"), 1);
        EXPECT_EQ(rig.engine->IsAborted(), ended ? 0 : 1);
        if (ended) {
            rig.engine->HandleMessage(WM_DEVICE_NOTIFY, MakeWParam(NOTIFY_END_PAGE, 0), end.lparam);
        } else {
            ASSERT_TRUE(rig.PassEndPage(0));
        }
        EXPECT_EQ(rig.CloseWhenDone().code, ended ? DEVICE_COMPLETED : DEVICE_ABORTED);
        const std::vector<std::string> messages = rig.Messages();
        EXPECT_EQ(EngineRig::LogLines(messages),
                  (Lines{"Closing\tImaging", ended ? "Closing\tCompleted" : "Closing\tAborted"}));
        // The aborted page's line says why.
        if (!ended) {
            EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
                return m.rfind("Closing\tAborted\tShell closed\t", 0) == 0;
            })) << ::testing::PrintToString(messages);
        }
    }
}

// The operator's abort with no page imaging, while the job's end waits for its recorder (a
// warning standing, the plug-in busy for good): the job's end is aborted and ends.
TEST_F(EngineTest, AnAbortWithNoPageEndsTheJobsEndWaitingForItsRecorder)
{
    EngineRig rig(root());
    auto page = rig.MakePage("Last.fax");
    ASSERT_EQ(rig.StartJob("Imager"), 1);
    ASSERT_EQ(rig.Image(*page).code, DEVICE_COMPLETED);

    rig.probe->script("on 10 * set busy 1\non 10 * set status 0x0FFE\n"
                      "on 4 * set busy 1\non 8 * set status 0x0FFE\n");
    rig.probe->clear();
    ASSERT_EQ(rig.engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_CLEAR_JOB, reinterpret_cast<intptr_t>("Job done")), 1);
    ASSERT_TRUE(rig.frame.WaitFor(NOTIFY_ERROR));

    AbortRecord abort;
    EXPECT_EQ(rig.engine->HandleMessage(WM_SHELL_REQUEST, REQ_ABORT_IMAGING, reinterpret_cast<intptr_t>(&abort)), 1);
    EngineFrame::Notice end;
    ASSERT_TRUE(rig.frame.WaitFor(NOTIFY_END_JOB, &end));
    const auto calls = rig.probe->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "11 flag=1"), calls.end()) << ::testing::PrintToString(calls);
    EXPECT_EQ(rig.engine->HandleMessage(WM_DEVICE_NOTIFY, NOTIFY_END_JOB, end.lparam), 1);
    EXPECT_EQ(rig.Device(), nullptr);
}

// A page's mark says its film began only once the recorder took a band of it: bands the
// plug-in holds in its ring while its recorder warms up or is set up are on no film, and a
// kill then has the next start say no more than that the page may already be on film. It
// says the recorder held the page whole only once every line of it is there.
TEST_F(EngineTest, AFilmIsMarkedBegunOnlyOnceTheRecorderTookABand)
{
    const struct {
        const char* what;
        const char* rules;  // beside staying busy: the page never ends by itself
        FilmMark marked;
        bool held;
    } rows[] = {
        {"the recorder warming up", "on 3 * set imaged 0\non 4 * set imaged 0\n", FilmMark::kMayBeOnFilm, false},
        {"the recorder taking a line of it", "on 3 * set imaged 1\non 4 * set imaged 1\n", FilmMark::kFilmBegun,
         false},
        {"the recorder taking the bands", "", FilmMark::kFilmBegun, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RigOptions options;
        options.recorderRules = std::string("on 3 * set busy 1\non 4 * set busy 1\n") + row.rules;
        EngineRig rig(root(), options);
        auto page = rig.MakePage("Marked.fax");
        // As the output monitor marks a page before it starts.
        ASSERT_TRUE(WritePageMarks(page->GetPath(), {FilmMark::kMayBeOnFilm, UntoldMark::kNone, page->GetId()}));
        auto marked = [&] { return ReadPageMarks(page->GetPath(), page->GetId()).film; };
        ASSERT_EQ(rig.StartJob("Imager"), 1);
        ASSERT_EQ(rig.Output(*page), 0u);
        ASSERT_TRUE(platform::test::wait_until([&] { return rig.probe->trace().find("3 lines=") != std::string::npos; },
                                               std::chrono::seconds(30)))
            << rig.probe->trace();
        if (row.marked == FilmMark::kFilmBegun) {
            ASSERT_TRUE(platform::test::wait_until([&] { return marked() == FilmMark::kFilmBegun; }, std::chrono::seconds(30)));
        }
        auto held = [&] { return ReadPageMarks(page->GetPath(), page->GetId()).held; };
        if (row.held) {
            ASSERT_TRUE(platform::test::wait_until(held, std::chrono::seconds(30)));
        }
        EXPECT_EQ(rig.engine->AbortDevicePage("Shell closed"), 1);
        ASSERT_TRUE(rig.PassEndPage(0));
        EXPECT_EQ(rig.CloseWhenDone().code, DEVICE_ABORTED);
        EXPECT_EQ(marked(), row.marked);
        EXPECT_EQ(held(), row.held);
    }
}

struct EndCase {
    const char* what;
    bool own;              // on the own device plug-in
    uint16_t status;       // the plug-in's status word at the end of the page
    int retry;             // the frame's retry flag
    int disabled;          // the frame has output disabled
    uint32_t jobStatus;    // answered to 313
    uint32_t error;        // the engine's error afterwards
    bool retried;          // "Retry" logged and the page output again
    bool disableAsked;
};

// The rule that leaves the status word at the end of the page: the plug-in raises it on its
// first band and clears it when asked, which gives the page up with that status.
std::string StatusRules(uint16_t status)
{
    char rules[64];
    std::snprintf(rules, sizeof rules, "on 3 1 set status 0x%04X\n", status);
    return rules;
}

TEST_F(EngineTest, EndOfPageByStatusClassAndCode)
{
    const EndCase cases[] = {
        {"class 1", false, 0x1011, 1, 0, DEVICE_CANCELLED, 0x20008, false, false},
        {"class 3", false, 0x3011, 1, 0, DEVICE_ABORTED, 0x20008, false, false},
        {"class 4", false, 0x4001, 1, 0, DEVICE_CANCELLED, 0x20008, false, true},
        {"class 5 as fatal", false, 0x5001, 1, 0, DEVICE_CANCELLED, 0x20008, false, true},
        {"class 15 as fatal", false, 0xF123, 1, 0, DEVICE_CANCELLED, 0x20008, false, true},
        {"soft 16 retried", false, 0x2010, 1, 0, DEVICE_COMPLETED, 0, true, false},
        {"soft 16 of a remote page", false, 0x2010, 0, 0, DEVICE_ABORTED, 0x20004, false, false},
        {"soft 4085 of an own plug-in", true, 0x2FF5, 0, 0, DEVICE_ABORTED, 0x20004, false, false},
        {"soft 4091 of an own plug-in retried", true, 0x2FFB, 1, 0, DEVICE_COMPLETED, 0, true, false},
        {"4085 of another plug-in", false, 0x2FF5, 0, 0, DEVICE_ABORTED, 0x20008, false, false},
        {"128", false, 0x2080, 1, 0, DEVICE_CANCELLED, 0x20008, false, false},
        {"129", false, 0x2081, 1, 0, DEVICE_CANCELLED, 0x20008, false, false},
        {"4077 of an own plug-in", true, 0x2FED, 1, 0, DEVICE_CANCELLED, 0x20008, false, false},
        {"4077 of another plug-in retried", false, 0x2FED, 1, 0, DEVICE_COMPLETED, 0, true, false},
        {"17 retried", false, 0x2011, 1, 0, DEVICE_COMPLETED, 0, true, false},
        {"17 of a remote page", false, 0x2011, 0, 0, DEVICE_ABORTED, 0x20001, false, false},
        {"18 of a remote page", false, 0x2012, 0, 0, DEVICE_ABORTED, 0x20001, false, false},
        {"5 retried", false, 0x2005, 1, 0, DEVICE_COMPLETED, 0, true, false},
        {"5 of a remote page", false, 0x2005, 0, 0, DEVICE_ABORTED, 0x20008, false, false},
        {"5 with output disabled", false, 0x2005, 1, 1, DEVICE_ABORTED, 0x20008, false, false},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        RigOptions options;
        (c.own ? options.ownRules : options.recorderRules) = StatusRules(c.status);
        EngineRig rig(root(), options);
        rig.frame.disabled = c.disabled;
        auto page = rig.MakePage("Status.fax", c.own ? "Own" : "Imager");
        ASSERT_EQ(rig.StartJob(c.own ? "Own" : "Imager"), 1);
        ASSERT_EQ(rig.Output(*page), 0u);
        ASSERT_TRUE(rig.PassEndPage(c.retry));
        if (c.retried) {
            // Nothing is posted: the repeated page reports its own end.
            rig.frame.pump();
            for (const auto& n : rig.frame.notices)
                EXPECT_NE(n.code, NOTIFY_OUTPUT_DONE);
            EXPECT_EQ(rig.engine->IsImaging(), 1);
            ASSERT_TRUE(rig.PassEndPage(c.retry));
        }
        const JobStatusRecord status = rig.CloseWhenDone();
        EXPECT_EQ(status.code, c.jobStatus);
        EXPECT_EQ(rig.engine->GetErrorCode(), c.error);
        if (c.error) {
            EXPECT_FALSE(rig.engine->GetErrorText().empty());
        }
        EXPECT_EQ(rig.frame.disableRequests, c.disableAsked ? 1 : 0);
        const Lines log = EngineRig::LogLines(rig.Messages());
        const std::string outcome = c.jobStatus == DEVICE_COMPLETED  ? "Status\tCompleted"
                                    : c.jobStatus == DEVICE_ABORTED ? "Status\tAborted"
                                                                    : "Status\tCancelled";
        if (c.retried)
            EXPECT_EQ(log, (Lines{"Status\tImaging", "Status\tRetry", outcome}));
        else
            EXPECT_EQ(log, (Lines{"Status\tImaging", outcome}));
    }
}

TEST_F(EngineTest, ARetryThatCannotStartEndsThePage)
{
    RigOptions options;
    options.recorderRules = StatusRules(0x2005);
    EngineRig rig(root(), options);
    auto page = rig.MakePage("Retry.fax");
    ASSERT_EQ(rig.StartJob("Imager"), 1);
    ASSERT_EQ(rig.Output(*page), 0u);
    // The device's own configuration: disabled before the page is output again.
    rig.Device()->DeviceConfig()->enable = 0;
    ASSERT_TRUE(rig.PassEndPage(1));
    const JobStatusRecord status = rig.CloseWhenDone();
    EXPECT_EQ(status.code, DEVICE_ABORTED);
    EXPECT_EQ(rig.engine->GetErrorText(), "ImageSetter disabled");
    const auto messages = rig.Messages();
    EXPECT_EQ(EngineRig::LogLines(messages),
              (Lines{"Retry\tImaging", "Retry\tRetry", "Retry\tAborted"}));
    EXPECT_NE(std::find(messages.begin(), messages.end(), "> ImageSetter disabled <"), messages.end());
}

TEST_F(EngineTest, APageStartTheDeviceRefuses)
{
    EngineRig rig(root());
    auto page = rig.MakePage("Refused.fax");
    ASSERT_EQ(rig.StartJob("Imager"), 1);
    rig.Device()->DeviceConfig()->enable = 0;
    std::string text;
    EXPECT_EQ(rig.Output(*page, &text), DEVICE_ABORTED);
    EXPECT_EQ(text, "ImageSetter disabled");
    EXPECT_EQ(rig.engine->GetErrorCode(), 0x20008u);
    EXPECT_EQ(rig.engine->IsAborted(), 1);
    const auto messages = rig.Messages();
    EXPECT_EQ(messages.front(), "> ImageSetter disabled <");
    EXPECT_EQ(EngineRig::LogLines(messages), (Lines{"Refused\tAborted"}));
}

TEST_F(EngineTest, APageForAnotherDeviceChangesTheJob)
{
    EngineRig rig(root());
    auto first = rig.MakePage("First.fax", "Imager");
    auto other = rig.MakePage("Other.fax", "Other", "PSet  2");
    ASSERT_EQ(rig.StartJob("Imager"), 1);
    EXPECT_EQ(rig.Image(*first).code, DEVICE_COMPLETED);
    harness::CAPluginDevice* before = rig.Device();
    EXPECT_EQ(rig.Image(*other).code, DEVICE_COMPLETED);
    EXPECT_EQ(rig.engine->GetJobDevice(), "Other");
    EXPECT_EQ(rig.engine->GetJobSetup(), "PSet  2");
    EXPECT_NE(rig.Device(), nullptr);
    (void)before;

    // A page without a device: the job change fails with the start error.
    auto none = rig.MakePage("Nowhere.fax", "");
    std::string text;
    EXPECT_EQ(rig.Output(*none, &text), 0x20008u);
    EXPECT_EQ(rig.engine->GetErrorText(), "No device specified.");
    EXPECT_EQ(text, "No device specified.");
    EXPECT_FALSE(rig.engine->HasDatabaseLocked());
}

// A recipe-like page: three stored images under one name.
class RecipeLikePage : public Page {
public:
    RecipeLikePage(const Page& first, std::vector<Page> images) : Page(first), images_(std::move(images))
    {
        m_nFileType = PAGE_TYPE_RECIPE;
        m_strName = "Recipe";
    }
    Page* Clone() const override { return new RecipeLikePage(*this); }
    Page* GetSubPage(Page* out, int index) const override
    {
        if (!out)
            return nullptr;
        *out = index >= 0 && index < static_cast<int>(images_.size()) ? images_[static_cast<size_t>(index)] : Page();
        return out;
    }
    int SubPageCount() const override { return static_cast<int>(images_.size()); }

private:
    std::vector<Page> images_;
};

TEST_F(EngineTest, ARecipePageIsOutputImageByImage)
{
    EngineRig rig(root());
    std::vector<Page> images;
    for (const char* name : {"Cyan.fax", "Magenta.fax", "Yellow.fax"})
        images.push_back(*rig.MakePage(name));
    RecipeLikePage recipe(images[0], images);
    ASSERT_EQ(rig.StartJob("Imager"), 1);
    ASSERT_EQ(rig.Output(recipe), 0u);
    for (int image = 1; image <= 3; ++image) {
        ASSERT_TRUE(rig.PassEndPage(1));
        const JobStatusRecord status = rig.CloseWhenDone();
        EXPECT_EQ(status.code, image < 3 ? DEVICE_IMAGING : DEVICE_COMPLETED) << image;
    }
    EXPECT_EQ(EngineRig::LogLines(rig.Messages()),
              (Lines{"Recipe\tImaging", "Cyan\tImaging", "Magenta\tImaging", "Yellow\tImaging", "Recipe\tCompleted"}));
}

// A path longer than the record's field travels cut, and the page beside it holds it whole:
// a page of a long file name is imaged like any other.
TEST_F(EngineTest, APathLongerThanTheRecordIsTakenFromItsPage)
{
    EngineRig rig(root());
    auto page = rig.MakePage(std::string(240, 'n').append(".fax"));
    ASSERT_GE(page->GetOutputPath().size(), RECORD_PATH_SIZE);
    ASSERT_EQ(rig.StartJob("Imager"), 1);
    std::string text;
    ASSERT_EQ(rig.Output(*page, &text), 0u) << text;
    ASSERT_TRUE(rig.PassEndPage(1));
    EXPECT_EQ(rig.CloseWhenDone().code, DEVICE_COMPLETED);
}

TEST_F(EngineTest, ARealPairRecipeIsOutputAsTwoImages)
{
    EngineRig rig(root());
    const std::string left = rig.MakePage("Left.fax")->GetFileName();
    const std::string right = rig.MakePage("Right.fax")->GetFileName();
    auto component = [&](const std::string& name) {
        return "<Page><Property name=\"Filename\" value=\"" + name + "\"/><Property name=\"Filepath\" value=\"" +
               rig.pages.string() + "\"/><Property name=\"Device\" value=\"Imager\"/></Page>";
    };
    std::ofstream(rig.pages / "pair.xml")
        << "<Image><Property name=\"Operation\" value=\"Pair\"/><Property name=\"Name\" value=\"Pair\"/>"
           "<Property name=\"ID\" value=\"4660\" type=\"integer\"/>"
        << component(left) << component(right) << "</Image>";
    SetRecipeComponentFolders({rig.pages.string()});
    CRecipePage recipe("pair.xml", rig.pages.string(), PAGE_STATUS_NEW, 0, 0, -1, nullptr, nullptr, nullptr);
    SetRecipeComponentFolders({});
    ASSERT_TRUE(recipe.IsReady()) << recipe.GetErrorText();
    ASSERT_EQ(recipe.GetDevice(), "Imager");
    ASSERT_EQ(rig.StartJob("Imager"), 1);
    ASSERT_EQ(rig.Output(recipe), 0u);
    for (int image = 1; image <= 2; ++image) {
        ASSERT_TRUE(rig.PassEndPage(1));
        EXPECT_EQ(rig.CloseWhenDone().code, image < 2 ? DEVICE_IMAGING : DEVICE_COMPLETED) << image;
    }
    EXPECT_EQ(EngineRig::LogLines(rig.Messages()),
              (Lines{"Pair\tImaging", "Left\tImaging", "Right\tImaging", "Pair\tCompleted"}));
}

TEST_F(EngineTest, PagesThatCannotBeOpened)
{
    EngineRig rig(root());
    ASSERT_EQ(rig.StartJob("Imager"), 1);

    // Another file type.
    class OddPage : public Page {
    public:
        explicit OddPage(const Page& page) : Page(page) { m_nFileType = 7; }
        Page* Clone() const override { return new OddPage(*this); }
    };
    OddPage odd(*rig.MakePage("Odd.fax"));
    std::string text;
    EXPECT_EQ(rig.Output(odd, &text), DEVICE_CANCELLED);
    EXPECT_EQ(rig.engine->GetErrorCode(), 0x20006u);
    EXPECT_EQ(text, "Unable to open page");
    auto messages = rig.Messages();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0], "> Unknown image type <");
    EXPECT_EQ(messages[2], "> Unable to open page <");
    EXPECT_EQ(EngineRig::LogLines(messages), (Lines{"Odd\tCancelled", "Odd\tCancelled"}));

    // A file gone since the page was made.
    auto gone = rig.MakePage("Gone.fax");
    fs::remove(gone->GetOutputPath());
    EXPECT_EQ(rig.Output(*gone), DEVICE_CANCELLED);
    EXPECT_EQ(rig.engine->GetErrorCode(), 0x20006u);

    // No page in the record.
    OutputPageRecord record;
    rig.engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_OUTPUT_PAGE, reinterpret_cast<intptr_t>(&record));
    EXPECT_EQ(record.status, 0x20007u);
    EXPECT_STREQ(record.text, "Invalid page data");

    // A path the record cut: never another file.
    auto page = rig.MakePage("Long.fax");
    const std::string cut = page->GetOutputPath().substr(0, page->GetOutputPath().size() - 4);
    EXPECT_EQ(rig.Output(*page, &text, &cut), 0x20006u);
    EXPECT_EQ(text, "Unable to open page");
    EXPECT_EQ(rig.engine->IsImaging(), 0);
}

TEST_F(EngineTest, TheJobHeaderReachesThePlugin)
{
    EngineRig rig(root());
    auto page = rig.MakePage("Job7.fax", "Own", "PSet  3");
    ASSERT_EQ(rig.StartJob("Own", "3"), 1);
    EXPECT_EQ(rig.Image(*page).code, DEVICE_COMPLETED);
    EXPECT_EQ(Setting(*rig.engine, "/QZXStem"), "out/Job7.dat");
    EXPECT_EQ(Setting(*rig.engine, "/QZXMajorDevice"), "Own");
    EXPECT_EQ(Setting(*rig.engine, "/QZXMinorDevice"), "PSet  3");

    // Not one of the system's own plug-ins: no device keys.
    ASSERT_EQ(rig.StartJob("Imager"), 1);
    auto other = rig.MakePage("Job8.tif.fax");
    EXPECT_EQ(rig.Image(*other).code, DEVICE_COMPLETED);
    // ".fax" is cut first, wherever it stands.
    EXPECT_EQ(Setting(*rig.engine, "/QZXStem"), "out/Job8.tif.dat");
    EXPECT_EQ(Setting(*rig.engine, "/QZXMajorDevice"), "");
}

TEST(JobHeader, StemsAndEntries)
{
    const struct {
        const char* stem;
        const char* file;
        const char* sent;
    } cases[] = {
        {"C:\\out\\%f.dat", "Job7.tif", "C:\\out\\Job7.dat"},
        {"out/%f", "Job7.TIF", "out/Job7"},
        {"%f-%f", "a.pgb", "a-%f"},
        {"x%f", "Page.FAX.fax", "xPage.FAX"},  // ".fax" is looked for first
        {"x%f", "Page.tif.FAX", "xPage.tif"},  // then ".FAX", before ".tif"
        {"x%f", "Plain", "xPlain"},
        {"no stem here", "Job7.tif", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandStem(c.stem, c.file), c.sent) << c.stem << " " << c.file;

    JobHeaderValues values;
    values.hostJobId = "42";
    EXPECT_EQ(MakeJobHeader(values), "/QZXHostJobID (42) ");
    values.ownDevicePlugin = true;
    values.device = "Imager";
    values.setup = "PSet  3";
    values.hasStem = true;
    values.stem = "C:\\out\\%f.dat";
    values.fileName = "Job7.tif";
    EXPECT_EQ(MakeJobHeader(values),
              "/QZXHostJobID (42) /QZXMajorDevice (Imager) /QZXMinorDevice (PSet  3) /QZXStem (C:\\\\out\\\\Job7.dat) ");
    values.stem = "no stem";
    EXPECT_EQ(MakeJobHeader(values), "/QZXHostJobID (42) /QZXMajorDevice (Imager) /QZXMinorDevice (PSet  3) ");
}

TEST(JobHeader, AHostJobIdCannotSetOtherKeys)
{
    // A page file's job id that would close the string and set the stem.
    JobHeaderValues values;
    values.hostJobId = "x) /QZXStem (evil";
    const std::string header = MakeJobHeader(values);
    CPSArchive archive;
    std::string text = header;
    archive.OpenText(&text, 0, 0);
    std::string id;
    ASSERT_EQ(archive.Load("QZXHostJobID", id), 1);
    EXPECT_EQ(id, values.hostJobId);
    std::string stem;
    EXPECT_EQ(archive.Load("QZXStem", stem), 0);
}

TEST_F(EngineTest, PluginMenu)
{
    EngineRig rig(root());
    std::vector<std::string> items;
    EXPECT_EQ(rig.engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_GET_MENU_OPTIONS, reinterpret_cast<intptr_t>(&items)),
              0);
    EXPECT_EQ(rig.engine->GetErrorText(), "No device specified.");

    ASSERT_EQ(rig.StartJob("Imager"), 1);
    EXPECT_EQ(rig.engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_GET_MENU_OPTIONS, reinterpret_cast<intptr_t>(&items)),
              1);
    EXPECT_EQ(items, (Lines{"Clean heads", "", "Calibrate", "Eject"}));

    // Three items kept: 0..2; the third runs the plug-in's entry 3.
    for (int bad : {3, -1}) {
        EXPECT_EQ(rig.engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_MENU_COMMAND, bad), 0);
        EXPECT_EQ(rig.engine->GetErrorCode(), 0x2000Fu);
        EXPECT_EQ(rig.engine->GetErrorText(), "Invalid menu option specified");
    }
    rig.probe->clear();
    EXPECT_EQ(rig.engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_MENU_COMMAND, 2), 1);
    const Lines calls = rig.probe->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "43 index=3"), calls.end());

    // A menu read for another device is no menu of this one.
    ASSERT_EQ(rig.StartJob("Other"), 1);
    EXPECT_EQ(rig.engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_MENU_COMMAND, 0), 0);
    EXPECT_EQ(rig.engine->GetErrorText(), "Invalid menu option specified");
}

TEST_F(EngineTest, AFailingMenuCommandReportsThePluginStatus)
{
    RigOptions options;
    options.recorderRules = "errortext Heads jammed\non 43 * result -1\non 43 * set status 0x3012\n";
    EngineRig rig(root(), options);
    ASSERT_EQ(rig.StartJob("Imager"), 1);
    std::vector<std::string> items;
    ASSERT_EQ(rig.engine->GetMenu(&items), 1);
    EXPECT_EQ(rig.engine->DoMenuOption(0), 0);
    EXPECT_EQ(rig.engine->GetErrorCode(), 0x20008u);
    EXPECT_EQ(rig.engine->GetErrorText(), "Heads jammed");
}

TEST_F(EngineTest, NegationIsOffInRipMode)
{
    RigOptions options;
    options.recorderRules = "pagefields\n";
    EngineRig rig(root(), options);
    kz::testing::TestPage image = kz::testing::make_text_page(256, 32, 3);
    image.clear_padding();
    harness::testing::FaxFileOptions fax;
    fax.compression = 2000;
    fax.imageNegate = 1;
    harness::testing::write_file(rig.pages / "Negative.fax", harness::testing::make_fax_file(image, fax));
    Page page("Negative.fax", rig.pages.string(), PAGE_STATUS_NEW, 0x77, "Imager", "PSet  1", 0, -1, nullptr, "");
    // A setup that keeps the page's own values.
    ASSERT_EQ(rig.StartJob("Imager", "PSet  1"), 1);

    // The negation of the page file: "neg=" of the plug-in's page start.
    auto negation = [&] {
        rig.probe->clear();
        EXPECT_EQ(rig.Image(page).code, DEVICE_COMPLETED);
        for (const std::string& call : rig.probe->calls())
            if (call.rfind("2 job=", 0) == 0)
                return call.substr(call.find(" neg=") + 5, 1);
        return std::string("?");
    };
    EXPECT_EQ(negation(), "1");
    FakePSIHost host;
    CPSIHost::SetInstanceSource([&] { return static_cast<CPSIHost*>(&host); }, [] {});
    EXPECT_EQ(negation(), "0");
    CPSIHost::SetInstanceSource({}, {});
}

TEST_F(EngineTest, TheAcceptedNoOps)
{
    EngineRig rig(root());
    for (uint32_t code : {300u, 301u, 302u, 363u, 368u})
        EXPECT_EQ(rig.engine->HandleMessage(WM_DEVICE_COMMAND, code, 0), 1) << code;
    EXPECT_EQ(rig.engine->IsReady(), 1);
    EXPECT_EQ(rig.engine->Reset(), 1);
    EXPECT_EQ(rig.engine->GetState(), 0u);
    EXPECT_EQ(rig.engine->HandleMessage(WM_DEVICE_NOTIFY, NOTIFY_ERROR, 0), 1);
}

TEST_F(EngineTest, WholePagesThroughTheNullRecorder)
{
    RigOptions options;
    options.nullRecorder = true;
    EngineRig rig(root(), options);
    ASSERT_EQ(rig.StartJob("Imager"), 1);
    for (int n = 0; n < 2; ++n) {
        kz::testing::TestPage image = kz::testing::make_text_page(1600, 400, 31 + n);
        image.clear_padding();
        auto page = rig.MakePage("Whole" + std::to_string(n) + ".fax", "Imager", "", &image);
        EXPECT_EQ(rig.Image(*page).code, DEVICE_COMPLETED);
        // The recorder's own line arrives through the engine's messages.
        int64_t lines = -1;
        for (const std::string& m : rig.Messages()) {
            int number = 0;
            size_t bytes = 0;
            uint64_t hash = 0;
            if (std::sscanf(m.c_str(), "null recorder: page %d: %" SCNd64 " lines of %zu bytes, FNV-1a 0x%" SCNx64,
                            &number, &lines, &bytes, &hash) == 4)
                break;
        }
        EXPECT_EQ(lines, 400);
    }
}

}  // namespace
}  // namespace vq::shell::test
