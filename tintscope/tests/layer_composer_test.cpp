// Compositing, single layers of each depth, palettes, inspection and the overview's
// stretch, against the numpy reference where pixels are many.
#include <tiffio.h>

#include <gtest/gtest.h>

#include "separation_fixture.h"
#include "tintscope/layer_composer.h"
#include "tintscope/palettes.h"

namespace vq::tintscope::test {
namespace {

// Checks how stacked ink plates turn into screen colours, from the ink arithmetic and the palettes
// up to whole pages drawn into a QImage. The composer tests write small TIFF files, open each
// through a reader, hand the readers to a composer by slot and compare what it draws with worked
// values or a numpy reference. Later tests cover the state a composer keeps between calls: its
// slots, cached rectangle, last negation and warnings. The colours here are indexed by slot and
// hold red in the low byte, so 0xFFFF00 is cyan.
constexpr uint32_t kDefaultColors[kLayerSlots] = {0x000000, 0xFFFF00, 0xFF00FF, 0x00FFFF,
                                                  0xCCCCCC, 0x999999, 0x666666, 0x333333};

TEST(InkTableTest, InksFollowTheDisplayColours)
{
    // An ink is the complement of its display colour, stored as red, green, blue from the top byte
    // down with the low byte zero. Cyan 0xFFFF00 has red 0, so its ink takes away 255 of red and
    // nothing else: 0xFF000000.
    InkTable inks;
    EXPECT_EQ(inks.Ink(0), 0xFFFFFF00u);
    EXPECT_EQ(inks.Ink(1), 0xFF000000u);
    EXPECT_EQ(inks.Ink(7), 0xCCCCCC00u);
    for (int slot = 0; slot < kLayerSlots; ++slot)
        EXPECT_EQ(InkTable::InkOfColor(kDefaultColors[slot]), inks.Ink(slot)) << slot;
    EXPECT_EQ(InkTable::InkOfColor(0x00336699), 0x6699CC00u);  // red 0x99, green 0x66, blue 0x33
    // The return value tells whether the table changed: slot 1 already holds 0xFFFF00, so setting
    // it again gives false, as does slot 8, one past the last.
    EXPECT_FALSE(inks.SetLayerColor(1, 0xFFFF00));
    EXPECT_TRUE(inks.SetLayerColor(1, 0x0000FF));
    EXPECT_EQ(inks.Ink(1), 0x00FFFF00u);
    // InkToRgb subtracts the ink from white and puts red in the high byte, so display colour
    // 0x0000FF comes back as 0xFF0000.
    EXPECT_EQ(InkToRgb(inks.Scaled(1, 255)), 0xFF0000u);
    EXPECT_FALSE(inks.SetLayerColor(8, 0));

    InkTable fresh;
    EXPECT_EQ(InkToRgb(fresh.Scaled(1, 128)), 0x7FFFFFu);  // 128 cyan: (127, 255, 255)
    EXPECT_EQ(InkToRgb(fresh.Scaled(4, 255)), 0xCCCCCCu);
    // Scaled inks are added before the conversion: 51 + 51 leaves 255 - 102 = 153, which is 0x99.
    EXPECT_EQ(InkToRgb(fresh.Scaled(4, 255) + fresh.Scaled(4, 255)), 0x999999u);
    // Black and cyan together take 510 from red, more than a byte holds. The result must stop at 0
    // and not wrap or spill into the neighbouring channel.
    EXPECT_EQ(InkToRgb(fresh.Scaled(0, 255) + fresh.Scaled(1, 255)), 0x000000u);
    EXPECT_EQ(InkToRgb(fresh.Scaled(1, 0)), 0xFFFFFFu);
}

TEST(PaletteTest, TablesOfTheFiveModes)
{
    InkTable inks;
    // One list serves for every call, so ColorTable has to replace its contents; appending would
    // break the size checks below.
    QList<QRgb> t;
    ASSERT_TRUE(ColorTable(kPaletteBilevel, false, inks, nullptr, t));
    EXPECT_EQ(t, (QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)}));
    ASSERT_TRUE(ColorTable(kPaletteBilevel, true, inks, nullptr, t));
    EXPECT_EQ(t, (QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
    // The index is read as four bits: 8 cyan, 4 magenta, 2 yellow, 1 black. Index 6 is therefore
    // magenta plus yellow, which leaves only red.
    ASSERT_TRUE(ColorTable(kPaletteCmyk16, false, inks, nullptr, t));
    ASSERT_EQ(t.size(), 16);
    EXPECT_EQ(t[0], qRgb(255, 255, 255));
    EXPECT_EQ(t[8], qRgb(0, 255, 255));   // cyan
    EXPECT_EQ(t[6], qRgb(255, 0, 0));     // magenta + yellow
    EXPECT_EQ(t[1], qRgb(0, 0, 0));       // black
    ASSERT_TRUE(ColorTable(kPaletteCmyk16, true, inks, nullptr, t));
    // Negation complements the finished colour, not the index. Inverting index 8 would give 7,
    // which contains black and would come out as (0, 0, 0) and not as red.
    EXPECT_EQ(t[8], qRgb(255, 0, 0));
    // Here bit n of the index stands for slot n, so 0b1010 is slots 1 and 3. Slots 4 and 5 take 51
    // + 102 = 153 from each channel and leave 102.
    ASSERT_TRUE(ColorTable(kPaletteLayerMask, false, inks, nullptr, t));
    ASSERT_EQ(t.size(), 256);
    EXPECT_EQ(t[0b1010], qRgb(0, 255, 0));  // cyan + yellow
    EXPECT_EQ(t[0b110000], qRgb(102, 102, 102));  // grey inks 51 + 102
    ASSERT_TRUE(ColorTable(kPaletteLayerMask, true, inks, nullptr, t));
    EXPECT_EQ(t[0b1010], qRgb(255, 0, 255));
    ASSERT_TRUE(ColorTable(kPaletteGray, false, inks, nullptr, t));
    EXPECT_EQ(t[0], qRgb(255, 255, 255));
    EXPECT_EQ(t[200], qRgb(55, 55, 55));
    std::string error;
    // This mode needs values from the caller; with a null pointer it fails and fills in the error
    // text.
    EXPECT_FALSE(ColorTable(kPaletteFile, false, inks, nullptr, t, &error));
    EXPECT_EQ(error, "CreateColorPalette: No color values");
}

class ComposerTest : public SeparationTest {
protected:
    std::shared_ptr<CLayerReader> Open(const fs::path& path, int image = 0)
    {
        // EXPECT is used because gtest's ASSERT macros only work in functions that return void.
        // After a failed open the caller still gets a reader object, and the test is already
        // marked as failed.
        auto r = std::make_shared<CLayerReader>();
        EXPECT_TRUE(r->Open(path.string(), image)) << path;
        return r;
    }
    // The whole page drawn 1:1.
    QImage Page(CLayerComposer& c, bool negate = false)
    {
        QImage image(c.Width(), c.Height(), QImage::Format_RGB32);
        // Pixels that Draw fails to paint stay magenta and so differ from the expected page,
        // unless that is magenta too.
        image.fill(Qt::magenta);
        const QRect all(0, 0, c.Width(), c.Height());
        EXPECT_TRUE(c.Draw(image, all, all, negate));
        return image;
    }

    InkTable inks;
};

// Subtractive mixing of two inks, each case two 1-bit or 8-bit layers inked at one pixel.
TEST_F(ComposerTest, InkedLayersCompositeSubtractively)
{
    // A level scales the ink and the two results add up. Slots 4 and 7 at full level take 51 + 204
    // = 255 and end at black, while level 128 of cyan leaves red at 127. A level of 0 adds
    // nothing, so slot 4 over an empty slot 5 stays at 204.
    const struct {
        int slotA, slotB;
        int bits;
        uint8_t levelA, levelB;
        QRgb expected;
    } cases[] = {{0, 1, 1, 1, 1, qRgb(0, 0, 0)},       {1, 3, 1, 1, 1, qRgb(0, 255, 0)},
                 {2, 3, 1, 1, 1, qRgb(255, 0, 0)},     {4, 5, 8, 255, 0, qRgb(204, 204, 204)},
                 {4, 7, 1, 1, 1, qRgb(255 - 51 - 204, 255 - 51 - 204, 255 - 51 - 204)},
                 {1, 2, 8, 128, 0, qRgb(127, 255, 255)}, {1, 2, 8, 0, 0, qRgb(255, 255, 255)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.slotA) + "+" + std::to_string(c.slotB));
        // The composer lives for one case only, so its readers can let go of a.tif and b.tif
        // before the next case writes the same names again.
        CLayerComposer composer(inks, false);
        ASSERT_TRUE(composer.AddLayer(Open(Write("a.tif", SolidPlate(9, 3, c.bits, c.levelA))), c.slotA));
        ASSERT_TRUE(composer.AddLayer(Open(Write("b.tif", SolidPlate(9, 3, c.bits, c.levelB))), c.slotB));
        const QImage page = Page(composer);
        EXPECT_EQ(page.pixel(4, 1), c.expected);
    }
    // Two spot layers of display colour (204, 204, 204) give (153, 153, 153).
    InkTable grey;
    // Slot 5 starts as 0x999999 with an ink of 102. Recoloured, both slots take 51, and 255 - 51 -
    // 51 = 153.
    grey.SetLayerColor(5, 0xCCCCCC);
    CLayerComposer composer(grey, false);
    ASSERT_TRUE(composer.AddLayer(Open(Write("a.tif", SolidPlate(4, 4, 8, 255))), 4));
    ASSERT_TRUE(composer.AddLayer(Open(Write("b.tif", SolidPlate(4, 4, 8, 255))), 5));
    EXPECT_EQ(Page(composer).pixel(2, 2), qRgb(153, 153, 153));
}

// Composites of random plates equal numpy's, for 1-bit and 8-bit layers, in both byte
// orders, with the spots in their own colours, plain and negated.
TEST_F(ComposerTest, CompositesEqualTheNumpyReference)
{
    VQ_REQUIRE_NUMPY();
    for (const int bits : {1, 8})
        for (const bool big : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (big ? " big" : " little"));
            // Slots 2 and 5 are left out on purpose of the list, so the composite also has to pass
            // over gaps between used slots.
            const int slotOf[] = {0, 1, 3, 4, 6};
            std::vector<Plate> plates;
            // A width of 53 is no multiple of 8: a 1-bit line fills six bytes and five bits of a
            // seventh. The seeds 11 to 15 give each plate its own repeatable content.
            for (int i = 0; i < 5; ++i)
                plates.push_back(RandomPlate(53, 41, bits, uint32_t(11 + i)));
            InkTable own;
            // With red in the low byte this is red 0xC0, green 0x80, blue 0x20. Unequal channels
            // expose a swap of red and blue, which the grey default would hide.
            own.SetLayerColor(4, 0x2080C0);
            CLayerComposer composer(own, false);
            std::vector<std::pair<uint32_t, const Plate*>> layers;
            for (int i = 0; i < 5; ++i) {
                FileOptions o;
                o.bigEndian = big;
                // 41 lines in strips of 6 make seven strips, the last with only 5 lines.
                o.rowsPerStrip = 6;
                ASSERT_TRUE(composer.AddLayer(Open(Write("l" + std::to_string(i) + ".tif", plates[size_t(i)], o)),
                                              slotOf[i]));
                // The reference gets the address of a plate inside the vector. The vector was
                // filled in the loop before, since growing it now would move the plates and leave
                // these pointers dangling.
                layers.emplace_back(slotOf[i] == 4 ? 0x2080C0u : kDefaultColors[slotOf[i]], &plates[size_t(i)]);
            }
            // FirstDifference returns an empty string when the images agree, so a failure prints
            // the text that describes the difference.
            EXPECT_EQ(FirstDifference(Page(composer), Reference(layers)), "");

            // Negated: every level counts from the other end.
            std::vector<Plate> inverted = plates;
            // Negating stacked layers inverts their levels and leaves the ink colours alone: 1
            // becomes 0 in a 1-bit plate, and 200 becomes 55 in an 8-bit one.
            for (auto& p : inverted)
                for (auto& v : p.levels)
                    v = bits == 1 ? uint8_t(!v) : uint8_t(255 - v);
            for (size_t i = 0; i < layers.size(); ++i)
                layers[i].second = &inverted[i];
            // This is the second draw from the same composer, so it also shows that the plain
            // composite is not reused once the negation changes.
            EXPECT_EQ(FirstDifference(Page(composer, true), Reference(layers)), "");
        }
}

