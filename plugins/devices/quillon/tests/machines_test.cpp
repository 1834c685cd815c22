// quillon's machines one step at a time over a scripted card, and its tables.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "plugins/devices/quillon/quillon_download.h"
#include "plugins/devices/quillon/quillon_errors.h"
#include "plugins/devices/quillon/quillon_machines.h"
#include "plugins/devices/quillon/quillon_settings.h"
#include "plugins/devices/quillon/quillon_types.h"
#include "plugins/devices/testing/machine_fixture.h"
#include "plugins/framework/card_commands.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"

namespace vq::quillon::test {
namespace {

using namespace vq::plugin;
using namespace vq::devtest;

// Firmware 0x21, targets 'A' and 'Q', and firmware 0x1C (28) on 'A'.
constexpr uint32_t kCurrentA = 0x03004121;
// The low byte is the firmware and the byte above it the target letter, so 0x51 here is 'Q' where
// kCurrentA has 0x41.
constexpr uint32_t kCurrentQ = 0x03005121;
constexpr uint32_t kOldA = 0x0300411C;

class QuillonMachines : public CardMachineTest {
protected:
    void SetUp() override
    {
        CardMachineTest::SetUp();
        // The machines' state outlives a test, so it is put back to its initial values before the
        // next one. The 0x20 reply set below lets a set-up pass unless a test replaces it.
        Machines() = QuillonState{};
        settings = DefaultSettings();
        card.Value(0x20, kCurrentA);
    }
    // Applies the settings as they are at this moment, so a test changes them before calling it.
    void Use(uint32_t type)
    {
        SelectType(type);
        Apply(settings);
    }
    QuillonSettings settings{};
};

TEST_F(QuillonMachines, SetupSendsTheRecordersCommandsInOrder)
{
    Use(TYPE_300);
    EXPECT_EQ(RunSetup(), 1);
    // Type, serial rate, online, Start Page, clear, status, name, reverse video, job name,
    // resolution, footage.
    EXPECT_EQ(card.Opcodes(),
              (std::vector<uint8_t>{0x20, 0xF5, 0x2A, 0xF0, 0x09, 0x27, 0x2B, 0x02, 0xF4, 0x82, 0x26}));
    // The rate goes low byte first: 0x80, 0x25 is 0x2580, or 9600. The 5 counts the bytes after
    // it.
    EXPECT_EQ(*card.Frame(0xF5), (std::vector<uint8_t>{0xF5, 5, 12, 2, 4, 0x80, 0x25}));  // 9600
    EXPECT_EQ(Framework().lastError, 0u);
}

TEST_F(QuillonMachines, SerialRateAndFirmware)
{
    // Type and 0x20 reply together decide the outcome. Firmware 0x1C makes the 300 skip the serial
    // rate but fails the 630 with number 6. Target 'Q' fails with number 5, while 'C' (0x43)
    // passes like 'A'.
    const struct {
        uint32_t type;
        uint32_t reply;
        int answer;
        uint32_t error;
        std::vector<uint8_t> firstOpcodes;
    } cases[] = {
        {TYPE_830, kCurrentA, 1, 0, {0x20, 0xF5, 0x2A}},
        {TYPE_300, kOldA, 1, 0, {0x20, 0x2A, 0xF0}},          // no serial rate
        {TYPE_LI2_ONLY, kOldA, 1, 0, {0x20, 0x02}},           // reverse video, then ready
        {TYPE_630, kOldA, -1, ErrorWord(0, 6), {0x20}},
        {TYPE_300, kCurrentQ, -1, ErrorWord(0, 5), {0x20}},
        {TYPE_300, 0x03004321, 1, 0, {0x20, 0xF5, 0x2A}},     // target 'C'
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(TypeName(c.type)) + " " + std::to_string(c.reply));
        // The cases share one card and one framework, so what the last case left behind is cleared
        // first.
        card.frames.clear();
        Framework().lastError = 0;
        card.Value(0x20, c.reply);
        Use(c.type);
        EXPECT_EQ(RunSetup(), c.answer);
        EXPECT_EQ(Framework().lastError, c.error);
        const auto opcodes = card.Opcodes();
        // Guards the range below, which would run past the end if fewer commands were sent. The
        // comparison covers the opening commands only; later ones are not checked here.
        ASSERT_GE(opcodes.size(), c.firstOpcodes.size());
        EXPECT_EQ(std::vector<uint8_t>(opcodes.begin(), opcodes.begin() + static_cast<long>(c.firstOpcodes.size())),
                  c.firstOpcodes);
    }
    // The card still gives the last case's reply, firmware 0x21 on target 'C', so the 830 gets as
    // far as the rate: 0x4B00 is 19200.
    card.frames.clear();
    Use(TYPE_830);
    EXPECT_EQ(RunSetup(), 1);
    EXPECT_EQ(*card.Frame(0xF5), (std::vector<uint8_t>{0xF5, 5, 12, 2, 4, 0x00, 0x4B}));  // 19200
}

TEST_F(QuillonMachines, ExposureCoding)
{
    settings.Opegfilter = 1;
    settings.Opegfocus = 195;
    settings.Opegbias = 100;
    Use(TYPE_630);
    PageRecord& page = Framework().page;
    page.Exposure = 300;
    // One byte for each part, from the top: 0x04 for filter 1, 0xC3 for focus 195, 0x64 for bias
    // 100 and 0xFF for the exposure. 300 does not fit a byte and is limited to 255, and the
    // limited value is written back to the page.
    EXPECT_EQ(static_cast<uint32_t>(CodeExposure(page, 1, 195, 100)), 0x04C364FFu);
    EXPECT_EQ(page.Exposure, 255);

    // A 500 R page with exposure -1 sends none; with 120 it sends it as it is.
    for (const int32_t exposure : {-1, 0, 120}) {
        // Without this, the 0x83 lookup could find a frame from an earlier round. An exposure of 0
        // sends none, just like -1.
        card.frames.clear();
        Use(TYPE_500_R);
        page.Exposure = exposure;
        EXPECT_EQ(RunSetup(), 1);
        if (exposure == 120)
            EXPECT_EQ(*card.Frame(0x83), FrameWith(0x83, {120, 0}));
        else
            EXPECT_EQ(card.Frame(0x83), nullptr) << exposure;
    }
}

// The 630 waits for its back-end and loads its software; with no download file next to
// the plug-in the download fails and so does the page, with class 4 number 8.
TEST_F(QuillonMachines, The630DownloadsItsSoftwareFirst)
{
    // The answers are used in order: done for the serial rate, then a waiting response for the
    // set-up's back-end status and another for the thread's.
    card.statuses[0xF5] = {CARD_DONE, CARD_RESPONSE_WAITING, CARD_RESPONSE_WAITING};
    Use(TYPE_630);
    InitDeviceSetupFSM(&context);
    int r = 0;
    // Steps the machine by hand so that the download's thread can finish before each step, which
    // keeps the order of commands fixed. WaitEnded must also return true before a download has
    // begun. The limit of 200 keeps a stuck machine from looping forever.
    for (int i = 0; i < 200 && r == 0; ++i) {
        ASSERT_TRUE(Download().WaitEnded(std::chrono::seconds(60)));
        r = ServiceDeviceSetupFSM(&context);
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(Framework().lastError, ErrorWord(RECORDER_CLASS, DOWNLOAD_FAILED));
    EXPECT_FALSE(Download().Running());
    // Serial rate, the set-up's back-end status, the thread's; nothing else.
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x20, 0xF5, 0xF5, 0xF5}));
}

