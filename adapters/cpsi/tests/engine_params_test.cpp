/*
 * Writes short PostScript parameter texts to a temporary file, reads each through ReadEngineParams
 * and compares the three timeouts and the option list with a table. The file gives times in
 * seconds and the checks are in milliseconds, so 2.5 must become 2500. A last read, after the file
 * is removed, expects the defaults again.
 */
#include "adapters/cpsi/engine_params.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace vq::cpsi {
namespace {

using std::chrono::milliseconds;

TEST(EngineParams, TimeoutsAndOptionsComeFromTheFileAndDefaultsFillTheRest)
{
    const std::filesystem::path file =
        std::filesystem::path(::testing::TempDir()) / ("psparam_" + std::to_string(getpid()));
    // A zero, negative, string or too large value (9999999) falls back to its own key's default;
    // the 7 among the options is skipped.
    const struct {
        const char* text;
        long long interrupt;
        long long job;
        long long boot;
        std::vector<std::string> options;
    } cases[] = {
        {"% nothing\n", 10000, 600000, 120000, {}},
        {"/InterruptTimeout 2 /JobTimeout 2.5", 2000, 2500, 120000, {}},
        {"/JobTimeout 1 /BootTimeout 45", 10000, 1000, 45000, {}},
        {"/InterruptTimeout 0 /JobTimeout -4 /BootTimeout 0", 10000, 600000, 120000, {}},
        {"/InterruptTimeout (ten) /JobTimeout 9999999 /BootTimeout (soon)", 10000, 600000, 120000, {}},
        {"/GSOptions [ (-dNOINTERPOLATE) 7 (-sPAPERSIZE=a4) ] /SystemParams << /MaxFontCache 1 >>", 10000, 600000,
         120000, {"-dNOINTERPOLATE", "-sPAPERSIZE=a4"}},
    };
    for (const auto& c : cases) {
        // The unnamed stream truncates the previous case's text and closes at the end of the
        // statement, before the read.
        std::ofstream(file) << c.text;
        const EngineParams params = ReadEngineParams(file);
        EXPECT_EQ(params.interruptTimeout, milliseconds(c.interrupt)) << c.text;
        EXPECT_EQ(params.jobTimeout, milliseconds(c.job)) << c.text;
        EXPECT_EQ(params.bootTimeout, milliseconds(c.boot)) << c.text;
        EXPECT_EQ(params.options, c.options) << c.text;
    }
    std::filesystem::remove(file);
    const EngineParams missing = ReadEngineParams(file);
    EXPECT_EQ(missing.interruptTimeout, milliseconds(10000));
    EXPECT_EQ(missing.jobTimeout, milliseconds(600000));
    EXPECT_EQ(missing.bootTimeout, milliseconds(120000));
}

}  // namespace
}  // namespace vq::cpsi
