/*
 * Tests the base class QzImageFile through two small subclasses, and then the functions that
 * choose a class for a code or a file. PlainImage adds almost nothing, so storage access, byte
 * order and stream calls are seen directly. ScriptedImage replaces the format's line routines, so
 * the ReadImage and WriteImage loops can be driven with known lines and made to fail at a chosen
 * one. An image is opened or created on a block first, since the loops and transfers work on that
 * storage.
 */
#include "fax_image_file.h"
#include "image_file.h"
#include "test_support.h"
#include "tiff_image_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace vq::rasterkit;
using namespace vq::rasterkit::test;
using vq::kz::testing::make_random_page;

namespace {

// A format with no header over a memory block, for the base's storage access.
class PlainImage : public QzImageFile {
public:
    int ReadImageInfo() override
    {
        m_ok = 1;
        return 1;
    }
    void big_endian(bool on) { m_bigEndian = on ? 1 : 0; }
    tagImageInfo& facts() { return m_imageInfo.info; }
};

// Serves the lines of a page (1 = black as stored with photometric 0, or as given with
// photometric 1) and records written lines; fails at a chosen line.
class ScriptedImage : public QzImageFile {
public:
    // The default of -1 for fail_at matches no line number and no count of written lines, so such
    // an image does not fail on purpose.
    ScriptedImage(const TestPage& page, int photometric, int fail_at = -1)
        : page_(page), photometric_(photometric), fail_at_(fail_at)
    {
    }
    int ReadImageInfo() override
    {
        m_ok = 1;
        m_imageInfo.info.width = static_cast<uint32_t>(page_.width);
        m_imageInfo.info.height = static_cast<uint32_t>(page_.height);
        m_imageInfo.info.photometric = static_cast<uint16_t>(photometric_);
        m_imageInfo.info.xResNumerator = 600;
        m_imageInfo.info.xResDenominator = 2;
        m_imageInfo.info.yResNumerator = 200;
        m_imageInfo.info.yResDenominator = 1;
        return 1;
    }
    // Serves one line a call and advances line_, so lines can only be read once and in order. The
    // buffer is cleared first because bytes_per_line may exceed the page's stride, and the padding
    // would otherwise keep old bytes; a smaller bytes_per_line would let the copy overrun.
    int Read(void* buffer, int lines, int bytes_per_line) override
    {
        if (lines != 1 || line_ == fail_at_ || line_ >= page_.height)
            return 0;
        std::memset(buffer, 0, static_cast<size_t>(bytes_per_line));
        std::memcpy(buffer, page_.row(line_), static_cast<size_t>(page_.stride));
        ++line_;
        return 1;
    }
    void SetupHeader(const void*, int compression, const CqzImageExtraInfo*) override
    {
        m_imageInfo.info.photometric = static_cast<uint16_t>(photometric_);
        m_imageInfo.info.compression = compression;
    }
    int Write(const void* buffer, int lines, int bytes_per_line) override
    {
        if (lines != 1 || static_cast<int>(written.size()) == fail_at_)
            return 0;
        const auto* b = static_cast<const uint8_t*>(buffer);
        written.emplace_back(b, b + bytes_per_line);
        return putData(buffer, static_cast<size_t>(bytes_per_line)) == static_cast<size_t>(bytes_per_line) ? 1 : 0;
    }
    std::vector<std::vector<uint8_t>> written;

private:
    TestPage page_;
    int photometric_;
    int fail_at_;
    int line_ = 0;
};

// Byte i of the block holds the value i, so a byte read tells its position. Position 25 is cut to
// 10, and a read of 8 from position 7 delivers the three bytes 7, 8 and 9.
TEST(ImageFileStorage, MemoryPositionsAndTransfersStayInsideTheBlock)
{
    std::vector<uint8_t> block(10);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i);
    PlainImage image;
    ASSERT_EQ(image.Open(block.data(), block.size(), 0), 1);
    EXPECT_EQ(image.setPosition(25), 10u);
    uint8_t buffer[8] = {};
    EXPECT_EQ(image.getData(buffer, 4), 0u);
    EXPECT_EQ(image.setPosition(7), 7u);
    EXPECT_EQ(image.getData(buffer, 8), 3u);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(image.getPosition(), 10u);
    EXPECT_EQ(image.getMaxPosition(), 10u);

