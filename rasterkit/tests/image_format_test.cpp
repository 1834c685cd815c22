#include "image_format.h"

#include "compression_types.h"
#include "fax_image_file.h"
#include "faxhdr.h"
#include "image_settings.h"
#include "pgb_image.h"
#include "test_support.h"
#include "tiff_image_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace vq::rasterkit;
using namespace vq::rasterkit::test;
using namespace vq::kz::testing;

namespace {

// Accu codes of the own formats.
constexpr int kAccuTiffNone = 0, kAccuTiffG4 = 10, kAccuSqz = 44, kAccuG4 = 45, kAccuJbig = 46, kAccuPgb = 47;

class ImageFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_switches();
        page_ = make_text_page(150, 60, 11);
        dib_ = dib_from_page(page_, 600, 300);
    }
    void TearDown() override { clear_switches(); }

    // A file of the page written by an own class.
    std::string write(const std::string& name, QzImageFile&& image, int compression,
                      const CqzImageExtraInfo* extra = nullptr)
    {
        const std::string path = scratch_file(name);
        EXPECT_GT(image.WriteImageFile(path.c_str(), dib_.get(), compression, extra), 0u) << name;
        return path;
    }
    std::string fax(int compression, const std::string& name = "page.fax")
    {
        return write(name, QzFaxImage(), compression);
    }
    std::string pgb() { return write("page.pgb", QzPgbImage(), kPgbCompression); }
    std::string tiff(int compression = 4) { return write("page.tif", QzTiffImage(), compression); }

    // The picture of a handle's image.
    TestPage handle_page(qzImgFmt& f, int handle)
    {
        int w = 0, h = 0, bits = 0;
        void* dib = f.qzIMG_bitmap_info(handle, &w, &h, &bits);
        EXPECT_NE(dib, nullptr);
        EXPECT_EQ(bits, 1);
        return dib ? page_from_dib(dib) : TestPage{};
    }

    TestPage page_;
    DibPtr dib_;
};

TEST_F(ImageFormat, FileTypesByPathAndInMemory)
{
    const struct {
        std::string path;
        int type;
    } cases[] = {
        {fax(kFaxCompressionSqz, "sqz.fax"), kAccuSqz},  {fax(kFaxCompressionG4, "g4.fax"), kAccuG4},
        {fax(kFaxCompressionJbig, "jbig.fax"), kAccuJbig}, {pgb(), kAccuPgb},
        {tiff(1), kAccuTiffNone},                        {write("g4.tif", QzTiffImage(), 4), kAccuTiffG4},
    };
    qzImgFmt f;
    for (const auto& c : cases) {
        EXPECT_EQ(f.qzIMGLOW_get_filetype(c.path.c_str()), c.type) << c.path;
        std::vector<uint8_t> block = read_file(c.path);
        EXPECT_EQ(f.qzIMGLOW_get_filetype(block.data(), block.size()), c.type) << c.path;
    }

    // What no own class knows is left to the closed library, which is missing.
    const std::string junk = scratch_file("junk.bin");
    write_file(junk, std::vector<uint8_t>(3000, 'j'));
    EXPECT_EQ(f.qzIMGLOW_get_filetype(junk.c_str()), QZIMG_LIBRARY_MISSING);
    EXPECT_EQ(f.qzIMG_GetLastError(), QZERR_TYPE);
    EXPECT_EQ(f.qzIMGLOW_get_filetype(scratch_file("absent.file").c_str()), QZIMG_CANNOT_READ);
    std::vector<uint8_t> junk_block(3000, 'j');
    EXPECT_EQ(f.qzIMGLOW_get_filetype(junk_block.data(), junk_block.size()), QZIMG_FAILED);
    EXPECT_EQ(f.qzIMG_GetLastError(), QZERR_TYPE);
}

