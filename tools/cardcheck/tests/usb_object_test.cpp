/*
 * Opens USB console objects on simulated devices and checks which driver family each interface
 * number ends up with. Interface 0 goes through WinDriver when a device matches, the higher
 * numbers through the own driver. Data written to a simulated console comes back as an echo, which
 * a reader puts in a ring guarded by a mutex; UsbConsoleRead takes it from there. The last test
 * holds that mutex to make the reader give up.
 */
#include "tools/cardcheck/tests/cardcheck_fixture.h"

#include "platform/tests/test_support.h"

#include <chrono>

namespace vq::cardcheck::test {
namespace {

using namespace std::chrono_literals;
using CardcheckUsb = CardcheckFixture;

// Reads the console until `want` bytes came or a generous deadline passed.
std::string read_console(CUsbObject& usb, size_t want)
{
    std::string got;
    char buffer[64];
    // Bytes gathered so far stay in got between attempts. On a timeout the partial text is
    // returned, so the caller's comparison shows what did arrive.
    platform::test::wait_until(
        [&] {
            while (got.size() < want) {
                const uint32_t n = usb.UsbConsoleRead(buffer, sizeof buffer);
                if (n == 0)
                    return false;
                got.append(buffer, n);
            }
            return true;
        },
        20s);
    return got;
}

TEST_F(CardcheckUsb, WithNeitherFamilyInterface0GivesTheOwnDriversText)
{
    CUsbObject usb(0, true);
    EXPECT_FALSE(usb.attached());
    EXPECT_EQ(usb.mode(), CUsbObject::NONE);
    EXPECT_EQ(usb.error_text(), "DvUsb driver is not loaded.\n");
    EXPECT_EQ(usb.UsbConsoleWrite("x", 1), 0);
}

TEST_F(CardcheckUsb, Interface0AttachesThroughTheMatchTableAndNAboveThroughTheOwnDriver)
{
    sim_device("BirchmontUSB0", {{"Model", "halyard/Quasar"}});
    sim_device("BirchmontUSB1", {{"Model", "usb/PIF"}});
    {
        // The inner scope closes interface 0 before the next object is opened.
        CUsbObject usb(0, false);
        EXPECT_EQ(usb.mode(), CUsbObject::WINDRIVER);
        EXPECT_EQ(usb.GetSessionName(), "'Jungo.BirchmontUSB for halyard'");
    }
    // Interface 2 is the second device present, BirchmontUSB1. With two devices set up, interface
    // 3 below finds none.
    CUsbObject second(2, true);
    ASSERT_TRUE(second.attached()) << second.error_text();
    EXPECT_EQ(second.mode(), CUsbObject::OWN_DRIVER);
    EXPECT_EQ(second.GetSessionName(), "'Dv.BirchmontUSB for PIF'");
    // The write returns 1 for success, not the number of bytes.
    ASSERT_EQ(second.UsbConsoleWrite("ping\r", 5), 1);
    EXPECT_EQ(read_console(second, 5), "ping\r");

    CUsbObject missing(3, false);
    EXPECT_FALSE(missing.attached());
    EXPECT_EQ(missing.error_text().rfind("Failed to locate a suitable USB device\r\nError: ", 0), 0u);
}

TEST_F(CardcheckUsb, TheReaderDropsWhatItCannotPutInTheRingInTime)
{
    sim_device("BirchmontUSB1", {{"Model", "halyard/Quasar"}});
    // Short waits make the reader give up on the held mutex quickly.
    CUsbObject::set_mutex_waits(1ms, 1ms);
    CUsbObject usb(1, true);
    ASSERT_TRUE(usb.attached()) << usb.error_text();
    {
        std::lock_guard hold(usb.ring_mutex());
        ASSERT_EQ(usb.UsbConsoleWrite("lost", 4), 1);
        // Waits for the loss before the lock is released; otherwise the reader could still store
        // the bytes.
        platform::test::wait_until([&] { return usb.dropped_bytes() >= 4; }, 20s);
        EXPECT_EQ(usb.dropped_bytes(), 4u);
    }
    // Longer waits let the second write through. Reading exactly "kept" also shows that nothing of
    // the lost text reached the ring.
    CUsbObject::set_mutex_waits(100ms, 5ms);
    ASSERT_EQ(usb.UsbConsoleWrite("kept", 4), 1);
    EXPECT_EQ(read_console(usb, 4), "kept");
}

}  // namespace
}  // namespace vq::cardcheck::test
