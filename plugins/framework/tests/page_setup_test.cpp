/*
 * Runs ComputePageImage over a table of page layouts and compares margins, feeds and totals with
 * worked values. Each case starts from the same plain page, changes a few inputs through its
 * adjust function, and names either an error code or the ten expected fields. In the expected
 * totals pw is left margin, print width and right margin added up, and ph is pre feed, top margin,
 * print height, bottom margin and post feed. Margins may be negative, which cuts image pixels from
 * the total.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/framework/page_setup.h"

namespace vq::plugin::test {
namespace {

// 100 dpi on a device of 10 by 20 inches: 992 pixels (rounded down to 32) by 2000 lines.
struct PageSetupCase {
    std::string name;
    // Edits the plain page's records in place before the computation; captureless lambdas convert
    // to this pointer type.
    void (*adjust)(PageRecord& page, deviceCapabilities& device, FrameworkSettings& settings, PageSetupInput& input);
    // When this is not 0 the result fields are not compared, so such cases leave expected empty.
    int32_t error;
    // left, right, top, bottom, printWidth, printHeight, pre, post, pw, ph
    std::vector<int32_t> expected;
};

// The order here must stay that of PageSetupCase::expected, since the two lists are compared
// position by position.
std::vector<int32_t> Fields(const devaccess::PageImageParams& p)
{
    return {p.leftMargin, p.rightMargin, p.topMargin, p.bottomMargin, p.printWidth, p.printHeight,
            p.preRaster, p.postRaster, p.pw, p.ph};
}

TEST(PageSetup, MarginsClippingAndFeedsFoldIntoTheDevicesTotals)
{
    using P = PageRecord;
    using D = deviceCapabilities;
    using S = FrameworkSettings;
    using I = PageSetupInput;
    const std::vector<PageSetupCase> cases = {
        {"plain page", [](P&, D&, S&, I&) {}, 0, {0, 0, 0, 0, 320, 100, 0, 0, 320, 100}},
        {"gripper moves the left margin to the right", [](P& p, D&, S&, I& i) {
             // The gripper takes 64 of the 128 pixels and gives them to the right margin, so the
             // total stays 64 + 320 + 64 = 448.
             p.LeftMargin = 128;
             i.gripperPixels = 64;
         }, 0, {64, 64, 0, 0, 320, 100, 0, 0, 448, 100}},
        {"gripper wider than the left margin moves the page by the margin only", [](P& p, D&, S&, I& i) {
             // Only the 32 pixels of left margin can move, however wide the gripper is.
             p.LeftMargin = 32;
             i.gripperPixels = 352;
         }, 0, {0, 32, 0, 0, 320, 100, 0, 0, 352, 100}},
        {"gripper on a page without a left margin moves nothing", [](P&, D&, S&, I& i) { i.gripperPixels = 352; },
         0, {0, 0, 0, 0, 320, 100, 0, 0, 320, 100}},
        {"data width rounded up", [](P& p, D&, S&, I&) { p.DataWidth = 300; }, 0,
         {0, 0, 0, 0, 320, 100, 0, 0, 320, 100}},
        {"ignored positive right margin", [](P& p, D&, S&, I&) { p.RightMargin = 64; }, 0,
         {0, 0, 0, 0, 320, 100, 0, 0, 320, 100}},
        {"negative right margin kept", [](P& p, D&, S&, I&) { p.RightMargin = -64; }, 0,
         {0, -64, 0, 0, 320, 100, 0, 0, 256, 100}},
        {"excess within the right margin", [](P& p, D&, S& s, I&) {
             // 960 + 64 = 1024 is 32 more than the 992 available, and the right margin absorbs it:
             // 64 - 32 = 32.
             s.ignoreRightMargin = false;
             p.DataWidth = 960;
             p.RightMargin = 64;
         }, 0, {0, 32, 0, 0, 960, 100, 0, 0, 992, 100}},
        {"excess cuts image pixels", [](P& p, D&, S&, I&) { p.DataWidth = 1024; }, 0,
         {0, -32, 0, 0, 1024, 100, 0, 0, 992, 100}},
        {"left margin rounded up and folded", [](P& p, D&, S&, I&) { p.LeftMargin = 40; }, 0,
         {64, 0, 0, 0, 320, 100, 0, 0, 384, 100}},
        {"left margin beyond the width", [](P& p, D&, S&, I&) { p.LeftMargin = 1024; }, 7, {}},
        {"negative left margin wider than the image", [](P& p, D&, S&, I&) { p.LeftMargin = -352; }, 9, {}},
        {"disable clipping zeroes negative margins", [](P& p, D&, S& s, I&) {
             // The width limit is lifted too: 1024 pixels stay whole although the device has 992.
             s.disableClipping = true;
             p.LeftMargin = -352;
             p.TopMargin = -5;
             p.DataWidth = 1024;
         }, 0, {0, 0, 0, 0, 1024, 100, 0, 0, 1024, 100}},
        {"feeds and top margin", [](P& p, D&, S&, I&) {
             // The total is 10 + 5 + 100 + 20 = 135 lines; the bottom margin adds nothing.
             p.PrePageFeed = 10;
             p.PostPageFeed = 20;
             p.TopMargin = 5;
             p.BottomMargin = 7;  // ignored
         }, 0, {0, 0, 5, 0, 320, 100, 10, 20, 320, 135}},
        {"negative feeds are none", [](P& p, D&, S&, I&) { p.PrePageFeed = -10; }, 0,
         {0, 0, 0, 0, 320, 100, 0, 0, 320, 100}},
        {"across the media: no feeds", [](P& p, D& d, S&, I&) {
             d.kindWord = KIND_ACROSS_MEDIA;
             p.PrePageFeed = 10;
             p.PostPageFeed = 20;
         }, 0, {0, 0, 0, 0, 320, 100, 0, 0, 320, 100}},
        {"post feed takes the rest of the length", [](P& p, D&, S&, I&) {
             // 1900 image lines leave 100 of the 2000, so the post feed shrinks from 200 to 100.
             p.ImageHeight = 1900;
             p.PostPageFeed = 200;
         }, 0, {0, 0, 0, 0, 320, 1900, 0, 100, 320, 2000}},
        {"bottom margin takes the rest", [](P& p, D&, S& s, I&) {
             // The bottom margin is served before the post feed: 50 + 1900 leaves 50 lines, which
             // the margin uses up, and the feed gets 0.
             s.ignoreBottomMargin = false;
             p.ImageHeight = 1900;
             p.TopMargin = 50;
             p.BottomMargin = 100;
             p.PostPageFeed = 30;
         }, 0, {0, 0, 50, 50, 320, 1900, 0, 0, 320, 2000}},
        {"image lines cut at the length", [](P& p, D&, S&, I&) {
             // Pre feed and top margin keep their 15 lines, so the image is cut from 1990 to 1985
             // and no post feed remains.
             p.ImageHeight = 1990;
             p.TopMargin = 5;
             p.PrePageFeed = 10;
             p.PostPageFeed = 20;
         }, 0, {0, 0, 5, 0, 320, 1985, 10, 0, 320, 2000}},
        {"top margin and feed beyond the length", [](P& p, D&, S&, I&) {
             // 1990 + 10 uses up all 2000 lines and leaves none for the image, which is an error
             // and not an empty page.
             p.TopMargin = 1990;
             p.PrePageFeed = 10;
         }, 8, {}},
        {"width from the dialog", [](P& p, D&, S&, I& i) {
             // The dialog's width replaces the device's 992 as the limit, so 512 - 480 = 32 pixels
             // are cut through a negative right margin.
             i.maxWidthPoints = 360;  // 500 pixels, 480 after rounding
             p.DataWidth = 512;
         }, 0, {0, -32, 0, 0, 512, 100, 0, 0, 480, 100}},
        {"centred across", [](P& p, D&, S&, I& i) {
             i.centring = true;
             p.MediaCenterPageWidth = 1;
             p.MediaWidth = 1000;  // (1000 - 320) / 2 = 340, rounded up to 352
         }, 0, {352, 0, 0, 0, 320, 100, 0, 0, 672, 100}},
        {"centring not asked", [](P& p, D&, S&, I&) {
             p.MediaCenterPageWidth = 1;
             p.MediaWidth = 1000;
         }, 0, {0, 0, 0, 0, 320, 100, 0, 0, 320, 100}},
        {"centred along a device across the media", [](P& p, D& d, S&, I& i) {
             // Here the media width runs along the page, so centring yields a top margin of 100
             // lines and the left margin stays 0.
             i.centring = true;
             d.kindWord = KIND_ACROSS_MEDIA;
             p.MediaCenterPageWidth = 1;
             p.MediaWidth = 300;  // (300 - 100) / 2 along the page
         }, 0, {0, 0, 100, 0, 320, 100, 0, 0, 320, 200}},
    };
    for (const PageSetupCase& c : cases) {
        PageRecord page{};
        page.XResolution = 100;
        page.YResolution = 100;
        page.ImageWidth = 320;
        page.DataWidth = 320;
        page.ImageHeight = 100;
        deviceCapabilities device{};
        device.maxWidth = 10.0f;
        device.maxLength = 20.0f;
        FrameworkSettings settings;
        settings.topMarginColor = 0x5A;
        // The input holds pointers to the records, so what adjust changes afterwards is still what
        // ComputePageImage reads.
        PageSetupInput input{&page, &device, 0, 0, false, &settings};
        c.adjust(page, device, settings, input);
        devaccess::PageImageParams params{};
        EXPECT_EQ(ComputePageImage(input, &params), c.error) << c.name;
        if (c.error == 0) {
            EXPECT_EQ(Fields(params), c.expected) << c.name;
            // The OR is 0 only if all four fields are 0: margins are reported through the
            // long-named fields alone.
            EXPECT_EQ(params.tm | params.lm | params.rm | params.bm, 0) << c.name;
            EXPECT_EQ(params.topMarginColor, 0x5A) << c.name;
            EXPECT_EQ(params.paramsVersion, '$') << c.name;
            EXPECT_EQ(params.recordSize, 216u) << c.name;
            EXPECT_EQ(params.maxMarginBuffer, 4194304) << c.name;
        }
    }
}

}  // namespace
}  // namespace vq::plugin::test
