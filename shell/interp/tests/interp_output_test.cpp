// The output device as the interpreter drives it: jobs through the host and the fake
// interpreter (page devices, rendered bands, repeat flags, returned bands) onto a copy of
// the null recorder, whose page messages carry what it received.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "harness/imager_config.h"
#include "harness/raster_hash.h"
#include "platform/message_target.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "scripted_plugin_fixture.h"
#include "shell/base/config_db_session.h"
#include "shell/psvalue/ps_value_tree.h"
#include "shell/interp/band_copy.h"
#include "shell/interp/psi_host.h"
#include "shell/interp/psi_output_device.h"
#include "shell/interp/tests/fake_cpsi_fixture.h"

namespace vq::shell::test {
namespace {

namespace ht = harness::test;

// Stands in for the job's device operators: selects the output device, arms each page,
// fills the blank-check list and takes the plug-in's messages.
class Operators : public CPSIExtHandler {
public:
    explicit Operators(CPSIOutputDevice& device) : device_(device) {}

    // Dispatches on the command name. A name outside the four known ones returns PSI_NOT_HANDLED
    // and leaves the reply untouched; the known ones all answer "/ok null", even when
    // StartJobOutput fails, so a test has to look at Started() for the error.
    int Execute(const PSIExtCallContext& context, const PSValue* argument, char* reply,
                uint32_t& replyLength) override
    {
        const std::string name = context.name;
        // A null argument, a value of another kind and a string without a pointer all become the
        // empty text, so "/testmessages null" is handled without a special case.
        const char* text = argument && argument->kind == kPSString && argument->value.string ? argument->value.string
                                                                                             : "";
        if (name == "testsetdevice") {
            const uint32_t error = device_.StartJobOutput(text, nullptr, false);
            // The device is called before the mutex is taken, so the lock covers only the vector
            // and is never held across device code.
            std::lock_guard lock(m);
            started.push_back(error);
            // The page kind the job's pages are rendered in.
            device_.SetColorType(colorType);
            device_.SetColorBits(colorBits, 0, 0, 0);
        } else if (name == "testendpage") {
            // Messages of the pages so far are taken before the next page is armed. The last page
            // has no later /testendpage, which is why each script ends with /testmessages.
            TakeMessages();
            device_.ArmPage(text);
        } else if (name == "testblank") {
            // The list only grows and is handed over whole each time: /testblank (Yellow) followed
            // by /testblank (Black) leaves both names in force.
            blank.push_back(text);
            device_.SetBlankCheckList(blank);
        } else if (name == "testmessages") {
            TakeMessages();
        } else {
            return PSI_NOT_HANDLED;
        }
        const char ok[] = "/ok null";
        // One byte of the caller's buffer is kept for the terminating null. A buffer of 512 takes
        // all 8 characters, one of 5 would take 4. The length reported back leaves the null out.
        const uint32_t n = std::min<uint32_t>(sizeof ok - 1, replyLength ? replyLength - 1 : 0);
        std::memcpy(reply, ok, n);
        reply[n] = '\0';
        replyLength = n;
        return PSI_HANDLED;
    }

    // Read when /testsetdevice runs, so a test must set both before it starts its job. The
    // defaults give one bit per pixel; the plane test uses type 6 with 8 bits.
    int colorType = 1;
    int colorBits = 1;

    // Returns a copy made under the lock, so the result stays as it is when later commands add
    // messages.
    std::vector<std::string> Messages()
    {
        std::lock_guard lock(m);
        return messages;
    }
    std::vector<uint32_t> Started()
    {
        std::lock_guard lock(m);
        return started;
    }

private:
    // Empties the device's queue, one message per call, until it reports none left. The last
    // character of each is cut off so that the text compares equal to RecorderMessage. An empty
    // message stays empty, because size() - 1 then wraps to npos.
    void TakeMessages()
    {
        std::string text;
        while (device_.GetPluginLogMessage(text)) {
            std::lock_guard lock(m);
            messages.push_back(text.substr(0, text.size() - 1));
        }
    }

