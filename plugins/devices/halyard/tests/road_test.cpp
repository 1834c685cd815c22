// The main road: a page stored by sheetbank is read back by the harness and imaged through
// halyard and cardport onto the simulated recorder; the film is the page.
#include "plugins/devices/testing/road_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sys/wait.h>

#include "harness/page_file_factory.h"
#include "platform/registry.h"

namespace vq::halyard::test {

using namespace vq::devtest;
namespace {

using harness::PAGE_FILE_FAX;
using harness::PAGE_FILE_TIFF;

// Both name one type: the first is the type halyard images as, the second the recorder model
// behind the card. They have to agree for the film to match the type's sizes.
constexpr const char* PRIMESETTER = "Primesetter 74";
constexpr const char* PRIMESETTER_MODEL = "halyard/Primesetter 74";

// The padding is cleared because the tests compare whole rows, where stray bits beyond the page's
// pixels would count as differences.
kz::testing::TestPage TextPage(int width, int height, uint32_t seed)
{
    auto page = kz::testing::make_text_page(width, height, seed);
    page.clear_padding();
    return page;
}

// One case of the suite: the card the recorder hangs on and the form the page is stored in.
struct StoredForm {
    const char* card;
    const char* format;
};

class StoredPageRoad : public RoadFixture, public ::testing::WithParamInterface<StoredForm> {};

TEST_P(StoredPageRoad, TheFilmIsThePagePixelForPixel)
{
    const StoredForm form = GetParam();
    UseCard(form.card, PRIMESETTER_MODEL);
    const auto page = TextPage(1024, 700, 17);
    const fs::path stored = Store(page, form.format, 31);
    // The reader must be told the form the page was stored in; whatever is not "fax" counts as
    // TIFF here.
    const int type = std::string(form.format) == "fax" ? PAGE_FILE_FAX : PAGE_FILE_TIFF;

    // Image gives one status for each page and 0 means success, so comparing with {0} checks the
    // number of pages as well as the result.
    EXPECT_EQ(Image({{type, stored}}, PRIMESETTER), std::vector<uint16_t>{0}) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << notices.texts;
    const Film& f = films[0];
    EXPECT_NE(f.sidecar.find("status=ok"), std::string::npos) << f.sidecar;
    EXPECT_NE(f.sidecar.find("page=1\n"), std::string::npos) << f.sidecar;
    // A film without a path has no raster, only its sidecar, so the sizes and rows are looked at
    // after this.
    ASSERT_FALSE(f.path.empty()) << f.sidecar;
    EXPECT_EQ(f.width, 1024u);
    EXPECT_EQ(f.height, 700u);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both rasters; the path is shown
    // instead.
    EXPECT_TRUE(f.rows == PageRows(page)) << f.path;
}

INSTANTIATE_TEST_SUITE_P(CardsAndStoredForms, StoredPageRoad,
                         ::testing::Values(StoredForm{"pair", "tiff"}, StoredForm{"pair", "fax"},
                                           StoredForm{"pci", "tiff"}, StoredForm{"pci", "fax"}),
                         [](const auto& info) {
                             // gtest wants unique names of letters, digits and underscores; the
                             // first case becomes pair_tiff.
                             return std::string(info.param.card) + "_" + info.param.format;
                         });

TEST_F(RoadFixture, MarginsSurroundThePageWithTheirFillsAndFeedsAdvanceTheMedia)
{
    // The top and left margins get opposite fills, so swapping them would fail the checks below,
    // which expect set pixels for 255 and clear ones for 0.
    WriteSettingsFile("[General]\nTop Margin Color=255\nLeft Margin Color=0\nPre Raster Color=255\n"
                      "Post Raster Color=255\n");
    UseCard("pci", PRIMESETTER_MODEL);
    const auto page = TextPage(512, 300, 5);
    const fs::path stored = Store(page, "tiff", 32);
    RoadPage road{PAGE_FILE_TIFF, stored};
    road.leftMargin = 64;
    road.topMargin = 40;
    road.preFeed = 24;
    road.postFeed = 16;

    EXPECT_EQ(Image({road}, PRIMESETTER), std::vector<uint16_t>{0}) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u);
    const Film& f = films[0];
    ASSERT_FALSE(f.path.empty()) << f.sidecar;
    // The recorder lays the page across its media: the feeds are advances, not raster.
    ASSERT_EQ(f.width, 64u + 512u);
    // The height is 340 lines. Had the feeds of 24 and 16 lines been written as raster, it would
    // be 380.
    ASSERT_EQ(f.height, 40u + 300u);
    EXPECT_TRUE(FilmAll(f, 0, 0, f.width, 40, true)) << "top margin";
    EXPECT_TRUE(FilmAll(f, 0, 40, 64, f.height, false)) << "left margin";
    EXPECT_TRUE(FilmHoldsPage(f, 64, 40, page)) << "image window";
    EXPECT_NE(f.sidecar.find("window=0,0,0,0"), std::string::npos) << f.sidecar;
}

TEST_F(RoadFixture, MediaOutFailsItsPageWithTheRecordersTextAndTheNextPageImages)
{
    // The fault is bound to the second page, which leaves a good page on either side of it.
    UseCard("pci", PRIMESETTER_MODEL, "media-out page=2");
    const auto page = TextPage(256, 120, 9);
    const fs::path stored = Store(page, "tiff", 33);
    const RoadPage road{PAGE_FILE_TIFF, stored};

    // The same stored page is sent three times, so the first and the last film can be compared
    // with one set of rows.
    const auto statuses = Image({road, road, road}, PRIMESETTER);
    ASSERT_EQ(statuses.size(), 3u) << notices.texts;
    EXPECT_EQ(statuses[0], 0);
    EXPECT_NE(statuses[1], 0);
    EXPECT_EQ(statuses[2], 0) << notices.texts;
    EXPECT_NE(notices.texts.find("Plate cassette empty"), std::string::npos) << notices.texts;
    const auto films = NewFilms();
    // The failed page counts too: it leaves a sidecar with the reason but no film path.
    ASSERT_EQ(films.size(), 3u);
    EXPECT_TRUE(films[0].rows == PageRows(page));
    EXPECT_TRUE(films[1].path.empty());
    EXPECT_NE(films[1].sidecar.find("status=failed: media out"), std::string::npos) << films[1].sidecar;
    EXPECT_TRUE(films[2].rows == PageRows(page));
}

TEST_F(RoadFixture, ABusyRecorderMakesThePageWaitAndThenImage)
{
    // Being busy is not a failure: the page must still end with status 0, and the waiting must not
    // leave a second film behind.
    UseCard("pair", PRIMESETTER_MODEL, "busy count=4 page=1");
    const auto page = TextPage(320, 200, 11);
    const fs::path stored = Store(page, "fax", 34);

    EXPECT_EQ(Image({{PAGE_FILE_FAX, stored}}, PRIMESETTER), std::vector<uint16_t>{0}) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u);
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
}

