// The band ring's layout, its checks of what the engine says it rendered, the memory file
// that only grows, the engine's finishing of rendered lines and the colour requests of
// contone bands.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "adapters/cpsi/band_color.h"
#include "adapters/cpsi/band_ring.h"
#include "adapters/cpsi/psengine/band_pager.h"

namespace vq::cpsi::test {
namespace {

shell::DeviceParams Params(int bits, int colorKind, int width, int lineBytes, int planes = 0)
{
    shell::DeviceParams p{};
    p.bitsPerSample = bits;
    p.colorKind = colorKind;
    p.pageWidth = width;
    p.pageHeight = 100;
    p.bytesPerLine = lineBytes;
    p.linesPerBand = 16;
    p.words28[33 - 28] = planes;
    return p;
}

TEST(BandRingTest, GeometryFollowsTheRasterParameters)
{
    shell::DeviceParams sixLevels = Params(8, 1, 100, 100);
    sixLevels.valuesPerComponent[0] = 6;
    shell::DeviceParams separatedCmyk = Params(8, 3, 100, 400);
    separatedCmyk.planeMode = 2;
    // raster: the ring's line when it is not the device's.
    const struct {
        shell::DeviceParams params;
        PixelFormat format;
        uint32_t raster;
    } cases[] = {
        {Params(1, 0, 100, 16), PixelFormat::kMono, 0},    {Params(8, 0, 100, 100), PixelFormat::kGray, 0},
        {Params(8, 3, 100, 400), PixelFormat::kCMYK, 0},   {Params(8, 2, 100, 400), PixelFormat::kRGB, 0},
        {Params(8, 1, 100, 100), PixelFormat::kNone, 0},   // six-level RGB of no six levels
        {sixLevels, PixelFormat::kRGB, 400},               // rendered RGB, quantised by the module
        {Params(1, 3, 100, 16, 1), PixelFormat::kNone, 0}, // 1-bit planes
        {Params(8, 3, 100, 100, 1), PixelFormat::kPlanarCMYK, 0},
        {Params(8, 2, 100, 100, 1), PixelFormat::kPlanarRGB, 0},
        {Params(1, 2, 100, 16, 1), PixelFormat::kNone, 0},  // 1-bit RGB planes
        {Params(8, 2, 100, 96, 1), PixelFormat::kNone, 0},  // plane line shorter than the width
        // separated 1-bit plates: 8-bit ink planes, process and spot, in rows of 8 bytes
        {Params(1, 3, 100, 16), PixelFormat::kSeparations, 104},
        {Params(1, 3, 102, 16), PixelFormat::kSeparations, 104},
        {Params(1, 3, 104, 16), PixelFormat::kSeparations, 104},
        {Params(1, 3, 200, 16), PixelFormat::kNone, 0},    // plate line shorter than the width
        {Params(8, 3, 100, 100), PixelFormat::kSeparations, 104},  // separated gray plates
        {separatedCmyk, PixelFormat::kSeparations, 104},
        {Params(1, 0, 100, 8), PixelFormat::kNone, 0},     // line shorter than the width
        {Params(8, 3, 0, 0), PixelFormat::kNone, 0},
    };
    for (const auto& c : cases) {
        const BandGeometry g = GeometryOf(c.params);
        EXPECT_EQ(g.format, c.format) << c.params.bitsPerSample << " " << c.params.colorKind << " "
                                      << c.params.pageWidth;
        if (c.format != PixelFormat::kNone) {
            const uint32_t raster = c.raster ? c.raster : uint32_t(c.params.bytesPerLine);
            EXPECT_EQ(g.raster, raster);
            EXPECT_EQ(g.slots, BandRing::kSlots);
            EXPECT_EQ(g.slotBytes, raster * 16 * g.Planes());
            EXPECT_EQ(g.PlaneBytes(), uint64_t(raster) * 16);
            EXPECT_EQ(g.ringBytes, uint64_t(g.slotBytes) * g.slots);
            EXPECT_EQ(g.separated != 0, c.format == PixelFormat::kSeparations);
        } else {
            EXPECT_EQ(g.slots, 0u);
        }
    }
    shell::DeviceParams huge = Params(8, 3, 1 << 20, 4 << 20);
    huge.linesPerBand = 1 << 10;
    EXPECT_EQ(GeometryOf(huge).format, PixelFormat::kNone);
}

TEST(BandRingTest, BandsOutsideTheRingOrThePageDoNotFit)
{
    const shell::DeviceParams params = Params(1, 0, 100, 16);
    const BandGeometry g = GeometryOf(params);
    const struct {
        uint32_t slot, first, lines, plane;
        bool fits;
    } cases[] = {
        {0, 0, 16, 0, true},   {1, 96, 4, 0, true},   {2, 0, 16, 0, false},         {0, 0, 0, 0, false},
        {0, 0, 17, 0, false},  {0, 96, 5, 0, false},  {0, 100, 1, 0, false},        {0, 0, 16, 1, false},
        {0, 0xFFFFFFF0u, 16, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BandFits(g, params, c.slot, c.first, c.lines, c.plane), c.fits)
            << c.slot << " " << c.first << " " << c.lines << " " << c.plane;
    // Parameters installed since the ring was fitted: nothing fits until it is again.
    shell::DeviceParams taller = params;
    taller.pageHeight = 200;
    EXPECT_FALSE(BandFits(g, taller, 0, 0, 16, 0));
}

TEST(BandRingTest, TheFileGrowsAndCannotBeShrunk)
{
    BandRing ring;
    ASSERT_GE(ring.Fd(), 0);
    BandGeometry big = GeometryOf(Params(8, 3, 1000, 4000));
    ASSERT_TRUE(ring.Fit(big));
    ASSERT_NE(ring.Slot(1), nullptr);
    EXPECT_EQ(ring.Slot(2), nullptr);
    std::memset(ring.Slot(1), 0x5A, big.slotBytes);
    const BandGeometry small = GeometryOf(Params(1, 0, 100, 16));
    ASSERT_TRUE(ring.Fit(small));
    struct stat info {};
    ASSERT_EQ(fstat(ring.Fd(), &info), 0);
    EXPECT_EQ(uint64_t(info.st_size), big.ringBytes);
    EXPECT_NE(ftruncate(ring.Fd(), 0), 0);  // sealed
    EXPECT_FALSE(ring.Fit(BandGeometry{}));
    EXPECT_EQ(ring.Slot(0), nullptr);
}

TEST(BandPagerTest, LinesAreFinishedAsTheShellTakesThem)
{
    auto geometry = [](PixelFormat format, uint32_t width, uint32_t raster, bool mirror, bool negative) {
        BandGeometry g;
        g.format = format;
        g.width = width;
        g.raster = raster;
        g.mirror = mirror;
        g.negative = negative;
        return g;
    };
    const struct {
        BandGeometry g;
        std::vector<uint8_t> in, out;
    } cases[] = {
        // as rendered, the first pixel in the high bit of each byte
        {geometry(PixelFormat::kMono, 32, 4, false, false), {0x80, 0x01, 0xF0, 0x00}, {0x80, 0x01, 0xF0, 0x00}},
        // inverted within the width only
        {geometry(PixelFormat::kMono, 12, 4, false, true), {0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF0, 0x00, 0x00}},
        // mirrored within the width
        {geometry(PixelFormat::kMono, 12, 4, true, false), {0x80, 0x00, 0x00, 0x00}, {0x00, 0x10, 0x00, 0x00}},
        {geometry(PixelFormat::kMono, 12, 4, true, false), {0xC4, 0x30, 0x00, 0x00}, {0xC2, 0x30, 0x00, 0x00}},
        {geometry(PixelFormat::kMono, 16, 4, true, false), {0x01, 0x80, 0x00, 0x00}, {0x01, 0x80, 0x00, 0x00}},
        // gray is ink; a negative page keeps the device's values
        {geometry(PixelFormat::kGray, 4, 4, false, false), {0xFF, 0x00, 0x40, 0xFF}, {0x00, 0xFF, 0xBF, 0x00}},
        {geometry(PixelFormat::kGray, 4, 4, false, true), {0xFF, 0x00, 0x40, 0xFF}, {0xFF, 0x00, 0x40, 0xFF}},
        {geometry(PixelFormat::kGray, 3, 4, true, false), {0x00, 0x10, 0x20, 0x77}, {0xDF, 0xEF, 0xFF, 0x77}},
        // C M Y K pixels go out as K Y M C
        {geometry(PixelFormat::kCMYK, 2, 8, false, false),
         {1, 2, 3, 4, 5, 6, 7, 8},
         {4, 3, 2, 1, 8, 7, 6, 5}},
        {geometry(PixelFormat::kCMYK, 2, 8, true, false), {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
        // R G B x pixels go out as B G R x
        {geometry(PixelFormat::kRGB, 2, 8, false, false), {1, 2, 3, 0, 5, 6, 7, 0}, {3, 2, 1, 0, 7, 6, 5, 0}},
        // a plane of RGB light: as rendered, mirrored and inverted sample by sample
        {geometry(PixelFormat::kPlanarRGB, 3, 4, false, false), {0xFF, 0x00, 0x40, 0x77}, {0xFF, 0x00, 0x40, 0x77}},
        {geometry(PixelFormat::kPlanarRGB, 3, 4, true, true), {0xFF, 0x00, 0x40, 0x77}, {0xBF, 0xFF, 0x00, 0x77}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> line = c.in;
        BandPager::FinishLines(line.data(), 1, c.g);
        EXPECT_EQ(line, c.out) << static_cast<int>(c.g.format) << " mirror " << c.g.mirror << " negative "
                               << c.g.negative;
    }
}

TEST(BandPagerTest, EachPixelFormatHasItsOwnDisplayFormat)
{
    for (uint32_t a = 1; a <= static_cast<uint32_t>(kLastPixelFormat); ++a)
        for (uint32_t b = 1; b <= static_cast<uint32_t>(kLastPixelFormat); ++b)
            EXPECT_EQ(DisplayFormatOf(PixelFormat(a)) == DisplayFormatOf(PixelFormat(b)), a == b) << a << " " << b;
}

// A separated page: before its first band the module hears which colorant each plane
// holds (planes kept from spot colorants unnamed); the renderer gets the slot's planes one
// plane's band apart, at its own row alignment.
TEST(BandPagerTest, ASeparatedPageNamesItsPlanesBeforeItsBands)
{
    shell::DeviceParams params = Params(8, 3, 100, 100);
    params.pageHeight = 8;
    const BandGeometry g = GeometryOf(params);
    ASSERT_EQ(g.format, PixelFormat::kSeparations);
    BandRing ring;
    ASSERT_TRUE(ring.Fit(g));
    std::vector<std::pair<MessageType, std::string>> sent;
    BandPager pager(ring.Fd(), [&](MessageType type, std::string_view payload) { sent.emplace_back(type, payload); });
    pager.SetGeometry(g);
    display_callback* callback = pager.Callback();
    ASSERT_NE(callback->display_separation, nullptr);
    // Planes of another depth or alignment (the renderer's component count changed) are refused.
    EXPECT_LT(callback->display_presize(nullptr, nullptr, 100, 8, 200, DisplayFormatOf(g.format)), 0);
    EXPECT_LT(callback->display_presize(nullptr, nullptr, 100, 8, 168, DisplayFormatOf(g.format)), 0);
    ASSERT_EQ(callback->display_presize(nullptr, nullptr, 100, 8, 104, DisplayFormatOf(g.format)), 0);
    const char* names[] = {"Cyan", "Magenta", "Yellow", "Black", "QZXUnusedPlane1", "QZXUnusedPlane2", "Gold",
                           "PANTONE 871 C", "Beyond the planes"};
    for (int i = 0; i < 9; ++i)
        callback->display_separation(nullptr, nullptr, i, names[i], 0, 0, 0, 0);

    void* memory = nullptr;
    int ox, oy, raster = 0, planeRaster = 0, x, y, w, h;
    ASSERT_EQ(callback->display_rectangle_request(nullptr, nullptr, &memory, &ox, &oy, &raster, &planeRaster, &x, &y,
                                                  &w, &h),
              0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, MessageType::kColorants);
    EXPECT_EQ(sent[0].second, "Cyan\nMagenta\nYellow\nBlack\n\n\nGold\nPANTONE 871 C\n");
    EXPECT_NE(memory, nullptr);
    EXPECT_EQ(raster, 104);
    EXPECT_EQ(planeRaster, int(g.PlaneBytes()));
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 8);

    // The page's one band goes out at the next request; the module is gone, so it ends.
    pager.Abandon();
    EXPECT_EQ(callback->display_rectangle_request(nullptr, nullptr, &memory, &ox, &oy, &raster, &planeRaster, &x, &y,
                                                  &w, &h),
              -1);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].first, MessageType::kBand);
    EXPECT_EQ(w, 0);
}

}  // namespace
}  // namespace vq::cpsi::test

namespace vq::cpsi::test {
namespace {

// Notes what each request held and turns every sample it is given into its complement.
struct Recorder {
    static int Convert(void* data, void* host)
    {
        auto* self = static_cast<Recorder*>(host);
        const auto* request = static_cast<const shell::ColorRequest*>(data);
        self->requests.push_back(*request);
        auto* bytes = static_cast<uint8_t*>(request->channels[0]);
        const uint32_t pixelBytes = request->colorSpace == 3 ? 4 : 1;
        self->seen.emplace_back(bytes, bytes + request->pixels * pixelBytes);
        for (uint32_t i = 0; i < request->pixels * pixelBytes; ++i)
            bytes[i] = static_cast<uint8_t>(~bytes[i]);
        return 0;
    }
    std::vector<shell::ColorRequest> requests;
    std::vector<std::vector<uint8_t>> seen;
};

TEST(BandColorTest, ContoneBandsGoThroughTheColourRecordAsTheRendererMadeThem)
{
    Recorder recorder;
    const ColorRecord record{&Recorder::Convert, {reinterpret_cast<intptr_t>(&recorder), 0}};

    // CMYK: the record sees C M Y K, the band keeps the shell's K Y M C order.
    BandGeometry cmyk = GeometryOf(Params(8, 3, 2, 8));
    std::vector<uint8_t> band = {4, 3, 2, 1, 8, 7, 6, 5, 40, 30, 20, 10, 80, 70, 60, 50};
    ASSERT_TRUE(ConvertBand(&record, cmyk, band.data(), 2));
    ASSERT_EQ(recorder.requests.size(), 1u);
    EXPECT_EQ(recorder.requests[0].pixels, 4u);
    EXPECT_EQ(recorder.requests[0].interleaved, 1u);
    EXPECT_EQ(recorder.requests[0].colorSpace, 3u);
    EXPECT_EQ(recorder.requests[0].bitsPerChannel, 8u);
    EXPECT_EQ(recorder.requests[0].kind, 0u);
    EXPECT_EQ(recorder.seen[0], (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 20, 30, 40, 50, 60, 70, 80}));
    EXPECT_EQ(band[0], uint8_t(~4));
    EXPECT_EQ(band[3], uint8_t(~1));