// The overview renders only the pixels its stretch picks; at every size it equals the
// whole-page composite stretched by that rule. A detail shows the same.
TEST_F(ComposerTest, OverviewAtItsShownSizeIsTheStretchedComposite)
{
    VQ_REQUIRE_NUMPY();
    for (const int bits : {1, 8}) {
        SCOPED_TRACE(bits);
        // 301 pixels are 37 bytes and 5 bits at 1 bit per pixel, and 207 lines in strips of 5 end
        // in a strip of 2, so both edges of the page are uneven.
        const Plate k = RandomPlate(301, 207, bits, 21), m = RandomPlate(301, 207, bits, 22);
        FileOptions o;
        o.rowsPerStrip = 5;
        // Written once: a composer reads its files while the next one opens them.
        const fs::path kFile = Write(bits == 1 ? "k1.tif" : "k8.tif", k, o);
        const fs::path mFile = Write(bits == 1 ? "m1.tif" : "m8.tif", m, o);
        // The second constructor argument selects the overview. Both composers get the same layers
        // and the same Draw calls and must agree with one reference.
        CLayerComposer overview(inks, true), detail(inks, false);
        for (CLayerComposer* c : {&overview, &detail}) {
            ASSERT_TRUE(c->AddLayer(Open(kFile), 0));
            ASSERT_TRUE(c->AddLayer(Open(mFile), 2));
        }
        // The sizes cover plain shrinking, roughly half size, 1:1, a narrower but taller picture
        // that shrinks one way and grows the other, and a single pixel for the whole page.
        for (const QSize size : {QSize(64, 48), QSize(150, 103), QSize(301, 207), QSize(97, 311), QSize(1, 1)}) {
            SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
            // The colours must be those of slots 0 and 2 in the default ink table, because the
            // reference knows nothing of slots.
            const QImage expected = Reference({{0x000000, &k}, {0xFF00FF, &m}}, size);
            for (CLayerComposer* c : {&overview, &detail}) {
                QImage shown(size, QImage::Format_RGB32);
                ASSERT_TRUE(c->Draw(shown, QRect(0, 0, 301, 207), QRect(QPoint(0, 0), size), false));
                EXPECT_EQ(FirstDifference(shown, expected), "") << (c == &overview ? "overview" : "detail");
            }
        }
        // A detail whose left edge is no byte boundary, 1:1.
        const QImage whole = Reference({{0x000000, &k}, {0xFF00FF, &m}});
        for (const int left : {1, 7, 13, 100}) {
            QImage shown(200, 150, QImage::Format_RGB32);
            ASSERT_TRUE(detail.Draw(shown, QRect(left, 7, 200, 150), QRect(0, 0, 200, 150), false));
            EXPECT_EQ(FirstDifference(shown, whole.copy(left, 7, 200, 150)), "") << left;
        }
    }
}