TEST_F(RoadFixture, AnIoErrorMidPageFailsThePageWithoutFilm)
{
    UseCard("pci", PRIMESETTER_MODEL, "io-error line=150");
    const auto page = TextPage(1024, 400, 13);
    const fs::path stored = Store(page, "tiff", 35);

    const auto statuses = Image({{PAGE_FILE_TIFF, stored}}, PRIMESETTER);
    ASSERT_EQ(statuses.size(), 1u) << notices.texts;
    EXPECT_EQ(statuses[0], 0x3FFE) << notices.texts;
    EXPECT_NE(notices.texts.find("Write fault"), std::string::npos) << notices.texts;  // 6/13
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u);
    // The lines written before the fault are not kept as a film; the sidecar alone records the
    // page.
    EXPECT_TRUE(films[0].path.empty());
    EXPECT_NE(films[0].sidecar.find("status=failed: I/O error at line 150"), std::string::npos) << films[0].sidecar;
}

// 30 inches across at 2400 dpi a fill block of 128 KB holds 14 lines, so a 0.2-inch bottom
// margin takes 35 writes, more than the write window lets out at once. Two inches of image
// keep the raster going well past the start of the page on the recorder: the page may end
// there only once the last margin line is on the card.
TEST_F(RoadFixture, APlatesBottomMarginIsWholeOnTheFilm)
{
    WriteSettingsFile("[General]\nIgnore Bottom Margin=0\nBottom Margin Color=255\n");
    UseCard("pci", PRIMESETTER_MODEL);
    // A line is 72000 / 8 = 9000 bytes, so 131072 / 9000 gives 14 whole lines in a block, and 480
    // / 14 rounds up to 35 writes. The image itself is 4800 / 2400 = 2 inches long.
    constexpr uint32_t width = 72000, height = 4800, bottom = 480;
    // Ruled lines and a diagonal mark: quick to store, and every line its own.
    auto page = kz::testing::make_blank_page(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        if (y % 97 == 0)
            std::memset(page.row(static_cast<int>(y)), 0xFF, width / 8);
        // The mark goes in after the ruled line, which would otherwise wipe it out. With 4800
        // lines and 9000 bytes a line the position never wraps, so each line has its mark in a
        // byte of its own.
        page.row(static_cast<int>(y))[y % (width / 8)] = 0x5A;
    }
    const fs::path stored = Store(page, "tiff", 38);
    RoadPage road{PAGE_FILE_TIFF, stored};
    road.bottomMargin = bottom;

    EXPECT_EQ(Image({road}, PRIMESETTER), std::vector<uint16_t>{0}) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u);
    const Film& f = films[0];
    ASSERT_FALSE(f.path.empty()) << f.sidecar;
    EXPECT_EQ(f.width, width);
    ASSERT_EQ(f.height, height + bottom);
    const auto rows = PageRows(page);
    // The margin follows the image directly in the film's rows, so the page's byte count is where
    // it starts. The height asserted above comes first, so that there are margin rows behind this
    // point.
    const auto margin = f.rows.begin() + static_cast<std::ptrdiff_t>(rows.size());
    EXPECT_TRUE(std::equal(f.rows.begin(), margin, rows.begin())) << "image";
    EXPECT_TRUE(std::all_of(margin, f.rows.end(), [](uint8_t b) { return b == 0xFF; })) << "bottom margin";
}

