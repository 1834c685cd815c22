/*
 * Works the dialogs of the scripted plug-in as an operator would and checks what becomes of the
 * settings record. Building a dialog asks the plug-in for the number of objects, the template, the
 * objects and then the list strings, and puts the record's values into the controls. OK checks the
 * controls and writes them into the dialog's own copy; Cancel leaves that copy alone. Results are
 * read from the controls, the copy's bytes, the plug-in's recorded calls and the harness log. File
 * and folder choosers need their answer arranged before the click that opens them.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

#include "dialog_fixture.h"
#include "fake_setup_dialogs.h"
#include "harness/plugin.h"
#include "harness/setup/dialog_result.h"
#include "modal_helper.h"

namespace vq::harness::test {
namespace {

using PluginDialogTest = PluginDialogFixture;

// Replaces the text of an edit as an operator would: select all, type.
void Retype(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    // Deletes the old text explicitly, because typing an empty text sends no key and would leave
    // the field as it was.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

TEST_F(PluginDialogTest, FetchesTheTemplateAndObjectsOfTheKindAsked)
{
    CAPluginDialog dialog(plugin, nullptr, kSettingsDialog, nullptr, nullptr);
    // The constructor returns no result, so HasDefinition tells whether the dialog could be
    // fetched.
    ASSERT_TRUE(dialog.HasDefinition());
    EXPECT_EQ(dialog.GetDefinition().GetDefnWord(), 7u);
    // Counts the objects as the plug-in gives them, including the two that are later skipped for
    // their keys.
    EXPECT_EQ(dialog.GetDefinition().GetCount(), 13);
    EXPECT_EQ(dialog.windowTitle(), "Dialogger settings");
    const auto calls = probe->calls();
    ASSERT_GE(calls.size(), 3u);
    // Request 25 brings the count and 26 the objects, with the template fetched in between.
    EXPECT_EQ(calls[0], "25 kind=7 level=2 type=Dialogger");
    EXPECT_EQ(calls[1], "template 300");
    EXPECT_EQ(calls[2], "26 word=7 level=2 type=Dialogger");
}

TEST_F(PluginDialogTest, ValuesGoIntoTheControlsByKeyType)
{
    CAPluginDialog dialog(plugin, nullptr, kSettingsDialog, nullptr, nullptr);
    ASSERT_TRUE(dialog.HasDefinition());
    const CADialogControls& c = dialog.Controls();
    EXPECT_EQ(c.Text(1001), "42");
    // A float is shown with six decimals, an integer without any.
    EXPECT_EQ(c.Text(1002), "2.500000");
    EXPECT_TRUE(c.IsChecked(1003));
    EXPECT_EQ(c.ListStrings(1004), (QStringList{"Film", "Paper", "Plate"}));
    // The record holds the text, not an index: "Paper" is looked up among the strings and found
    // second.
    EXPECT_EQ(Widget<QComboBox>(dialog, 1004)->currentIndex(), 1);
    EXPECT_EQ(c.Text(1004), "Paper");
    EXPECT_EQ(c.Text(1005), "/tmp/jobs/out.tif");
    EXPECT_EQ(c.Text(1008), "/srv/in");
    // A hidden control is filled like the others, so OK can read the same 7 back.
    EXPECT_EQ(c.Text(1010), "7");
    EXPECT_EQ(c.Text(1013), "abc");
    // Proof has no default, and its 0 shows as not chosen.
    EXPECT_FALSE(c.IsChecked(1016));
    EXPECT_EQ(c.ListStrings(1017), (QStringList{"Lower", "Upper"}));
    // Control 1017 is a list box and 1004 a combo box; Text gives the selected entry of either.
    EXPECT_EQ(c.Text(1017), "Upper");
    // The copy is the plug-in's default record.
    EXPECT_EQ(Bytes(dialog), default_settings());
}

TEST_F(PluginDialogTest, AListWithoutStringsStaysEmptyAndStillShowsTheValue)
{
    CAPluginDialog dialog(plugin, nullptr, kSettingsDialog, nullptr, nullptr);
    // List 2 has no strings in the script. The value is shown although it is not among the
    // choices, so OK can return it unchanged.
    EXPECT_TRUE(dialog.Controls().ListStrings(1012).isEmpty());
    EXPECT_EQ(dialog.Controls().Text(1012), "Custom");
    // List 2 is asked once (not handled ends it); list 3 ends at its empty string.
    const auto calls = probe->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "27 list=2 index=0"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "27 list=2 index=1"), 0);
    // Two strings take three requests: indexes 0 and 1 bring Lower and Upper, and index 2 the
    // empty string that ends the list.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "27 list=3 index=2"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "27 list=3 index=3"), 0);
}

TEST_F(PluginDialogTest, ListStringsAreReadAtMost63CharactersAndAnEndlessListIsCut)
{
    CAPluginDialog dialog(plugin, nullptr, kListDialog, nullptr, nullptr);
    ASSERT_TRUE(dialog.HasDefinition());
    // The plug-in filled all 64 bytes without a terminator.
    EXPECT_EQ(dialog.Controls().ListStrings(2001),
              QStringList{"012345678901234567890123456789012345678901234567890123456789012"});
    // List 5 has no end of its own; reading stops at 1024 entries and leaves a single line in the
    // log.
    const QStringList endless = dialog.Controls().ListStrings(2002);
    EXPECT_EQ(endless.size(), 1024);
    EXPECT_EQ(endless.count("X"), 1024);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("cut") != l.npos; }),
              1);
}

TEST_F(PluginDialogTest, FlagsHideAndDisableTheControlAndItsCompanion)
{
    CAPluginDialog dialog(plugin, nullptr, kSettingsDialog, nullptr, nullptr);
    // isVisible is false for the children of a window not yet shown, so the second loop needs the
    // dialog on the screen.
    Show(dialog);
    // Control 1010 has flags 3 and label 1011 is its companion; the flags act on both.
    for (uint32_t id : {1010u, 1011u}) {
        EXPECT_TRUE(dialog.Control(id)->isHidden()) << id;
        EXPECT_FALSE(dialog.Control(id)->isEnabled()) << id;
    }
    // Companions without flags, 1000 and 1007, stay usable, and so does 1012 with its empty list.
    for (uint32_t id : {1000u, 1001u, 1004u, 1005u, 1007u, 1012u}) {
        EXPECT_TRUE(dialog.Control(id)->isVisible()) << id;
        EXPECT_TRUE(dialog.Control(id)->isEnabled()) << id;
    }
}

TEST_F(PluginDialogTest, OKWithoutChangesGivesTheSameRecordByteForByte)
{
    CAPluginDialog dialog(plugin, nullptr, kSettingsDialog, nullptr, nullptr);
    Show(dialog);
    // Control 1 is the template's OK button and 2 its Cancel button.
    Click(dialog, 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    // Each value survives the way through its control: 2.5 is shown as "2.500000" and read back as
    // the same float, and the bytes after the texts stay 0.
    EXPECT_EQ(Bytes(dialog), default_settings());
}

TEST_F(PluginDialogTest, OKWritesWhatTheOperatorChangedIntoTheCopy)
{
    CAPluginDialog dialog(plugin, nullptr, kSettingsDialog, nullptr, nullptr);
    Show(dialog);
    Retype(Widget<QLineEdit>(dialog, 1001), "-17");
    // One eighth is exact in binary, so the float can be compared byte by byte.
    Retype(Widget<QLineEdit>(dialog, 1002), "0.125");
    // Mirror starts checked, so a single click turns it to 0.
    Click(dialog, 1003);
    auto* media = Widget<QComboBox>(dialog, 1004);
    media->setFocus();
    // One step down from Paper at index 1 selects Plate at index 2.
    QTest::keyClick(media, Qt::Key_Down);
    // Ten letters for an 8-byte field: seven are kept and the eighth byte is the terminator.
    Retype(Widget<QLineEdit>(dialog, 1013), "ABCDEFGHIJ");
    Click(dialog, 1016);
    auto* tray = Widget<QListWidget>(dialog, 1017);
    // A list box gets its mouse events through the viewport, and visualItemRect is in the
    // viewport's coordinates. Item 0 is Lower.
    QTest::mouseClick(tray->viewport(), Qt::LeftButton, {}, tray->visualItemRect(tray->item(0)).center());
    Click(dialog, 1);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);

    // Starting from the defaults also proves that the fields not touched keep their bytes. Plate
    // and Lower are as long as the texts they replace, so five bytes suffice.
    std::vector<uint8_t> expected = default_settings();
    const int32_t count = -17, mirror = 0, proof = 1;
    const float scale = 0.125f;
    std::memcpy(&expected[0], &count, 4);
    std::memcpy(&expected[4], &scale, 4);
    std::memcpy(&expected[8], &mirror, 4);
    std::memcpy(&expected[12], "Plate", 5);
    // Cut to the field and terminated inside it.
    std::memcpy(&expected[104], "ABCDEFG\0", 8);
    std::memcpy(&expected[112], &proof, 4);
    std::memcpy(&expected[116], "Lower", 5);
    EXPECT_EQ(Bytes(dialog), expected);
}

TEST_F(PluginDialogTest, CancelLeavesTheCopyUnchanged)
{
    CAPluginDialog dialog(plugin, nullptr, kSettingsDialog, nullptr, nullptr);
    Show(dialog);
    // A number, a check box and a text are changed, so that several kinds of field would show a
    // write.
    Retype(Widget<QLineEdit>(dialog, 1001), "99");
    Click(dialog, 1003);
    Retype(Widget<QLineEdit>(dialog, 1013), "changed");
    Click(dialog, 2);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(Bytes(dialog), default_settings());
}

TEST_F(PluginDialogTest, ANumberFieldWithoutANumberKeepsTheDialogOpen)
{
    struct Case {
        uint32_t control;
        const char* text;
        const char* field;  // as the message names it: the label, else the key
    };
    // "12x" has a number but also a rest, the empty text has none, and "2,5" uses a comma where a
    // point is expected. Count is named after its label "&Copies:", without the ampersand and
    // colon; Scale has no companion and is named by its key.
    for (const Case& c : {Case{1001, "12x", "Copies"}, Case{1001, "", "Copies"}, Case{1002, "2,5", "Scale"}}) {
        SCOPED_TRACE(c.text);
        CAPluginDialog dialog(plugin, nullptr, kSettingsDialog, nullptr, nullptr);
        Show(dialog);
        // A good change beside the bad one: it must stay out of the copy at the first OK and
        // arrive with the second.
        Retype(Widget<QLineEdit>(dialog, 1013), "changed");
        Retype(Widget<QLineEdit>(dialog, c.control), c.text);
        Click(dialog, 1);
        EXPECT_TRUE(dialog.isVisible());
        // Stops the test here, since the lines below dereference the message.
        ASSERT_NE(dialog.InvalidValueMessage(), nullptr);
        EXPECT_TRUE(dialog.InvalidValueMessage()->isVisible());
        EXPECT_TRUE(dialog.InvalidValueMessage()->text().contains(QString("\"%1\"").arg(c.field)))
            << dialog.InvalidValueMessage()->text().toStdString();
        // Nothing was written, not even the fields before the bad one.
        EXPECT_EQ(Bytes(dialog), default_settings());

        dialog.InvalidValueMessage()->close();
        // "3" is valid for the integer and the float field alike, so one correction fits the three
        // cases.
        Retype(Widget<QLineEdit>(dialog, c.control), "3");
        Click(dialog, 1);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // Plain starts at byte 104; "changed" and its terminator fill its 8 bytes exactly.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(dialog.GetParams().GetData()) + 104), "changed");
    }
}

TEST_F(PluginDialogTest, ObjectsOutsideTheTemplateOrTheRecordAreSkipped)
{
    CAPluginDialog dialog(plugin, nullptr, kSettingsDialog, nullptr, nullptr);
    Show(dialog);
    // Outside would start at byte 200 of a 128-byte record, and key 99 has no item, so both
    // controls keep the text of the template.
    EXPECT_EQ(dialog.Controls().Text(1014), "untouched");
    EXPECT_EQ(dialog.Controls().Text(1015), "alone");
    // What is typed into skipped controls must neither reach the record nor keep OK from closing
    // the dialog.
    Retype(Widget<QLineEdit>(dialog, 1014), "1234");
    Retype(Widget<QLineEdit>(dialog, 1015), "5678");
    Click(dialog, 1);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Bytes(dialog), default_settings());
    // Counts the log lines containing the phrase, whatever stands around it.
    auto logged = [&](const char* what) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(what) != l.npos; });
    };
    // Once into the dialog, once out of it.
    EXPECT_EQ(logged("object 9: the field of key \"Outside\" lies outside the settings record"), 2);
    EXPECT_EQ(logged("object 10: key 99 is not in the plug-in's template"), 2);
}

TEST_F(PluginDialogTest, AFileButtonOffersTheDescriptionsTypeAndPutsThePathIntoItsControl)
{
    CAPluginDialog dialog(plugin, nullptr, kSettingsDialog, nullptr, nullptr);
    Show(dialog);
    // A path in the fixture's folder, which exists; the folder of the default path need not.
    const QString start = QString::fromStdString((folder.path() / "page.tif").string());
    Retype(Widget<QLineEdit>(dialog, 1005), start);
    QStringList filters;
    QString title;
    QString suffix;
    QString startFile;
    const QString chosen = QString::fromStdString((folder.path() / "new.tif").string());
    // Arranged before the click, which does not return until the file dialog is closed. The lambda
    // fills the locals above by reference, so they must live until then.
    testing::when_modal<QFileDialog>([&](QFileDialog* files) {
        filters = files->nameFilters();
        title = files->windowTitle();
        suffix = files->defaultSuffix();
        startFile = files->selectedFiles().value(0);
        testing::choose_file(*files, chosen);
        // QFileDialog makes accept protected; through QDialog it is public and still runs the file
        // dialog's own version.
        static_cast<QDialog*>(files)->accept();
    });
    Click(dialog, 1006);
    // The description comes from companion label 1007, the pattern from the extension of the path
    // in 1005.
    EXPECT_EQ(filters, (QStringList{"Tiff image (*.tif)", "All files (*)"}));
    EXPECT_EQ(title, "Tiff image");
    EXPECT_EQ(suffix, "tif");
    EXPECT_EQ(startFile, start);
    EXPECT_EQ(dialog.Controls().Text(1005), chosen);
}

TEST_F(PluginDialogTest, AFileButtonWithoutDescriptionOffersOnlyAllFiles)
{
    CAPluginDialog dialog(plugin, nullptr, kSettingsDialog, nullptr, nullptr);
    Show(dialog);
    // Cleared after the dialog was built: the label is read when the button is clicked.
    Widget<QLabel>(dialog, 1007)->clear();
    QStringList filters;
    QString suffix;
    testing::when_modal<QFileDialog>([&](QFileDialog* files) {
        filters = files->nameFilters();
        suffix = files->defaultSuffix();
        files->reject();
    });
    Click(dialog, 1006);
    EXPECT_EQ(filters, QStringList{"All files (*)"});
    // The extension is still the default; a cancelled choice changes nothing.
    EXPECT_EQ(suffix, "tif");
    EXPECT_EQ(dialog.Controls().Text(1005), "/tmp/jobs/out.tif");
}

TEST_F(PluginDialogTest, AFolderButtonChoosesThroughTheDirectoryBrowser)
{
    // The fake answers its runs in the order queued here: the first chooses a folder, the second
    // cancels.
    testing::FakeDirectoryBrowser browser;
    browser.Choose("/data/hot folder");
    browser.Cancel();
    CAPluginDialog dialog(plugin, nullptr, kSettingsDialog, nullptr, nullptr);
    Show(dialog);

    Click(dialog, 1009);
    EXPECT_EQ(dialog.Controls().Text(1008), "/data/hot folder");
    Click(dialog, 1009);
    // Cancelling keeps the text, though the second run did start at the folder chosen by the
    // first.
    EXPECT_EQ(dialog.Controls().Text(1008), "/data/hot folder");
    ASSERT_EQ(browser.Runs().size(), 2u);
    EXPECT_EQ(browser.Runs()[0].initialFolder, "/srv/in");
    EXPECT_EQ(browser.Runs()[0].parent, &dialog);
    EXPECT_EQ(browser.Runs()[1].initialFolder, "/data/hot folder");

    Click(dialog, 1);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // Folder starts at byte 52 and holds 32 bytes, enough for the 16 characters chosen.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dialog.GetParams().GetData()) + 52), "/data/hot folder");
}

TEST_F(PluginDialogTest, HasActionForMsgFindsFileAndFolderButtonsOnly)
{
    CAPluginDialog dialog(plugin, nullptr, kSettingsDialog, nullptr, nullptr);
    uint32_t doobriClass = 0, control = 0;
    // Starts at -1, so that the 0 expected for button 1009 is seen to have been written.
    int32_t companion = -1;
    ASSERT_EQ(dialog.hasActionForMsg(1006, &doobriClass, &control, &companion), 1);
    EXPECT_EQ(doobriClass, 5u);
    EXPECT_EQ(control, 1005u);
    EXPECT_EQ(companion, 1007);
    ASSERT_EQ(dialog.hasActionForMsg(1009, &doobriClass, &control, &companion), 1);
    EXPECT_EQ(doobriClass, 6u);
    EXPECT_EQ(control, 1008u);
    EXPECT_EQ(companion, 0);
    // Most objects have 0 in place of a button, so an id of 0 must not match them. When nothing
    // matches, null may be passed for the results.
    EXPECT_EQ(dialog.hasActionForMsg(0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dialog.hasActionForMsg(1001, nullptr, nullptr, nullptr), 0);
}

TEST_F(PluginDialogTest, WithoutAPlugInOrADialogThereIsNothingToShow)
{
    CAPluginDialog none;
    // The casts choose between the plug-in and the device form of Create; a bare nullptr would fit
    // both.
    EXPECT_EQ(none.Create(static_cast<CAPlugin*>(nullptr), nullptr, kSettingsDialog, nullptr, nullptr), 0);
    EXPECT_EQ(none.Create(static_cast<CAPluginDevice*>(nullptr), nullptr, kSettingsDialog, nullptr, nullptr), 0);
    // Without a definition DoModal returns at once instead of waiting for an operator.
    EXPECT_EQ(none.DoModal(), DIALOG_FAILED);

    // Kind 5 has no objects: the plug-in's count stays 0.
    CAPluginDialog unknown(plugin, nullptr, 5, nullptr, nullptr);
    EXPECT_FALSE(unknown.HasDefinition());
    EXPECT_EQ(unknown.DoModal(), DIALOG_FAILED);

    // The same object is created twice, first with the lists and then with the settings, to show
    // that the second replaces the first.
    CAPluginDialog modeless;
    EXPECT_EQ(modeless.Create(plugin, nullptr, kListDialog, nullptr, nullptr), 1);
    EXPECT_EQ(modeless.Create(plugin, nullptr, kSettingsDialog, "Dialogger", "text"), 1);
    EXPECT_EQ(modeless.GetTypeName(), "Dialogger");
    EXPECT_EQ(modeless.GetText(), "text");
    EXPECT_EQ(modeless.Controls().Text(1001), "42");
    // Built again: nothing of the first dialog is left.
    EXPECT_EQ(modeless.Control(2001), nullptr);
    // Template 300 has two combo boxes, 1004 and 1012; leftovers of the list dialog would raise
    // the number to four.
    EXPECT_EQ(modeless.findChildren<QComboBox*>().size(), 2);
}

TEST_F(PluginDialogTest, AMissingTemplateIsASystemErrorAndARefusalThePlugInsResult)
{
    // Adds a dialog whose template 999 is not defined by the script, so fetching fails after the
    // count has been given.
    probe->script("dialog 9 999\ndoobri 9 0 0 0 0 1001 0 0\n");
    CAPluginDialogDefn defn;
    EXPECT_EQ(plugin->GetDialog(9, defn, nullptr, nullptr), 0);
    EXPECT_EQ(plugin->GetLastError(), 1814u);
    // A failed fetch leaves the definition without objects.
    EXPECT_EQ(defn.GetCount(), 0);

    // More objects than a dialog may have: refused before they are fetched.
    probe->script("on 25 * out 5000\n");
    // Clears the recorded calls but not the answer just scripted, which the next request still
    // gets.
    probe->clear();
    EXPECT_EQ(plugin->GetDialog(kSettingsDialog, defn, nullptr, nullptr), 0);
    EXPECT_EQ(plugin->GetLastError(), 87u);
    // The count alone is asked for; neither the template nor request 26 follows.
    EXPECT_EQ(probe->calls(), std::vector<std::string>{"25 kind=7 level=2 type=Dialogger"});

    // A result from the plug-in itself is passed on as the last error, here 3, instead of an error
    // of the harness.
    probe->script("on 25 * result 3\n");
    EXPECT_EQ(plugin->GetDialog(kSettingsDialog, defn, nullptr, "x"), 0);
    EXPECT_EQ(plugin->GetLastError(), 3u);
}

}  // namespace
}  // namespace vq::harness::test
