/*
 * Checks CTiffTagFile, which opens a TIFF file, reads its directory and compares a tag's values
 * with a text. Most tests build small files with TiffBuilder, write them into a temporary folder
 * through the fixture, and look at the result code of Open and the answers of IsTiff and MatchTag.
 * The last test has libtiff write a real page and tiffcp rewrite it in both byte orders, and takes
 * tiffdump's output as the expected values; it needs both tools to be installed.
 */
#include "shell/base/tiff_tag_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <tiffio.h>
#include <vector>

#include "platform/tests/test_support.h"

namespace vq::shell {
namespace {

// A classic TIFF header and one directory, built entry by entry in either byte order.
class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian) : big_(bigEndian) {}

    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> value;  // the values' bytes in the file's order
    };

    // The count is not compared with the bytes, so a test can add an entry that claims more than
    // it holds. Entries stay in the order of the calls and are not sorted by tag.
    void Add(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> bytes)
    {
        entries_.push_back({tag, type, count, std::move(bytes)});
    }
    std::vector<uint8_t> Bytes16(std::initializer_list<uint16_t> values) const
    {
        std::vector<uint8_t> out;
        for (uint16_t v : values)
            Put(out, v, 2);
        return out;
    }
    std::vector<uint8_t> Bytes32(std::initializer_list<uint32_t> values) const
    {
        std::vector<uint8_t> out;
        for (uint32_t v : values)
            Put(out, v, 4);
        return out;
    }

    // Writes the header, the directory, and then the values too long for their entries. Another
    // `magic` than 42 gives a file with a wrong header but an otherwise sound directory.
    std::vector<uint8_t> Build(uint16_t magic = 42) const
    {
        std::vector<uint8_t> out = big_ ? std::vector<uint8_t>{'M', 'M'} : std::vector<uint8_t>{'I', 'I'};
        Put(out, magic, 2);
        // The directory starts right behind the 8-byte header.
        Put(out, 8, 4);
        Put(out, entries_.size(), 2);
        // Where the long values begin: header, entry count, 12 bytes per entry, next-directory
        // offset. With two entries that is 8 + 2 + 24 + 4 = 38.
        size_t data = 8 + 2 + 12 * entries_.size() + 4;
        std::vector<uint8_t> tail;
        for (const Entry& e : entries_) {
            Put(out, e.tag, 2);
            Put(out, e.type, 2);
            Put(out, e.count, 4);
            // A value of up to four bytes lies in the entry itself, at the left and filled up with
            // zeros. A big-endian SHORT 1 thus becomes 00 01 00 00, which writing it as a
            // four-byte number would not give.
            if (e.value.size() <= 4) {
                std::vector<uint8_t> field = e.value;
                field.resize(4);
                out.insert(out.end(), field.begin(), field.end());
            } else {
                // The offset has to be taken before the value joins the tail, while the tail's
                // size still marks its start. Nothing is padded, so a value may begin at an odd
                // offset.
                Put(out, data + tail.size(), 4);
                tail.insert(tail.end(), e.value.begin(), e.value.end());
            }
        }
        // A next-directory offset of zero ends the chain of directories.
        Put(out, 0, 4);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }

private:
    // Appends the low `n` bytes of `v` in the file's order. For 0x012C and n = 2, big-endian
    // shifts by 8 and then 0 and gives 01 2C; little-endian shifts by 0 and then 8 and gives 2C
    // 01.
    void Put(std::vector<uint8_t>& out, uint64_t v, int n) const
    {
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<uint8_t>(v >> 8 * (big_ ? n - 1 - i : i)));
    }

    bool big_;
    std::vector<Entry> entries_;
};

class TiffTagFileTest : public ::testing::Test {
protected:
    // Without a name each call replaces the same file. The stream is a temporary that closes at
    // the end of its statement, so the file is complete when its path is returned.
    std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "file.tif")
    {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    platform::test::TempDir folder;
};