// A page longer than the Primesetter 74's 29.9 inches (35880 lines at 1200 dpi) is filmed
// clipped to that length and ends with the clip warning, whether the harness's band ring
// (4 MB: 131072 lines of 256 pixels) holds the whole page or fewer lines than lie past the
// clip.
struct ClipCase {
    // Used as the test's name too, so it may hold only letters, digits and underscores.
    const char* name;
    int height;
};

// gtest prints a case's parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const ClipCase& c)
{
    return out << c.name;
}

class ClippedPageRoad : public RoadFixture, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(ClippedPageRoad, IsFilmedToTheTypesLengthAndEndsWithTheClipWarning)
{
    constexpr int width = 256, maxLines = 35880;
    const ClipCase c = GetParam();
    WriteSettingsFile("[General]\nDebug Level=2\n");
    UseCard("pci", PRIMESETTER_MODEL);
    const auto page = TextPage(width, c.height, 23);
    // The resolution is given because the limit in lines depends on it: 29.9 * 1200 = 35880. At
    // 2400 dpi it would be 71760, and the page of 36000 lines would not be clipped.
    const fs::path stored = Store(page, "tiff", 39, 1200);

    // Clipping is only a warning, so the page still ends with status 0.
    EXPECT_EQ(Image({{PAGE_FILE_TIFF, stored}}, PRIMESETTER), std::vector<uint16_t>{0}) << notices.texts;
    // The count in the warning is what lies past the clip: 120 lines for the page of 36000, 140000
    // for the longer one.
    EXPECT_NE(notices.texts.find(">>Warning -- " + std::to_string(c.height - maxLines) +
                                 " line(s) of raster data were not imaged"),
              std::string::npos)
        << notices.texts;
    EXPECT_EQ(notices.texts.find("Data underrun"), std::string::npos) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << notices.texts;
    const Film& f = films[0];
    ASSERT_FALSE(f.path.empty()) << f.sidecar;
    EXPECT_EQ(f.width, static_cast<uint32_t>(width));
    ASSERT_EQ(f.height, static_cast<uint32_t>(maxLines));
    const auto rows = PageRows(page);
    // The film is the shorter of the two, so its end bounds the comparison and the page's clipped
    // lines are not looked at.
    EXPECT_TRUE(std::equal(f.rows.begin(), f.rows.end(), rows.begin())) << "the page's first lines";
}