    CPSIOutputDevice& device_;
    // Guards messages and started, which the tests read through the accessors. The blank list is
    // touched only in Execute and goes without it.
    std::mutex m;
    std::vector<std::string> messages;
    std::vector<uint32_t> started;
    std::vector<std::string> blank;
};

constexpr int kSide = 240;  // pixels and lines of the test page (7.2 points at 2400 dpi)
// 240 pixels of one bit need 30 bytes; the line is padded to 32 so that it holds whole 32-bit
// words.
constexpr int kLineBytes = 32;

// The null recorder's message for a page it received in full: `lines` of `lineBytes`
// each (all planes of a line).
std::string RecorderMessage(int number, const std::vector<uint8_t>& lines, int lineBytes = kLineBytes)
{
    // The hash covers every byte in order, so a swapped band, a lost line or a wrong byte order
    // changes the expected text even where the line count still fits.
    harness::RasterHash hash;
    hash.Add(lines.data(), lines.size());
    char text[160];
    std::snprintf(text, sizeof text, "null recorder: page %d: %d lines of %d bytes, FNV-1a 0x%016" PRIx64, number,
                  static_cast<int>(lines.size() / lineBytes), lineBytes, hash.Value());
    return text;
}

class InterpOutputTest : public FakeCPSIFixture {
protected:
    // The order matters: the data root and registry come first, then the plug-in folder and its
    // configured imager, then the device attached to that session, and the interpreter last, since
    // it is given the finished device.
    void SetUp() override
    {
        FakeCPSIFixture::SetUp();
        setenv("VQ_DATA_ROOT", folder.path().c_str(), 1);
        // Closes a store that may still be open in this process, so that the next call opens the
        // one in this test's own folder.
        platform::registry_close_store();
        std::string error;
        ASSERT_EQ(platform::registry_open_store(folder.path() / "registry.db", &error), platform::ERROR_SUCCESS)
            << error;
        const std::filesystem::path plugins = folder.path() / "plugin" / "device";
        std::filesystem::create_directories(plugins);
        std::filesystem::copy_file(VQ_NULL_RECORDER_MODULE, plugins / "nullrecorder.so");
        // Open reports CONFIG_E_FAILED here and still hands out a session. The pointer is
        // therefore checked by itself, and TearDown releases it.
        ASSERT_EQ(CConfigDBSession::Open(&session, "Plugin", plugins.c_str(), nullptr), CONFIG_E_FAILED);
        ASSERT_NE(session, nullptr);
        CShellConfigDB* db = nullptr;
        ASSERT_EQ(session->Lock(&db, true, -1), platform::S_OK);
        harness::CAImagerConfig* imager =
            db->AddImageDevice("Imager", "Null Recorder", "Null Recorder", "a", "Test");
        ASSERT_NE(imager, nullptr);
        // The band size is set while the database is locked, because the imager pointer belongs to
        // db, which Unlock takes back.
        imager->bandSize = 1;  // kilobytes: bands of 32 lines of the test page
        ASSERT_EQ(session->Unlock(db, true), platform::S_OK);

        // The sink writes into the fixture under logLock, the same lock that Log() takes to read
        // the lines.
        device.SetLogSink([this](const std::string& line) {
            std::lock_guard lock(logLock);
            log.push_back(line);
        });
        device.SetPollInterval(std::chrono::milliseconds(1));
        // The plug-in's messages wait in its queue only for a device that tells a window.
        device.AttachOutput(session, nullptr, 1, &window);
        host = static_cast<CPSILibraryHost*>(CPSIHost::GetInstance());
        ASSERT_NE(host, nullptr);
        host->AddHandler(&operators);
        ASSERT_EQ(host->StartInterpreter({&device, 8u << 20}, nullptr, nullptr), 1);
    }

    // The interpreter stops before its handler is removed, so no command can reach operators
    // during the removal. The null checks matter when an assertion ends SetUp early: host or
    // session may then never have been set.
    void TearDown() override
    {
        if (host) {
            host->StopInterpreter();
            host->RemoveHandler(&operators);
            CPSIHost::ReleaseInstance();
        }
        if (session)
            session->Release();
        platform::registry_close_store();
        unsetenv("VQ_DATA_ROOT");
        FakeCPSIFixture::TearDown();
    }

