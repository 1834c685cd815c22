/*
 * Follows a remote job from the token the job server hands over to a page in the host's queue, or
 * to the statuses and completion sent back when the job is turned away. The intake tests build a
 * token around a recording server, pass it to the dialog's remote part, and then compare the
 * messages the server got, the pages and log lines of the fake host, and the job history. Taking
 * the recorded messages also empties them, so each check covers just what was sent since the last
 * one. Two plain tests first cover the helpers that turn setup values, option bits and page
 * attributes into text.
 */
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "shell/remote/outdlg_remote.h"
#include "shell/remote/rop_job_properties.h"
#include "shell/remote/tests/rop_test_support.h"
#include "testing/doubles/jobserver/job_server_objects.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;
using platform::ComPtr;
using platform::HRESULT;
using platform::IUnknown;
using Lines = std::vector<std::string>;
using test::Values;

TEST(RopJobProperties, SetupNamesAndNumbers)
{
    // Only a positive whole number is rewritten: "PSet" is followed by the number right-aligned in
    // three columns, so 12 gives one blank, 7 gives two and 1234 none. Trailing blanks are
    // accepted, but a leading blank, a sign, a zero or a trailing letter leaves the text as it
    // came. So does 99999999999, which does not fit in 32 bits.
    const std::pair<std::string, std::string> cases[] = {
        {"12", "PSet 12"},         {"7  ", "PSet  7"},     {"1234", "PSet1234"},
        {"PSet 12", "PSet 12"},    {"pset 3", "pset 3"},   {"Fine", "Fine"},
        {"0", "0"},                {"12a", "12a"},         {"-4", "-4"},
        {" 12", " 12"},            {"99999999999", "99999999999"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(NormalisePSet(given), expected) << given;
}

TEST(RopJobProperties, OptionAndAttributeTexts)
{
    // Bit 0x20 decides whether the low bits count: 0xA5 is 0x80 + 0x20 + 0x04 + 0x01 and reads as
    // override, 180 and wrong read, while 0x14 and 0x01 lack 0x20 and fall back to "Device
    // rotation". With 0x60 no angle bit is set, so the text ends in a blank after "Rotate to fit".
    const std::pair<uint32_t, std::string> options[] = {
        {0x14, "Device copy count, Copy file local, Device rotation"},
        {0xA5, "Override Device copy count, 180, Wrong read"},
        {0x21, "Device copy count, Wrong read"},
        {0x22, "Device copy count, 90"},
        {0x68, "Device copy count, Rotate to fit 270"},
        {0x60, "Device copy count, Rotate to fit "},
        {0x01, "Device copy count, Device rotation"},
        {0x40000000, "Device copy count, Device rotation"},
    };
    for (const auto& [bits, text] : options)
        EXPECT_EQ(OptionText(bits), text) << std::hex << bits;
    // Values without a name of their own, here 4 and -1, come out as plain decimal numbers.
    const std::pair<int32_t, std::string> attributes[] = {
        {0, "Monochrome"}, {1, "First"}, {2, "Middle"}, {3, "Last"}, {4, "4"}, {-1, "-1"}};
    for (const auto& [value, text] : attributes)
        EXPECT_EQ(AttributeText(value), text);
}

// Gives each test its own registry file, job folder, server, host and history, so no job record or
// setting carries over from one test to the next.
class Intake : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", (dir / "registry.db").c_str(), 1);
        // Closed after the variable is set, so that a store left open by earlier code cannot stay
        // in use with its old path.
        platform::registry_close_store();
        fs::create_directories(buffer);
        std::ofstream(buffer / "tiff1.tif") << "page";
        std::ofstream(buffer / "recipe1.xml") << "recipe";
        // Stands for a file that exists but cannot be read: the job is completed with 0x80070005,
        // which is system error 5 in HRESULT form.
        std::ofstream(buffer / "broken.tif") << "bad 5";
        std::ofstream(buffer / "junk.bin") << "junk";
        // Has the same content as the good page and differs only in lying beside PageBuff, so a
        // refusal can only come from its place.
        std::ofstream(dir / "outside.tif") << "page";
    }
    void TearDown() override
    {
        // Fixture members are destroyed after TearDown, so the store is closed while the folder
        // holding its file still exists.
        platform::registry_close_store();
        ::unsetenv("VQ_REGISTRY");
    }

    // A job as the server hands it over.
    ComPtr<IUnknown> Job(const std::string& id, const Values& values)
    {
        // The application object gets no map here; the job's values go into the token's own map,
        // which is where intake looks for FileName, Options and the rest.
        ComPtr<IUnknown> app(static_cast<IROPAppObject*>(new jobserver::AppObject(server, id, nullptr)));
        ComPtr<platform::IDispatch> map = test::MakeMap(values);
        return ComPtr<IUnknown>(static_cast<IActivityToken*>(new jobserver::ActivityToken(server, id, map.get(), app.get())));
    }
    // Joins without normalising, so a name with "../" reaches the code under test with its dots in
    // place.
    std::string File(const std::string& name) { return (buffer / name).string(); }

    // Members are built in the order they are declared: buffer and host need the path of dir, and
    // remote needs host and history. Moving one above what it uses would read an object that is
    // not built yet.
    platform::test::TempDir dir;
    fs::path buffer = dir.path() / "PageBuff";
    jobserver::JobRecorder server;
    test::FakeHost host{dir.path()};
    CJobStatusHistory history{""};
    COutputDlgRemote remote{host, history};
};

