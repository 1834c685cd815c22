// The window offscreen, driven as the operator drives it: menus clicked, the platesetter on
// a pseudo-terminal, the plug-in's requests through the pipe, the viewer grabbed.
#include "monitor_fixture.h"
#include "pipe_client.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "platform/qt/qt_message_loop.h"
#include "platform/serial.h"
#include "tools/platewatch/ui/main_frame.h"
#include "tools/platewatch/ui/plate_viewer_wnd.h"

namespace vq::platewatch::test {
namespace {

using namespace vq::platewatch::ui;

// Stores a pseudo-terminal's path in the registry under a COM name, so that a port chosen by name
// leads to a fake platesetter. A failed ASSERT leaves just this helper; the caller goes on.
void map_port(const std::string& com, const std::string& path)
{
    platform::RegKey key;
    ASSERT_EQ(platform::reg_create_key(platform::HKEY_LOCAL_MACHINE, platform::SERIAL_PORTS_KEY,
                                       platform::KEY_ALL_ACCESS, &key),
              platform::ERROR_SUCCESS);
    // The added char is a real NUL and counts in size(): a ten-character path is stored as eleven
    // bytes, with the terminator that REG_SZ data carries. Adding the literal "\0" instead would
    // append nothing.
    const std::string value = path + '\0';
    platform::reg_set_value(key, com, platform::REG_SZ, value.data(), static_cast<uint32_t>(value.size()));
    platform::reg_close_key(key);
}

// Polls the condition while running this thread's event loop, for up to 60000 ms. A plain sleep
// would not do: the viewer's timers and messages are handled on this same thread, so the awaited
// state would never come.
bool wait_for(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 60000);
}

// Accepts a range of shades: (200, 40, 40) passes, white fails on green and blue. The limits are
// excluded, so a red of exactly 180 fails.
bool is_red(QRgb pixel)
{
    return qRed(pixel) > 180 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
}

// A platesetter that is imaging: it reports status 3 and reads no catalogue.
std::vector<std::string> imaging(const std::string& command)
{
    if (command == "W")
        return {"W3"};
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test:
    // "P4" is answered with "P4 OK".
    if (command.rfind("P", 0) == 0)
        return {command + " OK"};
    return {};
}

// Shows a real frame wired to two fake platesetters, with COM1 stored as the port. SetUp writes
// neither units nor font size, so tests meet the profile's defaults for both.
class PlatewatchWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The port map and the stored port must be in place before the frame is built, because its
        // constructor already starts the comms thread.
        map_port("COM1", first_.path());
        map_port("COM2", second_.path());
        write_profile_string("CommPort", "COM1");
        frame_ = std::make_unique<CMainFrame>(loop_, store_.path());
        frame_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
        QTest::keyClick(frame_.get(), Qt::Key_Shift);
        ASSERT_TRUE(wait_for([&] { return frame_->viewer() != nullptr; }));
        // Borrowed: the frame creates the viewer in its first showEvent, and the pointer is dead
        // once TearDown has reset the frame.
        viewer_ = frame_->viewer();
        // The status query arriving here proves that COM1 is open before a test body sends
        // commands or switches ports.
        ASSERT_TRUE(first_.wait_for("W\r"));
    }
    void TearDown() override { frame_.reset(); }

    // Opens a menu of the menu bar with a click, then clicks the entry (in a sub-menu when given).
    void click_menu(const QString& title, const QString& sub, const QString& entry)
    {
        // Texts are compared whole, mnemonic sign included, so callers pass "&Reset lanyard", not
        // "Reset lanyard".
        QMenuBar* bar = frame_->menuBar();
        QAction* top = nullptr;
        for (QAction* a : bar->actions())
            if (a->text() == title)
                top = a;
        ASSERT_NE(top, nullptr) << title.toStdString();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
        QMenu* menu = top->menu();
        // The popup has to be on screen before the rectangles of its entries are used for the next
        // click.
        ASSERT_TRUE(wait_for([&] { return menu->isVisible(); }));
        if (!sub.isEmpty()) {
            QMenu* inner = nullptr;
            for (QAction* a : menu->actions())
                if (a->text() == sub)
                    inner = a->menu();
            ASSERT_NE(inner, nullptr) << sub.toStdString();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(inner->menuAction()).center());
            ASSERT_TRUE(wait_for([&] { return inner->isVisible(); }));
            menu = inner;
        }
        QAction* target = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == entry)
                target = a;
        ASSERT_NE(target, nullptr) << entry.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(target).center());
        ASSERT_TRUE(wait_for([&] { return !menu->isVisible(); }));
    }
    // QWidget::grab renders through paintEvent, so the image shows the current state even while an
    // update is still pending.
    QImage grab() { return viewer_->grab().toImage(); }
    // Inside the hot area, on the button's face clear of its label.
    QPoint button_centre() const { return {viewer_->width() - 100 + 14, 20 + 14}; }

    PrivateStore store_;
    FakePlatesetter first_{imaging};
    FakePlatesetter second_{imaging};
    // Declared before frame_, which keeps a reference to it, so the loop outlives the frame even
    // without TearDown.
    platform::QtMessageLoop loop_;
    std::unique_ptr<CMainFrame> frame_;
    CPlateViewerWnd* viewer_ = nullptr;
};

