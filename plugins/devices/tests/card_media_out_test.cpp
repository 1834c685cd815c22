// Every card module through imagepage on the simulated card: with its recorder out of media
// at the first start of a page, a page the module fails leaves no film, and a page the module
// retries through and films is no failure, never both; an End Page the card refuses after
// the raster fails the page.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "harness/page_file_factory.h"
#include "platform/registry.h"
#include "plugins/devices/testing/road_fixture.h"

namespace vq::devtest::test {
namespace {

struct CardModuleRow {
    const char* module;
    const char* type;
    float dpi;
    const char* name = nullptr;  // the row's name where the module has more than one row
};

const CardModuleRow kRows[] = {
    {"halyard", "Primesetter 74", 1200}, {"gunwale", "Screen FT-R 5055 (PIF)", 1000},
    {"cutwater", "cutwater 200", 1016},  {"bollard", "6294", 300},
    {"tiderow", "DT-R 3100", 1200},      {"ballast", "Marlin 46", 1016},
    {"kestrel", "kestrel 74", 2032},     {"marram", "Avantra 20", 1200},
    {"quillon", "quillon 300", 423},     {"quillon", "quillon LI2 Only", 423, "quillon_LI2"},
};

int RunImagepage(const std::string& arguments, std::string* output)
{
    std::string command = IMAGEPAGE;
    command += " ";
    command += arguments;
    command += " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CardMediaOut : public RoadFixture, public ::testing::WithParamInterface<CardModuleRow> {
protected:
    CardMediaOut() : RoadFixture(GetParam().module) {}

    // One page through imagepage on the row's type with the card's faults: imagepage's exit
    // status, whether the page was filmed as it is, and what imagepage printed.
    int ImageOnePage(const std::string& faults, bool* filmed, std::string* output)
    {
        const CardModuleRow& row = GetParam();
        // marram's and quillon's set-up needs no wait on the simulated recorder.
        WriteSettingsFile("[General]\nmarram Wait=1\n");
        UseCard("pci", module + "/" + row.type, faults);
        auto page = kz::testing::make_text_page(512, 200, 7);
        page.clear_padding();
        const fs::path stored = Store(page, "tiff", 51, row.dpi);
        platform::registry_close_store();
        const int status =
            RunImagepage("--plugin " + module + " --type '" + row.type + "' '" + stored.string() + "'", output);
        *filmed = false;
        for (const Film& film : NewFilms())
            *filmed = *filmed || (!film.path.empty() && film.rows == PageRows(page));
        return status;
    }
};

TEST_P(CardMediaOut, FailsWithoutFilmOrFilmsWithoutFailing)
{
    bool filmed = false;
    std::string output;
    const int status = ImageOnePage("media-out page=1", &filmed, &output);
    ASSERT_GE(status, 0) << output;
    EXPECT_NE(filmed, status != 0) << (filmed ? "filmed and failed\n" : "neither filmed nor failed\n") << output;
    EXPECT_NE(output.find(status == 0 ? "Every page ended without error." : "A page failed."), std::string::npos)
        << output;
    // The error is told once: its clearing is no notice of its own.
    EXPECT_EQ(output.find(": 0x0000 "), std::string::npos) << output;
}

// The page's raster is on the card when End Page goes: refused, nothing is filmed, so the
// page fails whatever the module makes of other refused commands.
TEST_P(CardMediaOut, ARefusedEndPageFailsThePage)
{
    bool filmed = false;
    std::string output;
    const int status = ImageOnePage("refuse command=0xF1 page=1", &filmed, &output);
    EXPECT_NE(status, 0) << output;
    EXPECT_FALSE(filmed) << output;
    EXPECT_NE(output.find("A page failed."), std::string::npos) << output;
    EXPECT_EQ(output.find("Every page ended without error."), std::string::npos) << output;
}

// Every type the rows name images its page without a fault.
TEST_P(CardMediaOut, FilmsThePage)
{
    bool filmed = false;
    std::string output;
    EXPECT_EQ(ImageOnePage("", &filmed, &output), 0) << output;
    EXPECT_TRUE(filmed) << output;
    EXPECT_NE(output.find("Every page ended without error."), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Modules, CardMediaOut, ::testing::ValuesIn(kRows), [](const auto& info) {
    return std::string(info.param.name ? info.param.name : info.param.module);
});

}  // namespace
}  // namespace vq::devtest::test
