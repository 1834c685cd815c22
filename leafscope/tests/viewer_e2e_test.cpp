// End to end: a page as the system stores it (the interpreter host and the page store, through
// psrun) shown by the viewer equals Ghostscript's render of the same job; and the shell's
// launcher starts the real viewer on it.
#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "leafscope/leafscope_doc.h"
#include "leafscope/ui/leafscope_app.h"
#include "leafscope/ui/leafscope_view.h"
#include "leafscope/ui/main_frame.h"
#include "leafscope/ui/scale_frame.h"
#include "leafscope/viewer_profile.h"
#include "platform/tests/peer_tool.h"
#include "shell/base/viewer_launcher.h"
#include "viewer_fixture.h"

namespace vq::leafscope {
namespace {

namespace fs = std::filesystem;
using platform::test::read_text;
using platform::test::run_program;
using test::Greys;

// The directory with the built programs, from which both psrun and the viewer are started.
const fs::path kProgram = VQ_PROGRAM_DIR;

// SetUp makes two pictures of the same sample job, one through psrun and the page store and one
// through Ghostscript. The tests then need only compare or launch.
class ViewerEndToEndTest : public test::ViewerTest {
protected:
    void SetUp() override
    {
        // The base class goes first. The variables set next point runtime files, data and registry
        // into the test's own folder, and they have to be in place before psrun starts, because
        // child processes inherit them.
        ViewerTest::SetUp();
        ::setenv("VQ_RUNTIME_DIR", dir.c_str(), 1);
        ::setenv("VQ_DATA_ROOT", (dir / "data").c_str(), 1);
        ::setenv("VQ_REGISTRY", (dir / "registry.db").c_str(), 1);
        if (std::system("gs --version >/dev/null 2>&1") != 0)
            VQ_PEER_MISSING("Ghostscript");
        fs::create_directories(dir / "store");
        // The resolution must be the same 600 as in the Ghostscript call below, since the two
        // results are compared pixel by pixel.
        ASSERT_EQ(run_program({(kProgram / "psrun").string(), "--store", (dir / "store").string(), "--resolution", "600",
                               SAMPLE_PS},
                              dir / "psrun.log"),
                  0)
            << read_text(dir / "psrun.log");
        // The name is fixed by the store being new and empty: first job, first page. If it is
        // missing, the log of psrun is shown.
        page = dir / "store" / "j000001p01sk.tif";
        ASSERT_TRUE(fs::exists(page)) << read_text(dir / "psrun.log");
        ASSERT_EQ(run_program({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffg4", "-r600", "-o",
                               (dir / "gs.tif").string(), SAMPLE_PS},
                              dir / "gs.log"),
                  0)
            << read_text(dir / "gs.log");
        render = test::tiff_greys(dir / "gs.tif");
        // At 600 dots to the inch this is a page of 8 by 10 inches. A different size would make
        // every later comparison meaningless, so it ends the set-up here.
        ASSERT_EQ(render.width, 4800);
        ASSERT_EQ(render.height, 6000);
    }
    void TearDown() override
    {
        ::unsetenv("VQ_RUNTIME_DIR");
        ::unsetenv("VQ_DATA_ROOT");
        ::unsetenv("VQ_REGISTRY");
        // The variables are removed before the base class cleans up, the reverse of the order in
        // SetUp, so later tests in the process do not inherit paths into this folder.
        ViewerTest::TearDown();
    }

    // The reduced view of the render as the numpy block-count reference has it (greys shown).
    Greys ReferenceReduction(int factor, int outWidth, int outHeight)
    {
        const fs::path in = dir / "pixels.bin";
        {
            // The stream is closed at the end of this inner block, before the script reads the
            // file.
            std::ofstream out(in, std::ios::binary);
            out << render.width << ' ' << render.height << ' ' << factor << '\n';
            // The render holds shown greys, where 0 is black, while the script expects 1 for an
            // inked pixel, so the values are turned round here.
            for (uint8_t v : render.pixels)
                out.put(v == 0 ? 1 : 0);
        }
        const fs::path grey = dir / "grey.bin";
        std::string command = "/usr/bin/python3 '";
        command += BLOCK_COUNT_REFERENCE;
        command += "' < '";
        command += in.string();
        command += "' > '";
        command += grey.string();
        command += "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream from(grey, std::ios::binary);
        const std::vector<uint8_t> counts{std::istreambuf_iterator<char>(from), std::istreambuf_iterator<char>()};
        // The script rounds its row length up and the bitmap rounds down. At factor 56 the 4800
        // pixels give 86 values against 85, so rows have to be stepped by the full length and the
        // extra column is skipped.
        const int fullWidth = (render.width + factor - 1) / factor;
        Greys g{outWidth, outHeight, {}};
        // Subtracting from 255 turns ink values back into shown greys. The checked access throws
        // if the script delivered too little, instead of comparing stray memory.
        for (int y = 0; y < outHeight; ++y)
            for (int x = 0; x < outWidth; ++x)
                g.pixels.push_back(static_cast<uint8_t>(255 - counts.at(static_cast<size_t>(y) * fullWidth + x)));
        return g;
    }

