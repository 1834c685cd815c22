// The plug-in device's header merge and media accounting: setup choice, page size and
// line width, the setup's attributes, media sizes, feeds and cuts, the media check, the
// media booked at the end of a page, and the product line's address options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "harness/imager_setup.h"
#include "harness/media_cassette.h"
#include "wait_idle.h"

namespace vq::harness {
namespace {

using test::DeviceFixture;

const std::string kResolutionWarning = "log << Warning: Page resolution different from Setup resolution  >>";
const std::string kTakeupWarning = "log << Warning: Takeup cassette must be cleared after a cut >>";
const std::string kMediaLowWarning = "log << Warning: Cassette media low >>";

// A page of the given size at 2400 dpi, as a page-file reader leaves its record.
CAPageImage make_page(int width, int height, float xres = 2400.0f, float yres = 2400.0f)
{
    CAPageImage page;
    page.SetImageWidth(width);
    page.SetImageHeight(height);
    page.SetDataWidth(width);
    page.SetXResolution(xres);
    page.SetYResolution(yres);
    page.SetColorType(1);
    page.SetColorBits(1, 0, 0, 0);
    page.SetColorName("black");
    return page;
}

class MergeTest : public DeviceFixture {
protected:
    // A device on the recorder with its media bookkeeping on and 0.5 inches of feed
    // between pages: a page of 1200 lines at 2400 dpi takes 1.0 inch.
    CAPluginDevice& Device(float cassette = 100.0f)
    {
        CAImagerConfig* config = AddImager("Imager", cassette);
        config->feedLengthBetweenPage = 0.5f;
        Configure(*config);
        EXPECT_EQ(device.Create(db.get(), "Imager", nullptr), 1);
        monitor.Clear();
        return device;
    }
    virtual void Configure(CAImagerConfig&) {}

    // One page through the setup choice and the merge, and, when it merged, its end.
    int Page(CAPageImage page, int aborted = 0)
    {
        device.SetPageSetup(&page, 0, nullptr, nullptr, 0);
        const int merged = device.MergePageHeader(device.DeviceConfig(), device.CurrentSetup(), &page);
        if (merged)
            device.UpdateMedia(aborted);
        return merged;
    }

