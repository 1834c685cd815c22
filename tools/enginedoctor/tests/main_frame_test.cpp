// enginedoctor's window offscreen on the simulated engine and card, driven as an engineer
// drives it: menus clicked, file dialogs answered, keys typed into the log view; and the
// service loop end to end: the self-tests with one failing, the error log, the system data
// saved to a file and downloaded back.
#include "tools/enginedoctor/tests/enginedoctor_fixture.h"

#include "devaccess/sim/sim_card.h"
#include "platform/ini.h"
#include "tools/cardcheck/tests/firmware_fixture.h"
#include "tools/enginedoctor/engine/engine_file_header.h"
#include "tools/enginedoctor/engine_self_test.h"
#include "tools/enginedoctor/ui/engine_diag_view.h"
#include "tools/enginedoctor/ui/main_frame.h"
#include "tools/enginedoctor/ui/settings_sheet.h"
#include "tools/tests/dialog_palette.h"
#include "tools/tests/menu_driver.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <fstream>

namespace vq::enginedoctor::test {
namespace {

using namespace vq::enginedoctor::ui;
using tools::test::wait_for;
using namespace std::chrono_literals;

// Each test sets up its simulated devices and its settings file before start(), because the
// window's document reads both as it comes up. After that the test acts through menus, dialogs and
// keys and judges by the log, the command states and what the simulated device received.
class EnginedoctorWindow : public EnginedoctorFixture {
protected:
    // The ASSERT returns from this function alone, so a test goes on after a failed exposure with
    // the failure recorded; it also requires the void return type.
    void start()
    {
        StartOptions options;
        // A short wait keeps the card walk from spending the default 250 ms on a silent console.
        options.console_wait = 1ms;
        frame_ = std::make_unique<CMainFrame>(options);
        frame_->resize(900, 900);
        frame_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
        // Shift carries no character, so the view gets a key event without anything being typed
        // into the log.
        QTest::keyClick(frame_->view(), Qt::Key_Shift);
    }
    void TearDown() override
    {
        // Destroying the window closes its document, which writes dorvane33.ini. That has to
        // happen while the private folder and the simulated devices still exist, so it comes
        // before the base class's TearDown.
        frame_.reset();
        EnginedoctorFixture::TearDown();
    }
    void click_menu(const QString& title, const QString& entry)
    {
        tools::test::click_menu(*frame_, title, "", entry);
    }
    // Reads the state the action has now; the tests call update_commands() first so that it
    // reflects the document.
    bool enabled(int id) { return frame_->command(id)->isEnabled(); }
    // The lines from the first one starting with `head`.
    std::vector<std::string> lines_from(const std::string& head)
    {
        // The result is a copy that runs to the end of the log, not just to the end of a block,
        // and later log lines do not change it. It is empty when no line starts with `head`, so
        // callers check its size before indexing.
        const auto& l = frame_->doc().lines();
        auto at = std::find_if(l.begin(), l.end(), [&](const std::string& x) { return x.rfind(head, 0) == 0; });
        return {at, l.end()};
    }

    std::unique_ptr<CMainFrame> frame_;
};

TEST_F(EnginedoctorWindow, ServiceLoopSelfTestsErrorLogAndSystemDataSavedAndDownloadedBack)
{
    // The fault script answers test 33 with 4/0x40/0xA2 on every try, which the log shows packed
    // as 000440a2h. The other tests pass.
    engine("sdp-a2500v", "diagnostic=4/0x40/0xA2 test=33");
    // The engine is type 2, so "Protect Code 2" is the key that counts; without it the save and
    // the download below would stop before asking for a file.
    std::ofstream("dorvane33.ini") << "[General]\r\nProtect Code 2=K7Q2Z\r\n";
    start();
    frame_->update_commands();
    EXPECT_TRUE(enabled(32834)) << "Image Memory (GB) Check 3 on a type 2 engine";
    EXPECT_FALSE(enabled(32818)) << "HD Self Diagnosis 1 is type 0's";

    // The start report has already filled part of the log, so just the lines added by the menu
    // command are compared.
    const size_t before = frame_->doc().lines().size();
    click_menu("&Diagnostic Test", "Execute &All Tests");
    const std::vector<std::string> results(frame_->doc().lines().begin() + static_cast<long>(before),
                                           frame_->doc().lines().end());
    // Six tests give seven lines, since the failed one adds its explanation. The two lines after
    // it show that a failure does not stop the run.
    EXPECT_EQ(results, (std::vector<std::string>{
                           "Test \"Optical Test\" completed successfully",
                           "Test \"Line Memory Test\" completed successfully",
                           "Test \"3.3V DC Power Supply check\" completed successfully",
                           "Test \"Image Memory (in GB) check 1\" failed with status: 000440a2h",
                           "E516 Diagnostic error 21, DIMM check error while checking partial area of memory without "
                           "compression.",
                           "Test \"Image Memory (in GB) check 2\" completed successfully",
                           "Test \"Image Memory (in GB) check 3\" completed successfully",
                       }));
    // The test number is the last byte of the parameter list, which the log keeps behind the CDB.
    // Number 33 appears three times because a failing test is tried three times; the passing ones
    // are sent once.
    std::vector<uint8_t> numbers;
    for (const Bytes& c : diagnostics())
        numbers.push_back(c.back());
    EXPECT_EQ(numbers, (std::vector<uint8_t>{1, 2, 32, 33, 33, 33, 34, 35}));

    click_menu("&Engine", "&Dump Engine Log");
    const auto log = lines_from("=========== Error LOG Information Dump ===========");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "N0001 E501 Optical error");

