/*
 * Checks the image class from decoding through turning to saving, along with its error texts and
 * progress reports. Most image tests decode one small marked TIFF page and compare pixels with a
 * reference page, either in memory through dib_black or by reading the saved file back. Progress
 * goes through log_progress into a ProgressLog, which records the calls and can also ask for a
 * stop. The last test decodes on two threads at once and expects the same reports as when each job
 * runs alone.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "dib.h"
#include "output_fixture.h"
#include "shell/output/img.h"

namespace vq::shell::test {
namespace {

struct ErrorCase {
    int code;
    const char* text;
};

// GoogleTest finds this by argument lookup and prints a case as its code instead of as raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* out)
{
    *out << c.code;
}

class ImgErrorText : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ImgErrorText, HasTheTableText)
{
    EXPECT_EQ(CImg::ErrorText(GetParam().code), GetParam().text);
}

// Several codes share a text, such as -1 and 7109. A code without a text of its own falls back to
// "Error" and its number, as 7119 does even though its neighbour 7118 has one.
INSTANTIATE_TEST_SUITE_P(
    Codes, ImgErrorText,
    ::testing::Values(ErrorCase{0, "Success"}, ErrorCase{-1, "Out of memory"}, ErrorCase{7109, "Out of memory"},
                      ErrorCase{-2, "File not found"}, ErrorCase{-3, "Corrupted file"},
                      ErrorCase{-6, "Unable to create file"}, ErrorCase{7116, "Unable to create file"},
                      ErrorCase{-7, "Format not allowed"}, ErrorCase{-8, "No bitmap found"},
                      ErrorCase{-9, "File access error"}, ErrorCase{-11, "Page not found"},
                      ErrorCase{-12, "File read error"}, ErrorCase{7117, "File read error"},
                      ErrorCase{-13, "Invalid handle"}, ErrorCase{-21, "Invalid pixels per sample"},
                      ErrorCase{7107, "Invalid pixels per sample"}, ErrorCase{7101, "Invalid rotation angle"},
                      ErrorCase{7102, "Invalid type"}, ErrorCase{7103, "Invalid width"},
                      ErrorCase{7104, "Invalid height"}, ErrorCase{7105, "Invalid size"},
                      ErrorCase{7106, "Invalid plane count"}, ErrorCase{7108, "Invalid pointer"},
                      ErrorCase{7110, "Missing bitmap header"}, ErrorCase{7111, "Invalid compression"},
                      ErrorCase{7112, "Exception caught"}, ErrorCase{7113, "Invalid offset into bitmap data"},
                      ErrorCase{7114, "Invalid Raster Op"}, ErrorCase{7115, "Error opening file"},
                      ErrorCase{7118, "File write error"}, ErrorCase{7130, "User canceled job!"},
                      ErrorCase{7131, "Job aborted!"}, ErrorCase{7132, "Unsupported Tiff type!"},
                      ErrorCase{7133, "Not enough virtual memory!"}, ErrorCase{7119, "Error 7119"},
                      ErrorCase{7129, "Error 7129"}, ErrorCase{7201, "Error 7201"}, ErrorCase{7208, "Error 7208"},
                      ErrorCase{7350, "Error 7350"}, ErrorCase{-100, "Error -100"}, ErrorCase{42, "Error 42"}),
    [](const auto& info) {
        // Test names may not contain a minus sign, so -12 becomes "minus12" and stays distinct
        // from a positive 12.
        const int c = info.param.code;
        return (c < 0 ? "minus" + std::to_string(-c) : std::to_string(c));
    });

// With stopAt at -1 the log never asks for a stop; from 0 up it is the percentage at which the
// stop is asked for.
struct ProgressLog {
    std::mutex lock;
    std::vector<std::pair<int, int>> calls;  // (percent, operation)
    int stopAt = -1;
};

// A nonzero return asks the decoder to stop. With stopAt at 1, a report of 0 percent goes on and
// one of 1 or more stops. The entry is logged before the answer, so the stopping call is recorded
// too.
int log_progress(int percent, int operation, void* context)
{
    auto* log = static_cast<ProgressLog*>(context);
    std::lock_guard guard(log->lock);
    log->calls.emplace_back(percent, operation);
    return log->stopAt >= 0 && percent >= log->stopAt ? 1 : 0;
}

// Pixel (x, y) of the image in a decoded DIB (bottom-up rows), as it reads before saving:
// the bits are held inverted, 1 = black.
bool dib_black(const CImg& img, int x, int y)
{
    // Rows are padded to 32 bits: a width of 150 gives 181 / 32 = 5 words, or 20 bytes.
    const int stride = (img.GetWidth() + 31) / 32 * 4;
    const uint8_t* row = img.GetBits() + static_cast<size_t>(img.GetHeight() - 1 - y) * stride;
    // The leftmost pixel is the highest bit, so x = 10 is bit 5 of byte 1.
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// The page's sides differ, 150 by 90, so a quarter turn that failed to swap width and height would
// be noticed.
class ImgTest : public OutputTest {
protected:
    void SetUp() override
    {
        OutputTest::SetUp();
        page = make_marked_page(150, 90, 3);
        source = write("source.tif", make_tiff_file(page));
    }
    TestPage page;
    fs::path source;
};

TEST_F(ImgTest, RefusesABadAngleOrNoSource)
{
    CImg img;
    // The angle is refused before anything is decoded, which leaves no DIB and no stored error
    // text; the code is just returned.
    EXPECT_EQ(img.RotateFile(source.c_str(), nullptr, 45, 0, nullptr, nullptr, 1), 7101);
    EXPECT_EQ(img.GetDIB(), nullptr);
    EXPECT_EQ(img.GetErrorText(), "");
    EXPECT_EQ(img.RotateFile("", nullptr, 90, 0, nullptr, nullptr, 1), IMG_NO_SOURCE);
    // The source is checked before the angle: here both are bad and the missing source wins.
    EXPECT_EQ(img.RotateFile(nullptr, nullptr, 45, 0, nullptr, nullptr, 1), IMG_NO_SOURCE);
    EXPECT_EQ(CImg::ErrorText(IMG_NO_SOURCE), "Error 7208");
}

TEST_F(ImgTest, AngleMapTurnsMirroredPagesTheOtherWay)
{
    // Without mirroring, the stored rotation is 360 minus the angle, so 90 becomes 270. With
    // mirroring the angle is kept, and 0 and 180 come out the same either way.
    const struct {
        int angle;
        int mirror;
        int rotation;
    } cases[] = {{0, 1, 0}, {90, 0, 270}, {90, 1, 90}, {180, 0, 180}, {180, 1, 180}, {270, 0, 90}, {270, 1, 270}};
    for (const auto& c : cases) {
        CImg img;
        ASSERT_EQ(img.RotateFile(source.c_str(), nullptr, c.angle, c.mirror, nullptr, nullptr, 1), 0);
        EXPECT_EQ(img.GetRotation(), c.rotation) << c.angle << " " << c.mirror;
        // The decoded DIB shows the reference turn, pixel for pixel.
        const TestPage expected = turn_page(page, c.angle, c.mirror != 0);
        ASSERT_EQ(img.GetWidth(), expected.width);
        ASSERT_EQ(img.GetHeight(), expected.height);
        // Mismatches are counted so that a wrong turn gives one failure for the case, not one for
        // each pixel.
        int wrong = 0;
        for (int y = 0; y < expected.height; ++y)
            for (int x = 0; x < expected.width; ++x)
                wrong += dib_black(img, x, y) != expected.pixel(x, y);
        EXPECT_EQ(wrong, 0) << c.angle << " " << c.mirror;
        EXPECT_EQ(img.GetXResolution(), 2400);
    }
}

TEST_F(ImgTest, SaveInvertsOnceAndReportsBeforeWriting)
{
    CImg img;
    ASSERT_EQ(img.Decompress(source.c_str(), 0, nullptr, nullptr, 1), 0);
    EXPECT_TRUE(img.IsInversionPending());
    EXPECT_TRUE(dib_black(img, 0, 0));  // the black block at the top left
    ProgressLog log;
    ASSERT_EQ(img.Save((dir / "once.tif").c_str(), &log_progress, &log), 0);
    EXPECT_FALSE(img.IsInversionPending());
    EXPECT_FALSE(dib_black(img, 0, 0));  // bits as stored: 1 = white
    ASSERT_EQ(log.calls.size(), 1u);
    // Saving makes a single report, with -1 in place of a percentage.
    EXPECT_EQ(log.calls[0], std::make_pair(-1, PROGRESS_SAVING));
    // The second save must find the bits already inverted and leave them so; inverting again would
    // write a negative page to twice.tif.
    ASSERT_EQ(img.Save((dir / "twice.tif").c_str(), nullptr, nullptr), 0);
    EXPECT_FALSE(dib_black(img, 0, 0));

    for (const char* name : {"once.tif", "twice.tif"}) {
        TestPage back;
        ASSERT_TRUE(read_tiff_page(dir / name, back)) << name;
        EXPECT_TRUE(same_pixels(back, page)) << name;
    }
}

TEST_F(ImgTest, DecodingFailuresLeaveTheirText)
{
    const auto junk = write("junk.bin", std::vector<uint8_t>(2000, 'x'));
    CImg img;
    const int result = img.RotateFile(junk.c_str(), (dir / "out.tif").c_str(), 90, 0, nullptr, nullptr, 1);
    EXPECT_NE(result, 0);
    // The exact code is left open, but the stored text must be the one that belongs to the
    // returned code.
    EXPECT_EQ(img.GetErrorText(), CImg::ErrorText(result));
    EXPECT_EQ(img.GetDIB(), nullptr);
    EXPECT_FALSE(fs::exists(dir / "out.tif"));
}

TEST_F(ImgTest, ProgressReportsPercentagesAndCanStop)
{
    ProgressLog log;
    CImg img;
    ASSERT_EQ(img.Decompress(source.c_str(), 0, &log_progress, &log, 1), 0);
    ASSERT_FALSE(log.calls.empty());
    // Starting at -1 lets any first percentage pass. Zeros are exempt from the rising check, while
    // each nonzero value must exceed the report just before it.
    int last = -1;
    for (auto [percent, operation] : log.calls) {
        EXPECT_EQ(operation, PROGRESS_DECODING);
        // A repeated nonzero percentage is not passed on.
        if (percent != 0) {
            EXPECT_GT(percent, last);
        }
        last = percent;
    }
    EXPECT_LE(last, 100);

    ProgressLog stopping;
    stopping.stopAt = 1;
    CImg stopped;
    // The stop is tried on a turned decoding. Its first nonzero report makes log_progress return
    // 1, which must surface as 7130 and leave no partly decoded DIB behind.
    stopped.SetRotation(90);
    EXPECT_EQ(stopped.Decompress(source.c_str(), 0, &log_progress, &stopping, 1), 7130);
    EXPECT_EQ(stopped.GetErrorText(), "User canceled job!");
    EXPECT_EQ(stopped.GetDIB(), nullptr);
}

TEST_F(ImgTest, DecodingsOnTwoThreadsReportTheirOwnProgress)
{
    const TestPage big = make_marked_page(2000, 1500, 9);
    const auto file = write("big.tif", make_tiff_file(big));
    // Each run has its own image and log, so the two jobs share nothing here but the source file.
    auto run = [&file](ProgressLog& log, int rotation) {
        CImg img;
        img.SetRotation(rotation);
        EXPECT_EQ(img.Decompress(file.c_str(), 0, &log_progress, &log, 1), 0);
    };
    // These runs, made one after the other, record the reports that the threaded rounds must
    // reproduce.
    ProgressLog aloneFlat;
    ProgressLog aloneTurned;
    run(aloneFlat, 0);
    run(aloneTurned, 90);
    for (int round = 0; round < 3; ++round) {
        ProgressLog flat;
        ProgressLog turned;
        std::thread a([&] { run(flat, 0); });
        std::thread b([&] { run(turned, 90); });
        a.join();
        b.join();
        // Whole sequences are compared, so a report that reached the other job's log, went missing
        // or changed its percentage would fail. Both threads are joined by now, so the logs can be
        // read without their locks.
        EXPECT_EQ(flat.calls, aloneFlat.calls);
        EXPECT_EQ(turned.calls, aloneTurned.calls);
    }
}

}  // namespace
}  // namespace vq::shell::test
