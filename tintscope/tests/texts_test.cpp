// The module's texts: built in, from the text library tintscopetexts.so in a folder, from
// a translation, and the fallback when the library is missing or unusable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>

#include "tintscope/texts.h"

namespace vq::tintscope::test {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder to put a text library in.
class TextsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tintscope-texts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // The choice of texts is shared by the whole process, so a library taken by one test would
        // otherwise still answer in the next.
        UseBuiltinTexts();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void Place(const fs::path& library)
    {
        // The copy gets the one file name that the loader looks for, whatever the source is
        // called.
        fs::copy_file(library, dir / kTextLibraryFile, fs::copy_options::overwrite_existing);
    }

    fs::path dir;
};

TEST_F(TextsTest, BuiltinTextsAnswerByIdAndTheLibraryCarriesTheSame)
{
    // This also counts as the module's start, so LoadText does not go looking in the test
    // program's own folder.
    UseBuiltinTexts();
    EXPECT_EQ(LoadText(IDS_TINTSCOPE), "tintscope Control");
    EXPECT_EQ(LoadText(IDS_ABOUT_TEXT), "tintscope Control, Version 1.0");
    EXPECT_EQ(LoadText(32789), "Negate");
    // An id in neither table gives an empty string.
    EXPECT_EQ(LoadText(9999), "");

    Place(VQ_TINTSCOPE_TEXTS);
    std::string error;
    ASSERT_TRUE(UseTextLibrary(dir, &error)) << error;
    const TintscopeTextTable& builtin = BuiltinTexts();
    for (uint32_t i = 0; i < builtin.count; ++i)
        EXPECT_EQ(LoadText(builtin.texts[i].id), builtin.texts[i].text) << builtin.texts[i].id;
}

TEST_F(TextsTest, ATranslationIsUsedWhereItHasATextAndTheBuiltinOnesElsewhere)
{
    Place(VQ_TINTSCOPE_TEXTS_TRANSLATED);
    std::string error;
    ASSERT_TRUE(UseTextLibrary(dir, &error)) << error;
    EXPECT_EQ(LoadText(IDS_LAYER_CAPTION), "Ebene");
    // The built-in text here is "Cyan", so this answer can only have come from the library.
    EXPECT_EQ(LoadText(IDS_LAYER_FIRST + 1), "Cyan (C)");
    EXPECT_EQ(LoadText(IDS_GENERAL_CAPTION), "General");  // empty counts as absent
    EXPECT_EQ(LoadText(IDS_TINTSCOPE), "tintscope Control");
}

TEST_F(TextsTest, AMissingOrUnusableLibraryLeavesTheBuiltinTexts)
{
    // Each case stops the loader at a later step: finding the file, opening it as a library, and
    // getting a table from it.
    const struct {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"missing", [] {}, "not found"},
        {"not a library", [this] { std::ofstream(dir / kTextLibraryFile) << "not a library"; }, "does not load"},
        {"no table", [this] { Place(VQ_TINTSCOPE_MODULE); }, "holds no text table"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Clears what the case before left, so that each one starts with an empty folder.
        fs::remove(dir / kTextLibraryFile, ec);
        c.make();
        std::string error;
        EXPECT_FALSE(UseTextLibrary(dir, &error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find("the built-in texts are used"), std::string::npos) << error;
        // The refused library leaves nothing loaded, so the built-in caption answers.
        EXPECT_EQ(LoadText(IDS_LAYER_CAPTION), "Layer") << c.what;
    }
}

}  // namespace
}  // namespace vq::tintscope::test
