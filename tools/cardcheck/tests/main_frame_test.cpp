// The window offscreen, driven as an engineer drives it: menus clicked, keys typed into the
// log view, the dialogs filled in and their buttons clicked, the view grabbed.
#include "tools/cardcheck/tests/cardcheck_window.h"

#include "platform/ini.h"
#include "platform/tests/peer_tool.h"
#include "platform/tests/test_support.h"
#include "tools/cardcheck/board_addresses.h"
#include "tools/cardcheck/card_settings.h"
#include "tools/cardcheck/engineer_lock.h"
#include "tools/cardcheck/ui/board_address_dlg.h"
#include "tools/cardcheck/ui/card_diag_view.h"
#include "tools/cardcheck/ui/engineer_dlgs.h"
#include "tools/cardcheck/ui/main_frame.h"
#include "tools/cardcheck/ui/settings_sheet.h"
#include "tools/tests/dialog_palette.h"
#include "tools/tests/menu_driver.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPdfWriter>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <set>

namespace vq::cardcheck::test {
namespace {

// The colour is a COLORREF, with red in the lowest byte, while QRgb keeps red above green and
// blue, so the channels are compared one by one. 0x0000FF is red 255 here. The tolerance lets
// smoothed text match: a channel that is off by 59 still counts, one that is off by 60 does not.
bool near(QRgb pixel, uint32_t colorref)
{
    const int r = colorref & 0xFF, g = (colorref >> 8) & 0xFF, b = (colorref >> 16) & 0xFF;
    return std::abs(qRed(pixel) - r) < 60 && std::abs(qGreen(pixel) - g) < 60 && std::abs(qBlue(pixel) - b) < 60;
}

// Saved logs come back in the File menu, newest first and four at most, from one run to
// the next; one that is gone leaves the list with a message.
TEST_F(CardcheckWindow, ItsDialogsAreGreyWithBlackText)
{
    start();
    EXPECT_EQ(tools::test::dialog_colours_other_than_grey(), "");
}

TEST_F(CardcheckWindow, SavedLogsAreTheFileMenusRecentFiles)
{
    start();
    std::vector<std::string> saved;
    // Five saves go against a list that holds four, so log0.txt has to drop off the end.
    for (int i = 0; i < 5; ++i) {
        saved.push_back((dir_ / ("log" + std::to_string(i) + ".txt")).string());
        // The answerer is in place before the click that opens the file dialog. The check of
        // answered() then tells a dialog that never came up from a save that failed.
        tools::test::FileDialogAnswerer answer(saved.back());
        click_menu("&File", "", "Save &As...");
        ASSERT_TRUE(answer.answered());
        ASSERT_TRUE(std::filesystem::exists(saved.back()));
    }
    const std::vector<std::string> newest = {saved[4], saved[3], saved[2], saved[1]};
    EXPECT_EQ(frame_->recent_files(), newest);
    // The recent files take the commands from 57616, the newest, up to 57619, the fourth. The
    // number in the text follows the place in the list, not the file.
    EXPECT_EQ(frame_->command(57616)->text().toStdString(), "&1 " + saved[4]);
    EXPECT_EQ(frame_->windowTitle(), "log4.txt - cardcheck");

    // The first window is destroyed before the second one starts, so the list it shows can't come
    // from the old frame's memory.
    frame_.reset();
    start();
    EXPECT_EQ(frame_->recent_files(), newest);
    EXPECT_TRUE(frame_->command(57619)->isVisible());
    // The file goes while its entry is still in the menu; the list finds out when the entry is
    // picked. Three names are left, so the fourth command is hidden.
    std::filesystem::remove(saved[4]);
    frame_->command(57616)->trigger();
    EXPECT_EQ(frame_->boxes().back(), "Failed to open document " + saved[4] + ": it is no longer there");
    EXPECT_EQ(frame_->recent_files(), (std::vector<std::string>{saved[3], saved[2], saved[1]}));
    EXPECT_FALSE(frame_->command(57619)->isVisible());
    // After the removal the third command stands for saved[1]. Opening it moves it to the front
    // and keeps the order of the others: 3, 2, 1 becomes 1, 3, 2.
    frame_->command(57618)->trigger();
    EXPECT_EQ(frame_->recent_files(), (std::vector<std::string>{saved[1], saved[3], saved[2]}));
    EXPECT_EQ(frame_->windowTitle(), "log1.txt - cardcheck");
}

TEST_F(CardcheckWindow, ThePciConsoleFromTheMenuTakesKeysAndShowsItsAnswerInItsColour)
{
    // The device is set up before the window starts, and the Debugger menu then offers it under
    // this name.
    sim_device("BirchmontSB0");
    start();
    CCardDiagView* view = frame_->view();
    click_menu("&PCI", "Debugger", "BirchmontSB0");
    EXPECT_TRUE(frame_->command(ID_PCI_DEBUGGER_0)->isChecked());
    EXPECT_TRUE(view->timer_running());
    view->setFocus();
    QTest::keyClicks(view, "HELP");
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(wait_for([&] { return logged("HELP    this list"); }));
    // The count is taken once the HELP answer has begun to arrive. Ctrl+R must bring at least four
    // further lines on channel 1, whatever was there before.
    const size_t answered = texts(frame_->doc(), 1).size();
    QTest::keyClick(view, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(wait_for([&] { return texts(frame_->doc(), 1).size() >= answered + 4; }));

    // Every line is drawn in its channel's colour.
    const QImage image = view->viewport()->grab().toImage();
    const int lh = view->line_height(), dy = view->verticalScrollBar()->value();
    int checked = 0;
    std::set<int> channels;
    for (int i = 0; i < frame_->doc().count(); ++i) {
        const int top = (i + 1) * lh - dy;
        if (top < 0 || top + lh > image.height())
            continue;
        const LogEntry& e = frame_->doc().entries()[static_cast<size_t>(i)];
        bool seen = false;
        // One pixel near the channel's colour is enough, and the search stops there. On channels
        // other than 0 a pixel near black doesn't count, or a line wrongly drawn in black could
        // pass for one in a dark colour.
        for (int y = top; y < top + lh && !seen; ++y)
            for (int x = 10; x < std::min(image.width(), 400) && !seen; ++x)
                seen = near(image.pixel(x, y), channel_colour(e.channel)) && !(e.channel != 0 && near(image.pixel(x, y), 0));
        EXPECT_TRUE(seen) << "line " << i << " \"" << e.text << "\" channel " << e.channel;
        channels.insert(e.channel);
        ++checked;
    }
    // Lines out of sight are skipped, so without these two checks the loop could pass having
    // looked at nothing, or at a single channel.
    EXPECT_GT(checked, 10);
    EXPECT_TRUE(channels.count(LOG_ERROR) && channels.count(1) && channels.count(0));

    // The same menu entry closes the session again: its check mark goes and the view's timer
    // stops.
    click_menu("&PCI", "Debugger", "BirchmontSB0");
    EXPECT_FALSE(frame_->command(ID_PCI_DEBUGGER_0)->isChecked());
    EXPECT_FALSE(view->timer_running());
    // The prompt waiting for its line end stays the console's; the closing text is a line
    // of its own.
    const auto lines = texts(frame_->doc(), 1);
    // This has to be an ASSERT: with fewer than two lines the index below would wrap round and
    // read outside the vector.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "MAIN:");
    EXPECT_EQ(lines.back(), "Closing device session");
}

// The log printed as a PDF that qpdf counts the pages of: a short log on one page, a long one
// over as many as it needs, with the lines spaced for the printer only while it prints.
TEST_F(CardcheckWindow, TheLogPrintsOverAsManyPagesAsItNeeds)
{
    if (std::system("qpdf --version >/dev/null 2>&1") != 0)
        VQ_PEER_MISSING("qpdf");
    start();
    // The pages below are printed through the view directly, so this is where the test makes sure
    // that the frame has these three commands at all.
    for (const char* id : {"57607", "57609", "57606"})
        EXPECT_NE(frame_->command(std::atoi(id)), nullptr) << id;
    CCardDiagView* view = frame_->view();
    // Prints the log to a PDF named after the run. The view's own page count goes out through
    // pages and qpdf's count comes back as text with its line end, so that the two can be
    // compared.
    const auto print = [&](const std::string& name, int* pages) {
        const auto pdf = dir_ / (name + ".pdf");
        {
            // The writer has a block of its own because its destructor finishes the file. If it
            // were still alive, qpdf could be given an incomplete PDF.
            QPdfWriter writer(QString::fromStdString(pdf.string()));
            writer.setResolution(600);
            *pages = view->print(&writer);
        }
        // A factor left over from printing would go on spacing the lines on the screen for the
        // printer.
        EXPECT_EQ(view->print_factor(), 0.0);
        const auto log = dir_ / (name + ".qpdf.log");
        EXPECT_EQ(platform::test::run_program({"qpdf", "--show-npages", pdf.string()}, log), 0);
        return platform::test::read_text(log);
    };
    int pages = 0;
    EXPECT_EQ(print("short", &pages), "1\n");
    EXPECT_EQ(pages, 1);
    // The window has written lines of its own by now, so they are counted into the limits below.
    const int before = frame_->doc().count();
    for (int i = 0; i < 600; ++i)
        frame_->doc().LogOnChannel(1 + i % 4, "line " + std::to_string(i) + "\r\n");
    const std::string counted = print("long", &pages);
    EXPECT_EQ(counted, std::to_string(pages) + "\n");
    // 600 lines at about a sixth of an inch each fill several pages, and no page holds too few.
    EXPECT_GE(pages, 4);
    // An average of 30 lines a page is the least accepted. With 6 lines before, that allows 606 /
    // 30 + 1 = 21 pages.
    EXPECT_LE(pages, (before + 600) / 30 + 1);
    // Printing must not write to the log it prints.
    EXPECT_EQ(frame_->doc().count(), before + 600);
}

TEST_F(CardcheckWindow, TheBoardEditorRefusesABadAddressAndTakesAGoodOne)
{
    start();
    click_menu("&Utilities", "", "Edit NX5 Boards");
    auto* dialog = wait_dialog<CBoardAddressDlg>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->card(0)->currentText(), "Not Installed");
    // 0x3F9 and 0x3F8 differ in the last digit alone. The first is refused on OK with a line in
    // the log, and the dialog stays open so that the entry can be corrected.
    retype(dialog->card(0)->lineEdit(), "0x3F9");
    click_button(dialog, QDialogButtonBox::Ok);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(logged("Invalid address for NX5 Card A"));

    retype(dialog->card(0)->lineEdit(), "0x3F8");
    click_button(dialog, QDialogButtonBox::Ok);
    // The closed dialog is deleted from the frame, which can take a turn of the event loop, so the
    // test waits for it to go instead of looking once.
    ASSERT_TRUE(wait_for([&] { return frame_->findChild<CBoardAddressDlg*>() == nullptr; }));
    EXPECT_TRUE(logged("NX5 board addresses saved in registry"));
    EXPECT_EQ(frame_->boxes().back(), "You will need to reboot\nto activate the changes");
    // The registry is read afresh: one board, listed as "0", and nothing for the cards left at
    // "Not Installed".
    const BoardRegistry reg = read_board_registry();
    EXPECT_EQ(reg.names, (std::vector<std::string>{"0"}));
    EXPECT_EQ(reg.bases, (std::vector<uint32_t>{0x3F8}));
}

TEST_F(CardcheckWindow, ACancelledSheetStillWritesTheFlagWordBack)
{
    // Bit 0 is set, which is what check box 1046 shows. The top byte and the bits in the middle
    // are there to see what becomes of them.
    set_dword(FLAG_WORD_KEY, FLAG_WORD_VALUE, 0x8000AB01);
    start();
    click_menu("&Utilities", "", "Edit INI Settings...");
    auto* sheet = wait_dialog<CSettingsSheet>();
    ASSERT_NE(sheet, nullptr);
    auto* init = sheet->findChild<QCheckBox*>("1046");
    ASSERT_NE(init, nullptr);
    EXPECT_TRUE(init->isChecked());
    init->setChecked(false);
    // The driver's own bits changed meanwhile: they are kept as they are now.
    set_dword(FLAG_WORD_KEY, FLAG_WORD_VALUE, 0x8012CD01);
    const int listings = static_cast<int>(texts(frame_->doc(), 0).size());
    click_button(sheet, QDialogButtonBox::Cancel);
    ASSERT_TRUE(wait_for([&] { return frame_->findChild<CSettingsSheet*>() == nullptr; }));
    // The word is put together from two sources. Bits 8 to 23 (0x12CD) come from the registry as
    // it is now, the outer bytes (0x80 and 0x00) from the sheet, where bit 0 has just been
    // cleared. Writing back the word read at opening would have brought 0x00AB back.
    EXPECT_EQ(read_flag_word(), 0x8012CD00u);
    // The settings listing, a heading and five lines, is logged after Cancel too, but the settings
    // file is not created.
    EXPECT_EQ(static_cast<int>(texts(frame_->doc(), 0).size()), listings + 6);
    EXPECT_FALSE(std::filesystem::exists(dir_ / SETTINGS_FILE));
}

TEST_F(CardcheckWindow, TheSheetsOkWritesTheSettingsFile)
{
    start();
    click_menu("&Utilities", "", "Edit INI Settings...");
    auto* sheet = wait_dialog<CSettingsSheet>();
    ASSERT_NE(sheet, nullptr);
    auto* level = sheet->findChild<QSpinBox*>("1000");
    level->setValue(5);
    sheet->findChild<QCheckBox*>("1027")->setChecked(false);
    click_button(sheet, QDialogButtonBox::Ok);
    ASSERT_TRUE(wait_for([&] { return frame_->findChild<CSettingsSheet*>() == nullptr; }));
    // The spin box takes a plain number, while the file gets it in hexadecimal with at least two
    // digits: 5 becomes 0x05.
    EXPECT_EQ(frame_->doc().settings.debug_word, 0x05);
    EXPECT_EQ(platform::profile_string("General", "Debug Level", "", dir_ / SETTINGS_FILE), "0x05");
    EXPECT_TRUE(logged("Debug Level: 5 (0x05)"));
}

TEST_F(CardcheckWindow, TheEngineersColoursAreOfferedOnlyBehindASetUpName)
{
    start();
    click_menu("&Utilities", "", "Engineers...");
    // With no names in the registry there is nothing to compare an entry with, so the password
    // dialog isn't opened and a warning is logged instead.
    EXPECT_EQ(frame_->findChild<CEngineerPasswordDlg*>(), nullptr);
    EXPECT_EQ(texts(frame_->doc(), LOG_WARNING).back().rfind("No engineer names are set up", 0), 0u);

    // The registry holds the name's hash, not the name. It is made from lower case here and typed
    // in capitals below, so the match must not depend on case.
    set_string(CARDCHECK_KEY, ENGINEERS_VALUE, engineer_hash("rigger"));
    click_menu("&Utilities", "", "Engineers...");
    auto* lock = wait_dialog<CEngineerPasswordDlg>();
    ASSERT_NE(lock, nullptr);
    retype(lock->edit(), "RIGGER");
    click_button(lock, QDialogButtonBox::Ok);
    auto* colours = wait_dialog<CEngineerColoursDlg>();
    ASSERT_NE(colours, nullptr);
    colours->findChild<QSpinBox*>("1038")->setValue(0x44);
    click_button(colours, QDialogButtonBox::Ok);
    ASSERT_TRUE(wait_for([&] { return frame_->findChild<CEngineerColoursDlg*>() == nullptr; }));
    // The colour reaches the document's settings on OK, without a restart of the window.
    EXPECT_EQ(frame_->doc().settings.top_margin_colour, 0x44);
}

}  // namespace
}  // namespace vq::cardcheck::test
