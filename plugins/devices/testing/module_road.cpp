/*
 * Takes a generated text page all the way to film and compares the two. Each case sets up the
 * simulated card with its faults, stores the page through Store, images it with Image, and then
 * checks the end-of-page statuses, the notices and the films. NewFilms reports a sidecar once
 * only, so a case calls it a single time, after its job.
 */
#include "plugins/devices/testing/module_road.h"

#include <cctype>

#include "harness/page_file_factory.h"

namespace vq::devtest {

namespace {

using harness::PAGE_FILE_FAX;
using harness::PAGE_FILE_TIFF;

kz::testing::TestPage TextPage(int width, int height, uint32_t seed)
{
    // Films are compared byte for byte, so stray bits past the page's width would count as a
    // difference.
    auto page = kz::testing::make_text_page(width, height, seed);
    page.clear_padding();
    return page;
}

}  // namespace

std::string TypeRowName(const ::testing::TestParamInfo<TypeRow>& info)
{
    std::string name = std::string(info.param.card) + "_" + info.param.type;
    // Test names must be unique, so two types of a card may not differ in punctuation alone: "A-1"
    // and "A 1" both end as A_1. The cast keeps a negative char out of isalnum, which is undefined
    // for it.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

void ModuleRoad::ExpectTypeFilmed(const TypeRow& row)
{
    ExpectPageFilmed(row.card, row.type, module + "/" + row.type, row.format);
}

void ModuleRoad::ExpectPageFilmed(const std::string& card, const std::string& type, const std::string& model,
                                  const std::string& format, const Settings& settings)
{
    UseCard(card, model);
    const auto page = TextPage(1024, 700, 17);
    const fs::path stored = Store(page, format, 31);
    const int kind = format == "fax" ? PAGE_FILE_FAX : PAGE_FILE_TIFF;
    EXPECT_EQ(Image({{kind, stored}}, type, settings), std::vector<uint16_t>{0}) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u) << notices.texts;
    const Film& f = films[0];
    // The sidecar is checked before the film's path, so a failed page shows its own status line
    // first.
    EXPECT_NE(f.sidecar.find("status=ok"), std::string::npos) << f.sidecar;
    ASSERT_FALSE(f.path.empty()) << f.sidecar;
    EXPECT_EQ(f.width, 1024u);
    EXPECT_EQ(f.height, 700u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the path and not the 89600 bytes (128
    // a row, 700 rows).
    EXPECT_TRUE(f.rows == PageRows(page)) << f.path;
}

void ModuleRoad::ExpectMediaOutFailsItsPage(const std::string& type, const std::string& model, const std::string& text,
                                            const Settings& settings)
{
    UseCard("pci", model, "media-out page=2");
    const auto page = TextPage(256, 120, 9);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 33)};
    // One stored file serves as all three pages; the fault is set for page 2 alone, so the pages
    // around it show that the job goes on.
    const auto statuses = Image({road, road, road}, type, settings);
    ASSERT_EQ(statuses.size(), 3u) << notices.texts;
    EXPECT_EQ(statuses[0], 0);
    EXPECT_NE(statuses[1], 0);
    EXPECT_EQ(statuses[2], 0) << notices.texts;
    EXPECT_NE(notices.texts.find(text), std::string::npos) << notices.texts;
    const auto films = NewFilms();
    // The failed page still leaves a sidecar, hence three entries, the middle one without a path.
    // The indexes rely on sidecar names sorting in page order.
    ASSERT_EQ(films.size(), 3u);
    EXPECT_TRUE(films[0].rows == PageRows(page));
    EXPECT_TRUE(films[1].path.empty());
    EXPECT_NE(films[1].sidecar.find("status=failed: media out"), std::string::npos) << films[1].sidecar;
    EXPECT_TRUE(films[2].rows == PageRows(page));
}

void ModuleRoad::ExpectBusyRecorderWaits(const std::string& type, const std::string& model, const Settings& settings)
{
    UseCard("pair", model, "busy count=4 page=1");
    const auto page = TextPage(320, 200, 11);
    const fs::path stored = Store(page, "fax", 34);
    // The wait for the recorder has to end within the 60 s that the job runner gives a page.
    EXPECT_EQ(Image({{PAGE_FILE_FAX, stored}}, type, settings), std::vector<uint16_t>{0}) << notices.texts;
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 1u);
    EXPECT_TRUE(films[0].rows == PageRows(page)) << films[0].sidecar;
}

void ModuleRoad::ExpectIoErrorFailsItsPage(const std::string& type, const std::string& model,
                                           const Settings& settings)
{
    UseCard("pci", model, "io-error line=150 page=1");
    const auto page = TextPage(1024, 400, 13);
    const RoadPage road{PAGE_FILE_TIFF, Store(page, "tiff", 35)};
    const auto statuses = Image({road, road}, type, settings);
    ASSERT_EQ(statuses.size(), 2u) << notices.texts;
    EXPECT_EQ(statuses[0], 0x3FFE) << notices.texts;
    EXPECT_EQ(statuses[1], 0) << notices.texts;
    EXPECT_NE(notices.texts.find("Write fault"), std::string::npos) << notices.texts;  // 6/13
    const auto films = NewFilms();
    ASSERT_EQ(films.size(), 2u);
    EXPECT_TRUE(films[0].path.empty());
    EXPECT_NE(films[0].sidecar.find("status=failed: I/O error at line 150"), std::string::npos) << films[0].sidecar;
    EXPECT_TRUE(films[1].rows == PageRows(page)) << films[1].sidecar;
}

}  // namespace vq::devtest