TEST_F(PlatewatchWindow, MenusStoreTheChoiceAndMoveTheirCheckMarks)
{
    EXPECT_TRUE(frame_->command(ID_PORT_COM1)->isChecked());
    click_menu("Configure", "Select Com Port", "COM2");
    // The new port is opened at once.
    ASSERT_TRUE(second_.wait_for("W\r"));
    EXPECT_EQ(profile_comm_port(), "COM2");
    EXPECT_FALSE(frame_->command(ID_PORT_COM1)->isChecked());
    EXPECT_TRUE(frame_->command(ID_PORT_COM1 + 1)->isChecked());

    EXPECT_TRUE(frame_->command(ID_UNITS_ENGLISH)->isChecked());
    click_menu("Configure", "Set Units of Measure", "Metric");
    EXPECT_EQ(profile_units(), "Metric");
    EXPECT_TRUE(frame_->command(ID_UNITS_METRIC)->isChecked());
    EXPECT_FALSE(frame_->command(ID_UNITS_ENGLISH)->isChecked());
    // Metric from the next job command on.
    ASSERT_TRUE(exchange(pass_request("P4")));
    EXPECT_NE(frame_->comms().job_summary_text().find("mm along the drum"), std::string::npos);

    // No FontSize was stored, so the third entry, 45 pixels, is the default. Choosing "Small"
    // takes the first of the viewer's sizes, 25.
    EXPECT_TRUE(frame_->command(ID_FONT_SMALL + 2)->isChecked());
    click_menu("Configure", "Select Font Size", "Small");
    EXPECT_EQ(profile_font_size(), 25);
    EXPECT_EQ(viewer_->font_height(), 25);
    EXPECT_TRUE(frame_->command(ID_FONT_SMALL)->isChecked());
    EXPECT_FALSE(frame_->command(ID_FONT_SMALL + 2)->isChecked());
}

TEST_F(PlatewatchWindow, DeviceCommandsOfTheFrameReachTheLine)
{
    click_menu("lanyard", "", "&Reset lanyard");
    ASSERT_TRUE(first_.wait_for("RESET\r"));
    click_menu("lanyard", "", "&Flush lanyard");
    // The leading carriage return is the end of the command before, so this matches a whole "F"
    // command and not the tail of a longer one.
    ASSERT_TRUE(first_.wait_for("\rF\r"));
    frame_->command(ID_UNLOAD)->trigger();
    ASSERT_TRUE(first_.wait_for("UNLOAD\r"));
}

TEST_F(PlatewatchWindow, ViewerShowsProgressMessageLampAndResume)
{
    ASSERT_TRUE(exchange(progress_request(57)));
    first_.say("Autoloader: the plate cassette is empty please load more plates now");
    ASSERT_TRUE(wait_for([&] { return viewer_->progress() == 57 && !viewer_->message_lines()[1].empty(); }));
    // The viewer splits at line breaks alone, so the break after "empty" was in the text when it
    // arrived. The blank that starts the second line is put there by show_message.
    EXPECT_EQ(viewer_->message_lines()[0], ": the plate cassette is empty");
    EXPECT_EQ(viewer_->message_lines()[1], " please load more plates now");
    EXPECT_EQ(viewer_->message_icon(), kIconExclamation);
    {
        const QImage image = grab();
        // The message area carries the exclamation mark and the text of both lines.
        EXPECT_NE(image.pixel(10 + 22, 130 + 30), image.pixel(3, 125));
        bool ink = false;
        const int second_line = 150 + (viewer_->font_height() + 5);
        for (int x = 5; x < 300 && !ink; ++x)
            for (int y = second_line; y < second_line + viewer_->font_height() && !ink; ++y)
                ink = qGray(image.pixel(x, y)) < 100;
        EXPECT_TRUE(ink);
    }

    first_.say("F S 0123456789ADoor open");
    ASSERT_TRUE(wait_for([&] { return viewer_->button_shows_resume() && viewer_->flashing(); }));
    ASSERT_TRUE(wait_for([&] { return viewer_->lamp_lit(); }));
    // No event runs between the wait for the lit lamp and this grab, so the flash timer cannot
    // turn the lamp dark in between.
    const QImage image = grab();
    // The lamp lit in its frame at (20, 20), the button showing RESUME.
    EXPECT_TRUE(is_red(image.pixel(20 + 37, 20 + 37)));
    EXPECT_TRUE(is_red(image.pixel(button_centre())));
    // The progress strip: 57 % of a filled from x 121, white after it.
    const int a = std::max(viewer_->width() - 250, 320);
    const int end = 121 + static_cast<int>(0.57 * a);
    // Blue must lead red by more than 60 yet by less than 255, which tells the strip's bitmap from
    // a fill of pure blue.
    EXPECT_LT(qBlue(image.pixel(end - 4, 38)) - qRed(image.pixel(end - 4, 38)), 255);
    EXPECT_GT(qBlue(image.pixel(end - 4, 38)), qRed(image.pixel(end - 4, 38)) + 60);
    EXPECT_EQ(image.pixel(end + 4, 38), QColor(Qt::white).rgb());
    // A message while the prompt is armed is not shown.
    first_.say("I7 M35 T0");
    ASSERT_TRUE(wait_for([&] {
        return frame_->comms().message_text() == "Imaging Complete" && frame_->comms().queued_posts() == 0;
    }));
    QCoreApplication::processEvents();
    // Answering the device fault: press and release inside the button.
    QTest::mousePress(viewer_, Qt::LeftButton, {}, button_centre());
    QTest::mouseRelease(viewer_, Qt::LeftButton, {}, button_centre());
    ASSERT_TRUE(first_.wait_for("F R\r"));
    EXPECT_FALSE(viewer_->flashing());
    EXPECT_FALSE(viewer_->resume_armed());
    EXPECT_EQ(viewer_->message_lines()[0], "Door open");
}

