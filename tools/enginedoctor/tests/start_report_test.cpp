// enginedoctor's document: the start report on simulated engines and cards, the settings
// block in "dorvane33.ini", and the console session on card 0.
#include "platform/tests/test_support.h"
#include "tools/enginedoctor/tests/enginedoctor_fixture.h"

#include "platform/ini.h"
#include "tools/enginedoctor/engine_console.h"
#include "tools/enginedoctor/start_report.h"

#include <chrono>
#include <fstream>

namespace vq::enginedoctor::test {
namespace {

using namespace std::chrono_literals;

class EngineStartReport : public EnginedoctorFixture {
protected:
    // Runs the report without a window. No program path is set, so the driver version in these
    // tests is 0.0.0.0.
    static void run(CEngineDiagDoc& doc, std::vector<std::string>* boxes = nullptr)
    {
        StartOptions o;
        o.console_wait = 1ms;
        // The pointer is captured by value and may be null, in which case the box texts are
        // dropped; the log still has them.
        o.message_box = [boxes](const std::string& text) {
            if (boxes)
                boxes->push_back(text);
        };
        run_start_report(doc, o);
    }
};

TEST_F(EngineStartReport, AnEngineIsReportedWithItsIdentityAndType)
{
    engine("sdp-a2500v");
    CEngineDiagDoc doc;
    std::vector<std::string> boxes;
    run(doc, &boxes);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(doc.recorder_found);
    EXPECT_EQ(doc.engine_type, ENGINE_SDP_A2500V);
    // The revision is kept as a number, 123, and gets its leading zero back where it is printed as
    // "0123".
    EXPECT_EQ(doc.revision, 123);
    EXPECT_EQ(doc.rom2, 205);
    const std::vector<std::string>& l = doc.lines();
    ASSERT_GE(l.size(), 3u);
    // The rest of this line is the compile time and date, so just its start can be compared;
    // likewise the next line ends in the running kernel's version.
    EXPECT_EQ(l[0].rfind("enginedoctor version 3.5; ", 0), 0u) << l[0];
    EXPECT_EQ(l[1].rfind("Linux, version ", 0), 0u) << l[1];
    // The identity texts keep their padding: "RUZ" fills 8 characters and the product id 16, so
    // the trailing blanks are part of the expected lines.
    const std::vector<std::string> in_order = {
        " ",
        " ======== Standard Inquiry Data ========",
        "Found SCSI Printer: DorvaneScsiPrinter0, at Scsi ID: 4",
        "Product Revision Level: 0123",
        "==== Standard Inquiry Page ====",
        "DeviceType   2",
        "VendorId     RUZ     ",
        "ProductId    SDP-a2500V      ",
        "ProductRev   0123",
        "BirchmontSB.sys driver is not loaded",
        "===================================================",
    };
    // Each search begins at the previous match, not after it. Other lines may stand between, but
    // two equal entries in a row would both match one line, so the list must not repeat itself.
    auto at = l.begin();
    for (const std::string& line : in_order) {
        at = std::find(at, l.end(), line);
        ASSERT_NE(at, l.end()) << "missing or out of order: \"" << line << "\"";
    }
    EXPECT_FALSE(doc.has_line("No SCSI printers found on system"));
}

// The type is taken from the product id whatever its letter case; with two recorders the
// last one's type stays.
TEST_F(EngineStartReport, TheLastRecorderFoundGivesTheType)
{
    // The part after the slash becomes the product id, here 12 characters padded with 4 blanks,
    // and text after the model name does not spoil the match. Unit 1 is read second, so its type 3
    // replaces type 2.
    engine("engine/sdp-A2500v X", "", 0);
    engine("engine/pf-r3051VI", "", 1);
    CEngineDiagDoc doc;
    run(doc);
    EXPECT_EQ(doc.engine_type, ENGINE_PF_R3051VI);
    EXPECT_TRUE(doc.has_line("Found SCSI Printer: DorvaneScsiPrinter1, at Scsi ID: 4"));
    EXPECT_TRUE(doc.has_line("ProductId    sdp-A2500v X    "));
}

TEST_F(EngineStartReport, NoRecorderAndNoCard)
{
    CEngineDiagDoc doc;
    run(doc);
    EXPECT_FALSE(doc.recorder_found);
    EXPECT_TRUE(doc.has_line("No SCSI printers found on system"));
    EXPECT_TRUE(doc.has_line("BirchmontSB.sys driver is not loaded"));
    EXPECT_EQ(doc.interface_cards.opened, 0);
    // Finding nothing does not cut the report short: the separator still ends it, unlike after an
    // unreadable system line.
    EXPECT_EQ(doc.lines().back(), "===================================================");
}

// The single-board cards as the card tool finds them, in the engine tool's words.
TEST_F(EngineStartReport, SingleBoardCardsInTheEngineToolsWords)
{
    sim_device("BirchmontSB0", {{"Model", "halyard/Quasar"}});
    // This console setting makes the card count as opened but not loaded, so it is included in the
    // two cards found and gets its own text.
    sim_device("BirchmontSB1", {{"Console", "BOOTHIGH"}});
    CEngineDiagDoc doc;
    run(doc);
    EXPECT_EQ(doc.interface_cards.opened, 2);
    EXPECT_TRUE(doc.interface_cards.found);
    EXPECT_TRUE(has_prefix(doc, "BirchmontSB.sys driver is loaded.  Version is "));
    const auto& l = doc.lines();
    // Just the start and the EPLD part are checked, which leaves the firmware's name and version
    // open.
    EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](const std::string& x) {
        return x.rfind("BirchmontSB0 is running ", 0) == 0 && x.find("with EPLD 0x") != std::string::npos;
    }));
    EXPECT_TRUE(doc.has_line("Found and opened BirchmontSB1, board not loaded"));
    // Going by the expected line, the first byte is the version with one digit in each half, 0x21
    // for 2.1; the third is the EPLD and the last the firmware number, chosen here so that the
    // "unknown firmware" text is used.
    const uint8_t unknown[4] = {0x21, 'T', 0x05, 24};
    EXPECT_EQ(cardcheck::sb_firmware_line(3, std::span<const uint8_t, 4>(unknown), ENGINE_SB_TEXTS),
              "BirchmontSB3 is running unknown firmware #24 version 2.1 (0x21) for halyard target with EPLD 0x05");
}

