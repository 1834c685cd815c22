/*
 * Tests CADirectoryBrowser in two ways: with a scripted fake that answers DoModal and records
 * where each run started, and with Qt's own chooser, driven by when_modal. In the second case the
 * driver is armed first, since DoModal blocks until the chooser closes.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QWidget>
#include <filesystem>

#include "fake_setup_dialogs.h"
#include "harness/setup/dialog_result.h"
#include "harness/setup/directory_browser.h"
#include "modal_helper.h"
#include "scripted_plugin_fixture.h"

namespace vq::harness {
namespace {

TEST(DirectoryBrowserTest, TheFakeChoosesOrCancelsAndRecordsWhereItStarted)
{
    QWidget parent;
    testing::FakeDirectoryBrowser fake;
    fake.Choose("/data/jobs");
    fake.Cancel();

    CADirectoryBrowser chosen("/data", &parent);
    EXPECT_EQ(chosen.DoModal(), IDOK);
    EXPECT_EQ(chosen.GetFolder(), "/data/jobs");

    CADirectoryBrowser cancelled("/srv", nullptr);
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
    // A cancelled browser reports an empty folder, not the one it started in.
    EXPECT_EQ(cancelled.GetFolder(), "");
    // Past its script the fake cancels.
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);

    ASSERT_EQ(fake.Runs().size(), 3u);
    EXPECT_EQ(fake.Runs()[0].initialFolder, "/data");
    EXPECT_EQ(fake.Runs()[0].parent, &parent);
    EXPECT_EQ(fake.Runs()[1].initialFolder, "/srv");
}

TEST(DirectoryBrowserTest, TheQtChooserIsTitledAndStartsAtTheInitialFolder)
{
    test::TempFolder folder;
    const auto sub = folder.path() / "sub";
    std::filesystem::create_directories(sub);

    QString title;
    QString startedAt;
    bool directoriesOnly = false;
    testing::when_modal<QFileDialog>([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        // Read before choose_file, which changes the chooser's directory.
        startedAt = dialog->directory().absolutePath();
        directoriesOnly = dialog->fileMode() == QFileDialog::Directory;
        testing::choose_file(*dialog, QString::fromStdString(sub.string()));
        // QFileDialog makes accept protected while QDialog has it public, so the call goes through
        // the base class; being virtual, it still runs the file dialog's version.
        static_cast<QDialog*>(dialog)->accept();
    });
    CADirectoryBrowser browser(folder.path().string(), nullptr);
    ASSERT_EQ(browser.DoModal(), IDOK);
    EXPECT_EQ(title, "Directory Browser");
    // QDir brings the expected path into the same form as the recorded one.
    EXPECT_EQ(startedAt, QDir(QString::fromStdString(folder.path().string())).absolutePath());
    EXPECT_TRUE(directoriesOnly);
    // The folder with its closing separator.
    EXPECT_EQ(browser.GetFolder(), sub.string() + "/");

    testing::when_modal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    CADirectoryBrowser cancelled(folder.path().string(), nullptr);
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
}

}  // namespace
}  // namespace vq::harness
