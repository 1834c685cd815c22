#include "compression_types.h"
#include "fax_image_file.h"
#include "pgb_image.h"
#include "pgb_strip_coder.h"
#include "test_support.h"
#include "tiff_image_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace vq::rasterkit;
using namespace vq::rasterkit::pgb;
using namespace vq::rasterkit::test;
using namespace vq::kz::testing;

namespace {

uint32_t le32(const std::vector<uint8_t>& file, size_t at)
{
    return table_word(file.data() + at, false);
}

std::string header_text(const std::vector<uint8_t>& file, size_t size = 2048)
{
    return std::string(file.begin(), file.begin() + static_cast<ptrdiff_t>(std::min(size, file.size())));
}

// How a test file is put together.
struct PgbSpec {
    uint32_t header_size = 2048;
    bool high_byte_first = false;
    uint32_t band_height = 0;  // 0: as the library writes
    enum Form { kCoded, kRaw, kWhite } form = kCoded;
    std::function<void(PgbKeyTable&)> edit;  // changes to the keys before the text is formed
    std::function<void(std::string&)> edit_text;
};

// A PGB file of the page laid out as the file contract says, independent of the writer.
std::vector<uint8_t> build_pgb(const TestPage& page, const PgbSpec& spec)
{
    const uint32_t bytes_in_line = (static_cast<uint32_t>(page.width) + 31) / 32 * 4;
    const uint32_t band = spec.band_height ? spec.band_height : std::max<uint32_t>(1, kStripBytes / bytes_in_line);
    const auto height = static_cast<uint32_t>(page.height);
    const uint32_t strips = (height - 1) / band + 1;
    PgbKeyTable keys;
    keys.set_integer(kPageHeaderVersion, 9);
    keys.set_integer(kHeaderSize, static_cast<int32_t>(spec.header_size));
    keys.set_integer(kHighByteFirst, spec.high_byte_first);
    keys.set_integer(kBandHeight, static_cast<int32_t>(band));
    keys.set_integer(kBytesInLine, static_cast<int32_t>(bytes_in_line));
    keys.set_integer(kBytesInBand, static_cast<int32_t>(band * bytes_in_line));
    keys.set_integer(kMaxBand, static_cast<int32_t>(strips));
    keys.set_integer(kCompressed, 7);
    keys.set_integer(kImageWidth, page.width);
    keys.set_integer(kImageHeight, page.height);
    keys.set_integer(kXResolution, 2400);
    keys.set_integer(kYResolution, 1200);
    if (spec.edit)
        spec.edit(keys);
    std::string text = keys.format();
    if (spec.edit_text)
        spec.edit_text(text);
    std::vector<uint8_t> file(spec.header_size, ' ');
    std::memcpy(file.data(), text.data(), std::min<size_t>(text.size(), spec.header_size - kTrailerBytes));
    std::memcpy(file.data() + spec.header_size - kTrailerBytes, kTrailer, kTrailerBytes);
    file.resize(spec.header_size + 8 * static_cast<size_t>(strips), 0);
    for (uint32_t s = 0; s < strips; ++s) {
        const uint32_t lines = std::min(band, height - s * band);
        std::vector<uint8_t> strip(static_cast<size_t>(lines) * bytes_in_line, 0);
        for (uint32_t y = 0; y < lines; ++y) {
            uint8_t* line = strip.data() + static_cast<size_t>(y) * bytes_in_line;
            std::memcpy(line, page.row(static_cast<int>(s * band + y)), std::min<size_t>(page.stride, bytes_in_line));
            if (!spec.high_byte_first)
                for (uint32_t i = 0; i < bytes_in_line; i += 4)
                    std::reverse(line + i, line + i + 4);
        }
        uint32_t count = 0;
        const auto offset = static_cast<uint32_t>(file.size());
        if (spec.form == PgbSpec::kCoded) {
            std::vector<uint8_t> coded(strip.size() + 1024);
            const size_t n = encode_strip(strip.data(), lines, bytes_in_line, coded.data(), coded.size(),
                                          spec.high_byte_first);
            EXPECT_GT(n, 0u);
            file.insert(file.end(), coded.begin(), coded.begin() + static_cast<ptrdiff_t>(n));
            count = static_cast<uint32_t>(n) | 1;
        } else if (spec.form == PgbSpec::kRaw) {
            file.insert(file.end(), strip.begin(), strip.end());
            count = static_cast<uint32_t>(strip.size());
        }
        const uint32_t words[2] = {count, spec.form == PgbSpec::kWhite ? 0 : offset};
        for (int t = 0; t < 2; ++t)
            for (int b = 0; b < 4; ++b) {
                const int shift = spec.high_byte_first ? 24 - 8 * b : 8 * b;
                file[spec.header_size + 4 * (static_cast<size_t>(t) * strips + s) + static_cast<size_t>(b)] =
                    static_cast<uint8_t>(words[t] >> shift);
            }
    }
    return file;
}

// The page read from a PGB file in memory, or an empty page with the error.
struct ReadBack {
    TestPage page;
    int error = 0;
    bool ok = false;
};

ReadBack read_pgb(std::vector<uint8_t> file)
{
    ReadBack r;
    QzPgbImage image;
    DibPtr dib(image.ReadImageMem(file.data(), file.size(), nullptr, nullptr, nullptr));
    r.error = image.GetLastError();
    r.ok = dib != nullptr;
    if (dib)
        r.page = page_from_dib(dib.get());
    return r;
}

class PgbImage : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove(defaults_path()); }
    void TearDown() override { std::filesystem::remove(defaults_path()); }

    static std::filesystem::path defaults_path() { return data_root_dir() / "PGBdefaults.txt"; }
    static void write_defaults(const std::string& text)
    {
        std::ofstream out(defaults_path());
        out << text;
    }
};

