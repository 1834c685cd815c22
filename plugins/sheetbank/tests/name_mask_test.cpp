/*
 * Expands name masks such as "%o%z_%u.%x" into file names and checks the text, the bounds and what
 * happens to fields that cannot be filled. The fixture sets up one page record, context and output
 * file; a test changes the values it cares about and calls expand(), which passes them all to
 * ExpandNameMask. The remaining tests cover the separation letter, which is state kept between
 * calls, and the three-character colour suffix.
 */
#include "plugins/sheetbank/name_mask.h"

#include "plugins/sheetbank/output_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vq::sheetbank {
namespace {

class NameMaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page.JobNumber = 42;
        page.PageNumber = 3;
        page.BottomMargin = 10;
        page.RightMargin = 20;
        page.Exposure = 55;
        page.XResolution = 2400;
        context.pageRecord = &page;
        context.baseFolder = "/data";
        std::strcpy(file.folder, "/out");
        std::strcpy(file.stem, "ab");
        std::strcpy(file.extension, "tif");
        std::strcpy(file.path, "/out/x_7.tif");
        std::strcpy(file.viewPath, "/out/v.tif");
        file.fileNumber = 7;
        file.copies = 2;
        file.softCompress = 1;
        file.postProcessWindow = 1;
        // The letter outlives a single test, so one set earlier would otherwise show up in %k.
        ResetSeparationLetter();
    }

    std::string expand(const char* mask, size_t room = NAME_ROOM, bool withFile = true)
    {
        // Eight '#' bytes follow the room, so a write past it is noticed. The returned length
        // leaves out the terminator and therefore stays below the room.
        std::string out(room + 8, '#');
        const size_t n = ExpandNameMask(out.data(), room, mask, &context, jobName.c_str(), colorName.c_str(),
                                        withFile ? &file : nullptr, hostJobId, devices);
        EXPECT_LT(n, room);
        EXPECT_EQ(out[n], '\0');
        EXPECT_EQ(out.substr(room), std::string(8, '#')) << "nothing past the room";
        return out.substr(0, n);
    }

    plugin::PageRecord page{};
    plugin::PluginContext context{};
    OutputFile file;
    std::string jobName = "Brochure";
    std::string colorName = "Cyan";
    const char* hostJobId = "H-9";
    DeviceTexts devices = {"maj", "min", nullptr, "m2", "m3"};
};

