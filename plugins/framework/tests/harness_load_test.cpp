// The test module loaded by the real harness: the calling order, the records the
// harness keeps, the flattened template through the harness's own reader, the dialog,
// and one page and the job's end with the messages the RIP receives.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "framework_fixture.h"
#include "harness/page_image.h"
#include "harness/plugin.h"
#include "harness/plugin_dialog_defn.h"
#include "platform/module.h"

namespace vq::plugin::test {
namespace {

// The using-declaration makes _PLUGIN public in this class, whatever access the base gives it.
class LoadedPlugin : public harness::CAPlugin {
public:
    using CAPlugin::_PLUGIN;
};

// Opens the module directly for its test exports, and again through the harness in Load. The tests
// need both to share one loaded image: control_ is obtained through module_ but counts the calls
// the harness makes.
class HarnessLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(folder_.path().empty());
        // The harness makes its first call (the identity) before it hands over the base
        // folder, with the current folder: that is where the log goes.
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_.path());
        ::setenv("VQ_RUNTIME_DIR", (folder_.path() / "run").c_str(), 1);
        std::string why;
        // Kept open for the whole test, because control_ and pipeIdle_ point into the module.
        module_ = platform::Module::open(VQ_TEST_PLUGIN, &why);
        ASSERT_NE(module_, nullptr) << why;
        const auto level = module_->function<void (*)(uint32_t)>("vq_framework_test_debug_level");
        const auto control = module_->function<TestModuleControl* (*)()>("vq_framework_test_control");
        pipeIdle_ = module_->function<bool (*)()>("vq_framework_test_pipe_idle");
        ASSERT_TRUE(level && control && pipeIdle_);
        // Set before Load, since loading itself makes the first calls that Trace has to show.
        level(0x8000);
        control_ = control();
        *control_ = TestModuleControl{};
    }

    void TearDown() override
    {
        // The harness object goes first, while the module, the current folder and the runtime
        // folder are still in place.
        plugin_.reset();
        std::filesystem::current_path(previous_);
        ::unsetenv("VQ_RUNTIME_DIR");
    }

    // Not part of SetUp, so a test can start the pipe's reader before the plug-in is loaded.
    LoadedPlugin& Load()
    {
        plugin_ = std::make_unique<LoadedPlugin>();
        EXPECT_EQ(plugin_->Create(VQ_TEST_PLUGIN, folder_.path().c_str()), 1);
        return *plugin_;
    }

    // The current folder and the base folder are the same here, so calls made before and after the
    // base folder is handed over end up in one log.
    std::vector<std::string> Trace() const { return TracedSelectors(folder_.path() / "DbgOut.log"); }

    TempFolder folder_;
    std::filesystem::path previous_;
    std::unique_ptr<platform::Module> module_;
    TestModuleControl* control_ = nullptr;
    bool (*pipeIdle_)() = nullptr;
    std::unique_ptr<LoadedPlugin> plugin_;
};