    CAPluginDevice device;
};

// ---------------------------------------------------------------------------------
// Setup choice, page size and line width

TEST_F(MergeTest, TheSetupIsChosenByNameOrNumber)
{
    CAImagerConfig* config = AddImager();
    config->AddImagerSetup("PSet 12", nullptr, 1);
    config->AddImagerSetup("PSet  4", nullptr, 1);
    config->AddImagerSetup("Film", nullptr, 1);
    ASSERT_EQ(device.Create(db.get(), "Imager", nullptr), 1);
    const CAImagerConfig* mine = device.DeviceConfig();
    auto page = make_page(1000, 100);

    struct Case {
        const char* name;
        int number;
        const char* chosen;
        int setupNumber;
    } cases[] = {
        {"Film", 7, "Film", 7},
        {"PSet 12", -1, "PSet 12", 12},
        {"Missing", 3, "", 3},
        {nullptr, 4, "PSet  4", 4},
        {nullptr, -5, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(device.SetPageSetup(&page, 0, nullptr, c.name, c.number), 1);
        EXPECT_EQ(device.CurrentSetup(), mine->LookupSetup(c.chosen, 0));
        EXPECT_EQ(device.SetupNumber(), c.setupNumber);
    }

    CAPluginDevice bare;
    ASSERT_EQ(bare.Create(plugin, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(bare.SetPageSetup(&page, 0, nullptr, "Film", 7), 1);
    EXPECT_EQ(bare.CurrentSetup(), nullptr);
    EXPECT_EQ(bare.SetupNumber(), -1);
}

TEST_F(MergeTest, AResolutionOffByMoreThanOneDotIsLogged)
{
    CAPluginDevice& d = Device();
    CAImagerSetup* setup = d.DeviceConfig()->LookupSetup("", 0);
    ASSERT_NE(setup, nullptr);
    ASSERT_EQ(setup->overrideJob, 1);
    struct Case {
        float setupX;
        float setupY;
        size_t warnings;
    } cases[] = {{2400.6f, 2400.0f, 0}, {2401.5f, 2400.0f, 1}, {2400.0f, 2398.9f, 1}, {2400.0f, 2400.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setupX);
        monitor.Clear();
        setup->page.SetXResolution(c.setupX);
        setup->page.SetYResolution(c.setupY);
        auto page = make_page(1000, 100);
        d.SetPageSetup(&page, 0, nullptr, nullptr, 0);
        EXPECT_EQ(monitor.Events(kResolutionWarning).size(), c.warnings);
    }
    // Only a setup that overrides the job compares.
    monitor.Clear();
    setup->page.SetXResolution(2500);
    setup->overrideJob = 0;
    auto page = make_page(1000, 100);
    d.SetPageSetup(&page, 0, nullptr, nullptr, 0);
    EXPECT_TRUE(monitor.Events().empty());
}

TEST_F(MergeTest, TheLineWidthFollowsTheColourModel)
{
    CAPluginDevice& d = Device();
    struct Case {
        int colorType;
        int bits;
        int width;
        int dataWidth;
    } cases[] = {
        {1, 1, 1001, 1024},   {2, 8, 1001, 8032},   {3, 8, 100, 2400},  {3, -6, 100, 800},
        {4, 8, 100, 3200},    {5, 8, 101, 832},     {6, 1, 1001, 1024}, {7, 1, 1001, 1024},
        {5, 0, 100, 0},       {6, -8, 100, 0},      {4, 8, 0x7FFFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.colorType << "/" << c.bits);
        auto page = make_page(c.width, 10);
        page.SetColorType(c.colorType);
        page.SetColorBits(c.bits, c.bits, c.bits, c.bits);
        d.SetPageSetup(&page, 0, nullptr, nullptr, 0);
        EXPECT_EQ(page.GetDataWidth(), c.dataWidth);
    }
}

TEST_F(MergeTest, AMissingPageSizeComesFromTheSetter)
{
    CAPluginDevice& d = Device();  // a setter 14 inches wide, of no fixed length
    struct Case {
        float resolution;
        int width;
        int height;
    } cases[] = {{2400.0f, 33600, 11000}, {300.0f, 8500, 11000}, {1200.5f, 16807, 11000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        auto page = make_page(0, 0, c.resolution, c.resolution);
        d.SetPageSetup(&page, 0, nullptr, nullptr, 0);
        EXPECT_EQ(page.GetImageWidth(), c.width);
        EXPECT_EQ(page.GetImageHeight(), c.height);
        EXPECT_EQ(page.GetDataWidth(), (c.width + 31) / 32 * 32);
    }
}

// ---------------------------------------------------------------------------------
// The setup's attributes

TEST_F(MergeTest, ASetupThatOverridesTheJobGivesItsAttributes)
{
    CAPluginDevice& d = Device();
    CAImagerSetup* setup = d.DeviceConfig()->LookupSetup("", 0);
    CAPageImage& s = setup->page;
    s.SetXResolution(1200.7f);
    s.SetYResolution(1800.2f);
    s.SetImageNegate(1);
    s.SetMarginNegate(1);
    s.SetExposure(42);
    s.SetOutputAttributes(0x15);
    s.SetLeftMargin(11);
    s.SetRightMargin(12);
    s.SetTopMargin(13);
    s.SetBottomMargin(14);
    // Each pair of flags differs, so that fields taken from each other's places show.
    s.SetCentrePageOnMedia(1);
    s.SetCentrePageOnMediaLength(0);
    s.SetTrimThePage(0);
    s.SetInsertSheet(1);
    s.SetNoCopies(3);
    int settings = 0;
    s.SetPluginParams(&settings);

    for (int overrideJob : {1, 0}) {
        SCOPED_TRACE(overrideJob);
        setup->overrideJob = overrideJob;
        auto page = make_page(1000, 1200);
        page.SetJobName("7. Poster");
        ASSERT_EQ(d.MergePageHeader(d.DeviceConfig(), setup, &page), 1);
        const CAPageImage& w = d.GetPage();
        EXPECT_EQ(w.GetJobName(), "7. Poster");
        EXPECT_EQ(w.GetImageWidth(), 1000);
        if (overrideJob) {
            EXPECT_EQ(w.GetXResolution(), 1200);
            EXPECT_EQ(w.GetXResFrac(), 0.0f);
            EXPECT_EQ(w.GetYResolution(), 1800);
            EXPECT_EQ(w.GetYResFrac(), 0.0f);
            EXPECT_EQ(w.GetImageNegate(), 1);
            EXPECT_EQ(w.GetMarginNegate(), 1);
            EXPECT_EQ(w.GetExposure(), 42);
            EXPECT_EQ(w.GetOutputAttributes(), 0x15);
            EXPECT_EQ(w.GetLeftMargin(), 11);
            EXPECT_EQ(w.GetRightMargin(), 12);
            EXPECT_EQ(w.GetTopMargin(), 13);
            EXPECT_EQ(w.GetBottomMargin(), 14);
            EXPECT_EQ(w.GetCentrePageOnMedia(), 1);
            EXPECT_EQ(w.GetCentrePageOnMediaLength(), 0);
            EXPECT_EQ(w.GetTrimThePage(), 0);
            EXPECT_EQ(w.GetInsertSheet(), 1);
            EXPECT_EQ(w.GetNoCopies(), 3);
            EXPECT_EQ(w.GetPluginParams(), &settings);
        } else {
            EXPECT_EQ(w.GetXResolution(), 2400);
            EXPECT_EQ(w.GetExposure(), 0);
            EXPECT_EQ(w.GetImageNegate(), 0);
            EXPECT_EQ(w.GetPluginParams(), nullptr);
        }
    }
}

TEST_F(MergeTest, ADeviceWithoutCassettesOnlyMergesTheSetup)
{
    CAPlugin* unlimited = LoadExtra("unlimited.so", "device Laser kind=0x4220 xres=600 yres=600 width=8.5 length=11\n",
                                    "Laser");
    ASSERT_NE(unlimited, nullptr);
    CAPluginConfigDB extraDb(&extra);
    CAImagerConfig* config = extraDb.AddImageDevice("Laser", "Laser", "Laser", "a", "Test");
    ASSERT_NE(config, nullptr);
    config->disableMM = 0;
    config->disableCM = 0;
    config->cutAfterJob = 1;
    config->feedLengthBetweenPage = 2.0f;
    CAImagerSetup* setup = config->LookupSetup("", 0);
    setup->overrideJob = 1;
    setup->page.SetExposure(9);
    test::RecordingMonitor laserMonitor;
    unlimited->RegisterMonitor(&laserMonitor);
    ASSERT_EQ(device.Create(&extraDb, "Laser", nullptr), 1);
    laserMonitor.Clear();

    auto page = make_page(1000, 1200);
    page.SetMediaWidth(77);
    page.SetPrePageFeed(5);
    ASSERT_EQ(device.MergePageHeader(device.DeviceConfig(), device.DeviceConfig()->LookupSetup("", 0), &page), 1);
    const CAPageImage& w = device.GetPage();
    EXPECT_EQ(w.GetExposure(), 9);
    EXPECT_EQ(w.GetMediaWidth(), 77);
    EXPECT_EQ(w.GetPrePageFeed(), 5);
    EXPECT_EQ(w.GetMediaSelect(), 0);
    EXPECT_EQ(w.GetCutAfterPage(), 0);
    EXPECT_EQ(device.DeviceConfig()->pagesSinceCut, 0u);
    EXPECT_EQ(device.MediaUsed(), 0.0f);
    device.UpdateMedia(0);
    EXPECT_TRUE(laserMonitor.Events().empty());
    device.Close();
    unlimited->UnregisterMonitor(&laserMonitor);
}

TEST_F(MergeTest, AVariableResolutionDeviceScalesThePage)
{
    CAPlugin* scaler = LoadExtra("scaler.so", "device Scaler kind=0x8220 reckind=2 flagsa=0x80000000 width=20\n",
                                 "Scaler");
    ASSERT_NE(scaler, nullptr);
    CAPluginConfigDB extraDb(&extra);
    CAImagerConfig* config = extraDb.AddImageDevice("Scaler", "Scaler", "Scaler", "a", "Test");
    ASSERT_NE(config, nullptr);
    ASSERT_TRUE(config->HasVariableResolution());
    CAImagerSetup* setup = config->LookupSetup("", 0);
    setup->overrideJob = 0;
    setup->scaleEnable = 1;
    setup->xscaleFactor = 5;    // 0.5 % smaller
    setup->yscaleFactor = 10;
    ASSERT_EQ(device.Create(&extraDb, "Scaler", nullptr), 1);
    auto page = make_page(1000, 1200);
    ASSERT_EQ(device.MergePageHeader(device.DeviceConfig(), device.DeviceConfig()->LookupSetup("", 0), &page), 1);
    EXPECT_EQ(device.GetPage().GetXResolution(), 2388);
    EXPECT_NEAR(device.GetPage().GetXResFrac(), 0.0f, 1e-3);
    EXPECT_EQ(device.GetPage().GetYResolution(), 2376);
    // The media sizes follow the scaled resolution.
    EXPECT_EQ(device.GetPage().GetMediaWidth(), 20 * 2388);
}

// ---------------------------------------------------------------------------------
// Media sizes, feeds and the page's length

TEST_F(MergeTest, CrossFeedDrumsMeasureThePageAcross)
{
    struct Case {
        const char* kind;
        float used;
    } cases[] = {{"0x3440", 21.5f}, {"0x1440", 11.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string name = std::string("Drum") + c.kind;
        CAPlugin* drum = LoadExtra(name + ".so", "device " + name + " kind=" + c.kind + " width=40 length=60\n", name);
        ASSERT_NE(drum, nullptr);
        CAPluginConfigDB extraDb(&extra);
        CAImagerConfig* config = extraDb.AddImageDevice("Drum", name.c_str(), name.c_str(), "a", "Test");
        ASSERT_NE(config, nullptr);
        config->feedLengthBetweenPage = 0.5f;
        CACassette* cassette = config->LookupCassette("Cassette  1");
        ASSERT_NE(cassette, nullptr);
        cassette->width = 30;
        cassette->height = 20;
        CAImagerSetup* setup = config->LookupSetup("", 0);
        setup->overrideJob = 0;
        CAPluginDevice drumDevice;
        ASSERT_EQ(drumDevice.Create(&extraDb, "Drum", nullptr), 1);
        auto page = make_page(12000, 5000, 1200.0f, 2400.0f);
        page.SetLeftMargin(600);
        page.SetRightMargin(600);
        ASSERT_EQ(drumDevice.MergePageHeader(drumDevice.DeviceConfig(),
                                             drumDevice.DeviceConfig()->LookupSetup("", 0), &page),
                  1);
        const CAPageImage& w = drumDevice.GetPage();
        EXPECT_EQ(w.GetMediaWidth(), 30 * 2400);
        EXPECT_EQ(w.GetMediaHeight(), 20 * 1200);
        EXPECT_EQ(w.GetPrePageFeed(), 300);
        EXPECT_EQ(w.GetPostPageFeed(), 300);
        EXPECT_FLOAT_EQ(drumDevice.MediaUsed(), c.used);  // full drum: across the media; part drum: the image
    }
}

TEST_F(MergeTest, ARollFedPageTakesItsLengthAndFeeds)
{
    CAPluginDevice& d = Device();
    d.DeviceConfig()->feedPageAdjust = 0.25f;
    d.DeviceConfig()->LookupSetup("", 0)->overrideJob = 0;  // the page keeps its margins
    auto page = make_page(1000, 1200);
    page.SetTopMargin(240);
    page.SetBottomMargin(480);
    d.SetPageSetup(&page, 0, nullptr, nullptr, 0);
    ASSERT_EQ(d.MergePageHeader(d.DeviceConfig(), d.CurrentSetup(), &page), 1);
    const CAPageImage& w = d.GetPage();
    EXPECT_EQ(w.GetMediaSelect(), 1);
    EXPECT_EQ(w.GetMediaWidth(), 14 * 2400);  // the cassette is as wide as the setter
    EXPECT_EQ(w.GetMediaHeight(), 0);
    EXPECT_EQ(w.GetPrePageFeed(), 600);
    EXPECT_EQ(w.GetPostPageFeed(), 600);
    EXPECT_FLOAT_EQ(d.MediaUsed(), 1.55f);  // (1200 + 720 + 1200) / 2400 + 0.25
    EXPECT_EQ(monitor.Events(), std::vector<std::string>{"media 1 Imager|Cassette  1|Slot A 1.55 takeup=0 low=0"});

    // A page without a resolution has no length to book.
    auto unresolved = make_page(1000, 1200, 0.0f, 0.0f);
    ASSERT_EQ(d.MergePageHeader(d.DeviceConfig(), d.CurrentSetup(), &unresolved), 1);
    EXPECT_FLOAT_EQ(d.MediaUsed(), 0.25f);
}

// ---------------------------------------------------------------------------------
// Cuts

struct CutCase {
    const char* name;
    int cutAfterJob;
    int cutAfterPage;
    uint32_t cutAfterPageCount;
    int minimumCut;
    float minimumCutLength;
    int maximumCut;
    float maximumCutLength;
    int pageCut;  // the pages' own CutAfterPage
    std::vector<int> cuts;
};

void PrintTo(const CutCase& c, std::ostream* out)
{
    *out << c.name;
}

class CutTest : public MergeTest, public ::testing::WithParamInterface<CutCase> {
protected:
    void Configure(CAImagerConfig& config) override
    {
        const CutCase& c = GetParam();
        config.takeupOLP = 1;
        config.cutAfterJob = c.cutAfterJob;
        config.cutAfterPage = c.cutAfterPage;
        config.cutAfterPageCount = c.cutAfterPageCount;
        config.minimumCut = c.minimumCut;
        config.minimumCutLength = c.minimumCutLength;
        config.maximumCut = c.maximumCut;
        config.maximumCutLength = c.maximumCutLength;
    }
};

TEST_P(CutTest, CutsFallOnThePagesTheRulesSay)
{
    const CutCase& c = GetParam();
    CAPluginDevice& d = Device();
    std::vector<int> cuts;
    for (size_t i = 0; i < c.cuts.size(); ++i) {
        auto page = make_page(1000, 1200);  // 1.0 inch with its feeds
        page.SetCutAfterPage(c.pageCut);
        ASSERT_EQ(Page(page), 1);
        cuts.push_back(d.GetPage().GetCutAfterPage());
    }
    EXPECT_EQ(cuts, c.cuts);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CutTest,
    ::testing::Values(
        // The third page after the last cut; the first two keep their own.
        CutCase{"after_two_pages", 0, 1, 2, 0, 0, 0, 0, 0, {0, 0, 1, 0, 0, 1}},
        CutCase{"after_two_pages_keeping_own_cuts", 0, 1, 2, 0, 0, 0, 0, 1, {1, 1, 1, 1, 1, 1}},
        CutCase{"after_every_page_of_the_job", 1, 0, 0, 0, 0, 0, 0, 0, {1, 1, 1}},
        CutCase{"beyond_the_longest_piece", 0, 0, 0, 0, 0, 1, 2.5f, 0, {0, 0, 1, 0, 0, 1}},
        CutCase{"not_before_the_shortest_piece", 0, 1, 0, 1, 2.5f, 0, 0, 0, {0, 0, 1, 0, 0, 1}},
        // A page's own cut gives way to a rule that does not allow it yet.
        CutCase{"own_cut_held_back", 1, 0, 0, 1, 1.5f, 0, 0, 1, {0, 1, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MergeTest, TheCutFeedIsAddedToARollFedCut)
{
    CAPluginDevice& d = Device();
    d.DeviceConfig()->takeupOLP = 1;
    d.DeviceConfig()->cutAfterJob = 1;
    d.DeviceConfig()->feedCutAdjust = 0.75f;
    ASSERT_EQ(Page(make_page(1000, 1200)), 1);
    EXPECT_FLOAT_EQ(d.MediaUsed(), 1.75f);
    EXPECT_FLOAT_EQ(d.CurrentCassette()->length, 98.25f);
    EXPECT_EQ(monitor.Events(), (std::vector<std::string>{"media 1 Imager|Cassette  1|Slot A 1.75 takeup=0 low=0",
                                                          "media 3 Imager|Cassette  1|Slot A 1.75 takeup=0 low=0"}));
}

// ---------------------------------------------------------------------------------
// The media check and the media booked

TEST_F(MergeTest, NotEnoughMediaRefusesThePageAndBooksNothing)
{
    CAPluginDevice& d = Device(10.0f);
    ASSERT_EQ(device.StartJob(1, nullptr, "Job", nullptr), 1);
    auto page = make_page(1000, 24000);  // 10 inches, and 0.5 of feeds
    probe->clear();
    EXPECT_EQ(d.StartOutput(&page, 0, 0), 0);
    EXPECT_EQ(d.GetLastError(), PD_ERROR_NOT_ENOUGH_MEDIA);
    EXPECT_EQ(monitor.Events(), std::vector<std::string>{"media 2 Imager|Cassette  1|Slot A 10.50 takeup=0 low=0"});
    EXPECT_FLOAT_EQ(d.CurrentCassette()->length, 10.0f);
    EXPECT_EQ(d.DeviceConfig()->pagesSinceCut, 0u);
    EXPECT_EQ(d.DeviceConfig()->feedLengthSinceCut, 0.0f);
    EXPECT_TRUE(probe->calls().empty());
    EXPECT_EQ(d.GetState(), CAPluginDevice::PD_JOB_STARTED);

    // 9.5 inches fit.
    auto shorter = make_page(1000, 21600);
    EXPECT_EQ(Page(shorter), 1);
    EXPECT_FLOAT_EQ(d.CurrentCassette()->length, 0.5f);
}

TEST_F(MergeTest, TheSetupsCassetteMustBeInASlot)
{
    struct Case {
        int disableMM;
        int disableCM;
        uint32_t error;
    } cases[] = {{0, 0, PD_ERROR_NOT_ENOUGH_MEDIA}, {1, 0, PD_ERROR_NO_CASSETTE}, {1, 1, 0}};
    CAPluginDevice& d = Device();
    CAImagerSetup* setup = d.DeviceConfig()->LookupSetup("", 0);
    setup->cassette = "Cassette  2";  // exists, never loaded: no length left
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        d.DeviceConfig()->disableMM = c.disableMM;
        d.DeviceConfig()->disableCM = c.disableCM;
        auto page = make_page(1000, 1200);
        EXPECT_EQ(d.MergePageHeader(d.DeviceConfig(), setup, &page), c.error ? 0 : 1);
        if (c.error) {
            EXPECT_EQ(d.GetLastError(), c.error);
        }
    }
    // A setup without a cassette does not find an empty slot.
    setup->cassette.clear();
    d.DeviceConfig()->disableCM = 0;
    auto page = make_page(1000, 1200);
    EXPECT_EQ(d.MergePageHeader(d.DeviceConfig(), setup, &page), 0);
    EXPECT_EQ(d.GetLastError(), PD_ERROR_NO_CASSETTE);
}

struct EndCase {
    const char* name;
    int takeupOLP;
    int disableMM;
    int cut;
    int aborted;
    int warning;
    float warnLength;
    bool sent;
    int event;
    int clearTakeup;
    int mediaLow;
    float length;  // left in the cassette
    int enable;
    std::vector<std::string> logs;
};

void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.name;
}

class EndOfPageTest : public MergeTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndOfPageTest, BooksTheMediaAndReports)
{
    const EndCase& c = GetParam();
    CAPluginDevice& d = Device();
    CAImagerConfig* config = d.DeviceConfig();
    config->takeupOLP = c.takeupOLP;
    config->disableMM = c.disableMM;
    CACassette* cassette = config->LookupCassette("Cassette  1");
    cassette->warning = c.warning;
    cassette->warnLength = c.warnLength;
    auto page = make_page(1000, 4800);  // 2.5 inches with the feeds
    page.SetCutAfterPage(c.cut);
    // Counted before: the cut sets the counters back.
    config->pagesSinceCut = 4;
    ASSERT_EQ(Page(page, c.aborted), 1);
    const auto media = monitor.Events("media ");
    const std::string ended = media.empty() ? "" : media.back();
    if (c.sent) {
        char expected[128];
        std::snprintf(expected, sizeof expected, "media %d Imager|Cassette  1|Slot A 2.50 takeup=%d low=%d", c.event,
                      c.clearTakeup, c.mediaLow);
        EXPECT_EQ(ended, expected);
    } else {
        EXPECT_TRUE(ended.empty() || ended.rfind("media 1 ", 0) == 0) << ended;
    }
    EXPECT_FLOAT_EQ(cassette->length, c.length);
    EXPECT_EQ(config->enable, c.enable);
    EXPECT_EQ(config->pagesSinceCut, c.cut ? 0u : 5u);
    std::vector<std::string> logs = monitor.Events("log ");
    EXPECT_EQ(logs, c.logs);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, EndOfPageTest,
    ::testing::Values(
        EndCase{"ended", 1, 0, 0, 0, 0, 0, true, 3, 0, 0, 97.5f, 1, {}},
        EndCase{"aborted", 1, 0, 0, 1, 0, 0, true, 4, 0, 0, 100.0f, 1, {}},
        EndCase{"cut_with_takeup", 1, 0, 1, 0, 0, 0, true, 3, 0, 0, 97.5f, 1, {}},
        EndCase{"cut_without_takeup", 0, 0, 1, 0, 0, 0, true, 3, 1, 0, 97.5f, 0, {kTakeupWarning}},
        EndCase{"media_low", 1, 0, 0, 0, 1, 98.0f, true, 3, 0, 1, 97.5f, 1, {kMediaLowWarning}},
        EndCase{"warning_off", 1, 0, 0, 0, 0, 98.0f, true, 3, 0, 0, 97.5f, 1, {}},
        EndCase{"bookkeeping_off", 1, 1, 0, 0, 0, 0, false, 0, 0, 0, 100.0f, 1, {}},
        // Without bookkeeping the take-up is still reported.
        EndCase{"bookkeeping_off_cut_without_takeup", 0, 1, 1, 0, 0, 0, true, 3, 1, 0, 100.0f, 0,
                {kTakeupWarning}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MergeTest, ADeviceDisabledByACutRefusesOutput)
{
    CAPluginDevice& d = Device();
    d.DeviceConfig()->cutAfterJob = 1;
    ASSERT_EQ(d.StartJob(1, nullptr, "Job", nullptr), 1);
    ASSERT_EQ(Page(make_page(1000, 1200)), 1);
    EXPECT_EQ(d.DeviceConfig()->enable, 0);
    auto page = make_page(1000, 1200);
    EXPECT_EQ(d.StartOutput(&page, 0, 0), 0);
    EXPECT_EQ(d.GetLastError(), PD_ERROR_DISABLED);
}

TEST_F(MergeTest, APageThatFailsToStartIsNotCounted)
{
    CAPluginDevice& d = Device();
    d.DeviceConfig()->takeupOLP = 1;
    d.DeviceConfig()->cutAfterPage = 1;
    d.DeviceConfig()->cutAfterPageCount = 2;
    ASSERT_EQ(d.StartJob(1, nullptr, "Job", nullptr), 1);
    probe->script("on 2 2 result -1\n");  // the plug-in refuses the second page
    auto page = TextPage(640, 1200, 3);
    std::vector<uint32_t> counted;
    std::vector<int> started;
    for (int i = 0; i < 4; ++i) {
        auto reader = FaxPage("p" + std::to_string(i) + ".fax", page, 2000);
        const int ok = d.StartOutput(reader.get(), 0, 0);
        started.push_back(ok);
        if (ok)
            ASSERT_TRUE(monitor.WaitEndPage());
        else
            EXPECT_EQ(d.GetLastError(), PD_ERROR_PAGE_START);
        ASSERT_TRUE(test::WaitIdle(d));
        counted.push_back(d.DeviceConfig()->pagesSinceCut);
    }
    EXPECT_EQ(started, (std::vector<int>{1, 0, 1, 1}));
    EXPECT_EQ(counted, (std::vector<uint32_t>{1, 1, 2, 0}));  // the cut falls on the third imaged page
    std::vector<std::string> cuts;
    for (const auto& call : probe->calls())
        if (call.rfind("2 job=", 0) == 0)
            cuts.push_back(call.substr(call.find(" cut="), 6));
    EXPECT_EQ(cuts, (std::vector<std::string>{" cut=0", " cut=0", " cut=0", " cut=1"}));
}

// ---------------------------------------------------------------------------------
// The product line's address options

// A product-line recorder (its file name makes it one) with two supply slots, punch
// stations, setups and a plate style.
constexpr const char* kPressScript =
    "device Press kind=0x8220 cfgx=1200 cfgy=1200 width=20 cassettes=2 flagsa=0x8000 plate=8\n";

class OptionsTest : public MergeTest {
protected:
    void SetUp() override
    {
        MergeTest::SetUp();
        press = LoadExtra("krtdev_press.so", kPressScript, "Press");
        ASSERT_NE(press, nullptr);
        productDb = std::make_unique<CAPluginConfigDB>(&extra);
        config = productDb->AddImageDevice("Press", "Press", "Press", "a", "Test");
        ASSERT_NE(config, nullptr);
        ASSERT_TRUE(config->IsKRTDEV());
        ASSERT_EQ(config->PunchStyle(), 2);
        ASSERT_EQ(config->PlateStyle(), 1);
        setup = config->LookupSetup("", 0);
        setup->psetPassThru = 0;
    }

    // The address after one page's merge and options.
    std::string Options(int setupNumber = 0)
    {
        CAPluginDevice d;
        EXPECT_EQ(d.Create(productDb.get(), "Press", nullptr), 1);
        auto page = make_page(1000, 1200, 1200.0f, 1200.0f);
        d.SetPageSetup(&page, 0, nullptr, nullptr, setupNumber);
        EXPECT_EQ(d.MergePageHeader(d.DeviceConfig(), d.CurrentSetup(), &page), 1);
        d.MapKRTDEVflags();
        return d.GetDeviceAddress();
    }

    CAPlugin* press = nullptr;
    std::unique_ptr<CAPluginConfigDB> productDb;
    CAImagerConfig* config = nullptr;
    CAImagerSetup* setup = nullptr;
};

TEST_F(OptionsTest, TheSlotBecomesOptionK)
{
    config->deviceAddress = "a:t5:s1";
    EXPECT_EQ(Options(), "a:t5:s1");  // no slot holds the setup's cassette
    ASSERT_EQ(productDb->LoadMediaCassette("Press", "Cassette  1", "Slot B", 50.0f), 1);
    EXPECT_EQ(Options(), "a:s1:k2");
}

TEST_F(OptionsTest, APassedThroughSetupBecomesOptionK)
{
    struct Case {
        uint32_t psetNumber;
        int psetOverride;
        int setupNumber;
        const char* address;
    } cases[] = {{7, 0, 3, "a:k7"}, {7, 1, 3, "a:k1007"}, {0, 0, 3, "a:k3"}, {0, 1, 5, "a:k1005"}};
    setup->psetPassThru = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        setup->psetNumber = c.psetNumber;
        setup->psetOverride = c.psetOverride;
        EXPECT_EQ(Options(c.setupNumber), c.address);
    }
}

TEST_F(OptionsTest, PunchStationsBecomeOptionP)
{
    setup->punchEnable = 1;
    setup->punchStn1 = "a";
    setup->punchStn2 = "off";
    setup->punchStn3 = "B";
    setup->punchDst1 = 0.5f;
    setup->punchDst2 = 1.0f;
    setup->punchDst3 = 2.0f;
    EXPECT_EQ(Options(), "a:pa600,,b2400");
    setup->punchStn2 = "OFF";
    setup->punchStn1 = "Off";
    EXPECT_EQ(Options(), "a:p,,b2400");
}

TEST_F(OptionsTest, PunchNumbersForOtherPunchStyles)
{
    CAPlugin* other = LoadExtra("krtdev_other.so", "device Other kind=0x8220 cfgx=1200 cfgy=1200 flagsa=0x4\n",
                                "Other");
    ASSERT_NE(other, nullptr);
    CAImagerConfig* c = productDb->AddImageDevice("Other", "Other", "Other", "a", "Test");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->PunchStyle(), 1);
    CAImagerSetup* s = c->LookupSetup("", 0);
    s->punchEnable = 1;
    s->punchNum = 3;
    for (int punchDefault : {0, 1}) {
        s->punchDefault = punchDefault;
        CAPluginDevice d;
        ASSERT_EQ(d.Create(productDb.get(), "Other", nullptr), 1);
        auto page = make_page(1000, 1200, 1200.0f, 1200.0f);
        d.SetPageSetup(&page, 0, nullptr, nullptr, 0);
        d.MergePageHeader(d.DeviceConfig(), d.CurrentSetup(), &page);
        d.MapKRTDEVflags();
        EXPECT_EQ(d.GetDeviceAddress(), punchDefault ? "a:p" : "a:p3");
    }
}

TEST_F(OptionsTest, APlateThicknessBecomesOptionZ)
{
    struct Case {
        float thickness;
        const char* address;
    } cases[] = {{0.3f, "a:z254,204,300"}, {6.0f, "a:z254,204,6"}, {0.0f, "a"}, {0.0155f, "a:z254,204,16"},
                 {1.0f, "a:z254,204,1000"}};
    CACassette* cassette = config->LookupCassette("Cassette  1");
    cassette->width = 10;
    cassette->height = 8;  // 203.2 mm
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thickness);
        cassette->thickness = c.thickness;
        EXPECT_EQ(Options(), c.address);
    }
}

}  // namespace
}  // namespace vq::harness
