/*
 * Drives the directory browser through its dialogs: the picker, the new-folder question and the
 * message box. Each test arms when_modal handlers that act once a dialog of their type opens, then
 * calls Browse, which returns 1 after the picker is accepted and 0 after it is rejected. A handler
 * has to be armed before the step that opens its dialog, because that step returns only when the
 * dialog is done; hence the nesting.
 */
#include "shell/widgets/directory_browser.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

#include "platform/system_error.h"
#include "platform/tests/test_support.h"
#include "qt_test_support.h"
#include "shell/widgets/message_box.h"

namespace vq::shell::ui {
namespace {

namespace fs = std::filesystem;
using test::when_modal;

QString q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// Gives each test an empty Data folder inside a temporary one; folder is declared first because
// data is built from it.
class DirectoryBrowserTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(data); }

    platform::test::TempDir folder;
    fs::path data = folder / "Data";
};

TEST_F(DirectoryBrowserTest, NewFolderMakesEveryPartAndReopensOnIt)
{
    CDirectoryBrowser browser(nullptr, QStringLiteral("Pick"));
    int opened = 0;
    when_modal<QFileDialog>([&](QFileDialog* dialog) {
        ++opened;
        EXPECT_EQ(dialog->windowTitle(), "Pick");
        EXPECT_EQ(browser.GetStatusLine()->text(), q(data));
        when_modal<CNewFolderDlg>([&](CNewFolderDlg* ask) {
            EXPECT_EQ(ask->findChild<QLabel*>("1022")->text(), q(data));
            // Two parts in one name: neither a nor a/b exists yet, so both have to be made.
            ask->findChild<QLineEdit*>("1101")->setText("a/b");
            // The picker opens again on the new folder.
            when_modal<QFileDialog>([&](QFileDialog* again) {
                ++opened;
                EXPECT_EQ(browser.GetStatusLine()->text(), q(data / "a/b"));
                // QFileDialog::accept is protected, so the call goes through the public QDialog
                // one and still reaches the override.
                static_cast<QDialog*>(again)->accept();
            });
            ask->accept();
        });
        dialog->findChild<QPushButton*>("384")->click();
    });
    EXPECT_EQ(browser.Browse(q(data)), 1);
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(fs::is_directory(data / "a"));
    EXPECT_TRUE(fs::is_directory(data / "a/b"));
    EXPECT_EQ(browser.GetDirectory(), q(data / "a/b"));
    // No handler is left waiting, so each expected dialog did open.
    EXPECT_EQ(test::pending_modal_actions(), 0);
}

TEST_F(DirectoryBrowserTest, AFolderThatExistsIsReportedAndThePickerStays)
{
    fs::create_directory(data / "old");
    ScriptedMessageBoxes boxes;
    CDirectoryBrowser browser(nullptr, QStringLiteral("Pick"));
    when_modal<QFileDialog>([&](QFileDialog* dialog) {
        when_modal<CNewFolderDlg>([](CNewFolderDlg* ask) {
            ask->findChild<QLineEdit*>("1101")->setText("old");
            ask->accept();
        });
        dialog->findChild<QPushButton*>("384")->click();
        // By now the new-folder dialog and the error box are done, and the picker is still open
        // for another try.
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_EQ(boxes.Shown().size(), 1u);
        const std::string reason = *platform::system_message(platform::ERROR_ALREADY_EXISTS);
        EXPECT_EQ(boxes.Shown()[0].text.toStdString(), "Unable to create " + (data / "old").string() + ": " + reason);
        dialog->reject();
    });
    EXPECT_EQ(browser.Browse(q(data)), 0);
    EXPECT_EQ(browser.GetDirectory(), "");
}

TEST_F(DirectoryBrowserTest, NewFolderWithoutASelectedFolderBeeps)
{
    ScriptedMessageBoxes boxes;
    CDirectoryBrowser browser(nullptr, QStringLiteral("Pick"));
    when_modal<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(browser.GetStatusLine()->text(), "");
        // Browse got no start folder, so there is nowhere to make a new one: a beep is expected
        // and no dialog.
        dialog->findChild<QPushButton*>("384")->click();
        EXPECT_EQ(boxes.Beeps(), 1);
        dialog->reject();
    });
    EXPECT_EQ(browser.Browse(), 0);
}

TEST_F(DirectoryBrowserTest, CancelledNewFolderChangesNothing)
{
    CDirectoryBrowser browser(nullptr, QStringLiteral("Pick"));
    when_modal<QFileDialog>([&](QFileDialog* dialog) {
        when_modal<CNewFolderDlg>([](CNewFolderDlg* ask) {
            ask->findChild<QLineEdit*>("1101")->setText("never");
            ask->reject();
        });
        dialog->findChild<QPushButton*>("384")->click();
        static_cast<QDialog*>(dialog)->accept();
    });
    // Accepting the picker after the cancelled question still yields the start folder.
    EXPECT_EQ(browser.Browse(q(data)), 1);
    EXPECT_FALSE(fs::exists(data / "never"));
    EXPECT_EQ(browser.GetDirectory(), q(data));
}

}  // namespace
}  // namespace vq::shell::ui
