// dinghy's road: stored pages through the harness, dinghy and cdbport onto the simulated
// dinghy recorder, whose film must equal the page; the faults that fail a page without a
// film; a slow-scan imposed job placed on one piece of media and ejected from the menu; and
// the job map and imposition values read back through vqreg as the drum tools read them.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "harness/page_file_factory.h"
#include "plugins/devices/testing/scsi_road_fixture.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::dinghy::test {
namespace {

using namespace vq::devtest;
using harness::PAGE_FILE_TIFF;

constexpr float DPI = 1219;

kz::testing::TestPage TextPage(int width, int height, uint32_t seed)
{
    auto page = kz::testing::make_text_page(width, height, seed);
    page.clear_padding();
    return page;
}

// The line of the sidecar that begins with `name=`, without it.
std::string SidecarValue(const Film& film, const std::string& name)
{
    const size_t at = film.sidecar.find("\n" + name + "=");
    if (at == std::string::npos)
        return "<none>";
    const size_t from = at + name.size() + 2;
    return film.sidecar.substr(from, film.sidecar.find('\n', from) - from);
}

class DinghyRoad : public ScsiRoadFixture {
protected:
    DinghyRoad() : ScsiRoadFixture("dinghy") {}

    // vqreg's output for a query of a key below HKCU\Software\Dorvane\dinghy.
    std::string Vqreg(const std::string& key, const std::string& value = "")
    {
        std::string command = std::string(VQ_VQREG) + " query 'HKCU\\Software\\Dorvane\\dinghy\\" + key + "'";
        if (!value.empty())
            command += " -v '" + value + "'";
        command += " 2>&1";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
                out.append(buffer, n);
            ::pclose(pipe);
        }
        return out;
    }

    // A REG_DWORD value as vqreg shows it; -1 when it shows none.
    int64_t Dword(const std::string& value)
    {
        const std::string out = Vqreg("1.0", value);
        const size_t at = out.find("REG_DWORD");
        return at == std::string::npos ? -1 : std::stoll(out.substr(out.find("0x", at)), nullptr, 16);
    }

    int Eject()
    {
        plugin::PluginMenuOption option{0};
        return device->DoMenuOption(&option);
    }
};

TEST_F(DinghyRoad, PagesFilmTheirSourcesAndNameTheirJob)
{
    UseRecorder("dinghy");
    const auto first = TextPage(1024, 700, 17);
    const auto second = TextPage(640, 333, 18);
    RoadPage a{PAGE_FILE_TIFF, Store(first, "tiff", 41, DPI)};
    a.jobName = "brochure";
    RoadPage b{PAGE_FILE_TIFF, Store(second, "tiff", 44, DPI)};
    b.jobName = "brochure";
    EXPECT_EQ(Image({a, b}, "dinghy 8000"), (std::vector<uint16_t>{0, 0})) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 2u) << notices.texts;
    EXPECT_EQ(films[0].width, 1024u);
    EXPECT_EQ(films[0].height, 700u);
    EXPECT_TRUE(films[0].rows == PageRows(first)) << films[0].sidecar;
    EXPECT_EQ(films[1].width, 640u);
    EXPECT_TRUE(films[1].rows == PageRows(second)) << films[1].sidecar;
    // Single pages: each exposed on fresh media and ejected after it.
    EXPECT_NE(SidecarValue(films[0], "placement").find("eject=2"), std::string::npos) << films[0].sidecar;
    // The recorder's job (its queue's first entry, 1) named as the drum tools read it.
    const std::string map = Vqreg("Job Map", "1");
    EXPECT_NE(map.find("brochure"), std::string::npos) << map;
}

TEST_F(DinghyRoad, ARecorderBusyOnTheRasterDelaysThePage)
{
    ExpectBusyRecorderDelaysThePage("dinghy", "dinghy 8000", DPI);
}

// imagepage's page filmed, then the recorder not ready for the job's end.
TEST_F(DinghyRoad, ImagepageTellsTheJobsEndApart)
{
    ExpectImagepageTellsTheJobsEndApart("dinghy", "dinghy 8000", DPI);
}

// Each fault fails its page: the page ends with an error, the recorder films nothing.
struct FailureRow {
    const char* name;
    const char* faults;
    const char* words;    // what the operator is told of the error
    const char* sidecar;  // in the failed page's sidecar
};

