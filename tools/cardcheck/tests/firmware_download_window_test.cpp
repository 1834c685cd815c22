// The firmware downloads from cardcheck's menus, offscreen, as an engineer runs them: the
// entry clicked, a file picked in the dialog, the progress window's "Abort download"
// clicked while blocks go out; the log and the bytes the simulated devices got checked.
#include "devaccess/sim/sim_scsi.h"
#include "harness/setup/testing/modal_helper.h"
#include "tools/cardcheck/interface_firmware_download.h"
#include "tools/cardcheck/tests/cardcheck_window.h"
#include "tools/cardcheck/tests/firmware_fixture.h"

#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

namespace vq::cardcheck::test {
namespace {

using namespace vq::cardcheck::ui;
using namespace std::chrono_literals;

// A download runs from the menu entry through the file dialog to the progress window, which the
// frame hands out by download() while it exists and as null afterwards. The closing log line comes
// before the window goes, so tests that look at the frame afterwards wait for the line first and
// then for the null pointer.
class FirmwareDownloadWindow : public CardcheckWindow {
protected:
    QFileDialog* file_dialog()
    {
        QFileDialog* found = nullptr;
        wait_for([&] {
            // Looked up by object name as well as type, so that another file dialog of the frame
            // is not taken for this one.
            found = frame_->findChild<QFileDialog*>("downloadFileDialog");
            return found && found->isVisible();
        });
        return found;
    }
    void pick(const std::filesystem::path& path)
    {
        QFileDialog* dialog = file_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Download firmware");
        harness::testing::choose_file(*dialog, QString::fromStdString(path.string()));
        // QFileDialog declares accept() protected, while it is public in QDialog. The call through
        // the base is still virtual, so the file dialog's own handling of the choice runs.
        static_cast<QDialog*>(dialog)->accept();
    }
    // Tells only that the download is over: an aborted one logs this line too, so tests also look
    // for "End of file reached" or the abort message.
    bool complete() { return logged("==== Firmware download complete ===="); }
    std::string logged_with(const std::string& start)
    {
        // Returns the first entry that begins with the given text, or an empty string. rfind with
        // position 0 can match only at the very start.
        for (const LogEntry& e : frame_->doc().entries())
            if (e.text.rfind(start, 0) == 0)
                return e.text;
        return {};
    }
};

TEST_F(FirmwareDownloadWindow, AbortDownloadStopsAnInterfaceDownloadMidWay)
{
    sim_device("BirchmontSB0", {{"Console", "BOOT"}});
    auto card = devsim::card_for_unit("BirchmontSB0");
    // Large enough that the window is up long before the last block: 11 MB.
    const std::string records = srec_file(1000, 32);
    std::string firmware;
    for (int i = 0; i < 150; ++i)
        firmware += records;
    const auto path = write_file(dir_ / "nx5_main.srec", firmware);
    start();
    click_menu("&PCI", "Download firmware", "BirchmontSB0");
    QFileDialog* dialog = file_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(),
              QStringList({"Download Objects (srec/txt/jed/vme) (*.srec *.txt *.jed *.vme)", "Firmware files (*.srec)",
                           "Firmware in text files (*.txt)", "Lattice Jedec files (*.jed or *.vme) (*.jed *.vme)",
                           "All files(*.*)"}));
    pick(path);

    ASSERT_TRUE(wait_for([&] { return frame_->download() && frame_->download()->isVisible(); }));
    CDownloadProgressDlg* progress = frame_->download();
    EXPECT_FALSE(frame_->command(ID_PCI_DOWNLOAD_0)->isEnabled());  // one download at a time
    // The bar counts whole 128-byte blocks of the file as it is on disk, LF characters included; a
    // file of 1000 bytes would give 7.
    EXPECT_EQ(progress->bar()->maximum(), static_cast<int>(firmware.size() / 128));
    ASSERT_NE(progress->abort_button(), nullptr);
    EXPECT_EQ(progress->abort_button()->text(), "Abort download");
    QTest::mouseClick(progress->abort_button(), Qt::LeftButton);

