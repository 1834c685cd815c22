// A scripted plug-in with a settings dialog that has an object of every class and key
// type, loaded by a harness of its own, and the settings record its defaults make.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness/harness_log.h"
#include "harness/plugin_harness.h"
#include "harness/ui/plugin_dialog.h"
#include "scripted_plugin_fixture.h"

namespace vq::harness::test {

// The kind handed to Create picks one `dialog` of the script: 7 lays 13 objects over template 300,
// 8 lays two lists over template 301. After the kind, a `doobri` line gives the string list,
// class, flags, key, control, button and companion. The key counts the `item` lines from 0, so `7
// 0 5 0 4 1005 1006 1007` ties Output to control 1005, button 1006 and label 1007.
inline constexpr int kSettingsDialog = 7;
// Exercises the limits of reading lists: list 4 answers with 64 characters and no terminator, list
// 5 answers X at whatever index is asked.
inline constexpr int kListDialog = 8;

// Record (128 bytes): 0 Count, 4 Scale, 8 Mirror, 12 Media[16], 28 Output[24],
// 52 Folder[32], 84 Hidden, 88 Empty[16], 104 Plain[8], 112 Proof, 116 Tray[12];
// key 9 lies past the record, and object 10 names a key the template lacks.
inline constexpr const char* kDialogScript = R"(device Dialogger kind=0x4220 xres=1200 yres=1200 width=10 length=10
settings 128
item 1 Count 0 4
item 2 Scale 4 4
item 3 Mirror 8 4
item 8 Media 12 16
item 8 Output 28 24
item 8 Folder 52 32
item 1 Hidden 84 4
item 8 Empty 88 16
item 8 Plain 104 8
item 1 Outside 200 4
item 3 Proof 112 4
item 8 Tray 116 12
default 0 42
defaultfloat 4 2.5
default 8 1
defaulttext 12 Paper
defaulttext 28 /tmp/jobs/out.tif
defaulttext 52 /srv/in
default 84 7
defaulttext 88 Custom
defaulttext 104 abc
defaulttext 116 Upper
string 1 0 Film
string 1 1 Paper
string 1 2 Plate
string 3 0 Lower
string 3 1 Upper
string 3 2
dialog 7 300
doobri 7 0 0 0 0 1001 0 1000
doobri 7 0 0 0 1 1002 0 0
doobri 7 0 0 0 2 1003 0 0
doobri 7 1 4 0 3 1004 0 0
doobri 7 0 5 0 4 1005 1006 1007
doobri 7 0 6 0 5 1008 1009 0
doobri 7 0 0 3 6 1010 0 1011
doobri 7 2 4 0 7 1012 0 0
doobri 7 0 0 0 8 1013 0 0
doobri 7 0 0 0 9 1014 0 0
doobri 7 0 0 0 99 1015 0 0
doobri 7 0 0 0 10 1016 0 0
doobri 7 3 4 0 11 1017 0 0
template 300 320 220 8 Sans Dialogger settings
control 300 1 6 260 7 50 14 0 OK
control 300 2 6 260 24 50 14 0 Cancel
control 300 1019 2 4 2 250 210 0 Options
control 300 1000 1 7 9 50 8 0 &Copies:
control 300 1001 3 60 7 60 12 0
control 300 1002 3 60 22 60 12 0
control 300 1003 4 60 37 80 10 0 &Mirror
control 300 1004 7 60 50 80 60 0
control 300 1007 1 7 67 50 8 0 Tiff image
control 300 1005 3 60 65 120 12 0
control 300 1006 6 185 65 50 14 0 Browse...
control 300 1008 3 60 82 120 12 0
control 300 1009 6 185 82 50 14 0 Folder...
control 300 1011 1 7 99 50 8 0 Hidden:
control 300 1010 3 60 97 60 12 0
control 300 1012 7 60 112 80 60 0
control 300 1013 3 60 127 60 12 0
control 300 1014 3 60 142 60 12 0 untouched
control 300 1015 3 130 142 60 12 0 alone
control 300 1016 5 60 157 60 10 0 Proof
control 300 1018 5 130 157 60 10 0 Final
control 300 1017 8 60 170 80 30 0
control 300 1021 3 150 7 60 12 4 fixed
control 300 1022 3 150 22 60 24 8
control 300 1023 1 150 50 60 8 3 hidden
rawstring 4 0 0123456789012345678901234567890123456789012345678901234567890123
strings 5 X
dialog 8 301
doobri 8 4 4 0 3 2001 0 0
doobri 8 5 4 0 7 2002 0 0
template 301 100 50 8 Sans Lists
control 301 2001 7 5 5 80 60 0
control 301 2002 7 5 20 80 60 0
)";