TEST_F(ComposerTest, SingleLayersOfEachDepth)
{
    // 1 bit: copied unscaled, black on white (swapped when negated).
    Plate bilevel = SolidPlate(20, 10, 1, 0);
    bilevel.levels[3 * 20 + 5] = 1;
    CLayerComposer one(inks, false);
    ASSERT_TRUE(one.AddLayer(Open(Write("one.tif", bilevel)), 0));
    QImage device(40, 40, QImage::Format_RGB32);
    device.fill(Qt::magenta);
    ASSERT_TRUE(one.Draw(device, QRect(0, 0, 20, 10), QRect(2, 2, 38, 30), false));
    EXPECT_EQ(device.pixel(7, 5), qRgb(0, 0, 0));
    EXPECT_EQ(device.pixel(8, 5), qRgb(255, 255, 255));
    EXPECT_EQ(device.pixel(25, 5), qRgb(255, 0, 255));  // unscaled: the rest stays untouched
    ASSERT_TRUE(one.Draw(device, QRect(0, 0, 20, 10), QRect(2, 2, 20, 10), true));
    EXPECT_EQ(device.pixel(7, 5), qRgb(255, 255, 255));
    EXPECT_TRUE(one.PaletteForContainer(false).isEmpty());

    // 8 bit: grey levels.
    Plate gray = SolidPlate(6, 4, 8, 0);
    gray.levels[5] = 200;
    CLayerComposer eight(inks, false);
    // A slot of -1 leaves the choice of slot to the composer.
    ASSERT_TRUE(eight.AddLayer(Open(Write("gray.tif", gray)), -1));
    // A level counts ink, so 200 shows as 255 - 200 = 55; negated, the level itself is the grey.
    EXPECT_EQ(Page(eight).pixel(5, 0), qRgb(55, 55, 55));
    EXPECT_EQ(Page(eight, true).pixel(5, 0), qRgb(200, 200, 200));

    // 24 bit colour, 32 bit CMYK interleaved and planar, 4 bit planar CMYK.
    harness::testing::TiffImage rgb;
    rgb.width = 2;
    rgb.height = 1;
    rgb.bitsPerSample = 8;
    rgb.samplesPerPixel = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rgb.compression = COMPRESSION_NONE;
    rgb.rows = {10, 20, 30, 200, 100, 50};
    CLayerComposer colour(inks, false);
    ASSERT_TRUE(colour.AddLayer(Open(WriteImage("rgb.tif", rgb)), 3));
    EXPECT_EQ(colour.SlotCount(), 1);  // composites always go to slot 0
    EXPECT_EQ(Page(colour).pixel(1, 0), qRgb(200, 100, 50));
    EXPECT_EQ(Page(colour, true).pixel(0, 0), qRgb(245, 235, 225));

    // The copy keeps the size, depth and compression of the RGB file; only the samples, their
    // meaning and the data change.
    harness::testing::TiffImage cmyk = rgb;
    cmyk.samplesPerPixel = 4;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    // The second pixel is cyan 0, magenta 100, yellow 200, black 100. Red is 255 - 0 - 100 = 155,
    // green 255 - 100 - 100 = 55, and blue would be -45 and stops at 0.
    cmyk.rows = {255, 0, 0, 0, 0, 100, 200, 100};
    for (const uint16_t planar : {uint16_t(PLANARCONFIG_CONTIG), uint16_t(PLANARCONFIG_SEPARATE)}) {
        harness::testing::TiffImage file = cmyk;
        file.planar = planar;
        if (planar == PLANARCONFIG_SEPARATE)
            file.rows = {255, 0, 0, 100, 0, 200, 0, 100};
        CLayerComposer c(inks, false);
        ASSERT_TRUE(c.AddLayer(Open(WriteImage("cmyk.tif", file)), -1));
        EXPECT_EQ(Page(c).pixel(0, 0), qRgb(0, 255, 255)) << planar;
        EXPECT_EQ(Page(c).pixel(1, 0), qRgb(155, 55, 0)) << planar;
        // For a CMYK file the finished colour is complemented: (155, 55, 0) becomes (100, 200,
        // 255). Inverting the four levels, as stacked layers do, would give black here.
        EXPECT_EQ(Page(c, true).pixel(1, 0), qRgb(100, 200, 255)) << planar;
    }

    harness::testing::TiffImage four = cmyk;
    four.bitsPerSample = 1;
    four.planar = PLANARCONFIG_SEPARATE;
    four.width = 2;
    // Each plane has one byte, with the leftmost pixel in its top bit: 0x80 in the cyan plane is
    // pixel 0, 0x40 in yellow and black is pixel 1.
    four.rows = {0x80, 0x00, 0x40, 0x40};  // pixel 0 cyan; pixel 1 yellow and black
    CLayerComposer planes(inks, false);
    ASSERT_TRUE(planes.AddLayer(Open(WriteImage("four.tif", four)), -1));
    EXPECT_EQ(Page(planes).pixel(0, 0), qRgb(0, 255, 255));
    EXPECT_EQ(Page(planes).pixel(1, 0), qRgb(0, 0, 0));
    QImage device4(4, 4, QImage::Format_RGB32);
    EXPECT_FALSE(planes.Draw(device4, QRect(0, 0, 2, 1), QRect(0, 0, 4, 2), false));  // heights differ
}