    const std::string saved = (dir_ / "system.dat").string();
    {
        // The answerer has to exist before the click that opens the dialog. Its scope ends before
        // the next one is made, so two never compete for the same dialog.
        tools::test::FileDialogAnswerer answer(saved);
        click_menu("&Engine", "Save Engine System Data");
        EXPECT_EQ(answer.title, "Save engine system data as");
    }
    ASSERT_TRUE(frame_->doc().has_line("Engine system data written to " + saved));
    const std::string file = read_text(saved);
    // The saved file is a 512-byte header followed by the 16384 bytes of system data.
    ASSERT_EQ(file.size(), 512u + 16384u);
    ENGINE_FILE_HEADER header;
    ASSERT_TRUE(read_engine_header(std::vector<uint8_t>(file.begin(), file.end()), &header));
    EXPECT_EQ(header.buffer_id, 2);

    {
        tools::test::FileDialogAnswerer answer(saved);
        click_menu("&Engine", "Download Engine System Data");
        EXPECT_EQ(answer.title, "Download engine system data");
    }
    // Lines are taken from the download's own heading, so nothing the save logged can satisfy the
    // checks below.
    const auto download = lines_from("==== Begin engine system data download ====");
    ASSERT_FALSE(download.empty());
    EXPECT_EQ(download[1], "Prepare to download: " + saved);
    EXPECT_EQ(std::count(download.begin(), download.end(), "==== Download complete ===="), 1);
    // The simulated engine keeps the last image it was sent. The header must stay behind: what
    // arrives is 16384 bytes, equal to the file from offset 512 on, and goes to the buffer number
    // named in the header.
    const devsim::EngineDownload got = recorder()->last_download();
    EXPECT_TRUE(got.complete);
    EXPECT_EQ(got.buffer_id, 2);
    EXPECT_EQ(got.image.size(), 16384u);
    EXPECT_EQ(Bytes(got.image.begin(), got.image.end()), Bytes(file.begin() + 512, file.end()));
}

TEST_F(EnginedoctorWindow, ItsDialogsAreGreyWithBlackText)
{
    start();
    EXPECT_EQ(tools::test::dialog_colours_other_than_grey(), "");
}

TEST_F(EnginedoctorWindow, ACancelledSaveIsLoggedAndWritesNothing)
{
    engine("sdp-eco1630");
    // This engine is type 0, so the code goes under "Protect Code 0". Without it the save would
    // end before the dialog and there would be nothing to cancel.
    std::ofstream("dorvane33.ini") << "[General]\r\nProtect Code 0=A1B2C\r\n";
    start();
    tools::test::FileDialogAnswerer answer("");
    click_menu("&Engine", "Save Engine System Data");
    // Proves that the dialog was really opened, so the last log line comes from the cancel and not
    // from an earlier stop.
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(frame_->doc().lines().back(), "Storage of Engine System Data cancelled at user's request");
}

// Without the engine type's protect code the downloads and the save say so at once, before
// any file is asked for; a saved log is the File menu's first recent file.
TEST_F(EnginedoctorWindow, AMissingProtectCodeStopsTheDownloadBeforeAFileIsAsked)
{
    engine("sdp-eco1630");
    start();
    // The part of the message shared by the three commands; each row's outcome completes it. No
    // settings file is written in this test, so the key is missing.
    const std::string missing = "No protect code \"Protect Code 0\" (section \"General\" of dorvane33.ini) for "
                                "engine type 0; ";
    const struct {
        const char* entry;
        const char* outcome;
    } commands[] = {
        {"Download firmware", "download stopped"},
        {"Download Engine System Data", "download stopped"},
        {"Save Engine System Data", "engine system data not saved"},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.entry);
        // The two download commands log the same text, so the search starts at the lines each
        // click added. Searching the whole log would let the first command's line pass for the
        // second's.
        const size_t before = frame_->doc().lines().size();
        {
            // If a dialog did open, the answerer would name this file, and both answered() and the
            // file's existence would give it away.
            tools::test::FileDialogAnswerer answer((dir_ / "engine.bin").string());
            click_menu("&Engine", c.entry);
            EXPECT_FALSE(answer.answered()) << answer.title;
        }
        const auto& lines = frame_->doc().lines();
        EXPECT_NE(std::find(lines.begin() + static_cast<long>(before), lines.end(), missing + c.outcome), lines.end());
        EXPECT_FALSE(std::filesystem::exists(dir_ / "engine.bin"));
    }
    // The stop comes before the engine is touched as well: no buffer command reached it.
    EXPECT_TRUE(recorder()->buffer_commands().empty());

