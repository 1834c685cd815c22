/*
 * Writes bitmaps as fax files through QzFaxImage, on disk and in memory blocks, and reads them
 * back to check pixels, header fields and error numbers. A file here is a 4096-byte header block
 * followed by one coded body, and the tests split it at that offset. Some tests let the class
 * write the whole file; others choose header values in plain_header and join them to a body with
 * fax_file. Direct calls to libtiff and JBIG-KIT check bodies apart from the class's own reader.
 */
#include "fax_image_file.h"
#include "faxhdr.h"
#include "test_support.h"
#include "tiff_peer.h"

#include <gtest/gtest.h>

extern "C" {
#include <jbig.h>
}

#include <cstring>
#include <string>
#include <vector>

using namespace vq::rasterkit;
using namespace vq::rasterkit::test;
using namespace vq::kz::testing;

namespace {

const int kCodings[] = {kFaxCompressionSqz, kFaxCompressionG4, kFaxCompressionJbig, kFaxCompressionNone};

// The checks are EXPECT and not ASSERT because a gtest ASSERT returns without a value, which does
// not compile in a function that returns one.
FaxHeader parse_header(const std::vector<uint8_t>& file)
{
    FaxHeader h{};
    const char* error = "";
    EXPECT_GE(file.size(), 4096u);
    EXPECT_GT(extractFaxHeader(reinterpret_cast<const char*>(file.data()), 4096, &h, &error), 0) << error;
    return h;
}

// A fax file as the page store would leave it: a header block, then the body.
std::vector<uint8_t> fax_file(const FaxHeader& header, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> file(4096, ' ');
    const char* error = "";
    // This runs before the body is appended, while file.size() is still 4096; later it would pass
    // the length of header and body as the room for the header.
    EXPECT_GT(createFaxHeader(reinterpret_cast<char*>(file.data()), file.size(), &header, 1, &error), 0) << error;
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Takes DataWidth as the plain width without rounding and leaves Size zero. A test that needs
// padded lines overwrites DataWidth afterwards.
FaxHeader plain_header(uint32_t width, uint32_t height, int compression)
{
    FaxHeader h{};
    h.FaxHeaderVersion = 3;
    h.HeaderSize = 4096;
    h.ImageWidth = width;
    h.ImageHeight = height;
    h.DataWidth = width;
    h.Compression = compression;
    h.ResolutionMultiplier = 1;
    h.XResolution = h.YResolution = 2400;
    return h;
}

// The widths end lines differently: 1001, 2000 and 9000 are padded to 1024, 2016 and 9024 pixels
// when written, 640 needs no padding, and the single pixel becomes a 32-pixel line.
std::vector<TestPage> pages()
{
    return {make_random_page(1001, 77, 11, 30), make_text_page(2000, 150, 12), make_halftone_page(640, 96),
            make_long_runs_page(9000, 12, 13), make_blank_page(1, 1)};
}

// The disk file is made first because its length sizes the memory block, which leaves the memory
// writer no spare byte.
TEST(FaxImage, RoundTripEveryCodingOnDiskAndInMemory)
{
    for (int coding : kCodings) {
        for (const TestPage& page : pages()) {
            SCOPED_TRACE(testing::Message() << "coding " << coding << ", page " << page.width << "x" << page.height);
            DibPtr dib = dib_from_page(page, 2400, 1200);
            const std::string path = scratch_file("round.fax");
            QzFaxImage writer;
            const size_t written = writer.WriteImageFile(path.c_str(), dib.get(), coding, nullptr);
            ASSERT_GT(written, 4096u) << writer.GetLastError();
            std::vector<uint8_t> file = read_file(path);
            EXPECT_EQ(file.size(), written);
            EXPECT_EQ(parse_header(file).Size, written);

            QzFaxImage reader;
            DibPtr back(reader.ReadImageFile(path.c_str(), nullptr, nullptr, nullptr));
            ASSERT_TRUE(back) << reader.GetLastError();
            // Lines are padded to whole 32-bit words, so 1001 gives (1001 + 31) / 32 * 32 = 1024.
            // The pixel checks pass page.width to leave the padding out.
            EXPECT_EQ(qzGetDibWidth(back.get()), (page.width + 31) / 32 * 32);
            EXPECT_EQ(qzGetDibHeight(back.get()), page.height);
            EXPECT_EQ(qzGetDibXres(back.get()), 2400);
            EXPECT_EQ(qzGetDibYres(back.get()), 1200);
            EXPECT_TRUE(same_pixels(page_from_dib(back.get()), page, page.width));

            // The same file made in a block of exactly its size, and read from that block.
            std::vector<uint8_t> block(written);
            QzFaxImage mem_writer;
            ASSERT_EQ(mem_writer.WriteImageMem(block.data(), block.size(), dib.get(), coding, nullptr, nullptr, nullptr),
                      written)
                << mem_writer.GetLastError();
            // Only the bodies are compared; the headers hold a creation time, which can differ
            // between the two writes.
            EXPECT_EQ(std::memcmp(block.data() + 4096, file.data() + 4096, written - 4096), 0);
            QzFaxImage mem_reader;
            DibPtr mem_back(mem_reader.ReadImageMem(block.data(), block.size(), nullptr, nullptr, nullptr));
            ASSERT_TRUE(mem_back) << mem_reader.GetLastError();
            EXPECT_TRUE(same_pixels(page_from_dib(mem_back.get()), page, page.width));
        }
    }
}

// An error that writer and reader make alike would pass the round trip, but not a decoder called
// directly. The peers work with 1500 pixels and not the padded 1504, so this also fixes that lines
// are coded at ImageWidth.
TEST(FaxImage, G4BodyDecodesWithLibtiffAndJbigBodyWithJbigkit)
{
    const TestPage page = make_text_page(1500, 200, 21);
    DibPtr dib = dib_from_page(page);
    for (int coding : {kFaxCompressionG4, kFaxCompressionJbig}) {
        std::vector<uint8_t> block(4096 + 200 * 1500);
        QzFaxImage writer;
        const size_t n = writer.WriteImageMem(block.data(), block.size(), dib.get(), coding, nullptr, nullptr, nullptr);
        ASSERT_GT(n, 4096u);
        const std::vector<uint8_t> body(block.begin() + 4096, block.begin() + static_cast<long>(n));
        TestPage peer;
        if (coding == kFaxCompressionG4) {
            std::string error;
            ASSERT_TRUE(tiff_g4_decode(body, page.width, page.height, peer, &error)) << error;
        } else {
            jbg_dec_state state;
            jbg_dec_init(&state);
            std::vector<uint8_t> data = body;
            size_t used = 0;
            // JBG_EOK means that this one call completed the image; a stream that ends early gives
            // JBG_EAGAIN instead.
            ASSERT_EQ(jbg_dec_in(&state, data.data(), data.size(), &used), JBG_EOK);
            ASSERT_EQ(jbg_dec_getwidth(&state), static_cast<unsigned long>(page.width));
            ASSERT_EQ(jbg_dec_getheight(&state), static_cast<unsigned long>(page.height));
            peer = make_blank_page(page.width, page.height);
            const unsigned char* image = jbg_dec_getimage(&state, 0);
            // The decoded plane has (1500 + 7) / 8 = 188 bytes a line, and the plain copy relies
            // on peer having the same stride. It must come before jbg_dec_free, which releases the
            // plane.
            std::copy(image, image + jbg_dec_getsize(&state), peer.bits.begin());
            jbg_dec_free(&state);
        }
        EXPECT_TRUE(same_pixels(peer, page, page.width)) << coding;
    }
}

// The coded line and the stored line differ here: libtiff codes 1001 pixels, while the header asks
// for 1008, or 126 bytes. The reader has to decode at ImageWidth and lay the result out at
// DataWidth, from a path and from memory alike.
TEST(FaxImage, ReadsAG4BodyCodedByLibtiffInThePageStoresLayout)
{
    // ImageWidth pixels coded a line; DataWidth the width rounded up to whole bytes.
    const TestPage page = make_text_page(1001, 120, 22);
    const std::vector<uint8_t> body = tiff_g4_encode(page);
    ASSERT_FALSE(body.empty());
    FaxHeader h = plain_header(1001, 120, kFaxCompressionG4);
    h.DataWidth = 1008;
    std::vector<uint8_t> file = fax_file(h, body);
    for (bool in_memory : {false, true}) {
        QzFaxImage reader;
        DibPtr dib;
        if (in_memory) {
            dib.reset(reader.ReadImageMem(file.data(), file.size(), nullptr, nullptr, nullptr));
        } else {
            const std::string path = scratch_file("libtiff-g4.fax");
            write_file(path, file);
            dib.reset(reader.ReadImageFile(path.c_str(), nullptr, nullptr, nullptr));
        }
        ASSERT_TRUE(dib) << reader.GetLastError();
        EXPECT_EQ(qzGetDibWidth(dib.get()), 1008);
        EXPECT_TRUE(same_pixels(page_from_dib(dib.get()), page, 1001));
        const TestPage back = page_from_dib(dib.get());
        // Columns 1001 to 1007 are padding that the G4 data says nothing about, so the reader must
        // set them itself. One line is sampled.
        for (int x = 1001; x < 1008; ++x)
            EXPECT_FALSE(back.pixel(x, 7)) << x;  // beyond the coded width: white
    }
}

// With a null extra-information pointer the writer supplies its own job name and creator, page 1
// of 1, no destination and layer 0. Sizes and resolutions come from the DIB.
TEST(FaxImage, HeaderWithoutExtraInformation)
{
    DibPtr dib = dib_from_page(make_random_page(1700, 3, 1), 600, 300);
    const std::string path = scratch_file("plain.fax");
    QzFaxImage writer;
    const size_t n = writer.WriteImageFile(path.c_str(), dib.get(), kFaxCompressionG4, nullptr);
    ASSERT_GT(n, 0u);
    const std::vector<uint8_t> file = read_file(path);
    const FaxHeader h = parse_header(file);
    EXPECT_EQ(h.FaxHeaderVersion, 3);
    EXPECT_EQ(h.HeaderSize, 4096u);
    EXPECT_EQ(h.Size, file.size());
    EXPECT_EQ(text(h.JobName), "QZXI_DISTMGR");
    EXPECT_EQ(text(h.Creator), "QZXI_DISTMGR");
    EXPECT_EQ(h.PageNumber, 1);
    EXPECT_EQ(h.NumberOfPages, 1);
    EXPECT_EQ(h.ImageWidth, 1700u);
    EXPECT_EQ(h.ImageHeight, 3u);
    EXPECT_EQ(h.DataWidth, 1728u);
    EXPECT_EQ(h.Compression, 2000);
    EXPECT_EQ(h.XResolution, 600u);
    EXPECT_EQ(h.YResolution, 300u);
    EXPECT_EQ(h.NumDestinations, 0);
    EXPECT_EQ(h.Layer, 0);
    // tm_year counts from 1900, so 120 stands for the year 2020.
    EXPECT_GE(h.CreateTime.tm_year, 120);
}

// Not every text survives the trip. The header keeps a layer number for the colour and a number
// for the PSet, so the texts read back are rebuilt from these: "magenta" becomes layer 2 and
// returns as "Magenta".
TEST(FaxImage, ExtraInformationGoesIntoTheHeaderAndComesBack)
{
    DibPtr dib = dib_from_page(make_random_page(64, 8, 2), 300, 300);
    // A device with text becomes the destination, and otherwise the target printer does: the
    // second case has an empty device and gets "Proofer". "PSet 12" gives 12 and "PSet-3" gives
    // -3, while "Setup 4" and a null give 0. "Spot 3" becomes layer 7 and keeps its name, but
    // "Orange" falls to layer 0 and returns as "Black".
    struct Case {
        const char* device;
        const char* target;
        const char* pset;
        const char* colour;
        int32_t layer;
        int32_t pset_number;
        const char* destination;  // null: none
        const char* colour_back;
    } cases[] = {
        {"Platesetter", "Proof", "PSet 12", "magenta", 2, 12, "Platesetter", "Magenta"},
        {"", "Proofer", "Setup 4", "Spot 3", 7, 0, "Proofer", "Spot 3"},
        {nullptr, nullptr, nullptr, "Black", 0, 0, nullptr, "Black"},
        {"A-very-long-device-name", nullptr, "PSet-3", "CYAN", 1, -3, "A-very-long-dev", "Cyan"},
        {nullptr, nullptr, nullptr, "Orange", 0, 0, nullptr, "Black"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        CqzImageExtraInfo extra;
        extra.leftMargin = 10;
        extra.topMargin = 20;
        extra.rightMargin = 30;
        extra.bottomMargin = 40;
        extra.pageNumber = 3;
        extra.pageCount = 9;
        extra.SetJobName("Brochure");
        extra.SetCreator("Creatorwithalongname");
        extra.SetDevice(c.device);
        extra.SetTargetPrinter(c.target);
        extra.SetPSet(c.pset);
        extra.SetColorName(c.colour);
        std::vector<uint8_t> block(4096 + 4096);
        QzFaxImage writer;
        const size_t n = writer.WriteImageMem(block.data(), block.size(), dib.get(), kFaxCompressionSqz, nullptr,
                                              nullptr, &extra);
        ASSERT_GT(n, 0u);
        block.resize(n);
        const FaxHeader h = parse_header(block);
        EXPECT_EQ(h.LeftMargin, 10u);
        EXPECT_EQ(h.RightMargin, 30u);
        EXPECT_EQ(h.TopMargin, 20u);
        EXPECT_EQ(h.BottomMargin, 40u);
        EXPECT_EQ(h.PageNumber, 3);
        EXPECT_EQ(h.NumberOfPages, 9);
        EXPECT_EQ(text(h.JobName), "Brochure");
        EXPECT_EQ(text(h.Creator), "Creatorwithalon");  // cut to its 16-byte field
        EXPECT_EQ(h.Layer, c.layer);
        EXPECT_EQ(h.PSet, c.pset_number);
        if (c.destination) {
            EXPECT_EQ(h.NumDestinations, 1);
            EXPECT_EQ(text(h.Destination[0]), c.destination);
        } else {
            EXPECT_EQ(h.NumDestinations, 0);
        }

        QzFaxImage reader;
        ASSERT_EQ(reader.Open(block.data(), block.size(), 0), 1);
        CqzImageExtraInfo back;
        reader.getImageExtraInfo(back);
        EXPECT_EQ(back.leftMargin, 10u);
        EXPECT_EQ(back.bottomMargin, 40u);
        EXPECT_EQ(back.pageNumber, 3);
        EXPECT_EQ(back.pageCount, 9);
        EXPECT_EQ(text(back.JobName), "Brochure");
        EXPECT_EQ(text(back.ColorName), c.colour_back);
        // The destination returns as Device even when it came from the target printer. For a null
        // pointer text() is expected to give "<null>".
        EXPECT_EQ(text(back.Device), c.destination ? c.destination : "<null>");
        char pset[32];
        // The field width of 3 pads with blanks: 12 gives "PSet 12", 0 gives "PSet  0" and -3
        // gives "PSet -3".
        std::snprintf(pset, sizeof pset, "PSet%3d", c.pset_number);
        EXPECT_EQ(text(back.PSet), pset);
    }
}

// DataWidth stays at 1700, which is no whole number of bytes. The reader must take (1700 + 7) / 8
// = 213 bytes a line; with 32-bit padding it would want 216 and run past the 1065 bytes of the
// body.
TEST(FaxImage, ReadsTheDataWidthAndWholeBytesOfEachLine)
{
    // A raw body of 1700-pixel lines: 213 bytes a line.
    const TestPage page = make_random_page(1700, 5, 31, 50, 213);
    std::vector<uint8_t> body(page.bits.begin(), page.bits.end());
    std::vector<uint8_t> file = fax_file(plain_header(1700, 5, kFaxCompressionNone), body);
    QzFaxImage reader;
    ASSERT_EQ(reader.Open(file.data(), file.size(), 0), 1);
    tagImageInfo info{};
    reader.getImageInfo(info);
    EXPECT_EQ(info.width, 1700u);
    EXPECT_EQ(info.height, 5u);
    EXPECT_EQ(info.compression, -1);
    EXPECT_EQ(info.photometric, 0);
    DibPtr dib(reader.ReadImage(nullptr, nullptr, nullptr));
    ASSERT_TRUE(dib) << reader.GetLastError();
    EXPECT_EQ(qzGetDibWidth(dib.get()), 1700);
    EXPECT_TRUE(same_pixels(page_from_dib(dib.get()), page, 1700));
}

// A 40-pixel line is padded to 64 pixels, or 8 bytes, so three lines make 24 bytes after the
// header.
TEST(FaxImage, RawBodyIsTheLinesAsTheyStand)
{
    const TestPage page = make_random_page(40, 3, 32);
    DibPtr dib = dib_from_page(page);
    std::vector<uint8_t> block(4096 + 64);
    QzFaxImage writer;
    ASSERT_EQ(writer.WriteImageMem(block.data(), block.size(), dib.get(), kFaxCompressionNone, nullptr, nullptr, nullptr),
              4096u + 3 * 8);
    EXPECT_EQ(block[4096], page.row(0)[0]);
    EXPECT_EQ(block[4096 + 8 + 4], page.row(1)[4] & 0xFF);
}

// Changes header fields of an existing file in place: open, set, UpdateHeader, Close. The file is
// then read afresh, so the checks see what reached the disk and not the object's own copy.
TEST(FaxImage, LayerLettersAndHeaderSetters)
{
    DibPtr dib = dib_from_page(make_random_page(32, 2, 3));
    const std::string path = scratch_file("setters.fax");
    QzFaxImage writer;
    ASSERT_GT(writer.WriteImageFile(path.c_str(), dib.get(), kFaxCompressionG4, nullptr), 0u);

    QzFaxImage image;
    ASSERT_EQ(image.Open(path.c_str(), 1), 1);
    // The first letter decides, in upper or lower case: k is 0, c is 1, m is 2 and y is 3. The
    // other letters tried, an empty text and a null give 0.
    const struct {
        const char* text;
        int layer;
    } layers[] = {{"k", 0}, {"kappa", 0}, {"y", 3}, {"Yellow", 3}, {"c", 1}, {"M", 2}, {"B", 0}, {"", 0}, {nullptr, 0},
                  {"Z", 0}};
    for (const auto& l : layers) {
        // 99 is no expected layer, so a setter that did nothing would be noticed even where 0 is
        // expected.
        image.GetFaxInfo()->Layer = 99;
        image.SetFaxLayer(l.text);
        EXPECT_EQ(image.GetFaxInfo()->Layer, l.layer) << (l.text ? l.text : "null");
    }
    image.SetFaxJobName("A job name that is longer than the field of thirty-two");
    // The name is cut to 15 characters, and setting it also raises NumDestinations to 1.
    image.SetFaxDestination("Imagesetter-number-nine");
    image.SetFaxConfig(5);
    image.SetFaxLayer("magenta");
    EXPECT_EQ(image.UpdateHeader(), 0);
    image.Close();

    const std::vector<uint8_t> file = read_file(path);
    const FaxHeader h = parse_header(file);
    EXPECT_EQ(text(h.JobName), "A job name that is longer than");  // 31 characters, the blank trimmed
    EXPECT_EQ(text(h.Destination[0]), "Imagesetter-num");
    EXPECT_EQ(h.NumDestinations, 1);
    EXPECT_EQ(h.PSet, 5);
    EXPECT_EQ(h.Layer, 2);
    EXPECT_EQ(h.Size, file.size());  // unchanged by the update
    QzFaxImage again;
    DibPtr back(again.ReadImageFile(path.c_str(), nullptr, nullptr, nullptr));
    EXPECT_TRUE(back);  // the body is untouched
}

// Damage shows at two stages. Where open is 0, Open itself must fail with the error; where it is
// 1, Open must succeed and ReadImage must return null with that error.
TEST(FaxImage, DamagedFilesAreErrors)
{
    const TestPage page = make_text_page(800, 60, 41);
    DibPtr dib = dib_from_page(page);
    std::vector<uint8_t> good(4096 + 800 * 60);
    QzFaxImage writer;
    const size_t n = writer.WriteImageMem(good.data(), good.size(), dib.get(), kFaxCompressionG4, nullptr, nullptr,
                                          nullptr);
    ASSERT_GT(n, 4096u);
    good.resize(n);

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int open;   // expected result of Open
        int error;  // the last error after Open, or after ReadImage when it opened
    };
    std::vector<Case> cases;
    // 4000 bytes cannot hold the 4096-byte header. The 5000 bytes of the next case can, so that
    // one is refused for its contents.
    cases.push_back({"short header", std::vector<uint8_t>(good.begin(), good.begin() + 4000), 0, QZERR_HEADER});
    cases.push_back({"not a header", std::vector<uint8_t>(5000, 'x'), 0, QZERR_HEADER});
    std::vector<uint8_t> cut(good.begin(), good.begin() + 4096 + static_cast<long>(n - 4096) / 3);
    cases.push_back({"body cut short", cut, 1, QZERR_READ});
    // Eight pixels, one byte a line, over the limit. Sizes that are too large fail in Open, while
    // zero sizes further down pass it and fail in ReadImage.
    FaxHeader wide = plain_header(kFaxMaxDataWidth + 8, 10, kFaxCompressionG4);
    cases.push_back({"too wide", fax_file(wide, {0, 0, 0}), 0, QZERR_HEADER});
    // 0x80000000 is 2147483648, one more than a signed 32-bit height can hold.
    FaxHeader tall = plain_header(64, 0x80000000u, kFaxCompressionG4);
    cases.push_back({"too tall", fax_file(tall, {0, 0, 0}), 0, QZERR_HEADER});
    cases.push_back({"zero width", fax_file(plain_header(0, 10, kFaxCompressionSqz), {}), 1, QZERR_WIDTH});
    cases.push_back({"zero height", fax_file(plain_header(10, 0, kFaxCompressionSqz), {}), 1, QZERR_HEIGHT});
    // The 64 bytes would cover a raw body of 4 * 8 = 32, so this fails on the coding number and
    // not for want of data. In the next case 31 bytes are one short.
    cases.push_back({"unknown coding", fax_file(plain_header(64, 4, 1234), std::vector<uint8_t>(64)), 1, QZERR_READ});
    cases.push_back({"raw body short", fax_file(plain_header(64, 4, kFaxCompressionNone), std::vector<uint8_t>(31)), 1,
                     QZERR_READ});
    cases.push_back({"jbig garbage", fax_file(plain_header(64, 4, kFaxCompressionJbig), std::vector<uint8_t>(40, 7)), 1,
                     QZERR_READ});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        QzFaxImage reader;
        ASSERT_EQ(reader.Open(c.file.data(), c.file.size(), 0), c.open);
        if (c.open) {
            EXPECT_EQ(reader.ReadImage(nullptr, nullptr, nullptr), nullptr);
            // A failed read of the body closes the file, whereas a zero width or height is refused
            // with the file still open.
            EXPECT_EQ(reader.IsOpen(), c.error == QZERR_WIDTH || c.error == QZERR_HEIGHT ? 1 : 0);
        }
        EXPECT_EQ(reader.GetLastError(), c.error);
    }
}

TEST(FaxImage, JbigInMemoryFindsItsEndWithoutASize)
{
    const TestPage page = make_random_page(100, 20, 51);
    DibPtr dib = dib_from_page(page);
    std::vector<uint8_t> block(4096 + 2000);
    QzFaxImage writer;
    const size_t n = writer.WriteImageMem(block.data(), block.size(), dib.get(), kFaxCompressionJbig, nullptr, nullptr,
                                          nullptr);
    ASSERT_GT(n, 4096u);
    FaxHeader h = parse_header(block);
    // With no length in the header, the reader has to take the end of the body from the JBIG
    // stream itself.
    h.Size = 0;
    std::vector<uint8_t> body(block.begin() + 4096, block.begin() + static_cast<long>(n));
    std::vector<uint8_t> file = fax_file(h, body);
    QzFaxImage reader;
    DibPtr back(reader.ReadImageMem(file.data(), file.size(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(back) << reader.GetLastError();
    EXPECT_TRUE(same_pixels(page_from_dib(back.get()), page, 100));
}

// A JBIG stream states its own dimensions, apart from the header's, so the two can disagree and
// the reader has to compare them.
TEST(FaxImage, AJbigImageLargerThanItsPageIsRefused)
{
    const TestPage page = make_random_page(100, 20, 52);
    DibPtr dib = dib_from_page(page);
    std::vector<uint8_t> block(4096 + 2000);
    QzFaxImage writer;
    const size_t n = writer.WriteImageMem(block.data(), block.size(), dib.get(), kFaxCompressionJbig, nullptr, nullptr,
                                          nullptr);
    ASSERT_GT(n, 4096u);
    const std::vector<uint8_t> body(block.begin() + 4096, block.begin() + static_cast<long>(n));
    const FaxHeader good = parse_header(block);
    // ImageWidth stays 100 in these cases, so DataWidth is the limit tested: 128 as written and
    // 4096 hold the stream's 100 pixels, 64 does not. A height of 19 is one line short of the
    // stream's 20.
    const struct {
        const char* what;
        uint32_t data_width, height;
        bool reads;
    } cases[] = {{"as written", good.DataWidth, 20, true}, {"narrower page", 64, 20, false},
                 {"shorter page", good.DataWidth, 19, false}, {"wider page", 4096, 20, true}};
    for (const auto& c : cases) {
        FaxHeader h = good;
        h.DataWidth = c.data_width;
        h.ImageHeight = c.height;
        std::vector<uint8_t> file = fax_file(h, body);
        QzFaxImage reader;
        DibPtr back(reader.ReadImageMem(file.data(), file.size(), nullptr, nullptr, nullptr));
        EXPECT_EQ(back != nullptr, c.reads) << c.what;
        if (!c.reads)
            EXPECT_EQ(reader.GetLastError(), QZERR_READ) << c.what;
        else
            EXPECT_TRUE(same_pixels(page_from_dib(back.get()), page, 100)) << c.what;
    }
}

TEST(FaxImage, ABlockTooSmallFailsEveryCoding)
{
    const TestPage page = make_random_page(500, 40, 61);
    DibPtr dib = dib_from_page(page);
    for (int coding : kCodings) {
        std::vector<uint8_t> big(4096 + 500 * 40);
        QzFaxImage sizing;
        const size_t n = sizing.WriteImageMem(big.data(), big.size(), dib.get(), coding, nullptr, nullptr, nullptr);
        ASSERT_GT(n, 4096u) << coding;
        // The sizes give no room, part of a header, a header without a body, and one byte less
        // than the file needs.
        for (size_t size : {size_t{0}, size_t{100}, size_t{4096}, n - 1}) {
            // The extra byte lies just behind the size told to the writer and changes if the
            // writer runs over. It also gives size 0 a real address, so the failure is not that of
            // a null block.
            std::vector<uint8_t> block(size + 1, 0xEE);
            QzFaxImage writer;
            EXPECT_EQ(writer.WriteImageMem(block.data(), size, dib.get(), coding, nullptr, nullptr, nullptr), 0u)
                << coding << " in " << size;
            EXPECT_NE(writer.GetLastError(), 0) << coding << " in " << size;
            EXPECT_EQ(block[size], 0xEE) << "written beyond the block";
        }
    }
}

}  // namespace