TEST_F(ComposerTest, RefusalsCarryTheirMessages)
{
    CLayerComposer c(inks, false);
    c.SetWarning(Collect());
    // The first layer fixes the size and depth that later ones must match: 10 x 10 at 1 bit.
    ASSERT_TRUE(c.AddLayer(Open(Write("a.tif", SolidPlate(10, 10, 1, 0))), 0));
    EXPECT_FALSE(c.AddLayer(Open(Write("wide.tif", SolidPlate(11, 10, 1, 0))), 1));
    EXPECT_FALSE(c.AddLayer(Open(Write("deep.tif", SolidPlate(10, 10, 8, 0))), 1));
    harness::testing::TiffImage rgb;
    rgb.width = 10;
    rgb.height = 10;
    rgb.bitsPerSample = 8;
    rgb.samplesPerPixel = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rgb.compression = COMPRESSION_NONE;
    rgb.rows.assign(300, 0);
    EXPECT_FALSE(c.AddLayer(Open(WriteImage("rgb.tif", rgb)), -1));
    // The messages are compared letter for letter and in order: one for the width, then one each
    // for the 8-bit and the 24-bit file.
    EXPECT_EQ(warnings, (std::vector<std::string>{"Warning: Selected layers contained unmatched size!",
                                                  "Warning: Incorrrect data format among layers!",
                                                  "Warning: Incorrrect data format among layers!"}));
    // The refused layers took no slot, so only bit 0 is set.
    EXPECT_EQ(c.LayerMask(), 1u);

    // A composite file is refused without a word once the composer has a slot.
    CLayerComposer colour(inks, false);
    colour.SetWarning(Collect());
    // The collected warnings belong to the fixture, so the three from above have to go before the
    // silent refusal can be checked.
    warnings.clear();
    ASSERT_TRUE(colour.AddLayer(Open(WriteImage("rgb.tif", rgb)), -1));
    EXPECT_FALSE(colour.AddLayer(Open(WriteImage("rgb2.tif", rgb)), -1));
    EXPECT_TRUE(warnings.empty());
}

