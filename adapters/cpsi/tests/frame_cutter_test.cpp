/*
 * Feeds escape-framed streams to FrameCutter in pieces and gathers what its two callbacks hand
 * back: plain text in one string, frames in a list. Cutting the stream at each step size from one
 * byte to its full length must not change the result. A final Flush settles whatever is still
 * open.
 */
#include "adapters/cpsi/frame_cutter.h"

#include <gtest/gtest.h>

#include <vector>

namespace vq::cpsi {
namespace {

// A frame is kept as its kind, then "!" if it overflowed, then its body.
struct Cut {
    std::string text;
    std::vector<std::string> frames;
};

// The stream fed in pieces of `step` bytes.
Cut Feed(const std::string& stream, size_t step)
{
    Cut cut;
    FrameCutter cutter([&](std::string_view text) { cut.text += text; },
                       [&](char kind, std::string_view body, bool overflowed) {
                           cut.frames.push_back(std::string(1, kind) + (overflowed ? "!" : "") + std::string(body));
                       });
    for (size_t at = 0; at < stream.size(); at += step)
        cutter.Feed(std::string_view(stream).substr(at, step));
    // Input held back as a possible opener, such as a trailing ESC QZ, must come out as text here.
    cutter.Flush();
    return cut;
}

TEST(FrameCutter, FramesComeOutWhereverTheWritesSplitThem)
{
    const std::string stream = "hello \x1bQZX{C/shellstart\nnull\n\x1bQZX} world\x1bQZX{Puser\n/JobName\n(a)\n\x1bQZX}"
                               "\x1b tail \x1bQZ";
    for (size_t step = 1; step <= stream.size(); ++step) {
        const Cut cut = Feed(stream, step);
        EXPECT_EQ(cut.text, "hello  world\x1b tail \x1bQZ") << step;
        EXPECT_EQ(cut.frames, (std::vector<std::string>{"C/shellstart\nnull\n", "Puser\n/JobName\n(a)\n"})) << step;
    }
}

TEST(FrameCutter, AnOverlongFrameIsFlaggedAndTheTextAfterItSurvives)
{
    // One byte over the limit; the frame arrives flagged and with an empty body.
    const std::string stream = "\x1bQZX{C" + std::string(FrameCutter::kMaxFrame + 1, 'x') + "\x1bQZX}after";
    const Cut cut = Feed(stream, 4096);
    EXPECT_EQ(cut.text, "after");
    EXPECT_EQ(cut.frames, std::vector<std::string>{"C!"});
}

TEST(FrameCutter, AnUnfinishedFrameIsDroppedAtTheFlush)
{
    const Cut cut = Feed("text\x1bQZX{Cpartial", 3);
    EXPECT_EQ(cut.text, "text");
    EXPECT_TRUE(cut.frames.empty());
}

}  // namespace
}  // namespace vq::cpsi
