#include "platform/format_message.h"

#include <gtest/gtest.h>

using namespace vq::platform;

TEST(FormatMessage, InsertsNumberedArguments)
{
    struct Case {
        std::string result;
        std::string expected;
    } cases[] = {
        {format_message("%1 [0x%2!08x!]", {"Access is denied.", int64_t{5}}), "Access is denied. [0x00000005]"},
        {format_message("Unknown System Error 0x%1!08x!", {int64_t{0x80041234}}), "Unknown System Error 0x80041234"},
        {format_message("%1\\%2: failed!", {"SOFTWARE\\Key", "Plugin"}), "SOFTWARE\\Key\\Plugin: failed!"},
        {format_message("%2 before %1", {"one", "two"}), "two before one"},
        {format_message("%1!d! and %1!5X! and %1", {int64_t{255}}), "255 and    FF and 255"},
        {format_message("[0x%1!x!]%n", {int64_t{-1}}), "[0xffffffffffffffff]\r\n"},
        {format_message("100%% sure%.%!%tend%0 ignored", {}), "100% sure.!\tend"},
        {format_message("%3 is missing", {"a"}), "%3 is missing"},
        {format_message("%1!s! text", {"the"}), "the text"},
        {format_message("%1!n! bad", {int64_t{1}}), "%1!n! bad"},
        {format_message("%12 args", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "twelve"}),
         "twelve args"},
        {format_message("trailing %", {}), "trailing %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected);
}