TEST_F(QuillonMachines, A630WhoseBackEndDoesNotAnswerFails)
{
    Use(TYPE_630);
    // The reply starts with the error's class and number, 2 and 7, followed by its text; the
    // set-up passes the recorder's own error on instead of DOWNLOAD_FAILED.
    card.Text(0x2C, {2, 7, 'D', 'o', 'w', 'n'});
    EXPECT_EQ(RunSetup(), -1);
    EXPECT_EQ(Framework().lastError, ErrorWord(2, 7));
    EXPECT_FALSE(Download().Running());
}

TEST_F(QuillonMachines, StartPageAdvancesWithoutALength)
{
    Use(TYPE_300);
    Framework().page.PostPageFeed = 480;
    context.linesImaged = 100;
    // The set-up is initialised but not run, so the opcodes below come from the start page machine
    // alone.
    InitDeviceSetupFSM(&context);
    EXPECT_EQ(RunStartPage(), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x85, 0x86, 0x81, 0xF1, 0x07, 0x26, 0xF2}));
    EXPECT_EQ(card.Frame(0x45), nullptr);
}

TEST_F(QuillonMachines, AbortAndEndOfJob)
{
    // The flag picks the first command, 0x10 without it and 0x26 with it; both runs end with 0xF2.
    EXPECT_EQ(RunAbort(false), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x10, 0xF2}));
    card.frames.clear();
    EXPECT_EQ(RunAbort(true), 1);
    EXPECT_EQ(card.Opcodes(), (std::vector<uint8_t>{0x26, 0xF2}));
}

