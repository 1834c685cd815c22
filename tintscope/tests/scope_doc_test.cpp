// The layer set: opening lists, routing to the panes, slots, arranging, enabling and the
// spot colours read from spot-colour files.
#include <gtest/gtest.h>

#include <fstream>

#include "separation_fixture.h"
#include "tintscope/scope_doc.h"

namespace vq::tintscope::test {
namespace {

class ScopeDocTest : public SeparationTest {
protected:
    void SetUp() override
    {
        SeparationTest::SetUp();
        // The callbacks are set before any file is opened: warnings gather in the base fixture's
        // list and page reports in this one, so tests can check what an open announced.
        doc.SetWarning(Collect());
        doc.SetNotifyTarget([this](const JobInfo& info) { reports.push_back(info); });
    }
    // The ink name decides the slot when no letter does, and a width other than 16 makes a plate
    // that does not match the rest.
    fs::path Plate1(const std::string& name, const std::string& color = "Black", int width = 16)
    {
        FileOptions o;
        o.colorName = color;
        return Write(name, SolidPlate(width, 8, 1, 1), o);
    }
    // The document takes its file list as one string with semicolons between the paths.
    std::string Both(const fs::path& a, const fs::path& b) { return a.string() + ";" + b.string(); }

    CScopeDoc doc;
    std::vector<JobInfo> reports;
};

TEST(LayerLetterTest, LettersNameSlots)
{
    // Case does not matter and only the first character counts, so "4x" is 4. Digits 1 to 4 name
    // the spot slots 4 to 7; 0, 5, unknown letters and an empty piece give -1.
    const struct {
        const char* piece;
        int slot;
    } cases[] = {{"K", 0}, {"k", 0}, {"B", 0}, {"c", 1}, {"M", 2}, {"Y", 3}, {"1", 4},
                 {"4", 7}, {"4x", 7}, {"", -1}, {"Z", -1}, {"5", -1}, {"0", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(SlotOfLetter(c.piece), c.slot) << c.piece;
}

TEST_F(ScopeDocTest, LettersRouteFilesToTheirSlots)
{
    const fs::path a = Plate1("a.tif"), b = Plate1("b.tif", "Gold");
    // Blanks around the letters are ignored. K gives slot 0 and 4 gives slot 7, so the mask has
    // bits 0 and 7, whatever ink the second file names.
    ASSERT_TRUE(doc.OpenByFileLayer(Both(a, b), " K ; 4 "));
    EXPECT_EQ(doc.LayerMask(DetailView), (1u << 0) | (1u << 7));
    EXPECT_EQ(doc.Detail2().LayerMask(), (1u << 0) | (1u << 7));
    EXPECT_EQ(doc.LayerMask(View), 0u);  // no reduced view: the overview stays empty
    EXPECT_EQ(doc.LayerFileName(DetailView, 7), b.string());
    // Slot 7 is filled, yet its file name is only given for a definite view.
    EXPECT_EQ(doc.LayerFileName(AnyView, 7), "");
    EXPECT_EQ(doc.ColorName(7, 2), "Gold");

    // More files than letters: the rest by colour name, else from slot 4 on.
    const fs::path m = Plate1("m.tif", "Magenta"), s = Plate1("s.tif", "Silver");
    // The letter C puts the black plate in slot 1, Magenta goes by its name to slot 2, and Silver,
    // no process colour, to slot 4: bits 1, 2 and 4 make 0b10110. Bits 0 and 7 of the earlier open
    // are gone.
    ASSERT_TRUE(doc.OpenByFileLayer(a.string() + ";" + m.string() + ";" + s.string(), "C"));
    EXPECT_EQ(doc.LayerMask(DetailView), 0b10110u);
}

TEST_F(ScopeDocTest, FifthSpotLayerWarns)
{
    std::string list;
    for (int i = 0; i < 5; ++i)
        list += (i ? ";" : "") + Plate1("spot" + std::to_string(i) + ".tif", "Spot" + std::to_string(i)).string();
    // False, although the first four stay loaded in slots 4 to 7, which is the mask 0xF0.
    EXPECT_FALSE(doc.OpenByFileNames(list));
    EXPECT_EQ(doc.LayerMask(DetailView), 0xF0u);
    ASSERT_EQ(warnings.size(), 1u);  // the first detail refused it; the second never saw it
    EXPECT_EQ(warnings[0], "Warning: Too many spot layers!  Displaying maximum of 4 spot layers");
}

TEST_F(ScopeDocTest, FileNamesStopAtTheFirstFailureFileLayersGoOn)
{
    const fs::path k = Plate1("k.tif"), c = Plate1("c.tif", "Cyan"), wide = Plate1("wide.tif", "Yellow", 24);
    const std::string missing = (dir / "missing.tif").string();
    // The missing file ends the list, so cyan behind it is not opened and only bit 0 is set.
    EXPECT_FALSE(doc.OpenByFileNames(k.string() + ";" + missing + ";" + c.string()));
    EXPECT_EQ(doc.LayerMask(DetailView), 0b1u);
    // Here the missing file only uses up its letter M. Cyan keeps the letter C and lands in slot
    // 1, yet the result is still false.
    EXPECT_FALSE(doc.OpenByFileLayer(k.string() + ";" + missing + ";" + c.string(), "K;M;C"));
    EXPECT_EQ(doc.LayerMask(DetailView), 0b11u);
    // The second plate is 24 wide against the 16 of the first, which is what the warning is about.
    EXPECT_FALSE(doc.OpenByFileLayer(k.string() + ";" + wide.string(), ""));
    EXPECT_EQ(warnings.back(), "Warning: Selected layers contained unmatched size!");
    EXPECT_TRUE(doc.OpenByFileNames(k.string()));
    // Every open starts from an empty document: each composer reported its empty page.
    EXPECT_EQ(doc.LayerMask(DetailView), 0b1u);
    EXPECT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().width, 16);
}

TEST_F(ScopeDocTest, RoutingByViewType)
{
    const fs::path k = Plate1("k.tif");
    // A smaller 16 by 8 picture stored with the 64 by 32 plate. The differing widths tell below
    // which of the two a pane received.
    const Plate reduced = SolidPlate(16, 8, 8, 3);
    const fs::path view = Write("view.tif", SolidPlate(64, 32, 1, 0), {}, &reduced);
    // Naming the view puts a plate without a reduced picture into the overview, which opening by
    // list does not do.
    EXPECT_TRUE(doc.OpenLayer(k.string(), View, 0, true));
    EXPECT_EQ(doc.LayerMask(View), 1u);
    EXPECT_EQ(doc.LayerMask(DetailView), 0u);
    EXPECT_TRUE(doc.OpenLayer(k.string(), DetailView, 1, true));
    EXPECT_EQ(doc.LayerMask(DetailView), 2u);
    EXPECT_EQ(doc.Detail2().LayerMask(), 2u);

    // OpenLayer is given one layer at a time, so the document is emptied here to keep the earlier
    // plates from mixing with the next.
    doc.DeleteContents();
    EXPECT_TRUE(doc.OpenLayer(view.string(), AnyView, -1, true));
    EXPECT_EQ(doc.Overview().Width(), 16);  // the reduced view
    EXPECT_EQ(doc.Detail1().Width(), 64);
    EXPECT_EQ(doc.Detail2().Width(), 64);

    // AllView: a file that is no contone goes to the details only.
    doc.DeleteContents();
    EXPECT_TRUE(doc.OpenLayer(k.string(), AllView, 0, true));
    EXPECT_EQ(doc.LayerMask(DetailView), 1u);
    EXPECT_EQ(doc.Overview().LayerMask(), 0u);
}

TEST_F(ScopeDocTest, ArrangeAndEnable)
{
    ASSERT_TRUE(doc.OpenByFileLayer(Both(Plate1("k.tif"), Plate1("c.tif", "Cyan")), "K;C"));
    // A slot named twice and a slot past 7 are both refused, and the layers stay where they were.
    EXPECT_FALSE(doc.ArrangeLayers(DetailView, {1, 1}));
    EXPECT_FALSE(doc.ArrangeLayers(DetailView, {0, 8}));
    EXPECT_EQ(doc.LayerMask(DetailView), 0b11u);
    // Position 0 takes the empty slot 3, position 1 the old slot 0 and position 2 the old slot 1,
    // so the mask 0b11 becomes 0b110. A list shorter than eight is accepted.
    EXPECT_TRUE(doc.ArrangeLayers(DetailView, {3, 0, 1}));
    EXPECT_EQ(doc.LayerMask(DetailView), 0b110u);
    EXPECT_EQ(doc.Detail2().LayerMask(), 0b110u);
    EXPECT_TRUE(doc.IsLayerEnabled(1));
    // The result says whether anything changed: disabling the same layer again gives false, and so
    // does slot 7, which holds no layer.
    EXPECT_TRUE(doc.SetLayerEnabled(1, false));
    EXPECT_FALSE(doc.IsLayerEnabled(1));
    EXPECT_FALSE(doc.SetLayerEnabled(1, false));
    EXPECT_FALSE(doc.SetLayerEnabled(7, true));
}

class SpotColorTest : public ScopeDocTest {
protected:
    // The file is named exactly like the ink, without an extension, because the document finds it
    // by the layer's colour name.
    fs::path SpotFile(const std::string& name, const std::string& text)
    {
        fs::create_directories(dir / "spots");
        std::ofstream(dir / "spots" / name) << text;
        return dir / "spots" / name;
    }
};

TEST_F(SpotColorTest, SpotLayersTakeTheirFilesColours)
{
    SpotFile("Gold", "<< /DeviceCMYK [1 0 0 0] >>");
    SpotFile("Night", "<< /DeviceCMYK [0 0 0 1] >>");
    SpotFile("Half", "<< /DeviceCMYK [0 0.5 1 0.1] >>");
    SpotFile("Broken", "<< /DeviceRGB [1 0 0] >>");
    doc.SetSpotColorPath((dir / "spots").string());
    EXPECT_EQ(doc.SpotColorPath(), dir / "spots");
    // A folder that does not exist is ignored and the earlier one stays in force.
    doc.SetSpotColorPath((dir / "nowhere").string());
    EXPECT_EQ(doc.SpotColorPath(), dir / "spots");

    const std::string list = Plate1("g.tif", "Gold").string() + ";" + Plate1("n.tif", "Night").string() + ";" +
                             Plate1("h.tif", "Half").string() + ";" + Plate1("b.tif", "Broken").string();
    ASSERT_TRUE(doc.OpenByFileLayer(list, "1;2;3;4"));
    EXPECT_EQ(doc.LayerColor(4), 0x00FFFF00u);  // cyan
    EXPECT_EQ(doc.LayerColor(5), 0x00000000u);  // black
    // The parts are scaled to 255 and cut to whole numbers: 0.5 gives 127 and 0.1 gives 25. Black
    // is added to each ink, with the sum held at 255, so red is 230, green 103 and blue 0.
    const uint32_t half = (255 - 25) | (255 - (127 + 25)) << 8 | (255 - 255) << 16;
    EXPECT_EQ(doc.LayerColor(6), half);
    EXPECT_EQ(doc.LayerColor(7), 0x00333333u);  // unchanged
    // An ink has cyan in its high byte, then magenta, yellow and black, so pure cyan is
    // 0xFF000000.
    EXPECT_EQ(doc.Inks().Ink(4), 0xFF000000u);

    // The colours are drawn: the gold plate alone shows cyan.
    doc.SetLayerEnabled(5, false);
    doc.SetLayerEnabled(6, false);
    doc.SetLayerEnabled(7, false);
    QImage device(16, 8, QImage::Format_RGB32);
    ASSERT_TRUE(doc.Detail1().Draw(device, QRect(0, 0, 16, 8), QRect(0, 0, 16, 8), false));
    EXPECT_EQ(device.pixel(3, 3), qRgb(0, 255, 255));
}

// A colour name that would lead out of the folder reads no file there.
TEST_F(SpotColorTest, ColourNamesCannotLeaveTheFolder)
{
    // The file lies one level above the folder set below, so "../Gold" would lead straight to it.
    // Were it read, slot 4 would turn cyan instead of keeping 0xCCCCCC. The name itself is kept as
    // the plate gives it.
    SpotFile("Gold", "<< /DeviceCMYK [1 0 0 0] >>");
    fs::create_directories(dir / "spots" / "inner");
    doc.SetSpotColorPath((dir / "spots" / "inner").string());
    ASSERT_TRUE(doc.OpenByFileLayer(Plate1("g.tif", "../Gold").string(), "1"));
    EXPECT_EQ(doc.ColorName(4, 1), "../Gold");
    EXPECT_EQ(doc.LayerColor(4), 0x00CCCCCCu);
}

// Each document has its own inks: a colour set in one never shows in another.
TEST_F(SpotColorTest, DocumentsKeepTheirOwnInks)
{
    // Exists before the colour is changed in the first document, so a shared ink table would show
    // up in it.
    CScopeDoc other;
    // Red in OLE order, which as an ink is full magenta and yellow: 0x00FFFF00.
    doc.SetLayerColor(1, 0x0000FF);
    EXPECT_EQ(doc.Inks().Ink(1), 0x00FFFF00u);
    EXPECT_EQ(other.Inks().Ink(1), 0xFF000000u);
    const fs::path c = Plate1("c.tif", "Cyan");
    ASSERT_TRUE(other.OpenByFileLayer(Both(c, Plate1("k.tif", "Black")), "C;K"));
    // Leaves cyan alone to be drawn, the slot that the other two documents recolour.
    other.SetLayerEnabled(0, false);
    {
        CScopeDoc gone;  // a document destroyed meanwhile frees nothing the other uses
        gone.SetLayerColor(1, 0x00FF00);
    }
    QImage device(16, 8, QImage::Format_RGB32);
    ASSERT_TRUE(other.Detail1().Draw(device, QRect(0, 0, 16, 8), QRect(0, 0, 16, 8), false));
    // Red here would mean the first document's colour leaked in, green that of the destroyed one.
    EXPECT_EQ(device.pixel(0, 0), qRgb(0, 255, 255));
}

}  // namespace
}  // namespace vq::tintscope::test
