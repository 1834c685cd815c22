#include "harness/page_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace vq::harness {
namespace {

namespace p = vq::plugin;

TEST(PageImage, NewPageHasVersion10AndNoDecompression)
{
    const CAPageImage page;
    p::PageRecord expected;
    std::memset(&expected, 0, sizeof expected);
    expected.PageHeaderVersion = 10;
    expected.PluginDecompression = -1;
    EXPECT_EQ(std::memcmp(&page.GetRecord(), &expected, sizeof expected), 0);
    EXPECT_EQ(page.GetHostJobID(), "");
}

TEST(PageImage, FractionalResolution)
{
    CAPageImage page;
    page.SetXResolution(1200.5f);
    EXPECT_EQ(page.GetXResolution(), 1200);
    EXPECT_FLOAT_EQ(page.GetXResFrac(), 0.5f);
    EXPECT_FLOAT_EQ(page.GetXResReal(), 1200.5f);
    page.SetXResolution(1200);
    EXPECT_EQ(page.GetXResFrac(), 0.0f);

    page.SetYResolution(2540.25);
    EXPECT_EQ(page.GetYResolution(), 2540);
    EXPECT_FLOAT_EQ(page.GetYResFrac(), 0.25f);
    EXPECT_FLOAT_EQ(page.GetYResReal(), 2540.25f);
}

TEST(PageImage, DataWidthRoundsUpToWords)
{
    const std::pair<int, int> cases[] = {{1, 32}, {64, 64}, {0, 0}, {33, 64}, {-1, 0}, {-33, 0}, {-64, -32}};
    CAPageImage page;
    for (const auto& [in, out] : cases) {
        page.SetDataWidth(in);
        EXPECT_EQ(page.GetDataWidth(), out) << in;
    }
}

TEST(PageImage, ColourNumbersIgnoreCase)
{
    const std::pair<const char*, unsigned long> cases[] = {
        {"Gray", 0}, {"BLACK", 0}, {"cyan", 1}, {"Magenta", 2}, {"YELLOW", 3}, {"", 4}, {"Red", 4}};
    CAPageImage page;
    for (const auto& [name, number] : cases) {
        page.SetColorName(name);
        EXPECT_EQ(page.GetColorNumber(), number) << name;
    }
}

TEST(PageImage, SamplesPlanesAndBits)
{
    struct Case {
        int colorType;
        int bits;
        int samples;
        int planes;
        int bitsPerSample;
    };
    const Case cases[] = {
        {3, -6, 1, 1, 8}, {3, 8, 3, 1, 8}, {6, 1, 4, 4, 1}, {4, 1, 4, 1, 1},
        {5, 8, 3, 3, 8},  {1, 1, 1, 1, 1}, {2, 4, 1, 1, 1},
    };
    CAPageImage page;
    for (const auto& c : cases) {
        page.SetColorType(c.colorType);
        page.SetColorBits(c.bits, 0, 0, 0);
        EXPECT_EQ(page.GetSamplesPerPixel(), c.samples) << c.colorType << "/" << c.bits;
        EXPECT_EQ(page.GetPlaneCount(), c.planes) << c.colorType;
        EXPECT_EQ(page.GetBitsPerSample(), c.bitsPerSample) << c.bits;
    }
}

TEST(PageImage, SetupNumberFromName)
{
    char formatted[16];
    std::snprintf(formatted, sizeof formatted, CAPageImage::PSetNameFormat, 7);
    EXPECT_STREQ(formatted, "PSet  7");
    const std::pair<const char*, int> cases[] = {
        {"PSet 12", 12}, {"pset 7", 7}, {"PSET42", 42}, {formatted, 7}, {"Setup 3", -1}, {"PSet", -1}, {"", -1}};
    for (const auto& [name, number] : cases)
        EXPECT_EQ(CAPageImage::PSetNumberFromName(name), number) << name;
    EXPECT_EQ(CAPageImage::PSetNumberFromName(nullptr), -1);
}

TEST(PageImage, JobNameFillsItsFieldAndIsReadBounded)
{
    CAPageImage page;
    const std::string full(256, 'j');
    page.SetJobName((full + "tail").c_str());
    // The stored bytes are the first 256 characters, with no terminator.
    EXPECT_EQ(std::memcmp(page.GetRecord().JobName, full.data(), 256), 0);
    EXPECT_EQ(page.GetJobName(), full);

    char buffer[10];
    EXPECT_EQ(page.GetJobName(buffer, sizeof buffer), 9u);
    EXPECT_STREQ(buffer, "jjjjjjjjj");

    page.SetJobName("short");
    EXPECT_EQ(page.GetJobName(), "short");
    EXPECT_EQ(page.GetRecord().JobName[200], '\0');  // padded as before

    page.SetHostJobID(std::string(40, 'h').c_str());
    EXPECT_EQ(page.GetHostJobID(), std::string(34, 'h'));
}

TEST(PageImage, LongColourNameStaysInsideItsField)
{
    CAPageImage page;
    page.SetTrimThePage(0x5a5a5a5a);
    page.SetColorName(std::string(40, 'c').c_str());
    EXPECT_EQ(page.GetColorName(), std::string(31, 'c'));
    EXPECT_EQ(page.GetRecord().ColorName[31], '\0');
    EXPECT_EQ(page.GetTrimThePage(), 0x5a5a5a5a);  // the next field is untouched
}

class ReaderPage : public CAPageImage {
public:
    int IsLastPage() override { return 0; }
};

TEST(PageImage, AssigningCopiesTheRecordButKeepsTheKind)
{
    CAPageImage plain;
    plain.SetJobNumber(17);
    plain.SetHostJobID("host-1");
    ReaderPage reader;
    CAPageImage& asBase = reader;
    asBase = plain;
    EXPECT_EQ(reader.GetJobNumber(), 17);
    EXPECT_EQ(reader.GetHostJobID(), "host-1");
    EXPECT_EQ(asBase.IsLastPage(), 0);

    const CAPageImage copy(plain);
    EXPECT_EQ(copy.GetJobNumber(), 17);
}

TEST(PageImage, BaseOperations)
{
    CAPageImage page;
    page.SetImageHeight(950);
    EXPECT_EQ(page.GetLinesPerBand(), 950);
    EXPECT_EQ(page.IsLastPage(), 1);
    EXPECT_EQ(page.StartImageSource(nullptr, 0), 0);
    PaletteEntry entry{};
    EXPECT_EQ(page.GetPaletteEntry(0, entry), 0);
    page.SetImageNegate(1);
    EXPECT_EQ(page.GetImageNegate(), 1);
}

TEST(PageImage, DictionaryNamesEveryKeyedField)
{
    const CAPluginDictionary& d = CAPageImage::Dictionary();
    ASSERT_EQ(d.GetCount(), 46);
    EXPECT_TRUE(d.IsSystemDict());

    struct Key {
        const char* name;
        uint32_t type;
        size_t offset;
        uint32_t size;
        uint32_t stored;
    };
    const Key keys[] = {
        {"PageHeaderVersion", 1, 0, 4, 0},
        {"DeviceSpecifier", 1, 4, 32, 0},
        {"XResolution", 1, 36, 4, 1},
        {"ImageNegate", 3, 48, 4, 1},
        {"JobName", 8, 144, 256, 0},
        {"ColorBits", 1, 412, 16, 1},
        {"ColorName", 8, 444, 32, 0},
        {"XResFrac", 2, 480, 4, 1},
        {"ScreenDataCount", 1, offsetof(p::PageRecord, ScreenDataCount), 4, 0},
        {"MediaCenterPageLength", 3, offsetof(p::PageRecord, MediaCenterPageLength), 4, 1},
    };
    for (const auto& k : keys) {
        const p::dictstruction* e = d.FindKey(k.name);
        ASSERT_NE(e, nullptr) << k.name;
        EXPECT_EQ(e->type, k.type) << k.name;
        EXPECT_EQ(e->offset, k.offset) << k.name;
        EXPECT_EQ(e->size, k.size) << k.name;
        EXPECT_EQ(e->flag, k.stored) << k.name;
    }
    EXPECT_EQ(d.FindKey("PluginParams"), nullptr);  // the settings address has no key

    // Every entry lies inside the record.
    for (int i = 0; i < d.GetCount(); ++i)
        EXPECT_LE(d.GetAt(i).offset + d.GetAt(i).size, sizeof(p::PageRecord)) << d.GetAt(i).name;
}

TEST(PageImage, RasterWordFunctions)
{
    uint32_t words[2] = {0x00FF00FFu, 0x12345678u};
    CAPageImage::NegateImage(words, 2);
    EXPECT_EQ(words[0], 0xFF00FF00u);
    EXPECT_EQ(words[1], ~0x12345678u);

    uint8_t bytes[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    CAPageImage::NegateGrayImage(bytes, 1);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[3], 0xFC);
    EXPECT_EQ(bytes[4], 4);  // only 4 * n bytes

    uint32_t swap[1] = {0x11223344u};
    CAPageImage::SwapWords(swap, 1);
    EXPECT_EQ(swap[0], 0x44332211u);
    uint32_t out[1];
    CAPageImage::SwapWords(out, swap, 1);
    EXPECT_EQ(out[0], 0x11223344u);
}

}  // namespace
}  // namespace vq::harness