TEST_F(ImageFormat, FaxAndPgbLoadAndSaveWithoutTheClosedLibrary)
{
    qzImgFmt f;
    for (const std::string& path : {fax(kFaxCompressionG4), pgb()}) {
        const int handle = f.qzIMG_decompress_bitmap(path.c_str());
        ASSERT_GE(handle, 0) << path;
        EXPECT_TRUE(same_pixels(handle_page(f, handle), page_, page_.width)) << path;

        // Saved again as a fax file of each coding and as a PGB file, from the handle.
        for (int type : {kAccuSqz, kAccuG4, kAccuJbig, kAccuPgb}) {
            const std::string out = scratch_file("saved-" + std::to_string(type));
            ASSERT_EQ(f.qzIMG_save_bitmap(handle, out.c_str(), type), 0) << type;
            EXPECT_EQ(f.qzIMGLOW_get_filetype(out.c_str()), type);
            const int again = f.qzIMG_decompress_bitmap(out.c_str());
            ASSERT_GE(again, 0);
            EXPECT_TRUE(same_pixels(handle_page(f, again), page_, page_.width)) << type;
            EXPECT_EQ(f.qzIMG_delete_bitmap(again), 0);
        }
        std::vector<uint8_t> block(64 * 1024);
        const int written = f.qzIMG_save_bitmap_mem(handle, block.data(), block.size(), kAccuPgb);
        ASSERT_GT(written, 0);
        block.resize(static_cast<size_t>(written));
        const int from_memory = f.qzIMG_decompress_bitmap_mem(block.data(), block.size());
        ASSERT_GE(from_memory, 0);
        EXPECT_TRUE(same_pixels(handle_page(f, from_memory), page_, page_.width));
        f.qzIMG_delete_bitmap(from_memory);
        f.qzIMG_delete_bitmap(handle);
    }
}

TEST_F(ImageFormat, TiffFollowsTheSwitches)
{
    const std::string g4 = tiff(4);
    const std::string out = scratch_file("switched.tif");
    std::filesystem::remove(out);
    qzImgFmt f;
    // Both switches clear: loading and saving TIFF are the closed library's, and no file is
    // created for it.
    EXPECT_EQ(f.qzIMG_decompress_bitmap(g4.c_str()), QZIMG_LIBRARY_MISSING);
    std::vector<uint8_t> block = read_file(g4);
    EXPECT_EQ(f.qzIMG_decompress_bitmap_mem(block.data(), block.size()), QZIMG_LIBRARY_MISSING);
    EXPECT_EQ(f.qzIMG_save_bitmap(dib_.get(), out.c_str(), kAccuTiffG4), QZIMG_LIBRARY_MISSING);
    EXPECT_FALSE(std::filesystem::exists(out));

    set_switch(kUseVeltraneDCMP, 1);
    const int handle = f.qzIMG_decompress_bitmap(g4.c_str());
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(same_pixels(handle_page(f, handle), page_, page_.width));
    EXPECT_EQ(f.qzIMG_save_bitmap(handle, out.c_str(), kAccuTiffG4), QZIMG_LIBRARY_MISSING);

    set_switch(kUseVeltrane, 1);
    EXPECT_EQ(f.qzIMG_save_bitmap(handle, out.c_str(), kAccuTiffG4), 0);
    EXPECT_EQ(f.qzIMGLOW_get_filetype(out.c_str()), kAccuTiffG4);
    f.qzIMG_delete_bitmap(handle);
}

TEST_F(ImageFormat, FailedSavesAreReported)
{
    qzImgFmt f;
    const std::string nowhere = scratch_file("no/such/folder/page.fax");
    EXPECT_EQ(f.qzIMG_save_bitmap(dib_.get(), nowhere.c_str(), kAccuG4), QZIMG_OWN_CLASS_FAILED);
    EXPECT_EQ(f.qzIMG_GetLastError(), QZERR_CREATE);
    EXPECT_EQ(f.qzIMG_save_bitmap(static_cast<void*>(nullptr), nowhere.c_str(), kAccuG4), QZIMG_BAD_HANDLE);
    EXPECT_EQ(f.qzIMG_save_bitmap(-1, nowhere.c_str(), kAccuG4), QZIMG_BAD_HANDLE);
    EXPECT_EQ(f.qzIMG_save_bitmap_mem(-1, nullptr, 0, kAccuG4), QZIMG_BAD_HANDLE);
    EXPECT_EQ(f.qzIMG_save_bitmap_mem(123456, nullptr, 0, kAccuG4), QZIMG_BAD_HANDLE);

    // A block too small for the file: no bytes.
    const int handle = f.qzIMG_create_handle_keep(dib_.get());
    std::vector<uint8_t> small(100);
    EXPECT_EQ(f.qzIMG_save_bitmap_mem(handle, small.data(), small.size(), kAccuPgb), 0);
    EXPECT_NE(f.qzIMG_GetLastError(), 0);
    f.qzIMG_delete_bitmap_keep(handle);

    // A run-list image of the closed library goes to it.
    std::vector<uint8_t> runs(48, 0);
    const uint32_t size = 40, compression = 99;
    const int32_t one = 1;
    std::memcpy(runs.data(), &size, 4);
    std::memcpy(runs.data() + 4, &one, 4);
    std::memcpy(runs.data() + 8, &one, 4);
    std::memcpy(runs.data() + 16, &compression, 4);
    EXPECT_EQ(f.qzIMG_save_bitmap(runs.data(), scratch_file("runs.fax").c_str(), kAccuG4), QZIMG_LIBRARY_MISSING);
}

