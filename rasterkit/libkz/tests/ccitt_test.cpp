#include "codec_helpers.h"
#include "ghostscript_page.h"
#include "platform/cpu_level.h"
#include "platform/tests/peer_tool.h"
#include "platform/tests/test_support.h"
#include "tiff_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace vq::kz::testing;

namespace {

struct CorpusPage {
    const char* name;
    TestPage page;
};

std::vector<CorpusPage> corpus()
{
    std::vector<CorpusPage> pages;
    pages.push_back({"random 50%, width 1733", make_random_page(1733, 60, 1)});
    pages.push_back({"random 5%, width 1001", make_random_page(1001, 80, 2, 5)});
    pages.push_back({"random 95%, width 64", make_random_page(64, 40, 3, 95)});
    pages.push_back({"halftone, width 2400", make_halftone_page(2400, 400)});
    pages.push_back({"halftone, width 3001", make_halftone_page(3001, 300)});
    // A slice of the benchmarks' generated page at its full width: lines of thousands of
    // short runs that line up from one line to the next, and bands of bars.
    pages.push_back({"halftone, A4 2400 dpi width", make_halftone_page(kA4Width2400, 500)});
    pages.push_back({"text, width 1729", make_text_page(1729, 300, 4)});
    pages.push_back({"text, width 2048", make_text_page(2048, 200, 5)});
    pages.push_back({"long runs, width 12007", make_long_runs_page(12007, 60, 6)});
    pages.push_back({"long runs, width 16384", make_long_runs_page(16384, 40, 7)});
    pages.push_back({"blank, width 1728", make_blank_page(1728, 20)});
    pages.push_back({"width 1", make_random_page(1, 30, 8)});
    pages.push_back({"width 7", make_random_page(7, 30, 9)});
    return pages;
}

}  // namespace

TEST(CcittG4, EncoderStreamEqualsLibtiffsStrip)
{
    for (const CorpusPage& c : corpus()) {
        std::vector<uint8_t> ours = g4_encode(c.page);
        std::vector<uint8_t> theirs = tiff_g4_encode(c.page);
        ASSERT_FALSE(theirs.empty()) << c.name;
        EXPECT_EQ(ours, theirs) << c.name;
    }
}

TEST(CcittG4, DecoderDecodesLibtiffsStreams)
{
    for (const CorpusPage& c : corpus()) {
        std::vector<uint8_t> theirs = tiff_g4_encode(c.page);
        TestPage decoded = g4_decode(theirs, c.page.width, c.page.height, c.page.stride);
        EXPECT_EQ(first_difference(decoded, c.page), -1) << c.name;
        EXPECT_EQ(decoded.bits, c.page.bits) << c.name;
    }
}

TEST(CcittG4, LibtiffDecodesOurStreams)
{
    for (const CorpusPage& c : corpus()) {
        std::vector<uint8_t> ours = g4_encode(c.page);
        TestPage decoded;
        std::string error;
        ASSERT_TRUE(tiff_g4_decode(ours, c.page.width, c.page.height, decoded, &error)) << c.name << ": " << error;
        EXPECT_EQ(first_difference(decoded, c.page), -1) << c.name;
    }
}

// The program runs only the copy of the coding loops its processor takes: each is forced in
// turn here, to code and decode the corpus as libtiff does.
class CcittG4EachLoopCopy : public ::testing::TestWithParam<vq::platform::CpuLevel> {
protected:
    void SetUp() override
    {
        if (!vq::platform::loop_level().force(GetParam()))
            GTEST_SKIP() << "this processor does not run the x86-64-v3 copy";
    }
    void TearDown() override { vq::platform::loop_level().follow_processor(); }
};