    fs::path page;
    Greys render;
};

TEST_F(ViewerEndToEndTest, AStoredPageShowsAsGhostscriptRendersTheJob)
{
    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
        VQ_PEER_MISSING("python3 with numpy");
    // Declared ahead of the application, whose callback holds a reference to it, so that it is
    // destroyed after the application.
    std::vector<std::string> messages;
    CLeafscopeApp app([&](const QString& text) { messages.push_back(text.toStdString()); });
    app.InitInstance(page.string());
    app.Frame()->resize(640, 480);
    QApplication::processEvents();
    ASSERT_TRUE(app.Document()->IsOpen()) << (messages.empty() ? "" : messages.front());
    CLeafscopeView& view = *app.Frame()->View();
    // The start, a point inside the page and its far corner. The last one asks for a position just
    // past the final pixel, so it also tests how the view behaves at the limit of its scroll
    // range.
    for (const QPoint at : {QPoint(0, 0), QPoint(1700, 2300), QPoint(4800, 6000)}) {
        view.ScrollTo(at);
        EXPECT_EQ(test::compare_view(view, render), "") << at.x() << ", " << at.y();
    }
    EXPECT_EQ(app.Frame()->PaneText(CMainFrame::kResolutionPane).toStdString(), "Res  X=600 Y=600");

    app.Frame()->scaledPageAction->trigger();
    CScaleFrame* frame = view.ScaleFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(platform::test::wait_until(
        [&] {
            // The wait has to run the Qt event loop itself, as nothing else in the test does, and
            // work that depends on events would otherwise stand still until the time runs out.
            QApplication::processEvents();
            return app.Document()->ScaledDone();
        },
        std::chrono::seconds(120)));
    const CScaledDIBitmap* scaled = app.Document()->Scaled();
    ASSERT_NE(scaled, nullptr);
    // Factor and size come from the bitmap the viewer made, so the reference follows whatever
    // factor it chose for this page.
    const Greys reference = ReferenceReduction(scaled->Factor(), scaled->OutWidth(), scaled->OutHeight());
    EXPECT_EQ(test::compare_view(*frame->View(), reference, scaled->Factor()), "");
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(ViewerEndToEndTest, TheShellsLauncherStartsTheViewerOnTheFirstPageUntilSigterm)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<std::string> shown;
    shell::CViewerLauncher launcher((kProgram / "leafscope").string(),
                                    [&](const std::string& text) { shown.push_back(text); });
    // Two paths joined by a semicolon form a single argument. The second file exists as well, so
    // finding the first in the recent files shows which one was opened.
    const std::string joined = page.string() + ";" + (dir / "gs.tif").string();
    ASSERT_EQ(launcher.Launch({joined}), 1) << (shown.empty() ? "" : shown.front());
    // The viewer records the page it opened in its recent files.
    ASSERT_TRUE(platform::test::wait_until(
        [&] { return GetProfileString("Recent File List", "File1") == page.string() || !launcher.IsRunning(); },
        std::chrono::seconds(120)));
    // The wait above also ends when the viewer has stopped, so that a crash is noticed at once.
    // These two checks tell that case from success.
    EXPECT_TRUE(launcher.IsRunning());
    EXPECT_EQ(GetProfileString("Recent File List", "File1"), page.string());
    // A process that was really started has to react to the signal, which shows that the launcher
    // reports the viewer's own process id.
    ASSERT_EQ(::kill(launcher.GetProcessId(), SIGTERM), 0);
    EXPECT_TRUE(platform::test::wait_until([&] { return !launcher.IsRunning(); }, std::chrono::seconds(60)));
    // Ending the viewer by signal must not be reported to the user as a failed launch.
    EXPECT_TRUE(shown.empty());
}

}  // namespace
}  // namespace vq::leafscope
