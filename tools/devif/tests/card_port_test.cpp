/*
 * Checks the card port at two levels: tables of raw bytes go through the functions that measure a
 * command and parse a response, and a CardPort is driven against simulated cards. The fixture's
 * tests set a fault first where they need a busy card, then open a port by name and send commands
 * to it. The shared open helper reports a failure without stopping the test, so its callers assert
 * the pointer before using it.
 */
#include "tools/devif/card_port.h"

#include "devaccess/sim/tests/sim_test_support.h"

#include <gtest/gtest.h>

namespace vq::devif {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// In these rows classes 2, 3 and 4 give fixed lengths of 5, 9 and 13, while classes 5 and 9 add
// the count in the second byte: with a count of 3, class 5 gives 2 + 3 = 5 and class 9 gives two
// more, 7. A result of 0 means that fewer bytes were given than the class needs.
TEST(CardCommand, LengthClasses)
{
    const Bytes long_command(40, 0x11);
    Bytes counted = {0xE1, 3, 1, 2, 3, 9, 9};
    const struct {
        int length_class;
        Bytes bytes;
        size_t length;
    } cases[] = {
        {0, {0x1F}, 1},  {1, {0x1F, 5}, 1},       {2, long_command, 5}, {3, long_command, 9},
        {4, long_command, 13}, {5, counted, 5},  {9, counted, 7},      {2, {0x41, 1, 2}, 0},
        {5, {0xE1}, 0},        {5, {0xE1, 9, 1}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(command_length(c.length_class, c.bytes), c.length) << "class " << c.length_class;
}

TEST(CardCommand, ResponseFramesByClass)
{
    // `used` counts the type byte and any count byte as well as the data: 0x41 carries 4 bytes and
    // uses 5, leaving the trailing 0xEE unread, and 0xE0 with a count of 2 uses 1 + 1 + 2 = 4. A
    // count of 0 is still a whole frame.
    const struct {
        Bytes bytes;
        bool ok;
        uint8_t type;
        size_t data, used;
        const char* error;
    } cases[] = {
        {{0x41, 1, 2, 3, 4, 0xEE}, true, 0x41, 4, 5, ""},
        {{0x80, 1, 2, 3, 4, 5, 6, 7, 8}, true, 0x80, 8, 9, ""},
        {Bytes(17, 0xC3), true, 0xC3, 16, 17, ""},
        {{0xE0, 2, 'o', 'k'}, true, 0xE0, 2, 4, ""},
        {{0xE0, 0}, true, 0xE0, 0, 2, ""},
        {{0x3F, 1, 2, 3, 4}, false, 0, 0, 0, "unexpected response 0x3F from the card"},
        {{0x41, 1, 2}, false, 0, 0, 0, "response cut short"},
        {{0xE0, 5, 'a'}, false, 0, 0, 0, "response cut short"},
        {{0xE0}, false, 0, 0, 0, "response cut short"},
        {{}, false, 0, 0, 0, "no response from the card"},
    };
    for (const auto& c : cases) {
        CardFrame frame;
        size_t used = 0;
        std::string error;
        EXPECT_EQ(parse_frame(c.bytes, &frame, &used, &error), c.ok) << c.bytes.size();
        if (c.ok) {
            EXPECT_EQ(frame.type, c.type);
            EXPECT_EQ(frame.data.size(), c.data);
            EXPECT_EQ(used, c.used);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
    DeviceType type;
    std::string error;
    // The revision is data byte 0, the target letter byte 1 and the firmware type byte 3; 23 is
    // accepted there and 24 is not.
    EXPECT_TRUE(decode_device_type({0x40, {0x21, 'C', 7, 23}}, &type, &error));
    EXPECT_EQ(type.revision, 0x21);
    EXPECT_EQ(type.target, 'C');
    EXPECT_EQ(type.firmware_type, 23);
    EXPECT_FALSE(decode_device_type({0x40, {0x21, 'V', 7, 1}}, &type, &error));
    EXPECT_FALSE(decode_device_type({0x40, {0x21, 'A', 7, 24}}, &type, &error));
    EXPECT_FALSE(decode_device_type({0x80, {0x21, 'A', 7, 1, 0, 0, 0, 0}}, &type, &error));
}

class SimCardPort : public devsim::test::SimFixture {
protected:
    std::unique_ptr<CardPort> open(const std::string& name)
    {
        uint32_t error = 0;
        auto card = CardPort::open(name, &error);
        EXPECT_NE(card, nullptr) << name << ": " << error;
        return card;
    }
};

TEST_F(SimCardPort, CutPollsWhileBusyOnBothKindsOfCard)
{
    set_device("", "Faults", "busy count=3");
    for (const char* name : {"BirchmontSB0", "pers1"}) {
        auto card = open(name);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->command_code(), std::string(name) == "pers1" ? CARD_COMMAND : SB_COMMAND);
        EXPECT_EQ(card->media_command(CMD_CUT, 1ms, 60s), STATUS_DONE) << name;
    }
}

TEST_F(SimCardPort, AMediaCommandGivesUpAfterItsLimit)
{
    // At 1 ms between polls this many busy answers far outlast the 30 ms limit, so the call must
    // end by its limit.
    set_device("", "Faults", "busy count=100000");
    auto card = open("BirchmontSB0");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->media_command(CMD_DISCHARGE, 1ms, 30ms), STATUS_BUSY);
}

TEST_F(SimCardPort, StatusesResetAndIsaControls)
{
    auto card = open("pers0");
    ASSERT_NE(card, nullptr);
    std::string error;
    EXPECT_TRUE(card->reset(60s, &error)) << error;
    // Nothing is waiting once the reset's status was read; a lone read gets no byte.
    bool has = true;
    ASSERT_TRUE(card->fifo_has_data(&has));
    EXPECT_FALSE(has);
    EXPECT_EQ(card->read_byte(), STATUS_NO_REPLY);
    EXPECT_EQ(card->isa_device_type(), devsim::BOARD_TYPE_NX5);
    // A query leaves its frame waiting.
    const uint8_t query[1] = {0x2D};
    EXPECT_EQ(card->send(0, query), STATUS_RESPONSE);
    ASSERT_TRUE(card->fifo_has_data(&has));
    EXPECT_TRUE(has);
    CardFrame frame;
    ASSERT_TRUE(card->read_frame(&frame, &error)) << error;
    EXPECT_EQ(frame.type, 0xE0);
    // A command too short for its class is not sent.
    const uint8_t select[2] = {CMD_SELECT_PORT, 2};
    // Class 2 needs 5 bytes and two are given, the case where command_length answers 0.
    EXPECT_EQ(card->send(2, select), STATUS_NO_REPLY);
}

TEST_F(SimCardPort, NoCardSetUpDoesNotOpen)
{
    uint32_t error = 0;
    EXPECT_EQ(CardPort::open("pers3x", &error), nullptr);
    EXPECT_NE(error, 0u);
}

}  // namespace
}  // namespace vq::devif