TEST_F(ImageFormat, OwnSavesAndLoadsWithExtraInformation)
{
    CqzImageExtraInfo extra;
    extra.SetJobName("Brochure");
    extra.SetDevice("Setter 3");
    extra.pageNumber = 2;
    extra.pageCount = 4;
    qzImgFmt f;
    EXPECT_EQ(f.qz_save_bitmap(dib_.get(), &extra, scratch_file("extra.fax").c_str(), 8), 0);
    EXPECT_EQ(f.qz_save_bitmap(dib_.get(), &extra, scratch_file("extra.tif").c_str(), 3), 0);
    EXPECT_EQ(f.qz_save_bitmap(dib_.get(), nullptr, scratch_file("extra.pgb").c_str(), 10), 0);
    EXPECT_EQ(f.qz_save_bitmap(dib_.get(), nullptr, scratch_file("extra.x").c_str(), 6), QZERR_TYPE);
    EXPECT_EQ(f.qz_save_bitmap(nullptr, nullptr, scratch_file("extra.x").c_str(), 8), QZERR_NO_BITMAP);

    struct Lines {
        int count = 0;
        TestPage page = make_blank_page(150, 60, 20);
    } lines;
    auto take_line = [](void* line, void* user, int number, int bytes) {
        auto* l = static_cast<Lines*>(user);
        // Lines come as DIB rows (colour 0 black): a clear bit is a black pixel.
        for (int i = 0; i < bytes && i < l->page.stride; ++i)
            l->page.row(number)[i] = static_cast<uint8_t>(~static_cast<uint8_t*>(line)[i]);
        return ++l->count > 0 ? 0 : -1;
    };
    for (const char* name : {"extra.fax", "extra.tif"}) {
        set_switch(kUseVeltraneDCMP, 1);
        CqzImageExtraInfo got;
        lines = Lines{};
        EXPECT_EQ(f.qz_decompress_bitmap_mem(scratch_file(name).c_str(), &got, take_line, &lines, nullptr), 0) << name;
        EXPECT_EQ(lines.count, 60) << name;
        EXPECT_TRUE(same_pixels(lines.page, page_, page_.width)) << name;
        EXPECT_STREQ(got.JobName, "Brochure") << name;
        EXPECT_EQ(got.pageNumber, 2) << name;

        std::vector<uint8_t> block = read_file(scratch_file(name));
        CqzImageExtraInfo from_memory;
        lines = Lines{};
        EXPECT_EQ(f.qz_decompress_bitmap_mem(block.data(), block.size(), &from_memory, take_line, &lines, nullptr), 0);
        EXPECT_EQ(lines.count, 60);
        EXPECT_STREQ(from_memory.JobName, "Brochure");
    }
    EXPECT_EQ(f.qz_decompress_bitmap_mem(nullptr, 10, nullptr, take_line, &lines, nullptr), QZERR_NO_BITMAP);
    std::vector<uint8_t> junk(500, 'j');
    EXPECT_EQ(f.qz_decompress_bitmap_mem(junk.data(), junk.size(), nullptr, take_line, &lines, nullptr), QZERR_TYPE);
    EXPECT_EQ(f.qz_decompress_bitmap_mem(scratch_file("absent").c_str(), nullptr, take_line, &lines, nullptr),
              QZERR_TYPE);
}