// The file named is a good page, so each refusal comes from the state of the host alone. A refusal
// returns S_FALSE and queues nothing.
TEST_F(Intake, RefusedBeforeTheFileIsLookedAt)
{
    struct Case {
        const char* what;
        std::function<void(test::FakeHost&)> setup;
        HRESULT result;
        Lines sent;
    };
    // With output disabled the server hears nothing; in the other two cases the job is completed
    // with 1, the value of S_FALSE. The page limit counts as reached when the pending pages equal
    // it: 2 pending with a maximum of 2 is refused.
    const Case cases[] = {
        {"output disabled", [](test::FakeHost& h) { h.output_disabled = true; }, platform::S_FALSE, {}},
        {"not connected", [](test::FakeHost& h) { h.connected = false; }, platform::S_FALSE,
         {R"({"job":"J1","complete":"0x00000001"})"}},
        {"page limit", [](test::FakeHost& h) { h.max_pages = 2; h.pending = 2; }, platform::S_FALSE,
         {R"({"job":"J1","complete":"0x00000001"})"}},
    };
    for (const Case& c : cases) {
        // A new host for each case keeps the switches of one case from affecting the next.
        test::FakeHost refusing(dir.path());
        c.setup(refusing);
        COutputDlgRemote monitor(refusing, history);
        EXPECT_EQ(monitor.AddToCopyQueue(Job("J1", {{"FileName", ComVariant::from_text(File("tiff1.tif"))}}).get()),
                  c.result)
            << c.what;
        EXPECT_EQ(server.Take(), c.sent) << c.what;
        EXPECT_TRUE(refusing.queued.empty());
    }
}

// Without a usable token and a file name the call fails with E_INVALIDARG, and the caller learns
// of it from the result alone.
TEST_F(Intake, UnreadableJobsAreNotCompleted)
{
    EXPECT_EQ(remote.AddToCopyQueue(nullptr), platform::E_INVALIDARG);
    // Something that is not a token.
    ComPtr<platform::IDispatch> not_a_token = test::MakeMap({});
    EXPECT_EQ(remote.AddToCopyQueue(not_a_token.get()), platform::E_INVALIDARG);
    // A token without a property map.
    ComPtr<IUnknown> bare(static_cast<IActivityToken*>(new jobserver::ActivityToken(server, "J2", nullptr, nullptr)));
    EXPECT_EQ(remote.AddToCopyQueue(bare.get()), platform::E_INVALIDARG);
    // No file name.
    EXPECT_EQ(remote.AddToCopyQueue(Job("J3", {{"JobName", ComVariant::from_text("n")}}).get()),
              platform::E_INVALIDARG);
    // Checked once after all the calls, so a message sent by any of them would show here.
    EXPECT_TRUE(server.Take().empty());
    EXPECT_TRUE(host.queued.empty());
}

