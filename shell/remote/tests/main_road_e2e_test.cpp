// The main road through the real programs: the shell in RIP mode (interpreter module and
// engine beside it, buffered mode) takes jobs from the job-input object, sent by the test
// driver eripsend; each page is stored, queued, imaged through the halyard plug-in and
// cardport on the simulated PCI card, and its film compared with Ghostscript's render.
// An image file goes to film as it is. Bad jobs end with their error in the shell's log
// and no page, and the next job still reaches film.
#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/interp/tests/tiff_fixture.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

using MainRoad = RealShellTest;

// The TIFF job is Ghostscript's render of the sample at the setup's resolution: its film
// is that image.
TEST_F(MainRoad, PostScriptPdfAndTiffJobsReachFilmEqualToGhostscriptsRender)
{
    ASSERT_NO_FATAL_FAILURE(MakeSamplePdf());
    fs::copy_file(root / "sample-gs.tif", root / "jobs" / "sample.tif");
    StartShell();
    ASSERT_EQ(Send({"sample.ps", "sample.pdf", "sample.tif"}), 0) << ReadAll(sent);

    const std::vector<fs::path> films = WaitForFilms(3);
    ASSERT_EQ(films.size(), 3u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    EXPECT_EQ(Compare(films[1], root / "pdf-gs.tif"), Equal());
    EXPECT_EQ(Compare(films[2], root / "sample-gs.tif"), Equal());
    // Imaged with the job's setup, not another setup of the imager.
    for (const fs::path& film : films)
        EXPECT_EQ(FilmResolution(film), kDpi) << film;
    EXPECT_EQ(Log().find("Page resolution different from Setup resolution"), std::string::npos) << Log();
}

// The same road onto halyard over a USB interface: the PCI card gone, BirchmontUSB0
// (simulated) the only board the plug-in finds.
TEST_F(MainRoad, TheSampleReachesFilmOverASimulatedUsbInterface)
{
    const std::string vqreg = (kProgramDir / "vqreg").string();
    const std::string devices = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\";
    const std::vector<std::vector<std::string>> steps = {
        {vqreg, "delete", devices + "BirchmontSB0"},
        {vqreg, "add", devices + "BirchmontUSB0", "-v", "Backend", "-d", "sim"},
        {vqreg, "add", devices + "BirchmontUSB0", "-v", "Model", "-d", "halyard/Primesetter 74"},
    };
    for (const auto& step : steps)
        ASSERT_EQ(Finish(Spawn(step, root / "step.out"), 60s), 0) << ReadAll(root / "step.out");
    StartShell();
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);

    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(films[0].filename().string().rfind("BirchmontUSB0-", 0), 0u) << films[0];
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
}

// Each bad job is followed by the sample: one film for each sample, none for a bad job.
TEST_F(MainRoad, BadJobsEndWithTheirErrorInTheLogAndTheNextJobReachesFilm)
{
    std::string pdf;
    {
        ASSERT_EQ(Ghostscript({"-sDEVICE=pdfwrite", "-o", (root / "whole.pdf").string(), kSample.string()}), 0);
        pdf = ReadAll(root / "whole.pdf");
    }
    // A DOS EPS header whose PostScript section starts past the file's end.
    std::string eps = {'\xC5', '\xD0', '\xD3', '\xC6'};
    for (uint32_t word : {0x00100000u, 64u, 0u, 0u, 0u, 0u}) {
        for (int i = 0; i < 4; ++i)
            eps += static_cast<char>(word >> (8 * i));
    }
    eps += "\xFF\xFF";
    eps += "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n";
    fs::copy_file(root / "sample-gs.tif", root / "damaged.tif");
    ASSERT_TRUE(vq::shell::test::DamageStrip(root / "damaged.tif"));
    const struct {
        const char* name;
        std::string bytes;
        const char* logged;
    } jobs[] = {
        {"syntax.ps", "%!PS\n/Helvetica findfont 20 scalefont setfont 72 72 moveto (x) show\n{ 1 2 add\nshowpage\n",
         "syntaxerror"},
        // Cut inside its catalog: nothing left to repair it from.
        {"nocatalog.pdf", pdf.substr(0, pdf.find("/Catalog")), "Failed to open PDF file"},
        {"offset.eps", eps, "offset.eps lies beyond the end of the file"},
        {"forever.ps", "%!PS\n{ } loop\n", "interpreter stopped (job time-out)"},
        {"passwd.ps", "%!PS\n(/etc/passwd) (r) file 100 string readstring pop ==\nshowpage\n",
         "invalidfileaccess"},
        {"damaged.tif", ReadAll(root / "damaged.tif"), "CPSITiffFilter: "},
    };
    std::vector<std::string> order;
    for (const auto& job : jobs) {
        WriteAll(root / "jobs" / job.name, job.bytes);
        order.push_back(job.name);
        order.push_back("sample.ps");
    }
    // The endless job ends at the time-out.
    SetJobTimeout(5);
    StartShell();
    // Every job is sent; the bad ones make eripsend's exit code tell a failure.
    ASSERT_EQ(Send(order), 3) << ReadAll(sent);

    const std::vector<fs::path> films = WaitForFilms(std::size(jobs));
    EXPECT_EQ(films.size(), std::size(jobs)) << Log();
    for (const fs::path& film : films)
        EXPECT_EQ(Compare(film, root / "sample-gs.tif"), Equal()) << film;
    const std::string log = Log();
    for (const auto& job : jobs)
        EXPECT_NE(log.find(job.logged), std::string::npos) << job.name << "\n" << log;
}

