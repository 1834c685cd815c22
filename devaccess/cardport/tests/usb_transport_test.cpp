// The USB transport onto the simulated interface: attach and its refusals, the write queue
// and thread, commands through the read-ahead, the debug channel and shutdown.
#include "cardport_test_support.h"
#include "devaccess/cardport/usb_transport.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"

#include <gtest/gtest.h>

namespace vq::cardport::test {
namespace {

using namespace std::chrono_literals;

using vq::platform::test::wait_until;

class UsbTransportTest : public CardportFixture {
protected:
    void TearDown() override
    {
        // The shutdown test closes this gate and never opens it itself, so it is opened here,
        // which also covers a test that stops at a failed ASSERT.
        devsim::set_usb_bulk_gate("BirchmontUSB0", false);
        CardportFixture::TearDown();
    }
};

TEST(UsbBlocks, EachTransferModeOrdersTheWordsItsOwnWay)
{
    // Read as little-endian words these are 0x04030201 and 0x14131211. Mode 2 sends 04 03 02 01
    // for the first; mode 1 sends its high half 0x0403 as 03 04, then 0x0201 as 01 02.
    const uint8_t block[8] = {0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14};
    struct Case {
        int mode;
        std::vector<uint8_t> sent;
    } cases[] = {
        {2, {0x04, 0x03, 0x02, 0x01, 0x14, 0x13, 0x12, 0x11}},  // each 32-bit word big-endian
        {1, {0x03, 0x04, 0x01, 0x02, 0x13, 0x14, 0x11, 0x12}},  // high 16-bit half first
    };
    for (const Case& c : cases) {
        // The conversion works in place, so each mode starts from a fresh copy.
        std::vector<uint8_t> b(block, block + 8);
        usb_convert_block(b.data(), 8, c.mode);
        EXPECT_EQ(b, c.sent) << "mode " << c.mode;
    }
}

TEST_F(UsbTransportTest, AttachPicksTheTransferModeFromTheProductId)
{
    struct Case {
        const char* model;
        int32_t result, mode;
    } cases[] = {{"halyard/Quasar", 0, 2}, {"usb/PIF", 0, 1}, {"usb/FX2", -1, 0}};
    // All three cases use index 0, so each must detach before the next one can attach.
    for (const Case& c : cases) {
        set_device("BirchmontUSB0", "Model", c.model);
        char message[255] = {};
        int32_t backend = 0;
        EXPECT_EQ(UsbAttachEx(0, message, sizeof message, &backend), c.result) << c.model;
        EXPECT_EQ(usb_attached(), c.result == 0) << c.model;
        if (c.result == 0) {
            EXPECT_EQ(backend, 1) << "index 0 goes through the match table first";
            EXPECT_EQ(usb_transfer_mode(), c.mode) << c.model;
            EXPECT_EQ(UsbAttachEx(0, message, sizeof message, &backend), -1) << "a second attach";
        } else {
            // A bare controller takes no output blocks: it is let go, for a download.
            EXPECT_NE(std::string(message).find("product 0x8613"), std::string::npos) << message;
        }
        // Detaching answers 0 after the refused attach too, so the call needs no condition.
        EXPECT_EQ(UsbDetach(), 0);
        EXPECT_FALSE(usb_attached());
    }
}

TEST_F(UsbTransportTest, TheDriverModesReachTheirInterfacesOrSayWhyNot)
{
    char message[255] = {};
    // The last argument goes both ways: on entry it asks for a back end, on success it holds the
    // one used. Here 1 asks for the first driver outright, with no fallback to another.
    int32_t mode = 1;
    EXPECT_EQ(UsbAttachEx(1, message, sizeof message, &mode), -1);
    EXPECT_STREQ(message, "JungoUsb_Init: No USB device found. Check that the device is connected and restart "
                          "cardcheck().\n");
    // A non-zero index goes to the own driver, whose table keeps the first four.
    mode = 0;
    ASSERT_EQ(UsbAttachEx(3, message, sizeof message, &mode), 0) << message;
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(UsbDetach(), 0);
    EXPECT_EQ(Dv_GetDeviceCount(), 4u);
    EXPECT_TRUE(logged("Dv_GetDevicePaths: BirchmontUSB4 left out: the device table has 4 entries"));
    // With four entries the table serves indexes 0 to 3, so index 3 attached above and index 4 is
    // refused by name.
    mode = 2;
    EXPECT_EQ(UsbAttachEx(4, message, sizeof message, &mode), -1);
    EXPECT_NE(std::string(message).find("BirchmontUSB4 is not in the device table"), std::string::npos) << message;
    // An interface nobody configured is absent.
    set_device("BirchmontUSB0", "Backend", "none-such");
    // Back to 0, so that the missing back end is met on the automatic choice and not on the driver
    // asked for last.
    mode = 0;
    EXPECT_EQ(UsbAttachEx(0, message, sizeof message, &mode), -1);
    EXPECT_FALSE(usb_attached());
}

TEST_F(UsbTransportTest, AQueueTakesOneBlockLessThanItsEntriesAndShutdownStopsAWriteInProgress)
{
    char message[255] = {};
    int32_t mode = 0;
    ASSERT_EQ(UsbAttachEx(0, message, sizeof message, &mode), 0) << message;
    // With the gate closed the first block cannot finish, which keeps the queue's fill level
    // predictable.
    devsim::set_usb_bulk_gate("BirchmontUSB0", true);
    // 19 entries hold 18 waiting blocks. The loop writes 18, the thread takes one out and 17 wait;
    // slot 18 makes it 18 again, and the write after that is refused.
    usb_size_queue(19);
    std::vector<Slot> slots(19);
    std::vector<uint8_t> block(64, 0x5A);
    for (int i = 0; i < 18; ++i)
        ASSERT_TRUE(UsbWriteFile(block.data(), 64, &slots[static_cast<size_t>(i)])) << i;
    // Without this wait the thread might not have taken its first block yet, and the nineteenth
    // write would be refused too early.
    ASSERT_TRUE(wait_until([] { return usb_writing(); }, 30s));
    // The thread holds one; 17 wait, and one more fills the queue.
    EXPECT_TRUE(UsbWriteFile(block.data(), 64, &slots[18]));
    EXPECT_FALSE(UsbWriteFile(block.data(), 64, &slots[18]));
    EXPECT_TRUE(logged("UsbWriteFile: Hey dude, you are out of blocks!\n"));

    // The gate is still closed here, so the detach has to cut the write short instead of waiting
    // for it to end.
    EXPECT_EQ(UsbDetach(), 0);
    EXPECT_TRUE(logged("UsbShutdown: IGNORING pending write. Will it complete?\n"));
    EXPECT_TRUE(logged("UsbShutdown: Write thread exited OK\n"));
    // The block cut short completes its slot with the error; the dropped ones never ran.
    EXPECT_TRUE(slots[0].overlapped.event.is_set());
    EXPECT_EQ(slots[0].usbError, platform::ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(slots[1].overlapped.event.is_set());
    EXPECT_FALSE(UsbWriteFile(block.data(), 64, &slots[1]));
}

TEST_F(UsbTransportTest, AFailedBlockEndsThePageWithError13)
{
    set_device("BirchmontUSB0", "Faults", "io-error line=3");
    Ring ring(256, 40, 256, 8, 4);
    auto pp = params_for(ring, 0, 0, 0, 0);
    BoardEntry board = usb_board(0);
    ASSERT_EQ(NX5Open(&ring.ctx, &board), 0);
    ASSERT_EQ(SendNX5Command(3, frame2(0x81, 256, 40).data()), 2);
    const uint8_t start[] = {0xF0, 0};
    ASSERT_EQ(SendNX5Command(5, start), 2);
    ASSERT_EQ(DriverStartPage(&ring.ctx, &pp), 0);
    int32_t result = 0;
    // Each round hands over more raster and then asks for the state. A result of 0 means the page
    // is still running, so the loop ends only on an error or the time limit.
    ASSERT_TRUE(wait_until([&] {
        ring.deliver();
        uint32_t bits = 0;
        result = OutputIdle(&ring.ctx, &bits);
        return result != 0;
    }, 30s));
    EXPECT_EQ(result, d::DRV_WRITE_FAULT);
    // The page must stop short of its 40 lines, which shows that the fault ended it and not its
    // normal end.
    EXPECT_LT(ring.ctx.linesImaged, 40);
    EXPECT_EQ(NX5Close(&ring.ctx), 0);
    EXPECT_FALSE(usb_attached());
}

TEST_F(UsbTransportTest, CommandsAnswerThroughTheReadAheadAndALateStatusIsReported)
{
    // Only command 0x08 is left without an answer, so the query 0x2B below still works on the same
    // interface.
    set_device("BirchmontUSB0", "Faults", "no-answer command=0x08");
    Ring ring(256, 8, 256, 8, 1);
    BoardEntry board = usb_board(0);
    ASSERT_EQ(NX5Open(&ring.ctx, &board), 0);
    EXPECT_EQ(board.transferMode, 1u) << "the back end used goes back into the entry";
    // A query: status 3, then a typed response through ReadNX5Byte.
    const uint8_t query[] = {0x2B};
    EXPECT_EQ(SendNX5Command(0, query), 3);
    uint8_t type = 0;
    ASSERT_EQ(ReadNX5Byte(&type), 1);
    EXPECT_GE(type, 0x40);
    const uint8_t cut[] = {0x08};
    // The status comes back in a wider signed type; the cast compares its low byte alone, so 0xFD
    // matches whether or not it was sign-extended.
    EXPECT_EQ(static_cast<uint8_t>(SendNX5Command(1, cut)), 0xFD);
    EXPECT_TRUE(logged("[cardport] Nx5ApiRead failed on command 0x08"));
    EXPECT_TRUE(logged("[cardport] Nx5ApiRead failed again, after 2 tries"));
    const uint8_t debug[] = {'h', 'i'};
    EXPECT_EQ(DebugWrite(debug, 2), 2);
    uint8_t echo[8] = {};
    // The read offers room for eight bytes and returns the two that were written, so it does not
    // wait for a full buffer.
    EXPECT_EQ(DebugRead(echo, sizeof echo), 2);
    EXPECT_EQ(echo[0], 'h');
    EXPECT_EQ(NX5Close(&ring.ctx), 0);
    uint8_t none = 0;
    EXPECT_EQ(ReadNX5Byte(&none), 0) << "nothing attached";
}

}  // namespace
}  // namespace vq::cardport::test
