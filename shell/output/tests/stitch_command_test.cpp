/*
 * Checks how the text fields of the stitch dialog become a command and a saved state, and how that
 * state is read back. AcceptStitchDialog returns 0 and fills both strings, or returns the id of
 * the message to show. Its output is compared with golden files, and one of those files is also
 * the input of the reading test, which holds writer and reader to the same format. The number
 * parsers are tested on their own at the edges of the 32-bit range.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/output/stitch_command.h"

namespace vq::shell::test {
namespace {

// Reads in binary mode, so line endings count in the comparison. A file that cannot be opened
// gives an empty string, which shows up as a mismatch in the caller rather than as an error here.
std::string stitch_golden(const std::string& name)
{
    std::string path = VQ_OUTPUT_TEST_DATA;
    path += "/stitch/";
    path += name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(StitchNumberTest, AcceptsCanonicalRangeOnly)
{
    // Leading zeros and surrounding blanks are accepted, but any sign is refused, even in "-0".
    // 2147483647 is the largest int32_t; one more must be refused, not wrapped round.
    const struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"007", true, 7},      {" 12 ", true, 12},        {"0", true, 0},          {"000", true, 0},
        {"2147483647", true, 2147483647},                  {"-1", false, 0},        {"1e3", false, 0},
        {"", false, 0},        {"   ", false, 0},         {"2147483648", false, 0}, {"+5", false, 0},
        {"1 2", false, 0},     {"12a", false, 0},         {"-0", false, 0},
    };
    for (const auto& c : cases) {
        // No case expects -99, so a parser that reports success without storing a value is caught.
        int32_t value = -99;
        EXPECT_EQ(ParseNonNegative(c.text, value), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // ParseDecimal does take a minus sign, but one below the smallest int32_t, -2147483648, is
    // still refused.
    int32_t negative = 0;
    EXPECT_TRUE(ParseDecimal("-1", negative));
    EXPECT_EQ(negative, -1);
    EXPECT_FALSE(ParseDecimal("-2147483649", negative));
}

TEST(StitchCommandTest, TheThreeOperationsMatchTheirGoldenTexts)
{
    std::string command;
    std::string state;

    StitchDialogFields up;
    up.m_OperType = STITCH_DOUBLE_UP;
    up.m_PathName = "/left/over.tif";
    up.m_ManWidth = "4000";
    // The leading blank here and the zeros in "01200" and "012" are forms the number parser
    // accepts; the golden text fixes how they are written out.
    up.m_ManHeight = " 6000";
    up.m_csRes = "01200";
    up.m_FirstDown = "012";
    up.m_FirstOver = "7";
    up.m_SecondDown = "3000";
    up.m_InPol = "Negative";
    up.m_strInRotation = "90 degrees";
    // Asserted rather than expected, since both strings are reused and a refusal could leave an
    // earlier operation's text to be compared.
    ASSERT_EQ(AcceptStitchDialog(up, 1, 0, 1, command, state), 0u);
    EXPECT_EQ(command, stitch_golden("double_up.xml"));
    EXPECT_EQ(state, stitch_golden("double_up_state.xml"));

    StitchDialogFields both;
    both.m_OperType = STITCH_TEMPLATE_DOUBLE_UP;
    // The path holds characters that are special in XML, so the golden texts also pin their
    // escaping.
    both.m_PathName = "/data/t&m <1>.tif";
    both.m_ManWidth = "999";
    both.m_FirstDown = "10";
    both.m_SecondDown = "20";
    ASSERT_EQ(AcceptStitchDialog(both, 0, 1, 0, command, state), 0u);
    EXPECT_EQ(command, stitch_golden("template_double_up.xml"));
    EXPECT_EQ(state, stitch_golden("template_double_up_state.xml"));

    StitchDialogFields burn;
    burn.m_OperType = STITCH_DOUBLE_BURN;
    burn.m_PathName = "/data/template.tif";
    burn.m_csRes = "1200";
    burn.m_FirstDown = "6";
    burn.m_FirstOver = "5";
    // Empty is accepted for this operation, though it is no valid number.
    burn.m_SecondDown = "";
    burn.m_InPol = "Negative";
    burn.m_strInRotation = "270 degrees";
    ASSERT_EQ(AcceptStitchDialog(burn, 3, 0, 1, command, state), 0u);
    EXPECT_EQ(command, stitch_golden("double_burn.xml"));
    EXPECT_EQ(state, stitch_golden("double_burn_state.xml"));
}

TEST(StitchCommandTest, RefusalsNameTheirMessage)
{
    // Preset so the last check can show that none of the refusals wrote to the command.
    std::string command = "unchanged";
    std::string state;
    StitchDialogFields bad;
    bad.m_OperType = STITCH_DOUBLE_UP;
    bad.m_csRes = "";  // the resolution is checked for double-up
    EXPECT_EQ(AcceptStitchDialog(bad, 0, 0, 0, command, state), IDS_STITCH_INVALID_NUMBER);
    bad.m_OperType = STITCH_DOUBLE_BURN;
    bad.m_SecondDown = "x";  // not checked for double burn
    EXPECT_EQ(AcceptStitchDialog(bad, 0, 0, 0, command, state), IDS_STITCH_NO_TEMPLATE);
    // The path is still empty, yet the answer is now the number message: the numbers are checked
    // before the template.
    bad.m_FirstOver = "-1";
    EXPECT_EQ(AcceptStitchDialog(bad, 0, 0, 0, command, state), IDS_STITCH_INVALID_NUMBER);
    EXPECT_EQ(command, "unchanged");
}

TEST(StitchCommandTest, StateReadsBackByName)
{
    StitchDialogFields fields;
    bool parseError = false;
    // An empty text means no saved state and is no error, while the cut-off element below sets
    // parseError; both return false.
    EXPECT_FALSE(ReadStitchDialogState("", fields, parseError));
    EXPECT_FALSE(parseError);
    EXPECT_FALSE(ReadStitchDialogState("<DialogState", fields, parseError));
    EXPECT_TRUE(parseError);
    ASSERT_TRUE(ReadStitchDialogState(stitch_golden("double_burn_state.xml"), fields, parseError));
    // The operation comes back as its display text.
    EXPECT_EQ(fields.m_OperText, "Double Burn with Template");
    EXPECT_EQ(fields.m_PathName, "/data/template.tif");
    EXPECT_EQ(fields.m_strInRotation, "270 degrees");
    EXPECT_EQ(fields.m_SecondDown, "");
    // A single attribute is enough for the read to succeed.
    ASSERT_TRUE(ReadStitchDialogState("<DialogState m_FirstDown=\"4\"/>", fields, parseError));
    EXPECT_EQ(fields.m_FirstDown, "4");
    EXPECT_EQ(fields.m_TempPol, "");  // missing reads as empty
}

}  // namespace
}  // namespace vq::shell::test