// The call returns S_OK although no page is queued: the failure goes to the server as a status
// followed by a completion, and to the log and the history.
TEST_F(Intake, FilesThatAreNeitherPageNorRecipe)
{
    struct Case {
        std::string file;
        bool rop_mode;
        Lines sent;
        std::string logged;
    };
    // A missing file is reported as 108 outside ROP mode and as 101 in it; the other failures here
    // use 101. The completion code differs by cause: 1 for a missing or outside file, the read
    // error for an unreadable one, and 0 for an unknown type.
    const Case cases[] = {
        {File("missing.tif"), false,
         {R"({"job":"J","status":108,"text":"Page not found"})", R"({"job":"J","complete":"0x00000001"})"},
         "Page not found"},
        {File("missing.tif"), true,
         {R"({"job":"J","status":101,"text":"Page not found"})", R"({"job":"J","complete":"0x00000001"})"},
         "Page not found"},
        {File("broken.tif"), true,
         {R"({"job":"J","status":101,"text":"Read error"})", R"({"job":"J","complete":"0x80070005"})"},
         "Read error"},
        {File("junk.bin"), false,
         {R"({"job":"J","status":101,"text":"Unknown file type"})", R"({"job":"J","complete":"0x00000000"})"},
         "Unknown file type"},
        // A file the server names outside the job folders is never opened.
        {(dir / "outside.tif").string(), true,
         {R"({"job":"J","status":101,"text":"File outside the job folders"})", R"({"job":"J","complete":"0x00000001"})"},
         "File outside the job folders"},
        {File("../../etc/passwd"), true,
         {R"({"job":"J","status":101,"text":"File outside the job folders"})", R"({"job":"J","complete":"0x00000001"})"},
         "File outside the job folders"},
    };
    // Host, history and job id are shared by all cases, so the mode is set and the log emptied on
    // each pass.
    for (const Case& c : cases) {
        host.rop_mode = c.rop_mode;
        host.log.clear();
        EXPECT_EQ(remote.AddToCopyQueue(Job("J", {{"FileName", ComVariant::from_text(c.file)}}).get()),
                  platform::S_OK)
            << c.file;
        EXPECT_EQ(server.Take(), c.sent) << c.file;
        ASSERT_EQ(host.log.size(), 1u) << c.file;
        // Searching backwards from position 0 finds the text only at the very start, so this is a
        // prefix test; what follows the last tab is left open. The job has no JobName, and the
        // line starts with the file path instead.
        EXPECT_EQ(host.log[0].rfind(c.file + "\tProcess error\t" + c.logged + "\t", 0), 0u) << host.log[0];
        EXPECT_TRUE(host.queued.empty());
        JobHistoryRecord record;
        ASSERT_EQ(history.GetJob("J", record), 1);
        // 108 is expected only when ROP mode is off and the page is missing. For junk.bin the mode
        // is off too, but the text differs, so 101 is expected.
        EXPECT_EQ(record.status, c.rop_mode || c.logged != "Page not found" ? 101 : 108);
    }
}