TEST_F(HarnessLoad, LoadingFollowsTheCallingOrder)
{
    LoadedPlugin& plugin = Load();
    std::vector<std::string> expected = {"D_INITIALISE", "D_LIB_SELECT", "D_SELECTOR_SUPPORT", "D_SELECTOR_SUPPORT"};
    // One call more than there are types: the last one finds nothing and ends the search.
    for (uint32_t i = 0; i <= TEST_TYPE_COUNT; ++i)
        expected.push_back("D_FIND_DEVICE_TYPE");
    for (const char* name : {"D_CBSTIOTEMPL", "D_GETSTIOTEMPL", "D_CBSTIODATA", "D_GETSTIODATA",
                             "D_SELECTOR_SUPPORT", "D_SELECTOR_SUPPORT"})
        expected.push_back(name);
    EXPECT_EQ(Trace(), expected);
    EXPECT_EQ(control_->initialiseCalls, 1);

    // 103 (untraced, first) and 104 after each type.
    EXPECT_EQ(plugin.PluginGUID().bytes[0], 0x5c);
    // The last byte tells the identities apart: 0xFF for the plug-in and the type's index for a
    // device type, so type 2 ends in 2.
    EXPECT_EQ(plugin.PluginGUID().bytes[15], 0xFF);
    ASSERT_EQ(plugin.Capabilities().size(), TEST_TYPE_COUNT);
    ASSERT_EQ(plugin.DeviceGUIDs().size(), TEST_TYPE_COUNT);
    for (uint32_t i = 0; i < TEST_TYPE_COUNT; ++i) {
        EXPECT_EQ(plugin.DeviceGUIDs()[i].bytes[15], i);
        EXPECT_EQ(plugin.Capabilities()[i].deviceFlags[1], i);
    }
    EXPECT_EQ(plugin.IsMultipleDevice(), 1);

    // Selection, the dialog with its objects and strings, then an error text.
    ASSERT_EQ(plugin.SelectDevice(plugin.Capabilities()[3], plugin.Configs()[3], "card 0"), 1);
    harness::CAPluginDialogDefn dialog;
    ASSERT_EQ(plugin.GetDialog(TEST_DIALOG_ID, dialog, "Test Type 21", nullptr), 1);
    ASSERT_EQ(dialog.GetCount(), 3);
    EXPECT_EQ(dialog.GetAt(2).state, DOOBRI_HIDDEN);
    std::vector<std::string> boards;
    // The count is not known beforehand, so the loop runs until a call is not handled. The fourth
    // string is empty but valid, so an empty text cannot serve as the end mark.
    for (uint32_t index = 0;; ++index) {
        char text[PLUGIN_STRING_SIZE];
        PluginStringQuery query{TEST_LIST_ID, index, sizeof text, text};
        if (plugin.GetNextString(&query) != PLUGIN_HANDLED)
            break;
        boards.push_back(text);
    }
    EXPECT_EQ(boards, (std::vector<std::string>{"Board 1", "Board 2", "A longer board name", ""}));
    std::string status;
    plugin.GetStatusMessage(status, 0x3FFE);
    // A code without a text gives an empty string, though the plug-in is still asked, as
    // D_ERROR_TEXT in the trace shows.
    EXPECT_EQ(status, "");

    // Four strings take five D_GETSTRING calls, as index 4 has to be asked for and refused.
    for (const char* name : {"D_SELECT_DEVICE", "D_GETDLGDEFN", "D_GETDOOBRIS", "D_GETSTRING", "D_GETSTRING",
                             "D_GETSTRING", "D_GETSTRING", "D_GETSTRING", "D_ERROR_TEXT"})
        expected.push_back(name);
    // The log only grows, so the list from loading is extended and the whole trace is compared
    // again.
    EXPECT_EQ(Trace(), expected);
}

TEST_F(HarnessLoad, HarnessReadsTheFlattenedTemplate)
{
    LoadedPlugin& plugin = Load();
    const harness::CAPluginDictionary& dictionary = plugin.GetDictionary();
    ASSERT_EQ(dictionary.GetCount(), 14);
    std::string key;
    uint32_t type = 0;
    int32_t size = 0;
    uint32_t offset = 0;
    ASSERT_EQ(dictionary.EnumValue(0, key, &type, &size, &offset), 1);
    EXPECT_EQ(key, "/VovaMaxPageWidth");
    ASSERT_EQ(dictionary.EnumValue(11, key, &type, &size, &offset), 1);
    EXPECT_EQ(key, "/XSteermanPipeName");
    EXPECT_EQ(type, DICT_TYPE_BYTES);
    EXPECT_EQ(offset, 248u + 4);

    // The default record, read and written through the template.
    ASSERT_EQ(plugin.GetParams().GetSize(), sizeof(TestSettings));
    // A copy, so the SetValue below does not alter the default record the plug-in object holds.
    std::vector<uint8_t> record(static_cast<const uint8_t*>(plugin.GetParams().GetData()),
                                static_cast<const uint8_t*>(plugin.GetParams().GetData()) + sizeof(TestSettings));
    int32_t exposure = 0;
    // Type and size are passed by pointer, so they are set again before each call and do not
    // depend on what the last one left there.
    type = DICT_TYPE_INTEGER;
    size = sizeof exposure;
    ASSERT_EQ(dictionary.GetValue("/TestExposure", record.data(), record.size(), &type, &size, &exposure), 1);
    EXPECT_EQ(exposure, 128);
    char board[32] = {};
    type = DICT_TYPE_BYTES;
    size = sizeof board;
    ASSERT_EQ(dictionary.GetValue("/TestBoard", record.data(), record.size(), &type, &size, board), 1);
    EXPECT_STREQ(board, "Board 1");
    // An array, not a pointer, so sizeof counts the closing zero: 12 characters and the zero make
    // 13 bytes.
    const char pipe[] = "\\\\.\\pipe\\Rip";
    type = DICT_TYPE_BYTES;
    size = sizeof pipe;
    ASSERT_EQ(dictionary.SetValue("/XSteermanPipeName", record.data(), record.size(), &type, &size, pipe), 1);
    TestSettings settings;
    // Reading the bytes back as the structure shows that the template's offset agrees with the
    // compiled layout.
    std::memcpy(&settings, record.data(), sizeof settings);
    EXPECT_STREQ(settings.tail.XSteermanPipeName, pipe);
}