TEST_F(TiffTagFileTest, OpenResults)
{
    CTiffTagFile file;
    // A null path gives 0 as a good open does; only IsTiff shows that no file is there.
    EXPECT_EQ(file.Open(nullptr), 0u);
    EXPECT_FALSE(file.IsTiff());
    EXPECT_FALSE(file.MatchTag(256, ""));

    EXPECT_EQ(file.Open((folder / "missing.tif").c_str()), 2u);
    // One byte short of a header counts as truncated, not invalid, even though the mark and magic
    // number are right.
    EXPECT_EQ(file.Open(Write({'I', 'I', 42, 0, 8, 0, 0})), CTiffTagFile::E_TIFF_TRUNCATED);  // 7 bytes
    EXPECT_EQ(file.Open(Write({})), CTiffTagFile::E_TIFF_TRUNCATED);

    TiffBuilder le(false);
    le.Add(256, 3, 1, le.Bytes16({100}));
    // 43 is the magic number of BigTIFF, which is refused like any other wrong header.
    EXPECT_EQ(file.Open(Write(le.Build(43))), CTiffTagFile::ERROR_INVALID_DATA);
    EXPECT_FALSE(file.IsTiff());
    std::vector<uint8_t> junk = le.Build();
    junk[0] = 'X';
    EXPECT_EQ(file.Open(Write(junk)), CTiffTagFile::ERROR_INVALID_DATA);

    ASSERT_EQ(file.Open(Write(le.Build())), 0u);
    EXPECT_TRUE(file.IsTiff());
    EXPECT_TRUE(file.MatchTag(256, "100"));
    file.Close();
    EXPECT_FALSE(file.IsTiff());
    EXPECT_FALSE(file.MatchTag(256, "100"));
}

TEST_F(TiffTagFileTest, EveryReadIsCheckedAgainstTheFileSize)
{
    CTiffTagFile file;
    TiffBuilder le(false);
    le.Add(256, 3, 1, le.Bytes16({100}));
    // Twelve bytes do not fit in the entry, so the text lies behind the directory, from byte 38 to
    // the file's end at 50. Cuts below 38 hit the directory, and later ones hit only the text.
    le.Add(270, 2, 12, {'c', 'y', 'a', 'n', ' ', 'p', 'l', 'a', 't', 'e', '!', 0});
    const std::vector<uint8_t> good = le.Build();
    ASSERT_EQ(file.Open(Write(good)), 0u);

    // Cut anywhere short of the whole file: the directory, its next-directory word or
    // the text's bytes run past the end.
    for (size_t size = 8; size < good.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_EQ(file.Open(Write({good.begin(), good.begin() + static_cast<long>(size)})),
                  CTiffTagFile::E_TIFF_TRUNCATED);
        // One bad entry drops the whole directory: tag 256 is gone even when its own entry is
        // intact and only the text is cut.
        EXPECT_TRUE(file.GetEntries().empty());
        EXPECT_TRUE(file.IsTiff());  // the header itself was fine
        EXPECT_FALSE(file.MatchTag(256, "100"));
    }

    std::vector<uint8_t> farDirectory = good;
    // The header's directory offset, 08 00 00 00, becomes F0 00 00 7F, which is 0x7F0000F0 in
    // little-endian and far past the end.
    farDirectory[4] = 0xF0;
    farDirectory[7] = 0x7F;
    EXPECT_EQ(file.Open(Write(farDirectory)), CTiffTagFile::E_TIFF_TRUNCATED);

    TiffBuilder badType(true);
    badType.Add(256, 3, 1, badType.Bytes16({1}));
    // The classic types end at 12. A single entry of type 13 refuses the file, although the entry
    // before it is good.
    badType.Add(257, 13, 1, badType.Bytes32({1}));
    EXPECT_EQ(file.Open(Write(badType.Build())), CTiffTagFile::ERROR_INVALID_DATA);

    // A file of 4 GB or more is refused before anything is mapped (a sparse file here).
    const std::string big = Write(good, "big.tif");
    // Exactly 2^32 bytes, the first size that no longer fits in 32 bits; the header and directory
    // are still the good ones.
    std::filesystem::resize_file(big, uint64_t(1) << 32);
    EXPECT_EQ(file.Open(big), CTiffTagFile::ERROR_INVALID_DATA);
    std::filesystem::remove(big);

    TiffBuilder huge(false);
    // 0x40000000 values of four bytes make 2^32 bytes, which wraps to 0 in 32-bit arithmetic, so
    // the size check has to be done in a wider type.
    huge.Add(273, 4, 0x40000000, huge.Bytes32({8}));  // a billion LONGs at offset 8
    EXPECT_EQ(file.Open(Write(huge.Build())), CTiffTagFile::E_TIFF_TRUNCATED);
}