    ASSERT_TRUE(wait_for([&] { return complete(); }));
    EXPECT_TRUE(logged("User requested abort!"));
    // The two messages exclude each other here: reaching the end of the file would mean that the
    // abort came too late to stop anything.
    EXPECT_FALSE(logged("End of file reached"));
    // What the card took is the start of the file without its LF characters, not all of it.
    const std::string sent = without_lf(firmware);
    const std::string took = card->console_firmware();
    // Shorter than the full data and equal to its beginning: together these show that the transfer
    // stopped midway without losing or reordering bytes before that point.
    EXPECT_LT(took.size(), sent.size());
    EXPECT_EQ(sent.compare(0, took.size(), took), 0);
    const std::string downloaded = logged_with("Downloaded ");
    ASSERT_FALSE(downloaded.empty());
    // "Downloaded " is 11 characters long, so the number starts at index 11, and stol stops at the
    // blank before "bytes".
    const long bytes = std::stol(downloaded.substr(11));
    // The tool's count may be ahead of what the card has taken, but not behind it, and it must
    // stay below the full length.
    EXPECT_GE(bytes, static_cast<long>(took.size()));
    EXPECT_LT(bytes, static_cast<long>(sent.size()));
    // The menu entry is checked only once the window is gone, since it stays disabled while a
    // download is on.
    ASSERT_TRUE(wait_for([&] { return frame_->download() == nullptr; }));
    EXPECT_TRUE(frame_->command(ID_PCI_DOWNLOAD_0)->isEnabled());
}

// The card's console open in the window: the download pauses it, so the console's timer
// does not take the card's answers, and opens it again afterwards.
TEST_F(FirmwareDownloadWindow, ADownloadWithTheCardsConsoleOpenPausesTheConsole)
{
    sim_device("BirchmontSB0", {{"Console", "BOOT"}});
    auto card = devsim::card_for_unit("BirchmontSB0");
    const std::string firmware = srec_file(40, 32);
    const auto path = write_file(dir_ / "nx5_main.srec", firmware);
    start();
    click_menu("&PCI", "Debugger", "BirchmontSB0");
    // The check mark on the Debugger entry shows that the console session is open; the same mark
    // is used at the end to see that it came back.
    ASSERT_TRUE(frame_->command(ID_PCI_DEBUGGER_0)->isChecked());
    click_menu("&PCI", "Download firmware", "BirchmontSB0");
    pick(path);
    ASSERT_TRUE(wait_for([&] { return complete(); }));
    EXPECT_TRUE(logged("Console of BirchmontSB0 paused for the download"));
    EXPECT_TRUE(logged("End of file reached"));
    // Equality over the full length shows that the download ran to its end although a console was
    // open when it began.
    EXPECT_EQ(card->console_firmware(), without_lf(firmware));
    ASSERT_TRUE(wait_for([&] { return frame_->download() == nullptr; }));
    EXPECT_TRUE(frame_->command(ID_PCI_DEBUGGER_0)->isChecked()) << "the console is open again";
}

TEST_F(FirmwareDownloadWindow, ACancelledFileChoiceIsLogged)
{
    sim_device("BirchmontSB0", {{"Console", "BOOT"}});
    start();
    click_menu("&PCI", "Download firmware", "BirchmontSB0");
    QFileDialog* dialog = file_dialog();
    ASSERT_NE(dialog, nullptr);
    static_cast<QDialog*>(dialog)->reject();
    ASSERT_TRUE(wait_for([&] { return logged("==== Download cancelled! ===="); }));
    // The state of the card is not even looked at when no file was chosen.
    EXPECT_FALSE(logged("==== Checking state of Single Board Card ===="));
}

TEST_F(FirmwareDownloadWindow, TheUtilitiesEntryLoadsTheRecordersStore)
{
    sim_device("DorvaneScsiPrinter0");
    auto recorder = devsim::scsi_recorder_for_unit("DorvaneScsiPrinter0");
    const std::string firmware = srec_file(3000, 32);
    const auto path = write_file(dir_ / "App_3_1.hex", firmware);
    start();
    click_menu("&Utilities", "", "Download Firmware");
    QFileDialog* dialog = file_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(), QStringList({"Hex files (*.hex)", "All files(*.*)"}));
    pick(path);
    ASSERT_TRUE(wait_for([&] { return complete(); }));
    EXPECT_TRUE(logged("Downloading Application_Storage"));
    // The count is the full file size, because this path sends the file unchanged; the interface
    // card's download leaves out the LF characters.
    EXPECT_TRUE(logged("Downloaded " + std::to_string(firmware.size()) + " bytes from file " + path.string()));
    std::string got;
    // The recorder keeps each buffer write separately, so the pieces are joined in the order they
    // came before they are compared with the file.
    for (const auto& w : recorder->buffer_writes())
        got.append(w.data.begin(), w.data.end());
    EXPECT_EQ(got, firmware);
}

TEST_F(FirmwareDownloadWindow, EnginedoctorsProgressWindowShowsItsNoteAndRunsTheDownloadThrough)
{
    sim_device("BirchmontSB0");
    auto card = devsim::card_for_unit("BirchmontSB0");
    const std::string firmware = srec_file(200);
    const std::string path = write_file(dir_ / "nx5.srec", firmware).string();
    std::vector<std::string> lines;
    FirmwareDownloadHooks gui;
    gui.log = [&](const std::string& line) { lines.push_back(line); };
    bool finished = false;
    // The dialog is deleted once its run is over, and QPointer then turns null instead of
    // dangling. Passing false leaves out the abort button.
    QPointer<CDownloadProgressDlg> dialog = new CDownloadProgressDlg(false, ENGINE_DOWNLOAD_TEXT, nullptr);
    EXPECT_EQ(dialog->abort_button(), nullptr);
    ASSERT_NE(dialog->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>()->text(), ENGINE_DOWNLOAD_TEXT);
    dialog->run(
        [path](const FirmwareDownloadHooks& hooks) {
            CInterfaceFirmwareDownload(hooks, 0, DownloadVariant::Enginedoctor, 1ms, 1ms).Download(&path);
        },
        gui, [&] { finished = true; });
    // Both conditions are needed: the hooks write to the locals lines and finished, so the test
    // must not return while the dialog could still call them.
    ASSERT_TRUE(wait_for([&] { return finished && dialog.isNull(); }));
    EXPECT_EQ(card->console_firmware(), without_lf(firmware));
    // Stops the test with fewer than three lines, where the unsigned size() - 3 below would wrap
    // round to a huge index.
    ASSERT_GE(lines.size(), 3u);
    // The byte count is the third line from the end and leaves out the LF characters, in line with
    // what the card received.
    EXPECT_EQ(lines[lines.size() - 3], "Downloaded " + std::to_string(without_lf(firmware).size()) + " bytes from file " + path);
}

}  // namespace
}  // namespace vq::cardcheck::test