TEST_F(Intake, QueuedPagesCarryTheJobsSettings)
{
    // The key is the device and the normalised setup name: PSet 7 becomes "PSet  7" with two
    // blanks, and a key with one blank would not be found.
    host.setup_copies["Halyard/PSet  7"] = 4;
    struct Case {
        Values values;
        std::string setup, device;
        int32_t copies;
        bool recipe;
    };
    // The copy count comes from CopyCount when bit 0x80 is set and the value is an integer; the
    // text "3" is not converted and gives 1. Without that bit the count comes from the host's
    // setup, 4 for Halyard with PSet 7, and is 1 where the host knows none, as for "Fine".
    const Case cases[] = {
        {{{"Options", ComVariant::from_i4(0xA5)}, {"CopyCount", ComVariant::from_i4(3)}}, "", "", 3, false},
        {{{"Options", ComVariant::from_i4(0x80)}, {"CopyCount", ComVariant::from_text("3")}}, "", "", 1, false},
        {{{"Options", ComVariant::from_i4(0x80)}}, "", "", 1, false},
        {{{"PSet", ComVariant::from_i4(7)}, {"ImagerName", ComVariant::from_text("Halyard")}}, "PSet  7", "Halyard", 4,
         false},
        {{{"PSet", ComVariant::from_text("Fine")}, {"ImagerName", ComVariant::from_text("Halyard")}}, "Fine", "Halyard",
         1, false},
        {{{"Options", ComVariant::from_text("16")}}, "", "", 1, false},  // converted: copy local
    };
    for (const Case& c : cases) {
        Values values = c.values;
        values.emplace_back("FileName", ComVariant::from_text(File("tiff1.tif")));
        values.emplace_back("JobName", ComVariant::from_text("Job one"));
        // Leaves a record of a failed try under the same id, which accepting the job has to
        // remove.
        history.SetStatus("J9", 104, "earlier try", false);
        ASSERT_EQ(remote.AddToCopyQueue(Job("J9", values).get()), platform::S_OK);
        ASSERT_EQ(host.queued.size(), 1u);
        // Refers to a page held by the host's queue, so it must not be used after the queue is
        // emptied at the end of the pass.
        const test::FakePage& page = *host.queued[0];
        EXPECT_EQ(page.name, "Job one");
        EXPECT_EQ(page.job_id, "J9");
        EXPECT_EQ(page.setup, c.setup);
        EXPECT_EQ(page.device, c.device);
        EXPECT_EQ(page.copies, c.copies);
        EXPECT_EQ(page.copies_done, 0);
        EXPECT_EQ(page.path, File("tiff1.tif"));
        JobHistoryRecord record;
        EXPECT_EQ(history.GetJob("J9", record), 0);  // a new try starts a new record
        // An accepted job sends nothing yet.
        EXPECT_TRUE(server.Take().empty());
        ASSERT_EQ(host.log.size(), 1u);
        EXPECT_EQ(host.log[0].rfind("Job one\tProcessing\t\t", 0), 0u);
        host.queued.clear();
        host.log.clear();
    }
    // A recipe file becomes a recipe page.
    ASSERT_EQ(remote.AddToCopyQueue(Job("R", {{"FileName", ComVariant::from_text(File("recipe1.xml"))}}).get()),
              platform::S_OK);
    ASSERT_EQ(host.queued.size(), 1u);
    EXPECT_TRUE(host.queued[0]->recipe);
    // Without a JobName the page is named after its file, less the extension.
    EXPECT_EQ(host.queued[0]->name, "recipe1");
}

TEST_F(Intake, CopyLocalSplitsFolderAndName)
{
    // 0x14 contains the copy-local bit 0x10, yet the path still names the job's own file
    // afterwards: intake only stores the options, and the copy is made later by the job thread.
    ASSERT_EQ(remote.AddToCopyQueue(Job("L", {{"FileName", ComVariant::from_text(File("tiff1.tif"))},
                                              {"Options", ComVariant::from_i4(0x14)},
                                              {"PageAttributes", ComVariant::from_i4(2)}})
                                        .get()),
              platform::S_OK);
    ASSERT_EQ(host.queued.size(), 1u);
    EXPECT_EQ(host.queued[0]->options, 0x14u);
    EXPECT_EQ(host.queued[0]->attributes, 2);
    EXPECT_EQ(host.queued[0]->path, File("tiff1.tif"));
}