TEST_F(TiffTagFileTest, MatchTagByType)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        TiffBuilder b(big);
        b.Add(256, 3, 2, b.Bytes16({300, 1}));
        // These bytes are spelled out for each order, so this entry does not depend on the
        // builder's own byte swapping.
        b.Add(257, 3, 1, big ? std::vector<uint8_t>{0x00, 0x01} : std::vector<uint8_t>{0x01, 0x00});
        b.Add(270, 2, 3, {'a', 'b', 0});
        b.Add(271, 2, 5, {'a', 'b', 0, 'c', 'd'});  // the text ends at its zero
        b.Add(272, 2, 2, {'x', 'y'});                // and at its count without one
        b.Add(280, 8, 2, b.Bytes16({0xFFFB, 7}));    // SSHORT -5 7
        b.Add(281, 6, 3, {0xFF, 0x80, 0x7F});        // SBYTE -1 -128 127
        b.Add(282, 5, 1, b.Bytes32({2401, 2}));       // RATIONAL 1200.5
        b.Add(283, 10, 1, b.Bytes32({uint32_t(-3), 2}));  // SRATIONAL -1.5
        b.Add(284, 5, 1, b.Bytes32({7, 0}));          // denominator 0: the largest double
        b.Add(285, 11, 1, b.Bytes32({0x3F000000}));   // FLOAT 0.5
        b.Add(286, 12, 1, big ? std::vector<uint8_t>{0x40, 0x02, 0, 0, 0, 0, 0, 0}
                              : std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x02, 0x40});  // DOUBLE 2.25
        b.Add(287, 9, 1, b.Bytes32({uint32_t(-70000)}));
        b.Add(288, 4, 1, b.Bytes32({0xFFFFFFFF}));
        b.Add(289, 1, 0, {});   // an empty list
        // Type 0 does not make Open fail, as type 13 does. Its three bytes count as no values at
        // all, so it matches just as an empty list does.
        b.Add(290, 0, 3, {1, 2, 3});
        b.Add(291, 7, 2, {9, 10});
        CTiffTagFile file;
        ASSERT_EQ(file.Open(Write(b.Build())), 0u);

        struct Case {
            uint16_t tag;
            const char* text;
            bool match;
        };
        // Numbers may have any blanks around them, but no commas, plus sign or trailing letters,
        // and their count must agree. Texts are compared exactly, including case and closing
        // blanks. A null text matches an empty list, but a missing tag matches neither null nor an
        // empty text.
        const Case cases[] = {
            {256, "300 1", true},     {256, "  300   1  ", true}, {256, "300", false},   {256, "300 1 0", false},
            {256, "300,1", false},    {256, "300 1x", false},     {256, "", false},      {256, nullptr, false},
            {257, "1", true},         {257, "+1", false},         {257, "-1", false},    {270, "ab", true},
            {270, "AB", false},       {270, "ab ", false},        {270, nullptr, false}, {271, "ab", true},
            {272, "xy", true},        {280, "-5 7", true},        {280, "65531 7", false}, {281, "-1 -128 127", true},
            {282, "1200.5", true},    {282, "1200", false},       {283, "-1.5", true},   {284, "1.7976931348623157e308", true},
            {285, "0.5", true},       {285, ".5", true},          {286, "2.25", true},   {287, "-70000", true},
            {288, "4294967295", true}, {289, "", true},           {289, "   ", true},    {289, nullptr, true},
            {289, "0", false},        {290, "", true},            {290, nullptr, true},  {290, "1 2 3", false},
            {291, "9 10", true},      {999, "", false},           {999, nullptr, false},
        };
        for (const Case& c : cases)
            EXPECT_EQ(file.MatchTag(c.tag, c.text), c.match)
                << "tag " << c.tag << " text " << (c.text ? c.text : "(null)");
    }
}

TEST_F(TiffTagFileTest, TheFirstEntryOfATagCounts)
{
    TiffBuilder b(false);
    b.Add(256, 3, 1, b.Bytes16({5}));
    // A repeated tag does not make the file invalid; the second value just cannot be reached.
    b.Add(256, 3, 1, b.Bytes16({6}));
    CTiffTagFile file;
    ASSERT_EQ(file.Open(Write(b.Build())), 0u);
    EXPECT_TRUE(file.MatchTag(256, "5"));
    EXPECT_FALSE(file.MatchTag(256, "6"));
}