// The menu's download needs the card to itself; its other entries send nothing.
TEST_F(QuillonMachines, TheMenuDownloadWaitsForNoPage)
{
    Use(TYPE_630);
    PluginMenuOption advance{0};
    EXPECT_EQ(DoMenuOption(&context, &advance), PLUGIN_HANDLED);
    PluginMenuOption download{MENU_DOWNLOAD};
    EXPECT_EQ(DoMenuOption(&context, &download), PLUGIN_NOT_HANDLED);  // a page has the card open
    // The same class and number a page gets when its download fails, so the text is what tells
    // this case apart. The refusal comes before a command is sent or a thread is left running.
    EXPECT_EQ(Framework().lastError, ErrorWord(RECORDER_CLASS, DOWNLOAD_FAILED));
    EXPECT_EQ(Framework().lastErrorText, "Can't open interface to recorder");
    EXPECT_TRUE(card.frames.empty());
    EXPECT_FALSE(Download().Running());
}

// A page that comes while a download has the card waits for it before its first command.
TEST_F(QuillonMachines, APageWaitsForTheDownload)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("quillon-wait-" + std::to_string(::getpid()) + ".DLD");
    // The pause of 600 seconds keeps the download running through the steps below until it is
    // stopped.
    std::ofstream(file) << "WAIT:600\n0A1B\n";
    Download().Start(file, true, nullptr);
    // A 300 needs no download of its own, yet it waits too: the card is shared, whichever type the
    // page is for.
    Use(TYPE_300);
    InitDeviceSetupFSM(&context);
    // A result of 0 means the machine is still at work. EXPECT is used here because a failing
    // ASSERT would leave the test before the shared download is stopped.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ServiceDeviceSetupFSM(&context), 0);
    EXPECT_TRUE(card.frames.empty());
    // Frees the card, after which a complete set-up goes through with 0x20 as its first command.
    Download().Stop();
    std::filesystem::remove(file);
    EXPECT_EQ(RunSetup(), 1);
    EXPECT_EQ(card.Opcodes().front(), 0x20);
}

// The DENSY recorders' one footage is the film taken up.
TEST_F(QuillonMachines, MediaStatusOfTheDensyRecorders)
{
    // Footage is set in tenths, so 1205 and 30 read as 120.5 and 3.0, and -1 stands for unknown.
    // For the DENSY types the first figure moves from supply to takeup and the second is dropped.
    const struct {
        uint32_t type;
        bool known;
        float supply, takeup;
    } cases[] = {
        {TYPE_DENSY_300, true, -1.0f, 120.5f}, {TYPE_DENSY_500, true, -1.0f, 120.5f},
        {TYPE_DENSY_500, false, -1.0f, -1.0f}, {TYPE_300, true, 120.5f, 3.0f},
    };
    for (const auto& c : cases) {
        Use(c.type);
        // Clears the footage of the case before, or the case with nothing known would report old
        // figures.
        Framework().footageKnown = false;
        if (c.known)
            SetMediaFootage(1205, 30);
        MediaStatusParams status{};
        // GetMediaStatus reaches the quillon adjustment through the module's table, so the hook
        // has to be in place for the figures below to mean anything.
        ASSERT_EQ(ThisDeviceModule().AdjustMediaStatus, AdjustMediaStatus);
        EXPECT_EQ(GetMediaStatus(&status), PLUGIN_HANDLED);
        EXPECT_FLOAT_EQ(status.supply, c.supply) << c.type;
        EXPECT_FLOAT_EQ(status.takeup, c.takeup) << c.type;
    }
}

