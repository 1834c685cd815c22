/*
 * Checks how colorant names turn into CMYK values, how those turn into RGB floats and packed
 * colour words, and how separation records and their table hand them on to page colour values. A
 * last test covers the in-place narrowing of UTF-16 text to single bytes. Each test builds its own
 * values, so they share no state and can run in any order.
 */
#include "shell/interp/colorants.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vq::shell {
namespace {

TEST(Colorants, FromNameTable)
{
    // Names match without regard to case. A name outside the eight basic colours, the empty one
    // included, gives 0.2 in all four components.
    const struct {
        const char* name;
        float c, m, y, k;
    } cases[] = {
        {"Red", 0, 1, 1, 0},     {"RED", 0, 1, 1, 0},       {"green", 1, 0, 1, 0},  {"Blue", 1, 1, 0, 0},
        {"cyan", 1, 0, 0, 0},    {"Magenta", 0, 1, 0, 0},   {"YELLOW", 0, 0, 1, 0}, {"Black", 0, 0, 0, 1},
        {"white", 0, 0, 0, 0},   {"PANTONE 185 C", .2f, .2f, .2f, .2f}, {"", .2f, .2f, .2f, .2f},
    };
    for (const auto& c : cases) {
        const ColorantValue v = ColorantValue::FromName(c.name);
        EXPECT_FLOAT_EQ(v.c, c.c) << c.name;
        EXPECT_FLOAT_EQ(v.m, c.m) << c.name;
        EXPECT_FLOAT_EQ(v.y, c.y) << c.name;
        EXPECT_FLOAT_EQ(v.k, c.k) << c.name;
    }
}

TEST(Colorants, RGBEquivalents)
{
    float r, g, b;
    ColorantValue::FromName("Red").ToRGB(r, g, b);
    EXPECT_FLOAT_EQ(r, 1);
    EXPECT_FLOAT_EQ(g, 0);
    EXPECT_FLOAT_EQ(b, 0);
    // An unknown name gives 0.2 everywhere, and black is added to each ink: 1 - (0.2 + 0.2) = 0.6.
    ColorantValue::FromName("Spot").ToRGB(r, g, b);
    EXPECT_NEAR(r, 0.6f, 1e-6);
    EXPECT_NEAR(g, 0.6f, 1e-6);
    EXPECT_NEAR(b, 0.6f, 1e-6);
    // Red sits in the low byte: cyan is r 0, g 255, b 255, so 255 << 8 plus 255 << 16 makes
    // 16776960.
    EXPECT_EQ(ColorantValue::FromName("cyan").ToColorRef(), 16776960u);
    EXPECT_EQ(ColorantValue::FromName("black").ToColorRef(), 0u);
    EXPECT_EQ(ColorantValue::FromName("white").ToColorRef(), 0xFFFFFFu);
    // Components past 1 are kept to their low bits rather than spilling into the next.
    EXPECT_EQ(ColorantValue(-1, 0, 0, 0).ToColorRef() & 0xFF, static_cast<uint32_t>(510 & 0xFF));
}

TEST(Colorants, RecordsAndTable)
{
    const SeparationRecord named("Magenta");
    EXPECT_EQ(named.name, "Magenta");
    EXPECT_FLOAT_EQ(named.colorant.m, 1);
    EXPECT_FLOAT_EQ(named.rgb[0], 1);
    EXPECT_FLOAT_EQ(named.rgb[1], 0);
    EXPECT_FLOAT_EQ(named.screenAngle, 45.0f);
    EXPECT_FLOAT_EQ(named.frequencyFactor, 1.0f);
    // A record built without a name holds black alone at 0.2, unlike FromName(""), which sets all
    // four components.
    const SeparationRecord unnamed;
    EXPECT_FLOAT_EQ(unnamed.colorant.k, 0.2f);
    EXPECT_FLOAT_EQ(unnamed.colorant.c, 0);

    SeparationTable table;
    EXPECT_TRUE(table.Insert("Cyan", SeparationRecord("Cyan")));
    SeparationRecord custom;
    custom.alias = "Cyan";
    custom.colorant = ColorantValue(0.5f, 0, 0, 0);
    EXPECT_FALSE(table.Insert("Cyan", custom));  // the first record stays
    EXPECT_FLOAT_EQ(table.Find("Cyan")->colorant.c, 1);
    EXPECT_EQ(table.Find("cyan"), nullptr);  // names are case-sensitive
    EXPECT_EQ(table.Size(), 1u);
}

TEST(Colorants, ColorValuesOfMonochromePages)
{
    SeparationTable table;
    for (const char* name : {"Cyan", "Magenta", "Yellow", "Black"})
        table.Insert(name, SeparationRecord(name));
    uint32_t values[4];
    ColorValuesOf(table, "Cyan", values);
    EXPECT_EQ(values[0], 65535u);
    EXPECT_EQ(values[3], 0u);
    // A name missing from the table counts as 20 % black: 0.2 * 65535 = 13107.
    ColorValuesOf(table, "Varnish", values);
    EXPECT_EQ(values[0], 0u);
    EXPECT_EQ(values[1], 0u);
    EXPECT_EQ(values[2], 0u);
    EXPECT_EQ(values[3], 13107u);
}

TEST(Colorants, DocumentTextNarrowing)
{
    // Inputs with embedded zero bytes need the explicit length, or the string would end at the
    // first zero.
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"little-endian one letter", std::string("\xFF\xFE\x41\x00", 4), "A"},
        {"big-endian", std::string("\xFE\xFF\x00H\x00i", 6), "Hi"},
        {"no mark", "Title!", "Title!"},
        {"odd length kept", std::string("\xFF\xFE\x41", 3), std::string("\xFF\xFE\x41", 3)},
        {"mark only", std::string("\xFE\xFF", 2), ""},
    };
    for (const auto& c : cases) {
        // The text is narrowed within its own buffer. The added zero byte lies past the length
        // passed in, and the returned count marks the end of the result.
        std::string buffer = c.in;
        buffer.push_back('\0');
        const uint32_t n = NarrowDocumentText(buffer.data(), static_cast<uint32_t>(c.in.size()));
        EXPECT_EQ(std::string(buffer.data(), n), c.out) << c.name;
    }
}

}  // namespace
}  // namespace vq::shell
