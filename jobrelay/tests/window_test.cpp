// The broker's window: how bound names are listed, and what the Bind and Unbind buttons
// log.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "jobrelay/class_objects.h"
#include "jobrelay/moniker_names.h"
#include "jobrelay/ui/main_window.h"
#include "published_object.h"

namespace vq::jobrelay::ui {
namespace {

using namespace vq::platform;

// The class part up to ":!" is dropped, and a leading "@" marks the location, which ends at the
// next "!". In "@host!Item!More" only that first "!" separates, so the name keeps its own:
// "Item!More". A class without an item gives two empty strings, and a location without an item
// leaves just the name empty.
TEST(BoundNames, AreSplitIntoNameAndLocation)
{
    struct Case {
        const char* moniker;
        const char* name;
        const char* location;
    } cases[] = {
        {"clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!@press-7!RipControllerShell", "RipControllerShell", "press-7"},
        {"clsid:D4078B05-2470-11D1-8AD7-00C04FD7C077:!NamingRegistry", "NamingRegistry", ""},
        {"RipConfig", "RipConfig", ""},
        {"@host!Item!More", "Item!More", "host"},
        {"clsid:nothing", "", ""},
        {"@lonely", "", "lonely"},
    };
    for (const Case& c : cases) {
        BoundName split = split_bound_name(c.moniker);
        EXPECT_EQ(split.name, c.name) << c.moniker;
        EXPECT_EQ(split.location, c.location) << c.moniker;
    }
}

// The tests use the process-wide registry, so whatever one binds must be gone before the next
// counts entries. The type library is declared before the class objects, hence registered first
// and released last.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(classes_.register_all(), S_OK);
    }
    void TearDown() override
    {
        // Cleared before the names go, so that emptying the registry cannot call a quit hook.
        Registry::instance().set_quit_hook(nullptr);
        Registry::instance().unbind_all();
    }

    // Reads the list as the user sees it, top to bottom: name, location and state for each row.
    std::vector<std::vector<std::string>> rows(MainWindow& window)
    {
        std::vector<std::vector<std::string>> out;
        for (int i = 0; i < window.list()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = window.list()->topLevelItem(i);
            out.push_back({item->text(0).toStdString(), item->text(1).toStdString(), item->text(2).toStdString()});
        }
        return out;
    }

    std::string log_text(MainWindow& window) { return window.log_box()->toPlainText().toStdString(); }

    TypeLibraryRegistration library_{JOBRELAYLib};
    ClassObjects classes_;
};

// Hints are handed to the window directly and the names are never bound in the registry, so the
// rows can only come from the hints.
TEST_F(WindowTest, RowsFollowTheHintsAndGeneratedNamesAreNotListed)
{
    MainWindow window(Registry::instance());
    EXPECT_EQ(window.windowTitle().toStdString(), "Jobrelay");
    EXPECT_EQ(window.list()->headerItem()->text(0).toStdString(), "Name");
    EXPECT_EQ(window.list()->columnWidth(0), 200);
    EXPECT_EQ(window.list()->columnWidth(1), 150);

    std::string controller;
    ASSERT_EQ(moniker_name("press-7", test::kControllerClass, "RipControllerShell", &controller), S_OK);
    std::string generated;
    // With an empty item name moniker_name makes one up; the Bound hint for it below must add no
    // row.
    ASSERT_EQ(moniker_name("", test::kControllerClass, "", &generated), S_OK);
    window.on_hint(RegistryHint::Bound, controller);
    window.on_hint(RegistryHint::Bound, generated);
    window.on_hint(RegistryHint::Bound, "RipConfig");
    // Unbinding keeps the row and changes its state to "Not bound", so the controller stays first,
    // ahead of RipConfig.
    window.on_hint(RegistryHint::Unbound, controller);
    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(rows(window), (Rows{{"RipControllerShell", "press-7", "Not bound"}, {"RipConfig", "", "Bound"}}));
    window.on_hint(RegistryHint::Bound, controller);
    // Binding again finds the existing row by name and location: the state flips back and the
    // count stays at 2.
    EXPECT_EQ(rows(window)[0], (std::vector<std::string>{"RipControllerShell", "press-7", "Bound"}));
    EXPECT_EQ(rows(window).size(), 2u);
}

TEST_F(WindowTest, TheButtonsLogWhatTheyDid)
{
    MainWindow window(Registry::instance());
    // The shell's classes are not served here.
    window.bind_button()->click();
    // One failed class does not stop the other from being tried, and each leaves its own line.
    EXPECT_EQ(log_text(window), "Unable to create CRipControllerShell\nUnable to create CRipConfig");

    std::string published;
    ASSERT_EQ(moniker_name("press-7", test::kControllerClass, "RipControllerShell", &published), S_OK);
    ComPtr<IUnknown> object(static_cast<IRemoteObject*>(new test::PublishedObject("CRipControllerShell", test::kControllerClass)));
    ASSERT_EQ(Registry::instance().rebind(published, object.get()), S_OK);
    // The same object under a second name, to show that the button unbinds by name and not by
    // object.
    ASSERT_EQ(Registry::instance().rebind("Other", object.get()), S_OK);
    // Drops the two lines from the Bind click, because the next check compares the whole log.
    window.log_box()->clear();
    window.unbind_button()->click();
    EXPECT_EQ(log_text(window), published + " unbound");
    EXPECT_EQ(Registry::instance().list().size(), 2u);  // the registry's own entry and "Other"
}

}  // namespace
}  // namespace vq::jobrelay::ui
