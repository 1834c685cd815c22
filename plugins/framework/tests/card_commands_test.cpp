/*
 * Tests the card command layer against a fake card made of four callbacks. FakeSend records each
 * frame and answers with a queued status, while FakeRead hands out response bytes one by one. The
 * callbacks carry no object of their own, so they reach the running test's card_ through gCard,
 * which the fixture sets before the test and clears after closing the card. Each test opens the
 * card itself, which leaves room to check the commands with no card open.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "plugins/framework/card_commands.h"

namespace vq::plugin::test {
namespace {

// The card as the layer sees it: every frame sent (its length code and the bytes the
// back end takes for that code), the status each answers, the response bytes to read.
struct FakeCard {
    // Kept in sending order, so a test can check how many frames went out as well as their bytes.
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> frames;
    // Used up from the front, one per frame; once it is empty, FakeSend answers 2.
    std::deque<uint8_t> statuses;
    std::deque<uint8_t> response;
    int32_t openResult = 0;
    int closes = 0;
};
FakeCard* gCard = nullptr;

// Fixed codes carry the opcode plus none, one, two or four 32-bit values: 1, 5, 9 or 17 bytes.
// Code 5 carries its own count in the second byte, and 2 is added for the opcode and the count:
// {0xF3, 2, 'A', 'B'} is 4 bytes.
size_t FrameLength(int32_t code, const uint8_t* frame)
{
    switch (code) {
    case 5: return frame[1] + 2u;
    case 0:
    case 1: return 1;
    case 2: return 5;
    case 3: return 9;
    default: return 17;
    }
}

extern "C" int32_t FakeOpen(PluginContext*, devaccess::BoardEntry*) { return gCard->openResult; }
extern "C" int32_t FakeClose(PluginContext*) { ++gCard->closes; return 0; }
extern "C" int8_t FakeSend(int32_t code, const uint8_t* frame)
{
    // Copies the frame, because the pointer need not stay valid after the call.
    gCard->frames.emplace_back(code, std::vector<uint8_t>(frame, frame + FrameLength(code, frame)));
    uint8_t status = 2;
    if (!gCard->statuses.empty()) {
        status = gCard->statuses.front();
        gCard->statuses.pop_front();
    }
    return static_cast<int8_t>(status);
}
extern "C" int32_t FakeRead(uint8_t* byte)
{
    // An empty queue answers 0 with `byte` untouched, which is how the tests play a response that
    // ends early.
    if (gCard->response.empty())
        return 0;
    *byte = gCard->response.front();
    gCard->response.pop_front();
    return 1;
}

class CardCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        gCard = &card_;
        board_.boardWord = devaccess::BOARD_PCI;
    }
    void TearDown() override
    {
        // Must come before gCard is cleared, since FakeClose counts through it. It also keeps a
        // card left open by one test from being seen by the next.
        CloseCard(nullptr);
        gCard = nullptr;
    }
    int Open() { return OpenCardWith({FakeOpen, FakeSend, FakeRead, FakeClose}, nullptr, &board_); }
    FakeCard card_;
    devaccess::BoardEntry board_{};
};

// Builds the little-endian bytes the frames are expected to hold. The cast to unsigned comes
// before the shift so that negative values give their two's complement bytes: -2 becomes FE FF FF
// FF.
std::vector<uint8_t> Le(std::initializer_list<int32_t> values)
{
    std::vector<uint8_t> bytes;
    for (const int32_t v : values)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return bytes;
}

std::vector<uint8_t> Frame(uint8_t opcode, const std::vector<uint8_t>& rest = {})
{
    // Filled with the opcode throughout; the loop then overwrites all but the first byte.
    std::vector<uint8_t> frame(rest.size() + 1, opcode);
    for (size_t i = 0; i < rest.size(); ++i)
        frame[i + 1] = rest[i];
    return frame;
}

TEST_F(CardCommands, EveryCommandSendsItsFrame)
{
    struct Case {
        const char* name;
        std::function<uint8_t()> send;
        int32_t code;
        std::vector<uint8_t> frame;
    };
    // Some rows pin down how arguments are treated: port 0x103 is sent as 3, and a spindle letter
    // other than 'B', here 'x', is sent as 1. The job name row counts 11 bytes: eight zeros, two
    // letters and the terminator.
    const std::vector<Case> cases = {
        {"reset", CardReset, 1, Frame(0x01)},
        {"reverse on", [] { return SetReverseVideo(true); }, 1, Frame(0x03)},
        {"reverse off", [] { return SetReverseVideo(false); }, 1, Frame(0x02)},
        {"advance", AdvanceMedia, 1, Frame(0x07)},
        {"cut", CutMedia, 1, Frame(0x08)},
        {"clear error", ClearCardError, 1, Frame(0x09)},
        {"abort", CardAbort, 1, Frame(0x10)},
        {"poll", PollStatus, 1, Frame(0x1F)},
        {"device type", GetCardDeviceType, 0, Frame(0x20)},
        {"footage", GetFootage, 0, Frame(0x26)},
        {"check stat", CheckStat, 0, Frame(0x27)},
        {"online", IsDeviceOnline, 0, Frame(0x2A)},
        {"device name", GetDeviceName, 0, Frame(0x2B)},
        {"device error", GetDeviceError, 0, Frame(0x2C)},
        {"software", GetSoftwareRevision, 0, Frame(0x2D)},
        {"hardware", GetHardwareRevision, 0, Frame(0x2E)},
        {"enable port", [] { return EnableCardPort(0x103); }, 2, Frame(0x41, Le({3}))},
        {"wrong reading on", [] { return SetWrongReading(true); }, 1, Frame(0x04)},
        {"wrong reading off", [] { return SetWrongReading(false); }, 1, Frame(0x05)},
        {"tray", [] { return SelectTray(-1); }, 2, Frame(0x44, Le({-1}))},
        {"spindle B", [] { return SelectSpindle('B'); }, 2, Frame(0x44, Le({2}))},
        {"spindle A", [] { return SelectSpindle('x'); }, 2, Frame(0x44, Le({1}))},
        {"tx mode", SetTxMode, 2, Frame(0x4B, Le({2}))},
        {"pset", [] { return SetRecorderPset(7); }, 2, Frame(0x4C, Le({7}))},
        {"make film", [] { return SetMakeFilm(true); }, 2, Frame(0x4F, Le({1}))},
        {"advance length", [] { return SetAdvanceLength(20); }, 2, Frame(0x45, Le({20}))},
        {"dimensions", [] { return SetPageDimensions(4800, 6000); }, 3, Frame(0x81, Le({4800, 6000}))},
        {"resolution", [] { return SetResolution(2400, 1200); }, 3, Frame(0x82, Le({2400, 1200}))},
        {"exposure", [] { return SetExposure(255, 0); }, 3, Frame(0x83, Le({255, 0}))},
        {"x margins", [] { return SetXMargins(32, -64); }, 3, Frame(0x85, Le({32, -64}))},
        {"y margins", [] { return SetYMargins(5, 6); }, 3, Frame(0x86, Le({5, 6}))},
        {"punches", [] { return DoPunches(0x81, 1, 2, 3); }, 4, Frame(0xC1, Le({0x81, 1, 2, 3}))},
        {"start page", SendStartPage, 5, Frame(0xF0, {0})},
        {"end page", SendEndPage, 5, Frame(0xF1, {0})},
        {"end job", SendEndJob, 5, Frame(0xF2, {0})},
        {"mux", [] { return SendMuxString("AB"); }, 5, Frame(0xF3, {2, 'A', 'B'})},
        {"job name", [] { return SendJobName("Jo"); }, 5, Frame(0xF4, {11, 0, 0, 0, 0, 0, 0, 0, 0, 'J', 'o', 0})},
        {"engine", [] {
             static const uint8_t record[] = {9, 2, 0xAA, 0xBB, 0xCC};
             return SendEngineCommand(record);
         }, 5, Frame(0xF5, {5, 9, 2, 0xAA, 0xBB, 0xCC})},
    };
    ASSERT_EQ(Open(), 0);
    for (const Case& c : cases) {
        card_.frames.clear();
        // 3 differs from the fake's fallback of 2, so getting it back shows that the command
        // returns the card's own status.
        card_.statuses = {3};
        EXPECT_EQ(c.send(), 3) << c.name;
        // Fatal on a wrong count, because the checks below index the first frame.
        ASSERT_EQ(card_.frames.size(), 1u) << c.name;
        EXPECT_EQ(card_.frames[0].first, c.code) << c.name;
        EXPECT_EQ(card_.frames[0].second, c.frame) << c.name;
    }
}

TEST_F(CardCommands, NoCardMeansNoFrameAndNoStatus)
{
    EXPECT_EQ(CardReset(), CARD_NO_STATUS);
    EXPECT_EQ(SetExposure(1, 2), CARD_NO_STATUS);
    EXPECT_EQ(DisableCardPorts(), -1);
    EXPECT_TRUE(card_.frames.empty());
    // Closing with no card open answers 3, against 0 for a real close further down.
    EXPECT_EQ(CloseCard(nullptr), 3);

    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(CloseCard(nullptr), 0);
    EXPECT_EQ(card_.closes, 1);
    EXPECT_FALSE(CardIsOpen());
    EXPECT_EQ(CardReset(), CARD_NO_STATUS);  // closed: nothing more is sent
    EXPECT_TRUE(card_.frames.empty());

    // The back end's failure code is passed on as it is, and the layer stays closed.
    card_.openResult = 11;
    EXPECT_EQ(Open(), 11);
    EXPECT_FALSE(CardIsOpen());
    // A table without a send function is refused. The fake would still answer 11 to an open, so -1
    // shows that the result is the layer's own.
    EXPECT_EQ(OpenCardWith({FakeOpen, nullptr, FakeRead, FakeClose}, nullptr, &board_), -1);
}

TEST_F(CardCommands, DisablingThePortsWaitsForTheCardsDone)
{
    ASSERT_EQ(Open(), 0);
    struct Case {
        std::deque<uint8_t> statuses;
        int result;
        size_t frames;
    };
    // The order of the answers counts: 1 then 2 succeeds, 2 then 1 fails after the same two
    // frames, and 4 gives up after the first frame.
    for (const Case& c : {Case{{1, 2}, 0, 2}, Case{{2, 1}, -1, 2}, Case{{4}, -1, 1}}) {
        card_.frames.clear();
        card_.statuses = c.statuses;
        EXPECT_EQ(DisableCardPorts(), c.result);
        EXPECT_EQ(card_.frames.size(), c.frames);
    }
}

TEST_F(CardCommands, ALongJobNameIsCutAt246Characters)
{
    ASSERT_EQ(Open(), 0);
    SendJobName(std::string(300, 'n'));
    const std::vector<uint8_t>& frame = card_.frames.at(0).second;
    // The length byte can say 255 at most: eight zeros, 246 characters and the terminator. With
    // the opcode and the length byte itself the frame has 257 bytes, and the name starts at index
    // 10.
    ASSERT_EQ(frame.size(), 257u);
    EXPECT_EQ(frame[1], 255);
    EXPECT_EQ(frame[10 + 245], 'n');
    EXPECT_EQ(frame[10 + 246], 0);
}

TEST_F(CardCommands, ResponsesAreReadByTheirType)
{
    ASSERT_EQ(Open(), 0);
    struct Case {
        const char* name;
        std::deque<uint8_t> bytes;
        int typedResult;
        TypedResponse typed;
        std::string text;
    };
    // Builds a response of one kind byte followed by its values in little-endian order.
    const auto bytes = [](uint8_t kind, std::initializer_list<int32_t> values) {
        std::deque<uint8_t> d{kind};
        for (const uint8_t b : Le(values))
            d.push_back(b);
        return d;
    };
    // The kind bytes sit at the edges of the type ranges: 0x3F is still type 1 and 0x40 is type 2,
    // 0x80 and 0xBF are both type 3, 0xC0 is type 4, and 0xE0 and 0xFF are both type 5. The short
    // type 3 lacks part of its second value, so it has no typed form, and its text ends at the
    // first zero byte, after 0x01.
    const std::vector<Case> cases = {
        {"type 2", bytes(0x40, {-2}), 0, {2, {-2, 0, 0, 0}}, ""},
        {"type 3", bytes(0xBF, {7, 8}), 0, {3, {7, 8, 0, 0}}, ""},
        {"type 4 keeps three", bytes(0xC0, {1, 2, 3, 4}), 0, {4, {1, 2, 3, 0}}, ""},
        {"type 5 text", {0xE0, 4, 'a', 'b', 'c', 'd'}, -1, {}, "abcd"},
        {"type 5 empty", {0xFF, 0}, -1, {}, ""},
        {"type 5 without length", {0xE0}, -1, {}, ""},
        {"type 1", {0x3F, 1, 2, 3, 4}, -1, {}, ""},
        {"nothing", {}, -1, {}, ""},
        {"short type 3", {0x80, 1, 0, 0, 0, 2}, -1, {}, "\x01"},
    };
    for (const Case& c : cases) {
        // Replaces the queue instead of adding to it, so bytes a case left unread cannot reach the
        // next one.
        card_.response = c.bytes;
        ReadCardResponse();
        // -9 is none of the types in the table, so finding it afterwards proves that a failed call
        // wrote nothing.
        TypedResponse typed{-9, {0, 0, 0, 0}};
        EXPECT_EQ(GetTypedResponse(&typed), c.typedResult) << c.name;
        if (c.typedResult == 0) {
            EXPECT_EQ(typed.type, c.typed.type) << c.name;
            EXPECT_EQ(std::vector<int32_t>(typed.values, typed.values + 4),
                      std::vector<int32_t>(c.typed.values, c.typed.values + 4))
                << c.name;
        } else {
            EXPECT_EQ(typed.type, -9) << c.name;  // untouched
        }
        // One byte more than the longest response, for the terminator.
        char text[CARD_RESPONSE_MAX + 1];
        CopyResponseText(text, sizeof text);
        // The text is compared only for responses without a typed form; the table gives no
        // expected text for the others.
        if (c.typedResult != 0) {
            EXPECT_EQ(std::string(text), c.text) << c.name;
        }
    }
}

}  // namespace
}  // namespace vq::plugin::test