TEST(QuillonTables, TypesSettingsMenusAndErrors)
{
    // A sample of the types against the table. The value in last is the resolution at count - 1,
    // which ties the count to the list; points is the width x 72, as in 18 x 72 = 1296 for type 0.
    const struct {
        uint32_t type;
        const char* name;
        uint32_t kind, count, points, supported;
        int32_t last, exposure;
        float width, length;
    } cases[] = {
        {0, "quillon LI2 Only", 1, 10, 1296, 1, 3387, 425, 18.0f, 0.0f},
        {3, "quillon DENSY 300", 1, 3, 864, 1, 2540, 425, 12.0f, 0.0f},
        {8, "quillon 630", 0x1440, 3, 1368, 1, 3251, 425, 19.0f, 17.7f},
        {10, "quillon 930", 0x1440, 3, 2124, 0, 3251, 0, 29.0f, 43.3f},
        {11, "quillon 330", 1, 7, 864, 1, 3387, 425, 12.0f, 0.0f},
    };
    for (const auto& c : cases) {
        deviceCapabilities caps{};
        deviceConfig config{};
        CopyCapAndConfig(&caps, &config, c.type);
        EXPECT_STREQ(caps.typeName, c.name);
        EXPECT_EQ(caps.kindWord, c.kind) << c.name;
        EXPECT_EQ(caps.xCount, c.count) << c.name;
        EXPECT_EQ(caps.xResolutions[c.count - 1], c.last) << c.name;
        EXPECT_EQ(caps.maxWidthPoints, c.points) << c.name;
        EXPECT_EQ(caps.exposureSupported, c.supported) << c.name;
        EXPECT_FLOAT_EQ(caps.maxWidth, c.width);
        EXPECT_FLOAT_EQ(caps.maxLength, c.length);
        EXPECT_EQ(config.defaultExposure, c.exposure) << c.name;
        // The type number travels inside the capabilities, next to the figures it selected.
        EXPECT_EQ(caps.deviceFlags[1], c.type);
    }
    // Size and tail offset repeat the static_asserts on QuillonSettings; the module's table has to
    // name the same layout.
    EXPECT_EQ(ThisDeviceModule().settingsSize, 240u);
    EXPECT_EQ(ThisDeviceModule().tailOffset, 92u);
    EXPECT_EQ(ThisDeviceModule().deviceCode, 67u);
    EXPECT_STREQ(DefaultSettings().VovaNX5CardSelection, "NX5 Card A");
    EXPECT_EQ(DefaultSettings().Opegfocus, 195);
    ASSERT_EQ(Dialogs()[0].templateId, 400u);
    const auto objects = Dialogs()[0].objects;
    ASSERT_EQ(objects.size(), 9u);
    // Adjusts a copy, since the dialog's own items are const and shared, and writes one mark per
    // item: x for disabled, a dot for enabled. For the 300 that disables items 4, 5, 7, 8 and 9 of
    // the nine.
    const auto disabled = [&](uint32_t type) {
        deviceCapabilities t{};
        CopyCapAndConfig(&t, nullptr, type);
        std::vector<Doobri> copy(objects.begin(), objects.end());
        AdjustDoobris(copy.data(), static_cast<uint32_t>(copy.size()), t);
        std::string marks;
        for (const Doobri& o : copy)
            marks += o.state & DOOBRI_DISABLED ? 'x' : '.';
        return marks;
    };
    EXPECT_EQ(disabled(TYPE_630), ".........");
    EXPECT_EQ(disabled(TYPE_300), "...xx.xxx");

    // GetMenuOption is given only an index, so the type has to be set up as the framework's
    // selected device first. Four indexes are asked for, one more than the 630's three entries, so
    // an extra entry would show up.
    const auto menu = [](uint32_t type) {
        ResetFramework();
        deviceConfig config{};
        CopyCapAndConfig(&Framework().selected, &config, type);
        Framework().deviceSelected = true;
        std::string entries;
        for (uint32_t i = 0; i < 4; ++i) {
            PluginMenuOptionQuery q{};
            q.index = i;
            GetMenuOption(&q);
            // The query starts zeroed, so an index without an entry leaves the text empty and is
            // skipped.
            if (q.text[0])
                entries += std::string(q.text) + ";";
        }
        return entries;
    };
    EXPECT_EQ(menu(TYPE_830), "");
    EXPECT_EQ(menu(TYPE_930), "");
    EXPECT_EQ(menu(TYPE_300), "Advance film;Advance and cut;");
    EXPECT_EQ(menu(TYPE_630), "Advance film;Advance and cut;Download 630;");
    // Drops the device selected by the last call, so that later tests do not inherit it.
    ResetFramework();

    const auto errors = ErrorTable();
    // Counts the recorder's entries alone, as the table holds other classes too; adding or
    // removing a recorder error means changing the 195. The closing entry of the card's class has
    // to stay last.
    size_t recorder = 0;
    for (const ErrorTableEntry& e : errors)
        recorder += e.errorClass == RECORDER_CLASS;
    EXPECT_EQ(recorder, 195u);
    EXPECT_EQ(errors.back().errorClass, ERROR_CLASS_CARD_END);

    // The number matters as well as the class: at the same origin, class 4 number 1 is a warning
    // while numbers 2 and 14 are severe.
    const struct {
        uint32_t errorClass, number;
        int origin;
        uint32_t status;
    } severity[] = {
        {4, 1, ORIGIN_DEVICE_SETUP, STATUS_WARNING}, {4, 126, ORIGIN_START_PAGE, STATUS_SEVERE},
        {4, 2, ORIGIN_DEVICE_SETUP, STATUS_SEVERE},  {2, 128, ORIGIN_ABORT, STATUS_WARNING},
        {5, 4, ORIGIN_START_PAGE, STATUS_WAIT},      {4, 14, ORIGIN_DEVICE_SETUP, STATUS_SEVERE},
    };
    for (const auto& c : severity)
        EXPECT_EQ(ErrorStatus(c.errorClass, c.number, c.origin), c.status) << c.errorClass << "/" << c.number;
}

}  // namespace
}  // namespace vq::quillon::test