// Once the file name is known, a failure is reported as status 104 with the error text, then the
// job is completed with 1. The caller gets S_OK, except when the queue returns E_INVALIDARG, which
// is passed on.
TEST_F(Intake, FailuresAfterTheFileWasNamed)
{
    struct Case {
        const char* what;
        Values values;
        bool out_of_memory;
        HRESULT queue_error;
        HRESULT result;
        std::string text;
    };
    const std::string file = File("tiff1.tif");
    const Case cases[] = {
        {"unconvertible option", {{"Options", ComVariant::from_text("many")}}, false, 0, platform::S_OK,
         platform::hresult_text(platform::DISP_E_TYPEMISMATCH)},
        {"out of memory", {}, true, 0, platform::S_OK, GetSystemErrorText(0x8007000E)},
        {"queue refuses", {}, false, platform::E_FAIL, platform::S_OK, platform::hresult_text(platform::E_FAIL)},
        {"queue refuses the argument", {}, false, platform::E_INVALIDARG, platform::E_INVALIDARG,
         platform::hresult_text(platform::E_INVALIDARG)},
    };
    for (const Case& c : cases) {
        // Both switches are set on every pass, so an error from the previous case cannot linger.
        host.out_of_memory = c.out_of_memory;
        host.queue_error = c.queue_error;
        Values values = c.values;
        values.emplace_back("FileName", ComVariant::from_text(file));
        EXPECT_EQ(remote.AddToCopyQueue(Job("E", values).get()), c.result) << c.what;
        // JsonString supplies the quotes and the escaping, which is why the literal before it
        // stops at the colon.
        EXPECT_EQ(server.Take(), (Lines{R"({"job":"E","status":104,"text":)" + jobserver::JsonString(c.text) + "}",
                                        R"({"job":"E","complete":"0x00000001"})"}))
            << c.what;
        EXPECT_TRUE(host.queued.empty());
    }
}

TEST_F(Intake, StatusesReachTheServerAndTheHistory)
{
    // An empty map will do, since setting a status or completing needs only the token and its
    // application object.
    ComPtr<IUnknown> job = Job("C", {});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(remote.RopSetStatus(job.get(), "C", kRopStatusCopyImaged, ""), platform::S_OK);
    EXPECT_EQ(remote.RopSetComplete(job.get(), "C", platform::S_OK), platform::S_OK);
    JobHistoryRecord record;
    // The job was stored as "C" and is found as "c": ids in the history are compared without
    // regard to case.
    ASSERT_EQ(history.GetJob("c", record), 1);
    // Repeated statuses do not replace each other in the count, and the server gets each one as
    // well.
    EXPECT_EQ(record.count, 3);
    EXPECT_EQ(record.completionCode, 0);
    const std::string imaged = R"({"job":"C","status":107,"text":""})";
    EXPECT_EQ(server.Take(), (Lines{imaged, imaged, imaged, R"({"job":"C","complete":"0x00000000"})"}));

    // Without a token only the history learns of it.
    EXPECT_EQ(remote.RopSetStatus(nullptr, "D", 104, "lost"), platform::S_FALSE);
    EXPECT_EQ(remote.RopSetComplete(nullptr, "D", platform::S_FALSE), platform::S_FALSE);
    ASSERT_EQ(history.GetJob("D", record), 1);
    EXPECT_EQ(record.status, 104);
    // The S_FALSE given as the result is stored as 1, even though no server received it.
    EXPECT_EQ(record.completionCode, 1);
    // A token without an application object: the status does not reach the server.
    ComPtr<IUnknown> bare(static_cast<IActivityToken*>(new jobserver::ActivityToken(server, "F", nullptr, nullptr)));
    // Failing HRESULTs are negative, so this accepts any error code without fixing which one.
    EXPECT_LT(remote.RopSetStatus(bare.get(), "F", 104, "x"), 0);
    EXPECT_TRUE(server.Take().empty());
}

}  // namespace
}  // namespace vq::shell