// A page file as libtiff writes it, in both byte orders by tiffcp; every tag tiffdump lists
// must match the values tiffdump prints, and no other values.
class TiffdumpTest : public TiffTagFileTest {
protected:
    std::string MakePage()
    {
        const std::string path = (folder / "page.tif").string();
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        EXPECT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 8);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 2400.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 1200.5);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_XPOSITION, 0.25);
        TIFFSetField(tif, TIFFTAG_YPOSITION, 1.5);
        TIFFSetField(tif, TIFFTAG_SOFTWARE, "Veltrane Sheetbank");
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "Cyan");
        TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "job;42;host-7");
        TIFFSetField(tif, TIFFTAG_PAGENAME, "Brochure p. 1");
        // This tag takes two numbers, so it is stored with a count of 2 and must match as "3 10".
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, 3, 10);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        // 64 pixels of one bit fill 8 bytes. libtiff needs the size and compression fields set
        // before the first row is written.
        std::vector<uint8_t> row(8, 0x0F);
        for (uint32_t y = 0; y < 8; ++y)
            TIFFWriteScanline(tif, row.data(), y, 0);
        // Closing writes the directory, so the file cannot be read as a TIFF before this.
        TIFFClose(tif);
        return path;
    }

    // Gives the command's standard output. A command that cannot be started gives an empty string
    // and the exit status is dropped, so the caller has to check the text itself.
    static std::string Run(const std::string& command)
    {
        std::string out;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return out;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
        return out;
    }
};

TEST_F(TiffdumpTest, EveryTagMatchesWhatTiffdumpShows)
{
    const std::string page = MakePage();
    for (const char* order : {"-B", "-L"}) {
        SCOPED_TRACE(order);
        const std::string copy = (folder / (std::string("copy") + order + ".tif")).string();
        ASSERT_EQ(std::system(("tiffcp " + std::string(order) + " '" + page + "' '" + copy + "'").c_str()), 0);
        const std::string dump = Run("tiffdump '" + copy + "'");
        // 0x4d4d is "MM" and 0x4949 is "II", so this shows that tiffcp wrote the order asked for.
        // It also stops the test when tiffdump gave no output.
        ASSERT_NE(dump.find(std::string("Magic: ") + (order[1] == 'B' ? "0x4d4d" : "0x4949")), std::string::npos)
            << dump;

        CTiffTagFile file;
        ASSERT_EQ(file.Open(copy.c_str()), 0u);
        ASSERT_TRUE(file.IsTiff());

        // "Name (tag) TYPE (n) count<values>"
        const std::regex line(R"(^.* \((\d+)\) [A-Z]+ \((\d+)\) (\d+)<(.*)>$)");
        std::istringstream lines(dump);
        std::string text;
        int checked = 0;
        for (std::string l; std::getline(lines, l);) {
            // Lines that describe no tag, such as the one with the magic number, do not fit the
            // pattern and are passed over.
            std::smatch m;
            if (!std::regex_match(l, m, line))
                continue;
            const auto tag = static_cast<uint16_t>(std::stoi(m[1]));
            const int type = std::stoi(m[2]);
            std::string values = m[4];
            SCOPED_TRACE(l);
            // Type 2 is text. tiffdump prints its closing zero as a backslash and a 0, and these
            // two characters are cut off before the comparison.
            if (type == 2) {
                ASSERT_GE(values.size(), 2u);
                ASSERT_EQ(values.substr(values.size() - 2), "\\0");
                values.resize(values.size() - 2);
                EXPECT_TRUE(file.MatchTag(tag, values.c_str()));
                EXPECT_FALSE(file.MatchTag(tag, (values + "x").c_str()));
            } else {
                // tiffdump shows BYTE values in hex; none of this page's tags is a BYTE.
                ASSERT_NE(type, 1);
                EXPECT_TRUE(file.MatchTag(tag, values.c_str()));
                // One value too many must fail, and so must a changed first value: a width of 64
                // becomes 964 with the 9 in front.
                EXPECT_FALSE(file.MatchTag(tag, (values + " 1").c_str()));
                EXPECT_FALSE(file.MatchTag(tag, ("9" + values).c_str()));
            }
            ++checked;
        }
        // MakePage sets 17 fields. Without this lower bound the loop would pass even if no line of
        // the dump fitted the pattern.
        EXPECT_GE(checked, 15);
        EXPECT_TRUE(file.MatchTag(TIFFTAG_PAGENUMBER, "3 10"));
        EXPECT_TRUE(file.MatchTag(TIFFTAG_YRESOLUTION, "1200.5"));
        EXPECT_TRUE(file.MatchTag(TIFFTAG_SOFTWARE, "Veltrane Sheetbank"));
    }
}

}  // namespace
}  // namespace vq::shell
