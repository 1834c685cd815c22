/*
 * Checks the engine that reduces rows of 1-bit pixels to rows of grey values, one value for each
 * square block of factor by factor pixels. The usual path is view_reduced, which pulls rows from
 * next_row and pushes reduced rows into collect, with a Collected as the context of both. Where
 * the engine's fields or its ending matter, a test drives make_scale_engine, scale_one_row and
 * finish_scaling itself, in that order. The count table and grey map outlive a single test and
 * follow the last polarity flag, so tests set or restore flag 0 where it matters. Further tests
 * compare with a numpy reference and look up the exported symbols.
 */
#include "leafscope/scale_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "peer_tool.h"
#include "temp_dir_test.h"
#include "test_pages.h"

namespace vq::leafscope {
namespace {

using kz::testing::TestPage;

// What the sink saw, row by row; it refuses row `stopAt`.
struct Collected {
    // Holds the refused row as well, because collect records a row before it answers.
    std::vector<int> rowIndices;
    std::vector<std::vector<uint8_t>> rows;
    // Row indices start at 0, so -1 matches no row and the sink never refuses.
    int stopAt = -1;
    // The source's side.
    const TestPage* page = nullptr;
    int next = 0;
    // Counts calls, not rows: the call that finds the page used up is included, so this can be one
    // more than next.
    int sourceCalls = 0;
    // The single row buffer that next_row fills again and again. It must be sized before its
    // pointer is handed to view_reduced and not be resized during the run.
    std::vector<uint8_t> buffer;
};

int collect(int row, int count, uint8_t* grey, void* context)
{
    auto* c = static_cast<Collected*>(context);
    c->rowIndices.push_back(row);
    // Takes a copy of the values, so the collected rows do not depend on what happens to the
    // engine's memory after the call.
    c->rows.emplace_back(grey, grey + count);
    return row == c->stopAt ? 0 : 1;
}

// Copies the page's next row into the buffer it is handed.
uint8_t* next_row(void* context, uint8_t* previous)
{
    auto* c = static_cast<Collected*>(context);
    ++c->sourceCalls;
    // A null return tells view_reduced that there are no more rows. It also covers a call without
    // a buffer, as there would be nowhere to copy to.
    if (c->next >= c->page->height || !previous)
        return nullptr;
    // Copies a whole stride, padding included, so the buffer must hold at least that many bytes.
    std::copy(c->page->row(c->next), c->page->row(c->next) + c->page->stride, previous);
    ++c->next;
    return previous;
}

// The page through view_reduced: the rows the sink received.
Collected reduce(const TestPage& page, int factor, int stopAt = -1, int* result = nullptr)
{
    // The result keeps a pointer to the caller's page, so its page member is valid only as long as
    // that page is.
    Collected c;
    c.page = &page;
    c.stopAt = stopAt;
    c.buffer.assign(static_cast<size_t>(page.stride), 0);
    const int r = view_reduced(factor, page.width, page.height, 0, &c, c.buffer.data(), next_row, collect);
    if (result)
        *result = r;
    return c;
}

TestPage all_set(int width, int height)
{
    TestPage page = kz::testing::make_blank_page(width, height);
    // Filling whole bytes also sets the bits to the right of the width, which the engine would
    // count as ink. At width 1003 the last used byte has 3 pixels and 5 such bits, hence the
    // clearing that follows.
    std::fill(page.bits.begin(), page.bits.end(), 0xFF);
    page.clear_padding();
    return page;
}

TEST(ScaleEngineTest, FullyInkedBlocksReachTheirLimits)
{
    init_countones(0);
    const struct {
        int factor;
        // The limits match the block's pixel count divided by the smallest whole number that
        // brings it to 256 or less: 576 / 3 = 192 for factor 24, 1600 / 7 = 228 for 40 and 3136 /
        // 13 = 241 for 56. Where the result is 256 the map gives 255.
        int grey;
    } cases[] = {{1, 255}, {2, 255}, {4, 255}, {8, 255}, {16, 255}, {24, 192}, {32, 255}, {40, 228},
                 {48, 255}, {56, 241}, {248, 255}};
    for (const auto& c : cases) {
        // Two blocks wide and one high, so exactly one row of two equal values must come out.
        const TestPage page = all_set(c.factor * 2, c.factor);
        const Collected got = reduce(page, c.factor);
        ASSERT_EQ(got.rows.size(), 1u) << "factor " << c.factor;
        EXPECT_EQ(got.rows[0], std::vector<uint8_t>(2, static_cast<uint8_t>(c.grey))) << "factor " << c.factor;
    }
}

TEST(ScaleEngineTest, SmallBlocksCountTheirPixels)
{
    // Factor 2: a 2 x 2 block of three inked pixels is grey-map entry 192.
    TestPage page = kz::testing::make_blank_page(2, 2);
    page.set(0, 0);
    page.set(1, 0);
    page.set(0, 1);
    // The gain shift for factor 2 is 6, so the count becomes 3 << 6 = 192. A full block would give
    // 4 << 6 = 256, the last entry of the map.
    EXPECT_EQ(reduce(page, 2).rows.at(0), std::vector<uint8_t>{192});

    // Factor 1: every inked pixel is 255, every clear one 0, one row per row.
    TestPage line = kz::testing::make_blank_page(10, 3);
    // The first and the last pixel of a 10-pixel line lie in different bytes, which checks the bit
    // order and the step into the second byte.
    line.set(0, 0);
    line.set(9, 2);
    const Collected one = reduce(line, 1);
    ASSERT_EQ(one.rows.size(), 3u);
    EXPECT_EQ(one.rows[0][0], 255);
    EXPECT_EQ(one.rows[0][1], 0);
    EXPECT_EQ(one.rows[2][9], 255);
}

TEST(ScaleEngineTest, WidthTenAtFactorFour)
{
    // Ten pixels need ceil(10 / 4) = 3 values and ceil(10 / 8) = 2 bytes. A block is half a byte
    // wide, so groupBytes is 0. The gain shift of 4 lifts a full block of 16 pixels to 256, and no
    // divider is needed.
    ScaleEngine* e = make_scale_engine(4, 10, 4, 0, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->outWidth, 3);
    EXPECT_EQ(e->rowBytes, 2);
    EXPECT_EQ(e->groupBytes, 0);
    EXPECT_EQ(e->gainShift, 4);
    EXPECT_EQ(e->dividerShift, -1);
    // The engine was made with a null context, which collect would dereference, so finishing
    // without rows and without a buffer must not call the sink.
    finish_scaling(e, nullptr, collect);

    // The second byte's high nibble feeds the third value; its low nibble lies beyond.
    TestPage page = kz::testing::make_blank_page(10, 4);
    // The third block spans pixels 8 to 11 and the engine counts all four bits, giving 16 << 4 =
    // 256 and so 255. With only pixels 8 and 9 set it would be 8 << 4 = 128, which is why real
    // pages need clear padding.
    for (int y = 0; y < 4; ++y)
        page.row(y)[1] = 0xFF;  // pixels 8 to 15, of which 8 and 9 lie on the page
    const Collected got = reduce(page, 4);
    ASSERT_EQ(got.rows.size(), 1u);
    EXPECT_EQ(got.rows[0], (std::vector<uint8_t>{0, 0, 255}));
}

TEST(ScaleEngineTest, EngineFieldsByFactor)
{
    // Up to factor 8 the shift s multiplies the count up to 256, as in 64 << 2. From 16 on, d
    // divides it down where the block is a power of two, as in 1024 >> 2 for factor 32. For 24 and
    // 248 no shift fits, so d is -1 although the count exceeds 256.
    const struct {
        int factor, k, s, d;
    } cases[] = {{1, 0, 8, -1}, {2, 0, 6, -1}, {4, 0, 4, -1}, {8, 1, 2, -1}, {16, 2, 0, 0},
                 {24, 3, 0, -1}, {32, 4, 0, 2}, {64, 8, 0, 4}, {128, 16, 0, 6}, {248, 31, 0, -1}};
    for (const auto& c : cases) {
        ScaleEngine* e = make_scale_engine(c.factor, 1000, 10, 0, nullptr);
        ASSERT_NE(e, nullptr) << c.factor;
        EXPECT_EQ(e->groupBytes, c.k) << c.factor;
        EXPECT_EQ(e->gainShift, c.s) << c.factor;
        EXPECT_EQ(e->dividerShift, c.d) << c.factor;
        EXPECT_EQ(e->blockPixels, c.factor * c.factor);
        // Rounds up, so a partial block at the right edge still gets a value: 1000 pixels at
        // factor 248 give 5 values, the last from only 8 pixels.
        EXPECT_EQ(e->outWidth, (1000 + c.factor - 1) / c.factor);
        finish_scaling(e, nullptr, collect);
    }
}

TEST(ScaleEngineTest, RefusesFactorsOutsideItsContract)
{
    // Being a multiple of 8 is not enough: 256 and 264 are refused, while 248 is accepted
    // elsewhere in these tests.
    for (int factor : {0, -8, 3, 5, 6, 7, 9, 12, 15, 20, 256, 264, 1000})
        EXPECT_EQ(make_scale_engine(factor, 100, 100, 0, nullptr), nullptr) << factor;
    EXPECT_EQ(make_scale_engine(8, 0, 100, 0, nullptr), nullptr);
    EXPECT_EQ(make_scale_engine(8, 100, -1, 0, nullptr), nullptr);
    Collected c;
    // A refused factor gives 0, the same result as a run that was stopped early.
    EXPECT_EQ(view_reduced(3, 8, 8, 0, &c, nullptr, next_row, collect), 0);
}

TEST(ScaleEngineTest, PartialLastBandWithAndWithoutARowBuffer)
{
    const TestPage page = all_set(16, 20);  // 20 rows at factor 8: two whole bands and 4 rows
    // With a row buffer the band is completed with uninked rows: ceil(20 / 8) rows.
    const Collected withBuffer = reduce(page, 8);
    ASSERT_EQ(withBuffer.rows.size(), 3u);
    EXPECT_EQ(withBuffer.rowIndices, (std::vector<int>{0, 1, 2}));
    // Four inked rows of 8 pixels count 32, and the gain shift of 2 for factor 8 makes that 128.
    EXPECT_EQ(withBuffer.rows[2][0], 128);  // 32 of 64 pixels inked

    // Fed by hand and finished without one: floor(20 / 8) rows.
    Collected c;
    ScaleEngine* e = make_scale_engine(8, 16, 20, 0, &c);
    for (int y = 0; y < 20; ++y)
        EXPECT_EQ(scale_one_row(e, page.row(y), collect), 1);
    EXPECT_EQ(finish_scaling(e, nullptr, collect), 1);
    EXPECT_EQ(c.rows.size(), 2u);

    // Rows missing up to the declared height count as uninked.
    Collected d;
    // Two bytes are one row of 16 pixels. The engine needs this space to make up the 23 rows that
    // are never fed.
    std::vector<uint8_t> buffer(2);
    e = make_scale_engine(8, 16, 24, 0, &d);
    scale_one_row(e, page.row(0), collect);
    EXPECT_EQ(finish_scaling(e, buffer.data(), collect), 1);
    ASSERT_EQ(d.rows.size(), 3u);
    // One inked row gives 8 pixels in the first block, and 8 << 2 is 32. The two later bands
    // consist of made-up rows only and stay at 0.
    EXPECT_EQ(d.rows[0][0], 8 * 4);
    EXPECT_EQ(d.rows[2][0], 0);
}

TEST(ScaleEngineTest, SinkStopOnRowThreeEndsTheRun)
{
    const TestPage page = kz::testing::make_random_page(64, 80, 5);
    int result = -1;
    const Collected got = reduce(page, 8, 3, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(got.rowIndices, (std::vector<int>{0, 1, 2, 3}));
    // Row 3 is complete after 4 bands of 8 source rows, so 32 calls is the exact number when the
    // refusal takes effect at once.
    EXPECT_EQ(got.sourceCalls, 32);  // no row asked for after the refused one

    // A source that runs dry ends the run with 0 and without the last band.
    TestPage shortPage = page;
    // The source now ends after 20 rows while view_reduced is told 80. Two bands are complete by
    // then, and the 4 rows begun in the third are not delivered.
    shortPage.height = 20;
    Collected c;
    c.page = &shortPage;
    c.buffer.assign(8, 0);
    EXPECT_EQ(view_reduced(8, 64, 80, 0, &c, c.buffer.data(), next_row, collect), 0);
    EXPECT_EQ(c.rows.size(), 2u);
}

TEST(ScaleEngineTest, PolarityRebuildsTheTablesOnlyWhenItChanges)
{
    uint8_t* table = init_countones(0);
    EXPECT_EQ(table[0xFF], 8);
    EXPECT_EQ(table[0x81], 2);
    EXPECT_EQ(scale_grey_map()[0], 0);
    EXPECT_EQ(scale_grey_map()[256], 255);
    // The returned pointer is the live table, so a deliberately wrong entry works as a marker: it
    // survives a call that builds nothing and is gone after a rebuild.
    table[0x81] = 7;  // a second call with the same flag builds nothing
    EXPECT_EQ(init_countones(0)[0x81], 7);
    EXPECT_EQ(init_countones(1)[0x81], 2);
    EXPECT_EQ(scale_grey_map()[0], 255);
    EXPECT_EQ(scale_grey_map()[256], 0);

    // An engine of the other polarity rebuilds them too: uninked blocks are white.
    const TestPage page = kz::testing::make_blank_page(8, 8);
    Collected c;
    c.page = &page;
    c.buffer.assign(1, 0);
    EXPECT_EQ(view_reduced(8, 8, 8, 1, &c, c.buffer.data(), next_row, collect), 1);
    EXPECT_EQ(c.rows.at(0), std::vector<uint8_t>{255});
    // Puts the shared tables back to flag 0, so that a later test in the same process does not
    // meet the inverted map.
    init_countones(0);
    EXPECT_EQ(scale_grey_map()[0], 0);
}

// The reduced rows of a page against numpy's block counts, every factor the viewer uses.
using ScaleEngineOracleTest = TempDirTest;

TEST_F(ScaleEngineOracleTest, AgreesWithNumpyBlockCounts)
{
    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
        VQ_PEER_MISSING("python3 with numpy");
    init_countones(0);
    // Both sides are odd, so every factor above 1 leaves partial blocks at the right and bottom
    // edges.
    const TestPage page = kz::testing::make_halftone_page(1003, 533);
    const TestPage inked = all_set(1003, 533);
    for (const TestPage* p : {&page, &inked}) {
        const auto input = dir / "page.txt";
        // One byte for each pixel, 1 for ink, with no row padding: the script gets plain counts to
        // add up and does not depend on the bit packing under test.
        std::vector<char> pixels(static_cast<size_t>(p->width) * p->height);
        for (int y = 0; y < p->height; ++y)
            for (int x = 0; x < p->width; ++x)
                pixels[static_cast<size_t>(y) * p->width + x] = p->pixel(x, y) ? 1 : 0;
        for (int factor : {1, 2, 4, 8, 16, 24, 32, 40, 48, 56, 248}) {
            {
                // The inner block ends the stream's life, which flushes and closes the file before
                // the script reads it.
                std::ofstream out(input, std::ios::binary | std::ios::trunc);
                out << p->width << ' ' << p->height << ' ' << factor << '\n';
                out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
            }
            const auto output = dir / "grey.bin";
            std::string command = "/usr/bin/python3 '";
            command += BLOCK_COUNT_REFERENCE;
            command += "' < '";
            command += input.string();
            command += "' > '";
            command += output.string();
            command += "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            std::ifstream in(output, std::ios::binary);
            const std::vector<uint8_t> want{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

            const Collected got = reduce(*p, factor);
            const size_t outWidth = static_cast<size_t>((p->width + factor - 1) / factor);
            // Must hold before the slices below are taken, as they would otherwise run past the
            // end of the reference. At factor 24 both sides have 42 values in each of 23 rows.
            ASSERT_EQ(got.rows.size() * outWidth, want.size()) << "factor " << factor;
            for (size_t r = 0; r < got.rows.size(); ++r)
                ASSERT_EQ(got.rows[r], std::vector<uint8_t>(want.begin() + r * outWidth, want.begin() + (r + 1) * outWidth))
                    << "factor " << factor << " row " << r;
        }
    }
}

TEST(ScaleEngineTest, TheProgramExportsTheEngineByName)
{
    // Lists only the dynamic symbols that the program itself defines, which is where code loaded
    // at run time would look them up.
    std::string command = "nm -D --defined-only '";
    command += LEAFSCOPE_PROGRAM;
    command += "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        symbols.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0) << "nm failed";
    // The leading " T " and the newline at the end force a match of the whole name as a code
    // symbol. A C++ mangled name would not match, so the functions have to keep C linkage.
    for (const char* name : {"init_countones", "make_scale_engine", "scale_one_row", "finish_scaling", "view_reduced"})
        EXPECT_NE(symbols.find(std::string(" T ") + name + "\n"), std::string::npos) << name;
}

}  // namespace
}  // namespace vq::leafscope
