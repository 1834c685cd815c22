// The attention windows: the popup text window, the informational popups by source, the
// media warnings per device with their cassette bookkeeping, the alarm and the picture
// control with a transparent colour.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <cstring>

#include "harness/plugin_harness.h"
#include "qt_test_support.h"
#include "shell/base/config_db_session.h"
#include "shell/base/tests/config_db_fixture.h"
#include "shell/widgets/alarm_dlg.h"
#include "shell/widgets/image_strip_static.h"
#include "shell/widgets/info_popup_list.h"
#include "shell/widgets/media_warning_list.h"
#include "shell/widgets/popup_text_wnd.h"

namespace vq::shell::ui {
namespace {

namespace pf = vq::platform;

// Closing only schedules the deletion and no event loop runs between these tests' steps, so the
// pending deletes are delivered by hand.
void deliver_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST(PopupTextWnd, SizedToItsTextAndClearsTheOwnersPointerWhenClosed)
{
    CPopupTextWnd* owner = new CPopupTextWnd;
    // A second pointer to the window, because owner is the one that gets cleared.
    CPopupTextWnd* const window = owner;
    ASSERT_TRUE(owner->Create("Status", "Disconnected from Server", 24, Qt::black, Qt::red, 300, 200, nullptr, &owner));
    EXPECT_EQ(window->pos(), QPoint(0, 0));
    EXPECT_EQ(window->windowTitle(), "Status");
    QFont font = QApplication::font();
    font.setPixelSize(24);
    font.setWeight(QFont::Bold);
    const QFontMetrics metrics(font);
    // One line of the bold 24-pixel font: as wide as the text plus two average characters, and as
    // high as the font.
    EXPECT_EQ(window->size(), QSize(metrics.horizontalAdvance("Disconnected from Server") + 2 * metrics.averageCharWidth(),
                                    metrics.height()));
    const QImage face = window->grab().toImage();
    EXPECT_EQ(face.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(window->GetRect(), window->frameGeometry());

    window->move(40, 50);
    EXPECT_EQ(window->GetRect().topLeft(), QPoint(40, 50));
    window->close();
    deliver_deletes();
    EXPECT_EQ(owner, nullptr);
}

// A closing window clears the owner's pointer only while that still points to it: here slot has
// gone over to another window and keeps its new value.
TEST(PopupTextWnd, AnOwnerThatMovedOnKeepsItsPointer)
{
    CPopupTextWnd* slot = new CPopupTextWnd;
    CPopupTextWnd* const window = slot;
    ASSERT_TRUE(window->Create("Status", "Text", 12, Qt::black, Qt::gray, 0, 0, nullptr, &slot));
    CPopupTextWnd other;
    slot = &other;
    window->close();
    deliver_deletes();
    EXPECT_EQ(slot, &other);
}

// Two popups share the source job.ps, so Remove has to choose: it takes the one added first, and
// the rest keep their order.
TEST(InfoPopupList, RemoveClosesTheOldestPopupOfTheSource)
{
    CInfoPopupList list;
    list.Add("First", "job.ps", nullptr);
    list.Add("Other", "other.ps", nullptr);
    list.Add("Second", "job.ps", nullptr);
    ASSERT_EQ(list.Entries().size(), 3u);
    CRipInfoMessageDlg* first = list.Entries()[0].dialog;
    EXPECT_EQ(first->windowTitle(), "RIP Informational Message");
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->isModal());
    EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(first->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(first->findChild<QLabel*>(QString::number(IDC_MESSAGE_TEXT))->text(), "First");
    auto* ok = first->findChild<QPushButton*>("1");
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(ok->isVisible());

    list.Remove("job.ps");
    EXPECT_EQ(list.Entries().size(), 2u);
    EXPECT_EQ(list.Entries()[0].source, "other.ps");
    EXPECT_EQ(list.Entries()[1].dialog->findChild<QLabel*>(QString::number(IDC_MESSAGE_TEXT))->text(), "Second");
    // Sources match by exact case, and an unknown one changes nothing.
    list.Remove("JOB.PS");
    list.Remove("missing");
    EXPECT_EQ(list.Entries().size(), 2u);
}

TEST(InfoPopupList, SourceNamesAreCutTo64Characters)
{
    CInfoPopupList list;
    const std::string longName(65, 's');
    list.Add("Text", longName, nullptr);
    ASSERT_EQ(list.Entries().size(), 1u);
    EXPECT_EQ(list.Entries()[0].source, longName.substr(0, 64));
    // Add cut the 65 characters to 64 but Remove compares its argument whole, so the full name
    // matches nothing.
    list.Remove(longName);
    EXPECT_EQ(list.Entries().size(), 1u);
    list.Remove(longName.substr(0, 64));
    EXPECT_TRUE(list.Entries().empty());
}

// Builds the event that the warning list is fed. The record starts zeroed and strncpy copies at
// most one byte less than each array holds, so the names stay terminated, longer ones being cut.
// length goes into mediaUsed, the amount later taken off the cassette.
harness::MediaEvent media_event(int32_t event, const char* device, bool low, float length = 0,
                                const char* cassette = "Cassette  1", const char* slot = "Slot A")
{
    harness::MediaEvent e{};
    e.recordKind = 1;
    e.event = event;
    std::strncpy(e.deviceName, device, sizeof e.deviceName - 1);
    std::strncpy(e.cassetteName, cassette, sizeof e.cassetteName - 1);
    std::strncpy(e.slotName, slot, sizeof e.slotName - 1);
    e.mediaUsed = length;
    e.mediaLow = low;
    return e;
}

// Entries stand in the order they were added; a device's new warning replaces its old one and goes
// to the end, so Imager moves behind Proofer.
TEST(MediaWarningList, OneWarningPerDeviceTheNewest)
{
    CMediaWarningList list;
    list.HandleMediaEvent(media_event(harness::MEDIA_EVENT_NOT_ENOUGH, "Imager", true));
    list.HandleMediaEvent(media_event(harness::MEDIA_EVENT_NOT_ENOUGH, "Proofer", true));
    ASSERT_EQ(list.Entries().size(), 2u);
    QPointer<CMediaWarningDlg> first = list.Entries()[0].dialog;
    EXPECT_EQ(first->windowTitle(), "RIP Warning Message");
    EXPECT_EQ(first->GetText(), "Job failed due to insufficient media\nDevice: Imager, Cassette: Cassette  1, Station: Slot A");

    list.HandleMediaEvent(media_event(harness::MEDIA_EVENT_PAGE_ENDED, "Imager", true));
    // The QPointer turns null when its dialog is destroyed. No deferred deletes are delivered
    // first, so the old dialog must be gone by the time HandleMediaEvent returns.
    EXPECT_TRUE(first.isNull());
    ASSERT_EQ(list.Entries().size(), 2u);
    EXPECT_EQ(list.Entries()[0].device, "Proofer");
    EXPECT_EQ(list.Entries()[1].device, "Imager");
    EXPECT_EQ(list.Entries()[1].dialog->GetText(), "Media length warning\nDevice: Imager, Cassette: Cassette  1, Station: Slot A");

    // OK only hides it.
    list.Entries()[1].dialog->findChild<QPushButton*>("1")->click();
    EXPECT_FALSE(list.Entries()[1].dialog->isVisible());
    EXPECT_EQ(list.Entries().size(), 2u);

    // Without the media-low flag the device's warning only closes.
    list.HandleMediaEvent(media_event(harness::MEDIA_EVENT_PAGE_ENDED, "Imager", false));
    ASSERT_EQ(list.Entries().size(), 1u);
    EXPECT_EQ(list.Entries()[0].device, "Proofer");
    // Events other than 2, 3 and 5 are ignored.
    list.HandleMediaEvent(media_event(harness::MEDIA_EVENT_TAKEN, "Proofer", false));
    // Imager has no warning now, so acting on this event would add a second entry.
    list.HandleMediaEvent(media_event(harness::MEDIA_EVENT_PAGE_ABORTED, "Imager", true));
    EXPECT_EQ(list.Entries().size(), 1u);
}

// Stores one device, Imager, with a cassette of length 100, then opens a configuration session on
// it, used both by the warning list and by the test's own reads.
class MediaWarningSession : public vq::shell::test::ConfigFixture {
protected:
    CConfigDBSession* session = nullptr;

    void SetUp() override
    {
        ConfigFixture::SetUp();
        harness::CAPluginHarness harness;
        ASSERT_EQ(harness.Create(plugins.c_str()), 1);
        harness::CAPluginConfigDB stored(&harness);
        ASSERT_NE(stored.AddImageDevice("Imager", "imgr", "Drum", "", ""), nullptr);
        ASSERT_EQ(stored.LoadMediaCassette("Imager", "Cassette  1", "Slot A", 100.0f), 1);
        store_in_registry(stored);
        ASSERT_EQ(CConfigDBSession::Open(&session, "Plugin", plugins.c_str(), nullptr), pf::S_OK);
    }
    void TearDown() override
    {
        // session is still null when SetUp failed before opening it.
        if (session)
            session->Release();
    }

    // Reads the cassette's stored length under a reader lock, the false in Lock. The value is
    // copied out before Unlock, as reader is not to be used after it.
    float length()
    {
        CShellConfigDB* reader = nullptr;
        EXPECT_EQ(session->Lock(&reader, false, 0), pf::S_OK);
        const float value = reader->FindDevice("Imager")->LookupCassette("Cassette  1")->length;
        session->Unlock(reader, false);
        return value;
    }
};

// A page that ends takes its used length off the cassette: 100 - 10 is 90 straight away. While the
// test holds the writer lock, the next 15 cannot be recorded and wait as one pending update. Once
// the lock is released, the update goes through while events are processed, and 90 - 15 leaves 75.
TEST_F(MediaWarningSession, ACassetteUpdateHeldWhileTheWriterLockIsTakenIsRecordedAfter)
{
    CMediaWarningList list;
    list.SetConfigSession(session);
    list.HandleMediaEvent(media_event(harness::MEDIA_EVENT_PAGE_ENDED, "Imager", false, 10.0f));
    EXPECT_EQ(length(), 90.0f);

    CShellConfigDB* dialog = nullptr;
    ASSERT_EQ(session->Lock(&dialog, true, 0), pf::S_OK);
    list.HandleMediaEvent(media_event(harness::MEDIA_EVENT_PAGE_ENDED, "Imager", false, 15.0f));
    EXPECT_EQ(list.GetCassetteBook().Pending(), 1u);
    ASSERT_EQ(session->Unlock(dialog, false), pf::S_OK);
    QElapsedTimer clock;
    clock.start();
    while (list.GetCassetteBook().Pending() > 0 && clock.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(list.GetCassetteBook().Pending(), 0u);
    EXPECT_EQ(length(), 75.0f);
}

TEST(AlarmDlg, AnswersWithTheButtonsIdsAndOpensCentred)
{
    struct Case {
        const char* button;
        int result;
    };
    for (const Case& c : {Case{"1", ID_ALARM_REDO_PAGE}, Case{"3", ID_ALARM_DISABLE}, Case{"330", ID_ALARM_CANCEL_PAGE}}) {
        CAlarmDlg dialog(nullptr);
        dialog.SetErrorText("Device not ready");
        QPoint centre;
        test::when_modal<CAlarmDlg>([&](CAlarmDlg* d) {
            // Taken while the dialog is shown, since the click on the next line ends exec.
            centre = d->frameGeometry().center();
            d->findChild<QPushButton*>(c.button)->click();
        });
        EXPECT_EQ(dialog.exec(), c.result) << c.button;
        // Allows 2 pixels, both directions added, for the rounding of odd sizes.
        EXPECT_LE((centre - QGuiApplication::primaryScreen()->geometry().center()).manhattanLength(), 2);
        EXPECT_EQ(dialog.windowTitle(), "Alarm");
        EXPECT_EQ(dialog.findChild<QLabel*>("331")->text(), "Device not ready");
    }
    // In the same order as the ids in the loop below, which i keeps step with; & marks the
    // shortcut letter.
    const char* labels[] = {"&Redo Page", "&Disable", "&Cancel Page"};
    CAlarmDlg dialog(nullptr);
    int i = 0;
    for (const char* id : {"1", "3", "330"})
        EXPECT_EQ(dialog.findChild<QPushButton*>(id)->text(), labels[i++]);
}

// The bitmap is a red 4 by 4 square with blue at 1 and 2 in both directions; the control around it
// is 10 by 10 with a green background.
TEST(ImageStripStatic, TheTransparentColourShowsTheBackground)
{
    QPixmap bitmap(4, 4);
    bitmap.fill(Qt::red);
    {
        QPainter painter(&bitmap);
        painter.fillRect(1, 1, 2, 2, Qt::blue);
    }
    CImageStripStatic control;
    control.resize(10, 10);
    QPalette palette = control.palette();
    palette.setColor(QPalette::Window, Qt::green);
    control.setPalette(palette);
    control.setAutoFillBackground(true);
    control.SetBitmap(bitmap);

    QImage image = control.grab().toImage();
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::blue));
    // This stands for blue here, so the value is read as 0xRRGGBB, unlike the shell's COLORREF,
    // where 0x0000FF is red.
    control.SetTransparentColor(0x0000FF);
    EXPECT_EQ(control.GetTransparentColor(), 0x0000FF);
    image = control.grab().toImage();
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::green));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::red));
    // This point lies beyond the bitmap, which is drawn unscaled from the top left corner.
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::green));

    // Centred, the bitmap starts at (10 - 4) / 2 = 3, so its red corner is at (3, 3) and the blue
    // part begins at (4, 4).
    control.SetCenterImage(true);
    image = control.grab().toImage();
    EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(4, 4), QColor(Qt::green));
    // -1 switches the transparency off, and the blue shows again.
    control.SetTransparentColor(-1);
    image = control.grab().toImage();
    EXPECT_EQ(image.pixelColor(4, 4), QColor(Qt::blue));
}

}  // namespace
}  // namespace vq::shell::ui
