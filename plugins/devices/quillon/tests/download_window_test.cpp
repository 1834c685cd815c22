// The download's progress window on the GUI thread, offscreen, from the library the
// plug-in loads: it opens while the thread sends, closes when the download ends, its
// button aborts the download, and a wait on the GUI thread keeps it going.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "plugins/devices/quillon/quillon_download.h"
#include "plugins/devices/quillon/download_progress.h"
#include "plugins/devices/testing/scripted_card.h"
#include "plugins/framework/card_commands.h"

namespace vq::quillon::test {
namespace {

using namespace vq::devtest;
using Clock = std::chrono::steady_clock;

QProgressDialog* OpenWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(w); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Runs the GUI thread's events until `done` or a generous deadline.
template <class Done>
bool PumpUntil(Done done)
{
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class DownloadWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = std::filesystem::temp_directory_path() /
               ("quillon-window-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".DLD");
        card.Open();
        progress = MakeDownloadProgress(PLUGIN_FOLDER, download);
    }
    void TearDown() override
    {
        download.Stop();
        plugin::CloseCard(nullptr);
        std::filesystem::remove(file);
    }

    ScriptedCard card;
    Downloader download;
    // Made with the download in SetUp: outlives its thread, joined in TearDown.
    std::unique_ptr<DownloadProgress> progress;
    std::filesystem::path file;
};

TEST_F(DownloadWindow, OpensWhileItSendsAndClosesAtTheEnd)
{
    std::ofstream(file) << "0A1B\nWAIT:0\n0C0D\n";
    download.Start(file, true, progress.get());
    // The pause between the records leaves the window up for a while.
    ASSERT_TRUE(PumpUntil([&] { return OpenWindow() != nullptr; }));
    ASSERT_TRUE(PumpUntil([&] { return !download.Running(); }));
    ASSERT_TRUE(PumpUntil([&] { return OpenWindow() == nullptr; }));
    EXPECT_EQ(download.Result(), DownloadResult::Completed);
    EXPECT_EQ(card.frames.size(), 2u);
}

TEST_F(DownloadWindow, ItsButtonAbortsTheDownload)
{
    std::ofstream(file) << "WAIT:600\n0A1B\n";
    download.Start(file, true, progress.get());
    ASSERT_TRUE(PumpUntil([&] { return OpenWindow() != nullptr; }));
    EXPECT_EQ(OpenWindow()->windowTitle(), "Download quillon 630");
    EXPECT_EQ(OpenWindow()->maximum(), 2);
    QPushButton* abort = OpenWindow()->findChild<QPushButton*>();
    ASSERT_NE(abort, nullptr);
    EXPECT_EQ(abort->text(), "Abort");
    abort->click();
    ASSERT_TRUE(PumpUntil([&] { return !download.Running() && OpenWindow() == nullptr; }));
    EXPECT_EQ(download.Result(), DownloadResult::Aborted);
    EXPECT_TRUE(card.frames.empty());
}

// A download from the device menu is waited for on the GUI thread: the window still
// opens and its button still aborts.
TEST_F(DownloadWindow, AWaitOnTheGuiThreadKeepsTheWindowGoing)
{
    std::ofstream(file) << "WAIT:600\n0A1B\n";
    download.Start(file, true, progress.get());
    // The user, on the GUI thread's events, presses the button once the window is there.
    QTimer user;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    QObject::connect(&user, &QTimer::timeout, [&] {
        QPushButton* abort = OpenWindow() ? OpenWindow()->findChild<QPushButton*>() : nullptr;
        if (abort)
            abort->click();
        else if (Clock::now() > deadline)
            download.Stop();  // fails the expectation below instead of waiting out the pause
        if (abort || Clock::now() > deadline)
            user.stop();
    });
    user.start(10);
    progress->WaitFor([&] { return download.WaitEnded(std::chrono::milliseconds(20)); });
    EXPECT_EQ(download.Result(), DownloadResult::Aborted);
    ASSERT_TRUE(PumpUntil([&] { return OpenWindow() == nullptr; }));
}

}  // namespace
}  // namespace vq::quillon::test