TEST_F(MainRoad, AnEngineKilledMidJobFailsThatJobAndTheNextJobReachesFilm)
{
    WriteAll(root / "jobs" / "forever.ps", "%!PS\n{ } loop\n");
    StartShell();
    // A job first, so that the engine has booted: killed at its boot, it would cost no job,
    // and its successor would run the endless loop.
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    const std::vector<pid_t> engines = Children(shell, "psengine");
    ASSERT_EQ(engines.size(), 1u) << Log();
    const pid_t engine = engines[0];
    const long idle = UserTicks(engine);
    const pid_t sender = StartSending({"forever.ps"});
    // Mid-job: the engine, idle between jobs, is busy with the endless loop.
    ASSERT_TRUE(WaitFor([&] { return UserTicks(engine) > idle + 20; }, 60s)) << Log();
    ASSERT_EQ(::kill(engine, SIGKILL), 0);
    EXPECT_EQ(Finish(sender, 120s), 3) << ReadAll(sent);

    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    const std::vector<fs::path> films = WaitForFilms(2);
    ASSERT_EQ(films.size(), 2u) << Log();
    for (const fs::path& film : films)
        EXPECT_EQ(Compare(film, root / "sample-gs.tif"), Equal()) << film;
    EXPECT_NE(Log().find("interpreter stopped (engine ended by signal 9)"), std::string::npos) << Log();
}

// The pages of a job stored before its engine died are imaged all the same: the client's
// answer names each as it is stored, and the failed job's last line names them all, so
// that only the rest is sent again.
TEST_F(MainRoad, AnEngineKilledAfterAStoredPageNamesTheStoredPagesToTheClient)
{
    // Two pages, and a third that never ends.
    WriteAll(root / "jobs" / "three.ps", "%!PS\n<< /PageSize [576 720] >> setpagedevice\n"
                                         "/Helvetica findfont 96 scalefont setfont\n"
                                         "1 1 2 { 72 360 moveto 3 string cvs show showpage } for\n{ } loop\n");
    StartShell();
    const pid_t sender = StartSending({"three.ps"});
    ASSERT_TRUE(WaitForLog("%%[ Stored: 1. three(Gray) ]%%", 120s)) << Log();
    const std::vector<pid_t> engines = Children(shell, "psengine");
    ASSERT_EQ(engines.size(), 1u) << Log();
    ASSERT_EQ(::kill(engines[0], SIGKILL), 0);
    ASSERT_EQ(Finish(sender, 120s), 3) << ReadAll(sent);

    const std::string answer = ReadText(sent);
    std::vector<std::string> stored;
    std::string names;
    const std::string head = "%%[ Stored: ", tail = " ]%%\n";
    for (size_t at = answer.find(head); at != std::string::npos; at = answer.find(head, at + 1)) {
        stored.push_back(answer.substr(at + head.size(), answer.find(tail, at) - at - head.size()));
        names += (names.empty() ? "" : ", ") + stored.back();
    }
    ASSERT_FALSE(stored.empty()) << answer;
    EXPECT_EQ(stored[0], "1. three(Gray)");
    EXPECT_NE(answer.find("%%[ Job failed; pages stored: " + names + " ]%%"), std::string::npos) << answer;
    EXPECT_NE(answer.find(" failed; pages stored: " + names + "\n"), std::string::npos) << answer;

    // Exactly those pages reach film: the job each film's recorder was given, in order.
    const std::vector<fs::path> films = WaitForFilms(stored.size());
    ASSERT_EQ(films.size(), stored.size()) << Log();
    std::vector<std::string> filmed;
    for (fs::path film : films) {
        const std::string sidecar = ReadText(film.replace_extension(".txt"));
        filmed.push_back(sidecar.substr(4, sidecar.find('\n') - 4));
    }
    EXPECT_EQ(filmed, stored) << answer;
}

}  // namespace