TEST_F(NameMaskTest, FieldsFromThePageTheJobTheFileAndTheSettings)
{
    SetSeparationLetter("Cyan");
    struct Case {
        const char* mask;
        const char* expected;
    };
    // A field is '%', an optional fill character, a width, a skip after '.', '+' for
    // right-justified, a [class] and the code. "%6z" pads "ab" with underscores to "ab____", and
    // "%02+u" turns 7 into "07". "%4.1+j" skips the B of "Brochure" and keeps "roch", while "%4+j"
    // without a skip keeps the last four, "hure". A class filters characters but keeps their
    // order, so "%[hB]j" gives "Bh".
    const Case cases[] = {
        {"%o%6z%02+u.%x", "/out/ab____07.tif"},
        {"%o%z_%u.%x", "/out/ab_7.tif"},
        {"%04+u", "0007"},
        {"%n_%p_%b_%m_%e_%r", "42_3_10_20_55_2400"},
        {"%j-%c-%k-%h-%l", "Brochure-Cyan-c-H-9-/data"},
        {"%f|%v|%w|%*|%!", "x_7.tif|v.tif|1|2|1"},
        {"%#1%#2%#3%#4%#5", "majminm2m3"},
        {"%J%C", "BROCHURECYAN"},
        {"%J%#1%*", "BROCHUREmaj2"},  // a code that is no letter never upper-cases
        {"%10+j", "__Brochure"},
        {"%=10j", "Brochure=="},
        {"%010+j", "00Brochure"},
        {"% 10-j|", "Brochure  |"},
        {"%4+j", "hure"},     // right-justified and too long: the last characters
        {"%4.1+j", "roch"},   // ... but with a skip, the first
        {"%.3j", "chure"},
        {"%.30j", ""},
        {"%3j", "Bro"},
        {"%[a-z]s", "rochure"},
        {"%[~a-z]s", "B"},
        {"%[o\\rj", "ror"},   // the escape ends the class: 'j' is the code
        {"%[o\\r]j", "%]j"},
        {"%[hB]j!", "Bh!"},
        {"%Q%q%$", "%q%q%$"},
        {"%#9%#0x", "%#9%#0x"},
        {"50%", "50%"},
        {"%#", "%#"},
        {"%5", "%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expand(c.mask), c.expected) << c.mask;

    file.fileNumber = 123;
    // Two places cannot hold 123, and right-justified text keeps its end: "23".
    EXPECT_EQ(expand("%o%6z%02+u.%x"), "/out/ab____23.tif");
    file.fileNumber = 5;
    EXPECT_EQ(expand("%04+u"), "0005");
    jobName = "ABCDEF";
    EXPECT_EQ(expand("%.2j"), "CDEF");
    jobName = "Job 12 (abc)";
    // The space, the brackets and, through the class, 'J' and the digits drop out. Without a
    // class, %s leaves "Job12abc", cut to six below.
    EXPECT_EQ(expand("%[a-z]s"), "obabc");
    EXPECT_EQ(expand("%6s"), "Job12a");
}

TEST_F(NameMaskTest, CodesThatNeedTheFileRecordStayWithoutIt)
{
    // A code that cannot be filled stays in the name, but its letter comes back in lower case, so
    // %U ends as %u.
    EXPECT_EQ(expand("%f%o%u%v%w%x%z%!%*%U", NAME_ROOM, false), "%f%o%u%v%w%x%z%!%*%u");
    EXPECT_EQ(expand("%j_%n", NAME_ROOM, false), "Brochure_42");
}

TEST_F(NameMaskTest, TheHostJobIdFallsBackToTheJobNumber)
{
    hostJobId = nullptr;
    EXPECT_EQ(expand("%h"), "42");
    hostJobId = "";
    EXPECT_EQ(expand("%h"), "42");
}

TEST_F(NameMaskTest, DateAndTimeComeFromOneMoment)
{
    const std::string all = expand("%y|%d|%t");
    ASSERT_EQ(all.size(), 8u + 1 + 6 + 1 + 6);
    EXPECT_EQ(all.find_first_not_of("0123456789|"), std::string::npos);
    // Position 9 is where %d starts, after eight digits and a bar. It must repeat the last six
    // digits of %y.
    EXPECT_EQ(all.substr(2, 6), all.substr(9, 6));
}

TEST_F(NameMaskTest, JobTextNeverChangesTheFolder)
{
    jobName = "../../etc/passwd";
    colorName = "..\\..\\spot";
    hostJobId = "/abs/..";
    devices[0] = "..";
    // Slashes, backslashes and leading dots drop out of each job field, while the folder from %o
    // keeps its slashes. Dots further on stay: "/abs/.." becomes "abs..".
    EXPECT_EQ(expand("%o%j_%c_%h_%#1.%x"), "/out/etcpasswd_spot_abs.._.tif");
    jobName = "a..";
    // Cutting "a.." to its last two characters leaves only dots, so leading dots must be removed
    // after the cut, not just before it.
    EXPECT_EQ(expand("%o%2+j"), "/out/") << "no field starts with a dot";
    jobName = "x..";
    EXPECT_EQ(expand("%o%[.]j"), "/out/");
}

TEST_F(NameMaskTest, TheRoomBoundsEveryField)
{
    EXPECT_EQ(expand("%j", 5), "Broc");
    EXPECT_EQ(expand("%j", 1), "");
    EXPECT_EQ(expand("abcdef", 4), "abc");
    EXPECT_EQ(expand("%300j").size(), NAME_ROOM - 1);
    // This width is too large for any built-in integer, yet it must still act as a very wide
    // field.
    EXPECT_EQ(expand("%999999999999999999999j", 40).size(), 39u);
    EXPECT_EQ(expand("%300+u").size(), NAME_ROOM - 1);
}

TEST_F(NameMaskTest, CodePage932LettersAndKanjiStay)
{
    // A, hiragana "a", B, '-', level 1 kanji, '!', a lead byte without its trail byte, a
    // half-width katakana and a level 2 kanji.
    jobName = "A\x82\xa0" "B-\x88\x9f!\x82 \xb1\xe0\x40";
    // 0x40 alone is '@', but it stays because 0xe0 before it makes it a trail byte. The literal is
    // split before B so that the hex escape does not swallow it.
    EXPECT_EQ(expand("%g"), "A\x82\xa0" "B\x88\x9f\xe0\x40");
    EXPECT_EQ(expand("%s"), "AB");
}

TEST(SeparationLetter, ProcessColoursAndASpotCounter)
{
    ResetSeparationLetter();
    EXPECT_EQ(SeparationLetter(), '?');
    const std::pair<const char*, char> named[] = {
        {"Black", 'k'}, {"GRAY", 'k'}, {"cyan", 'c'}, {"Magenta", 'm'}, {"yellow", 'y'}};
    for (const auto& [name, letter] : named) {
        SetSeparationLetter(name);
        EXPECT_EQ(SeparationLetter(), letter) << name;
    }
    std::string spots;
    // The same name each time still moves the counter, so it counts calls rather than distinct
    // colours: 1 to 9, then 0, then 1.
    for (int i = 0; i < 11; ++i) {
        SetSeparationLetter("PANTONE 185");
        spots += SeparationLetter();
    }
    EXPECT_EQ(spots, "12345678901") << "the eleventh spot colour gets '1' again";
    ResetSeparationLetter();
    SetSeparationLetter("Orange");
    EXPECT_EQ(SeparationLetter(), '1');
}

TEST(ColorSuffix, ProcessColoursSeparationsFiveAndSixAndOthers)
{
    struct Case {
        const char* color;
        int separation;
        const char* suffix;
    };
    const Case cases[] = {
        {"CYAN", 1, "cyn"}, {"Black", 4, "blk"}, {"magenta", 2, "mag"}, {"Yellow", 3, "yel"},
        {"Orange", 5, "xxx"}, {"Green", 6, "zzz"}, {"Orange", 7, "Ora"}, {"Rd", 7, "Rd"}, {"a/b", 7, "a_b"},
    };
    for (const Case& c : cases) {
        // Room for three characters and the terminator. Longer names are cut, as in "Ora", and a
        // slash becomes an underscore.
        char extension[4] = "tif";
        ColorSuffix(extension, c.color, c.separation);
        EXPECT_STREQ(extension, c.suffix) << c.color;
    }
}

}  // namespace
}  // namespace vq::sheetbank