    // Plays one job from start to end. The actions must be scripted before the job begins, as they
    // decide what the fake interpreter does; the five bytes of PostScript are only a token. The
    // empty write marks the end of the data. The tests read their results as soon as this returns.
    void RunJob(const char* name, std::vector<FakeCPSIAction> actions)
    {
        fake->ScriptJob(std::move(actions));
        host->BeginJob(1);
        ASSERT_EQ(host->StartJobInit("", name), 1);
        ASSERT_EQ(host->WriteJobData("%!PS\n", 5), 1);
        ASSERT_EQ(host->WriteJobData(nullptr, 0), 1);
        host->EndJob();
    }

    // A page of rendered lines made from `seed` (0: blank).
    static std::vector<uint8_t> Page(uint8_t seed)
    {
        // 7680 bytes. With seed 1 they run 1, 8, 15 and so on modulo 256; another seed shifts
        // every byte, so pages mixed up with each other give different hashes.
        std::vector<uint8_t> page(static_cast<size_t>(kLineBytes) * kSide);
        for (size_t i = 0; i < page.size(); ++i)
            page[i] = seed ? static_cast<uint8_t>(i * 7 + seed) : 0;
        return page;
    }
    // The recorder takes whole words, the first pixel in the high bit of each.
    static std::vector<uint8_t> AsWords(const std::vector<uint8_t>& page)
    {
        std::vector<uint8_t> out(page.size());
        SwapBytes32(out.data(), page.data(), page.size());
        return out;
    }
    // Only the address of the page goes into the action, so the vector must outlive the job. The
    // tests keep their pages in local variables and never pass a temporary.
    static FakeCPSIAction Render(const std::vector<uint8_t>& page, const char* colorant = "Gray")
    {
        FakeCPSIAction render =
            ActValues(FakeCPSIAction::RENDER_PAGE, reinterpret_cast<intptr_t>(page.data()), 0, 0);
        render.text = colorant;
        return render;
    }
    // Passes the address of the tree's root, so the request must stay alive until RunJob returns.
    FakeCPSIAction PageDevice(CPSValueTree& request)
    {
        return ActValues(FakeCPSIAction::SET_PAGE_DEVICE, reinterpret_cast<intptr_t>(request.GetRoot()));
    }

    // The log without the job-status lines of the pages on the recorder (tab-separated,
    // timed; output_device_test checks them).
    std::vector<std::string> Log()
    {
        std::lock_guard lock(logLock);
        std::vector<std::string> lines;
        for (const std::string& line : log)
            if (line.find('\t') == std::string::npos)
                lines.push_back(line);
        return lines;
    }

