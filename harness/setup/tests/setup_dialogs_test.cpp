// The small dialogs offscreen, driven through their controls: interface address, new
// device, new setup and choose imager.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QMessageBox>
#include <QScrollBar>

#include <cstdlib>
#include <QSpinBox>

#include "harness/imager_config.h"
#include "harness/plugin.h"
#include "harness/setup/dialog_result.h"
#include "harness/setup/ui/interface_address_dialog.h"
#include "harness/setup/ui/new_imager_dialog.h"
#include "harness/setup/ui/new_setup_dialog.h"
#include "harness/setup/ui/select_device_dialog.h"
#include "harness/ui/plugin_dialog.h"
#include "modal_helper.h"
#include "setup_fixture.h"

namespace vq::harness::test {
namespace {

using harness::testing::when_modal;

// The class adds nothing to SetupTest; it gives the address dialog's cases a name of their own.
// Each case still starts from a fresh harness, database and probe, because gtest builds a new
// fixture object for each test.
class AddressDialogTest : public SetupTest {};

// Follows one address through the dialog's edits: "b5:s1" becomes "b3:s1" when the type allows no
// imager above 3, then "bd:s1" when the multiplexer is switched off. The ":s1" tail must survive
// each rebuild.
TEST_F(AddressDialogTest, OpensFromTheStoredAddressAndRebuildsItAsTheOperatorEdits)
{
    CAInterfaceAddressDialog dialog(nullptr);
    dialog.Model().address = "b5:s1";
    // The handler has to be registered before DoModal, which does not return until the dialog
    // closes. The checks therefore run inside the lambda while the dialog is up, and the checks on
    // the model come after it.
    when_modal<CAInterfaceAddressDialog>([](CAInterfaceAddressDialog* d) {
        EXPECT_EQ(control<QComboBox>(d, 1104)->currentText(), "B");
        EXPECT_TRUE(control<QCheckBox>(d, 1115)->isChecked());
        EXPECT_EQ(control<QLineEdit>(d, 1108)->text(), "5");
        EXPECT_EQ(control<QComboBox>(d, 1107)->currentText(), "8 x 8");
        EXPECT_EQ(control<QLineEdit>(d, 1106)->text(), "FMUX-1");
        EXPECT_EQ(control<QLineEdit>(d, 1117)->text(), "A");
        EXPECT_TRUE(control<QComboBox>(d, 1107)->isEnabled());

        // Type to "4 x 4": imager limited to 3.
        QComboBox* type = control<QComboBox>(d, 1107);
        // Setting the index from code does not raise textActivated, which Qt keeps for the user's
        // own choice, so the signal is sent by hand. Without it the dialog would not react to the
        // new type.
        type->setCurrentIndex(type->findText("4 x 4"));
        Q_EMIT type->textActivated("4 x 4");
        EXPECT_EQ(control<QLineEdit>(d, 1108)->text(), "3");
        EXPECT_EQ(control<QLineEdit>(d, 1110)->text(), "b3:s1");
        // The host spin: arrows on the host field's right edge, no taller than it; its up
        // arrow steps to B.
        const QRect spin = control<QScrollBar>(d, 1118)->geometry();
        const QRect host = control<QLineEdit>(d, 1117)->geometry();
        // QRect::right() is left + width - 1, the last column inside the field, so right() + 1
        // means that the two touch without a gap or an overlap.
        EXPECT_EQ(spin.left(), host.right() + 1);
        EXPECT_LE(spin.height(), host.height());
        // Centres are whole pixels, so an odd height beside an even one can differ by one although
        // both are centred.
        EXPECT_LE(std::abs(spin.center().y() - host.center().y()), 1);
        // The up arrow of a vertical scroll bar is the Sub step, as its value falls towards the
        // top. The host letter runs the other way, from A to B.
        control<QScrollBar>(d, 1118)->triggerAction(QAbstractSlider::SliderSingleStepSub);
        EXPECT_EQ(control<QLineEdit>(d, 1117)->text(), "B");
        // Via Mux off: port letter and d, and the multiplexer controls disabled.
        control<QCheckBox>(d, 1115)->click();
        EXPECT_EQ(control<QLineEdit>(d, 1110)->text(), "bd:s1");
        for (int id : {1107, 1117, 1118, 1108, 1109, 1106, 1116, 1114, 1113, 1112})
            EXPECT_FALSE(control<QWidget>(d, id)->isEnabled()) << id;
        click(d, IDOK);
    });
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.Model().address, "bd:s1");
    // Type and host were picked while the multiplexer was on. Switching it off disables their
    // controls but does not reset them, so OK still hands over "4 x 4" and "B".
    EXPECT_EQ(dialog.Model().muxType, "4 x 4");
    EXPECT_EQ(dialog.Model().host, "B");
    EXPECT_EQ(dialog.Model().muxName, "FMUX-1");
}

// The scripted line makes the plug-in refuse the first address check, which the probe lists as
// call 19. The test presses OK twice on the same text: the first press must leave the dialog open
// with the focus on the address, the second must close it.
TEST_F(AddressDialogTest, AnAddressTheMultiDevicePlugInRefusesKeepsTheDialogOpen)
{
    multi->script("on 19 1 out 0\n");
    CAInterfaceAddressDialog dialog(nullptr);
    dialog.Model().address = "a2";
    // The plug-in is handed over before DoModal so that OK has someone to ask. The test above sets
    // none, and its OK closes the dialog without such a check.
    dialog.SetPlugin(harness.GetPlugin("multi"));
    bool stayed = false;
    when_modal<CAInterfaceAddressDialog>([&](CAInterfaceAddressDialog* d) {
        // QApplication::focusWidget() is null while no window is active, so the window is
        // activated first for the focus check further down to mean something.
        activate(d);
        QLineEdit* options = control<QLineEdit>(d, 1110);
        options->setText("a2:zz");
        std::string said;
        // The message box opens inside click() and holds it there until it is closed, so its
        // handler must be waiting before OK is pressed.
        when_modal<QMessageBox>([&](QMessageBox* box) {
            said = box->text().toStdString();
            box->accept();
        });
        click(d, IDOK);
        // Read between the two presses of OK, since after the second one the dialog is closed and
        // the answer would be lost.
        stayed = d->isVisible();
        // rfind with position 0 can match at the very start only, so this is a "begins with" check
        // and leaves the rest of the message open.
        EXPECT_EQ(said.rfind("\"a2:zz\" is not a valid value", 0), 0u) << said;
        ASSERT_TRUE(QTest::qWaitForWindowActive(d));
        EXPECT_EQ(QApplication::focusWidget(), options);
        // The second check passes.
        click(d, IDOK);
    });
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(dialog.Model().address, "a2:zz");
    const auto calls = multi->calls();
    // One check for each press of OK: the text accepted at the second press was asked about again,
    // not taken over from the first answer.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "19 addr=a2:zz"), 2);
}

class NewImagerTest : public SetupTest {};

// Imager-0 and Imager-1 are taken beforehand, so the proposal for "X-Imager" has to skip to
// Imager-2, while "Y-Setter" starts at Setter-0. "Drum_108" has no dash and is used whole, as
// Drum_108-0.
TEST_F(NewImagerTest, ListsEveryPlugInAndProposesAFreeName)
{
    ASSERT_NE(db->AddImageDevice("Imager-0", "multi", "X-Imager", "ad", ""), nullptr);
    ASSERT_NE(db->AddImageDevice("Imager-1", "multi", "X-Imager", "ad", ""), nullptr);
    CANewImager dialog(nullptr);
    when_modal<CANewImager>([](CANewImager* d) {
        QComboBox* drivers = control<QComboBox>(d, 1019);
        ASSERT_EQ(drivers->count(), 3);
        EXPECT_EQ(drivers->itemText(0), "Drum_108");
        // A single-device plug-in: no type or address, a name from the driver.
        EXPECT_EQ(drivers->currentText(), "Drum_108");
        EXPECT_EQ(control<QLineEdit>(d, 1032)->text(), "Drum_108-0");
        for (int id : {1010, 1011, 1000, 1001, 1056})
            EXPECT_FALSE(control<QWidget>(d, id)->isEnabled()) << id;
        EXPECT_TRUE(control<QWidget>(d, 1002)->isEnabled());

        // The multi-device one: its types, the first chosen, address open.
        drivers->setCurrentText("multi");
        // The choice is announced by hand here too, because setCurrentText alone does not raise
        // textActivated and the type list would stay as it was.
        Q_EMIT drivers->textActivated("multi");
        QComboBox* types = control<QComboBox>(d, 1010);
        ASSERT_EQ(types->count(), 2);
        EXPECT_EQ(types->currentText(), "X-Imager");
        EXPECT_EQ(control<QLineEdit>(d, 1032)->text(), "Imager-2");
        EXPECT_TRUE(control<QWidget>(d, 1011)->isEnabled());
        EXPECT_FALSE(control<QWidget>(d, 1056)->isEnabled());
        types->setCurrentText("Y-Setter");
        Q_EMIT types->textActivated("Y-Setter");
        EXPECT_EQ(control<QLineEdit>(d, 1032)->text(), "Setter-0");

        // The maker's own plug-in offers Address..
        drivers->setCurrentText("Kestrel");
        Q_EMIT drivers->textActivated("Kestrel");
        EXPECT_TRUE(control<QWidget>(d, 1056)->isEnabled());
        EXPECT_EQ(control<QLineEdit>(d, 1011)->maxLength(), 32);
        click(d, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(db.get()), IDCANCEL);
}

// The first half follows the plug-in settings from their defaults to GetParams(), the second the
// address dialog's results back into the new device. The settings dialog is opened twice so that a
// leak from the cancelled round would show in the next one.
TEST_F(NewImagerTest, DriverConfigEditsACopyAndAddressRunsTheAddressDialog)
{
    // Driver Config: cancelled leaves the defaults, OK takes the edited value.
    CANewImager dialog(nullptr);
    when_modal<CANewImager>([](CANewImager* d) {
        QComboBox* drivers = control<QComboBox>(d, 1019);
        drivers->setCurrentText("multi");
        Q_EMIT drivers->textActivated("multi");
        // The plug-in's settings dialog, its Count edit set to `value`; OK or Cancel.
        auto configure = [d](const char* value, bool ok) {
            when_modal<QDialog>([value, ok](QDialog* shown) {
                auto* settings = dynamic_cast<CAPluginDialog*>(shown);
                ASSERT_NE(settings, nullptr);
                auto* count = qobject_cast<QLineEdit*>(settings->Control(1001));
                ASSERT_NE(count, nullptr);
                // This holds in both rounds. The second opening still shows 42, which proves that
                // the 7 typed in the cancelled round did not reach the device's settings.
                EXPECT_EQ(count->text(), "42");
                count->setText(value);
                ok ? settings->accept() : settings->reject();
            });
            click(d, 1002);
        };
        configure("7", false);
        configure("9", true);
        QTest::keyClicks(control<QLineEdit>(d, 1011), "b2");
        click(d, IDOK);
    });
    ASSERT_EQ(dialog.DoModal(db.get()), IDOK);
    EXPECT_EQ(dialog.GetDriver(), "multi");
    EXPECT_EQ(dialog.GetDeviceType(), "X-Imager");
    EXPECT_EQ(dialog.GetName(), "Imager-0");
    EXPECT_EQ(dialog.GetAddress(), "b2");
    int32_t count = 0;
    // Count is a four-byte number at offset 0 of the settings, as kConfigDialog lays it out.
    // Copying the bytes avoids reading an int32_t through a pointer that may not be aligned for
    // it.
    std::memcpy(&count, dialog.GetParams().GetData(), 4);
    EXPECT_EQ(count, 9);
    const auto calls = multi->calls();
    // OK had the plug-in check the typed address. Nothing is scripted against it here, so the
    // dialog closes.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "19 addr=b2"), calls.end());

    CANewImager own(nullptr);
    when_modal<CANewImager>([](CANewImager* d) {
        QComboBox* drivers = control<QComboBox>(d, 1019);
        drivers->setCurrentText("Kestrel");
        Q_EMIT drivers->textActivated("Kestrel");
        when_modal<CAInterfaceAddressDialog>([](CAInterfaceAddressDialog* address) {
            EXPECT_EQ(control<QComboBox>(address, 1104)->currentText(), "A");
            EXPECT_FALSE(control<QCheckBox>(address, 1115)->isChecked());
            // The address is still empty, so the dialog came up on host A with the multiplexer
            // off. Switching it on gives letter a and imager 0, hence "a0".
            control<QCheckBox>(address, 1115)->click();
            click(address, IDOK);
        });
        // This click returns after the address dialog has closed, so its result can be read on the
        // next line.
        click(d, 1056);
        EXPECT_EQ(control<QLineEdit>(d, 1011)->text(), "a0");
        click(d, IDOK);
    });
    ASSERT_EQ(own.DoModal(db.get()), IDOK);
    EXPECT_EQ(own.GetAddress(), "a0");
    // None of these three was typed: they are the address dialog's starting values, carried over
    // by its OK together with the address.
    EXPECT_EQ(own.GetMuxType(), "8 x 8");
    EXPECT_EQ(own.GetMuxName(), "FMUX-1");
    EXPECT_EQ(own.GetMuxInput(), "A");
}

// The same refusal as in the address dialog, reached through the new device dialog: the box names
// the field, and the focus goes to edit 1011. It ends with Cancel, so no second check is needed.
TEST_F(NewImagerTest, ARefusedAddressKeepsTheDialogOpenOnTheAddress)
{
    multi->script("on 19 1 out 0\n");
    CANewImager dialog(nullptr);
    bool stayed = false;
    when_modal<CANewImager>([&](CANewImager* d) {
        activate(d);
        QComboBox* drivers = control<QComboBox>(d, 1019);
        drivers->setCurrentText("multi");
        Q_EMIT drivers->textActivated("multi");
        control<QLineEdit>(d, 1011)->setText("zz");
        std::string said;
        when_modal<QMessageBox>([&](QMessageBox* box) {
            said = box->text().toStdString();
            box->accept();
        });
        click(d, IDOK);
        stayed = d->isVisible();
        EXPECT_EQ(said, "\"zz\" is not a valid value for \"Address\".");
        ASSERT_TRUE(QTest::qWaitForWindowActive(d));
        EXPECT_EQ(QApplication::focusWidget(), control<QWidget>(d, 1011));
        click(d, IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(db.get()), IDCANCEL);
    EXPECT_TRUE(stayed);
}

TEST_F(NewImagerTest, WithoutPlugInsTheListsStayEmptyAndOKGivesNoDriver)
{
    // Built without a harness, this database has no plug-ins to offer. OK must still close the
    // dialog, with empty results in place of an error.
    CAPluginConfigDB empty;
    CANewImager dialog(nullptr);
    when_modal<CANewImager>([](CANewImager* d) {
        EXPECT_EQ(control<QComboBox>(d, 1019)->count(), 0);
        click(d, IDOK);
    });
    ASSERT_EQ(dialog.DoModal(&empty), IDOK);
    EXPECT_EQ(dialog.GetDriver(), "");
    EXPECT_EQ(dialog.GetDeviceType(), "");
}

class NewSetupTest : public SetupTest {};

// Covers three states of the name entry: the spin by default, the text edit once the check is set,
// and no check at all when the database insists on numbers.
TEST_F(NewSetupTest, NumericNamesComeFromTheSpinAndTheCheckSwitchesToText)
{
    // ForcesNumericSetups() returns a reference, so the setting is assigned through the call.
    db->ForcesNumericSetups() = 0;
    CANewSetup dialog(nullptr);
    dialog.number = 3;
    when_modal<CANewSetup>([](CANewSetup* d) {
        QSpinBox* spin = control<QSpinBox>(d, 1126);
        EXPECT_TRUE(control<QWidget>(d, 1141)->isVisible());
        EXPECT_TRUE(spin->isVisible());
        EXPECT_FALSE(control<QWidget>(d, 1033)->isVisible());
        EXPECT_EQ(spin->value(), 3);
        EXPECT_EQ(spin->minimum(), 1);
        EXPECT_EQ(spin->maximum(), 999);
        click(d, IDOK);
    });
    ASSERT_EQ(dialog.DoModal(db.get()), IDOK);
    // The number is padded: 3 gives "PSet  3" with two blanks. Lookups by name need this exact
    // spacing.
    EXPECT_EQ(dialog.name, "PSet  3");
    EXPECT_FALSE(dialog.allowNonNumeric);

    CANewSetup text(nullptr);
    when_modal<CANewSetup>([](CANewSetup* d) {
        // The check swaps the controls: edit 1033 appears while spin 1126 and control 1124 go
        // away. The name is then taken as typed, with no "PSet" before it.
        control<QCheckBox>(d, 1141)->click();
        EXPECT_TRUE(control<QWidget>(d, 1033)->isVisible());
        EXPECT_FALSE(control<QWidget>(d, 1126)->isVisible());
        EXPECT_FALSE(control<QWidget>(d, 1124)->isVisible());
        QTest::keyClicks(control<QLineEdit>(d, 1033), "Proof");
        click(d, IDOK);
    });
    ASSERT_EQ(text.DoModal(db.get()), IDOK);
    EXPECT_EQ(text.name, "Proof");
    EXPECT_TRUE(text.allowNonNumeric);

    // A database that forces numeric names hides the check.
    db->ForcesNumericSetups() = 1;
    CANewSetup forced(nullptr);
    when_modal<CANewSetup>([](CANewSetup* d) {
        EXPECT_FALSE(control<QWidget>(d, 1141)->isVisible());
        click(d, IDCANCEL);
    });
    EXPECT_EQ(forced.DoModal(db.get()), IDCANCEL);
}

TEST_F(NewSetupTest, ChooseImagerListsTheDefaultSetupFirst)
{
    ASSERT_NE(db->AddImageDevice("B", "multi", "X-Imager", "ad", ""), nullptr);
    ASSERT_NE(db->AddImageDevice("A", "Drum_108", "", "ad", ""), nullptr);
    ASSERT_EQ(db->AddImagerSetup("B", "PSet  1", nullptr, 0), 1);
    CASelectDeviceDialog dialog(nullptr);
    dialog.SetConfig(db.get());
    when_modal<CASelectDeviceDialog>([](CASelectDeviceDialog* d) {
        QComboBox* devices = control<QComboBox>(d, 1055);
        QComboBox* setups = control<QComboBox>(d, 1056);
        // B was added first, yet A is the one shown when the dialog opens. A has no setup but its
        // default one, hence the single entry.
        EXPECT_EQ(devices->currentText(), "A");
        EXPECT_EQ(setups->count(), 1);
        devices->setCurrentText("B");
        Q_EMIT devices->textActivated("B");
        ASSERT_EQ(setups->count(), 2);
        // The default setup has an empty name, so its entry is an empty string and stands before
        // the named ones.
        EXPECT_EQ(setups->itemText(0), "");
        EXPECT_EQ(setups->itemText(1), "PSet  1");
        setups->setCurrentIndex(1);
        click(d, IDOK);
    });
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.GetDeviceName(), "B");
    EXPECT_EQ(dialog.GetSetupName(), "PSet  1");
}

}  // namespace
}  // namespace vq::harness::test