    // Saving the log needs no protect code, so the same window can still do it.
    const std::string saved = (dir_ / "engine.txt").string();
    {
        tools::test::FileDialogAnswerer answer(saved);
        click_menu("&File", "Save &As...");
        EXPECT_TRUE(answer.answered());
    }
    EXPECT_EQ(frame_->recent_files(), std::vector<std::string>{saved});
    EXPECT_TRUE(frame_->command(57616)->isVisible());
    EXPECT_EQ(frame_->windowTitle(), "engine.txt - enginedoctor");
}

TEST_F(EnginedoctorWindow, WithoutARecorderEveryRecorderCommandIsDisabled)
{
    start();
    frame_->update_commands();
    EXPECT_TRUE(frame_->doc().has_line("No SCSI printers found on system"));
    // A table entry with command 0 has no menu entry of its own and so no state to check.
    for (const SelfTest& t : self_tests()) {
        if (t.command != 0) {
            EXPECT_FALSE(enabled(t.command)) << t.name;
        }
    }
    // The range-for needs a braced list of one element type, which int() on each id guarantees.
    // The two interface commands belong here because no card is simulated either.
    for (int id : {int(ID_EXECUTE_ALL_TESTS), int(ID_DUMP_ENGINE_LOG), int(ID_DUMP_SYSTEM_DATA),
                   int(ID_SAVE_SYSTEM_DATA), int(ID_DUMP_STANDARD_INQUIRY), int(ID_DUMP_RUZ_INQUIRY),
                   int(ID_DUMP_SCSI_SPECIFICATION), int(ID_DUMP_MATERIAL), int(ID_DOWNLOAD_FIRMWARE),
                   int(ID_DOWNLOAD_SYSTEM_DATA), int(ID_ATTACH_DEBUGGER), int(ID_DOWNLOAD_INTERFACE_FIRMWARE)})
        EXPECT_FALSE(enabled(id)) << id;
    for (int id : {32804, 32801, 32802})
        EXPECT_FALSE(enabled(id)) << "the unserved tool bar button " << id;
}

// The type-2 name in other letters still gives type 2; a type-3 engine has no system data.
TEST_F(EnginedoctorWindow, MenusFollowTheEngineType)
{
    engine("engine/sdp-A2500V");
    start();
    frame_->update_commands();
    EXPECT_EQ(frame_->doc().engine_type, ENGINE_SDP_A2500V);
    EXPECT_TRUE(enabled(32834));
    EXPECT_TRUE(enabled(ID_SAVE_SYSTEM_DATA));
    // The first window goes before its engine is forgotten. Unit 0 can then be set up as another
    // model, and start() builds a new document that reads the type afresh.
    frame_.reset();

    devsim::forget_scsi_recorders();
    engine("pf-r3051vi");
    start();
    frame_->update_commands();
    // This is image memory check 3, which type 2 has and type 3 lacks.
    EXPECT_FALSE(enabled(32834));
    EXPECT_TRUE(enabled(32833));
    for (int id : {ID_DUMP_SYSTEM_DATA, ID_SAVE_SYSTEM_DATA, ID_DOWNLOAD_SYSTEM_DATA})
        EXPECT_FALSE(enabled(id)) << id;
    EXPECT_TRUE(enabled(ID_DOWNLOAD_FIRMWARE));
}

