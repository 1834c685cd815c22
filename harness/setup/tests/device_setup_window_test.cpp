// The device configuration window offscreen, driven as an operator drives it: clicks,
// keys in the tree (F2, Delete), typing, and the nested dialogs and message boxes,
// over a real configuration database with the scripted plug-ins.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTreeWidget>

#include "harness/imager_config.h"
#include "harness/setup/device_setup_dialog.h"
#include "harness/setup/dialog_result.h"
#include "harness/setup/ui/deferred_enable_button.h"
#include "harness/setup/ui/device_setup_window.h"
#include "harness/setup/ui/new_imager_dialog.h"
#include "harness/setup/ui/new_setup_dialog.h"
#include "harness/setup/ui/property_page.h"
#include "modal_helper.h"
#include "setup_fixture.h"

namespace vq::harness::test {
namespace {

using harness::testing::when_modal;
using Window = CADeviceSetupWindow;

// Lists one level only, by the text in column 0. A null parent stands for the root of the tree, so
// an item that was not found yields the top-level texts.
QStringList texts(QTreeWidget* tree, QTreeWidgetItem* parent = nullptr)
{
    QStringList list;
    const int count = parent ? parent->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < count; ++i)
        list << (parent ? parent->child(i) : tree->topLevelItem(i))->text(0);
    return list;
}

// Searches all levels and returns the first exact match, or null. The tests look an item up again
// after a change instead of holding on to its pointer.
QTreeWidgetItem* item(Window* w, const QString& text)
{
    const auto found = w->Tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

QStringList tabs(Window* w)
{
    QStringList list;
    for (int i = 0; i < w->Tabs()->count(); ++i)
        list << w->Tabs()->tabText(i);
    return list;
}

// Of the ids the tests pass here, 5 applies, 1032 adds a setup and 1147 deletes the current item.
bool enabled(Window* w, int id)
{
    return control<QWidget>(w, id)->isEnabled();
}

// The next message box: its text into `text`, then `button` pressed.
void answer_box(std::string* text, QMessageBox::StandardButton button)
{
    // This only arms a timer and returns, so it must be called before the action that opens the
    // box. The string is written later, from the box's event loop, and has to live until then.
    when_modal<QMessageBox>(
        [text, button](QMessageBox* box) {
            if (text)
                *text = box->text().toStdString();
            box->button(button)->click();
        },
        kWait);
}

// Renames the item through the tree's editor (F2, the text, Return) and waits for the edit to end.
void rename(Window* w, const QString& from, const QString& to)
{
    // F2 edits the current item, so the item is made current first. When the new name is expected
    // to be refused, answer_box must already be armed, because the refusal opens a message box
    // before this function returns.
    w->Tree()->setCurrentItem(item(w, from));
    QTest::keyClick(w->Tree(), Qt::Key_F2);
    auto* editor = w->Tree()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // With the old text selected, the typed text replaces it instead of being added to it.
    editor->selectAll();
    QTest::keyClicks(editor, to);
    QTest::keyClick(editor, Qt::Key_Return);
    // The tree commits the edit from its event queue.
    EXPECT_TRUE(QTest::qWaitFor([w] { return w->Tree()->viewport()->findChildren<QLineEdit*>().isEmpty(); }, kWait));
}

class WindowTest : public SetupTest {
protected:
    void SetUp() override
    {
        // The base class runs first; the calls below need its database.
        SetupTest::SetUp();
        // The three devices cover the cases of the category filter: Film has no category, Plate is
        // in the one that Run asks for by default, and Other is in a different one.
        ASSERT_NE(db->AddImageDevice("Film", "multi", "X-Imager", "ad", ""), nullptr);
        ASSERT_NE(db->AddImageDevice("Plate", "multi", "Y-Setter", "a1", "Imager Setups"), nullptr);
        ASSERT_NE(db->AddImageDevice("Other", "multi", "X-Imager", "b2", "Proofers"), nullptr);
        // "PSet  2" leaves number 1 free for the test of new setups, and "Proof" is a name without
        // a number.
        for (const char* setup : {"PSet  2", "Proof"})
            ASSERT_EQ(db->AddImagerSetup("Plate", setup, nullptr, 0), 1);
    }

    // Runs the dialog as the shell does; `act` drives the window and ends it.
    int Run(std::function<void(Window*)> act, uint32_t flags = 0x6FF1F,
            std::vector<const char*> categories = {"Imager Setups"})
    {
        // The operator works in the active window.
        when_modal<Window>(
            [act = std::move(act)](Window* w) {
                activate(w);
                act(w);
            },
            kWait);
        // DoModal blocks in its own event loop, where the timer armed above finds the window. That
        // timer stops before `act` is called, so `act` itself must close the window or DoModal
        // does not return.
        CADeviceSetupDialog dialog(db.get(), nullptr);
        for (const char* category : categories)
            dialog.AddCategory(category);
        dialog.SetFlags(flags);
        return dialog.DoModal();
    }
};

TEST_F(WindowTest, TheShellsFlagsShowItsCategoryAtTheRootAndNewDevicesJoinIt)
{
    const int result = Run([](Window* w) {
        QTreeWidget* tree = w->Tree();
        // No category roots; "Other" of another category is not shown.
        EXPECT_EQ(texts(tree), (QStringList{"Film", "Plate"}));
        EXPECT_EQ(texts(tree, item(w, "Plate")), (QStringList{"PSet  2", "Proof"}));
        // The first device is selected with its pages; an unlimited imagesetter has no supply.
        EXPECT_EQ(tree->currentItem()->text(0), "Film");
        EXPECT_EQ(tabs(w), (QStringList{"Device", "Settings", "Options"}));
        // Opening the window has changed nothing yet, so there is nothing to apply, while a setup
        // can already be added to the selected device.
        EXPECT_FALSE(enabled(w, 5));
        EXPECT_TRUE(enabled(w, 1032));
        tree->setCurrentItem(item(w, "Plate"));
        // Plate's type brings two more tabs than Film's. The setup below it has no Device tab,
        // since that page belongs to the device itself.
        EXPECT_EQ(tabs(w), (QStringList{"Device", "Settings", "Options", "Supply", "Takeup"}));
        tree->setCurrentItem(item(w, "Proof"));
        EXPECT_EQ(tabs(w), (QStringList{"Settings", "Options"}));

        // Armed before the click on 1031 below, because that click does not return until the
        // nested dialog has closed.
        when_modal<CANewImager>(
            [](CANewImager* d) {
                QComboBox* drivers = control<QComboBox>(d, 1019);
                drivers->setCurrentText("multi");
                // Qt sends textActivated only when a user picks an entry, not for setCurrentText,
                // so the signal is emitted by hand for the dialog to react as it would to an
                // operator.
                Q_EMIT drivers->textActivated("multi");
                QComboBox* types = control<QComboBox>(d, 1010);
                types->setCurrentText("Y-Setter");
                Q_EMIT types->textActivated("Y-Setter");
                QTest::keyClicks(control<QLineEdit>(d, 1011), "b4");
                click(d, IDOK);
            },
            kWait);
        click(w, 1031);
        // No name was typed: the device of type Y-Setter came out as "Setter-0", was added at the
        // end and became the current item.
        EXPECT_EQ(texts(tree), (QStringList{"Film", "Plate", "Setter-0"}));
        EXPECT_EQ(tree->currentItem()->text(0), "Setter-0");
        EXPECT_TRUE(enabled(w, 5));
        click(w, IDOK);
    });
    ASSERT_EQ(result, IDOK);
    // Looked up in the fixture's own database, to show that OK carried the new device there and
    // not just into the tree.
    const CAImagerConfig* added = db->FindDevice("Setter-0");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->GetCategory(), "Imager Setups");
    EXPECT_EQ(added->GetDeviceType(), "Y-Setter");
    EXPECT_EQ(added->GetDeviceAddress(), "b4");
    // The shell's flags allow alphanumeric names: not forced.
    EXPECT_EQ(db->ForcesNumericSetups(), 0);
    // A round trip through storage shows that the device is also written out and read back.
    auto loaded = StoreAndLoad();
    EXPECT_NE(loaded->FindDevice("Setter-0"), nullptr);
}

TEST_F(WindowTest, CategoryRootsHoldTheirDevices)
{
    // Flags 0x1FF1F in place of Run's default 0x6FF1F turn the category into a root that holds
    // Plate. Film has no category and stays beside it; Other is left out as before.
    Run(
        [](Window* w) {
            EXPECT_EQ(texts(w->Tree()), (QStringList{"Imager Setups", "Film"}));
            EXPECT_EQ(texts(w->Tree(), item(w, "Imager Setups")), (QStringList{"Plate"}));
            w->Tree()->setCurrentItem(item(w, "Imager Setups"));
            // A category has no pages, takes no setups and cannot be deleted, so the tabs are gone
            // and both buttons are off.
            EXPECT_TRUE(tabs(w).isEmpty());
            EXPECT_FALSE(enabled(w, 1032));
            EXPECT_FALSE(enabled(w, 1147));
            // Category names are not edited.
            EXPECT_FALSE(item(w, "Imager Setups")->flags() & Qt::ItemIsEditable);
            click(w, IDCANCEL);
        },
        0x1FF1F);
}

TEST_F(WindowTest, NewPSetTakesTheSmallestFreeNumberAndRenamesAreCleaned)
{
    const int result = Run([](Window* w) {
        w->Tree()->setCurrentItem(item(w, "Plate"));
        when_modal<CANewSetup>(
            [](CANewSetup* d) {
                // Plate has "PSet  2" and "Proof", so the proposal is 1, the lowest number not in
                // use, and not 3.
                EXPECT_EQ(control<QSpinBox>(d, 1126)->value(), 1);
                click(d, IDOK);
            },
            kWait);
        click(w, 1032);
        EXPECT_EQ(texts(w->Tree(), item(w, "Plate")), (QStringList{"PSet  1", "PSet  2", "Proof"}));
        EXPECT_TRUE(enabled(w, 5));

        // A bare number is completed to a full name with the number padded to two places: 1 had
        // given "PSet  1", and 12 gives "PSet 12". The order follows the numbers, so the item
        // moves behind "PSet  2".
        rename(w, "PSet  1", "12");
        EXPECT_EQ(texts(w->Tree(), item(w, "Plate")), (QStringList{"PSet  2", "PSet 12", "Proof"}));
        // No number, or the number 0: refused with string 13, the item as it was.
        for (const char* refused : {"Draft", "PSet 0"}) {
            std::string message;
            answer_box(&message, QMessageBox::Ok);
            rename(w, "PSet 12", refused);
            // The message quotes the refused text as it was typed, not a cleaned form of it.
            EXPECT_EQ(message, std::string("Could not rename Setup \"PSet 12\" to \"") + refused + "\"");
            EXPECT_NE(item(w, "PSet 12"), nullptr);
        }
        // A device renamed onto another device's name is refused, not merged.
        std::string message;
        answer_box(&message, QMessageBox::Ok);
        rename(w, "Film", "Plate");
        EXPECT_EQ(message, "Could not rename Device \"Film\" to \"Plate\"");
        // A free name is accepted, which shows that the refusal before it came from the clash with
        // Plate and not from renaming a device as such.
        rename(w, "Film", "Roll");
        EXPECT_NE(item(w, "Roll"), nullptr);
        click(w, IDOK);
    });
    ASSERT_EQ(result, IDOK);
    const CAImagerConfig* plate = db->FindDevice("Plate");
    // The setup is found under its new name only; the rename moved it and left no copy under the
    // old one.
    EXPECT_NE(plate->LookupSetup("PSet 12", 0), nullptr);
    EXPECT_EQ(plate->LookupSetup("PSet  1", 0), nullptr);
    EXPECT_NE(db->FindDevice("Roll"), nullptr);
    EXPECT_EQ(db->FindDevice("Film"), nullptr);
}

TEST_F(WindowTest, SwitchingToAlphanumericNamesAsksFirst)
{
    Run([](Window* w) {
        w->Tree()->setCurrentItem(item(w, "Film"));
        // Arms both waits before the click. They can run side by side because each reacts only to
        // its own dialog type: the first fills in the new setup, the second answers the warning
        // that follows its OK.
        auto text_setup = [w](const char* name, QMessageBox::StandardButton answer, std::string* message) {
            when_modal<CANewSetup>(
                [name](CANewSetup* d) {
                    // The click on 1141 switches the dialog to text names. The name field is
                    // cleared first so that only the typed name remains.
                    control<QCheckBox>(d, 1141)->click();
                    control<QLineEdit>(d, 1033)->clear();
                    QTest::keyClicks(control<QLineEdit>(d, 1033), name);
                    click(d, IDOK);
                },
                kWait);
            answer_box(message, answer);
            click(w, 1032);
        };
        std::string message;
        text_setup("Draft", QMessageBox::No, &message);
        // 57 is the length of the warning's first line with its line break, so the rest of the
        // message is left unchecked.
        EXPECT_EQ(message.substr(0, 57), "Warning: Switching between alphanumeric and numeric-only\n");
        // Answering No drops the new setup even though its own dialog was closed with OK.
        EXPECT_TRUE(texts(w->Tree(), item(w, "Film")).isEmpty());
        text_setup("Draft", QMessageBox::Yes, nullptr);
        EXPECT_EQ(texts(w->Tree(), item(w, "Film")), (QStringList{"Draft"}));
        // Now text names are kept as typed.
        rename(w, "Draft", "Draft 2");
        EXPECT_NE(item(w, "Draft 2"), nullptr);
        click(w, IDCANCEL);
    });
    EXPECT_EQ(db->IsNumeric(), 0);
}

TEST_F(WindowTest, DeleteAsksAndRemovesSetupsAndDevices)
{
    Run([](Window* w) {
        QTreeWidget* tree = w->Tree();
        tree->setFocus();
        tree->setCurrentItem(item(w, "Proof"));
        // The Delete button follows the tree's focus and selection with a delay, so the test waits
        // for it instead of checking once.
        EXPECT_TRUE(QTest::qWaitFor([w] { return enabled(w, 1147); }, kWait));
        std::string message;
        answer_box(&message, QMessageBox::No);
        QTest::keyClick(tree, Qt::Key_Delete);
        EXPECT_EQ(message, "Are you sure you want to remove PSet \"Proof\" ?");
        EXPECT_NE(item(w, "Proof"), nullptr);
        // A declined deletion is no change, so Apply stays off; it comes on only after the Yes
        // below.
        EXPECT_FALSE(enabled(w, 5));
        answer_box(nullptr, QMessageBox::Yes);
        QTest::keyClick(tree, Qt::Key_Delete);
        EXPECT_EQ(item(w, "Proof"), nullptr);
        EXPECT_TRUE(enabled(w, 5));

        // The message boxes have been the active window meanwhile. The window is activated again
        // so that the tree regains the focus, which the Delete button depends on.
        activate(w);
        tree->setCurrentItem(item(w, "Plate"));
        EXPECT_TRUE(QTest::qWaitFor([w] { return enabled(w, 1147); }, kWait)) << "the tree has the focus back";
        answer_box(&message, QMessageBox::Yes);
        click(w, 1147);
        EXPECT_EQ(message, "Deleting device \"Plate\" will also remove all of its\nPSet definitions.\n\n"
                           "Are you sure you want to remove \"Plate\" ?\n");
        // Plate is gone along with its setups, and the selection has moved to the device that is
        // left.
        EXPECT_EQ(texts(tree), (QStringList{"Film"}));
        EXPECT_EQ(tree->currentItem()->text(0), "Film");
        answer_box(nullptr, QMessageBox::Yes);
        QTest::keyClick(tree, Qt::Key_Delete);
        // With the last device deleted nothing is selected, so there are no pages, and neither
        // adding a setup nor deleting is possible.
        EXPECT_EQ(tree->topLevelItemCount(), 0);
        EXPECT_TRUE(tabs(w).isEmpty());
        EXPECT_FALSE(enabled(w, 1032));
        EXPECT_FALSE(enabled(w, 1147));
        click(w, IDOK);
    });
    EXPECT_EQ(db->FindDevice("Plate"), nullptr);
    EXPECT_EQ(db->FindDevice("Film"), nullptr);
    // Other was never in the tree because of its category; OK must not remove devices that the
    // window did not show.
    EXPECT_NE(db->FindDevice("Other"), nullptr);
}

TEST_F(WindowTest, ApplyThenCancelKeepsTheAppliedStateAndCancelAloneDropsIt)
{
    auto add_setup = [](Window* w) {
        // Accepts the number the dialog proposes, so successive calls add "PSet  1" and then "PSet
        // 2" to Film.
        when_modal<CANewSetup>([](CANewSetup* d) { click(d, IDOK); }, kWait);
        click(w, 1032);
    };
    const int applied = Run([&](Window* w) {
        w->Tree()->setCurrentItem(item(w, "Film"));
        add_setup(w);
        click(w, 5);
        EXPECT_FALSE(enabled(w, 5));
        add_setup(w);
        click(w, IDCANCEL);
    });
    // Cancel after Apply still answers IDOK, because the database has changed. Only the setup
    // added after Apply is dropped.
    EXPECT_EQ(applied, IDOK);
    EXPECT_NE(db->FindDevice("Film")->LookupSetup("PSet  1", 0), nullptr);
    EXPECT_EQ(db->FindDevice("Film")->LookupSetup("PSet  2", 0), nullptr);

    // The same addition without Apply: Cancel now answers IDCANCEL.
    const int cancelled = Run([&](Window* w) {
        w->Tree()->setCurrentItem(item(w, "Film"));
        add_setup(w);
        click(w, IDCANCEL);
    });
    EXPECT_EQ(cancelled, IDCANCEL);
}

TEST_F(WindowTest, AnEmptyDatabaseOpensNewDeviceAtOnce)
{
    // Replaces the fixture's database with one that has no devices, on the same harness.
    db = std::make_unique<CAPluginConfigDB>(&harness);
    bool opened = false;
    when_modal<CANewImager>(
        [&](CANewImager* d) {
            opened = true;
            // The parent is fetched while the dialog is still open. The click on its Cancel is
            // queued, since this code runs inside the nested dialog's event loop, which has to end
            // before the window can be closed.
            QWidget* window = d->parentWidget();
            d->reject();
            QMetaObject::invokeMethod(window, [window] { click(window, IDCANCEL); }, Qt::QueuedConnection);
        },
        kWait);
    CADeviceSetupDialog dialog(db.get(), nullptr);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(opened);
}

// A page with one edit; it refuses "bad" and counts its saves.
class FakePage : public CADevPropertyPage {
public:
    FakePage(CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags, QWidget* parent)
        : CADevPropertyPage(device, configDB, flags, parent), edit(new QLineEdit(this))
    {
        edit->setObjectName("value");
        // textEdited is sent for typing but not for setText, so a test can change the text with
        // setText without reporting a modification.
        connect(edit, &QLineEdit::textEdited, this, [this] { NotifyModified(); });
        edit->setText(QString::fromStdString(device->deviceLocation));
        NotifyModified();  // before it is ready: not announced
        SetReady();
    }
    // With `save` 0 the page reloads from the device; otherwise it stores its text there.
    // Returning 0 refuses the save, leaves the device as it was and gives the field the focus.
    int UpdateProperties(int save) override
    {
        if (!save) {
            edit->setText(QString::fromStdString(device_->deviceLocation));
            return 1;
        }
        if (edit->text() == "bad") {
            edit->setFocus();
            return 0;
        }
        device_->deviceLocation = edit->text().toStdString();
        return 1;
    }
    QLineEdit* edit;
};

TEST_F(WindowTest, APageThatRefusesKeepsOKApplyTheTreeAndTheTabsOnIt)
{
    std::vector<int> made;
    // The factory writes to the local `made`, so the previous one is kept and put back before the
    // test ends. `made` lists the page numbers in the order they were created.
    auto previous = SetPropertyPageFactory(
        [&](int page, CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags, QWidget* parent) {
            made.push_back(page);
            return new FakePage(device, configDB, flags, parent);
        });
    const int result = Run([&](Window* w) {
        // Only the first page exists at this point; a page is created when its tab is first
        // opened.
        EXPECT_EQ(made, std::vector<int>{0});
        auto* page = dynamic_cast<FakePage*>(w->CurrentPage());
        ASSERT_NE(page, nullptr);
        // Delivers anything the page may have queued while it was set up, so that the check on
        // Apply does not pass merely by being early.
        QApplication::processEvents();
        EXPECT_FALSE(enabled(w, 5)) << "a page's own set-up is no change";
        QTest::keyClicks(page->edit, "bad");
        EXPECT_TRUE(QTest::qWaitFor([w] { return enabled(w, 5); }, kWait)) << "SetModified reaches the window";

        // The page answers 0 for "bad", so OK must not close the window. Apply, a change of tree
        // item and a change of tab run into the same refusal below, and each leaves the window on
        // Film's first page.
        click(w, IDOK);
        EXPECT_TRUE(w->isVisible());
        click(w, 5);
        EXPECT_TRUE(enabled(w, 5));
        w->Tree()->setCurrentItem(item(w, "Plate"));
        EXPECT_EQ(w->Tree()->currentItem()->text(0), "Film");
        w->Tabs()->setCurrentIndex(1);
        EXPECT_EQ(w->Tabs()->currentIndex(), 0);
        EXPECT_EQ(w->CurrentPage(), page);

        // A text the page accepts frees the way again: the tab change saves it and creates page 1.
        page->edit->setText("Room 2");
        w->Tabs()->setCurrentIndex(1);
        EXPECT_EQ(made, (std::vector<int>{0, 1}));
        w->Tree()->setCurrentItem(item(w, "Plate"));
        // Moving to another device keeps the tab that was open.
        EXPECT_EQ(w->CurrentPageIndex(), 1);
        click(w, IDOK);
    });
    // Put back before the assertion, which leaves the test at once when it fails.
    SetPropertyPageFactory(std::move(previous));
    ASSERT_EQ(result, IDOK);
    EXPECT_EQ(db->FindDevice("Film")->deviceLocation, "Room 2");
}

TEST_F(WindowTest, CollapsingADeviceIsRemembered)
{
    Run([](Window* w) {
        item(w, "Plate")->setExpanded(false);
        click(w, IDOK);
    });
    // OK stores the collapsed state as 0 in the device, and the second run builds its tree from
    // that.
    EXPECT_EQ(db->FindDevice("Plate")->expand, 0);
    Run([](Window* w) {
        EXPECT_FALSE(item(w, "Plate")->isExpanded());
        click(w, IDCANCEL);
    });
}

TEST(DeferredEnableButtonTest, ARequestWaitsWhileTheButtonIsHeld)
{
    CADeferredEnableButton button("Delete");
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    // While the button is not held, a request takes effect at once.
    button.RequestEnable(false);
    EXPECT_FALSE(button.isEnabled());
    button.RequestEnable(true);
    QTest::mousePress(&button, Qt::LeftButton);
    // While the mouse holds the button down, requests only replace one another: after off, on and
    // off the button is still enabled, and the last one waits.
    button.RequestEnable(false);
    button.RequestEnable(true);
    button.RequestEnable(false);
    EXPECT_TRUE(button.isEnabled());
    QTest::mouseRelease(&button, Qt::LeftButton);
    // The release still counts as a click because the button was not disabled under the mouse; the
    // waiting request is carried out after it.
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button.isEnabled());
}

}  // namespace
}  // namespace vq::harness::test