    // Gray with padded lines: one request per line, with paper as 255.
    recorder = {};
    BandGeometry gray = GeometryOf(Params(8, 0, 3, 4));
    std::vector<uint8_t> lines = {0, 255, 16, 9, 1, 2, 3, 9};
    ASSERT_TRUE(ConvertBand(&record, gray, lines.data(), 2));
    ASSERT_EQ(recorder.requests.size(), 2u);
    EXPECT_EQ(recorder.requests[1].pixels, 3u);
    EXPECT_EQ(recorder.requests[1].colorSpace, 0u);
    EXPECT_EQ(recorder.seen[0], (std::vector<uint8_t>{255, 0, 239}));
    EXPECT_EQ(lines, (std::vector<uint8_t>{255, 0, 239, 9, 254, 253, 252, 9}));  // padding untouched

    // CMYK planes: one planar request over the four planes of the slot.
    recorder = {};
    BandGeometry planar = GeometryOf(Params(8, 3, 4, 4, 1));
    std::vector<uint8_t> slot(planar.slotBytes, 0);
    ASSERT_TRUE(ConvertBand(&record, planar, slot.data(), 2));
    ASSERT_EQ(recorder.requests.size(), 1u);
    EXPECT_EQ(recorder.requests[0].interleaved, 0u);
    EXPECT_EQ(recorder.requests[0].pixels, 8u);
    EXPECT_EQ(recorder.requests[0].colorSpace, 3u);
    for (int plane = 0; plane < 4; ++plane)
        EXPECT_EQ(recorder.requests[0].channels[plane], slot.data() + plane * planar.PlaneBytes());

