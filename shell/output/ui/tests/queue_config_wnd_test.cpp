// The windows of Configure Queue, the Input Monitor Folder dialog and the file dialogs,
// driven as the operator drives them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileSystemModel>
#include <QImage>
#include <QTransform>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <fstream>

#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "harness/plugin_config_db.h"
#include "platform/tests/test_support.h"
#include "shell/base/shell_strings.h"
#include "shell/output/output_dialogs.h"
#include "shell/output/ui/queue_config_wnd.h"
#include "shell/widgets/message_box.h"
#include "qt_test_support.h"

namespace vq::shell::ui {
namespace {

// The windows name their controls by number, so control 525 is the child called "525". EXPECT is
// used because ASSERT cannot return from a function with a value; a missing control is reported
// here and null goes back to the caller.
template <class Widget>
Widget* Find(QWidget& window, int id)
{
    Widget* widget = window.findChild<Widget*>(QString::number(id));
    EXPECT_NE(widget, nullptr) << id;
    return widget;
}

TEST(ConfigureQueueWindow, TypesAreTypedThroughTheButtonsAndUncheckedRowsStoredDisabled)
{
    // Created before the window, so that the message boxes are recorded for the test to read.
    ScriptedMessageBoxes boxes;
    CConfigureQueueDlg record(false);
    record.m_nFreeDiskMB = 50;
    record.m_excludeFiles = {".tmp"};
    CMonitorFolder point;
    point.Directory = "/data/in";
    record.m_monitors = {point};
    CConfigureQueueWnd window(record, nullptr);
    EXPECT_EQ(window.objectName(), "105");
    EXPECT_EQ(window.windowTitle(), "Configure Queue");
    auto* add = Find<QPushButton>(window, 525);
    auto* edit = Find<QLineEdit>(window, 397);
    // The first click only opens the entry: the button's text changes and the edit starts with a
    // dot. The next click submits what was typed.
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(add->text(), "Add to list");
    EXPECT_EQ(edit->text(), ".");
    // Without the leading dot the type is refused, and the entry stays open for another try.
    edit->setText("tmp");
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Invalid type entered!!");
    edit->setText(".ps");
    QTest::mouseClick(add, Qt::LeftButton);
    // The ".tmp" from the record and the ".ps" just added.
    EXPECT_EQ(Find<QListWidget>(window, 523)->count(), 2);
    EXPECT_EQ(add->text(), "Add");

    auto* monitors = Find<QTreeWidget>(window, 542);
    ASSERT_EQ(monitors->topLevelItemCount(), 1);
    EXPECT_EQ(monitors->topLevelItem(0)->text(3), "Dev");
    monitors->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    // One above the upper limit of 4095. The refused accept leaves the window usable, so the
    // second one can succeed.
    Find<QLineEdit>(window, 202)->setText("4096");
    window.accept();
    EXPECT_EQ(boxes.Shown().back().text, "Please enter an integer between 1 and 4095.");
    Find<QLineEdit>(window, 202)->setText("100");
    window.accept();
    EXPECT_EQ(window.result(), QDialog::Accepted);
    ASSERT_EQ(record.m_monitors.size(), 1u);
    // The folder was given as "/data/in"; the closing slash is added on the way through the
    // window.
    EXPECT_EQ(record.m_monitors[0].Directory, "/data/in/");
    // The unchecked row is kept in the list and stored as disabled, not removed.
    EXPECT_EQ(record.m_monitors[0].Enabled, 0);
    EXPECT_EQ(record.m_nFreeDiskMB, 100u);
    EXPECT_EQ(record.m_excludeFiles, (std::vector<std::string>{".tmp", ".ps"}));
}

// Shown, the Folder column takes what the other columns leave of the list's width: the
// folder's path is what the operator reads there.
TEST(ConfigureQueueWindow, TheFolderColumnIsSizedWhenTheWindowIsShown)
{
    CConfigureQueueDlg record(false);
    CMonitorFolder point;
    point.Directory = "/data/spool/incoming/plates/";
    record.m_monitors = {point};
    CConfigureQueueWnd window(record, nullptr);
    window.show();
    // The columns get their widths when the window is shown, so nothing is measured before it is
    // exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* monitors = Find<QTreeWidget>(window, 542);
    const int list = monitors->viewport()->width();
    int others = 0;
    for (int column = 1; column < 5; ++column)
        others += monitors->columnWidth(column);
    EXPECT_GT(monitors->columnWidth(0), list / 3) << "list " << list;
    // Together the five columns must not exceed the viewport, or the list would need scrolling
    // sideways to be read.
    EXPECT_LE(monitors->columnWidth(0) + others, list);
}

// Every orientation the dialogs can name has its picture, drawn as it says: the upright
// page (214) turned clockwise, mirrored for wrong reading, framed when turned to fit.
TEST(OrientationPictures, EachOrientationShowsThePageAsItWillBeImaged)
{
    // Both pictures are brought to one format, so that the comparisons below are about pixels and
    // not about how the bitmaps are stored.
    const QImage upright = QImage(":/bitmaps/214.bmp").convertToFormat(QImage::Format_RGB32);
    // A picture that cannot be loaded is a null image of size 0 by 0, so this also catches a
    // missing resource.
    ASSERT_EQ(upright.size(), QSize(40, 40));
    const QRgb black = qRgb(0, 0, 0);
    for (int fit = 0; fit <= 1; ++fit)
        for (int wrongRead = 0; wrongRead <= 1; ++wrongRead)
            for (int rotation = 0; rotation <= 3; ++rotation) {
                const int id = OrientationBitmap(rotation, wrongRead, fit);
                SCOPED_TRACE(testing::Message() << "rotation " << rotation << ", wrong read " << wrongRead
                                                << ", fit " << fit << ": bitmap " << id);
                const QImage shown = QImage(QString(":/bitmaps/%1.bmp").arg(id)).convertToFormat(QImage::Format_RGB32);
                ASSERT_EQ(shown.size(), QSize(40, 40));
                // To fit turns by 90 degrees, clockwise unless -90 was asked for.
                const int turn = fit ? (rotation == 3 ? 3 : 1) : rotation;
                // Rotation 2 gives 180 degrees without fit, but with fit it gives turn 1, which is
                // 90. The mirroring comes after the turn; for a quarter turn the other order would
                // give a different picture.
                QImage expected = upright.transformed(QTransform().rotate(90.0 * turn));
                if (wrongRead)
                    expected = expected.mirrored(true, false);
                if (!fit) {
                    EXPECT_EQ(shown, expected);
                    continue;
                }
                // The frame runs from 6 to 33, a square of 28. Inside it lie 7 to 32, which is 26
                // pixels, hence the copies of 26 by 26 from (7, 7).
                for (int i = 6; i < 34; ++i)
                    for (const QPoint& edge : {QPoint(i, 6), QPoint(i, 33), QPoint(6, i), QPoint(33, i)})
                        ASSERT_EQ(shown.pixel(edge), black) << edge.x() << "," << edge.y();
                EXPECT_EQ(shown.copy(7, 7, 26, 26), expected.copy(7, 7, 26, 26));
                // Guards the comparison above: it would prove little if the turned page looked the
                // same as the upright one.
                EXPECT_NE(shown.copy(7, 7, 26, 26), upright.copy(7, 7, 26, 26));
            }
}

class DeviceWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness::CAImagerConfig config(&db);
        // The set-ups are added through the pointer that comes back, to the device held by the
        // database and not to the local config.
        harness::CAImagerConfig* imager = db.AddImageDevice("Imager", config);
        imager->AddImagerSetup("Film", nullptr, 1);
        imager->AddImagerSetup("Fit", nullptr, 1);
        // This is the value that the windows below show as "To Fit (+90 degrees)".
        imager->LookupSetup("Fit", 0)->imageEffects = 8;
    }
    harness::CAPluginConfigDB db;
};

