// A PDF cut before its cross-reference table (no trailer left) through the real shell: the
// PDF library repairs it as Ghostscript does, every page reaches film equal to Ghostscript's
// render of the same bytes, and the shell's log names the damage.
#include <string>
#include <vector>

#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

using PdfRepair = RealShellTest;

TEST_F(PdfRepair, APdfCutBeforeItsCrossReferenceTableReachesFilmAsGhostscriptRendersIt)
{
    WriteAll(root / "second.ps",
             "%!PS\n<< /PageSize [288 216] >> setpagedevice\n"
             "/Helvetica findfont 24 scalefont setfont 36 150 moveto (Second page) show\n"
             "0.5 setgray 36 36 200 60 rectfill showpage\n");
    ASSERT_EQ(Ghostscript({"-sDEVICE=pdfwrite", "-o", (root / "whole.pdf").string(), kSample.string(),
                           (root / "second.ps").string()}),
              0)
        << ReadAll(root / "gs.out");
    const std::string whole = ReadAll(root / "whole.pdf");
    const size_t table = whole.rfind("\nxref\n");
    ASSERT_NE(table, std::string::npos);
    WriteAll(root / "jobs" / "cut.pdf", whole.substr(0, table + 1));
    ASSERT_EQ(Ghostscript({"-sDEVICE=tiffg4", "-r" + std::to_string(kDpi), "-o", (root / "cut-gs-%d.tif").string(),
                           (root / "jobs" / "cut.pdf").string()}),
              0)
        << ReadAll(root / "gs.out");
    ASSERT_TRUE(fs::exists(root / "cut-gs-2.tif")) << ReadAll(root / "gs.out");

    StartShell();
    ASSERT_EQ(Send({"cut.pdf"}), 0) << ReadAll(sent);
    const std::vector<fs::path> films = WaitForFilms(2);
    ASSERT_EQ(films.size(), 2u) << Log();
    EXPECT_EQ(Compare(films[0], root / "cut-gs-1.tif"), Equal());
    EXPECT_EQ(Compare(films[1], root / "cut-gs-2.tif"),
              "0 of " + std::to_string(4 * kDpi * 3 * kDpi) + " pixels differ\n");
    const std::string log = Log();
    const size_t warning = log.find("%%[ Warning: PDF file ");
    ASSERT_NE(warning, std::string::npos) << log;
    const std::string line = log.substr(warning, log.find('\n', warning) - warning);
    EXPECT_EQ(line, "%%[ Warning: PDF file cut.pdf repaired (no cross-reference table or trailer) ]%%");
    EXPECT_EQ(log.find("Failed to open PDF file"), std::string::npos) << log;
}

}  // namespace
