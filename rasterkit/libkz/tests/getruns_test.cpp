#include "getruns.h"
#include "memory_stream.h"
#include "test_pages.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vq::kz::testing;

namespace {

std::vector<int32_t> runs_of(const std::vector<uint8_t>& line, int w, int* count = nullptr)
{
    std::vector<int32_t> list(static_cast<size_t>(w) + 4, -7);
    int k = getruns(nullptr, line.data(), w, list.data(), list.data() + list.size());
    if (count)
        *count = k;
    list.resize(static_cast<size_t>(k) + 3);
    return list;
}

}  // namespace

TEST(Getruns, ListsTheColourChangesOfTheFirstWPixels)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> line;
        int w;
        std::vector<int32_t> expected;
        int count;
    };
    const Case cases[] = {
        {"all white, width 13", {0x00, 0x00}, 13, {0, 13, 13, 13}, 1},
        {"first pixel black", {0x80, 0x00}, 16, {0, 0, 1, 16, 16, 16}, 3},
        {"black beyond the width is no transition", {0x00, 0x07}, 13, {0, 13, 13, 13}, 1},
        {"last pixel black stays unpaired", {0x00, 0x08}, 13, {0, 12, 13, 13, 13}, 2},
        {"runs across bytes", {0x0F, 0xF0, 0xFF}, 24, {0, 4, 12, 16, 24, 24, 24}, 4},
        {"alternating pixels", {0x55}, 8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8}, 8},
        {"all black", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 72, {0, 0, 72, 72, 72}, 2},
        {"zero width", {0xFF}, 0, {0, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        int k = 0;
        EXPECT_EQ(runs_of(c.line, c.w, &k), c.expected) << c.name;
        EXPECT_EQ(k, c.count) << c.name;
    }
}

TEST(Getruns, AgreesWithAPixelScanOnLongRandomLines)
{
    for (int w : {1, 63, 64, 65, 127, 1001, 4099}) {
        TestPage page = make_random_page(w, 4, static_cast<uint32_t>(w), 30);
        for (int y = 0; y < page.height; ++y) {
            std::vector<int32_t> expected{0};
            bool black = false;
            for (int x = 0; x < w; ++x)
                if (page.pixel(x, y) != black) {
                    expected.push_back(x);
                    black = !black;
                }
            expected.insert(expected.end(), {w, w, w});
            std::vector<uint8_t> line(page.row(y), page.row(y) + page.stride);
            EXPECT_EQ(runs_of(line, w), expected) << "width " << w;
        }
    }
}

TEST(Getruns, AListTooShortIsAnAssertion)
{
    callback_block* cb = make_callback_block();
    MessageLog log;
    attach_messages(cb, &log);
    cb->exit = recording_exit;
    reset_exit_record();
    const uint8_t line[2] = {0x55, 0x55};
    std::vector<int32_t> list(8, -1);
    int k = getruns(cb, line, 16, list.data(), list.data() + list.size());
    EXPECT_EQ(exit_calls(), 1);
    EXPECT_NE(log.text.find("Assertion rout<endruns failed;\nnumber of runs must not overrun buffer allocated"),
              std::string::npos);
    EXPECT_LE(k + 3, static_cast<int>(list.size()));  // nothing written past the list
    dispose_callback_block(cb);
}

TEST(Painting, PaintsBlackRunsClippedAtTheWidth)
{
    struct Case {
        const char* name;
        std::vector<int32_t> list;
        int n;
        int W;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"run inside one byte", {0, 2, 5, 16, 16, 16, 16}, 2, 16, {0x38, 0x00}},
        {"run across bytes", {0, 4, 20, 24, 24, 24, 24}, 3, 24, {0x0F, 0xFF, 0xF0}},
        {"unpaired last transition runs to W", {0, 12, 13, 13, 13, 13}, 2, 13, {0x00, 0x08}},
        {"clipped at W inside the last byte", {0, 10, 16, 16, 16, 16}, 2, 13, {0x00, 0x38}},
        {"a run starting at W stops painting", {0, 13, 16, 16, 16}, 2, 13, {0x00, 0x00}},
        {"runs over 64-bit words", {0, 3, 70, 130, 190, 200, 200, 200}, 25, 200,
         {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0x00}},
        {"fewer bytes than the line holds", {0, 0, 24, 24, 24, 24}, 2, 24, {0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> line(c.expected.size() + 2, 0xAA);
        uncomp_transitions_to_line(nullptr, line.data(), c.list.data(), c.list.data() + c.list.size(), c.n, c.W);
        EXPECT_EQ(std::vector<uint8_t>(line.begin(), line.begin() + c.n), c.expected) << c.name;
        // Bytes past n are not touched.
        EXPECT_EQ(line[static_cast<size_t>(c.n)], 0xAA) << c.name;
        EXPECT_EQ(line[static_cast<size_t>(c.n) + 1], 0xAA) << c.name;
    }
}

TEST(Painting, RepaintsWhatGetrunsReads)
{
    for (int w : {5, 64, 333, 2049}) {
        TestPage page = make_random_page(w, 3, static_cast<uint32_t>(w) + 11, 40);
        for (int y = 0; y < page.height; ++y) {
            std::vector<int32_t> list(static_cast<size_t>(w) + 4);
            getruns(nullptr, page.row(y), w, list.data(), list.data() + list.size());
            std::vector<uint8_t> line(static_cast<size_t>(page.stride), 0xFF);
            uncomp_transitions_to_line(nullptr, line.data(), list.data(), list.data() + list.size(), page.stride, w);
            EXPECT_EQ(line, std::vector<uint8_t>(page.row(y), page.row(y) + page.stride)) << "width " << w;
        }
    }
}