class DinghyFailures : public DinghyRoad, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(DinghyFailures, FailThePageWithoutAFilm)
{
    const FailureRow& row = GetParam();
    UseRecorder("dinghy", row.faults);
    const auto page = TextPage(4096, 3000, 23);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 43, DPI)};
    const auto statuses = Image({road}, "dinghy 4000");
    ASSERT_EQ(statuses.size(), 1u) << notices.texts;
    EXPECT_NE(statuses[0], 0) << notices.texts;
    EXPECT_NE(notices.errorTexts.find(row.words), std::string::npos) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << notices.texts;
    EXPECT_TRUE(films[0].path.empty()) << films[0].sidecar;
    EXPECT_NE(films[0].sidecar.find(row.sidecar), std::string::npos) << films[0].sidecar;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DinghyFailures,
    ::testing::Values(FailureRow{"MediaOut", "media-out block=2 page=1", "Medium not present", "media out"},
                      FailureRow{"CheckConditionMidPage", "sense=3/11/0 block=3 page=1", "Medium error (sense 3/0B/00)",
                                 "sense 3/0B/00"},
                      FailureRow{"IoError", "io-error line=1500 page=1", "Write error", "I/O error"},
                      FailureRow{"Offline", "offline page=1",
                                 "Logical unit not ready, manual intervention required", "recorder offline"}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// The module's debug log (level 4 into the base folder) counts `what`.
size_t Count(const std::string& log, const std::string& what)
{
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(DinghyRoad, UnknownSupplyDetailsAreLoadedThreeTimesThenThePageGoesOn)
{
    baseFolder = folder / "base";
    fs::create_directories(baseFolder);
    WriteSettingsFile("[General]\nDebug Level=260\n");
    UseRecorder("dinghy/supply-unknown");
    const auto page = TextPage(1024, 300, 37);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 47, DPI)};
    EXPECT_EQ(Image({road}, "dinghy 4000", {{"/XMediaThickness", "7 mil"}, {"/XMediaSelection", "Plate"}}),
              (std::vector<uint16_t>{0}))
        << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << notices.texts;
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
    std::ifstream file(baseFolder / "DbgOut.log", std::ios::binary);
    const std::string log(std::istreambuf_iterator<char>(file), {});
    EXPECT_EQ(Count(log, "SDSFSM: Prepare to load the media!!!!"), 3u) << log;
    EXPECT_EQ(Count(log, "Skip loading again, continue with job download"), 1u);
    EXPECT_EQ(Count(log, "Using media thickness: 7 mils"), 3u);
    EXPECT_EQ(Count(log, "Media selected is \"Plate\", Interleaf: Yes"), 3u);
}

TEST_F(DinghyRoad, ADownloadStillActiveIsAbortedAndThePageFails)
{
    UseRecorder("dinghy/download-active");
    const auto page = TextPage(1024, 300, 39);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 48, DPI)};
    const auto statuses = Image({road}, "dinghy 8000");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_NE(statuses[0], 0);
    EXPECT_NE(notices.texts.find("Page aborted"), std::string::npos) << notices.texts;
    for (const Film& film : NewFilms())
        EXPECT_TRUE(film.path.empty()) << film.sidecar;
}

// Tenths of a millimetre of `pixels` at the page's resolution, as the recorder places pages.
uint32_t Units(int pixels)
{
    return static_cast<uint32_t>((pixels * 100.0 / DPI * 254 + 500) * 0.01);
}

TEST_F(DinghyRoad, SlowScanImpositionPlacesThreePagesInOneColumnThenTheMenuEjectsThem)
{
    UseRecorder("dinghy");
    // A column 100 mm long holds the three pages.
    WriteSettingsFile("[General]\nSlow Scan Image Max=1000\n");
    Load();
    // Nothing imposed yet: the eject sends nothing and names no job.
    EXPECT_EQ(Eject(), 1);
    EXPECT_TRUE(NewFilms().empty());
    EXPECT_NE(Vqreg("Job Map", "1").find("Media Eject"), 0u);

    const kz::testing::TestPage pages[] = {TextPage(512, 200, 31), TextPage(512, 240, 32), TextPage(512, 160, 33)};
    std::vector<RoadPage> road;
    for (int i = 0; i < 3; ++i) {
        road.push_back({PAGE_FILE_TIFF, Store(pages[i], "tiff", 50 + i, DPI)});
        road.back().jobName = "labels";
    }
    EXPECT_EQ(Image(road, "dinghy 8200", {{"/XImpositionMode", "Slow scan imposition"}}),
              (std::vector<uint16_t>{0, 0, 0}))
        << notices.texts;
    auto films = NewFilms();
    ASSERT_EQ(films.size(), 3u) << notices.texts;
    // Case 1 starts the media at the film offsets; case 7 puts each next page below it.
    const uint32_t h0 = Units(200), h1 = Units(240);
    const std::string placed[] = {"ss=0 fs=0 eject=4", "ss=" + std::to_string(h0) + " fs=0 eject=4",
                                  "ss=" + std::to_string(h0 + h1) + " fs=0 eject=4"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(films[i].rows == PageRows(pages[i])) << films[i].sidecar;
        EXPECT_EQ(SidecarValue(films[i], "placement").rfind(placed[i], 0), 0u) << films[i].sidecar;
    }
    EXPECT_EQ(Dword("SSOffset"), h0 + h1 + Units(160));
    EXPECT_EQ(Dword("FSMaxOffset"), Units(512));

    // The eject flushes the imposed media: blank blocks after a set-up that ejects the
    // column's width; the stored state starts again and the job map names the eject.
    EXPECT_EQ(Eject(), 1);
    films = NewFilms();
    ASSERT_EQ(films.size(), 1u);
    EXPECT_EQ(SidecarValue(films[0], "placement").rfind("ss=0 fs=0 eject=2 before=0", 0), 0u) << films[0].sidecar;
    EXPECT_NE(Vqreg("Job Map", "1").find("Media Eject"), std::string::npos);
    EXPECT_EQ(Dword("FSMaxOffset"), 0);
    EXPECT_EQ(Dword("SSOffset"), 0);
}

}  // namespace
}  // namespace vq::dinghy::test
