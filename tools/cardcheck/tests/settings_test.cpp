/*
 * Checks the settings file, the driver's flag word and the engineer names without a window. The
 * settings are written once from a sample and read back three ways: by the tool, by Python and by
 * the plug-in framework, so that a slip shared by the tool's own writer and reader still shows.
 * File names are mostly relative, so the tests count on the working directory being the one the
 * fixture set up. The flag word and the names live in the registry, which the tests expect to find
 * without either.
 */
#include "tools/cardcheck/tests/cardcheck_fixture.h"

#include "platform/ini.h"
#include "plugins/framework/framework_settings.h"
#include "tools/cardcheck/card_settings.h"
#include "tools/cardcheck/engineer_lock.h"

#include <cstdio>

namespace vq::cardcheck::test {
namespace {

using CardcheckSettings = CardcheckFixture;

TEST_F(CardcheckSettings, DefaultsWithoutAFile)
{
    const CardSettings s = read_settings(SETTINGS_FILE);
    // 256 is the 0x100 of the listing below, which gives the level in both forms.
    EXPECT_EQ(s.debug_word, 256);
    EXPECT_EQ(s.ignore_right_margin, 1);
    EXPECT_EQ(s.scsi_block_size, 64);
    EXPECT_EQ(s.scsi_blocks, 8);
    EXPECT_EQ(s.feed_fudge, 72);
    EXPECT_EQ(settings_listing(s), (std::vector<std::string>{
                                       "------ Dorvane33.ini Settings ------\r\n", "Debug Level: 256 (0x100)\r\n",
                                       "Ignore Right Margin: True\r\n", "Ignore Bottom Margin: True\r\n",
                                       "Disable Clipping: False\r\n", "Log To Disk: True\r\n"}));
}

// The values bring out the written forms: 0x0C needs a leading zero, 0x1AB a third digit. The
// bottom margin is left alone so that its default can be checked too.
CardSettings sample()
{
    CardSettings s;
    s.debug_word = 0x103;
    s.ignore_right_margin = 0;
    s.scsi_log_level = 0x1AB;
    s.disable_clipping = 1;
    s.top_margin_colour = 0xAB;
    s.post_raster_colour = 0x0C;
    s.fast_scan_offset = 1234;
    return s;
}

TEST_F(CardcheckSettings, WrittenFormsReadBackByTheToolAndByPythonsConfigparser)
{
    std::string error;
    // There is one pair for each board, the PCI NX port first and the NX5 NX port second. {1, 0}
    // gives board A its PCI port 1, {0, 1} gives board B its NX5 port 1, and two pairs make the
    // board count 2.
    ASSERT_TRUE(write_settings(SETTINGS_FILE, sample(), false, {{1, 0}, {0, 1}}, &error)) << error;
    const auto value = [](const char* section, const char* key) {
        // The fallback is a text that the file doesn't hold, so a missing key can't pass for a
        // value.
        return platform::profile_string(section, key, "<none>", SETTINGS_FILE);
    };
    EXPECT_EQ(value("General", "Debug Level"), "0x103");
    EXPECT_EQ(value("General", "Scsi Log Level"), "0x1AB");
    EXPECT_EQ(value("General", "Top Margin Color"), "0xAB");
    EXPECT_EQ(value("General", "Post Raster Color"), "0x0C");
    EXPECT_EQ(value("General", "Disable Clipping"), "1");
    EXPECT_EQ(value("General", "BoardType"), "PCI");
    EXPECT_EQ(value("General", "NX5 Board Count"), "2");
    EXPECT_EQ(value("NX5 Board A", "PCI NX Port"), "1");
    EXPECT_EQ(value("NX5 Board B", "NX5 NX Port"), "1");
    const CardSettings back = read_settings(SETTINGS_FILE);
    EXPECT_EQ(back.debug_word, 0x103);
    EXPECT_EQ(back.scsi_log_level, 0x1ABu);
    EXPECT_EQ(back.top_margin_colour, 0xAB);
    EXPECT_EQ(back.fast_scan_offset, 1234);

    // An independent reader of the file.
    const std::string script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser(strict=False,interpolation=None)\n"
        "c.optionxform=str\n"
        "c.read('dorvane33.ini')\n"
        "g=c['General']\n"
        "print(int(g['Debug Level'],0),int(g['Scsi Log Level'],0),int(g['Top Margin Color'],0),"
        "g['BoardType'],c['NX5 Board A']['PCI NX Port'])\n";
    // The shell gets the script in double quotes, so the script itself must keep to single ones.
    FILE* pipe = ::popen(("python3 -c \"" + script + "\"").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = ::pclose(pipe);
    ASSERT_TRUE(got && status == 0) << "python3 with configparser is needed";
    // These are the sample's values in decimal: 0x103 is 259, 0x1AB is 427 and 0xAB is 171.
    EXPECT_STREQ(line, "259 427 171 PCI 1\n");
}

TEST_F(CardcheckSettings, WhatTheToolWritesThePlugInsRead)
{
    std::string error;
    ASSERT_TRUE(write_settings(SETTINGS_FILE, sample(), false, {}, &error)) << error;
    const plugin::FrameworkSettings f = plugin::ReadFrameworkSettings("halyard");
    EXPECT_EQ(f.debugLevel, 0x103u);
    EXPECT_FALSE(f.ignoreRightMargin);
    // The sample doesn't set this one; it is the default, which must come through as true on the
    // plug-in's side as well.
    EXPECT_TRUE(f.ignoreBottomMargin);
    EXPECT_TRUE(f.disableClipping);
    EXPECT_EQ(f.topMarginColor, 0xAB);
    EXPECT_EQ(f.postRasterColor, 0x0C);
}

TEST_F(CardcheckSettings, AFileThatCannotBeWrittenFailsWithItsReason)
{
    std::string error;
    // The folder doesn't exist and isn't created for the file; the caller gets false and a reason
    // to show.
    EXPECT_FALSE(write_settings(dir_ / "missing" / SETTINGS_FILE, sample(), false, {}, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(CardcheckSettings, TheFlagWordKeepsBits8To23)
{
    // A flag word that isn't in the registry reads as 0.
    EXPECT_EQ(read_flag_word(), 0u);
    ASSERT_TRUE(write_flag_word(0x12345678));
    EXPECT_EQ(read_flag_word(), 0x12345678u);
    // The first word gives bits 8 to 23 (0x3456), the second the outer bytes (0x81 and 0xFF),
    // which makes 0x813456FF.
    EXPECT_EQ(merge_flag_word(0x12345678, 0x810000FF), 0x813456FFu);
    // Entry 8 is already bit 24: the table passes over the bits that are kept.
    EXPECT_EQ(flag_bits()[8].bit, 0x01000000u);
    EXPECT_STREQ(flag_bits()[15].label, "Dbg Fatal");
}

TEST_F(CardcheckSettings, EngineerNamesAreHashedAndComparedWithoutCase)
{
    EXPECT_FALSE(engineers_set());
    // An empty list lets nobody in; it doesn't mean that any name will do.
    EXPECT_FALSE(engineer_accepted("anyone"));
    // Several hashes stand in one value with semicolons between them, and the blank after the
    // semicolon must not spoil the second.
    set_string(CARDCHECK_KEY, ENGINEERS_VALUE, engineer_hash("Rigger") + "; " + engineer_hash("bosun"));
    EXPECT_TRUE(engineers_set());
    EXPECT_TRUE(engineer_accepted("RIGGER"));
    EXPECT_TRUE(engineer_accepted("bosun"));
    // The whole name has to match: the beginning of one isn't enough, and neither is an empty
    // entry.
    EXPECT_FALSE(engineer_accepted("bosu"));
    EXPECT_FALSE(engineer_accepted(""));
}

}  // namespace
}  // namespace vq::cardcheck::test