// A plate whose file cannot be read to its end shows no ink there, and says once that it
// is damaged.
TEST_F(ComposerTest, ADamagedPlateSaysSoOnce)
{
    FileOptions o;
    o.rowsPerStrip = 16;
    harness::testing::TiffImage image = GrayImage(SolidPlate(64, 64, 1, 1), o);
    image.missingStrip = 2;
    const fs::path path = WriteImage("cut.tif", image);
    CLayerComposer c(inks, false);
    c.SetWarning(Collect());
    ASSERT_TRUE(c.AddLayer(Open(path), 0));
    for (int pass = 0; pass < 2; ++pass) {
        const QImage page = Page(c);
        for (int y = 0; y < 64; ++y)
            EXPECT_EQ(page.pixel(10, y), y >= 32 && y < 48 ? qRgb(255, 255, 255) : qRgb(0, 0, 0)) << y;
        // Dropping the cache makes the second pass composite the page afresh, so it meets the
        // damage again, yet the list must still hold a single warning.
        c.DropCache();
    }
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"Warning: " + path.string() +
                                        " is damaged: the lines that cannot be read show no ink."}));
}

TEST_F(ComposerTest, SlotsPlaceholdersAndArrange)
{
    CLayerComposer c(inks, false);
    c.SetWarning(Collect());
    FileOptions cyan;
    cyan.colorName = "CYAN";
    ASSERT_TRUE(c.AddLayer(Open(Write("c.tif", SolidPlate(8, 8, 1, 1), cyan)), -1));
    EXPECT_EQ(c.LayerMask(), 0b10u);  // by its colour name, slot 0 a placeholder
    EXPECT_EQ(c.SlotCount(), 2);
    ASSERT_TRUE(c.AddLayer(Open(Write("k.tif", SolidPlate(8, 8, 1, 0))), 0));
    // Slot 0 is taken by now and there are two slots, so the new plate becomes slot 2.
    ASSERT_TRUE(c.AddLayer(Open(Write("k2.tif", SolidPlate(8, 8, 1, 0))), 0));
    EXPECT_EQ(c.LayerMask(), 0b111u);  // a second black appended after the last slot
    EXPECT_EQ(c.FilePath(2), (dir / "k2.tif").string());

    // An order is refused if it names a slot twice, names one beyond 7 or has more than eight
    // entries. The mask check below shows that a refusal changes nothing.
    EXPECT_FALSE(c.Arrange({1, 1}));
    EXPECT_FALSE(c.Arrange({0, 8}));
    EXPECT_FALSE(c.Arrange({0, 1, 2, 3, 4, 5, 6, 7, 0}));
    EXPECT_EQ(c.LayerMask(), 0b111u);
    // Entry i names the old slot that moves to slot i. Old slot 2 goes to 0 and old slot 0 to 2,
    // while slot 5 does not exist and leaves a placeholder. The cyan plate is not listed and drops
    // out, hence mask 0b101.
    ASSERT_TRUE(c.Arrange({2, 5, 0}));
    EXPECT_EQ(c.LayerMask(), 0b101u);
    EXPECT_EQ(c.SlotCount(), 4);  // filled with placeholders up to four
    EXPECT_EQ(c.FilePath(0), (dir / "k2.tif").string());
    EXPECT_EQ(c.FilePath(2), (dir / "k.tif").string());
    // An order with a single entry is not filled up to four slots.
    ASSERT_TRUE(c.Arrange({0}));
    EXPECT_EQ(c.SlotCount(), 1);
}