TEST_F(ImageFormat, DecodingThroughCallbacks)
{
    int count = 0;
    auto count_line = [](void*, void* user, int, int) { return ++*static_cast<int*>(user) > 0 ? 0 : -1; };
    qzImgFmt f;
    const std::string path = fax(kFaxCompressionSqz);
    EXPECT_EQ(f.qzIMGLOW_decompress_bitmap_mem(path.c_str(), count_line, &count, nullptr), 0);
    EXPECT_EQ(count, 60);
    EXPECT_EQ(f.qzIMGLOW_decompress_bitmap_mem(path.c_str(), nullptr, nullptr, nullptr), QZIMG_OWN_CLASS_FAILED);
    std::vector<uint8_t> block = read_file(pgb());
    count = 0;
    EXPECT_EQ(f.qzIMGLOW_decompress_bitmap_mem(block.data(), block.size(), count_line, &count, nullptr), 0);
    EXPECT_EQ(count, 60);

    // TIFF decoding is the closed library's while the switch is clear.
    const std::string g4 = tiff(4);
    EXPECT_EQ(f.qzIMGLOW_decompress_bitmap_mem(g4.c_str(), count_line, &count, nullptr), QZIMG_NOT_OWN_TYPE);
    EXPECT_EQ(f.qzIMG_GetLastError(), QZERR_TYPE);
    std::vector<uint8_t> tiff_block = read_file(g4);
    EXPECT_EQ(f.qzIMGLOW_decompress_bitmap_mem(tiff_block.data(), tiff_block.size(), count_line, &count, nullptr),
              QZIMG_LIBRARY_MISSING);
}

TEST_F(ImageFormat, MemoryBlocksAreReadWithinTheirSize)
{
    // The block is as long as the size given, so any read beyond it would be caught.
    for (const std::string& path : {fax(kFaxCompressionG4), pgb()}) {
        const std::vector<uint8_t> whole = read_file(path);
        std::vector<uint8_t> cut(whole.begin(), whole.end() - 20);
        qzImgFmt f;
        EXPECT_LT(f.qzIMG_decompress_bitmap_mem(cut.data(), cut.size()), 0) << path;
        EXPECT_EQ(f.qzIMG_convert(cut.data(), cut.size(), scratch_file("cut.pgb").c_str(), kAccuPgb),
                  QZIMG_OWN_CLASS_FAILED)
            << path;
    }
}

