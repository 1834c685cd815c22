// The Settings, Options and Punches pages: their models headless over a real database
// with the scripted plug-ins, and the pages offscreen in the device configuration
// window, driven as an operator drives them.
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>
#include <clocale>
#include <cmath>
#include <vector>

#include "harness/imager_config.h"
#include "harness/plugin_device.h"
#include "harness/setup/device_page_model.h"
#include "harness/setup/device_setup_dialog.h"
#include "harness/setup/dialog_result.h"
#include "harness/setup/options_page_model.h"
#include "harness/setup/punch_page_model.h"
#include "harness/setup/settings_page_model.h"
#include "harness/setup/supply_page_model.h"
#include "harness/setup/takeup_page_model.h"
#include "harness/setup/ui/device_setup_window.h"
#include "harness/setup/ui/options_page.h"
#include "harness/setup/ui/page_controls.h"
#include "harness/setup/ui/setup_pictures.h"
#include "harness/setup/ui/supply_page.h"
#include "modal_helper.h"
#include "setup_fixture.h"

namespace vq::harness::test {
namespace {

using harness::testing::when_modal;

// Devices of every kind the pages tell apart.
const std::string kKindsScript =
    "device Unlimited kind=0x4220 xres=1200,2400 yres=1200,2400 width=12 length=20 expsup=1\n"
    "device Capstan kind=0x8220 xres=1200,2400 yres=1200,2400 width=14 length=30\n"
    "device Drum kind=0x3440 xres=1200,2400 yres=1200,2400 width=20 length=25\n"
    "device Linked kind=0x8220 xres=-600,1000,1200,2400 yres=600,1200,2400 width=14 length=30 link=2\n"
    "device Sheet kind=0x4440 xres=1200 yres=1200 width=10 length=12\n";
// A device of punch style 1, with a second vertical resolution so that the punch test can work at
// 2400 while the horizontal one stays at 1200.
const std::string kPunch1Script = "device Punch1 kind=0x8220 flagsa=4 xres=1200 yres=1200,2400 width=14 length=30\n";
// A plate setter of punch style 2, whose punches are chosen by station letter. Its width of 30
// inches is what the device page must show as "30.00", or as "762.00" in millimetres.
const std::string kPunch2Script =
    "device Punch2 kind=0xC440 flagsa=32768 xres=1200,2400 yres=1200,2400 width=30 length=40\n";

// Extends the base world with the devices above, and adds two helpers: Add puts a device into the
// database with its default setup selected, and Run opens the whole configuration window and lets
// a test act inside it.
class SetupPagesTest : public SetupTest {
protected:
    // The base SetUp must come first, since it creates the plug-in folder that the three further
    // plug-ins are written to.
    void SetUp() override
    {
        SetupTest::SetUp();
        add_scripted_plugin(plugins, "kinds.so", std::string("supports 15\n") + kKindsScript);
        add_scripted_plugin(plugins, "krtdevpunch1.so", kPunch1Script);
        add_scripted_plugin(plugins, "krtdevpunch2.so", kPunch2Script);
        // The base has already scanned the folder once. The harness is created again to pick up
        // the added plug-ins, and the database is then rebuilt over it.
        ASSERT_EQ(harness.Create(plugins.c_str()), 1);
        db = std::make_unique<CAPluginConfigDB>(&harness);
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function that returns
    // void. A null result therefore comes with a failure already recorded. The category given here
    // must be the one Run adds to the dialog.
    CAImagerConfig* Add(const char* name, const char* plugin, const char* type)
    {
        CAImagerConfig* device = db->AddImageDevice(name, plugin, type, "a1", "Imager Setups");
        EXPECT_NE(device, nullptr) << name;
        if (device)
            device->SelectSetup("");
        return device;
    }

    // Returns what DoModal returns, IDOK or IDCANCEL. The default flags contain 0x20000, which the
    // Options page needs to offer copies; a test that wants them hidden passes 0x4FF1F, the same
    // value without that bit.
    int Run(std::function<void(CADeviceSetupWindow*)> act, uint32_t flags = 0x6FF1F)
    {
        when_modal<CADeviceSetupWindow>(
            [act = std::move(act)](CADeviceSetupWindow* w) {
                // The pages act on focus changes and some tests ask hasFocus(), both of which need
                // an active window.
                activate(w);
                act(w);
                // A failed step may leave the window open: end it.
                if (w->isVisible())
                    w->reject();
            },
            kWait);
        CADeviceSetupDialog dialog(db.get(), nullptr);
        // The same category that Add files its devices under.
        dialog.AddCategory("Imager Setups");
        dialog.SetFlags(flags);
        return dialog.DoModal();
    }
};

QTreeWidgetItem* find_item(CADeviceSetupWindow* w, const QString& text)
{
    // Searches all levels of the tree for the exact text. Of several equal items the first found
    // is taken, and null means there is none.
    const auto found = w->Tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

// Clicks the tab of that caption.
void click_tab(CADeviceSetupWindow* w, const QString& caption)
{
    QTabBar* tabs = w->Tabs();
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == caption) {
            // A real click in the middle of the tab, so the page changes the way it does for an
            // operator, including whatever the window does on leaving the old page.
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
            return;
        }
    // Reached when no caption matched, since a match returns from inside the loop.
    ADD_FAILURE() << "no tab " << caption.toStdString();
}

void select(CADeviceSetupWindow* w, const QString& item)
{
    // The ASSERT below leaves this helper alone and not the calling test, which runs on with the
    // old selection.
    QTreeWidgetItem* found = find_item(w, item);
    ASSERT_NE(found, nullptr) << item.toStdString();
    w->Tree()->setCurrentItem(found);
}

// Replaces the edit's (or editable combo's) text as typed keys do.
void type_into(QWidget* page, int id, const QString& text)
{
    // The id may name a plain edit or a combo. For a combo the keys go to its inner line edit,
    // which is null when the combo is not editable and then fails the check below.
    QLineEdit* edit = control<QLineEdit>(page, id);
    if (auto* combo = control<QComboBox>(page, id))
        edit = combo->lineEdit();
    ASSERT_NE(edit, nullptr) << id;
    // Taking the focus also makes the edit that had it finish its editing, so a field typed into
    // earlier is processed at this point.
    edit->setFocus();
    edit->selectAll();
    // Deletes the selected text on its own, so that the field ends up empty even when there are no
    // keys to type.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

void pick(QWidget* page, int id, const QString& text)
{
    QComboBox* combo = control<QComboBox>(page, id);
    ASSERT_NE(combo, nullptr) << id;
    const int at = combo->findText(text);
    ASSERT_GE(at, 0) << text.toStdString();
    combo->setCurrentIndex(at);
    // setCurrentIndex changes the entry without raising activated, which Qt sends for a user's
    // choice. The pages would not see the pick without this line.
    Q_EMIT combo->activated(at);
}

// Tries label, edit and combo in turn, as a control is found by id and by kind. An unknown id
// records a failure and gives an empty string, so the caller's comparison can still run.
QString text_of(QWidget* page, int id)
{
    if (auto* label = control<QLabel>(page, id))
        return label->text();
    if (auto* edit = control<QLineEdit>(page, id))
        return edit->text();
    if (auto* combo = control<QComboBox>(page, id))
        return combo->currentText();
    ADD_FAILURE() << "no control " << id;
    return {};
}

// ---------------------------------------------------------------------------------
// Device

TEST_F(SetupPagesTest, EngineTypeTextsByDeviceKind)
{
    // The type serves as the device's name in the database as well, so the four devices do not
    // collide.
    struct Case {
        const char* type;
        const char* text;
    };
    const Case cases[] = {
        {"Unlimited", "No Device Limits Specified"},
        {"Capstan", "Capstan Imager"},
        {"Drum", "Drum Imager (Fixed Length Feed)"},
        {"Sheet", "Cut Sheet Imager"},
    };
    for (const Case& c : cases) {
        CAImagerConfig* device = Add(c.type, "kinds", c.type);
        const DeviceView view = DevicePageModel(*device, *db).Show();
        EXPECT_EQ(view.engineType, c.text) << c.type;
        EXPECT_TRUE(view.multiDevice);
        // All four come from a plug-in with several devices, which gives them a type to choose but
        // no Address button. That button belongs to the maker's own plug-ins, such as Punch2
        // below.
        EXPECT_FALSE(view.addressButton);
    }
    CAImagerConfig* setter = Add("Setter", "Punch2", "Punch2");
    DeviceView view = DevicePageModel(*setter, *db).Show();
    EXPECT_EQ(view.engineType, "Plate Setter");
    EXPECT_TRUE(view.addressButton);
    EXPECT_EQ(view.maxWidth, "30.00");
    db->SetUnitsString("Millimeters");
    // 30 inches times 25.4. The model is built anew after the units change, and the stored width
    // itself stays in inches.
    EXPECT_EQ(DevicePageModel(*setter, *db).Show().maxWidth, "762.00");

    // Points the device at a plug-in that does not exist. The device stays in the database but has
    // no limits to show, counts as disabled and cannot be enabled from the page.
    setter->pluginName = "gone";
    view = DevicePageModel(*setter, *db).Show();
    EXPECT_EQ(view.engineType, "Unknown (missing plugin)");
    EXPECT_TRUE(view.values.disabled);
    EXPECT_FALSE(view.disableEnabled);
    EXPECT_EQ(view.maxWidth, "");
}

// Store returns 0 on success and otherwise the id of the control at fault, which tells the window
// where to put the focus. The changed location shows whether anything was written before the
// refusal.
TEST_F(SetupPagesTest, DeviceStoreRefusesABadBufferSizeAndKeepsEverything)
{
    CAImagerConfig* device = Add("Setter", "Punch2", "Punch2");
    DevicePageModel model(*device, *db);
    DeviceValues v = model.Show().values;
    v.location = "Room 2";
    // No text at all, a fraction, an exponent, and a number too large for 32 bits (the limit is
    // 4294967295).
    for (const char* bad : {"", "8.5", "1e1", "99999999999"}) {
        v.bufferSize = bad;
        EXPECT_EQ(model.Store(v), IDC_DEV_BUFFER) << bad;
        EXPECT_EQ(device->deviceLocation, "") << bad;
    }
    v.bufferSize = "16";
    v.bandSize = "768";
    v.disabled = true;
    ASSERT_EQ(model.Store(v), 0);
    EXPECT_EQ(device->bufferSize, 16u);
    EXPECT_EQ(device->bandSize, 768u);
    EXPECT_EQ(device->enable, 0);
    EXPECT_EQ(device->deviceLocation, "Room 2");
}

// Changing a device's type replaces more than a name: the default setup starts afresh and the
// buffer size changes. The test plants a margin of 77 pixels and notes the old buffer size so that
// both effects can be seen.
TEST_F(SetupPagesTest, TheDevicePageChangesTheTypeTheUnitsAndTheDisabling)
{
    CAImagerConfig* device = Add("Film", "kinds", "Unlimited");
    device->CurrentSetup()->page.SetTopMargin(77);
    const uint32_t buffer = device->bufferSize;
    const int result = Run([](CADeviceSetupWindow* w) {
        select(w, "Film");
        click_tab(w, "Device");
        QWidget* page = w->CurrentPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->objectName(), "CADevPropertyDevice");
        EXPECT_EQ(text_of(page, 1018), "No Device Limits Specified");
        // The type list is open because the plug-in has several devices; button 1056, the Address
        // one, is closed because the plug-in is not the maker's own.
        EXPECT_TRUE(control<QWidget>(page, 1010)->isEnabled());
        EXPECT_FALSE(control<QWidget>(page, 1056)->isEnabled());
        pick(page, 1010, "Drum");
        EXPECT_EQ(text_of(page, 1018), "Drum Imager (Fixed Length Feed)");
        pick(page, 1015, "Millimeters");
        // The Drum type is 20 inches wide, and 20 x 25.4 = 508. The new type's limit is shown at
        // once, before OK.
        EXPECT_EQ(text_of(page, 1013), "508.00");
        click(page, 1016);
        click(w, IDOK);
    });
    ASSERT_EQ(result, IDOK);
    // Looked up again by name, so the checks do not rest on the pointer taken before the window
    // ran.
    device = db->FindDevice("Film");
    EXPECT_EQ(device->GetDeviceType(), "Drum");
    EXPECT_EQ(device->enable, 0);
    EXPECT_EQ(db->GetUnitsString(), "Millimeters");
    EXPECT_EQ(device->LookupSetup("", 0)->page.GetTopMargin(), 0) << "a fresh default setup";
    EXPECT_NE(device->bufferSize, buffer);
}

// ---------------------------------------------------------------------------------
// Supply

TEST_F(SetupPagesTest, SupplyFactorsAndSheetCounts)
{
    // A roll and a sheet device side by side, since the length field means a real length on the
    // one and a number of sheets on the other.
    CAImagerConfig* roll = Add("Film", "kinds", "Capstan");
    CAImagerConfig* sheets = Add("Sheets", "kinds", "Sheet");
    SupplyPageModel rollModel(*roll, *db);
    SupplyPageModel sheetModel(*sheets, *db);
    EXPECT_EQ(rollModel.FillKind(false), ITEM_ROLL_CASSETTE);
    EXPECT_EQ(sheetModel.FillKind(true), ITEM_SHEET_SLOT);
    // Lengths are kept in inches, so the factor to metres is 0.0254, compared here as the float it
    // comes from. Sheets have the factor 1 because a count has no unit.
    EXPECT_DOUBLE_EQ(rollModel.LengthFactor("Meters"), 0.0254f);
    EXPECT_DOUBLE_EQ(sheetModel.LengthFactor("Meters"), 1.0);

    const std::string name = sheetModel.LooseCassettes().front();
    CassetteValues v;
    ASSERT_TRUE(sheetModel.Show(name, "Inches", "Meters", v));
    v.rollLength = "250";
    v.width = "10";
    // The text "10" is read in the units passed to Save, not in the inches it was shown with: 10
    // mm are 0.3937 inches. Save also makes these units the database's own.
    ASSERT_EQ(sheetModel.Save(name, v, "Millimeters", "Meters", false, false), 0);
    const CACassette* cassette = sheets->LookupCassette(name.c_str());
    EXPECT_FLOAT_EQ(cassette->length, 250.0f) << "a count whatever the length units";
    EXPECT_NEAR(cassette->width, 10 / 25.4, 1e-6);
    EXPECT_EQ(db->GetMediaWidthUnits(), "Millimeters");
    EXPECT_EQ(sheets->disableMM, 0);
    v.width = "1e1";
    v.rollLength = "300";
    // The length of 300 is valid, but the malformed width refuses the save as a whole: the length
    // stays at 250 and disableMM keeps its value.
    EXPECT_EQ(sheetModel.Save(name, v, "Inches", "Feet", true, true), IDC_SUP_WIDTH);
    EXPECT_FLOAT_EQ(cassette->length, 250.0f);
    EXPECT_EQ(sheets->disableMM, 0);
}

// Follows one cassette into a slot, through storing and loading, and back out in a second run of
// the window.
TEST_F(SetupPagesTest, TheSupplyPageLoadsUnloadsAndConvertsUnits)
{
    CAImagerConfig* device = Add("Film", "kinds", "Capstan");
    // Zero means that media tracking is on, so the length edit 1026 is open at first and the first
    // click on 1097 switches tracking off.
    device->disableMM = 0;
    const std::string first = SupplyPageModel(*device, *db).LooseCassettes().front();
    // A known width in inches, for the texts "10.00" and then "254.00" after the switch to
    // millimetres.
    device->LookupCassette(first.c_str())->width = 10.0f;
    const int result = Run([&first](CADeviceSetupWindow* w) {
        select(w, "Film");
        click_tab(w, "Supply");
        auto* page = dynamic_cast<CADevPropertyCassette*>(w->CurrentPage());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(text_of(page, 1032), "Roll Length:");
        EXPECT_FALSE(control<QWidget>(page, 1024)->isEnabled()) << "no thickness on a roll";
        auto* cassettes = control<QTreeWidget>(page, 1012);
        auto* stations = control<QTreeWidget>(page, 1013);
        EXPECT_FALSE(cassettes->topLevelItem(0)->icon(0).isNull());
        EXPECT_EQ(page->ShownCassette(), first);
        EXPECT_EQ(text_of(page, 1027), "10.00");
        pick(page, 1018, "Millimeters");
        EXPECT_EQ(text_of(page, 1027), "254.00");

        // ">>" into "Slot A", then "<<" back to the root.
        const int loose = cassettes->topLevelItemCount();
        // The target slot is chosen before the cassette. The focus then goes to the cassette list,
        // so that the cassette is the item the page is working on when ">>" is pressed.
        stations->setCurrentItem(stations->topLevelItem(0));
        cassettes->setFocus();
        cassettes->setCurrentItem(cassettes->topLevelItem(0));
        ASSERT_TRUE(control<QWidget>(page, 1025)->isEnabled());
        click(page, 1025);
        EXPECT_EQ(cassettes->topLevelItemCount(), loose - 1);
        EXPECT_EQ(stations->topLevelItem(0)->childCount(), 1);
        EXPECT_EQ(stations->topLevelItem(0)->child(0)->text(0).toStdString(), first);
        EXPECT_TRUE(control<QWidget>(page, 1029)->isEnabled());

        // Media tracking off: no roll length, no warning.
        click(page, 1097);
        EXPECT_FALSE(control<QWidget>(page, 1026)->isEnabled());
        EXPECT_FALSE(control<QWidget>(page, 1020)->isEnabled());
        // The second click switches tracking on again, as the length typed next needs an open
        // edit.
        click(page, 1097);
        EXPECT_TRUE(control<QWidget>(page, 1026)->isEnabled());
        type_into(page, 1026, "100");
        click(w, IDOK);
    });
    ASSERT_EQ(result, IDOK);
    auto loaded = StoreAndLoad();
    const CAImagerConfig* film = loaded->FindDevice("Film");
    // Checked on a copy loaded from the store, so this proves that the slot's content survives
    // storing and not just that the window changed it.
    EXPECT_EQ(film->SupplyStation().GetSlotCassette(0), first);
    // The length was typed in feet and is kept in inches: 100 divided by 1/12 is 1200.
    EXPECT_NEAR(film->LookupCassette(first.c_str())->length, 100 / (1.0 / 12), 1e-3) << "100 feet";
    EXPECT_EQ(loaded->GetMediaWidthUnits(), "Millimeters");

    Run([](CADeviceSetupWindow* w) {
        select(w, "Film");
        click_tab(w, "Supply");
        QWidget* page = w->CurrentPage();
        auto* stations = control<QTreeWidget>(page, 1013);
        // Unloading starts from the cassette under the slot, so the child item is selected and not
        // the slot itself.
        stations->setCurrentItem(stations->topLevelItem(0)->child(0));
        click(page, 1029);
        EXPECT_EQ(stations->topLevelItem(0)->childCount(), 0);
        click(w, IDOK);
    });
    EXPECT_EQ(db->FindDevice("Film")->SupplyStation().GetSlotCassette(0), "");
}

// ---------------------------------------------------------------------------------
// Takeup

TEST_F(SetupPagesTest, TakeupLengthsInThePagesOwnUnits)
{
    // Device lengths are kept in inches, and the model converts on Show and on Store: 0.5 inches
    // are 1.27 cm, 10 inches are 25.40 cm.
    CAImagerConfig* device = Add("Film", "kinds", "Capstan");
    device->feedLengthBetweenPage = 0.5f;
    device->maximumCutLength = 10.0f;
    // Set before the model is built, because the model takes its starting units from the
    // database's.
    db->SetUnitsString("Millimeters");
    TakeupPageModel model(*device, *db);
    EXPECT_EQ(model.Units(), "Centimeters") << "a metric database starts in centimetres";
    TakeupValues v = model.Show();
    EXPECT_EQ(v.pageFeedLength, "1.27");
    EXPECT_EQ(v.maximumLength, "25.40");
    model.SetUnits("Feet");
    v = model.Show();
    // 10 inches are 0.8333 feet. The stored value is unchanged by the switch; what differs is the
    // text.
    EXPECT_EQ(v.maximumLength, "0.83");
    v.maximumLength = "2";
    v.pageCount = "12";
    ASSERT_EQ(model.Store(v), 0);
    // Two feet, read in the units now in force, give 24 inches.
    EXPECT_FLOAT_EQ(device->maximumCutLength, 24.0f);
    EXPECT_EQ(device->cutAfterPageCount, 12u);
    v.minimumLength = "NaN";
    v.pageCount = "13";
    // "NaN" would pass many number parsers, so it is refused explicitly here. The valid page count
    // of 13 that came with it must not be stored either.
    EXPECT_EQ(model.Store(v), IDC_TAKE_MIN_LENGTH);
    EXPECT_EQ(device->cutAfterPageCount, 12u);
}

TEST_F(SetupPagesTest, TheTakeupPageChecksAndSheetFedDisabling)
{
    Add("Film", "kinds", "Capstan");
    Add("Sheets", "kinds", "Sheet");
    const int result = Run([](CADeviceSetupWindow* w) {
        select(w, "Film");
        click_tab(w, "Takeup");
        QWidget* page = w->CurrentPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->objectName(), "CADevPropertyMedia");
        EXPECT_FALSE(control<QWidget>(page, 1042)->isEnabled());
        // Check 1041 opens the page count 1042, which is disabled until then.
        click(page, 1041);
        EXPECT_TRUE(control<QWidget>(page, 1042)->isEnabled());
        type_into(page, 1042, "7");
        click(page, 1044);
        type_into(page, 1045, "2.54");
        pick(page, 1029, "Centimeters");
        // The text was typed in inches, and the switch converts what is in the field: 2.54 x 2.54
        // = 6.4516, shown as 6.45.
        EXPECT_EQ(text_of(page, 1045), "6.45");
        // Moving to another device must keep what was entered for Film; its values are checked
        // after OK although its page is no longer the one shown.
        select(w, "Sheets");
        click_tab(w, "Takeup");
        page = w->CurrentPage();
        for (int id : {1033, 1036, 1038, 1029, 1044, 1046, 1041, 1040, 1048, 1049, 1101, 1102})
            EXPECT_FALSE(control<QWidget>(page, id)->isEnabled()) << id;
        click(w, IDOK);
    });
    ASSERT_EQ(result, IDOK);
    const CAImagerConfig* film = db->FindDevice("Film");
    EXPECT_EQ(film->cutAfterPage, 1);
    EXPECT_EQ(film->cutAfterPageCount, 7u);
    EXPECT_EQ(film->feedBetweenPage, 1);
    // Shown as 6.45 cm and read back from that text.
    EXPECT_NEAR(film->feedLengthBetweenPage, 2.54f, 0.005f);
}

// ---------------------------------------------------------------------------------
// Settings

TEST_F(SetupPagesTest, PixelMarginsRoundUpAfterAThousandthAndMediaSizesToTheNearestPixel)
{
    struct Case {
        double resolution, inches;
        int64_t pixels;
    };
    // A fraction of a pixel counts once it passes a thousandth: 0.2501 inches are 300.12 pixels
    // and become 301. The float nearest to 0.1 gives a hair above 120, which is noise from the
    // conversion and must stay 120.
    const Case cases[] = {
        {1200, 0.25, 300},
        {1200, 0.25 + 1.0 / 1200, 301},
        {1200, 0.2501, 301},
        {1200, static_cast<float>(2.54f / 25.4f), 120},  // 2.54 mm through the float of the setup
        {2400, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsPageModel::PixelMargin(c.resolution, c.inches), c.pixels) << c.inches;
}

TEST_F(SetupPagesTest, SettingsStoreMarginsResolutionAndCustomMedia)
{
    CAImagerConfig* device = Add("Film", "kinds", "Unlimited");
    ASSERT_TRUE(device->HasValidConfig());
    CAImagerSetup* setup = device->CurrentSetup();
    SettingsPageModel model(*device, *setup, *db);
    SettingsView view = model.Show();
    EXPECT_TRUE(view.exposureEditable);
    EXPECT_EQ(view.deviceWidth, "12.00");

    SettingsValues v = view.values;
    // Each length is multiplied by the resolution: 0.25 inches become 300 pixels, 0.5 become 600,
    // and the custom medium of 8 by 10.5 becomes 9600 by 12600.
    v.xres = "1200";
    v.yres = "1200";
    v.top = "0.25";
    v.left = "0.5";
    // Selects the custom medium, which makes Store take the two sizes below.
    v.cassette = "Custom";
    v.customWidth = "8";
    v.customLength = "10.5";
    ASSERT_EQ(model.Store(v), 0);
    EXPECT_EQ(setup->page.GetTopMargin(), 300);
    EXPECT_EQ(setup->page.GetLeftMargin(), 600);
    EXPECT_EQ(setup->page.GetMediaWidth(), 9600);
    EXPECT_EQ(setup->page.GetMediaHeight(), 12600);
    EXPECT_EQ(setup->cassette, "Custom");
    view = model.Show();
    EXPECT_TRUE(view.custom);
    EXPECT_EQ(view.values.customWidth, "8.00");

    // Millimetres: 2.54 mm is 120 pixels at 1200 dpi, not 121.
    db->SetUnitsString("Millimeters");
    v = model.Show().values;
    // 300 pixels at 1200 dpi are 0.25 inches, or 6.35 mm.
    EXPECT_EQ(v.top, "6.35");
    v.top = "2.54";
    ASSERT_EQ(model.Store(v), 0);
    EXPECT_EQ(setup->page.GetTopMargin(), 120);
}

// Margins off the page's two decimals (0.125 in shows "0.12"): left as shown they keep
// their pixels, also at another resolution; typed over, they take the text.
TEST_F(SetupPagesTest, SettingsKeepTheMarginsLeftAsShown)
{
    CAImagerConfig* device = Add("Film", "kinds", "Unlimited");
    CAImagerSetup* setup = device->CurrentSetup();
    setup->page.SetXResolution(1200);
    setup->page.SetYResolution(1200);
    // 0.125 inches are 150 pixels at 1200 dpi, so the length and the pixel margin set here agree,
    // as they would after a normal store.
    setup->topMargin = 0.125f;
    setup->bottomMargin = 0.125f;
    setup->page.SetTopMargin(150);
    setup->page.SetBottomMargin(150);
    SettingsPageModel model(*device, *setup, *db);
    SettingsValues v = model.Show().values;
    EXPECT_EQ(v.top, "0.12");
    ASSERT_EQ(model.Store(v), 0);
    // Reading the shown "0.12" back would give 144 pixels. The exact length is kept because the
    // text is the one the page put there.
    EXPECT_EQ(setup->page.GetTopMargin(), 150);
    EXPECT_EQ(setup->topMargin, 0.125f);
    v.xres = v.yres = "2400";
    ASSERT_EQ(model.Store(v), 0);
    // The pixels are worked out afresh from the kept 0.125 inches: 300 at 2400 dpi, where the text
    // "0.12" would give 288.
    EXPECT_EQ(setup->page.GetTopMargin(), 300);
    EXPECT_EQ(setup->page.GetBottomMargin(), 300);
    v = model.Show().values;
    v.bottom = "0.1";
    ASSERT_EQ(model.Store(v), 0);
    // The changed text counts now: 0.1 x 2400 = 240. The top margin was left as shown and keeps
    // its 300 beside it.
    EXPECT_EQ(setup->page.GetBottomMargin(), 240);
    EXPECT_EQ(setup->page.GetTopMargin(), 300);
}

TEST_F(SetupPagesTest, SettingsRefuseMalformedNumbersAndStoreNothingOfThePage)
{
    CAImagerConfig* device = Add("Film", "kinds", "Unlimited");
    CAImagerSetup* setup = device->CurrentSetup();
    SettingsPageModel model(*device, *setup, *db);
    const SettingsValues good = model.Show().values;
    // A full copy from before the first Store, so that each refused case is compared with the same
    // untouched state.
    const CAImagerSetup before(*setup);
    // The pointer to member lets one loop put its text into a different field for each case.
    struct Case {
        std::string SettingsValues::*field;
        const char* text;
        int refused;
    };
    // The texts cover exponents, nan, a decimal comma, hexadecimal, a fraction or a sign in a
    // resolution, and overflow. 4294967296 is one past the 32-bit unsigned range, and 2000000
    // inches at 1200 dpi are 2.4 billion pixels, past the 32-bit signed range.
    const Case cases[] = {
        {&SettingsValues::top, "1e3", IDC_SET_TOP},
        {&SettingsValues::top, "nan", IDC_SET_TOP},
        {&SettingsValues::bottom, "0,25", IDC_SET_BOTTOM},
        {&SettingsValues::left, "99999999999", IDC_SET_LEFT},
        {&SettingsValues::right, "2000000", IDC_SET_RIGHT},  // fits, but not in pixels
        {&SettingsValues::exposure, "4294967296", IDC_SET_EXPOSURE},
        {&SettingsValues::exposure, "0x10", IDC_SET_EXPOSURE},
        {&SettingsValues::xres, "1200.5", IDC_SET_XRES},
        {&SettingsValues::yres, "-1200", IDC_SET_YRES},
    };
    for (const Case& c : cases) {
        SettingsValues v = good;
        v.*c.field = c.text;
        // Unless the top margin is itself the bad field, it gets a valid new value. If Store wrote
        // fields while still checking others, this 0.5 would show up in the setup.
        v.top = c.field == &SettingsValues::top ? c.text : "0.5";
        EXPECT_EQ(model.Store(v), c.refused) << c.text;
        EXPECT_EQ(setup->topMargin, before.topMargin) << c.text;
        EXPECT_EQ(setup->page.GetTopMargin(), before.page.GetTopMargin()) << c.text;
    }
}

TEST_F(SetupPagesTest, ResolutionCheckAcceptsEntriesAndRangesElseTheNextLowerEntry)
{
    // A negative entry opens a range that ends at the next entry: -600, 1000 accepts 600 to 1000.
    // So 800 stays, 1100 falls to 1000, 3000 falls to 2400, and 300 lies below everything and goes
    // up to 600. A text that is no number is handed back as it is.
    const int32_t list[] = {-600, 1000, 1200, 2400};
    struct Case {
        const char* typed;
        const char* kept;
    };
    const Case cases[] = {
        {"1200", "1200"}, {"800", "800"}, {"1100", "1000"}, {"3000", "2400"}, {"300", "600"}, {"abc", "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsPageModel::CheckResolution(c.typed, list), c.kept) << c.typed;
    // Without a negative entry just the listed values count: 2000 falls to 1200 although it lies
    // between two entries, and 100 goes up to the lowest.
    const int32_t plain[] = {1200, 2400};
    EXPECT_EQ(SettingsPageModel::CheckResolution("2000", plain), "1200");
    EXPECT_EQ(SettingsPageModel::CheckResolution("100", plain), "1200");
}

TEST_F(SetupPagesTest, DevicePictureAndHiddenMarginsFollowTheDeviceKind)
{
    // The picture is chosen from the device's kind bits alone, so no device is needed for these
    // three.
    EXPECT_EQ(SettingsPageModel::DevicePicture(0x3440), 134);
    EXPECT_EQ(SettingsPageModel::DevicePicture(0x8220), 132);
    EXPECT_EQ(SettingsPageModel::DevicePicture(0x4220), 133);
    CAImagerConfig* device = Add("Drum", "kinds", "Drum");
    CAImagerSetup* setup = device->CurrentSetup();
    // Centring makes one pair of margins meaningless, and which pair depends on the way the medium
    // runs through the device.
    setup->page.SetCentrePageOnMedia(1);
    const SettingsView view = SettingsPageModel(*device, *setup, *db).Show();
    // A drum is cross-feed: centring on the width hides top and bottom.
    EXPECT_TRUE(view.hideTopBottom);
    EXPECT_FALSE(view.hideLeftRight);
}

TEST_F(SetupPagesTest, ADeviceWithoutAValidConfigurationShowsQuestionMarksAndStoresNothing)
{
    CAImagerConfig* device = Add("Film", "kinds", "Unlimited");
    // Marks the configuration as unusable, which leaves the page without limits to show.
    device->SetValidConfig(0);
    CAImagerSetup* setup = device->CurrentSetup();
    SettingsPageModel model(*device, *setup, *db);
    SettingsView view = model.Show();
    EXPECT_EQ(view.deviceWidth, "????");
    EXPECT_FALSE(view.exposureEditable);
    view.values.top = "1";
    // The result is 0 and not a control id, so nothing is reported as refused, yet the typed
    // margin is not written.
    EXPECT_EQ(model.Store(view.values), 0);
    EXPECT_EQ(setup->topMargin, 0.0f);
}

// Runs the page through two devices in one visit to the window: resolution and custom medium with
// a refused margin on Film, then the resolution check and the units on Linked. The results are
// read from a stored and reloaded database.
TEST_F(SetupPagesTest, TheSettingsPageDrivenInTheWindow)
{
    Add("Film", "kinds", "Unlimited");
    Add("Linked", "kinds", "Linked");
    const int result = Run([](CADeviceSetupWindow* w) {
        select(w, "Film");
        click_tab(w, "Settings");
        QWidget* page = w->CurrentPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->objectName(), "CADevPropertySetup");
        EXPECT_EQ(control<CABitmapPicture>(page, 1021)->Bitmap(), 133);
        EXPECT_FALSE(control<CABitmapPicture>(page, 1021)->pixmap().isNull());
        pick(page, 1005, "2400");
        EXPECT_EQ(text_of(page, 1004), "2400") << "the vertical follows the horizontal";
        pick(page, 1005, "1200");
        pick(page, 1022, "Custom");
        // "Custom" puts the edit 1117 in the place of the label 1027, so one of the two is visible
        // at a time.
        EXPECT_TRUE(control<QLineEdit>(page, 1117)->isVisibleTo(page));
        EXPECT_FALSE(control<QLabel>(page, 1027)->isVisibleTo(page));
        type_into(page, 1117, "8");
        type_into(page, 1028, "0.25");
        // A malformed margin keeps the page, says which field holds what, and puts the
        // focus on it.
        type_into(page, 1032, "1e2");
        std::string said;
        // OK does not come back until the message box is closed, so the handler that closes it is
        // registered first.
        when_modal<QMessageBox>([&](QMessageBox* box) {
            said = box->text().toStdString();
            box->accept();
        });
        click(w, IDOK);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(said, "\"1e2\" is not a valid value for \"Bottom (BM)\".");
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        EXPECT_TRUE(control<QLineEdit>(page, 1032)->hasFocus());
        // Makes the page valid again. The refused OK left the window on Film, and the selection of
        // another device comes next.
        type_into(page, 1032, "0");

        // Unlisted horizontal resolution on a linked device: the next lower in both.
        select(w, "Linked");
        click_tab(w, "Settings");
        page = w->CurrentPage();
        type_into(page, 1005, "2000");
        // Moving the focus ends the edit of the resolution, which is when the check runs; while
        // typing, "2000" stands as it is.
        control<QLineEdit>(page, 1028)->setFocus();
        EXPECT_EQ(text_of(page, 1005), "1200");
        EXPECT_EQ(text_of(page, 1004), "1200");
        EXPECT_EQ(control<CABitmapPicture>(page, 1021)->Bitmap(), 132);

        // Units change for the whole dialog.
        pick(page, 1029, "Millimeters");
        // The limit of 14 inches is 355.60 mm.
        EXPECT_EQ(text_of(page, 1030), "355.60");
        click(w, IDOK);
    });
    ASSERT_EQ(result, IDOK);
    auto loaded = StoreAndLoad();
    // The units were changed to millimetres after Film was left, and its pixels must not have
    // moved: 0.25 inches are still 300 at 1200 dpi, and 8 inches are 9600.
    const CAImagerSetup* film = loaded->FindDevice("Film")->LookupSetup("", 1);
    EXPECT_EQ(film->page.GetXResolution(), 1200);
    EXPECT_EQ(film->page.GetTopMargin(), 300);
    EXPECT_EQ(film->page.GetMediaWidth(), 9600);
    const CAImagerSetup* linked = loaded->FindDevice("Linked")->LookupSetup("", 1);
    EXPECT_EQ(linked->page.GetXResolution(), 1200);
    EXPECT_EQ(linked->page.GetYResolution(), 1200);
    EXPECT_EQ(loaded->GetUnitsString(), "Millimeters");
}

TEST_F(SetupPagesTest, NumbersAreReadInTheCLocaleUnderAGermanLocale)
{
    // Copied into a string at once, because the text that setlocale returns may be overwritten by
    // the next call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        // On a build server a missing locale is a failure, so the test cannot go unrun there
        // unnoticed; elsewhere it is skipped.
        if (std::getenv("CI"))
            FAIL() << "de_DE.UTF-8 missing (scripts/setup generates it)";
        GTEST_SKIP() << "de_DE.UTF-8 not generated";
    }
    CAImagerConfig* device = Add("Film", "kinds", "Unlimited");
    CAImagerSetup* setup = device->CurrentSetup();
    SettingsPageModel model(*device, *setup, *db);
    SettingsValues v = model.Show().values;
    v.yres = "1200";
    v.top = "0.25";
    const int stored = model.Store(v);
    // In the German locale a comma is the decimal sign. The page must refuse it all the same and
    // read "0.25" with a point.
    v.top = "0,5";
    const int refused = model.Store(v);
    // The locale holds for the whole process, so it is restored before the results are compared;
    // both were put into variables for that reason.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(setup->page.GetTopMargin(), 300);
    EXPECT_EQ(refused, IDC_SET_TOP);
}

// What the pages store is what the page header merge gives the plug-in: saved through
// the pages, stored and loaded back, merged by the plug-in device.
TEST_F(SetupPagesTest, WhatThePagesStoreReachesThePageRecordOfTheMerge)
{
    Add("Film", "kinds", "Unlimited");
    const int result = Run([](CADeviceSetupWindow* w) {
        select(w, "Film");
        click_tab(w, "Settings");
        QWidget* page = w->CurrentPage();
        pick(page, 1005, "1200");
        pick(page, 1022, "Custom");
        type_into(page, 1117, "8");
        type_into(page, 1028, "0.25");
        click_tab(w, "Options");
        page = w->CurrentPage();
        // Makes sure the button is off, so that the click after it is known to switch it on.
        ASSERT_FALSE(control<QAbstractButton>(page, 1009)->isChecked());
        click(page, 1009);
        click(w, IDOK);
    });
    ASSERT_EQ(result, IDOK);
    auto loaded = StoreAndLoad();
    // The media size stays in the setup: the merge fills it only for cassette devices.
    EXPECT_EQ(loaded->FindDevice("Film")->LookupSetup("", 0)->page.GetMediaWidth(), 9600);

    // The page below asks for 600 dpi while the setup was saved with 1200. The two differ on
    // purpose, so the merged record shows which of them won.
    CAPluginDevice device;
    ASSERT_EQ(device.Create(loaded.get(), "Film", nullptr), 1);
    CAPageImage page;
    page.SetImageWidth(1000);
    page.SetImageHeight(1000);
    page.SetDataWidth(1024);
    page.SetXResolution(600);
    page.SetYResolution(600);
    page.SetColorType(1);
    page.SetColorBits(1, 0, 0, 0);
    device.SetPageSetup(&page, 0, nullptr, nullptr, 0);
    ASSERT_EQ(device.MergePageHeader(device.DeviceConfig(), device.CurrentSetup(), &page), 1);
    const CAPageImage& merged = device.GetPage();
    EXPECT_EQ(merged.GetXResolution(), 1200);
    EXPECT_EQ(merged.GetYResolution(), 1200);
    // 0.25 inches at the setup's 1200 dpi; at the page's own 600 it would be 150.
    EXPECT_EQ(merged.GetTopMargin(), 300);
    device.Close();
}

// ---------------------------------------------------------------------------------
// Options

TEST_F(SetupPagesTest, OptionsRotationsAndPreviews)
{
    CAImagerConfig* device = Add("Film", "kinds", "Unlimited");
    CAImagerSetup* setup = device->CurrentSetup();
    std::vector<std::string> offered;
    // The flags decide which turns are offered: 0x06 leaves out 180 degrees, and 0x100 below holds
    // none of the rotation bits, which gives an empty list without even 0 degrees.
    for (const RotationEntry& e : OptionsPageModel(*device, *setup, 0x06).Rotations())
        offered.push_back(e.text);
    EXPECT_EQ(offered, (std::vector<std::string>{"0 degrees", "90 degrees", "270 degrees"}));
    EXPECT_TRUE(OptionsPageModel(*device, *setup, 0x100).Rotations().empty());

    struct Case {
        int choice;
        bool wrongRead, marginNegate, imageNegate;
        int bitmap;
    };
    // A choice of -1, meaning no entry selected, is drawn like choice 0. The other rows mix the
    // turn with mirroring and the two negations.
    const Case cases[] = {
        {0, false, false, false, 131}, {-1, false, false, false, 131}, {1, true, false, false, 21154},
        {2, false, false, true, 21138}, {3, true, true, true, 21155},  {5, false, true, true, 21141},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OptionsPageModel::Preview(c.choice, c.wrongRead, c.marginNegate, c.imageNegate), c.bitmap)
            << c.choice;

    // The codes: choice 1 (90 degrees) is 2, choice 2 (180 degrees) is 1.
    OptionsPageModel model(*device, *setup, 0x1F);
    // The value in rotation is a position in the list and not the code kept in the setup, so the
    // two must not be exchanged.
    OptionsValues v = model.Show();
    v.rotation = 1;
    ASSERT_EQ(model.Store(v), 0);
    EXPECT_EQ(setup->imageEffects & 0x1F, 2u);
    // A stored code the list does not offer shows no entry and is kept.
    setup->imageEffects = 0x100 | 0x03;
    v = OptionsPageModel(*device, *setup, 0x06).Show();
    EXPECT_EQ(v.rotation, -1);
    EXPECT_TRUE(v.wrongRead);
    // With no entry selected, Store must leave the rotation bits alone. Both the unlisted code and
    // the wrong-read bit 0x100 come back unchanged.
    ASSERT_EQ(OptionsPageModel(*device, *setup, 0x06).Store(v), 0);
    EXPECT_EQ(setup->imageEffects, 0x103u);
}

TEST_F(SetupPagesTest, OptionsPSetCopiesAndScaling)
{
    CAImagerConfig* device = Add("Setter", "Punch2", "Punch2");
    CAImagerSetup* setup = device->CurrentSetup();
    ASSERT_TRUE(device->IsPunchStyle2());
    OptionsPageModel model(*device, *setup, 0x1F);
    EXPECT_TRUE(model.OffersPSets());
    EXPECT_TRUE(model.OffersSettingsOnly());
    // With pass-through and override both set, the number is shown with 1000 added: 5 appears as
    // "1005". Store takes the 1000 off again, so psetNumber stays 5.
    setup->psetPassThru = 1;
    setup->psetOverride = 1;
    setup->psetNumber = 5;
    setup->page.SetNoCopies(7);
    OptionsValues v = model.Show();
    EXPECT_EQ(v.pset, "1005");
    v.fastScan = "-12";
    ASSERT_EQ(model.Store(v), 0);
    EXPECT_EQ(setup->psetNumber, 5u);
    // The field is unsigned, so a negative adjustment is read back through a cast to a signed
    // number.
    EXPECT_EQ(static_cast<int32_t>(setup->xscaleFactor), -12);
    EXPECT_EQ(setup->page.GetNoCopies(), 1) << "without flag 0x20000 one copy";

    OptionsPageModel copies(*device, *setup, 0x20000);
    v = copies.Show();
    v.copies = "3";
    v.pset = "auto";
    ASSERT_EQ(copies.Store(v), 0);
    EXPECT_EQ(setup->page.GetNoCopies(), 3);
    EXPECT_EQ(setup->psetNumber, 0u);
    // The largest unsigned value reads as "auto" too, like the 0 that Store writes for that text.
    EXPECT_EQ(OptionsPageModel::PSetText(0xFFFFFFFFu, false), "auto");
    v.copies = "1e1";
    EXPECT_EQ(copies.Store(v), IDC_OPT_COPIES);
    v.copies = "2";
    v.pset = "-3";
    EXPECT_EQ(copies.Store(v), IDC_OPT_PSET);
    // The copies text "2" was valid, but the bad PSet beside it refused the whole page, so the 3
    // stored before remains.
    EXPECT_EQ(setup->page.GetNoCopies(), 3);
}

TEST_F(SetupPagesTest, TheOptionsPageDrivenInTheWindow)
{
    CAImagerConfig* device = Add("Setter", "Punch2", "Punch2");
    device->CurrentSetup()->psetPassThru = 1;
    device->CurrentSetup()->psetNumber = 5;
    const int result = Run([](CADeviceSetupWindow* w) {
        select(w, "Setter");
        click_tab(w, "Options");
        auto* page = dynamic_cast<CADevPropertyPageSetup*>(w->CurrentPage());
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(control<QWidget>(page, 1121)->isVisibleTo(page)) << "copies need flag 0x20000";
        EXPECT_TRUE(control<QWidget>(page, 1127)->isVisibleTo(page));
        EXPECT_EQ(text_of(page, 1125), "5");
        // Switching to the imager's settings only is seen at once in the PSet text, which moves
        // from "5" to "1005".
        click(page, 1127);
        EXPECT_EQ(text_of(page, 1125), "1005");
        EXPECT_FALSE(control<QWidget>(page, 1130)->isEnabled()) << "no size adjust with imager settings only";
        pick(page, 1008, "180 degrees");
        EXPECT_EQ(page->Preview(), 21130);
        // One click negates the image and takes the margin along, so the preview changes for both
        // together.
        click(page, 1004);
        EXPECT_TRUE(control<QAbstractButton>(page, 1011)->isChecked()) << "margin negate follows image negate";
        EXPECT_EQ(page->Preview(), 21144);
        EXPECT_EQ(control<CABitmapPicture>(page, 1054)->Bitmap(), 21144);
        click(w, IDOK);
    }, 0x4FF1F);
    ASSERT_EQ(result, IDOK);
    const CAImagerSetup* setup = db->FindDevice("Setter")->LookupSetup("", 1);
    // The number and the override are kept in two fields; the 1000 exists in the shown text alone.
    EXPECT_EQ(setup->psetNumber, 5u);
    EXPECT_EQ(setup->psetOverride, 1);
    EXPECT_EQ(setup->imageEffects & 0x1F, 1u);
    EXPECT_EQ(setup->page.GetImageNegate(), 1);
    EXPECT_EQ(setup->page.GetMarginNegate(), 1);
}

TEST_F(SetupPagesTest, ThePSetSpinStepsDownToAuto)
{
    CAImagerConfig* device = Add("Setter", "Punch2", "Punch2");
    device->CurrentSetup()->psetPassThru = 1;
    // One step above auto, so a single step down reaches the 0 that stands for it.
    device->CurrentSetup()->psetNumber = 1;
    Run([](CADeviceSetupWindow* w) {
        select(w, "Setter");
        click_tab(w, "Options");
        QWidget* page = w->CurrentPage();
        auto* spinBox = control<QSpinBox>(page, 1126);
        spinBox->stepDown();
        // The spin box and the edit 1125 are separate controls. The text is waited for with the
        // event loop running, so the test does not depend on the edit following within the same
        // call.
        EXPECT_TRUE(QTest::qWaitFor([page] { return text_of(page, 1125) == "auto"; }, kWait));
        click(w, IDOK);
    });
    EXPECT_EQ(db->FindDevice("Setter")->LookupSetup("", 1)->psetNumber, 0u);
}

// ---------------------------------------------------------------------------------
// Punches

TEST_F(SetupPagesTest, PunchDistancesInResolutionUnitsAreSlowScanPixels)
{
    // In resolution units a distance is a number of pixels at the vertical resolution. With 2400
    // dpi, 0.5 inches show as 1200.00, and 600 typed in is stored as 0.25 inches.
    CAImagerConfig* device = Add("Film", "Punch1", "Punch1");
    CAImagerSetup* setup = device->CurrentSetup();
    // Set apart from the horizontal resolution, which this device has at 1200 alone, so using the
    // wrong axis would give half the number.
    setup->page.SetYResolution(2400);
    setup->punchUnits = "Inches";
    setup->punchDst1 = 0.5f;
    PunchPageModel model(*device, *setup);
    EXPECT_EQ(model.PunchStyle(), 1);
    PunchValues v = model.ShowIn(RESOLUTION_UNITS);
    EXPECT_EQ(v.distances[0], "1200.00");
    v.distances[1] = "600";
    ASSERT_EQ(model.Store(v), 0);
    EXPECT_FLOAT_EQ(setup->punchDst2, 0.25f);
    EXPECT_EQ(setup->punchUnits, RESOLUTION_UNITS);
    EXPECT_EQ(model.Show().distances[0], "1200.00");
    // "inf" is refused like "NaN" in the takeup lengths, and the id returned is that of the third
    // distance.
    v.distances[2] = "inf";
    EXPECT_EQ(model.Store(v), IDC_PUNCH_DISTANCE3);
}

TEST_F(SetupPagesTest, PunchEnablingByStyleAndImagerSettings)
{
    CAImagerConfig* style1 = Add("One", "Punch1", "Punch1");
    CAImagerConfig* style2 = Add("Two", "Punch2", "Punch2");
    PunchPageModel one(*style1, *style1->CurrentSetup());
    PunchPageModel two(*style2, *style2->CurrentSetup());
    // The first style picks its punches by number, the second by station, so one kind of control
    // stays closed on each device.
    EXPECT_TRUE(one.Enabling(true).number);
    EXPECT_FALSE(one.Enabling(true).stations);
    EXPECT_TRUE(two.Enabling(true).stations);
    EXPECT_FALSE(two.Enabling(false).stations);
    // When the imager's own settings rule, the page can no longer switch punching on, even if it
    // was on. The model was built before these lines, so it must look at the setup at each call.
    style2->CurrentSetup()->psetPassThru = 1;
    style2->CurrentSetup()->psetOverride = 1;
    EXPECT_FALSE(two.Enabling(true).enable);
    EXPECT_FALSE(two.Enabling(true).stations);
}

TEST_F(SetupPagesTest, ThePunchesPageDrivenInTheWindow)
{
    CAImagerConfig* device = Add("Setter", "Punch2", "Punch2");
    device->CurrentSetup()->punchUnits = "Inches";
    device->CurrentSetup()->punchDst1 = 1.0f;
    const int result = Run([](CADeviceSetupWindow* w) {
        select(w, "Setter");
        click_tab(w, "Punches");
        QWidget* page = w->CurrentPage();
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(control<QWidget>(page, 1066)->isEnabled());
        // The station list 1066 is closed until punching is enabled with this click; 1079 stays
        // closed on a device of this style.
        click(page, 1061);
        EXPECT_TRUE(control<QWidget>(page, 1066)->isEnabled());
        EXPECT_FALSE(control<QWidget>(page, 1079)->isEnabled());
        pick(page, 1066, "B");
        pick(page, 1075, "Centimeters");
        // The stored 1.0 inch is converted for display. The 5.08 typed next is read in centimetres
        // as well and ends up as 2.0 inches in the setup.
        EXPECT_EQ(text_of(page, 1068), "2.54");
        type_into(page, 1070, "5.08");
        click(w, IDOK);
    });
    ASSERT_EQ(result, IDOK);
    const CAImagerSetup* setup = db->FindDevice("Setter")->LookupSetup("", 1);
    EXPECT_EQ(setup->punchEnable, 1);
    EXPECT_EQ(setup->punchStn1, "B");
    EXPECT_EQ(setup->punchUnits, "Centimeters");
    EXPECT_FLOAT_EQ(setup->punchDst2, 2.0f);
}

// Every picture the pages pick is drawn, and no two previews look alike: each shows its
// own turn, mirror and negation. An id the pages never pick has none.
TEST(SetupPictures, EachPreviewAndTransportIsDrawnAndTellsItsStateApart)
{
    // Gathers every picture first, so the loops at the end can compare each one with all the
    // others and not just with its neighbour.
    std::vector<QImage> drawn;
    for (int choice = 0; choice < 6; ++choice)
        for (int sum : {0, 1, 4, 5, 6, 7}) {
            const int id = OptionsPageModel::Preview(choice, sum & 1, sum & 2, sum & 4);
            const QPixmap picture = SetupPicture(id);
            ASSERT_FALSE(picture.isNull()) << id;
            drawn.push_back(picture.toImage());
        }
    for (const uint32_t kind : {0x1440u, 0x8220u, 0u})
        drawn.push_back(SetupPicture(SettingsPageModel::DevicePicture(kind)).toImage());
    for (size_t a = 0; a < drawn.size(); ++a) {
        // Images of different sizes count as unequal, so without this check two like drawings
        // could pass the comparison below through their size alone.
        EXPECT_EQ(drawn[a].size(), drawn[0].size());
        for (size_t b = a + 1; b < drawn.size(); ++b)
            EXPECT_NE(drawn[a], drawn[b]) << a << " and " << b;
    }
    EXPECT_TRUE(SetupPicture(21128).isNull());
}

}  // namespace
}  // namespace vq::harness::test