TEST_F(PgbImage, WrittenFilesFollowTheLayoutAndReadBack)
{
    // The page size whose layout the format's users know by heart.
    const TestPage page = make_text_page(5000, 3000, 1);
    DibPtr dib = dib_from_page(page, 2400, 1200);
    const std::string path = scratch_file("layout.pgb");
    QzPgbImage writer;
    const size_t written = writer.WriteImageFile(path.c_str(), dib.get(), kPgbCompression, nullptr);
    ASSERT_GT(written, 0u) << writer.GetLastError();
    const std::vector<uint8_t> file = read_file(path);
    EXPECT_EQ(written, file.size());

    const std::string text = header_text(file);
    EXPECT_EQ(text.substr(0, 3), "<<\n");
    EXPECT_EQ(text.substr(2048 - 9), "pgbimage\n");
    const std::string keys = text.substr(0, text.find(">>\n") + 3);
    for (const char* line : {"\n/PageHeaderVersion 9\n", "\n/HeaderSize 2048\n", "\n/HighByteFirst false\n",
                             "\n/BandHeight 208\n", "\n/BytesInLine 628\n", "\n/BytesInBand 130624\n",
                             "\n/ColorFactor 1\n", "\n/TrimStart 0\n", "\n/TrimEnd 15\n", "\n/MaxBand 15\n",
                             "\n/Compressed 7\n", "\n/DeviceSpecifier [  0 0 0 0 0 0 0 0 ] \n",
                             "\n/DeviceName (VEREDIvur)\n", "\n/XResolution 2400\n", "\n/YResolution 1200\n",
                             "\n/ImageNegate false\n", "\n/MediaWidth 5000\n", "\n/ImageWidth 5000\n",
                             "\n/ImageHeight 3000\n", "\n/DataWidth 5024\n", "\n/NoCopies 1\n",
                             "\n/JobName (QZXI No JobName)\n", "\n/ColorType 1\n", "\n/ColorBits [  1 0 0 0 ] \n",
                             "\n/ColorValues [  0 0 0 65535 ] \n", "\n/ColorName (Black)\n",
                             "\n/XResFrac 0.000000\n", "\n/PluginDecompression -1\n", "\n/MediaHeight 0\n>>\n"})
        EXPECT_NE(keys.find(line), std::string::npos) << line;
    // Everything after the key text is spaces up to the trailer.
    EXPECT_EQ(text.find_first_not_of(' ', keys.size()), 2048u - 9);

    // The tables at 2048, the first strip right after them at 2048 + 8 x 15.
    EXPECT_EQ(le32(file, 2048 + 4 * 15), 2168u);
    uint32_t expected_offset = 2168;
    for (uint32_t s = 0; s < 15; ++s) {
        const uint32_t count = le32(file, 2048 + 4 * s);
        EXPECT_EQ(count & 1, 1u) << "text codes well: strip " << s;
        EXPECT_EQ(le32(file, 2048 + 4 * (15 + s)), expected_offset);
        EXPECT_EQ(file[expected_offset], kStripStart);
        expected_offset += count & ~1u;
    }
    EXPECT_EQ(expected_offset, file.size());

    QzPgbImage reader;
    DibPtr back(reader.ReadImageFile(path.c_str(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(back) << reader.GetLastError();
    EXPECT_TRUE(same_pixels(page_from_dib(back.get()), page, page.width));
    EXPECT_EQ(qzGetDibXres(back.get()), 2400);
    EXPECT_EQ(qzGetDibYres(back.get()), 1200);
}

TEST_F(PgbImage, RoundTripsInMemoryForManyShapes)
{
    struct Case {
        const char* what;
        TestPage page;
    };
    const Case cases[] = {
        {"one pixel", make_random_page(1, 1, 1)},
        {"narrow and tall", make_random_page(7, 40000, 2, 10)},  // 32768 lines per strip
        {"halftone", make_halftone_page(3001, 301)},
        {"long runs", make_long_runs_page(9000, 60, 3)},
        {"wider than a strip", make_text_page(1100000, 3, 4)},  // one line per strip
    };
    for (const Case& c : cases) {
        DibPtr dib = dib_from_page(c.page, 300, 300);
        std::vector<uint8_t> block(static_cast<size_t>(c.page.height) * ((c.page.width + 31) / 32 * 4) * 2 + 65536);
        QzPgbImage writer;
        const size_t n =
            writer.WriteImageMem(block.data(), block.size(), dib.get(), kPgbCompression, nullptr, nullptr, nullptr);
        ASSERT_GT(n, 0u) << c.what << ": " << writer.GetLastError();
        block.resize(n);
        const ReadBack back = read_pgb(block);
        ASSERT_TRUE(back.ok) << c.what << ": " << back.error;
        EXPECT_TRUE(same_pixels(back.page, c.page, c.page.width)) << c.what;
    }
}

TEST_F(PgbImage, AStripTheCoderCannotShrinkIsStoredRaw)
{
    const TestPage noise = make_random_page(1000, 1100, 17);
    DibPtr dib = dib_from_page(noise);
    const std::string path = scratch_file("noise.pgb");
    QzPgbImage writer;
    ASSERT_GT(writer.WriteImageFile(path.c_str(), dib.get(), kPgbCompression, nullptr), 0u);
    const std::vector<uint8_t> file = read_file(path);
    // 128 bytes a line, 1024 lines a strip: the first strip is stored raw, right after the
    // tables; the short last strip stays within the budget of a whole strip and is coded.
    EXPECT_EQ(le32(file, 2048), 1024u * 128u);
    EXPECT_EQ(le32(file, 2048 + 8), 2064u);
    EXPECT_EQ(le32(file, 2052) & 1, 1u);
    const ReadBack back = read_pgb(file);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_TRUE(same_pixels(back.page, noise, noise.width));
}

TEST_F(PgbImage, ReadsEveryStripFormAndBothByteOrders)
{
    const TestPage page = make_text_page(333, 700, 9);
    struct Case {
        const char* what;
        PgbSpec spec;
        bool white;
    };
    std::vector<Case> cases;
    for (bool high : {false, true})
        for (auto form : {PgbSpec::kCoded, PgbSpec::kRaw, PgbSpec::kWhite}) {
            PgbSpec spec;
            spec.high_byte_first = high;
            spec.form = form;
            spec.band_height = 64;
            cases.push_back({high ? "high byte first" : "low byte first", spec, form == PgbSpec::kWhite});
        }
    for (const Case& c : cases) {
        const ReadBack back = read_pgb(build_pgb(page, c.spec));
        ASSERT_TRUE(back.ok) << c.what << " " << c.spec.form << ": " << back.error;
        EXPECT_TRUE(same_pixels(back.page, c.white ? make_blank_page(333, 700) : page, 333))
            << c.what << " " << c.spec.form;
    }
}

TEST_F(PgbImage, LargerHeaderBlocksAreReadAgainWithTheirSize)
{
    const TestPage page = make_random_page(100, 20, 4);
    PgbSpec spec;
    spec.header_size = 4096;
    const ReadBack back = read_pgb(build_pgb(page, spec));
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_TRUE(same_pixels(back.page, page, 100));

    spec.header_size = 256;  // the smallest; its text fills most of it
    spec.edit_text = [](std::string& text) {
        // Only the keys a reader needs.
        std::string kept;
        for (const char* key : {"<<", "/PageHeaderVersion", "/HeaderSize", "/HighByteFirst", "/BandHeight",
                                "/BytesInLine", "/BytesInBand", "/MaxBand", "/Compressed", "/ImageWidth",
                                "/ImageHeight"}) {
            const size_t at = text.find(std::string("\n") + key + " ");
            const size_t from = key[0] == '<' ? 0 : at + 1;
            kept += text.substr(from, text.find('\n', from) - from + 1);
        }
        text = kept + ">>\n";
    };
    const ReadBack small = read_pgb(build_pgb(page, spec));
    ASSERT_TRUE(small.ok) << small.error;
    EXPECT_TRUE(same_pixels(small.page, page, 100));
}

TEST_F(PgbImage, HeadersThatAreRefused)
{
    const TestPage page = make_random_page(64, 10, 5);
    struct Case {
        const char* what;
        std::function<void(PgbKeyTable&)> edit;
        std::function<void(std::string&)> edit_text;
    };
    const Case cases[] = {
        {"lines end in CR LF", nullptr,
         [](std::string& t) {
             for (size_t at = 0; (at = t.find('\n', at)) != std::string::npos; at += 2)
                 t.replace(at, 1, "\r\n");
         }},
        {"compression 5", [](PgbKeyTable& k) { k.set_integer(kCompressed, 5); }, nullptr},
        {"version 4", [](PgbKeyTable& k) { k.set_integer(kPageHeaderVersion, 4); }, nullptr},
        {"header size 255", [](PgbKeyTable& k) { k.set_integer(kHeaderSize, 255); }, nullptr},
        {"header size 9013", [](PgbKeyTable& k) { k.set_integer(kHeaderSize, 9013); }, nullptr},
        {"no strips", [](PgbKeyTable& k) { k.set_integer(kMaxBand, 0); }, nullptr},
        {"width 0", [](PgbKeyTable& k) { k.set_integer(kImageWidth, 0); }, nullptr},
        {"negative height", [](PgbKeyTable& k) { k.set_integer(kImageHeight, -10); }, nullptr},
        {"band height 0", [](PgbKeyTable& k) { k.set_integer(kBandHeight, 0); }, nullptr},
        {"band bytes", [](PgbKeyTable& k) { k.set_integer(kBytesInBand, k.integer(kBytesInBand) + 4); }, nullptr},
        {"line bytes too few", [](PgbKeyTable& k) { k.set_integer(kBytesInLine, 4); }, nullptr},
        {"line bytes not words", [](PgbKeyTable& k) { k.set_integer(kBytesInLine, 10); }, nullptr},
        // 65536 strips: their tables run far past the end of the file.
        {"tables beyond the file", [](PgbKeyTable& k) { k.set_integer(kImageHeight, 1 << 30); }, nullptr},
        {"no header at all", nullptr, [](std::string& t) { t.assign(t.size(), ' '); }},
    };
    for (const Case& c : cases) {
        PgbSpec spec;
        spec.edit = c.edit;
        spec.edit_text = c.edit_text;
        std::vector<uint8_t> file = build_pgb(page, spec);
        QzPgbImage image;
        EXPECT_EQ(image.Open(file.data(), file.size(), 0), 0) << c.what;
        EXPECT_EQ(image.GetLastError(), QZERR_HEADER) << c.what;
        EXPECT_EQ(image.IsOpen(), 0) << c.what;
    }
}

TEST_F(PgbImage, HowHeaderValuesAreRead)
{
    PgbKeyTable keys;
    keys.parse_text("<<\n  /imagenegate   TrUe  \n/MarginNegate yes\n/CutAfterPage FALSE\n"
                    "/ColorBits [ 7 8 ]\n/DeviceName (a /(b/) c) tail)\n/JobName plain words\n"
                    "/XResFrac 12.5\n/PrintQuality -42x\n/Unknown 5\n/PaintNo 3\n\n/PaintNo 4\n>>\n");
    EXPECT_EQ(keys.integer(kImageNegate), 1);
    EXPECT_EQ(keys.integer(kMarginNegate), 0);
    EXPECT_EQ(keys.integer(kCutAfterPage), 0);
    EXPECT_EQ(keys[kColorBits].list, (std::vector<int32_t>{7, 8, 0, 0}));
    EXPECT_EQ(keys[kDeviceName].text, "a (b) c) tail");
    EXPECT_EQ(keys[kJobName].text, "plain words");
    EXPECT_EQ(keys[kXResFrac].numbers[0], 12.5);
    EXPECT_EQ(keys.integer(kPrintQuality), -42);
    EXPECT_EQ(keys.integer(kPaintNo), 3);  // parsing ended at the empty line
    EXPECT_FALSE(keys[kColorName].has_text);
}

TEST_F(PgbImage, DamagedStripsAreReadErrors)
{
    const TestPage page = make_text_page(200, 300, 6);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    PgbSpec spec;
    spec.band_height = 100;  // three strips
    const auto entry = [](std::vector<uint8_t>&, int table, int strip) { return 2048 + 4 * (3 * table + strip); };
    const auto put = [](std::vector<uint8_t>& f, size_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b)
            f[at + static_cast<size_t>(b)] = static_cast<uint8_t>(v >> (8 * b));
    };
    const Case cases[] = {
        {"offset beyond the file", [&](std::vector<uint8_t>& f) { put(f, entry(f, 1, 1), 0x7FFFFFF0); }},
        {"count beyond the file", [&](std::vector<uint8_t>& f) { put(f, entry(f, 0, 2), 0x00FFFFF1); }},
        {"raw count not the strip", [&](std::vector<uint8_t>& f) { put(f, entry(f, 0, 0), 2796); }},
        {"raw strip larger than its band", [&](std::vector<uint8_t>& f) { put(f, entry(f, 0, 2), 100 * 28 + 28); }},
        {"bad start byte", [&](std::vector<uint8_t>& f) { f[le32(f, entry(f, 1, 0))] = 8; }},
        {"file cut short", [&](std::vector<uint8_t>& f) { f.resize(f.size() - 40); }},
        {"more lines than the strip",
         [&](std::vector<uint8_t>& f) {
             // Strip 2 as a white strip of 101 lines: 2828 zero bytes.
             const std::vector<uint8_t> coded{7, 252, 0x0C, 0x0B, 255, 163};
             put(f, entry(f, 0, 2), static_cast<uint32_t>(coded.size()) | 1);
             std::copy(coded.begin(), coded.end(), f.begin() + le32(f, entry(f, 1, 2)));
         }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = build_pgb(page, spec);
        c.damage(file);
        const ReadBack back = read_pgb(file);
        EXPECT_FALSE(back.ok) << c.what;
        EXPECT_EQ(back.error, QZERR_READ) << c.what;
    }
}

TEST_F(PgbImage, DefaultsFileFillsTheKeysTheWriterDoesNotSet)
{
    write_defaults("/MediaHeight 777\n/BandHeight 5\n/PrintQuality 3\n/ImageNegate TRUE\n/DeviceName (Other)\n"
                   "/ColorValues [ 1 2 3 4 ]\n");
    const TestPage page = make_random_page(40, 30, 3);
    DibPtr dib = dib_from_page(page);
    const std::string path = scratch_file("defaults.pgb");
    QzPgbImage writer;
    ASSERT_GT(writer.WriteImageFile(path.c_str(), dib.get(), kPgbCompression, nullptr), 0u);
    const std::string text = header_text(read_file(path));
    for (const char* line : {"\n/MediaHeight 777\n", "\n/PrintQuality 3\n", "\n/ImageNegate true\n",
                             "\n/BandHeight 16384\n", "\n/DeviceName (VEREDIvur)\n",
                             "\n/ColorValues [  0 0 0 65535 ] \n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(PgbImage, TheLongestDefaultsStillFitTheHeaderBlock)
{
    // Every key the writer leaves to the defaults file, at its longest: "%f" of 1e308 has
    // 309 digits.
    std::string defaults = "/XResFrac 1e308\n/YResFrac -1e308\n";
    for (const char* key : {"/PrintQuality", "/Exposure", "/XNegEnhance", "/YNegEnhance", "/MediaSelect",
                            "/MediaOffset", "/FFFF", "/LeftMargin", "/RightMargin", "/TopMargin", "/BottomMargin",
                            "/PrePageFeed", "/PostPageFeed", "/CtCopies", "/JobNumber", "/PageNumber",
                            "/ScreenDataCount", "/PaintNo", "/MediaHeight"})
        defaults += std::string(key) + " -2147483648\n";
    defaults += "/DeviceSpecifier [ -2147483648 -2147483648 -2147483648 -2147483648 -2147483648 -2147483648 ]\n";
    write_defaults(defaults);
    const TestPage page = make_random_page(40, 30, 3);
    DibPtr dib = dib_from_page(page);
    const std::string path = scratch_file("longest.pgb");
    QzPgbImage writer;
    ASSERT_GT(writer.WriteImageFile(path.c_str(), dib.get(), kPgbCompression, nullptr), 0u) << writer.GetLastError();
    QzPgbImage reader;
    ASSERT_EQ(reader.Open(path.c_str(), 0), 1);
    EXPECT_EQ(reader.GetKeyTable().integer(kMediaHeight), INT32_MIN);
    EXPECT_EQ(reader.GetKeyTable()[kYResFrac].numbers[0], -1e308);
    EXPECT_EQ(reader.GetKeyTable()[kDeviceSpecifier].list[5], INT32_MIN);
}

TEST_F(PgbImage, AKeyTextLongerThanTheHeaderBlockIsNeverWritten)
{
    const TestPage page = make_random_page(40, 30, 3);
    DibPtr dib = dib_from_page(page);
    std::vector<uint8_t> block(8192, 0xAA);
    QzPgbImage writer;
    ASSERT_EQ(writer.Create(block.data(), block.size()), 1);
    writer.SetupHeader(dib.get(), kPgbCompression, nullptr);
    ASSERT_EQ(writer.GetLastError(), 0);
    // 2048 - 9 bytes hold the text; one more would run into the trailer and the tables.
    const size_t room = 2048 - 9 - writer.GetKeyTable().format().size();
    writer.GetKeyTable().set_text(kJobName, std::string(std::strlen(kJobNameWritten) + room, 'x'));
    writer.WriteHeader();
    EXPECT_EQ(writer.GetLastError(), 0);
    EXPECT_EQ(std::string(block.begin() + 2039, block.begin() + 2048), "pgbimage\n");
    writer.GetKeyTable().set_text(kJobName, std::string(std::strlen(kJobNameWritten) + room + 1, '#'));
    writer.WriteHeader();
    EXPECT_EQ(writer.GetLastError(), QZERR_HEADER);
    EXPECT_EQ(std::count(block.begin(), block.end(), '#'), 0);
}

TEST_F(PgbImage, ABlockTooSmallFailsTheWrite)
{
    const TestPage page = make_text_page(500, 400, 2);
    DibPtr dib = dib_from_page(page);
    for (size_t size : {size_t{100}, size_t{2100}, size_t{3000}}) {
        std::vector<uint8_t> block(size);
        QzPgbImage writer;
        EXPECT_EQ(writer.WriteImageMem(block.data(), block.size(), dib.get(), kPgbCompression, nullptr, nullptr,
                                       nullptr),
                  0u)
            << size;
        EXPECT_NE(writer.GetLastError(), 0) << size;
    }
}

TEST(PgbFactories, PgbFilesAreFoundAfterTiffAndFax)
{
    QzImageFile* by_code = GetQzImageType(47);
    EXPECT_NE(dynamic_cast<QzPgbImage*>(by_code), nullptr);
    FreeQzImage(by_code);
    QzImageFile* by_esp = GetQzImageTypeFromEspType(10);
    EXPECT_NE(dynamic_cast<QzPgbImage*>(by_esp), nullptr);
    FreeQzImage(by_esp);

    const TestPage page = make_random_page(64, 16, 8);
    DibPtr dib = dib_from_page(page, 300, 300);
    const std::string path = scratch_file("factory.pgb");
    QzPgbImage writer;
    ASSERT_GT(writer.WriteImageFile(path.c_str(), dib.get(), kPgbCompression, nullptr), 0u);
    QzImageFile* found = GetQzImageFile(path.c_str());
    ASSERT_NE(dynamic_cast<QzPgbImage*>(found), nullptr);
    EXPECT_EQ(found->IsOpen(), 1);
    EXPECT_EQ(PgbCmpType2Accu(found->getCmpType()), 47);
    FreeQzImage(found);

    // Neither the TIFF nor the fax class takes a PGB file, and the PGB class takes neither of
    // theirs.
    QzTiffImage tiff;
    EXPECT_EQ(tiff.Open(path.c_str(), 0), 0);
    QzFaxImage fax;
    EXPECT_EQ(fax.Open(path.c_str(), 0), 0);
    const std::string fax_path = scratch_file("factory-pgb.fax");
    QzFaxImage fax_writer;
    ASSERT_GT(fax_writer.WriteImageFile(fax_path.c_str(), dib.get(), kFaxCompressionSqz, nullptr), 0u);
    QzPgbImage pgb;
    EXPECT_EQ(pgb.Open(fax_path.c_str(), 0), 0);
    EXPECT_EQ(pgb.GetLastError(), QZERR_HEADER);
}

}  // namespace
