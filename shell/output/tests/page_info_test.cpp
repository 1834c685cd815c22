// The Page Info dialog without its window: sizes and resolutions in every unit, the rows a
// recipe page hides, the last page's buttons, and the copy counts handed back.
#include "shell/output/page_info.h"

#include <gtest/gtest.h>

#include <fstream>

#include "output_fixture.h"
#include "shell/base/registry_settings.h"
#include "shell/output/page.h"
#include "shell/output/page_marks.h"

namespace vq::shell::test {
namespace {

// A page with the fields the dialog shows set directly; a recipe of two components when asked.
class InfoPage : public Page {
public:
    explicit InfoPage(bool recipe = false)
    {
        m_strName = recipe ? "Job 7" : "Page 1";
        m_nFileType = recipe ? PAGE_TYPE_RECIPE : PAGE_TYPE_FAX;
        m_nImageWidth = 30000;
        m_nDataWidth = 30016;
        m_nImageHeight = 24000;
        m_dXResolution = 2400;
        m_dYResolution = 2400;
        m_nNumberOfPages = 3;
        m_nSetupNumber = 4;
        m_strSetup = "PSet 4";
        m_strDevice = "Imager";
        m_nFileSize = 4502000;
        m_image.SetPageNumber(2);
        m_image.SetJobNumber(17);
        m_image.SetPluginDecompression(2000);
        m_image.SetNoCopies(3);
        m_image.SetCtCopies(1);
        m_bRecipe = recipe;
    }
    Page* Clone() const override { return new InfoPage(*this); }
    int SubPageCount() const override { return m_bRecipe ? 2 : 1; }
    Page* GetSubPage(Page* out, int index) const override
    {
        InfoPage component;
        component.m_strName = "component " + std::to_string(index + 1);
        component.m_dXResolution = 1200 * (index + 1);
        *out = component;
        return out;
    }
    // Its file at `path`, its status `status`.
    void PlaceAt(const fs::path& path, int status)
    {
        m_strFolder = path.parent_path().string() + "/";
        m_strFileName = path.filename().string();
        m_strPath = path.string();
        m_nStatus = status;
    }
    bool m_bRecipe = false;
};

using Info = OutputTest;

TEST_F(Info, SizesAndResolutionsInEveryUnit)
{
    const struct {
        int pixels;
        double resolution;
        int units;
        const char* text;
    } cases[] = {
        {19847, 2400, UNITS_MILLIMETERS, "210.05"},  // two-digit hundredths, rounded up
        {30000, 2400, UNITS_INCHES, "12.50"},
        {30000, 2400, UNITS_CENTIMETERS, "31.75"},
        {30000, 2400, UNITS_PIXELS, "30000"},
        {30000, 2400, 9, "30000"},  // an unknown unit counts pixels
        {800, 72, UNITS_POINTS, "800"},
        {800, 72, UNITS_PICAS, "66p8"},
        {1, 2400, UNITS_INCHES, "0.00"},
        {-30000, 2400, UNITS_INCHES, "-12.50"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CPageInfoDlg::SizeText(c.pixels, c.resolution, c.units), c.text) << c.pixels << " " << c.units;
    for (int units = UNITS_PIXELS; units <= UNITS_PICAS; ++units)
        EXPECT_EQ(CPageInfoDlg::SizeText(30000, 0, units), "") << units;
    EXPECT_EQ(CPageInfoDlg::ResolutionText(2400, RES_UNITS_DPI), "2400.00");
    EXPECT_EQ(CPageInfoDlg::ResolutionText(2540, RES_UNITS_DPCM), "1000.00");
    EXPECT_EQ(CPageInfoDlg::ResolutionText(2540, RES_UNITS_DPMM), "100.00");
    EXPECT_EQ(CPageInfoDlg::TypeText(PAGE_TYPE_FAX, 2000), "Fax Group 4");
    EXPECT_EQ(CPageInfoDlg::TypeText(PAGE_TYPE_FAX, 5), "Fax Unknown");
    EXPECT_EQ(CPageInfoDlg::TypeText(PAGE_TYPE_TIFF, 2000), "TIFF");
    EXPECT_EQ(CPageInfoDlg::TypeText(7, 0), "Unknown");
}

TEST_F(Info, APageShowsItsDataInTheChosenUnitsAndTheChoiceIsKept)
{
    ASSERT_TRUE(ShellRegSetString(nullptr, "Units", "Inches"));
    InfoPage page;
    CPageInfoDlg dialog;
    dialog.SetPage(page);
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.Control(IDC_INFO_UNITS).value, UNITS_INCHES);
    EXPECT_EQ(dialog.Control(IDC_INFO_RES_UNITS).value, RES_UNITS_DPI);  // none stored
    EXPECT_EQ(dialog.Control(IDC_INFO_WIDTH).text, "12.50");
    EXPECT_EQ(dialog.Control(IDC_INFO_DEPTH).text, "10.00");
    EXPECT_EQ(dialog.Control(IDC_INFO_XRES).text, "2400.00");
    EXPECT_EQ(dialog.Control(IDC_INFO_PAGE).text, "2 of 3");
    EXPECT_EQ(dialog.Control(IDC_INFO_TYPE).text, "Fax Group 4");
    EXPECT_EQ(dialog.Control(IDC_INFO_PSET).text, "4");  // a fax file shows its setup number
    EXPECT_EQ(dialog.Control(IDC_INFO_JOB_ID).text, "17");
    EXPECT_EQ(dialog.Control(IDC_INFO_FILE_SIZE).text, "4502000");
    EXPECT_EQ(dialog.Control(IDC_INFO_RATIO).text, "20.00:1");
    EXPECT_EQ(dialog.Control(IDC_INFO_COPIES_WANTED).text, "3");
    EXPECT_EQ(dialog.Control(IDC_INFO_COPIES_DONE).text, "1");
    EXPECT_TRUE(dialog.Control(IDC_INFO_NEXT).visible);
    EXPECT_FALSE(dialog.Control(IDC_INFO_COMPONENTS).visible);

    dialog.OnUnitsChange(UNITS_PICAS);
    dialog.OnResUnitsChange(RES_UNITS_DPMM);
    EXPECT_EQ(dialog.Control(IDC_INFO_WIDTH).text, "75p0");
    EXPECT_EQ(dialog.Control(IDC_INFO_XRES).text, "94.49");
    CPageInfoDlg next;
    next.SetPage(page);
    next.OnInitDialog();
    EXPECT_EQ(next.Control(IDC_INFO_UNITS).value, UNITS_PICAS);
    EXPECT_EQ(next.Control(IDC_INFO_RES_UNITS).value, RES_UNITS_DPMM);
}

TEST_F(Info, ARecipeHidesItsImageRowsAndListsItsComponents)
{
    InfoPage recipe(true);
    CPageInfoDlg dialog;
    dialog.SetPage(recipe);
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.Items(IDC_INFO_COMPONENTS), (std::vector<std::string>{"Recipe", "component 1", "component 2"}));
    EXPECT_TRUE(dialog.Control(IDC_INFO_COMPONENTS).visible);
    for (int hidden : {IDC_INFO_UNITS, IDC_INFO_WIDTH, IDC_INFO_XRES, IDC_INFO_RES_UNITS, IDC_INFO_PSET, IDC_INFO_RATIO})
        EXPECT_FALSE(dialog.Control(hidden).visible) << hidden;
    EXPECT_EQ(dialog.Control(IDC_INFO_TYPE).text, "Recipe");

