// The download's progress window on the GUI thread, offscreen: it opens while the thread
// sends, closes when the download ends, and its button aborts the download.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "plugins/devices/quillon/quillon_download.h"
#include "plugins/devices/quillon/ui/download_window.h"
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
    }
    void TearDown() override
    {
        download.Stop();
        plugin::CloseCard(nullptr);
        std::filesystem::remove(file);
    }

    ScriptedCard card;
    // Outlives the download, whose thread calls it until joined.
    std::unique_ptr<DownloadProgress> progress;
    Downloader download;
    std::filesystem::path file;
};

TEST_F(DownloadWindow, OpensWhileItSendsAndClosesAtTheEnd)
{
    std::ofstream(file) << "0A1B\nWAIT:0\n0C0D\n";
    progress = MakeDownloadProgress(download);
    download.Start(file, true, progress.get());
    ASSERT_TRUE(PumpUntil([&] { return OpenWindow() != nullptr || !download.Running(); }));
    ASSERT_TRUE(PumpUntil([&] { return !download.Running(); }));
    ASSERT_TRUE(PumpUntil([&] { return OpenWindow() == nullptr; }));
    EXPECT_EQ(download.Result(), DownloadResult::Completed);
    EXPECT_EQ(card.frames.size(), 2u);
}

TEST_F(DownloadWindow, ItsButtonAbortsTheDownload)
{
    std::ofstream(file) << "WAIT:600\n0A1B\n";
    progress = MakeDownloadProgress(download);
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

}  // namespace
}  // namespace vq::quillon::test
