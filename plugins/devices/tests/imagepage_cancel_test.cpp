// imagepage cancelled once the recorder holds every line of its page: stopped as the simulated
// recorder writes the page's film whole, then Ctrl-C. The run says the film may be whole, with
// an exit status of its own, and not that a page failed; the film is the page.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/page_file_factory.h"
#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "plugins/devices/testing/child_program.h"
#include "plugins/devices/testing/scsi_road_fixture.h"

namespace vq::devtest::test {
namespace {

struct HeldWholeRow {
    const char* module;
    const char* type;
    float dpi;
    bool scsi;  // on a simulated SCSI recorder, else on the simulated card
    std::vector<std::string> settings;
};

void PrintTo(const HeldWholeRow& row, std::ostream* out)
{
    *out << row.module;
}

class CancelOnceHeldWhole : public ScsiRoadFixture, public ::testing::WithParamInterface<HeldWholeRow> {
protected:
    CancelOnceHeldWhole() : ScsiRoadFixture(GetParam().module) {}
};

TEST_P(CancelOnceHeldWhole, SaysTheFilmMayBeWhole)
{
    const HeldWholeRow& row = GetParam();
    if (row.scsi) {
        UseRecorder(row.module);
    } else {
        // marram's set-up needs no wait on the simulated recorder.
        WriteSettingsFile("[General]\nmarram Wait=1\n");
        UseCard("pci", std::string(row.module) + "/" + row.type);
    }
    auto page = kz::testing::make_text_page(1024, 700, 91);
    page.clear_padding();
    const fs::path stored = Store(page, "tiff", 91, row.dpi);
    platform::registry_close_store();
    std::vector<std::string> args = {IMAGEPAGE, "--plugin", row.module, "--type", row.type};
    for (const std::string& setting : row.settings) {
        args.emplace_back("--set");
        args.push_back(setting);
    }
    args.push_back(stored.string());

    ::setenv("VQ_STOP_AT", "film written", 1);
    Program imaging(args);
    ::unsetenv("VQ_STOP_AT");
    ASSERT_TRUE(imaging.started());
    // Stopped as the recorder wrote the page's film whole: the cancel comes before the page's end.
    ASSERT_TRUE(platform::test::wait_until([&] { return platform::test::proc_state(imaging.pid()) == 'T'; },
                                           std::chrono::seconds(180)))
        << imaging.output();
    ASSERT_TRUE(imaging.signal(SIGINT));
    ASSERT_TRUE(imaging.signal(SIGCONT));
    EXPECT_EQ(imaging.finish(std::chrono::seconds(60)), 5) << imaging.output();
    const std::string& output = imaging.output();
    EXPECT_NE(output.find("cancelled: the page is aborted"), std::string::npos) << output;
    EXPECT_NE(output.find("A page was cancelled once its recorder held every line: it may already be on film, "
                          "perhaps whole."),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("A page failed."), std::string::npos) << output;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << output;
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
}

INSTANTIATE_TEST_SUITE_P(Modules, CancelOnceHeldWhole,
                         ::testing::Values(HeldWholeRow{"dinghy", "dinghy 8000", 1219, true, {}},
                                           HeldWholeRow{"yardarm", "F9000", 1200, true,
                                                        {"/OpegszMediaSelection=1.Film 36"}},
                                           HeldWholeRow{"marram", "Avantra 20", 1200, false, {}}),
                         [](const auto& info) { return std::string(info.param.module); });

}  // namespace
}  // namespace vq::devtest::test
