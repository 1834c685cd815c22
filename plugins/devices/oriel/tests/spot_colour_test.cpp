// oriel's settings dialogs as the harness's dialog builder makes them from the plug-in's
// templates, with the colour chooser behind the spot colour buttons, offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QLineEdit>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "harness/plugin_harness.h"
#include "harness/ui/plugin_dialog.h"
#include "platform/registry.h"
#include "plugins/devices/oriel/ui/spot_colour_buttons.h"

namespace vq::oriel::test {
namespace {

namespace fs = std::filesystem;

// Gives each test a registry and data root of its own in a temporary folder, so that settings
// neither come from the user's registry nor pass from test to test.
class OrielDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = (fs::temp_directory_path() / "vq-oriel-dialog-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so folder is taken from name only
        // afterwards.
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        folder = name;
        ::setenv("VQ_REGISTRY", (folder / "registry.db").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", folder.c_str(), 1);
        // Closed after the variables change, so that a store opened earlier is not used on.
        platform::registry_close_store();
        ASSERT_TRUE(plugins.Create(PLUGIN_FOLDER));
        oriel = plugins.GetPlugin("oriel");
        ASSERT_TRUE(oriel);
    }
    void TearDown() override
    {
        // The store goes before the folder that holds its file. The error code keeps a failed
        // removal from throwing.
        platform::registry_close_store();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    fs::path folder;
    harness::CAPluginHarness plugins;
    harness::CAPlugin* oriel = nullptr;
};

// Three different bytes, so that any two swapped channels show.
TEST(ColourValue, HoldsRedInTheLowByte)
{
    EXPECT_EQ(ui::ColourValue(QColor(0x12, 0x34, 0x56)), 0x563412u);
    EXPECT_EQ(ui::FromColourValue(0x563412u), QColor(0x12, 0x34, 0x56));
}

// Both dialogs are made with the same arguments but for the type name, so that name alone decides
// between the template of 9 controls and the one of 20.
TEST_F(OrielDialog, TheQuickMasterDialogHasInkKeysAndCurves)
{
    harness::CAPluginDialog plain(oriel, nullptr, 1, "Dimension 200", nullptr);
    ASSERT_TRUE(plain.HasDefinition());
    EXPECT_EQ(plain.GetDefinition().GetCount(), 9);
    EXPECT_EQ(plain.GetDefinition().GetTemplate().caption, "Configure oriel Plugin");
    EXPECT_EQ(plain.Control(407), nullptr);

    harness::CAPluginDialog inkKeys(oriel, nullptr, 1, "QuickMaster DI", nullptr);
    ASSERT_TRUE(inkKeys.HasDefinition());
    EXPECT_EQ(inkKeys.GetDefinition().GetCount(), 20);
    EXPECT_NE(inkKeys.Control(407), nullptr);
    EXPECT_NE(inkKeys.Control(418), nullptr);
}

TEST_F(OrielDialog, ASpotButtonChoosesTheColourOfItsEdit)
{
    // The dialogs as the harness builds them for the shell: the plug-in's own dialog class
    // puts the chooser behind the buttons, in both templates.
    for (const char* type : {"Dimension 200", "QuickMaster DI"}) {
        SCOPED_TRACE(type);
        harness::CAPluginDialog dialog(oriel, nullptr, 1, type, nullptr);
        ASSERT_TRUE(dialog.HasDefinition());
        // Button and edit are both the second of their row: 389 + 1 and 393 + 1.
        auto* edit = qobject_cast<QLineEdit*>(dialog.Control(394));
        auto* button = qobject_cast<QAbstractButton*>(dialog.Control(390));
        ASSERT_TRUE(edit && button);
        edit->setText(QString::number(0x0000FF));  // red
        // The first spot's text is kept, to show later that the second button writes to its own
        // edit only.
        const QString other = qobject_cast<QLineEdit*>(dialog.Control(393))->text();

        button->click();
        // The chooser opens without blocking, so click() has returned and the chooser can be found
        // among the dialog's children.
        const auto choosers = dialog.findChildren<QColorDialog*>();
        ASSERT_EQ(choosers.size(), 1) << "one chooser a click";
        QColorDialog* chooser = choosers.front();
        EXPECT_EQ(chooser->currentColor(), QColor(255, 0, 0));
        chooser->setCurrentColor(QColor(0, 128, 255));
        chooser->accept();
        // Red 0, green 128 and blue 255 give 0 | 128 << 8 | 255 << 16 = 0xFF8000, in decimal
        // 16744448.
        EXPECT_EQ(edit->text(), QString::number(0xFF8000));
        EXPECT_EQ(qobject_cast<QLineEdit*>(dialog.Control(393))->text(), other) << "the other spots stay";

        // Cancelling the chooser leaves the edit as it was.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The accepted chooser is deleted by a deferred event, sent by hand just above. Otherwise
        // findChild could return that old chooser instead of the one this click opens.
        button->click();
        auto* again = dialog.findChild<QColorDialog*>();
        ASSERT_NE(again, nullptr);
        again->setCurrentColor(QColor(1, 2, 3));
        // A rejected chooser does not emit colorSelected, so the new current colour never reaches
        // the edit.
        again->reject();
        EXPECT_EQ(edit->text(), QString::number(0xFF8000));
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
}  // namespace vq::oriel::test
