#include "harness/harness_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/harness_log.h"
#include "scripted_plugin_fixture.h"

namespace vq::harness {
namespace {

TEST(HarnessModule, OwnStringTable)
{
    const std::pair<uint32_t, const char*> cases[] = {
        {3, "Cassette"},
        {6, "<< Warning: Page resolution different from Setup resolution  >>"},
        {22, "Inches"},
        {27, "Points"},
        {30, "Sheet Count:"},
        {4113, "Offline"},
        {4195, "Data Underrun"},
        {4256, "Invalid Data"},
    };
    for (const auto& [id, text] : cases)
        EXPECT_EQ(load_harness_string(id).value_or("<none>"), text) << id;
    EXPECT_FALSE(load_harness_string(4).has_value());
    EXPECT_FALSE(load_harness_string(0x1FFF).has_value());
}

TEST(HarnessTexts, ParsesIdsTextsEscapesAndComments)
{
    const std::string text =
        "# translations\r\n"
        "22 Zoll\r\n"
        "\n"
        "   \t\n"
        "21\tFu\\u00df   with blanks kept  \n"
        "28 Rollen\\tl\\\\nge:\\n\n"
        "65535 last\n"
        "29\n";
    std::string error;
    auto catalogue = TextCatalogue::parse(text, &error);
    ASSERT_TRUE(catalogue) << error;
    EXPECT_EQ(catalogue->size(), 5u);
    EXPECT_EQ(catalogue->load_string(22).value_or(""), "Zoll");
    EXPECT_EQ(catalogue->load_string(21).value_or(""), "Fu\\u00df   with blanks kept  ");
    EXPECT_EQ(catalogue->load_string(28).value_or(""), "Rollen\tl\\nge:\n");
    EXPECT_EQ(catalogue->load_string(65535).value_or(""), "last");
    EXPECT_FALSE(catalogue->load_string(29).has_value());  // an empty text counts as absent
    EXPECT_FALSE(catalogue->load_string(23).has_value());
}

TEST(HarnessTexts, BrokenCataloguesAreRefusedWithTheLine)
{
    const std::pair<const char*, const char*> cases[] = {
        {"22 a\n22 b\n", "line 2: string 22 is given twice"},
        {"Inches\n", "line 1: a line must start with a string id"},
        {" 22 indented\n", "line 1: a line must start with a string id"},
        {"65536 big\n", "line 1: string id above 65535"},
        {"99999999999999999999 huge\n", "line 1: string id above 65535"},
        {"22x text\n", "line 1: a blank must follow the string id"},
    };
    for (const auto& [text, why] : cases) {
        std::string error;
        EXPECT_FALSE(TextCatalogue::parse(text, &error)) << text;
        EXPECT_NE(error.find(why), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(TextCatalogue::parse(std::string(HARNESS_TEXTS_MAX_BYTES + 1, '#'), &error));
}

TEST(ResourceChain, EmptyChainHasNoModule)
{
    const ResourceChain chain;
    EXPECT_EQ(chain.findResourceModule(22, RT_STRING), nullptr);
    EXPECT_FALSE(chain.load_string(22).has_value());
}

TEST(ResourceChain, WithoutCatalogueEveryTextComesFromTheHarness)
{
    test::TempFolder folder;
    const ResourceChain chain = ResourceChain::for_program_folder(folder.path());
    EXPECT_EQ(chain.findResourceModule(22, RT_STRING), &harness_module());
    EXPECT_EQ(chain.findResourceModule(9999, RT_STRING), &harness_module());  // none holds it
    EXPECT_EQ(chain.load_string(22).value_or(""), "Inches");
}

TEST(ResourceChain, CatalogueBesideTheProgramIsSearchedFirst)
{
    test::TempFolder folder;
    test::write_text(folder.path() / HARNESS_TEXTS_FILE, "22 Zoll\n4113 Nicht bereit\n");
    const ResourceChain chain = ResourceChain::for_program_folder(folder.path());
    const ResourceModule* module = chain.findResourceModule(22, RT_STRING);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->name(), HARNESS_TEXTS_FILE);
    EXPECT_EQ(chain.load_string(22).value_or(""), "Zoll");
    EXPECT_EQ(chain.load_string(21).value_or(""), "Feet");  // not translated: the harness's own
    // Device status texts never take a translation.
    EXPECT_EQ(load_harness_string(4113).value_or(""), "Offline");
}

TEST(ResourceChain, BrokenCatalogueIsLeftOutWithALogLine)
{
    test::TempFolder folder;
    test::write_text(folder.path() / HARNESS_TEXTS_FILE, "22 Zoll\nnonsense\n");
    std::vector<std::string> lines;
    auto old = set_harness_log_sink([&](std::string_view line) { lines.emplace_back(line); });
    const ResourceChain chain = ResourceChain::for_program_folder(folder.path());
    set_harness_log_sink(old);
    EXPECT_EQ(chain.load_string(22).value_or(""), "Inches");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("line 2"), std::string::npos) << lines[0];
}

TEST(ResourceChain, ProcessChainAnswers)
{
    // No catalogue lies beside the test program: the harness module answers.
    EXPECT_EQ(findResourceModule(21, RT_STRING), &harness_module());
    EXPECT_EQ(resource_chain().load_string(24).value_or(""), "Millimeters");
}

}  // namespace
}  // namespace vq::harness
