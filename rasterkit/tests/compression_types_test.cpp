#include "compression_types.h"
#include "image_settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace vq::rasterkit;
using namespace vq::rasterkit::test;

namespace {

struct Conversion {
    const char* table;
    int32_t (*function)(int32_t);
    int32_t from;
    int32_t to;
};

TEST(CompressionTypes, ConversionTablesGiveTheirRowsAndMinusOneElsewhere)
{
    const Conversion cases[] = {
        {"EspCmpType2Accu", EspCmpType2Accu, 0, 0},      {"EspCmpType2Accu", EspCmpType2Accu, 1, 8},
        {"EspCmpType2Accu", EspCmpType2Accu, 2, 17},     {"EspCmpType2Accu", EspCmpType2Accu, 3, 10},
        {"EspCmpType2Accu", EspCmpType2Accu, 4, 9},      {"EspCmpType2Accu", EspCmpType2Accu, 5, 16},
        {"EspCmpType2Accu", EspCmpType2Accu, 6, -1},     {"EspCmpType2Accu", EspCmpType2Accu, 7, 44},
        {"EspCmpType2Accu", EspCmpType2Accu, 8, 45},     {"EspCmpType2Accu", EspCmpType2Accu, 9, 46},
        {"EspCmpType2Accu", EspCmpType2Accu, 10, 47},    {"EspCmpType2Accu", EspCmpType2Accu, 11, -1},
        {"CmpTypeAccu2Esp", CmpTypeAccu2Esp, 17, 2},     {"CmpTypeAccu2Esp", CmpTypeAccu2Esp, 47, 10},
        {"CmpTypeAccu2Esp", CmpTypeAccu2Esp, 7, -1},     {"CmpTypeAccu2Esp", CmpTypeAccu2Esp, 40, -1},
        {"TiffCmpType2Accu", TiffCmpType2Accu, 1, 0},    {"TiffCmpType2Accu", TiffCmpType2Accu, 2, 8},
        {"TiffCmpType2Accu", TiffCmpType2Accu, 3, 17},   {"TiffCmpType2Accu", TiffCmpType2Accu, 4, 10},
        {"TiffCmpType2Accu", TiffCmpType2Accu, 5, 9},    {"TiffCmpType2Accu", TiffCmpType2Accu, 6, 40},
        {"TiffCmpType2Accu", TiffCmpType2Accu, 32773, 16}, {"TiffCmpType2Accu", TiffCmpType2Accu, 7, -1},
        {"CmpTypeAccu2Tiff", CmpTypeAccu2Tiff, 0, 1},    {"CmpTypeAccu2Tiff", CmpTypeAccu2Tiff, 7, 1},
        {"CmpTypeAccu2Tiff", CmpTypeAccu2Tiff, 8, 2},    {"CmpTypeAccu2Tiff", CmpTypeAccu2Tiff, 9, 5},
        {"CmpTypeAccu2Tiff", CmpTypeAccu2Tiff, 10, 4},   {"CmpTypeAccu2Tiff", CmpTypeAccu2Tiff, 16, 32773},
        {"CmpTypeAccu2Tiff", CmpTypeAccu2Tiff, 17, 3},   {"CmpTypeAccu2Tiff", CmpTypeAccu2Tiff, 40, 6},
        {"CmpTypeAccu2Tiff", CmpTypeAccu2Tiff, 44, -1},  {"FaxCmpType2Accu", FaxCmpType2Accu, 1000, 44},
        {"FaxCmpType2Accu", FaxCmpType2Accu, 2000, 45},  {"FaxCmpType2Accu", FaxCmpType2Accu, 2001, 46},
        {"FaxCmpType2Accu", FaxCmpType2Accu, -1, -1},    {"CmpTypeAccu2Fax", CmpTypeAccu2Fax, 45, 2000},
        {"CmpTypeAccu2Fax", CmpTypeAccu2Fax, 47, -1},    {"PgbCmpType2Accu", PgbCmpType2Accu, 7, 47},
        {"PgbCmpType2Accu", PgbCmpType2Accu, -1, -1},    {"CmpTypeAccu2Pgb", CmpTypeAccu2Pgb, 47, 7},
        {"CmpTypeAccu2Pgb", CmpTypeAccu2Pgb, 46, -1},    {"EspCmpType2Tiff", EspCmpType2Tiff, 0, 1},
        {"EspCmpType2Tiff", EspCmpType2Tiff, 1, 2},      {"EspCmpType2Tiff", EspCmpType2Tiff, 2, 3},
        {"EspCmpType2Tiff", EspCmpType2Tiff, 3, 4},      {"EspCmpType2Tiff", EspCmpType2Tiff, 4, 5},
        {"EspCmpType2Tiff", EspCmpType2Tiff, 5, 32773},  {"EspCmpType2Tiff", EspCmpType2Tiff, 6, -1},
        {"EspCmpType2Tiff", EspCmpType2Tiff, 7, -1},     {"EspCmpType2Fax", EspCmpType2Fax, 7, 1000},
        {"EspCmpType2Fax", EspCmpType2Fax, 8, 2000},     {"EspCmpType2Fax", EspCmpType2Fax, 9, 2001},
        {"EspCmpType2Fax", EspCmpType2Fax, 3, -1},       {"EspCmpType2Pgb", EspCmpType2Pgb, 10, 7},
        {"EspCmpType2Pgb", EspCmpType2Pgb, 9, -1},
    };
    for (const Conversion& c : cases)
        EXPECT_EQ(c.function(c.from), c.to) << c.table << "(" << c.from << ")";
}

TEST(CompressionTypes, InternalCompressionOfEspAndAccuCodes)
{
    const struct {
        int32_t esp;
        int32_t internal;
    } cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 32773}, {6, -1},
                 {7, 1000}, {8, 2000}, {9, 2001}, {10, 7}, {11, -1}, {-1, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(GetQzCompressionType(c.esp), c.internal) << c.esp;
    EXPECT_EQ(GetQzCompressionTypeFromAccu(7), 1);
    EXPECT_EQ(GetQzCompressionTypeFromAccu(40), 6);
    EXPECT_EQ(GetQzCompressionTypeFromAccu(46), 2001);
    EXPECT_EQ(GetQzCompressionTypeFromAccu(47), 7);
    EXPECT_EQ(GetQzCompressionTypeFromAccu(3), -1);
}

TEST(CompressionTypes, FileKindsAndDefaultExtensions)
{
    for (int32_t esp = -2; esp <= 13; ++esp) {
        const bool tiff = esp >= 0 && esp <= 6;
        const bool fax = esp >= 7 && esp <= 9;
        const bool pgb = esp == 10;
        EXPECT_EQ(IsTiff(esp), tiff ? 1 : 0) << esp;
        EXPECT_EQ(IsFaxFile(esp), fax ? 1 : 0) << esp;
        EXPECT_EQ(IsPgbFile(esp), pgb ? 1 : 0) << esp;
        const std::string ext = tiff ? ".TIF" : fax ? ".FAX" : pgb ? ".PGB" : ".";
        EXPECT_EQ(GetDefaultExt(esp), ext) << esp;
    }
}

class CompressionSwitches : public ::testing::Test {
protected:
    void SetUp() override { clear_switches(); }
    void TearDown() override { clear_switches(); }
};

TEST_F(CompressionSwitches, WithoutRegistryValuesOnlyFaxAndPgbUseTheOwnClasses)
{
    for (int32_t accu : {0, 7, 8, 9, 10, 16, 17, 40}) {
        EXPECT_EQ(UseQZXClasses(accu, 1), 0) << accu;
        EXPECT_EQ(UseQZXClasses(accu, 0), 0) << accu;
        EXPECT_EQ(IsQZXCompression(accu), 0) << accu;
    }
    for (int32_t accu : {44, 45, 46, 47}) {
        EXPECT_EQ(UseQZXClasses(accu, 1), 1) << accu;
        EXPECT_EQ(UseQZXClasses(accu, 0), 1) << accu;
        EXPECT_EQ(IsQZXCompression(accu), 1) << accu;
    }
    for (int32_t accu : {-1, 1, 6, 11, 41, 48})
        EXPECT_EQ(UseQZXClasses(accu, 1), 0) << accu;
}

TEST_F(CompressionSwitches, DecodingAndWritingFollowTheirOwnSwitch)
{
    set_switch(kUseVeltraneDCMP, 1);
    set_switch(kUseVeltrane, 0);
    EXPECT_EQ(UseQZXClasses(10, 1), 1);
    EXPECT_EQ(UseQZXClasses(10, 0), 0);
    EXPECT_EQ(IsQZXCompression(40), 1);

    // Each call reads the registry anew.
    set_switch(kUseVeltraneDCMP, 0);
    set_switch(kUseVeltrane, 7);
    EXPECT_EQ(UseQZXClasses(10, 1), 0);
    EXPECT_EQ(UseQZXClasses(10, 0), 1);
    EXPECT_EQ(UseQZXClasses(5, 0), 0);  // not a TIFF code
}

TEST_F(CompressionSwitches, ASwitchOfTheWrongTypeCountsAsAbsent)
{
    set_switch_text(kUseVeltraneDCMP, "1");
    EXPECT_EQ(IsQZXCompression(0), 0);
}

}  // namespace
