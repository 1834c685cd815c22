/*
 * Checks the device-text helpers on literal strings, with no port or thread: reading numbers,
 * wrapping messages and building the job summary.
 */
#include <gtest/gtest.h>

#include "tools/platewatch/device_text.h"

namespace vq::platewatch {
namespace {

TEST(PlatewatchText, NumbersAsTheDeviceWritesThem)
{
    EXPECT_EQ(number_at("I12 S0", 1), 12);
    EXPECT_EQ(number_at("W", 1), 0);
    EXPECT_EQ(number_at("x  -7y", 1), -7);
    // Eleven digits overflow 32 bits; the result stops at the nearest limit.
    EXPECT_EQ(number_at("x99999999999", 1), INT32_MAX);
    EXPECT_EQ(number_at("x-99999999999", 1), INT32_MIN);
    EXPECT_EQ(field_number("I7 X500 Y400 P1", " Y"), 400);
    EXPECT_EQ(field_number("I7 X500", " P"), 0);
}

TEST(PlatewatchText, WrappingAtTwentyFive)
{
    EXPECT_EQ(wrap_message("short message"), "short message");
    EXPECT_EQ(wrap_message(std::string(30, 'a')), std::string(30, 'a'));
    // Each run has 26 letters, so the space after it lies past 25 and becomes the break.
    EXPECT_EQ(wrap_message("aaaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbb cc"),
              "aaaaaaaaaaaaaaaaaaaaaaaaaa\nbbbbbbbbbbbbbbbbbbbbbbbbbb\ncc");
}

TEST(PlatewatchText, SummaryInBothUnits)
{
    // The name's own newline ends its line in the summary.
    JobDetails job{7, 500, 400, "job 7\n", "PT-1"};
    EXPECT_EQ(job_summary(job, false),
              "\nJob ID: 7 PT-1\nJob Name:job 7\nPlate dimensions:\n400 mm along the drum\n500 mm around the drum");
    // 400 / 25.4 = 15.748 and 500 / 25.4 = 19.685, shown to two decimals.
    EXPECT_EQ(job_summary(job, true), "\nJob ID: 7 PT-1\nJob Name:job 7\nPlate dimensions:\n15.75 inches along the "
                                      "drum\n19.69 inches around the drum");
}

}  // namespace
}  // namespace vq::platewatch