TEST_F(ComposerTest, InspectReportsEachKind)
{
    CLayerComposer c(inks, false);
    PixelInfo info;
    // With no layers the kind is 0. One 1-bit layer gives kind 1, several give 6, and several
    // 8-bit layers give 7.
    c.Inspect(info);
    EXPECT_EQ(info.kind, 0);
    Plate k = SolidPlate(8, 2, 1, 0);
    k.levels[3] = 1;
    ASSERT_TRUE(c.AddLayer(Open(Write("k.tif", k)), 0));
    info.x = 3;
    c.Inspect(info);
    EXPECT_EQ(info.kind, 1);
    EXPECT_EQ(info.count, 1);
    EXPECT_EQ(info.values[0], 1);
    EXPECT_EQ(info.values[1], -1);
    ASSERT_TRUE(c.AddLayer(Open(Write("y.tif", SolidPlate(8, 2, 1, 1))), 3));
    c.Inspect(info);
    EXPECT_EQ(info.kind, 6);
    // The count runs to the highest slot in use, not over the layers present: slots 0 and 3 give
    // 4, and the unused slots 1 and 2 read -1.
    EXPECT_EQ(info.count, 4);
    EXPECT_EQ((std::array<int32_t, 8>{1, -1, -1, 1, -1, -1, -1, -1}), info.values);
    QImage device(8, 2, QImage::Format_RGB32);
    // Inspect follows the negation of the last Draw, so this call, whose image is not looked at,
    // turns the black level from 1 into 0.
    ASSERT_TRUE(c.Draw(device, QRect(0, 0, 8, 2), QRect(0, 0, 8, 2), true));
    c.Inspect(info);
    EXPECT_EQ(info.values[0], 0);  // negated
    // The plate is 8 pixels wide, so column 100 lies outside it and reads as absent.
    info.x = 100;
    c.Inspect(info);
    EXPECT_EQ(info.values[0], -1);

    CLayerComposer g(inks, false);
    ASSERT_TRUE(g.AddLayer(Open(Write("g1.tif", SolidPlate(4, 4, 8, 77))), 1));
    ASSERT_TRUE(g.AddLayer(Open(Write("g2.tif", SolidPlate(4, 4, 8, 9))), 2));
    info.x = 1;
    g.Inspect(info);
    EXPECT_EQ(info.kind, 7);
    EXPECT_EQ(info.values[1], 77);
    EXPECT_EQ(info.values[2], 9);
}