TEST_F(HarnessLoad, PageAndJobEndThroughTheHarnessReachTheRip)
{
    // The count must match the expected messages below: after the ninth the child ends by itself,
    // and Finish need not wait for a timeout. It starts before the plug-in so that the pipe
    // already exists.
    RipPipeChild rip("HarnessRip", 9);
    ASSERT_TRUE(rip.started());
    LoadedPlugin& plugin = Load();

    TestSettings settings{};
    // This 41 and the JobNumber of 3 come back as f1 and f2 in the job's first and last messages.
    settings.tail.XSteermanJobID = 41;
    // The settings carry the full pipe path while the child serves the bare name; both must lead
    // to the same pipe.
    std::strcpy(settings.tail.XSteermanPipeName, "\\\\.\\pipe\\HarnessRip");
    harness::CAPageImage page;
    PageRecord& record = page.GetRecord();
    record.PageHeaderVersion = PAGE_HEADER_VERSION;
    record.XResolution = 1200;
    record.YResolution = 1200;
    record.ImageWidth = 64;
    record.ImageHeight = 10;
    record.DataWidth = 64;
    record.PageNumber = 1;
    record.JobNumber = 3;
    std::strcpy(record.JobName, "Job");
    record.ColorType = 1;
    record.ColorValues[0] = 1;
    std::strcpy(record.ColorName, "Cyan");
    // Only the address is stored, so settings has to outlive the page and the job's end.
    record.PluginParams = &settings;

    ASSERT_EQ(plugin.StartPage(page, plugin.Capabilities()[0]), 1);
    // A line of 64 pixels at one bit each takes 8 bytes, and 10 lines make the 80 bytes that the
    // progress message gives as f2.
    std::vector<uint8_t> band(8 * 10);
    void* bands[1] = {band.data()};
    plugin.SetBands(bands, 1, 0, 10);
    ASSERT_TRUE(pipeIdle_());  // progress waits for no earlier write
    ASSERT_GE(plugin.OnWriteData(band.data(), 10, 0, -1), 0);
    long released = 0;
    int finished = 0;
    // The limit of 100 turns a page that never finishes into a failed check, not an endless loop.
    for (int i = 0; i < 100 && !finished; ++i)
        finished = plugin.OnEndOfData(0, 0, released);
    ASSERT_EQ(finished, 1);
    plugin.OnEndPage(0);
    ASSERT_EQ(plugin.OnOpenEndJob(), 1);
    // The job's end may take several steps, so idle calls drive it until busy clears, again with a
    // limit.
    for (int i = 0; i < 100 && plugin.GetContext().busy; ++i)
        plugin.OnIdle(0);
    ASSERT_EQ(plugin.OnCloseEndJob(0), 1);

    const std::vector<std::string> lines = rip.Finish();
    // Order counts in this comparison. The hex holds 32-bit words, low byte first, then the text
    // with its zero: 08010000 is 0x108 and 29000000 is 41. Five words take 20 bytes, so "Job"
    // gives a length of 24 and "Cyan" one of 25.
    const std::vector<std::string> expected = {
        "code=0x108 length=24 version=3 f1=41 f2=3 text=\"Job\" bytes=24 hex=08010000180000000300000029000000030000004a6f6200",
        "code=0x101 length=20 version=3 f1=41 f2=1 text=\"\" bytes=20 hex=0101000014000000030000002900000001000000",
        "code=0x102 length=20 version=3 f1=64 f2=10 text=\"\" bytes=20 hex=020100001400000003000000400000000a000000",
        "code=0x103 length=20 version=3 f1=1200 f2=1200 text=\"\" bytes=20 hex=0301000014000000030000" "00b0040000b0040000",
        "code=0x106 length=25 version=3 f1=1 f2=1 text=\"Cyan\" bytes=25 hex=06010000190000000300000001000000010000004379616e00",
        "code=0x107 length=28 version=3 f1=85 f2=0 text=\"testrec\" bytes=28 hex=070100001c00000003000000550000000000000074657374726563" "00",
        // Progress from the first step of the started page: nothing imaged of 80 bytes.
        "code=0x401 length=20 version=3 f1=0 f2=80 text=\"\" bytes=20 hex=0104000014000000030000000000000050000000",
        "code=0x105 length=20 version=3 f1=41 f2=1 text=\"\" bytes=20 hex=0501000014000000030000002900000001000000",
        "code=0x109 length=24 version=3 f1=41 f2=3 text=\"Job\" bytes=24 hex=09010000180000000300000029000000030000004a6f6200",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace vq::plugin::test
