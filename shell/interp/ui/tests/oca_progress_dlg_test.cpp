// The colour-profile object with the shell's own progress dialog (offscreen): where the
// dialog appears, what it shows while the colour library works on the interpreter's
// thread, and its Cancel ending the running import.
#include "shell/interp/ui/oca_progress_dlg.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/peer_tool.h"
#include "platform/tests/test_support.h"
#include "qt_loop_fixture.h"
#include "shell/base/registry_settings.h"
#include "shell/base/shell_messages.h"
#include "shell/widgets/color_progress_ctrl.h"
#include "shell/interp/module_folder.h"

namespace vq::shell::ui {
namespace {

namespace fs = std::filesystem;

// The import test copies two CMYK profiles from here and checks first that both exist.
const fs::path kProfiles = "/usr/share/color/icc/ghostscript";

// Holds the library in its progress report until the dialog's Cancel has reached the
// object, as a long import would be running when the operator presses it.
class WaitingProfile : public CPSIColorProfile {
public:
    // Reports to the base class first, so the dialog already shows the fraction while this waits.
    // A fraction of 0.25 returns at once; 0.5 or more polls every 2 ms until the cancel has
    // arrived.
    int OnProgress(double fraction) override
    {
        const int answer = CPSIColorProfile::OnProgress(fraction);
        if (fraction < 0.5)
            return answer;
        // The limit keeps a lost cancel from blocking interpreter.join() for good: the test then
        // fails on its expectations instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!IsCancelled() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The first answer was taken before the cancel, so the base class is asked again for one
        // that takes it into account.
        return CPSIColorProfile::OnProgress(fraction);
    }
};

// Gives each test a registry store in its own temporary folder and an owner target that plays the
// main frame. The owner's handler reads `profile`, which stays null until a test makes one.
class OcaProgressDialogTest : public test::QtLoopFixture {
protected:
    void SetUp() override
    {
        QtLoopFixture::SetUp();
        OpenRegistry("registry.db");
        // The main frame's part: a dialog's cancel goes to the profile that made it.
        owner = std::make_unique<platform::MessageTarget>(*loop, [this](platform::Message& m) {
            if (m.id == WM_PROGRESS_CANCEL && profile)
                cancelAnswers.push_back(profile->OnProgressCancel(reinterpret_cast<void*>(m.lparam)));
            return intptr_t(0);
        });
    }
    void TearDown() override
    {
        // The profile goes first: its dialog was given the owner and writes its corner to the
        // registry as it dies, so both must still be there.
        profile.reset();
        owner.reset();
        SetInterpreterModuleFolder({});
        platform::registry_close_store();
        ::unsetenv("VQ_REGISTRY");
        QtLoopFixture::TearDown();
    }
    void OpenRegistry(const std::string& name)
    {
        // SetUp has already opened a store, so the open one is closed before the path changes.
        platform::registry_close_store();
        ::setenv("VQ_REGISTRY", (folder / name).c_str(), 1);
        ASSERT_EQ(platform::registry_open_store(folder / name), platform::ERROR_SUCCESS);
    }

