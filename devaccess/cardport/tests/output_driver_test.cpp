/*
 * Checks three sets of helpers without opening a device: the texts behind result numbers, the step
 * that settles negation and margin colours, and the predicates telling which parameter fields
 * count at a record's version. apply_negation_and_burnout changes the PageImageParams it is given
 * and reports through a callback with an untyped context pointer, so the tests build a fresh
 * record for a call and collect the lines in a local. The predicates are tested at the versions
 * where a field starts or stops counting.
 */
#include "devaccess/output_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::devaccess {
namespace {

TEST(OutputDriver, ResultNumbersCarryTheirTexts)
{
    EXPECT_STREQ(driver_result_text(5)->shortText, "Start failed 1");
    EXPECT_STREQ(driver_result_text(10)->longText,
                 "Memory needed to expand right/left margins exceeds Printer Buffer");
    EXPECT_STREQ(driver_result_text(13)->shortText, "Write fault");
    EXPECT_EQ(driver_result_text(0), nullptr);
    EXPECT_EQ(driver_result_text(6), nullptr);
    EXPECT_EQ(driver_result_text(14), nullptr) << "cdbport's own";
}

TEST(OutputDriver, NegationAndPlateBurnoutFollowTheRecordsVersion)
{
    const struct {
        uint8_t version;
        uint32_t plugin_negate, burnout, burnout_negative;
        bool page_negate, cdbport;
        bool negate;
        uint8_t top;  // from a top margin colour of 0
    } cases[] = {
        {32, 1, 0, 0, false, false, false, 0},   // below 33 the page alone decides
        {33, 1, 0, 0, false, false, true, 0},    // from 33 the plug-in's request counts
        {36, 0, 0, 0, true, false, true, 0},
        {23, 0, 1, 0, false, false, false, 0},   // below 24 no burnout
        {24, 0, 1, 0, false, false, false, 0xFF},
        {36, 1, 1, 0, false, false, true, 0},    // a negated page keeps its 0 fills
        {35, 0, 1, 1, false, true, false, 0},    // cdbport: burnoutNegative counts at 35
        {36, 0, 1, 1, false, true, false, 0xFF}, // ... and only at 35
        {35, 0, 1, 1, false, false, false, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.version));
        PageImageParams p{};
        p.paramsVersion = c.version;
        p.pluginNegate = c.plugin_negate;
        p.plateBurnout = c.burnout;
        p.burnoutNegative = c.burnout_negative;
        // One non-zero colour stands beside the three zero ones, so a burnout that overwrote
        // margins whatever their value would show.
        p.rightMarginColor = 0x42;
        std::vector<std::string> lines;
        const bool negate = apply_negation_and_burnout(
            p, c.page_negate, c.cdbport,
            [](void* out, const char* line) { static_cast<std::vector<std::string>*>(out)->push_back(line); }, &lines);
        EXPECT_EQ(negate, c.negate);
        EXPECT_EQ(p.topMarginColor, c.top);
        EXPECT_EQ(p.leftMarginColor, c.top);
        EXPECT_EQ(p.bottomMarginColor, c.top);
        EXPECT_EQ(p.rightMarginColor, 0x42) << "a set colour stays";
        EXPECT_EQ(p.preRasterColor, 0) << "feeds never burn out";
        // The negation choice is reported in one line from version 33 on, where the plug-in's
        // request takes part; below that nothing is logged.
        EXPECT_EQ(lines.size(), c.version >= 33 ? 1u : 0u);
    }
    PageImageParams p{};
    p.paramsVersion = 36;
    p.pluginNegate = 1;
    std::string line;
    apply_negation_and_burnout(p, false, false, [](void* out, const char* l) { *static_cast<std::string*>(out) = l; },
                               &line);
    EXPECT_EQ(line, "Using plugin image negate: T (T,F)");
}

TEST(OutputDriver, FieldsAreReadFromTheirVersionOn)
{
    const struct {
        bool (*reads)(uint8_t);
        uint8_t first;
    } cases[] = {
        {params_negation_includes_plugin, 33}, {params_plate_burnout, 24}, {params_fills_and_scsi_blocks, 17},
        {params_device_name, 21},              {params_write_modes, 22},   {params_native_byte_order, 34},
    };
    // Testing first - 1, first and PARAMS_VERSION catches a threshold that is off by one: for 33,
    // version 32 must say no and 33 yes.
    for (const auto& c : cases) {
        EXPECT_FALSE(c.reads(static_cast<uint8_t>(c.first - 1))) << int(c.first);
        EXPECT_TRUE(c.reads(c.first)) << int(c.first);
        EXPECT_TRUE(c.reads(PARAMS_VERSION)) << int(c.first);
    }
    // This field has an upper end as well, so it stands outside the table: 35 reads it and 36 does
    // not.
    EXPECT_TRUE(params_burnout_negative(35));
    EXPECT_FALSE(params_burnout_negative(36));
}

}  // namespace
}  // namespace vq::devaccess
