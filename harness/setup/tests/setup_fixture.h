// The device setup dialogs' test world: a private registry store, and a harness over
// three copies of the scripted plug-in: a single-device one with a settings dialog, a
// multi-device one (an unlimited imagesetter and a platesetter, answering the address
// check and the dialog query), and a punching platesetter of the maker's own ("krtdev..."). The database is real and can be
// stored and loaded back as the shell keeps it.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>

#include "harness/plugin_archive.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_harness.h"
#include "registry_fixture.h"
#include "scripted_plugin_fixture.h"

namespace vq::harness::test {

// How long a test waits for a dialog to open (ms).
inline constexpr int kWait = 60000;

// A settings dialog of kind 1: one number, Count, at offset 0.
inline constexpr const char* kConfigDialog = R"(settings 8
item 1 Count 0 4
default 0 42
dialog 1 300
doobri 1 0 0 0 0 1001 0 0
template 300 200 80 8 Sans Driver settings
control 300 1 6 140 7 50 14 0 OK
control 300 2 6 140 24 50 14 0 Cancel
control 300 1001 3 10 7 60 12 0
)";

inline const std::string kSingleScript =
    std::string("device Drum_108 kind=0x4220 xres=1200 yres=1200 width=10 length=10\nsupports 47\n") + kConfigDialog;
inline const std::string kMultiScript =
    std::string("supports 15 47\ndevice X-Imager kind=0x4220 xres=1200 yres=1200 width=10 length=10\n"
                "device Y-Setter kind=0xC440 xres=2400 yres=2400 width=20 length=20\n") +
    kConfigDialog;
inline constexpr const char* kKrtdevScript = "device Kestrel kind=0xC440 flagsa=32768 xres=1200 yres=1200 width=10 length=10\n";

class SetupTest : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        plugins = folder.path() / "plugin" / "device";
        std::filesystem::create_directories(plugins);
        add_scripted_plugin(plugins, "single.so", kSingleScript);
        add_scripted_plugin(plugins, "multi.so", kMultiScript);
        add_scripted_plugin(plugins, "krtdevkestrel.so", kKrtdevScript);
        ASSERT_EQ(harness.Create(plugins.c_str()), 1);
        db = std::make_unique<CAPluginConfigDB>(&harness);
        multi = std::make_unique<PluginProbe>(plugins / "multi.so");
        multi->clear();
    }

    void TearDown() override
    {
        db.reset();
        RegistryTest::TearDown();
    }

    // The database into the registry store and a fresh copy loaded back.
    std::unique_ptr<CAPluginConfigDB> StoreAndLoad()
    {
        {
            CAPluginArchive ar;
            EXPECT_EQ(ar.Create(platform::HKEY_LOCAL_MACHINE, kBase, 1, 1), 1);
            EXPECT_EQ(ar.SubGroup("Plugin"), 1);
            EXPECT_EQ(ar.DeleteGroup(), 1);
            EXPECT_EQ(ar.SubGroup("Config"), 1);
            EXPECT_EQ(db->Archive(ar), 1);
        }
        auto loaded = std::make_unique<CAPluginConfigDB>(&harness);
        CAPluginArchive ar;
        EXPECT_EQ(ar.Create(platform::HKEY_LOCAL_MACHINE, kBase, 0, 1), 1);
        EXPECT_EQ(ar.SubGroup("Plugin"), 1);
        EXPECT_EQ(ar.SubGroup("Config"), 1);
        EXPECT_EQ(loaded->Archive(ar), 1);
        return loaded;
    }

    std::filesystem::path plugins;
    CAPluginHarness harness;
    std::unique_ptr<CAPluginConfigDB> db;
    std::unique_ptr<PluginProbe> multi;
};

// The control of that id in `parent`, as a T (null when absent or of another kind).
template <class T>
T* control(QWidget* parent, int id)
{
    return parent->findChild<T*>(QString::number(id));
}

// Makes the window active, as the operator's click on it would (offscreen no window
// manager gives the focus back when a dialog above it closes).
inline void activate(QWidget* window)
{
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window, 60000));
}

inline void click(QWidget* parent, int id)
{
    QAbstractButton* button = control<QAbstractButton>(parent, id);
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

}  // namespace vq::harness::test