// The first page, 36000 lines, fits in the ring of 131072. The second has 140000 lines past the
// clip alone, more than the ring holds.
INSTANTIATE_TEST_SUITE_P(Rings, ClippedPageRoad,
                         ::testing::Values(ClipCase{"ring_holds_the_page", 36000},
                                           ClipCase{"ring_shorter_than_the_lines_past_the_clip", 35880 + 140000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A film folder the recorder cannot write in (a file in its place, which stops root too):
// End Page fails, and the page with it, on either card, with the recorder's reason; with
// the folder back, the page images.
class UnwritableFilmRoad : public RoadFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnwritableFilmRoad, FailsThePageUntilTheFolderTakesFilmAgain)
{
    UseCard(GetParam(), PRIMESETTER_MODEL);
    const auto page = TextPage(512, 200, 15);
    const fs::path stored = Store(page, "tiff", 37);
    // The temporary stream creates the file and closes it at the end of the statement. It works
    // only while no folder stands at that path, so it must come before any page is imaged.
    std::ofstream(film) << "not a folder";

    EXPECT_EQ(Image({{PAGE_FILE_TIFF, stored}}, PRIMESETTER), std::vector<uint16_t>{0x3FFE}) << notices.texts;
    EXPECT_NE(notices.texts.find("failed: I/O error: cannot create a film sidecar in " + film.string()),
              std::string::npos)
        << notices.texts;
    // The failed page must leave the obstacle as it was, neither removed nor replaced by a folder.
    EXPECT_TRUE(fs::is_regular_file(film));

    // Only the file is removed; the folder is not made here, so imaging the next page has to bring
    // it back.
    fs::remove(film);
    EXPECT_EQ(Image({{PAGE_FILE_TIFF, stored}}, PRIMESETTER), std::vector<uint16_t>{0}) << notices.texts;
    const auto films = NewFilms();
    // One film and not two: the failed attempt had nowhere to put even a sidecar, unlike pages
    // failed by media-out or a write fault.
    ASSERT_EQ(films.size(), 1u);
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
}

INSTANTIATE_TEST_SUITE_P(Cards, UnwritableFilmRoad, ::testing::Values("pair", "pci"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vq::halyard::test

namespace vq::halyard::test {

using namespace vq::devtest;
namespace {

// imagepage --plugin halyard: the same road from the command line.
int RunImagepage(const std::string& arguments, std::string* output)
{
    // Error output is joined to the normal output so that the tests can search both. The arguments
    // pass through the shell, so callers must quote values with spaces, such as the type name.
    const std::string command = std::string(IMAGEPAGE) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t n = 0;
    // The pipe is read to its end before pclose, so the command can finish writing. Text is
    // appended, and a caller that reuses the string must clear it first.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, n);
    const int status = ::pclose(pipe);
    // A command ended by a signal gives -1, which cannot be mistaken for the exit codes 0 and 1
    // the test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RoadFixture, ImagepageImagesThroughHalyardAndFailsOnAFailedPage)
{
    UseCard("pci", "halyard/Primesetter 74");
    const auto page = TextPage(640, 300, 21);
    const fs::path stored = Store(page, "tiff", 36);
    // The command runs as a process of its own, so this one closes its registry store before
    // starting it, and does so again after changing the device below.
    platform::registry_close_store();

    std::string output;
    EXPECT_EQ(RunImagepage("--plugin halyard --type 'Primesetter 74' --job 36 '" + stored.string() + "'", &output),
              0)
        << output;
    EXPECT_NE(output.find("Every page ended without error."), std::string::npos) << output;
    auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << output;
    EXPECT_TRUE(films[0].rows == PageRows(page));

    // No page number goes with this fault, and the single page of the next run must meet it.
    SetDevice("BirchmontSB0", "Faults", "media-out");
    platform::registry_close_store();
    output.clear();
    EXPECT_EQ(RunImagepage("--plugin halyard --type 'Primesetter 74' '" + stored.string() + "'", &output), 1)
        << output;
    EXPECT_NE(output.find("A page failed."), std::string::npos) << output;
    films = NewFilms();
    // Again one film although two pages have run: NewFilms leaves out those it has already
    // returned.
    ASSERT_EQ(films.size(), 1u) << output;
    EXPECT_TRUE(films[0].path.empty());
}

}  // namespace
}  // namespace vq::halyard::test