// Every mnemonic of these windows shows underlined, never as an "&" of the text.
TEST_F(DeviceWindowTest, LabelsShowTheirMnemonics)
{
    for (bool rip : {false, true}) {
        CConfigureQueueDlg queue(rip);
        CConfigureQueueWnd window(queue, nullptr);
        EXPECT_EQ(test::labels_showing_ampersands(&window), std::vector<std::string>{}) << rip;
    }
    CInputMonitorFolderDlg folder;
    // The database is set before the window is built on the record, as the window takes its lists
    // from there.
    folder.SetConfigDB(&db);
    CInputMonitorFolderWnd folderWindow(folder, nullptr);
    EXPECT_EQ(test::labels_showing_ampersands(&folderWindow), std::vector<std::string>{});
    CImageFile image;
    image.m_pConfigDB = &db;
    CImageFileWnd imageWindow(image, nullptr);
    EXPECT_EQ(test::labels_showing_ampersands(&imageWindow), std::vector<std::string>{});
    CPrintFile print;
    CPrintFileWnd printWindow(print, nullptr);
    EXPECT_EQ(test::labels_showing_ampersands(&printWindow), std::vector<std::string>{});
}

TEST_F(DeviceWindowTest, TheMonitorFolderWindowHidesWhatMultiPSetCannotUse)
{
    CInputMonitorFolderDlg record;
    record.SetConfigDB(&db);
    record.m_strFolder = "/in/";
    record.m_strDevice = "Imager";
    record.m_strSetup = "Fit";
    CInputMonitorFolderWnd window(record, nullptr);
    auto* rotation = Find<QComboBox>(window, 555);
    // The orientation comes from the set-up "Fit" and not from the record, and it cannot be edited
    // here.
    EXPECT_EQ(rotation->currentText(), "To Fit (+90 degrees)");
    EXPECT_FALSE(rotation->isEnabled());
    auto* device = Find<QComboBox>(window, 412);
    EXPECT_EQ(device->itemText(0), "");
    EXPECT_EQ(device->itemText(device->count() - 1), "Multi-PSet");
    device->setCurrentIndex(device->count() - 1);
    // The window is never shown, so isVisible() would be false for every control; isHidden() tells
    // which one was hidden on purpose.
    EXPECT_TRUE(Find<QComboBox>(window, 413)->isHidden());
    window.accept();
    EXPECT_EQ(record.m_strDevice, "Multi-PSet");
    // The record came in with "Fit"; choosing Multi-PSet clears it when the window is accepted.
    EXPECT_EQ(record.m_strSetup, "");
    EXPECT_EQ(record.m_bUseQueueDeviceAndSetup, 1);
}

