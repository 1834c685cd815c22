// Every card module with its recorder out of media at the first start of a page, through
// imagepage: a page the module fails leaves no film, and a page the module retries through
// and films is no failure; never both.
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
};

const CardModuleRow kRows[] = {
    {"halyard", "Primesetter 74", 1200}, {"gunwale", "Screen FT-R 5055 (PIF)", 1000},
    {"cutwater", "cutwater 200", 1016},  {"bollard", "6294", 300},
    {"tiderow", "DT-R 3100", 1200},      {"ballast", "Marlin 46", 1016},
    {"kestrel", "kestrel 74", 2032},     {"marram", "Avantra 20", 1200},
    {"quillon", "quillon 300", 423},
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
};

TEST_P(CardMediaOut, FailsWithoutFilmOrFilmsWithoutFailing)
{
    const CardModuleRow& row = GetParam();
    // marram's and quillon's set-up needs no wait on the simulated recorder.
    WriteSettingsFile("[General]\nmarram Wait=1\n");
    UseCard("pci", module + "/" + row.type, "media-out page=1");
    auto page = kz::testing::make_text_page(512, 200, 7);
    page.clear_padding();
    const fs::path stored = Store(page, "tiff", 51, row.dpi);
    platform::registry_close_store();

    std::string output;
    const int status =
        RunImagepage("--plugin " + module + " --type '" + row.type + "' '" + stored.string() + "'", &output);
    ASSERT_GE(status, 0) << output;
    bool filmed = false;
    for (const Film& film : NewFilms())
        filmed = filmed || (!film.path.empty() && film.rows == PageRows(page));
    EXPECT_NE(filmed, status != 0) << (filmed ? "filmed and failed\n" : "neither filmed nor failed\n") << output;
    EXPECT_NE(output.find(status == 0 ? "Every page ended without error." : "A page failed."), std::string::npos)
        << output;
}

INSTANTIATE_TEST_SUITE_P(Modules, CardMediaOut, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.module); });

}  // namespace
}  // namespace vq::devtest::test