    // RGB planes: one planar request over the three planes of light, as rendered.
    recorder = {};
    BandGeometry rgbPlanes = GeometryOf(Params(8, 2, 4, 4, 1));
    std::vector<uint8_t> rgbSlot(rgbPlanes.slotBytes, 0x11);
    ASSERT_TRUE(ConvertBand(&record, rgbPlanes, rgbSlot.data(), 2));
    ASSERT_EQ(recorder.requests.size(), 1u);
    EXPECT_EQ(recorder.requests[0].interleaved, 0u);
    EXPECT_EQ(recorder.requests[0].pixels, 8u);
    EXPECT_EQ(recorder.requests[0].colorSpace, 2u);
    for (int plane = 0; plane < 3; ++plane)
        EXPECT_EQ(recorder.requests[0].channels[plane], rgbSlot.data() + plane * rgbPlanes.PlaneBytes());
    EXPECT_EQ(recorder.requests[0].channels[3], nullptr);
    EXPECT_EQ(recorder.seen[0], std::vector<uint8_t>(8, 0x11));
    EXPECT_EQ(rgbSlot[0], 0xEE);  // converted in place, not turned back

    // 1-bit bands, RGB ones and a missing record are left alone.
    recorder = {};
    std::vector<uint8_t> mono(16, 0x55);
    EXPECT_FALSE(ConvertBand(&record, GeometryOf(Params(1, 0, 32, 4)), mono.data(), 4));
    EXPECT_FALSE(ConvertBand(&record, GeometryOf(Params(8, 2, 2, 8)), band.data(), 2));
    EXPECT_FALSE(ConvertBand(nullptr, cmyk, band.data(), 2));
    EXPECT_TRUE(recorder.requests.empty());
}

// Six-level pages: each component to the nearest level, the levels' indices as the colour
// cube numbers them (red slowest), whatever the spare byte holds.
TEST(BandColorTest, SixLevelPixelsAreTheNearestEntryOfTheColourCube)
{
    const struct {
        uint8_t r, g, b;
        uint8_t index;
    } cases[] = {
        {0, 0, 0, 0},       {255, 255, 255, 215}, {255, 0, 0, 180}, {0, 255, 0, 30}, {0, 0, 255, 5},
        {25, 26, 0, 6},     // 25 is nearer 0, 26 nearer 51
        {127, 128, 204, 4 + 6 * 3 + 36 * 2},  // 127 is nearer 102, 128 nearer 153
    };
    std::vector<uint8_t> pixels;
    for (const auto& c : cases)
        pixels.insert(pixels.end(), {c.b, c.g, c.r, 0xA5});
    std::vector<uint8_t> out(std::size(cases), 0xFF);
    IndexSixLevels(pixels.data(), static_cast<uint32_t>(std::size(cases)), out.data());
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(out[i], cases[i].index) << int(cases[i].r) << " " << int(cases[i].g) << " " << int(cases[i].b);
}

}  // namespace
}  // namespace vq::cpsi::test