TEST_P(CcittG4EachLoopCopy, CodesAndDecodesTheCorpusAsLibtiff)
{
    for (const CorpusPage& c : corpus()) {
        const std::vector<uint8_t> ours = g4_encode(c.page);
        const std::vector<uint8_t> theirs = tiff_g4_encode(c.page);
        ASSERT_FALSE(theirs.empty()) << c.name;
        EXPECT_EQ(ours, theirs) << c.name;
        const TestPage decoded = g4_decode(theirs, c.page.width, c.page.height, c.page.stride);
        EXPECT_EQ(first_difference(decoded, c.page), -1) << c.name;
        // Sqz shares the transition lists and the painting of rows.
        const TestPage sqz = sqz_decode(sqz_encode(c.page), c.page.width, c.page.height, c.page.stride);
        EXPECT_EQ(first_difference(sqz, c.page), -1) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, CcittG4EachLoopCopy,
                         ::testing::Values(vq::platform::CpuLevel::any, vq::platform::CpuLevel::x86_64_v3),
                         [](const ::testing::TestParamInfo<vq::platform::CpuLevel>& info) {
                             return std::string(info.param == vq::platform::CpuLevel::any ? "any" : "x86_64_v3");
                         });

// A page as print shops send it, halftoned by Ghostscript (the benchmarks' page, at 600 dpi
// to stay quick): both coders give the same stream, and each decodes the other's.
TEST(CcittG4, GhostscriptsHalftonePageCrossesWithLibtiff)
{
    if (std::system("gs --version >/dev/null 2>&1") != 0)
        VQ_PEER_MISSING("Ghostscript (gs)");
    vq::platform::test::TempDir dir;
    std::string error;
    ASSERT_TRUE(render_with_ghostscript(KZ_HALFTONE_PAGE_PS, 600, dir / "page.pbm", error)) << error;
    TestPage page;
    ASSERT_TRUE(load_pbm(dir / "page.pbm", page, error)) << error;
    ASSERT_EQ(page.width, a4_width(600));
    ASSERT_EQ(page.height, a4_height(600));
    ASSERT_GT(std::count_if(page.bits.begin(), page.bits.end(), [](uint8_t b) { return b != 0 && b != 0xFF; }),
              static_cast<std::ptrdiff_t>(page.bits.size() / 10))
        << "the page should be mostly halftone";

    const std::vector<uint8_t> ours = g4_encode(page);
    const std::vector<uint8_t> theirs = tiff_g4_encode(page);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ours, theirs);

    TestPage by_libtiff;
    ASSERT_TRUE(tiff_g4_decode(ours, page.width, page.height, by_libtiff, &error)) << error;
    EXPECT_EQ(first_difference(by_libtiff, page), -1);
    const TestPage by_us = g4_decode(theirs, page.width, page.height, page.stride);
    EXPECT_EQ(first_difference(by_us, page), -1);
}

namespace {

const char kEofb[] = " 000000000001 000000000001";

std::vector<uint8_t> g4_bits(const std::string& codes)
{
    return bits_to_bytes(codes + kEofb);
}

}  // namespace

