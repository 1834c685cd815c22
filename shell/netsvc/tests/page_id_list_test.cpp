/*
 * Checks how ParsePageIds turns a text of hex numbers into page ids, with a table of short texts
 * and two requests for far more ids than kMaxPageIds.
 */
#include "shell/netsvc/page_id_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::shell {
namespace {

TEST(PageIdList, ReadsHexIdsUpToTheCountAsked)
{
    struct Case {
        const char* text;
        int wanted;
        // When true, a zero id stays and a short list is filled up with zeros to `wanted`; when
        // false, neither appears.
        bool keepZeros;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"1a 0 2b", 3, false, {0x1a, 0x2b}},
        {"1a 0 2b", 3, true, {0x1a, 0, 0x2b}},
        {"  1A\t\n2b  3c", 2, false, {0x1a, 0x2b}},
        {"1a", 3, true, {0x1a, 0, 0}},
        {"1a 2b, 3c", 3, false, {0x1a, 0x2b}},  // the comma ends the list
        {"1a zz 2b", 3, false, {0x1a}},
        {"0x1f 20", 2, false, {0x1f, 0x20}},
        {"123456789 1", 2, false, {0xFFFFFFFF, 1}},
        {"", 2, false, {}},
        {nullptr, 2, true, {0, 0}},
        {"5", 0, false, {}},
        {"5", -3, true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParsePageIds(c.text, c.wanted, c.keepZeros), c.ids) << (c.text ? c.text : "(null)") << " " << c.wanted;
}

TEST(PageIdList, CapsTheArrayAtWhatAReplyCanList)
{
    // Read as hex, each of these 3000 numbers is non-zero, so the cap alone shortens the list.
    std::string text;
    for (int i = 1; i <= 3000; ++i)
        text += std::to_string(i) + " ";
    EXPECT_EQ(ParsePageIds(text.c_str(), 0x7FFFFFFF, false).size(), size_t(kMaxPageIds));
    EXPECT_EQ(ParsePageIds("1", 0x7FFFFFFF, true).size(), size_t(kMaxPageIds));
}

}  // namespace
}  // namespace vq::shell