TEST_F(PlatewatchWindow, JobAlertIsAnsweredWithItsJobAndTheButtonPausesTheAutoloader)
{
    ASSERT_TRUE(exchange(pass_request("I12 B3")));
    first_.say("I12 S0 12345678Plate jammed");
    ASSERT_TRUE(first_.wait_for("OB B3\r"));
    ASSERT_TRUE(wait_for([&] { return viewer_->resume_armed(); }));
    QTest::mousePress(viewer_, Qt::LeftButton, {}, button_centre());
    QTest::mouseRelease(viewer_, Qt::LeftButton, {}, button_centre());
    // Built by the viewer from the prompt: job 12 and B value 3, whose bit 0x80 is clear. With
    // that bit set the answer would have been "F R", as for the device fault.
    ASSERT_TRUE(first_.wait_for("I12 R B3\r"));

    // No prompt: the button pauses (RESUME shown) and the status says so.
    QTest::mouseClick(viewer_, Qt::LeftButton, {}, button_centre());
    // The prompt had set the button to RESUME and the answering press flipped it back, so this
    // click flips it to RESUME again and sets flag bit 0.
    EXPECT_TRUE(viewer_->button_shows_resume());
    EXPECT_EQ(decode_status(*exchange(status_request())).flags, 1u);
    // Released outside the hot area: the button flips back, nothing changes.
    QTest::mousePress(viewer_, Qt::LeftButton, {}, button_centre());
    QTest::mouseRelease(viewer_, Qt::LeftButton, {}, QPoint(10, 300));
    EXPECT_TRUE(viewer_->button_shows_resume());
    QTest::mouseClick(viewer_, Qt::LeftButton, {}, button_centre());
    EXPECT_FALSE(viewer_->button_shows_resume());
    EXPECT_EQ(decode_status(*exchange(status_request())).flags, 0u);
}

TEST_F(PlatewatchWindow, PortDialogStoresTheChoiceAndAsksForARestart)
{
    QString told;
    // Queued before the trigger below, which blocks in the dialog's own event loop; that loop then
    // runs this code while the dialog is open.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        // The combo's object name is the number that settings_dialog passes for the port dialog;
        // the units dialog gets 1001.
        auto* combo = dialog->findChild<QComboBox*>("1000");
        ASSERT_NE(combo, nullptr);
        combo->setCurrentText("COM3");
        // While the dialog is open the comms thread's posts wait for it.
        ASSERT_TRUE(exchange(progress_request(42)));
        // The viewer holds the monitor mutex for as long as the dialog is open, so the pipe
        // answers while the post stays in the queue.
        EXPECT_GT(frame_->comms().queued_posts(), 0u);
        EXPECT_NE(viewer_->progress(), 42);
        // Must be queued before accept(): the notice opens in another nested loop after the dialog
        // closes, and nothing else would dismiss it.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            told = box->windowTitle() + "|" + box->text();
            box->accept();
        });
        static_cast<QDialog*>(dialog)->accept();
    });
    frame_->command(ID_SELECT_PORT_DIALOG)->trigger();
    EXPECT_EQ(told, "Configure Serial Port|This change will not take effect until platewatch is shutdown and restarted");
    EXPECT_EQ(profile_comm_port(), "COM3");
    ASSERT_TRUE(wait_for([&] { return viewer_->progress() == 42; }));
    // The running port stays open: the pipe and line still serve.
    EXPECT_TRUE(exchange(status_request()));
}

}  // namespace
}  // namespace vq::platewatch::test