TEST_F(EnginedoctorWindow, TheSettingsSheetChangesTheLevelBitsAndTheCloseWritesThem)
{
    // The word holds more than the level: 0x13 is level 3 plus the bit 0x10, which the edit must
    // leave alone.
    std::ofstream("dorvane33.ini") << "[General]\r\nDebug Level=0x13\r\n";
    start();
    click_menu("&Utilities", "Edit INI Settings...");
    CEngineSettingsSheet* sheet = nullptr;
    // The sheet may show after the click has returned, so its pointer is looked up on each poll
    // and kept in `sheet` once it is visible.
    ASSERT_TRUE(wait_for([&] { return (sheet = frame_->findChild<CEngineSettingsSheet*>()) && sheet->isVisible(); }));
    auto* level = sheet->pages()->widget(0)->findChild<QSpinBox*>("1000");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->value(), 3) << "bits 0-3 of the word";
    level->setFocus();
    // Selecting the old value makes the typed 6 replace it; otherwise the digit would be added to
    // the 3.
    level->selectAll();
    QTest::keyClicks(level, "6");
    QTest::mouseClick(sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return frame_->doc().has_line("Debug Level: 6"); }));
    // The heading is last but one, so exactly one line follows it: the changed setting alone is
    // logged, not the whole sheet.
    EXPECT_EQ(frame_->doc().lines().end()[-2], "------ Dorvane33.ini Settings ------");
    // Closing the window writes the file, so the key is read after this. Level 6 in the low four
    // bits with 0x10 kept gives 0x16.
    frame_.reset();
    EXPECT_EQ(platform::profile_string("General", "Debug Level", "-", "dorvane33.ini"), "0x16");
}

TEST_F(EnginedoctorWindow, TheInterfaceDebuggerTalksToCardZero)
{
    sim_device("BirchmontSB0");
    start();
    click_menu("&Interface", "Attach Interface Debugger");
    EXPECT_TRUE(frame_->command(ID_ATTACH_DEBUGGER)->isChecked());
    CEngineDiagView* view = frame_->view();
    EXPECT_TRUE(view->timer_running());
    view->setFocus();
    QTest::keyClicks(view, "HELP");
    // The typed text is echoed as the log's last line before anything is sent; Return then sends
    // it.
    EXPECT_EQ(frame_->doc().lines().back(), "HELP");
    QTest::keyClick(view, Qt::Key_Return);
    // The answer is fetched by the view's timer, so it arrives some ticks after the key and has to
    // be waited for.
    ASSERT_TRUE(wait_for([&] { return frame_->doc().has_line("HELP\tthis list"); }));
    // The same menu entry ends the session, which must also stop the timer.
    click_menu("&Interface", "Attach Interface Debugger");
    EXPECT_FALSE(frame_->command(ID_ATTACH_DEBUGGER)->isChecked());
    EXPECT_FALSE(view->timer_running());
}

// The interface firmware goes to card 0 off the window's thread; its lines reach the log in
// order and the card's monitor took the whole file.
TEST_F(EnginedoctorWindow, InterfaceFirmwareGoesToCardZero)
{
    sim_device("BirchmontSB0", {{"Console", "MAIN"}});
    start();
    const std::string firmware = cardcheck::test::srec_file(12);
    const std::string path = cardcheck::test::write_file(dir_ / "nx5.srec", firmware).string();
    {
        tools::test::FileDialogAnswerer answer(path);
        click_menu("&Interface", "Download Interface Firmware");
        EXPECT_TRUE(answer.answered());
    }
    // The log is read without waiting, so the command must not return before its worker has
    // finished and its lines are in.
    const auto lines = lines_from("==== Begin firmware download ====");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Prepare to download: " + path);
    EXPECT_TRUE(frame_->doc().has_line("==== Firmware download complete ===="));
    EXPECT_EQ(frame_->doc().lines().back(), " ");
    auto card = devsim::card_for_unit("BirchmontSB0");
    // The start report's CR, then the download: into the boot block, the file, out again.
    EXPECT_EQ(card->console_written(),
              "\r" "\rGO 400\r\r\r" + cardcheck::test::without_lf(firmware) + "GO 400\r");
}

}  // namespace
}  // namespace vq::enginedoctor::test
