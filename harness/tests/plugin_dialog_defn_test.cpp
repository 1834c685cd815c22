/*
 * Checks how a dialog definition takes in a plug-in's template, which carries raw text pointers
 * and an item array with a separate count. LoadTemplate answers 1 when it accepts the source and 0
 * when it refuses it, and GetTemplate then shows the stored result. The second test runs its loads
 * on one object, so each check depends on the state left by the load before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/plugin_dialog_defn.h"

namespace vq::harness {
namespace {

namespace p = vq::plugin;

TEST(PluginDialogDefnTest, LoadTemplateCopiesEveryField)
{
    const p::PluginDialogItem items[] = {
        {1, p::DIALOG_PUSH_BUTTON, "OK", 130, 7, 50, 14, 0, 0},
        {1001, p::DIALOG_EDIT, nullptr, -2, 9, 60, 12, p::DIALOG_STYLE_NUMBER | p::DIALOG_STYLE_READ_ONLY, 0},
    };
    const p::PluginDialogTemplate source{"Cutter", 187, 45, 8, "Sans Serif", 2, items};
    CAPluginDialogDefn defn;
    ASSERT_EQ(defn.LoadTemplate(source), 1);
    const CADialogTemplate& t = defn.GetTemplate();
    EXPECT_EQ(t.caption, "Cutter");
    EXPECT_EQ(t.cx, 187);
    EXPECT_EQ(t.cy, 45);
    EXPECT_EQ(t.fontSize, 8);
    EXPECT_EQ(t.fontName, "Sans Serif");
    ASSERT_EQ(t.items.size(), 2u);
    EXPECT_EQ(t.items[0].caption, "OK");
    EXPECT_EQ(t.items[0].kind, p::DIALOG_PUSH_BUTTON);
    EXPECT_EQ(t.items[1].id, 1001u);
    // The source caption is null here; it is stored as an empty string.
    EXPECT_EQ(t.items[1].caption, "");
    EXPECT_EQ(t.items[1].x, -2);
    EXPECT_EQ(t.items[1].cy, 12);
    EXPECT_EQ(t.items[1].style, p::DIALOG_STYLE_NUMBER | p::DIALOG_STYLE_READ_ONLY);
}

TEST(PluginDialogDefnTest, TextsAreBoundedAndImpossibleTemplatesRefused)
{
    const std::string longCaption(5000, 'c');
    CAPluginDialogDefn defn;
    // The 5000-character caption is cut to DIALOG_TEXT_MAX rather than refused, and the null font
    // name becomes empty.
    ASSERT_EQ(defn.LoadTemplate({longCaption.c_str(), 10, 10, 0, nullptr, 0, nullptr}), 1);
    EXPECT_EQ(defn.GetTemplate().caption.size(), DIALOG_TEXT_MAX);
    EXPECT_EQ(defn.GetTemplate().fontName, "");

    // Refused templates leave the definition as it was.
    EXPECT_EQ(defn.LoadTemplate({"none", 10, 10, 0, nullptr, 3, nullptr}), 0);
    // Real storage for every item, so the count alone is what gets this template refused.
    const std::vector<p::PluginDialogItem> many(DIALOG_ITEMS_MAX + 1);
    EXPECT_EQ(defn.LoadTemplate({"many", 10, 10, 0, nullptr, DIALOG_ITEMS_MAX + 1, many.data()}), 0);
    EXPECT_EQ(defn.GetTemplate().caption.size(), DIALOG_TEXT_MAX);

    defn.SetDefnWord(4);
    defn.AddDoobri({});
    defn.Reset();
    EXPECT_EQ(defn.GetDefnWord(), 0u);
    EXPECT_EQ(defn.GetCount(), 0);
    EXPECT_EQ(defn.GetTemplate().caption, "");
}

}  // namespace
}  // namespace vq::harness