TEST_F(ImageFormat, ConvertLoadsFromMemoryAndSavesToAFile)
{
    std::vector<uint8_t> block = read_file(fax(kFaxCompressionJbig));
    qzImgFmt f;
    const std::string out = scratch_file("converted.pgb");
    EXPECT_EQ(f.qzIMG_convert(block.data(), block.size(), out.c_str(), kAccuPgb), 0);
    QzPgbImage check;
    DibPtr back(check.ReadImageFile(out.c_str(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(back);
    EXPECT_TRUE(same_pixels(page_from_dib(back.get()), page_, page_.width));
    // The save goes to the missing closed library.
    EXPECT_EQ(f.qzIMG_convert(block.data(), block.size(), scratch_file("converted.tif").c_str(), kAccuTiffG4),
              QZIMG_FAILED);
    std::vector<uint8_t> junk(100, 'j');
    EXPECT_EQ(f.qzIMG_convert(junk.data(), junk.size(), out.c_str(), kAccuPgb), QZIMG_OWN_CLASS_FAILED);
}

TEST_F(ImageFormat, FileInformation)
{
    qzImgFmt f;
    auto header = [] {
        std::vector<uint8_t> h(40, 0);
        const uint32_t size = 40;
        std::memcpy(h.data(), &size, 4);
        return h;
    };
    std::vector<uint8_t> h = header();
    EXPECT_EQ(f.qzIMGLOW_get_fileinfo(pgb().c_str(), h.data(), 0), 0);
    EXPECT_EQ(qzGetDibWidth(h.data()), 150);
    EXPECT_EQ(qzGetDibHeight(h.data()), 60);
    EXPECT_EQ(qzGetDibXres(h.data()), 600);

    // A TIFF file is the closed library's unless forced: without it the header stays unfilled
    // and the result says so.
    const std::string g4 = tiff(4);
    std::vector<uint8_t> t = header();
    EXPECT_EQ(f.qzIMGLOW_get_fileinfo(g4.c_str(), t.data(), 0), QZIMG_LIBRARY_MISSING);
    EXPECT_EQ(qzGetDibWidth(t.data()), 0);
    EXPECT_EQ(f.qzIMGLOW_get_fileinfo(g4.c_str(), t.data(), 1), 0);
    EXPECT_EQ(qzGetDibWidth(t.data()), 150);
    EXPECT_EQ(f.qzIMGLOW_get_fileinfo(scratch_file("absent").c_str(), t.data(), 1), QZIMG_FAILED);
}

TEST_F(ImageFormat, SaveIntoMemoryFromALineSource)
{
    qzImgFmt f;
    std::vector<uint8_t> block(32 * 1024);
    const int written = f.qzIMGLOW_save_bitmap_mem(block.data(), block.size(), dib_.get(), kAccuPgb, nullptr, nullptr);
    ASSERT_GT(written, 0);
    EXPECT_EQ(f.qzIMGLOW_get_filetype(block.data(), static_cast<size_t>(written)), kAccuPgb);
    EXPECT_EQ(f.qzIMGLOW_save_bitmap_mem(block.data(), block.size(), dib_.get(), kAccuTiffG4, nullptr, nullptr),
              QZIMG_LIBRARY_MISSING);
    set_switch(kUseVeltrane, 1);
    EXPECT_GT(f.qzIMGLOW_save_bitmap_mem(block.data(), block.size(), dib_.get(), kAccuTiffG4, nullptr, nullptr), 0);
}

TEST_F(ImageFormat, HandlesKeepOrFreeTheirImage)
{
    qzImgFmt f;
    const int a = f.qzIMG_create_handle_keep(dib_.get());
    const int b = f.qzIMG_create_handle_keep(dib_.get());
    ASSERT_GE(a, 0);
    EXPECT_NE(a, b);
    int w = 0, h = 0, bits = 0;
    EXPECT_EQ(f.qzIMG_bitmap_info(a, &w, &h, &bits), dib_.get());
    EXPECT_EQ(w, 150);
    EXPECT_EQ(h, 60);
    EXPECT_EQ(f.qzIMG_delete_bitmap_keep(a), 0);
    EXPECT_EQ(f.qzIMG_bitmap_info(a, &w, &h, &bits), nullptr);
    f.qzIMG_delete_bitmap_keep(b);
    EXPECT_EQ(f.qzIMG_create_handle_keep(nullptr), QZIMG_BAD_HANDLE);
    EXPECT_EQ(f.qzIMG_bitmap_info(-5, nullptr, nullptr, nullptr), nullptr);

    // A loaded image belongs to its handle and goes with it.
    const int loaded = f.qzIMG_decompress_bitmap(fax(kFaxCompressionSqz).c_str());
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(f.qzIMG_delete_bitmap(loaded), 0);
    EXPECT_EQ(f.qzIMG_bitmap_info(loaded, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(ImageFormat, OperationsOfTheClosedLibraryReportItMissing)
{
    qzImgFmt f;
    const int handle = f.qzIMG_create_handle_keep(dib_.get());
    EXPECT_EQ(f.qzIMG_bitmap_palette(handle, nullptr), QZIMG_LIBRARY_MISSING);
    EXPECT_EQ(f.qzIMG_flip_bitmapx(handle), QZIMG_LIBRARY_MISSING);
    EXPECT_EQ(f.qzIMG_flip_bitmapy(handle), QZIMG_LIBRARY_MISSING);
    EXPECT_EQ(f.qzIMG_display_bitmap(handle, nullptr, 0, 0, 10, 10), QZIMG_LIBRARY_MISSING);
    EXPECT_EQ(f.qzIMG_set_statusbar("Loading", nullptr, 0), QZIMG_LIBRARY_MISSING);
    EXPECT_EQ(f.qzIMG_runs_to_dib(handle), QZIMG_LIBRARY_MISSING);
    EXPECT_EQ(f.qzIMGLOW_get_raster(handle, nullptr, 0, 1), QZIMG_LIBRARY_MISSING);
    f.qzIMG_delete_bitmap_keep(handle);
}

TEST(ImageFormatFlip, MirrorsEveryRowOfA1BitImage)
{
    std::mt19937 rng(3);
    qzImgFmt f;
    for (int width : {1, 7, 8, 13, 31, 32, 33, 70}) {
        const TestPage page = make_random_page(width, 5, static_cast<uint32_t>(width));
        DibPtr dib = dib_from_page(page);
        ASSERT_EQ(f.qzIMG_flip_bitmapx(dib.get()), 0);
        const TestPage flipped = page_from_dib(dib.get());
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(flipped.pixel(x, y), page.pixel(width - 1 - x, y)) << width << " at " << x;
    }
    // 13 pixels, only the first set: only the last is set afterwards.
    TestPage one = make_blank_page(13, 1);
    one.set(0, 0);
    DibPtr dib = dib_from_page(one);
    f.qzIMG_flip_bitmapx(dib.get());
    const TestPage back = page_from_dib(dib.get());
    for (int x = 0; x < 13; ++x)
        EXPECT_EQ(back.pixel(x, 0), x == 12) << x;

    EXPECT_EQ(f.qzIMG_flip_bitmapx(static_cast<void*>(nullptr)), QZERR_HEADER);
    std::vector<uint8_t> header(48, 0);
    const uint32_t size = 40;
    std::memcpy(header.data(), &size, 4);
    const int32_t ten = 10;
    std::memcpy(header.data() + 8, &ten, 4);
    EXPECT_EQ(f.qzIMG_flip_bitmapx(header.data()), QZERR_WIDTH);
    std::memcpy(header.data() + 4, &ten, 4);
    std::memset(header.data() + 8, 0, 4);
    EXPECT_EQ(f.qzIMG_flip_bitmapx(header.data()), QZERR_HEIGHT);
}

TEST_F(ImageFormat, FaxHeaderUpdatesOnlyTheLibrarysOwnFiles)
{
    const std::string path = fax(kFaxCompressionG4, "update.fax");
    qzImgFmt f;
    EXPECT_EQ(f.qzIMG_UpdateFAXHdr(path.c_str(), "Job 7", "Platesetter", 12, "magenta"), 0);
    QzFaxImage check;
    ASSERT_EQ(check.Open(path.c_str(), 0), 1);
    EXPECT_STREQ(check.GetFaxInfo()->JobName, "Job 7");
    EXPECT_EQ(check.GetFaxInfo()->PSet, 12);
    EXPECT_EQ(check.GetFaxInfo()->Layer, 2);
    EXPECT_EQ(check.GetFaxInfo()->NumDestinations, 1);
    check.Close();
    // The image is still there.
    DibPtr back(check.ReadImageFile(path.c_str(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(back);
    EXPECT_TRUE(same_pixels(page_from_dib(back.get()), page_, page_.width));

    // Now its job name is a real one: nothing changes, and that is no failure.
    const std::vector<uint8_t> before = read_file(path);
    EXPECT_EQ(f.qzIMG_UpdateFAXHdr(path.c_str(), "Other", "Elsewhere", 3, "C"), 0);
    EXPECT_EQ(read_file(path), before);

    // In memory.
    std::vector<uint8_t> block = read_file(fax(kFaxCompressionSqz, "update-mem.fax"));
    EXPECT_EQ(f.qzIMG_UpdateFAXHdr(block.data(), block.size(), "Memory job", nullptr, 0, "Y"), 0);
    QzFaxImage mem;
    ASSERT_EQ(mem.Open(block.data(), block.size(), 0), 1);
    EXPECT_STREQ(mem.GetFaxInfo()->JobName, "Memory job");
    EXPECT_EQ(mem.GetFaxInfo()->Layer, 3);

    EXPECT_EQ(f.qzIMG_UpdateFAXHdr(pgb().c_str(), "Job", "Dest", 1, "K"), QZIMG_FAILED);
    EXPECT_EQ(f.qzIMG_UpdateFAXHdr(scratch_file("absent.fax").c_str(), "Job", "Dest", 1, "K"), QZIMG_FAILED);
}

}  // namespace