TEST(CcittG4Golden, LinesCodeAsTheRecommendationsSay)
{
    struct Case {
        const char* name;
        TestPage page;
        std::string codes;
    };
    TestPage starting_black_twice = make_blank_page(16, 2);
    TestPage pass = make_blank_page(16, 2);
    for (int x = 0; x < 4; ++x) {
        starting_black_twice.set(x, 0);
        starting_black_twice.set(x, 1);
    }
    for (int x : {2, 3})
        pass.set(x, 0);
    for (int x : {8, 9})
        pass.set(x, 1);
    const Case cases[] = {
        {"one white line of 1728", make_blank_page(1728, 1), "1"},
        {"white run of 2560", line_page(6000, {{2560, 2570}}), "001 000000011111 00110101 0000100 1"},
        {"white run of 2561", line_page(6000, {{2561, 2571}}), "001 000000011111 000111 0000100 1"},
        {"white run of 5200", line_page(8000, {{5200, 5210}}),
         "001 000000011111 000000011111 11011 101010 0000100 1"},
        {"line starting black, horizontal", line_page(16, {{0, 4}}), "001 00110101 011 1"},
        {"line starting black, vertical", starting_black_twice, "001 00110101 011 1  1 1 1"},
        {"pass mode", pass, "001 0111 11 1  0001 001 1011 11 1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g4_encode(c.page), g4_bits(c.codes)) << c.name;
    EXPECT_EQ(g4_encode(make_blank_page(1728, 1)), (std::vector<uint8_t>{0x80, 0x08, 0x00, 0x80}));
}

TEST(CcittG4, BufferChoicesGiveTheSameStream)
{
    TestPage page = make_text_page(999, 150, 41);
    std::vector<uint8_t> expected = g4_encode(page);

    uint8_t small[7];
    struct Case {
        const char* name;
        uint8_t* buffer;
        int size;
    };
    const Case cases[] = {{"caller's 7 bytes", small, 7}, {"no buffer", nullptr, 0}, {"own 3 bytes", nullptr, 3}};
    for (const Case& c : cases) {
        MemoryBlock block;
        CCITT4* e = CCitt4_Open_Callback(block.cb, c.buffer, c.size, page.width, 8 * page.stride, nullptr);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(CCitt4_Encode(e, page.height, page.bits.data(), page.stride), page.height) << c.name;
        EXPECT_EQ(CCitt4_Close(e), 1) << c.name;
        EXPECT_EQ(block.stream.data, expected) << c.name;
        if (c.size == 0) {
            EXPECT_EQ(block.stream.flushes, 1) << c.name;
        }
    }

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    CCITT4* e = CCitt4_Open(f, page.width, 8 * page.stride, nullptr);
    EXPECT_EQ(CCitt4_Encode(e, page.height, page.bits.data(), page.stride), page.height);
    EXPECT_EQ(CCitt4_Close(e), 1);
    std::vector<uint8_t> written(static_cast<size_t>(std::ftell(f)));
    std::rewind(f);
    ASSERT_EQ(std::fread(written.data(), 1, written.size(), f), written.size());
    EXPECT_EQ(written, expected);

    std::rewind(f);
    UNCOMP* u = Unccitt4_Open(f, page.width, page.stride, nullptr);
    TestPage decoded = make_blank_page(page.width, page.height);
    EXPECT_EQ(Unccitt4_Decode(u, page.height, decoded.bits.data(), decoded.stride), page.height);
    Uncomp_Free(u);
    EXPECT_EQ(decoded.bits, page.bits);
    std::fclose(f);

    MemoryBlock block;
    block.stream.data = expected;
    block.stream.max_read_chunk = 3;
    u = Unccitt4_Open_Callback(block.cb, page.width, page.stride, nullptr);
    TestPage again = make_blank_page(page.width, page.height);
    int y = 0;
    for (int n : {1, 60, 0, 89})
        y += Unccitt4_Decode(u, n, again.row(y), again.stride);
    EXPECT_EQ(y, page.height);
    Uncomp_Free(u);
    EXPECT_EQ(again.bits, page.bits);
}

TEST(CcittG4, AReferenceLineIsSharedByBothSides)
{
    TestPage reference = make_random_page(203, 1, 51, 30);
    TestPage page = make_random_page(203, 12, 52, 30);
    std::vector<uint8_t> stream = g4_encode(page, reference.row(0));
    EXPECT_NE(stream, g4_encode(page));
    TestPage decoded = g4_decode(stream, 203, 12, page.stride, nullptr, reference.row(0));
    EXPECT_EQ(decoded.bits, page.bits);
}

TEST(CcittG4, EndOfBlockDeliversWhiteLines)
{
    TestPage page = make_random_page(100, 10, 61, 50);
    std::vector<uint8_t> stream = g4_encode(page);
    TestPage out = make_blank_page(100, 14);
    std::fill(out.bits.begin(), out.bits.end(), 0xFF);
    UNCOMP* u = Unccitt4_Open_MMapped(stream.data(), stream.size(), 100, out.stride, nullptr);
    EXPECT_EQ(Unccitt4_Decode(u, 12, out.bits.data(), out.stride), 12);
    EXPECT_EQ(Unccitt4_Decode(u, 2, out.row(12), out.stride), 2);
    Uncomp_Free(u);
    for (int y = 0; y < 10; ++y)
        EXPECT_TRUE(std::equal(out.row(y), out.row(y) + out.stride, page.row(y))) << y;
    for (int y = 10; y < 14; ++y)
        EXPECT_TRUE(std::all_of(out.row(y), out.row(y) + out.stride, [](uint8_t b) { return b == 0; })) << y;
}

TEST(CcittG4, WidthsAndStrides)
{
    // Bits beyond the width never reach the stream, and decoded lines are white there.
    TestPage page = make_random_page(21, 6, 71, 50, 4);
    std::vector<uint8_t> clean = g4_encode(page);
    for (int y = 0; y < page.height; ++y)
        page.row(y)[2] |= 0x07, page.row(y)[3] = 0xFF;
    EXPECT_EQ(g4_encode(page), clean);

    std::vector<uint8_t> rows(6 * 5, 0xEE);
    UNCOMP* u = Unccitt4_Open_MMapped(clean.data(), clean.size(), 21, 4, nullptr);
    EXPECT_EQ(Unccitt4_Decode(u, 6, rows.data(), 5), 6);
    Uncomp_Free(u);
    for (int y = 0; y < 6; ++y) {
        EXPECT_EQ(rows[static_cast<size_t>(5 * y)], page.row(y)[0]);
        EXPECT_EQ(rows[static_cast<size_t>(5 * y + 1)], page.row(y)[1]);
        EXPECT_EQ(rows[static_cast<size_t>(5 * y + 2)], page.row(y)[2] & 0xF8);
        EXPECT_EQ(rows[static_cast<size_t>(5 * y + 3)], 0xEE);  // ceil(21 / 8) = 3 bytes a row
    }
}

TEST(CcittG4, WriteFailuresAreReturned)
{
    TestPage page = make_random_page(500, 20, 81);
    MemoryBlock block;
    block.stream.write_capacity = 100;
    CCITT4* e = CCitt4_Open_Callback(block.cb, nullptr, 64, page.width, 8 * page.stride, nullptr);
    EXPECT_EQ(CCitt4_Encode(e, page.height, page.bits.data(), page.stride), -1);
    EXPECT_EQ(CCitt4_Close(e), 0);

    // Only the end fails.
    std::vector<uint8_t> whole = g4_encode(page);
    MemoryBlock end;
    end.stream.write_capacity = whole.size() - 1;
    e = CCitt4_Open_Callback(end.cb, nullptr, 0, page.width, 8 * page.stride, nullptr);
    EXPECT_EQ(CCitt4_Encode(e, page.height, page.bits.data(), page.stride), page.height);
    EXPECT_EQ(CCitt4_Close(e), 0);
}

TEST(CcittG4, BadDataWidthIsAnAssertion)
{
    MemoryBlock block;
    reset_exit_record();
    EXPECT_EQ(CCitt4_Open_Callback(block.cb, nullptr, 4096, 10, 12, nullptr), nullptr);
    EXPECT_EQ(exit_calls(), 1);
    EXPECT_NE(block.log.text.find("Assertion (data_width&7)==0 failed;\nData width must be a multiple of 8"),
              std::string::npos);
    // Widths whose lists would not fit the library's sizes.
    EXPECT_EQ(Unccitt4_Open_Callback(block.cb, 1 << 29, 1 << 26, nullptr), nullptr);
    EXPECT_EQ(Unsqz_Open_Callback(block.cb, 8, 1 << 27, nullptr), nullptr);
    EXPECT_EQ(exit_calls(), 3);
    EXPECT_NE(block.log.text.find("line width out of range"), std::string::npos);
}

TEST(CcittG4DeathTest, AStreamOpenWithoutAFileEnds)
{
    EXPECT_EXIT(Unccitt4_Open(nullptr, 8, 1, nullptr), ::testing::ExitedWithCode(1),
                "Assertion f!=NULL failed;\na FILE must be supplied");
}

TEST(CcittG4Decoder, CorruptStreamsFailTheLine)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int width;
        bool black_reference_start;
        int good_lines;
        const char* error;
    };
    TestPage three_lines = make_random_page(64, 3, 91);
    std::vector<uint8_t> truncated = g4_encode(three_lines);
    truncated.resize(truncated.size() / 2);
    truncated.push_back(0);
    truncated.push_back(0);
    const Case cases[] = {
        {"no code", {0x00, 0x00, 0x00}, 16, false, 0, "CCITT G4 decode, unknown code"},
        {"uncompressed-mode extension", bits_to_bytes("0000001 111"), 16, false, 0, "CCITT G4 decode, unknown code"},
        {"corrupt after good lines", truncated, 64, false, -1, "CCITT G4 decode, unknown code"},
        // VL3 against the reference's first black pixel at 0 gives -3.
        {"vertical before the line start", bits_to_bytes("0000010"), 16, true, 0, "decoded transition out of order"},
        {"vertical past the end", bits_to_bytes("0000011"), 16, false, 0, "decoded run past the end of the line"},
        {"make-up runs past the end", bits_to_bytes("001 000000011111 000000011111 000000011111"), 6000, false, 0,
         "decoded run past the end of the line"},
        {"second run past the end", bits_to_bytes("001 0111 0000001111"), 16, false, 0,
         "decoded run past the end of the line"},
        {"empty run inside the line", bits_to_bytes("001 0111 11 001 00110101 11"), 16, false, 0,
         "decoded transition out of order"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> reference(static_cast<size_t>((c.width + 7) / 8), 0);
        reference[0] = 0x80;
        TestPage out = make_blank_page(c.width, 3);
        UNCOMP* u = Unccitt4_Open_MMapped(c.data.data(), c.data.size(), c.width, out.stride,
                                          c.black_reference_start ? reference.data() : nullptr);
        int lines = Unccitt4_Decode(u, 3, out.bits.data(), out.stride);
        if (c.good_lines >= 0)
            EXPECT_EQ(lines, c.good_lines) << c.name;
        else
            EXPECT_LT(lines, 3) << c.name;
        ASSERT_NE(Uncomp_Error_String(u), nullptr) << c.name;
        EXPECT_STREQ(Uncomp_Error_String(u), c.error) << c.name;
        Uncomp_Free(u);
    }
}

namespace {
// Allocations full of large positive numbers, so that a list entry read before it is
// written shows.
void* dirty_allocate(size_t size, const char*)
{
    void* p = std::malloc(size ? size : 1);
    std::memset(p, 0x7F, size);
    return p;
}
}  // namespace

TEST(CcittG4, DecodingDoesNotDependOnWhatFreshMemoryHolds)
{
    for (const TestPage& page : {make_halftone_page(2400, 200), make_random_page(333, 60, 99, 50)}) {
        std::vector<uint8_t> stream = g4_encode(page);
        for (bool g4 : {true, false}) {
            std::vector<uint8_t> data = g4 ? stream : sqz_encode(page);
            MemoryBlock block;
            block.cb->allocate = dirty_allocate;
            block.stream.data = data;
            UNCOMP* u = g4 ? Unccitt4_Open_Callback(block.cb, page.width, page.stride, nullptr)
                           : Unsqz_Open_Callback(block.cb, page.width, page.stride, nullptr);
            TestPage out = make_blank_page(page.width, page.height);
            int lines = g4 ? Unccitt4_Decode(u, page.height, out.bits.data(), out.stride)
                           : Unsqz_Decode(u, page.height, out.bits.data(), out.stride);
            EXPECT_EQ(lines, page.height) << (g4 ? "G4" : "Sqz");
            EXPECT_EQ(out.bits, page.bits) << (g4 ? "G4" : "Sqz");
            Uncomp_Free(u);
        }
    }
}

TEST(Decoders, SeveralThreadsDecodeAtOnce)
{
    // The decode tables are built by whichever thread opens first; readers of several pages
    // decode side by side, each with its own block.
    struct Job {
        TestPage page;
        std::vector<uint8_t> g4;
        std::vector<uint8_t> sqz;
    };
    std::vector<Job> jobs;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        Job job{make_text_page(700 + 13 * static_cast<int>(seed), 120, seed), {}, {}};
        job.g4 = g4_encode(job.page);
        job.sqz = sqz_encode(job.page);
        jobs.push_back(std::move(job));
    }
    std::vector<int> failures(jobs.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i] {
            const Job& job = jobs[i];
            for (int round = 0; round < 20; ++round) {
                MemoryBlock block;
                block.stream.data = round % 2 ? job.g4 : job.sqz;
                UNCOMP* u = round % 2 ? Unccitt4_Open_Callback(block.cb, job.page.width, job.page.stride, nullptr)
                                      : Unsqz_Open_Callback(block.cb, job.page.width, job.page.stride, nullptr);
                TestPage out = make_blank_page(job.page.width, job.page.height);
                int lines = round % 2 ? Unccitt4_Decode(u, out.height, out.bits.data(), out.stride)
                                      : Unsqz_Decode(u, out.height, out.bits.data(), out.stride);
                if (lines != out.height || out.bits != job.page.bits)
                    ++failures[i];
                Uncomp_Free(u);
                // An encoder of the same page beside the decoders.
                if (round % 5 == 0 && (round % 2 ? g4_encode(job.page) != job.g4 : sqz_encode(job.page) != job.sqz))
                    ++failures[i];
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(jobs.size(), 0));
}

TEST(Decoders, SeveralThreadsReportTheirOwnErrors)
{
    // Damaged bodies decoded side by side: each decoder stops where it stopped alone, with
    // its own error text, and an opening refused in one thread reports to that thread's
    // block only.
    struct Job {
        TestPage page;
        std::vector<uint8_t> g4;
        std::vector<uint8_t> sqz;
        int g4Lines = 0;
        int sqzLines = 0;
        std::string g4Error;
        std::string sqzError;
    };
    auto decode = [](const Job& job, bool g4, std::string& error) {
        MemoryBlock block;
        block.stream.data = g4 ? job.g4 : job.sqz;
        UNCOMP* u = g4 ? Unccitt4_Open_Callback(block.cb, job.page.width, job.page.stride, nullptr)
                       : Unsqz_Open_Callback(block.cb, job.page.width, job.page.stride, nullptr);
        TestPage out = make_blank_page(job.page.width, job.page.height);
        const int lines = g4 ? Unccitt4_Decode(u, out.height, out.bits.data(), out.stride)
                             : Unsqz_Decode(u, out.height, out.bits.data(), out.stride);
        error = Uncomp_Error_String(u) ? Uncomp_Error_String(u) : "";
        Uncomp_Free(u);
        return lines;
    };
    std::vector<Job> jobs;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        Job job;
        job.page = make_text_page(640 + 32 * static_cast<int>(seed), 100, seed);
        job.g4 = g4_encode(job.page);
        job.sqz = sqz_encode(job.page);
        // Garbage from a third in: the decoders stop part way with an error.
        for (std::vector<uint8_t>* body : {&job.g4, &job.sqz})
            for (size_t at = body->size() / 3; at < body->size(); ++at)
                (*body)[at] = static_cast<uint8_t>(0x00);
        job.g4Lines = decode(job, true, job.g4Error);
        job.sqzLines = decode(job, false, job.sqzError);
        ASSERT_LT(job.g4Lines, job.page.height) << seed;
        ASSERT_FALSE(job.g4Error.empty()) << seed;
        jobs.push_back(std::move(job));
    }
    std::vector<int> failures(jobs.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i] {
            const Job& job = jobs[i];
            for (int round = 0; round < 20; ++round) {
                std::string error;
                if (decode(job, true, error) != job.g4Lines || error != job.g4Error)
                    ++failures[i];
                if (decode(job, false, error) != job.sqzLines || error != job.sqzError)
                    ++failures[i];
                MemoryBlock block;
                const int exitsBefore = exit_calls();
                if (Unccitt4_Open_Callback(block.cb, -1 - static_cast<int>(i), 8, nullptr) != nullptr ||
                    block.log.text.find("Assertion") == std::string::npos || exit_calls() != exitsBefore + 1)
                    ++failures[i];
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(jobs.size(), 0));
}
