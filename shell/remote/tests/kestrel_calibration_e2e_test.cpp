// kestrel's focus test job end to end: made by the device menu's dialog on OK from a small
// hand-made base file, sent from "DvCalibrationJob/" through the real shell with eripsend
// --path, it reaches film on kestrel's simulated recorder equal to Ghostscript's render of
// the same file; the base file's procedure refuses anything but four integers and a string.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include "plugins/devices/kestrel/kestrel_calibration.h"
#include "plugins/devices/kestrel/kestrel_menu.h"
#include "plugins/devices/kestrel/ui/calibration_dialog.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace vq::shell::test {
namespace {

using namespace std::chrono_literals;
using namespace vq::kestrel;

constexpr int kKestrelDpi = 2032;
// 2 x 1.5 inches: 4064 pixels across, a whole number of 32-pixel words.
constexpr int kWidth = 4064, kHeight = 3048;

// The recorder maker's base file stands in as a procedure that checks what the appended
// line gives it and draws one bar a step, the folder's text above them.
constexpr const char* kBaseFile = R"(%!PS-Adobe-3.0
<< /PageSize [144 108] >> setpagedevice
/DvCalibrationTest {
  dup type /stringtype ne { /DvCalibrationTest cvx /typecheck signalerror } if
  /folder exch def
  4 { dup type /integertype ne { /DvCalibrationTest cvx /typecheck signalerror } if 4 1 roll } repeat
  /count exch def /step exch def /start exch def /kind exch def
  /Helvetica findfont 5 scalefont setfont
  4 98 moveto folder show
  4 90 moveto (Focus test) show
  0 1 count 1 sub {
    /i exch def
    8 8 i 9 mul add start i step mul add 450 div 120 mul 6 rectfill
  } for
  showpage
} def
)";

class KestrelCalibrationRoad : public RealShellTest {
protected:
    ShellImager Imager() const override
    {
        return {"kestrel", "kestrel 52", "kestrel/kestrel 52", kKestrelDpi, {}};
    }
};

// The menu's focus test with the dialog on this (the GUI) thread, its values entered and
// OK pressed from inside its own loop.
fs::path MakeFocusJob(const fs::path& base)
{
    SetTestDialog(ShowTestDialog);
    bool pressed = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<CalibrationDialog*>(QApplication::activeModalWidget());
        if (!dialog || pressed)
            return;
        pressed = true;
        dialog->Edit(EDIT_START)->setText("50");
        dialog->Edit(EDIT_STEP)->setText("50");
        dialog->Edit(EDIT_COUNT)->setText("8");
        dialog->accept();
    });
    timer.start(20);
    const std::string baseText = base.string();
    plugin::PluginContext context{};
    context.baseFolder = baseText.c_str();
    const plugin::PluginMenuOption focus{MENU_FOCUS_TEST};
    DoMenuOption(&context, &focus);
    SetTestDialog(nullptr);
    EXPECT_TRUE(pressed);
    return CalibrationFolder(base) / CALIBRATION_JOB_FOLDER / CalibrationTestFileName(KIND_FOCUS);
}

TEST_F(KestrelCalibrationRoad, AFocusTestJobReachesFilmEqualToGhostscriptsRender)
{
    // A base folder below the shell's remote job folder (it takes paths only from there),
    // with a name PostScript must be told carefully.
    const fs::path base = root / "jobs" / "calibration (a\\b)";
    fs::create_directories(CalibrationFolder(base));
    WriteAll(CalibrationFolder(base) / CALIBRATION_BASE_FILE, kBaseFile);
    const fs::path job = MakeFocusJob(base);
    ASSERT_TRUE(fs::exists(job)) << job;
    const std::string text = ReadAll(job);
    EXPECT_NE(text.find("\n2 50 50 8 ("), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" DvCalibrationTest\n%%EOF\n")) << text;

    const fs::path reference = root / "focus-gs.tif";
    ASSERT_EQ(Ghostscript({"-sDEVICE=tiffg4", "-r" + std::to_string(kKestrelDpi), "-o", reference.string(),
                           job.string()}),
              0)
        << ReadAll(root / "gs.out");
    StartShell();
    ASSERT_EQ(Finish(Spawn({(kProgramDir / "eripsend").string(), "--path", job.string()}, sent), 240s), 0)
        << ReadAll(sent);
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], reference), Equal(static_cast<uint64_t>(kWidth) * kHeight)) << Log();
    EXPECT_EQ(FilmResolution(films[0]), kKestrelDpi);
}

TEST_F(KestrelCalibrationRoad, GhostscriptRefusesALineThatIsNotFourNumbersAndAString)
{
    const fs::path job = root / "jobs" / "bad.ps";
    std::string text = kBaseFile;
    text += "\n2 50 50 (8) (/x/) DvCalibrationTest\n%%EOF\n";
    WriteAll(job, text);
    EXPECT_NE(Ghostscript({"-sDEVICE=tiffg4", "-r72", "-o", (root / "bad.tif").string(), job.string()}), 0);
    EXPECT_NE(ReadAll(root / "gs.out").find("typecheck"), std::string::npos) << ReadAll(root / "gs.out");
}

}  // namespace
}  // namespace vq::shell::test
