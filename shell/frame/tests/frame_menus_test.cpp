// The frame's menus without a window: both menu sets, the enable and check rules of every
// command against the states that flip them, the "&Device" menu's columns and options,
// the image-file option word, and Configure RIP's units.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/base/shell_messages.h"
#include "shell/frame/configure_rip_dlg.h"
#include "shell/frame/frame_menus.h"
#include "shell/output/output_dialogs.h"

namespace vq::shell::ui {
namespace {

// "text=id" per item, "-" per separator, "text>" then the items of a popup and "<".
std::string Describe(const std::vector<MenuEntry>& items)
{
    // Popups recurse, so nested menus are written out to their full depth. Only text, shortcut and
    // id go in: a wrong check or column break would not show in the string and needs its own test.
    std::string out;
    for (const MenuEntry& item : items) {
        // The space goes before every item but the first, so a popup's "<" stands directly after
        // its last item.
        if (!out.empty())
            out += ' ';
        if (item.IsSeparator())
            out += '-';
        else if (item.IsPopup())
            out += item.text + ">" + Describe(item.items) + "<";
        else
            out += item.text + (item.shortcut.empty() ? "" : "\t" + item.shortcut) + "=" + std::to_string(item.id);
    }
    return out;
}

// The first argument picks the stand-alone set (false) or the RIP set (true); the second is Rop
// mode. Whole menu bars are compared as one string, so a moved item, a lost separator or a changed
// mnemonic fails here.
TEST(FrameMenus, StandAloneAndRipMenuSets)
{
    // The adjacent literals join into one string and the blanks at their ends are the ones
    // Describe puts between items. The match is exact, down to the two blanks in "Save Log
    // &As...".
    EXPECT_EQ(Describe(FrameMenus(false, false)),
              "&File>&Image File...\tCtrl+P=32770 - Configure &Devices...=32773 Configure &Log...=32791 "
              "Configure &Queue...=32793 - &New Log=57600 &Open Log...=57601 &Save Log=57603 "
              "Save Log  &As...=57604 - E&xit=57665< "
              "&Output>Output Monitor\tCtrl+O=32780 - &Alarm on image abort=32789 A&udible Alarm=32790< "
              "&Reset>&Imager=32769< "
              "&Help>&Index=57667 &Using Help=57668 - &About Rastrel...=57664<");
    // Configure Rastrel belongs to Rop mode.
    EXPECT_EQ(Describe(FrameMenus(false, true)[0].items).rfind("&Image File...\tCtrl+P=32770 - Configure Rastrel...=32836 "
                                                               "Configure &Devices...=32773",
                                                               0),
              0u);
    // Several ids are shared with the stand-alone set under another text: 32770 is Image File
    // there and Print File here, 32793 is Configure Queue there and sheetbank here. A change to
    // what such an id does therefore reaches both menu sets.
    EXPECT_EQ(Describe(FrameMenus(true, false)),
              "&File>&Print File...\tCtrl+P=32770 - &New Log=57600 &Open Log...=57601 &Save Log=57603 "
              "Save Log  &As...=57604 - E&xit=57665< "
              "&Configure>&Rip...=32826 &Devices...=32773 &Setups...=32828 &Inputs...=32829 &Log...=32791 "
              "&sheetbank...=32793< "
              "&Output>Imager Monitor...\tCtrl+O=32780 - &Alarm on image abort=32789 A&udible Alarm=32790< "
              "&Rip>&Reset=32769 &Pause=32830 Show &Status=32778< "
              "Fo&nt>&Maintenance=32834< "
              "&Help>&Index=57667 &Using Help=57668 - &About KRT VAV3 ...=57664<");
}

// Each command against the state in which it is on, and each single change that turns it
// off (or on, or its check).
TEST(FrameMenus, EnableAndCheckRules)
{
    using Change = std::function<void(FrameMenuState&)>;
    // One row checks one condition of one rule. A rule with several conditions needs a row for
    // each, as the three for setups: published, host and panel.
    struct Case {
        const char* what;
        int id;
        Change base;    // a state in which the rule gives `enabled`/`checked` below
        Change change;  // then this gives the opposite enable (or check, for checks)
        bool enabled;
        // An empty value means the command must report no check at all, which is not the same as
        // false, a check reported as off.
        std::optional<bool> checked;
        // If set, the change must turn the check over and leave the enable as it was, and
        // `checked` must hold a value. If not, the enable must turn over and the check is not
        // looked at after the change.
        bool flipsCheck = false;
    };
    // Only the flags named here are set; the others keep the defaults of FrameMenuState. Idle has
    // to be true by default, since the busy rows expect a different result from setting it to
    // false.
    const Change standAlone = [](FrameMenuState& s) { s.engine = true; };
    const Change rip = [](FrameMenuState& s) { s.host = true; };
    // The channel flags work together: Configure RIP is on with the host alone, off once
    // inputChannel is added, and on again with channelActive, so it needs the host and either no
    // channel or an active one.
    const Change channel = [](FrameMenuState& s) {
        s.host = true;
        s.inputChannel = true;
        s.channelActive = true;
        s.sourceAttached = true;
    };
    const Change panelled = [](FrameMenuState& s) {
        s.host = true;
        s.configPublished = true;
        s.panel = true;
    };
    // Most rows start enabled and are switched off by the change; "monitor embedded Rop" goes the
    // other way, from off when embedded to on in Rop mode.
    const Case cases[] = {
        {"image file stand-alone", ID_IMAGE_FILE, standAlone, [](auto& s) { s.engine = false; }, true, {}},
        {"image file remote", ID_IMAGE_FILE, standAlone, [](auto& s) { s.remote = true; }, true, {}},
        {"image file with host", ID_IMAGE_FILE, standAlone, [](auto& s) { s.host = true; }, true, {}},
        {"print file, channel active", ID_IMAGE_FILE, channel, [](auto& s) { s.channelActive = false; }, true, {}},
        {"print file, no source", ID_IMAGE_FILE, channel, [](auto& s) { s.sourceAttached = false; }, true, {}},
        {"font file stand-alone busy", ID_FONT_FILE, standAlone, [](auto& s) { s.idle = false; }, true, {}},
        {"font file stand-alone no engine", ID_FONT_FILE, standAlone, [](auto& s) { s.engine = false; }, true, {}},
        {"font file through the channel", ID_FONT_FILE, channel, [](auto& s) { s.channelActive = false; }, true, {}},
        {"maintenance as font file", ID_PANEL_MAINTENANCE, [](auto& s) { s.engine = true; s.panel = true; },
         [](auto& s) { s.idle = false; }, true, {}},
        {"maintenance without the panel", ID_PANEL_MAINTENANCE, [](auto& s) { s.engine = true; s.panel = true; },
         [](auto& s) { s.panel = false; }, true, {}},
        {"monitor embedded", ID_OUTPUT_MONITOR, [](auto&) {}, [](auto& s) { s.embedded = true; }, true, false},
        {"monitor embedded Rop", ID_OUTPUT_MONITOR, [](auto& s) { s.embedded = true; },
         [](auto& s) { s.rop = true; }, false, false},
        {"monitor check", ID_OUTPUT_MONITOR, [](auto&) {}, [](auto& s) { s.monitorVisible = true; }, true, false,
         true},
        {"devices with session", ID_CONFIGURE_DEVICES, [](auto& s) { s.session = true; s.idle = false; },
         [](auto& s) { s.session = false; }, true, {}},
        {"devices idle engine", ID_CONFIGURE_DEVICES, standAlone, [](auto& s) { s.idle = false; }, true, {}},
        {"devices remote", ID_CONFIGURE_DEVICES, [](auto& s) { s.session = true; },
         [](auto& s) { s.remote = true; }, true, {}},
        {"alarm on abort remote", ID_ALARM_ON_ABORT, [](auto& s) { s.alarmOnAbort = true; },
         [](auto& s) { s.remote = true; }, true, true},
        {"alarm on abort check", ID_ALARM_ON_ABORT, [](auto&) {}, [](auto& s) { s.alarmOnAbort = true; }, true,
         false, true},
        {"audible alarm check", ID_AUDIBLE_ALARM, [](auto& s) { s.remote = true; s.idle = false; },
         [](auto& s) { s.audibleAlarm = true; }, true, false, true},
        {"queue without monitor", ID_CONFIGURE_QUEUE, [](auto& s) { s.monitor = true; },
         [](auto& s) { s.monitor = false; }, true, {}},
        {"queue remote", ID_CONFIGURE_QUEUE, [](auto& s) { s.monitor = true; }, [](auto& s) { s.remote = true; },
         true, {}},
        {"rip host", ID_CONFIGURE_RIP, rip, [](auto& s) { s.host = false; }, true, {}},
        {"rip host with channel", ID_CONFIGURE_RIP, rip, [](auto& s) { s.inputChannel = true; }, true, {}},
        {"rip channel active", ID_CONFIGURE_RIP, channel, [](auto& s) { s.channelActive = false; }, true, {}},
        {"setups published", ID_PANEL_SETUPS, panelled, [](auto& s) { s.configPublished = false; }, true, {}},
        {"setups host", ID_PANEL_SETUPS, panelled, [](auto& s) { s.host = false; }, true, {}},
        {"setups without the panel", ID_PANEL_SETUPS, panelled, [](auto& s) { s.panel = false; }, true, {}},
        {"inputs as setups", ID_PANEL_INPUTS, panelled, [](auto& s) { s.configPublished = false; }, true, {}},
        {"inputs without the panel", ID_PANEL_INPUTS, panelled, [](auto& s) { s.panel = false; }, true, {}},
        {"pause without the panel", ID_PANEL_PAUSE, panelled, [](auto& s) { s.panel = false; }, true, {}},
        {"rastrel busy", ID_CONFIGURE_RASTREL, [](auto&) {}, [](auto& s) { s.idle = false; }, true, {}},
        {"select device busy", ID_SELECT_DEVICE_FIRST, [](auto&) {}, [](auto& s) { s.idle = false; }, true, {}},
        {"last select device busy", ID_SELECT_DEVICE_LAST, [](auto&) {}, [](auto& s) { s.idle = false; }, true, {}},
        {"device option busy", ID_DEVICE_OPTION_FIRST, [](auto&) {}, [](auto& s) { s.idle = false; }, true, {}},
        {"last device option busy", ID_DEVICE_OPTION_LAST, [](auto&) {}, [](auto& s) { s.idle = false; }, true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new state for each row, so that no flag set by one row reaches the next.
        FrameMenuState state;
        c.base(state);
        std::optional<CommandUi> ui = UpdateCommand(c.id, state);
        // An assertion that ends the test, because the lines below dereference the result.
        ASSERT_TRUE(ui);
        EXPECT_EQ(ui->enabled, c.enabled);
        EXPECT_EQ(ui->checked, c.checked);
        // The change is applied on top of the base state, so the two results differ only through
        // the flags the change touches.
        c.change(state);
        ui = UpdateCommand(c.id, state);
        ASSERT_TRUE(ui);
        if (c.flipsCheck) {
            EXPECT_EQ(ui->enabled, c.enabled);
            EXPECT_EQ(ui->checked, !*c.checked);
        } else {
            EXPECT_EQ(ui->enabled, !c.enabled);
        }
    }

    // Whatever the state: 32792 and Help never, Reset and Audible Alarm always; Show Status
    // and the framework's items are not the frame's to set.
    FrameMenuState none;
    FrameMenuState all;
    // The values are matched to the fields by position. Inserting or moving a flag in
    // FrameMenuState shifts their meaning without a compile error, and fields past the last value
    // keep their defaults.
    all = {true, true, false, true, true, true, true, true, true, true, true, true, true, true, true};
    for (const FrameMenuState& state : {none, all}) {
        EXPECT_FALSE(UpdateCommand(ID_ALWAYS_DISABLED, state)->enabled);
        EXPECT_FALSE(UpdateCommand(ID_HELP_INDEX, state)->enabled);
        EXPECT_FALSE(UpdateCommand(ID_HELP_USING, state)->enabled);
        EXPECT_TRUE(UpdateCommand(ID_RESET_IMAGER, state)->enabled);
        EXPECT_TRUE(UpdateCommand(ID_AUDIBLE_ALARM, state)->enabled);
        // An empty result is different from a disabled one: it means the rules here do not set
        // that command. The last two ids lie just outside the device option and select device
        // ranges and pin down their ends.
        for (int id : {ID_SHOW_STATUS, ID_CONFIGURE_LOG, ID_FILE_NEW, ID_APP_EXIT, ID_DEVICE_OPTION_LAST + 1,
                       ID_SELECT_DEVICE_FIRST - 1})
            EXPECT_FALSE(UpdateCommand(id, state)) << id;
    }
}

// Names count from 1 while menu ids count from 6000, so the item at index i has id 6000 + i and
// the text "Imager i+1"; for example 6039 is "Imager 40".
std::vector<std::string> Names(size_t count)
{
    std::vector<std::string> names;
    for (size_t i = 1; i <= count; ++i)
        names.push_back("Imager " + std::to_string(i));
    return names;
}

TEST(DeviceMenuModel, FortyImagersInThreeColumnsAndTheSixtyFifthNotListed)
{
    DeviceMenuModel model;
    model.SetImagers(Names(40));
    ASSERT_EQ(model.Imagers().size(), 40u);
    std::vector<int> breaks;
    for (const DeviceMenuModel::Item& item : model.Imagers())
        if (item.columnBreak)
            breaks.push_back(item.id);
    // A column holds 16 items, so forty imagers break at 6000 + 16 and 6000 + 32. The first item
    // starts the first column without a break.
    EXPECT_EQ(breaks, (std::vector<int>{6016, 6032}));
    EXPECT_EQ(model.Imagers().front().id, 6000);
    EXPECT_EQ(model.Imagers()[15].id, 6015);
    EXPECT_EQ(model.Imagers().back().id, 6039);
    EXPECT_EQ(model.Imagers().back().text, "Imager 40");

    // The second call replaces the list. Had the 40 old names stayed in front, the 64th item would
    // be "Imager 24" and not "Imager 64".
    model.SetImagers(Names(65));
    ASSERT_EQ(model.Imagers().size(), 64u);
    EXPECT_EQ(model.Imagers().back().id, 6063);
    EXPECT_EQ(model.Imagers().back().text, "Imager 64");
    // 6048 is 6000 + 3 * 16, the start of the fourth column. 6064 would be the 65th imager, which
    // is cut off, so the lookup gives null.
    EXPECT_TRUE(model.FindImager(6048)->columnBreak);
    EXPECT_EQ(model.FindImager(6064), nullptr);
}

TEST(DeviceMenuModel, TheFirstThirtyTwoOptionsWithSeparatorsUsingNoNumber)
{
    DeviceMenuModel model;
    model.SetImagers(Names(2));
    // Checked before the options are set: the menu built further down still shows this check, so
    // setting options must not clear it.
    model.Check(6001);
    std::vector<std::string> texts;
    // Empty texts, which become separators, stand at 3, 13, 23 and 33. The limit of 32 counts
    // separators too, so texts 32 to 39 fall away and 29 real options remain.
    for (int i = 0; i < 40; ++i)
        texts.push_back(i % 10 == 3 ? "" : "Option " + std::to_string(i));
    model.SetOptions(texts);
    ASSERT_EQ(model.Options().size(), 32u);
    int separators = 0;
    for (const DeviceMenuModel::Item& item : model.Options())
        separators += item.id == 0;
    EXPECT_EQ(separators, 3);  // texts 3, 13 and 23
    EXPECT_EQ(model.Options()[3].id, 0);
    // Separators take a place in the list but no id. Option 4 is the fourth real option after 0, 1
    // and 2, so it gets 6200 + 3; the last one, at index 31 with three separators before it, gets
    // 6200 + 28.
    EXPECT_EQ(model.Options()[4].id, 6203);
    EXPECT_EQ(model.Options()[4].text, "Option 4");
    EXPECT_EQ(model.Options().back().id, 6228);
    EXPECT_EQ(model.Options().back().text, "Option 31");
    // 6229 is the first id not given out. 0 is the id the separators carry, and looking it up must
    // not return one of them.
    EXPECT_EQ(model.FindOption(6229), nullptr);
    EXPECT_EQ(model.FindOption(0), nullptr);

    // The window: "&Select Device" with the check, a separator, then the options.
    const MenuEntry menu = model.Menu("&Device", "&Select Device");
    // 34 is the imager popup, one separator and the 32 option entries, which start at index 2.
    ASSERT_EQ(menu.items.size(), 34u);
    EXPECT_EQ(menu.items[0].text, "&Select Device");
    EXPECT_FALSE(menu.items[0].items[0].checked);
    EXPECT_TRUE(menu.items[0].items[1].checked);
    EXPECT_TRUE(menu.items[1].IsSeparator());
    EXPECT_EQ(menu.items[2].id, 6200);

    // New imagers: no check, no options.
    model.SetImagers(Names(3));
    EXPECT_EQ(model.Checked(), nullptr);
    EXPECT_FALSE(model.HasOptions());
    EXPECT_EQ(model.Menu("&Device", "&Select Device").items.size(), 1u);
}

TEST(ImageFileOptions, RotationFitAndWrongReadOnlyWithOverrideDevice)
{
    // Entries 1 to 3 of the rotation list set 0x02, 0x04 and 0x08. Entries 4 and 5 reuse the bits
    // of 1 and 3 and add 0x40 for To Fit.
    struct Case {
        int rotation;  // entry of the rotation list
        int overrideDevice;
        int wrongRead;
        int copyCount;
        uint32_t word;
    };
    // Rotation and wrong read count only with the override, which itself sets 0x20: rotation 5
    // gives 0x68 with it and nothing without it. The copy count bit 0x80 does not depend on the
    // override.
    const Case cases[] = {
        {5, 1, 0, 0, 0x20 + 0x08 + 0x40},  // To Fit (-90 degrees)
        {5, 0, 0, 1, 0x80},
        {5, 0, 1, 0, 0x00},
        {4, 1, 0, 0, 0x20 + 0x02 + 0x40},  // To Fit (+90 degrees)
        {0, 1, 1, 1, 0x20 + 0x01 + 0x80},
        {1, 1, 0, 0, 0x20 + 0x02},
        {2, 1, 0, 0, 0x20 + 0x04},
        {3, 1, 1, 0, 0x20 + 0x08 + 0x01},
    };
    for (const Case& c : cases) {
        CImageFile dialog;
        dialog.m_nRotation = c.rotation;
        dialog.m_bOverrideDevice = c.overrideDevice;
        dialog.m_bWrongRead = c.wrongRead;
        dialog.m_bUseCopyCount = c.copyCount;
        EXPECT_EQ(ImageFileOptions(dialog), c.word) << c.rotation << "/" << c.overrideDevice;
        // The dialog opens again on the word it gave.
        CImageFile again;
        // Presetting a dialog from the word and reading it back must give the same word, or
        // opening the dialog and accepting it would alter the options.
        PresetImageFile(again, c.word);
        EXPECT_EQ(ImageFileOptions(again), c.word);
        // Without the override the word carries no rotation: the second row ends as 0x80 and its
        // entry 5 is lost, so the rotation can be compared only when the override is on.
        if (c.overrideDevice) {
            EXPECT_EQ(again.m_nRotation, c.rotation);
        }
    }
}

TEST(ConfigureRipUnits, DialogUnitsAndWhatIsStoredBack)
{
    // The 5 extra bytes and the extra 500 ms do not fit the dialog's units and are cut off:
    // 33554437 bytes show as 32 MB and 120500 ms as 120 seconds.
    const RipSettings stored{33554432 + 5, 1048576, 4096, 120500, 2, 1, 2};
    ConfigureRipValues values = ToDialogUnits(stored);
    EXPECT_EQ(values.reservedMemoryMB, 32u);
    EXPECT_EQ(values.ioMemoryMB, 1u);
    EXPECT_EQ(values.ioBufferSizeKB, 4u);
    EXPECT_EQ(values.ioTimeoutSeconds, 120u);
    EXPECT_EQ(values.numberOfCPUs, 2);
    EXPECT_TRUE(values.bufferedMode);
    EXPECT_EQ(values.processPriority, 2);
    // Unchanged in the dialog's units: nothing to store.
    EXPECT_FALSE(FromDialogUnits(values, stored, false));

    // 2047 MB is the largest whole number of megabytes whose byte count, 2146435072, fits a signed
    // 32-bit integer.
    values.reservedMemoryMB = 2047;
    std::optional<RipSettings> back = FromDialogUnits(values, stored, false);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->reservedMemory, 2047 << 20);
    // Once one value differs, the others are converted back too, so the untouched timeout is
    // stored as 120 * 1000 and loses its 500 ms.
    EXPECT_EQ(back->ioTimeout, 120000);
    EXPECT_EQ(back->bufferedMode, 1);
    EXPECT_EQ(back->processPriority, 2);

    // Started by COM: never buffered, never at the high priority.
    values.processPriority = 0;
    back = FromDialogUnits(values, stored, true);
    ASSERT_TRUE(back);
    // The values still ask for buffered mode, so this 0 comes from the COM argument alone.
    EXPECT_EQ(back->bufferedMode, 0);
    EXPECT_EQ(back->processPriority, 1);

    // 4096 MB would wrap to 0 in a 32-bit setting: never stored.
    values.reservedMemoryMB = 4096;
    // The priority set above still differs from the stored one, so an empty result here means the
    // value was refused, not that nothing changed.
    EXPECT_FALSE(FromDialogUnits(values, stored, false));
    // The memory goes back to a valid size so that only the timeout can cause the next refusal:
    // 2147484 seconds are 2147484000 ms, just above the signed 32-bit limit of 2147483647.
    values.reservedMemoryMB = 64;
    values.ioTimeoutSeconds = 2147484;
    EXPECT_FALSE(FromDialogUnits(values, stored, false));
}

}  // namespace
}  // namespace vq::shell::ui