    platform::test::TempDir folder;
    std::unique_ptr<platform::MessageTarget> owner;
    std::unique_ptr<CPSIColorProfile> profile;
    // What OnProgressCancel returned, one entry for each cancel message that reached the owner.
    std::vector<int> cancelAnswers;
};

TEST_F(OcaProgressDialogTest, TheDialogWaitsHiddenOnTopWithCancelAtItsStoredCorner)
{
    const struct {
        const char* name;
        bool left;
        bool top;
        bool placed;
    } cases[] = {
        {"nothing stored", false, false, false},
        {"corner stored", true, true, true},
        {"left alone", true, false, false},
        {"top alone", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A store for each case, because the dialog of the case before has saved its corner when
        // it was destroyed.
        OpenRegistry(std::string(c.name) + ".db");
        const int32_t left = 321, top = 123;
        // A null half is not stored, which makes the "left alone" and "top alone" cases.
        ShellRegSaveRect("window", "OCA", c.left ? &left : nullptr, c.top ? &top : nullptr, nullptr, nullptr);
        COcaProgressDialog dialog(owner.get());
        CProgressDlg& window = dialog.Dialog();
        EXPECT_TRUE(window.Exists());
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.windowTitle(), "Output Color Adjustment");
        EXPECT_TRUE(window.GetCancelButton()->isVisibleTo(&window));
        EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(window.pos() == QPoint(left, top), c.placed);
        EXPECT_TRUE(dialog.IsDialog(&window));
        // The wrapper's own address does not count: IsDialog knows the CProgressDlg inside it.
        EXPECT_FALSE(dialog.IsDialog(&dialog));
    }
}

TEST_F(OcaProgressDialogTest, CancelInTheDialogAbortsTheImportRunningOnAnotherThread)
{
    if (!fs::exists(kProfiles / "default_cmyk.icc") || !fs::exists(kProfiles / "ps_cmyk.icc"))
        VQ_PEER_MISSING("Ghostscript's ICC profiles");
    fs::create_directories(folder / "profiles");
    fs::copy_file(kProfiles / "default_cmyk.icc", folder / "profiles" / "Press.icc");
    fs::copy_file(kProfiles / "ps_cmyk.icc", folder / "profiles" / "Proof.icc");
    SetInterpreterModuleFolder(VQ_CANDELA_DIR);

    std::vector<std::string> log;
    profile = std::make_unique<WaitingProfile>();
    profile->SetProfileFolder((folder / "profiles").string());
    profile->SetLogSink([&log](const std::string& line) { log.push_back(line); });
    profile->SetProgressDialogFactory(CreateOcaProgressDialog);
    profile->CreateProgressDialog(owner.get());
    profile->SetProfile(CPSIColorProfile::kPressProfile, "Press.icc");
    profile->SetProfile(CPSIColorProfile::kProofProfile, "Proof.icc");
    profile->SetMode(CPSIColorProfile::kPressProof);

    // The profile does not hand its dialog to the test, so it is looked up by type and title among
    // the top-level widgets.
    CProgressDlg* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<CProgressDlg*>(w); d && d->windowTitle() == "Output Color Adjustment")
            window = d;
    ASSERT_NE(window, nullptr);

    // Sixteen interleaved pixels of four 8-bit channels make 64 bytes; the copy shows later that
    // an aborted conversion changed none of them.
    std::vector<uint8_t> pixels(4 * 16, 0x40);
    const std::vector<uint8_t> before = pixels;
    ColorRequest request{};
    request.pixels = 16;
    request.interleaved = 1;
    request.channels[0] = pixels.data();
    request.colorSpace = 3;
    request.bitsPerChannel = 8;
    int converted = -1;
    // The conversion needs a thread of its own, since this one must run the loop that delivers the
    // dialog's messages and the click's answer.
    std::thread interpreter([&] { converted = profile->ConvertColors(&request); });

    // The press profile's import halts half way with the dialog up.
    const bool shown = PumpUntil([&] {
        return window->isVisible() && window->GetBar()->GetPos() == 50 &&
               window->GetTextControl()->text() == "Importing profile:\r\nPress.icc";
    });
    EXPECT_TRUE(shown) << window->GetTextControl()->text().toStdString();
    window->GetCancelButton()->click();
    EXPECT_TRUE(PumpUntil([&] { return !cancelAnswers.empty(); }));
    // converted, pixels and log belong to the other thread until it has ended, so they are read
    // only after the join.
    interpreter.join();
    // Hide is a posted message too: the window can still be visible after the join until the loop
    // has run.
    EXPECT_TRUE(PumpUntil([&] { return !window->isVisible(); }));

    EXPECT_EQ(cancelAnswers, std::vector<int>{0});
    EXPECT_EQ(converted, 0);
    EXPECT_EQ(pixels, before);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "OCA ProfImport: Abort: " + (folder / "profiles" / "Press.icc").string() + "\r\n");

    // The dialog's corner is kept as it goes.
    window->move(40, 30);
    // Destroying the profile destroys its dialog, whose destructor writes the corner loaded below.
    profile.reset();
    int32_t left = 0, top = 0;
    EXPECT_EQ(ShellRegLoadPlacement("window", "OCA", &left, &top, nullptr, nullptr), PLACEMENT_LEFT | PLACEMENT_TOP);
    EXPECT_EQ(QPoint(left, top), QPoint(40, 30));
}

}  // namespace
}  // namespace vq::shell::ui