TEST_F(ComposerTest, DetailReusesItsCachedRectangle)
{
    CLayerComposer c(inks, false);
    int reports = 0;
    JobInfo last;
    c.SetNotifyTarget([&](const JobInfo& info) {
        ++reports;
        last = info;
    });
    FileOptions o;
    o.pageName = "0012..  Poster (2) (back)";
    ASSERT_TRUE(c.AddLayer(Open(Write("k.tif", RandomPlate(100, 80, 1, 3), o)), 0));
    ASSERT_TRUE(c.AddLayer(Open(Write("c.tif", RandomPlate(100, 80, 1, 4), o)), 1));
    // Only the first layer reports a job; the second joins it without another call.
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(last.name, "Poster (2)");
    EXPECT_EQ(last.viewType, 1);
    EXPECT_EQ(last.width, 100);
    EXPECT_DOUBLE_EQ(last.xResolution, 300.0);
    QImage device(60, 60, QImage::Format_RGB32);
    ASSERT_TRUE(c.Draw(device, QRect(10, 10, 50, 50), QRect(0, 0, 50, 50), false));
    EXPECT_EQ(c.CachedRect(), QRect(10, 10, 50, 50));
    // This rectangle lies inside the cached one, which covers 10 to 59 both ways, so it is reused
    // although the picture is now drawn at twice the size.
    ASSERT_TRUE(c.Draw(device, QRect(20, 20, 30, 30), QRect(0, 0, 60, 60), false));
    EXPECT_EQ(c.CachedRect(), QRect(10, 10, 50, 50));
    // Columns up to 99 lie outside the cached rectangle, so the new rectangle replaces it and is
    // not merged with it.
    ASSERT_TRUE(c.Draw(device, QRect(50, 50, 50, 30), QRect(0, 0, 50, 30), false));
    EXPECT_EQ(c.CachedRect(), QRect(50, 50, 50, 30));
    // Switching a layer makes the cached composite stale, so the rectangle is dropped at once and
    // not at the next draw.
    EXPECT_TRUE(c.SetLayerEnabled(1, false));
    EXPECT_TRUE(c.CachedRect().isNull());
    // Clearing sends one more report with an empty name and a zero size, and after it there is
    // nothing left to draw.
    c.Clear();
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(last.name, "");
    EXPECT_EQ(last.width, 0);
    EXPECT_FALSE(c.Draw(device, QRect(0, 0, 5, 5), QRect(0, 0, 5, 5), false));
}