TEST_F(DeviceWindowTest, TheFileDialogsCarryTheirDeviceAndSetupLists)
{
    CImageFile image;
    image.m_pConfigDB = &db;
    image.m_strDevice = "Imager";
    image.m_strPSet = "Film";
    // Pairs of a text and its patterns, separated by bars and closed by a double bar: two pairs
    // here, so two name filters.
    image.m_strFilter = "Image Files (*.tif;*.fax)|*.tif;*.fax|All Files (*.*)|*.*||";
    CImageFileWnd imageWindow(image, nullptr);
    EXPECT_EQ(imageWindow.windowTitle(), "Image File");
    // The extra lists are child widgets of the dialog, which a native file dialog could not hold.
    EXPECT_TRUE(imageWindow.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(imageWindow.fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(imageWindow.nameFilters().size(), 2);
    auto* setups = Find<QComboBox>(imageWindow, 413);
    EXPECT_EQ(setups->currentText(), "Film");
    // Changing the set-up by hand has to renew the orientation as well.
    setups->setCurrentIndex(setups->findText("Fit"));
    EXPECT_EQ(Find<QComboBox>(imageWindow, 555)->currentText(), "To Fit (+90 degrees)");

    CPrintFile print;
    print.m_setups = {"Proof", "Default"};
    print.m_strSetup = "Gone";
    CPrintFileWnd printWindow(print, nullptr);
    // "Gone" is not among the set-ups, so the choice falls on "Default", although "Proof" is first
    // in the list.
    EXPECT_EQ(Find<QComboBox>(printWindow, 468)->currentText(), "Default");
}

// Print File lists its file types as the shell's filter names them, each text once, and each
// type still filters by its patterns; the type chosen is remembered by its number.
TEST_F(DeviceWindowTest, PrintFileShowsEachFileTypesTextOnce)
{
    platform::test::TempDir folder;
    std::ofstream(folder / "c.eps") << "%!\n";
    CPrintFile print;
    print.m_strFilter = LoadShellText(IDS_PRINT_FILE_FILTER);
    print.m_strFolder = folder.path().string();
    // Counted from 1: the third type is the PDF one, as checked below.
    print.m_nFilterIndex = 3;
    print.m_setups = {"Default"};
    CPrintFileWnd window(print, nullptr);
    // The name Qt gives the file type box inside its own dialog.
    auto* types = window.findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    QStringList shown;
    for (int i = 0; i < types->count(); ++i)
        shown << types->itemText(i);
    EXPECT_EQ(shown, (QStringList{"PostScript files (*.ps,*.pdf,*.eps)", "PS files (*.ps)", "PDF files (*.pdf)",
                                  "EPS files (*.eps)", "Tiff files (*.tif)", "PS Fonts (*.pfb)", "All files (*.*)"}));
    EXPECT_EQ(types->currentText(), "PDF files (*.pdf)");
    // The patterns are read from the model behind the file list, since the box now shows texts
    // only and could be right while the filtering is not.
    auto* files = window.findChild<QFileSystemModel*>();
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->nameFilters(), QStringList{"*.pdf"});
    window.selectNameFilter(window.nameFilters().front());
    EXPECT_EQ(types->currentText(), "PostScript files (*.ps,*.pdf,*.eps)");
    EXPECT_EQ(files->nameFilters(), (QStringList{"*.ps", "*.pdf", "*.eps"}));

    // Index 3 counted from 0 is the EPS type, which the record gets back as number 4.
    window.selectNameFilter(window.nameFilters().at(3));
    window.selectFile(QString::fromStdString((folder / "c.eps").string()));
    window.accept();
    // The file was really created above, so the dialog can accept it as an existing one.
    EXPECT_EQ(print.m_files, std::vector<std::string>{(folder / "c.eps").string()});
    EXPECT_EQ(print.m_nFilterIndex, 4);
}

}  // namespace
}  // namespace vq::shell::ui