TEST(EngineSystemLine, KernelReleasesInTheSystemLine)
{
    // The Darwin row has a release that parses well, so it shows that the system's name alone is
    // enough to give an empty line. The "unknown" row fails on the release instead.
    const struct {
        const char* system;
        const char* release;
        const char* line;
    } cases[] = {
        {"Linux", "6.1.0-18-amd64", "Linux, version 6.1, build 18"},
        {"Linux", "6.5.3", "Linux, version 6.5, build 3"},
        {"Linux", "5.10", "Linux, version 5.10, build 0"},
        {"Linux", "unknown", ""},
        {"Darwin", "23.1.0", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(system_version_line(c.system, c.release), c.line) << c.release;
}

class EngineSettingsFile : public EnginedoctorFixture {};

TEST_F(EngineSettingsFile, DefaultsReadAndEveryKeyWrittenInItsForm)
{
    // There is no file yet, so this read must return the struct's defaults and not fail.
    EngineSettings s = read_engine_settings("dorvane33.ini");
    EXPECT_EQ(s.debug_word, 0u);
    EXPECT_EQ(s.plate_burnout, 1);
    EXPECT_EQ(s.disable_clipping, 1);
    EXPECT_EQ(s.scsi_block_size, 64);
    EXPECT_EQ(s.scsi_blocks, 4);

    // The key is spelt "SCSI Log Level" here and asked for as "Scsi Log Level" below, so key names
    // must match whatever their letter case.
    std::ofstream("dorvane33.ini") << "[General]\r\nDebug Level=0x13\r\nSCSI Log Level=0x1F\r\nScsi Blocks=9\r\n";
    s = read_engine_settings("dorvane33.ini");
    EXPECT_EQ(s.debug_word, 0x13u);
    EXPECT_EQ(s.scsi_log_level, 0x1Fu);
    EXPECT_EQ(s.scsi_blocks, 9);

    s.ignore_right_margin = 1;
    std::string error;
    // Zero for both numbers means not known, so their two keys must be left out and not written as
    // 0.
    ASSERT_TRUE(write_engine_settings("dorvane33.ini", s, 0, 0, &error)) << error;
    // The fallback "-" is a value none of these keys is written with, so it tells an absent key
    // from a written one.
    const auto value = [](const char* key) { return platform::profile_string("General", key, "-", "dorvane33.ini"); };
    EXPECT_EQ(value("Debug Level"), "0x13");
    EXPECT_EQ(value("Ignore Right Margin"), "1");
    EXPECT_EQ(value("Plate Burnout"), "1");
    EXPECT_EQ(value("Scsi Log Level"), "0x1F");
    EXPECT_EQ(value("Scsi Block Size"), "64");
    EXPECT_EQ(value("Product Revision Level"), "-") << "unknown revision: not written";
    EXPECT_EQ(value("Ineffective Length te"), "-");

    // The two ROM versions lie on either side of the step: 199 still gives length 5 and 200
    // already gives 8.
    for (const auto& [rom2, length] : {std::pair{199, "5"}, std::pair{200, "8"}}) {
        ASSERT_TRUE(write_engine_settings("dorvane33.ini", s, 123, rom2, &error));
        EXPECT_EQ(value("Product Revision Level"), "0123");
        EXPECT_EQ(value("Ineffective Length te"), length) << rom2;
    }
}

// A settings file that cannot be written (here a folder of that name) fails the close with
// the reason.
TEST_F(EngineSettingsFile, AnUnwritableFileFailsTheCloseWithTheReason)
{
    // Opening a folder for writing fails whatever rights the user has, which makes the case
    // repeatable.
    std::filesystem::create_directory("taken.ini");
    // Making the document reads the same path, so that read has to get over a folder; the error is
    // reported at the close.
    CEngineDiagDoc doc("taken.ini");
    std::string error;
    EXPECT_FALSE(doc.close(&error));
    EXPECT_FALSE(error.empty());
}

// Drives the console without a window: the callback records whether the timer should run, and the
// tests call on_timer() themselves in its place.
class EngineConsoleSession : public EnginedoctorFixture {
protected:
    void SetUp() override
    {
        EnginedoctorFixture::SetUp();
        doc_ = std::make_unique<CEngineDiagDoc>();
        console_ = std::make_unique<EngineConsole>(*doc_, [this](bool on) { timer_on_ = on; });
    }
    void TearDown() override
    {
        // The console refers to the document, so it goes first, in the reverse order of SetUp.
        console_.reset();
        doc_.reset();
        EnginedoctorFixture::TearDown();
    }
    void type(const std::string& keys)
    {
        // Keys arrive one character at a time, with backspace and Return as '\b' and '\r', as the
        // view would pass them on.
        for (char c : keys)
            console_->on_char(c);
    }
    // Timer ticks until the log holds `line`, or a generous deadline passes.
    bool tick_until(const std::string& line)
    {
        // The card answers in its own time and the console takes up text on a tick, so each poll
        // makes one tick before looking. The line must match as a whole.
        return platform::test::wait_until(
            [&] {
                console_->on_timer();
                return doc_->has_line(line);
            },
            20s);
    }

    std::unique_ptr<CEngineDiagDoc> doc_;
    std::unique_ptr<EngineConsole> console_;
    bool timer_on_ = false;
};

TEST_F(EngineConsoleSession, TypedLinesGoToCardZeroAndItsAnswerIsLogged)
{
    sim_device("BirchmontSB0");
    console_->toggle();
    EXPECT_TRUE(console_->open());
    EXPECT_EQ(console_->card(), 0);
    EXPECT_TRUE(timer_on_);
    // The backspace removes the Q, so H, E, L, P remain and the echo shows the corrected word.
    type("HELQ\bP");
    EXPECT_EQ(doc_->lines(), (std::vector<std::string>{"HELP"})) << "the echo is the last line";
    type("\r");
    ASSERT_TRUE(tick_until("GO\trun from an address"));
    // The console's answer begins with CR LF: one empty line, as each CR LF ends one line;
    // its prompt waits for its line end.
    EXPECT_EQ(doc_->lines(), (std::vector<std::string>{"HELP", "", "HELP\tthis list", "VER\tfirmware version",
                                                       "GO\trun from an address"}));
    // The second toggle ends the session: the timer stops and the card number goes back to -1.
    console_->toggle();
    EXPECT_FALSE(console_->open());
    EXPECT_FALSE(timer_on_);
    EXPECT_EQ(console_->card(), -1);
}

TEST_F(EngineConsoleSession, WithoutASessionAnEmptyLineIsLoggedAndTypingEchoes)
{
    // The console was never toggled on, so these keys reach no card and what is seen is the echo
    // alone.
    type("\r");
    EXPECT_EQ(doc_->lines(), (std::vector<std::string>{""}));
    type("AB\r");
    EXPECT_EQ(doc_->lines(), (std::vector<std::string>{"", "AB"})) << "the typed line stays as it was echoed";
    // Deleting the one character typed takes its echo line away too, so the log is as it was
    // before.
    type("X\b");
    EXPECT_EQ(doc_->lines(), (std::vector<std::string>{"", "AB"}));
    // Of 300 characters the line keeps the first 256 and drops the rest; had it wrapped, the last
    // line would hold 44.
    type(std::string(300, 'z'));
    EXPECT_EQ(doc_->lines().back(), std::string(256, 'z'));
}

}  // namespace
}  // namespace vq::enginedoctor::test
