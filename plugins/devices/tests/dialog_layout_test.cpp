// Every output plug-in's own dialogs, as the harness builds them from their templates: no
// control covers another and a drop-down list is one line high (its template height is
// that of the list it drops).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/plugin.h"
#include "harness/plugin_harness.h"
#include "harness/ui/plugin_dialog.h"
#include "platform/qt/dialog_units.h"
#include "registry_fixture.h"
#include "widget_overlaps.h"

namespace vq::harness::test {
namespace {

// The kinds a plug-in's dialog queries name; the plug-ins here answer 1 (their settings).
constexpr int kDialogKinds = 8;

// Empty pieces are dropped and repeats collapse, so "a,,b,a," gives {a, b}. Spaces are kept: "a,
// b" yields " b", which would match no module name.
std::set<std::string> split(const std::string& list)
{
    std::set<std::string> names;
    std::istringstream in(list);
    for (std::string name; std::getline(in, name, ',');)
        if (!name.empty())
            names.insert(name);
    return names;
}

class PluginDialogLayout : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        ::setenv("VQ_DATA_ROOT", folder.path().c_str(), 1);
        ::setenv("VQ_RUNTIME_DIR", (folder.path() / "run").c_str(), 1);
        std::filesystem::create_directories(folder.path() / "run");
        // Replaces whatever mode the umask left on the directory with 0700: the owner's rights
        // only.
        std::filesystem::permissions(folder.path() / "run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
};

TEST_F(PluginDialogLayout, NoControlOfAnyPluginDialogCoversAnother)
{
    CAPluginHarness harness;
    ASSERT_EQ(harness.Create(VQ_PLUGIN_DIR), 1) << VQ_PLUGIN_DIR;
    std::set<std::string> loaded;
    std::set<std::string> withDialogs;
    PluginPosition position = harness.GetStartPluginPosition();
    // GetNextPluginAssoc moves `position` on as it fills in the name and plug-in, so the
    // `continue` for a null plug-in still advances the loop.
    while (position) {
        std::string name;
        CAPlugin* plugin = nullptr;
        harness.GetNextPluginAssoc(position, name, plugin);
        if (!plugin)
            continue;
        // Directory and last extension go, so "/x/halyard.so" becomes "halyard", the form the
        // expected names are compared in.
        const std::string module = std::filesystem::path(plugin->GetName()).stem().string();
        // Recorded before any dialog is tried, so a plug-in without dialogs still counts as
        // loaded.
        loaded.insert(module);
        // The empty type comes first, so a plug-in that lists no capabilities is still asked for
        // each kind once; one with two types gets 3 * 8 = 24 attempts.
        std::vector<std::string> types{""};
        // The length is bounded by the array, as a name that fills it has no terminator.
        for (const plugin::deviceCapabilities& type : plugin->Capabilities())
            types.emplace_back(type.typeName, strnlen(type.typeName, sizeof type.typeName));
        for (const std::string& type : types)
            for (int kind = 0; kind < kDialogKinds; ++kind) {
                CAPluginDialog dialog;
                // A kind the plug-in has no dialog for is skipped, not failed.
                if (!dialog.Create(plugin, nullptr, kind, type.c_str(), nullptr))
                    continue;
                withDialogs.insert(module);
                SCOPED_TRACE(module + ", type \"" + type + "\", dialog " + std::to_string(kind) + " \"" +
                             dialog.windowTitle().toStdString() + "\"");
                EXPECT_EQ(widget_test::overlapping_controls(&dialog), std::vector<std::string>{});
                // Measured in the dialog's own font, so the limit scales with it.
                const int line = platform::dialog_rect(dialog.font(), 0, 0, 0, platform::kComboLineUnits).height();
                for (const QComboBox* list : dialog.findChildren<QComboBox*>())
                    EXPECT_LE(list->height(), line) << "drop-down list at " << list->x() << "," << list->y();
                // Direct children only: geometry() is relative to the parent, so a nested
                // control's could not be compared with the dialog's rectangle.
                for (const QWidget* control : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                    // Unlike isVisible(), this holds for a dialog not yet shown, and leaves out
                    // controls hidden explicitly.
                    if (control->isVisibleTo(&dialog)) {
                        EXPECT_TRUE(dialog.rect().contains(control->geometry()))
                            << control->metaObject()->className() << " at " << control->x() << "," << control->y()
                            << " lies outside the dialog";
                    }
                }
            }
    }
    // Every plug-in the build puts in the folder was loaded and looked at.
    for (const std::string& expected : split(VQ_OUTPUT_PLUGINS))
        EXPECT_TRUE(loaded.count(expected)) << expected << " was not loaded from " << VQ_PLUGIN_DIR;
    // Keeps the test from passing with every Create refused and no layout checked.
    EXPECT_TRUE(withDialogs.count("sheetbank"));
}

}  // namespace
}  // namespace vq::harness::test
