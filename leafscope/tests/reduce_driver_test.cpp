// leafscope_reduce: a stored page's reduced bitmap as the viewer shows it, written as PGM.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "leafscope/scale_engine.h"
#include "page_files.h"
#include "temp_dir_test.h"
#include "test_pages.h"

namespace vq::leafscope {
namespace {

// The exit code stays -1 when the program could not be started or did not end by a normal exit, so
// it cannot be mistaken for a code the driver returned.
struct DriverRun {
    int exitCode = -1;
    std::string output;
};

// Goes through the shell with every argument in single quotes, so blanks in a path are harmless
// but an argument must not itself contain a single quote. Error output is merged into the same
// pipe, which lets the tests search it for refusal texts.
DriverRun run_driver(const std::vector<std::string>& args)
{
    std::string command = "'";
    command += LEAFSCOPE_REDUCE;
    command += "'";
    for (const auto& a : args)
        command += " '" + a + "'";
    command += " 2>&1";
    DriverRun r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char buffer[512];
    size_t n;
    // Reads to the end of the output before pclose, so the child never blocks on a full pipe while
    // the test waits for it.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.output.append(buffer, n);
    const int status = ::pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

using ReduceDriverTest = TempDirTest;

// Appends rows in the order of the calls and ignores the row index, which gives one row-major
// block. Returning 1 asks the engine to go on.
int collect_rows(int, int count, uint8_t* grey, void* context)
{
    auto* rows = static_cast<std::vector<uint8_t>*>(context);
    rows->insert(rows->end(), grey, grey + count);
    return 1;
}

TEST_F(ReduceDriverTest, WritesTheShownGreysOfAG4Page)
{
    // At factor 16 the 640 columns give 40 values, and the 330 rows give 20 whole bands with 10
    // rows left over.
    const auto page = kz::testing::make_halftone_page(640, 330);
    harness::testing::FaxFileOptions o;
    o.compression = 2000;
    harness::testing::write_file(dir / "page.fax", harness::testing::make_fax_file(page, o));
    const auto out = dir / "page.pgm";
    const DriverRun r = run_driver({(dir / "page.fax").string(), "16", out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    std::ifstream in(out, std::ios::binary);
    const std::string pgm{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string head = "P5\n40 20\n255\n";
    ASSERT_EQ(pgm.substr(0, head.size()), head);
    // The exact size shows that no row for the 10 leftover lines follows the 800 grey bytes.
    ASSERT_EQ(pgm.size(), head.size() + 40 * 20);

    // The engine's rows of the page, shown white for clear and black for inked.
    std::vector<uint8_t> rows;
    ScaleEngine* e = make_scale_engine(16, page.width, page.height, 0, &rows);
    for (int y = 0; y < page.height; ++y)
        scale_one_row(e, page.row(y), collect_rows);
    // Finishing without a row buffer drops the incomplete band, which keeps the engine at the same
    // 20 rows as the file.
    finish_scaling(e, nullptr, collect_rows);
    ASSERT_EQ(rows.size(), 40u * 20u);
    // The engine's value grows with ink while 0 is black in a PGM, so an engine value of 64 has to
    // appear as 191.
    for (size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(static_cast<uint8_t>(pgm[head.size() + i]), 255 - rows[i]) << i;
}

TEST_F(ReduceDriverTest, RefusalsAndTheirTexts)
{
    harness::testing::write_file(dir / "junk.fax", std::vector<uint8_t>(100, 'x'));
    const DriverRun junk = run_driver({(dir / "junk.fax").string(), "8", (dir / "o.pgm").string()});
    EXPECT_EQ(junk.exitCode, 1);
    EXPECT_NE(junk.output.find("Open failed"), std::string::npos) << junk.output;

    // The file is still the unreadable one, yet the exit code is 2 and the text names the factor:
    // a bad factor is reported ahead of a page that cannot be opened, which gives 1.
    const DriverRun factor = run_driver({(dir / "junk.fax").string(), "12", (dir / "o.pgm").string()});
    EXPECT_EQ(factor.exitCode, 2);
    EXPECT_NE(factor.output.find("factor 12"), std::string::npos) << factor.output;
    EXPECT_EQ(run_driver({}).exitCode, 2);
}

}  // namespace
}  // namespace vq::leafscope