// A composite drawn again after a change writes over the last one's image: nothing of the
// last one shows, whether the layers, the negation or the rectangle changed.
TEST_F(ComposerTest, ARedrawnCompositeKeepsNothingOfTheLastOne)
{
    // The files are written once and then shared by every composer in the test, as several have
    // them open at the same time.
    const fs::path k = Write("k.tif", RandomPlate(64, 48, 1, 21)), c = Write("c.tif", RandomPlate(64, 48, 1, 22)),
                   m = Write("m.tif", RandomPlate(64, 48, 1, 23));
    const auto composer = [&](bool magentaOn) {
        auto made = std::make_unique<CLayerComposer>(inks, false);
        EXPECT_TRUE(made->AddLayer(Open(k), 0));
        EXPECT_TRUE(made->AddLayer(Open(c), 1));
        EXPECT_TRUE(made->AddLayer(Open(m), 2));
        if (!magentaOn) {
            EXPECT_TRUE(made->SetLayerEnabled(2, false));
        }
        return made;
    };
    const auto drawn = [](CLayerComposer& c, const QRect& src, bool negate) {
        QImage device(src.size(), QImage::Format_RGB32);
        // Black, cyan and magenta inks at 1 bit cannot mix to pure green, so a green pixel is one
        // that Draw left out.
        device.fill(Qt::green);
        EXPECT_TRUE(c.Draw(device, src, QRect(QPoint(0, 0), src.size()), negate));
        return device;
    };
    const auto kept = composer(true);
    const QRect all(0, 0, 64, 48), moved(16, 8, 40, 30), sameSize(3, 5, 40, 30);
    // This draw fills the kept composer's image with magenta switched on. Without it there would
    // be no old content to show through later.
    ASSERT_FALSE(drawn(*kept, all, false).isNull());
    EXPECT_TRUE(kept->SetLayerEnabled(2, false));
    // Each comparison sets the long-lived composer against a new one that has never drawn, so a
    // difference can only come from earlier draws.
    EXPECT_EQ(FirstDifference(drawn(*kept, all, false), drawn(*composer(false), all, false)), "");
    EXPECT_EQ(FirstDifference(drawn(*kept, all, true), drawn(*composer(false), all, true)), "");
    EXPECT_EQ(FirstDifference(drawn(*kept, moved, true), drawn(*composer(false), moved, true)), "");
    EXPECT_TRUE(kept->SetLayerEnabled(2, true));
    // The size equals that of the rectangle before, 40 x 30, so an image kept for its matching
    // size must still be filled anew. The left edge 3 also starts inside a byte.
    EXPECT_EQ(FirstDifference(drawn(*kept, sameSize, false), drawn(*composer(true), sameSize, false)), "");
}

TEST(PageNameTest, JobNamesGiveTheirPageNames)
{
    // The leading number with its dots and spaces goes, and so does the last bracketed group with
    // what is nested in it. "Poster (2) (back)" thus keeps its (2), a closing bracket without a
    // partner stays, and a name made only of digits or of one group becomes empty.
    const struct {
        const char* job;
        const char* page;
    } cases[] = {{"0012..  Poster (2) (back)", "Poster (2)"},
                 {"12. Brochure (Cyan)", "Brochure"},
                 {"Brochure", "Brochure"},
                 {"1. Job(Black)", "Job"},
                 {"3. A (b (c)) tail", "A tail"},
                 {"7. broken)", "broken)"},
                 {"", ""},
                 {"123", ""},
                 {"(x)", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(PageNameFromJobName(c.job), c.page) << c.job;
}

}  // namespace
}  // namespace vq::tintscope::test