// The settings record as the plug-in's defaults make it.
inline std::vector<uint8_t> default_settings()
{
    // Zeroed first, because the tests compare all 128 bytes: the rest of a text field and the
    // whole of Proof, which has no default, must be 0.
    std::vector<uint8_t> record(128, 0);
    // Copies the bytes as they are, without a terminator or a bounds check. "Paper" fills bytes 12
    // to 16 and the zero already at 17 ends it; an added field must likewise end before byte 128.
    auto put = [&](size_t offset, const void* value, size_t size) { std::memcpy(record.data() + offset, value, size); };
    const int32_t count = 42, mirror = 1, hidden = 7;
    const float scale = 2.5f;
    put(0, &count, 4);
    put(4, &scale, 4);
    put(8, &mirror, 4);
    put(12, "Paper", 5);
    put(28, "/tmp/jobs/out.tif", 17);
    put(52, "/srv/in", 7);
    put(84, &hidden, 4);
    put(88, "Custom", 6);
    put(104, "abc", 3);
    put(116, "Upper", 5);
    return record;
}

// Loads the scripted plug-in from a temporary folder into a harness of its own for each test. A
// test builds a dialog from `plugin`, works its controls through Show, Widget and Click, and then
// compares Bytes, the calls seen by `probe` or the lines in `log`.
class PluginDialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugins = folder.path() / "plugin" / "device";
        std::filesystem::create_directories(plugins);
        // The plug-in has to be in the folder before Create is given that folder, as GetPlugin is
        // asked for it straight afterwards.
        add_scripted_plugin(plugins, "dialogger.so", kDialogScript);
        ASSERT_EQ(harness.Create(plugins.c_str()), 1);
        plugin = harness.GetPlugin("Dialogger");
        ASSERT_NE(plugin, nullptr);
        probe = std::make_unique<PluginProbe>(plugins / "dialogger.so");
        // Forgets the calls made while loading, so that calls()[0] in a test is the first request
        // of its dialog.
        probe->clear();
        // The sink captures this fixture and copies the text out of the view, which need not
        // outlive the call.
        previousLog = set_harness_log_sink([this](std::string_view line) { log.emplace_back(line); });
    }
    // Without this the sink would go on writing into the log of a destroyed fixture.
    void TearDown() override { set_harness_log_sink(std::move(previousLog)); }

    static std::vector<uint8_t> Bytes(const CAPluginDialog& dialog)
    {
        // A copy of the record, so it can be compared as a whole and kept while the dialog
        // changes.
        const auto& params = dialog.GetParams();
        return std::vector<uint8_t>(params.GetData(), params.GetData() + params.GetSize());
    }
    // Shows the dialog as a window and waits until it is on the screen.
    static void Show(CAPluginDialog& dialog)
    {
        // Clicks, typing and visibility checks need a shown window. A failed ASSERT_TRUE leaves
        // just this function, so the test itself runs on with the failure recorded.
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    template <class T> static T* Widget(const CAPluginDialog& dialog, uint32_t id)
    {
        // The cast gives null both for an id the dialog lacks and for a control of another class.
        // The failure is recorded but does not stop the test, so a caller still has to expect
        // null.
        auto* widget = qobject_cast<T*>(dialog.Control(id));
        EXPECT_NE(widget, nullptr) << "control " << id;
        return widget;
    }
    // A check box or radio button is clicked on its indicator, a push button anywhere.
    static void Click(const CAPluginDialog& dialog, uint32_t id)
    {
        auto* button = Widget<QAbstractButton>(dialog, id);
        if (!button)
            return;
        // The indicator sits at the left end, so half the height serves for both coordinates: a
        // box 20 high is clicked at (10, 10). The centre of a wide box can lie beyond its text,
        // where a click does not toggle it.
        const int h = button->height();
        if (button->isCheckable())
            QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(h / 2, h / 2));
        else
            QTest::mouseClick(button, Qt::LeftButton);
    }

    // Declared first and so destroyed last, after the harness and the probe that work with files
    // in it.
    TempFolder folder;
    std::filesystem::path plugins;
    CAPluginHarness harness;
    // Belongs to the harness; the fixture does not delete it.
    CAPlugin* plugin = nullptr;
    std::unique_ptr<PluginProbe> probe;
    std::vector<std::string> log;
    HarnessLogSink previousLog;
};

}  // namespace vq::harness::test