    // A component shows as a page of its own; "Recipe" brings the recipe back.
    dialog.OnComponentChange(2);
    EXPECT_EQ(dialog.Control(IDC_INFO_TYPE).text, "Fax Group 4");
    EXPECT_TRUE(dialog.Control(IDC_INFO_WIDTH).visible);
    EXPECT_EQ(dialog.Control(IDC_INFO_XRES).text, "2400.00");
    EXPECT_FALSE(dialog.Control(IDC_INFO_COMPONENT_TIME).text.empty());
    dialog.OnComponentChange(0);
    EXPECT_FALSE(dialog.Control(IDC_INFO_WIDTH).visible);
    EXPECT_TRUE(dialog.Control(IDC_INFO_COMPONENT_TIME).text.empty());
}

// The status says what the page's own marks say, as the queue view shows them: a fact a
// start found, a held reason, a film no folder filed; what lies on disk beside a first
// imaging (its mark that its imaging is under way) is none of them.
TEST_F(Info, TheStatusSaysWhyThePageMayBeOnFilmOrWasHeld)
{
    const struct {
        const char* what;
        int status;
        PageMarks marks;
        const char* shown;
    } cases[] = {
        {"none", PAGE_STATUS_HELD, {}, "Held Queue"},
        {"held untold", PAGE_STATUS_HELD, {FilmMark::kNone, UntoldMark::kNotTold, 1},
         "Held Queue (its client was not told it was stored)"},
        {"held as its line was told", PAGE_STATUS_HELD, {FilmMark::kNone, UntoldMark::kMayNotHaveRead, 1},
         "Held Queue (its client may not have read that it was stored)"},
        {"may be on film", PAGE_STATUS_ACTIVE, {FilmMark::kMayBeOnFilm, UntoldMark::kNone, 1},
         "Active Queue (may already be on film)"},
        {"film begun, untold", PAGE_STATUS_COMPLETED, {FilmMark::kFilmBegun, UntoldMark::kNotTold, 1},
         "Completed Queue (may already be on film, perhaps whole; its client was not told it was stored)"},
        {"on film, not filed", PAGE_STATUS_HELD, {FilmMark::kOnFilm, UntoldMark::kNone, 1}, "Held Queue (on film, not filed)"},
    };
    const fs::path file = dir / "page.fax";
    std::ofstream(file) << "page";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The disk says a first imaging is under way: not the operator's to read.
        ASSERT_TRUE(WritePageMarks(file.string(), {FilmMark::kMayBeOnFilm, UntoldMark::kNone, 1}));
        InfoPage page;
        page.PlaceAt(file, c.status);
        page.SetMarks(c.marks);
        CPageInfoDlg dialog;
        dialog.SetPage(page);
        dialog.OnInitDialog();
        const std::string status = dialog.Control(IDC_INFO_STATUS).text;
        EXPECT_EQ(status.substr(0, status.find('\n')), c.shown);
    }
}

TEST_F(Info, TheLastPageClosesAndTheEditedCountsGoBack)
{
    CPageInfoDlg empty;
    int wanted = -1, done = -1;
    EXPECT_EQ(empty.GetCopies(wanted, done), 0);

    InfoPage page;
    CPageInfoDlg dialog;
    dialog.m_bLastPage = true;
    dialog.SetPage(page);
    dialog.OnInitDialog();
    EXPECT_FALSE(dialog.Control(IDC_INFO_NEXT).visible);
    dialog.StoreCopies("5", "2");
    ASSERT_EQ(dialog.GetCopies(wanted, done), 1);
    EXPECT_EQ(wanted, 5);
    EXPECT_EQ(done, 2);
    // The page shown was a copy: the queued page is the caller's to change.
    EXPECT_EQ(page.GetImage().GetNoCopies(), 3);
}

}  // namespace
}  // namespace vq::shell::test