    image.setPosition(8);
    const uint8_t out[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    EXPECT_EQ(image.putData(out, 4), 2u);  // a write that does not fit stops at the end
    EXPECT_EQ(block[9], 0xA2);

    // A block of size 0 holds nothing.
    PlainImage empty;
    // Size 0 with a real address opens, unlike the null address in OpenAndCreateFailures, but
    // transfers nothing.
    ASSERT_EQ(empty.Open(block.data(), 0, 0), 1);
    EXPECT_EQ(empty.getData(buffer, 1), 0u);
    EXPECT_EQ(empty.putData(out, 1), 0u);
}

// Little-endian is the order before big_endian is called: 0x1234 is stored as 34 12, and
// afterwards as 12 34. The writes take 2 + 4 + 2 + 4 + 1 = 13 bytes, so the last three stay 0.
TEST(ImageFileStorage, ByteOrderRoutines)
{
    std::vector<uint8_t> block(16);
    PlainImage image;
    ASSERT_EQ(image.Open(block.data(), block.size(), 0), 1);
    EXPECT_EQ(image.putShort(0x1234), 1);
    EXPECT_EQ(image.putLong(0xA1B2C3D4u), 1);
    image.big_endian(true);
    EXPECT_EQ(image.putShort(0x1234), 1);
    EXPECT_EQ(image.putLong(0xA1B2C3D4u), 1);
    EXPECT_EQ(image.putByte(0x5A), 1);
    const std::vector<uint8_t> expected = {0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0x12, 0x34,
                                           0xA1, 0xB2, 0xC3, 0xD4, 0x5A, 0, 0, 0};
    EXPECT_EQ(block, expected);

    // Offset 6 is where the big-endian values begin, after one short and one long; the flag is
    // still on for these reads.
    image.setPosition(6);
    uint16_t s = 0;
    uint32_t l = 0;
    uint8_t b = 0;
    EXPECT_EQ(image.getShort(&s), 1);
    EXPECT_EQ(image.getLong(&l), 1);
    EXPECT_EQ(image.getByte(&b), 1);
    EXPECT_EQ(s, 0x1234);
    EXPECT_EQ(l, 0xA1B2C3D4u);
    EXPECT_EQ(b, 0x5A);
    image.big_endian(false);
    image.setPosition(0);
    EXPECT_EQ(image.getShort(&s), 1);
    EXPECT_EQ(image.getLong(&l), 1);
    EXPECT_EQ(s, 0x1234);
    EXPECT_EQ(l, 0xA1B2C3D4u);
    // One byte is left at 15, too few for a long, so the call reports 0.
    image.setPosition(15);
    EXPECT_EQ(image.getLong(&l), 0);
}

// SEEK_END counts from the highest position reached, not from the end of the block: with the mark
// at 40, -2 leads to 38, and -41 would be negative and gives -1. A seek past the block succeeds
// but stops at 100, and an unknown origin is refused.
TEST(ImageFileStorage, StreamSlotsSeekFromStartPositionAndHighWaterMark)
{
    std::vector<uint8_t> block(100);
    PlainImage image;
    ASSERT_EQ(image.Open(block.data(), block.size(), 0), 1);
    void* h = &image;
    image.setPosition(40);  // high-water mark 40
    EXPECT_EQ(QzImageFile::StreamSeek(h, 10, SEEK_SET), 0);
    EXPECT_EQ(QzImageFile::StreamTell(h), 10);
    EXPECT_EQ(QzImageFile::StreamSeek(h, 5, SEEK_CUR), 0);
    EXPECT_EQ(QzImageFile::StreamTell(h), 15);
    EXPECT_EQ(QzImageFile::StreamSeek(h, -2, SEEK_END), 0);
    EXPECT_EQ(QzImageFile::StreamTell(h), 38);
    EXPECT_EQ(QzImageFile::StreamSeek(h, -41, SEEK_END), -1);
    EXPECT_EQ(QzImageFile::StreamSeek(h, 0, 7), -1);
    EXPECT_EQ(QzImageFile::StreamSeek(h, 1000, SEEK_SET), 0);
    EXPECT_EQ(QzImageFile::StreamTell(h), 100);
    EXPECT_EQ(QzImageFile::StreamEof(h), 0);

    image.setPosition(96);
    uint32_t words[3] = {};
    // Four bytes are left at 96, enough for one of the three 4-byte items. The position is then
    // 100, so the write has room for none.
    EXPECT_EQ(QzImageFile::StreamRead(words, 4, 3, h), 1u);  // whole items only
    EXPECT_EQ(QzImageFile::StreamWrite(words, 4, 3, h), 0u);
}

TEST(ImageFileStorage, ResolutionInDotsPerInch)
{
    std::vector<uint8_t> block(4);
    PlainImage image;
    ASSERT_EQ(image.Open(block.data(), block.size(), 0), 1);
    tagImageInfo& f = image.facts();
    // Unit 3 multiplies by 2.54: 47244 / 100 * 2.54 = 1199.9976, and the fraction is dropped to
    // give 1199. Unit 2 leaves 600 as it is, and an unknown unit such as 9 has the factor 1.
    f.xResNumerator = 47244;  // 472.44 dots per centimetre
    f.xResDenominator = 100;
    f.yResNumerator = 600;
    f.yResDenominator = 0;
    f.resolutionUnit = 3;
    EXPECT_DOUBLE_EQ(image.getUnitMult(), 2.54);
    EXPECT_EQ(image.getXresInches(), 1199u);
    EXPECT_EQ(image.getYresInches(), 0u);  // no denominator
    f.resolutionUnit = 2;
    f.yResDenominator = 1;
    EXPECT_EQ(image.getYresInches(), 600u);
    f.resolutionUnit = 9;
    EXPECT_DOUBLE_EQ(image.getUnitMult(), 1.0);
}

TEST(ImageFileStorage, OpenAndCreateFailures)
{
    PlainImage image;
    EXPECT_EQ(image.Open(scratch_file("absent.img").c_str(), 0), 0);
    EXPECT_EQ(image.GetLastError(), QZERR_OPEN);
    EXPECT_EQ(image.Open(nullptr, 10, 0), 0);
    EXPECT_EQ(image.GetLastError(), QZERR_OPEN);
    // The folder does not exist, so the file cannot be made. The error number tells a failed
    // Create from a failed Open.
    EXPECT_EQ(image.Create(scratch_file("no/such/folder/x.img").c_str()), 0);
    EXPECT_EQ(image.GetLastError(), QZERR_CREATE);
    EXPECT_EQ(image.Create(nullptr, 10), 0);
    EXPECT_EQ(image.GetLastError(), QZERR_CREATE);
    EXPECT_EQ(image.IsOpen(), 0);
}

// --- the whole-image loops ---------------------------------------------------------------

TEST(ImageFileLoops, ReadPlacesLinesBottomUpAndComplementsPhotometricZero)
{
    const TestPage page = make_random_page(45, 6, 3);
    for (int photometric : {0, 1}) {
        ScriptedImage image(page, photometric);
        // ScriptedImage::Read takes its lines from the page and not from storage, so one byte is
        // enough to open the image.
        std::vector<uint8_t> block(1);
        ASSERT_EQ(image.Open(block.data(), block.size(), 0), 1);
        DibPtr dib(image.ReadImage(nullptr, nullptr, nullptr));
        ASSERT_TRUE(dib);
        EXPECT_EQ(qzGetDibXres(dib.get()), 300);
        EXPECT_EQ(qzGetDibYres(dib.get()), 200);
        EXPECT_EQ(image.IsOpen(), 0);
        // A DIB with positive height stores its bottom row first. A 45-pixel line takes 8 bytes,
        // so the top line of the six starts at 5 * 8 = 40.
        const uint8_t* bottom = qzGetDibBitsAddr(dib.get());
        // The file's first line is the DIB's last row; photometric 0 complements it.
        EXPECT_EQ(bottom[5 * 8], photometric == 0 ? static_cast<uint8_t>(~page.row(0)[0]) : page.row(0)[0]);
        // page_from_dib undoes the complement that ReadImage makes for photometric 0. With
        // photometric 1 the lines are not complemented, and the same comparison would see the
        // inverse page.
        if (photometric == 0) {
            EXPECT_TRUE(same_pixels(page_from_dib(dib.get()), page, 45));
        }
    }
}

// Keeps a copy of the line because the buffer belongs to the caller. The number must equal the
// count so far, which proves that lines arrive from 0 upwards without gaps; returning 0 lets the
// read go on.
int count_lines(void* line, void* user, int line_number, int bytes_per_line)
{
    auto* lines = static_cast<std::vector<std::vector<uint8_t>>*>(user);
    EXPECT_EQ(line_number, static_cast<int>(lines->size()));
    const auto* b = static_cast<uint8_t*>(line);
    lines->emplace_back(b, b + bytes_per_line);
    return 0;
}

// Counts the refused call too, so a read that stops at once leaves the count at 3.
int refuse_third(void*, void* user, int line_number, int)
{
    ++*static_cast<int*>(user);
    return line_number == 2 ? -1 : 0;
}

int note_header(void* dib, void* user)
{
    *static_cast<int*>(user) = qzGetDibWidth(dib);
    return 0;
}

TEST(ImageFileLoops, ReadStopsAtAFailingLineOrARefusingCallback)
{
    const TestPage page = make_random_page(33, 5, 4);
    std::vector<uint8_t> block(1);
    {
        ScriptedImage image(page, 0, 3);
        ASSERT_EQ(image.Open(block.data(), block.size(), 0), 1);
        EXPECT_EQ(image.ReadImage(nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(image.GetLastError(), QZERR_READ);
    }
    {
        ScriptedImage image(page, 0, 3);
        std::vector<std::vector<uint8_t>> lines;
        ASSERT_EQ(image.Open(block.data(), block.size(), 0), 1);
        EXPECT_EQ(image.ReadImage(count_lines, &lines, nullptr), nullptr);
        EXPECT_EQ(image.GetLastError(), QZERR_READ);
        EXPECT_EQ(lines.size(), 3u);
    }
    {
        ScriptedImage image(page, 0);
        int calls = 0;
        ASSERT_EQ(image.Open(block.data(), block.size(), 0), 1);
        EXPECT_EQ(image.ReadImage(refuse_third, &calls, nullptr), nullptr);
        EXPECT_EQ(image.GetLastError(), QZERR_CALLBACK);
        EXPECT_EQ(calls, 3);
    }
}

TEST(ImageFileLoops, CallbacksGetEveryLineAndTheHeader)
{
    const TestPage page = make_random_page(70, 4, 5);
    std::vector<uint8_t> block(1);
    ScriptedImage image(page, 0);
    ASSERT_EQ(image.Open(block.data(), block.size(), 0), 1);
    std::vector<std::vector<uint8_t>> lines;
    DibPtr header(image.ReadImage(count_lines, &lines, nullptr));
    ASSERT_TRUE(header);
    ASSERT_EQ(lines.size(), 4u);
    // 70 pixels are padded to 96, which is 12 bytes. The callback sees the line after the
    // complement for photometric 0, as it would stand in the DIB.
    EXPECT_EQ(lines[1].size(), 12u);
    EXPECT_EQ(lines[1][0], static_cast<uint8_t>(~page.row(1)[0]));

    int width = 0;
    ScriptedImage again(page, 0);
    ASSERT_EQ(again.Open(block.data(), block.size(), 0), 1);
    DibPtr only_header(again.ReadImage(nullptr, &width, note_header));
    ASSERT_TRUE(only_header);  // a header callback without a line callback still gets the rows
    EXPECT_EQ(width, 70);
    EXPECT_TRUE(same_pixels(page_from_dib(only_header.get()), page, 70));
}

TEST(ImageFileLoops, WritingNeverChangesTheCallersBitmap)
{
    const TestPage page = make_random_page(50, 7, 6);
    DibPtr dib = dib_from_page(page);
    // The snapshot covers the whole DIB: a 40-byte header, two palette entries of 4 bytes, and 7
    // lines of 8 bytes for 50 pixels.
    const std::vector<uint8_t> before(static_cast<uint8_t*>(dib.get()), static_cast<uint8_t*>(dib.get()) + 48 + 8 * 7);
    std::vector<std::vector<uint8_t>> first;
    // A writer that complemented the bitmap in place would hand the second round inverted lines,
    // so two rounds are needed to see it.
    for (int round = 0; round < 2; ++round) {
        ScriptedImage image(page, 0);
        std::vector<uint8_t> block(1000);
        ASSERT_EQ(image.Create(block.data(), block.size()), 1);
        EXPECT_EQ(image.WriteImage(dib.get(), 7, nullptr, nullptr, nullptr), 7u * 8);
        EXPECT_EQ(std::memcmp(dib.get(), before.data(), before.size()), 0);
        ASSERT_EQ(image.written.size(), 7u);
        // Photometric 0 stores 1 = black: the page's own bits, top line first.
        EXPECT_EQ(image.written[0][0], page.row(0)[0]);
        if (round == 0)
            first = image.written;
        else
            EXPECT_EQ(image.written, first);  // a second save writes the same lines
    }
}

// Here user comes first and the line second, the reverse of the read callbacks. user points to the
// line to refuse; -1 refuses none, because lines count from 0. Filling a line with its own number
// makes its origin visible.
int fill_line(void* user, void* line, int line_number, int bytes_per_line)
{
    const int stop = *static_cast<int*>(user);
    if (line_number == stop)
        return -1;
    std::memset(line, line_number, static_cast<size_t>(bytes_per_line));
    return 0;
}

TEST(ImageFileLoops, WriteFromALineSourceAndItsFailures)
{
    const TestPage page = make_random_page(20, 4, 7);
    DibPtr dib = dib_from_page(page);
    std::vector<uint8_t> block(100);
    {
        ScriptedImage image(page, 1);
        int stop = -1;
        ASSERT_EQ(image.Create(block.data(), block.size()), 1);
        EXPECT_EQ(image.WriteImage(dib.get(), 1, fill_line, &stop, nullptr), 16u);
        ASSERT_EQ(image.written.size(), 4u);
        EXPECT_EQ(image.written[2][0], 2);
    }
    {
        ScriptedImage image(page, 1);
        int stop = 2;  // the source ends the write: its error number, no result, no page left
        std::fill(block.begin(), block.end(), uint8_t{0x5A});
        ASSERT_EQ(image.Create(block.data(), block.size()), 1);
        EXPECT_EQ(image.WriteImage(dib.get(), 1, fill_line, &stop, nullptr), 0u);
        EXPECT_EQ(image.GetLastError(), QZERR_CALLBACK);
        EXPECT_EQ(image.written.size(), 2u);
        // The two lines written are cleared from the block; what lies beyond stays.
        EXPECT_TRUE(std::all_of(block.begin(), block.begin() + 8, [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(block[8], 0x5A);
    }
    {
        ScriptedImage image(page, 1, 1);
        ASSERT_EQ(image.Create(block.data(), block.size()), 1);
        EXPECT_EQ(image.WriteImage(dib.get(), 1, nullptr, nullptr, nullptr), 0u);
        EXPECT_EQ(image.GetLastError(), QZERR_WRITE);
    }
    {
        ScriptedImage image(page, 1);
        ASSERT_EQ(image.Create(block.data(), block.size()), 1);
        EXPECT_EQ(image.WriteImage(nullptr, 1, nullptr, nullptr, nullptr), 0u);
        EXPECT_EQ(image.GetLastError(), QZERR_NO_BITMAP);
        // A valid 1-bit header is copied and only the bit count at offset 14 is changed to 8, so
        // the depth is the reason for the refusal. The buffer has room for a 256-entry palette and
        // the rows, in keeping with that header.
        std::vector<uint8_t> eight(48 + 256 * 4 + 4 * 20 * 4);
        std::memcpy(eight.data(), dib.get(), 48);
        const uint16_t bits8 = 8;
        std::memcpy(eight.data() + 14, &bits8, 2);
        ASSERT_EQ(image.Create(block.data(), block.size()), 1);
        EXPECT_EQ(image.WriteImage(eight.data(), 1, nullptr, nullptr, nullptr), 0u);
        EXPECT_EQ(image.GetLastError(), QZERR_BITS);
    }
}

// --- factories ---------------------------------------------------------------------------

TEST(ImageFileFactories, ClassByCode)
{
    const struct {
        int accu;
        const char* kind;
    } cases[] = {{0, "tiff"}, {7, "tiff"}, {8, "tiff"}, {9, "tiff"}, {10, "tiff"}, {16, "tiff"}, {17, "tiff"},
                 {40, "tiff"}, {44, "fax"}, {45, "fax"}, {46, "fax"}, {6, "none"}, {-1, "none"}, {1, "none"}};
    for (const auto& c : cases) {
        QzImageFile* image = GetQzImageType(c.accu);
        // dynamic_cast of a null pointer gives null, so a code without a class falls through to
        // "none"; "other" would reveal a class that is neither of the two.
        const std::string kind = dynamic_cast<QzTiffImage*>(image) ? "tiff" : dynamic_cast<QzFaxImage*>(image) ? "fax"
                                                                    : image                                ? "other"
                                                                                                           : "none";
        EXPECT_EQ(kind, c.kind) << c.accu;
        FreeQzImage(image);
    }
    // These codes are a separate numbering: 9 gives a fax image here but a TIFF image in
    // GetQzImageType.
    QzImageFile* g4 = GetQzImageTypeFromEspType(3);
    EXPECT_NE(dynamic_cast<QzTiffImage*>(g4), nullptr);
    FreeQzImage(g4);
    QzImageFile* jbig = GetQzImageTypeFromEspType(9);
    EXPECT_NE(dynamic_cast<QzFaxImage*>(jbig), nullptr);
    FreeQzImage(jbig);
    EXPECT_EQ(GetQzImageTypeFromEspType(6), nullptr);
    FreeQzImage(nullptr);
}

TEST(ImageFileFactories, GetQzImageFileFindsTheClassThatAcceptsTheFile)
{
    const TestPage page = make_random_page(64, 16, 8);
    DibPtr dib = dib_from_page(page, 300, 300);
    const std::string tiff = scratch_file("factory.tif"), fax = scratch_file("factory.fax");
    QzTiffImage t;
    ASSERT_GT(t.WriteImageFile(tiff.c_str(), dib.get(), 4, nullptr), 0u);
    QzFaxImage f;
    ASSERT_GT(f.WriteImageFile(fax.c_str(), dib.get(), kFaxCompressionG4, nullptr), 0u);

    // The returned object is already open on the file, and the caller must release it with
    // FreeQzImage.
    QzImageFile* a = GetQzImageFile(tiff.c_str());
    EXPECT_NE(dynamic_cast<QzTiffImage*>(a), nullptr);
    EXPECT_EQ(a ? a->IsOpen() : 0, 1);
    FreeQzImage(a);
    QzImageFile* b = GetQzImageFile(fax.c_str());
    ASSERT_NE(dynamic_cast<QzFaxImage*>(b), nullptr);
    EXPECT_EQ(b->getCmpType(), kFaxCompressionG4);
    FreeQzImage(b);

    const std::string junk = scratch_file("factory.junk");
    // 5000 bytes are enough for a fax header, so this file is refused for its contents, whereas
    // the next path does not exist.
    write_file(junk, std::vector<uint8_t>(5000, 'x'));
    EXPECT_EQ(GetQzImageFile(junk.c_str()), nullptr);
    EXPECT_EQ(GetQzImageFile(scratch_file("absent.file").c_str()), nullptr);
}

TEST(ImageFileFactories, GetImageInfoFillsADibHeader)
{
    const TestPage page = make_random_page(123, 45, 9);
    DibPtr dib = dib_from_page(page, 1200, 600);
    const std::string path = scratch_file("info.fax");
    QzFaxImage writer;
    ASSERT_GT(writer.WriteImageFile(path.c_str(), dib.get(), kFaxCompressionSqz, nullptr), 0u);

    uint8_t header[40] = {};
    // The caller's header starts with its own size, 40 bytes without a palette. GetImageInfo fills
    // in the rest from the file, returns 0 or -1, and leaves the reader closed.
    const uint32_t size = 40;
    std::memcpy(header, &size, 4);
    QzFaxImage reader;
    EXPECT_EQ(reader.GetImageInfo(path.c_str(), header), 0);
    EXPECT_EQ(qzGetDibWidth(header), 128);  // the fax file's data width
    EXPECT_EQ(qzGetDibHeight(header), 45);
    EXPECT_EQ(qzGetDibXres(header), 1200);
    EXPECT_EQ(qzGetDibYres(header), 600);
    EXPECT_EQ(reader.IsOpen(), 0);
    EXPECT_EQ(reader.GetImageInfo(scratch_file("absent.fax").c_str(), header), -1);
}

}  // namespace