    ht::TempFolder folder;
    platform::ThreadMessageLoop loop;
    // Answers 0 to every message. It is there only to give AttachOutput a window.
    platform::MessageTarget window{loop, [](platform::Message&) -> intptr_t { return 0; }};
    CConfigDBSession* session = nullptr;
    CPSIOutputDevice device;
    // Built from a reference to device, which therefore has to be declared before it.
    Operators operators{device};
    CPSILibraryHost* host = nullptr;
    std::mutex logLock;
    std::vector<std::string> log;
};

TEST_F(InterpOutputTest, ThreePageJobReachesTheNullRecorder)
{
    CPSValueTree request("/PageSize [7.2 7.2] /HWResolution [2400 2400] /Orientation 0 /OutputPage true "
                         "/ProcessColorModel (DeviceGray)");
    const std::vector<uint8_t> early = Page(9), first = Page(1), second = Page(2), third = Page(3);
    RunJob("document: Brochure;second",
           {Act(FakeCPSIAction::EXT_CALL, "/testsetdevice (Imager)"), PageDevice(request),
            Render(early),  // before the page is armed: given back unused, but counted
            Act(FakeCPSIAction::EXT_CALL, "/testendpage (Gray)"), Render(first),
            Act(FakeCPSIAction::EXT_CALL, "/testendpage (Gray)"), Render(second),
            Act(FakeCPSIAction::EXT_CALL, "/testendpage (Gray)"), Render(third),
            Act(FakeCPSIAction::EXT_CALL, "/testmessages null")});

    EXPECT_EQ(operators.Started(), std::vector<uint32_t>{0});
    EXPECT_EQ(fake->CallbackResults()[0], 1);  // the page device was installed
    // A band of 1024 bytes holds 32 lines of 32 bytes, so 240 lines need 7.5 bands, which makes 8
    // with a short last one. All four renderings count, the unarmed one too.
    EXPECT_EQ(fake->BandsHanded(), 4 * 8);
    EXPECT_EQ(fake->BandsReturned(), 4 * 8);
    EXPECT_EQ(fake->Repeats(), std::vector<int32_t>(4 * 8, 0));
    EXPECT_EQ(device.GetPageCounter(), 4);
    // The recorder's numbers start at 1 with the first armed page: the early one never reached it,
    // although the device's own counter stands at 4.
    EXPECT_EQ(operators.Messages(), (std::vector<std::string>{RecorderMessage(1, AsWords(first)),
                                                              RecorderMessage(2, AsWords(second)),
                                                              RecorderMessage(3, AsWords(third))}));
    // The name in the log is the job title without "document: " in front and without the part from
    // the semicolon on.
    EXPECT_EQ(Log(), (std::vector<std::string>{"Processing \"1. Brochure(Gray)\" - complete.",
                                               "Processing \"2. Brochure(Gray)\" - complete.",
                                               "Processing \"3. Brochure(Gray)\" - complete."}));
    EXPECT_FALSE(device.IsJobStarted());  // the job's end ended its output
}

TEST_F(InterpOutputTest, SeparatedCMYKJobDropsTheBlankPlateAndRendersTheCheckedOneAgain)
{
    CPSValueTree request("/PageSize [7.2 7.2] /HWResolution [2400 2400] /Orientation 0 /OutputPage true "
                         "/Separations true /ProcessColorModel (DeviceCMYK) "
                         "/SeparationOrder [(Cyan) (Magenta) (Yellow) (Black)] "
                         "/SeparationColorNames [(Cyan) (Magenta) (Yellow) (Black)]");
    // Seed 0 makes yellow the only plate without a mark. Yellow and Black are both on the check
    // list, so one listed plate is blank and the other is not.
    const std::vector<uint8_t> cyan = Page(4), magenta = Page(5), yellow = Page(0), black = Page(6);
    RunJob("document: Brochure;second",
           {Act(FakeCPSIAction::EXT_CALL, "/testsetdevice (Imager)"), PageDevice(request),
            Act(FakeCPSIAction::EXT_CALL, "/testblank (Yellow)"), Act(FakeCPSIAction::EXT_CALL, "/testblank (Black)"),
            Act(FakeCPSIAction::EXT_CALL, "/testendpage (Cyan)"), Render(cyan, "Cyan"),
            Act(FakeCPSIAction::EXT_CALL, "/testendpage (Magenta)"), Render(magenta, "Magenta"),
            Act(FakeCPSIAction::EXT_CALL, "/testendpage (Yellow)"), Render(yellow, "Yellow"),
            Act(FakeCPSIAction::EXT_CALL, "/testendpage (Black)"), Render(black, "Black"),
            Act(FakeCPSIAction::EXT_CALL, "/testmessages null")});

    EXPECT_EQ(fake->CallbackResults()[0], 1);
    // Black is listed but not blank: its first rendering asks for a second one.
    std::vector<int32_t> repeats(5 * 8, 0);
    // Black is the fourth rendering, bands 24 to 31. The repeat is asked for when its last band,
    // index 31, comes back; bands 32 to 39 are the second rendering and ask for nothing.
    repeats[4 * 8 - 1] = 1;
    EXPECT_EQ(fake->Repeats(), repeats);
    EXPECT_EQ(fake->BandsHanded(), 5 * 8);
    EXPECT_EQ(fake->BandsReturned(), 5 * 8);
    // The second rendering of Black adds to the bands but not to the pages.
    EXPECT_EQ(device.GetPageCounter(), 4);
    // The four plates share page number 1 and differ only in the colorant letter. Black gets a
    // single line, for the rendering that was kept.
    EXPECT_EQ(Log(), (std::vector<std::string>{"Processing \"1. Brochure(C)\" - complete.",
                                               "Processing \"1. Brochure(M)\" - complete.",
                                               "Processing \"1. Brochure(Y)\" - ignored (blank).",
                                               "Processing \"1. Brochure(K)\" - complete."}));
    const std::vector<std::string> messages = operators.Messages();
    // Cyan, magenta, the dropped yellow, the first rendering of black that was only checked, and
    // the black that was output.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0], RecorderMessage(1, AsWords(cyan)));
    EXPECT_EQ(messages[1], RecorderMessage(2, AsWords(magenta)));
    // The two dropped pages end on the recorder as aborted, without a line (each after the
    // harness's end-of-page delay of an aborted page).
    for (int i : {2, 3}) {
        EXPECT_NE(messages[i].find(": 0 lines of 32 bytes"), std::string::npos) << messages[i];
        EXPECT_TRUE(messages[i].ends_with(" (aborted)")) << messages[i];
    }
    // Number 5 shows that the recorder counts the two aborted pages as well.
    EXPECT_EQ(messages[4], RecorderMessage(5, AsWords(black)));
}

TEST_F(InterpOutputTest, PlanesOfACMYKPageShareEachBand)
{
    operators.colorType = 6;
    operators.colorBits = 8;
    CPSValueTree request("/PageSize [7.2 7.2] /HWResolution [2400 2400] /Orientation 0 /OutputPage true "
                         "/ProcessColorModel (DeviceCMYK)");
    // Four planes of 240 lines of 240 bytes, one after the other.
    std::vector<uint8_t> planes(4 * kSide * kSide);
    // A plane has 57600 bytes, a multiple of 256, so i * 13 alone would repeat exactly from plane
    // to plane. Adding i / 57600, the plane's index, makes them differ: they start with 1, 2, 3
    // and 4. Planes in the wrong order are then noticed.
    for (size_t i = 0; i < planes.size(); ++i)
        planes[i] = static_cast<uint8_t>(i * 13 + i / 57600 + 1);
    FakeCPSIAction render = Render(planes, "");
    render.values[2] = 1;  // one band of every colorant at each place
    RunJob("Planes", {Act(FakeCPSIAction::EXT_CALL, "/testsetdevice (Imager)"), PageDevice(request),
                      Act(FakeCPSIAction::EXT_CALL, "/testendpage (Composite)"), render,
                      Act(FakeCPSIAction::EXT_CALL, "/testmessages null")});

    EXPECT_EQ(fake->CallbackResults()[0], 1);
    const DeviceParams& installed = *device.GetDeviceParams();
    ASSERT_EQ(installed.bytesPerLine, kSide);
    // Taken from the installed parameters, so the test follows the band height the device chose.
    // The check that it is above zero protects the loop step and the division below.
    const int bandLines = installed.linesPerBand;
    ASSERT_GT(bandLines, 0);
    // Each band buffer holds the band's lines of cyan, then magenta, yellow and black.
    std::vector<uint8_t> expected;
    for (int first = 0; first < kSide; first += bandLines)
        for (int plane = 0; plane < 4; ++plane)
            for (int line = first; line < std::min(kSide, first + bandLines); ++line) {
                const auto at = planes.begin() + (static_cast<ptrdiff_t>(plane) * kSide + line) * kSide;
                expected.insert(expected.end(), at, at + kSide);
            }
    // Rounds up so that a short last band counts. Each band is handed over once per colorant,
    // hence the factor 4 in the next checks.
    const int bands = (kSide + bandLines - 1) / bandLines;
    EXPECT_EQ(fake->BandsHanded(), 4 * bands);
    EXPECT_EQ(fake->BandsReturned(), 4 * bands);
    EXPECT_EQ(device.GetPageCounter(), 1);
    // A line here is 960 bytes, 240 of each colorant, so the 230400 bytes are reported as 240
    // lines.
    EXPECT_EQ(operators.Messages(), std::vector<std::string>{RecorderMessage(1, expected, 4 * kSide)});
    EXPECT_EQ(Log(), std::vector<std::string>{"Processing \"1. Planes(Composite)\" - complete."});
}

}  // namespace
}  // namespace vq::shell::test
