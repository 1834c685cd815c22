// Serial ports on a pseudo-terminal pair: the test holds the master end as the device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/system_error.h"
#include "test_support.h"

namespace vq::platform {
namespace {

using test::TempDir;
using test::wait_until;

// Holds the master end of a pseudo-terminal pair, so a test can play the device while the port
// under test opens the slave end by its path. The object must outlive the ports opened on it,
// since closing the master hangs up the line.
class Pty {
public:
    Pty()
    {
        // openpty fills in the slave's device name. A constructor cannot use the ASSERT macros, so
        // a failure here ends the whole test program.
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            std::abort();
        path_ = name;
        // The port opens its own handle; the test's slave handle would keep the line open
        // only to hide a hang-up.
        ::close(slave_);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() { ::close(master_); }
    int master() const { return master_; }
    const std::string& path() const { return path_; }
    // Collects whatever the port has sent so far and returns at once. The master is non-blocking,
    // so read gives -1 when nothing waits, which ends the loop; the result may be empty or only
    // part of a message, so callers add up several calls.
    std::string drain()
    {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(master_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }

private:
    int master_ = -1;
    // Valid only inside the constructor, which closes it before it ends.
    int slave_ = -1;
    std::string path_;
};

// Gives each test its own registry file in a fresh folder. TearDown closes the store before dir_
// is destroyed, as fixture members outlive TearDown.
class Serial : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", (dir_ / "registry.db").c_str(), 1);
        registry_close_store();
    }
    void TearDown() override { registry_close_store(); }
    TempDir dir_;
};

TEST_F(Serial, LineIsRaw2400Baud8N1WithoutFlowControl)
{
    Pty pty;
    auto port = SerialPort::open(pty.path());
    ASSERT_NE(port, nullptr);
    termios line{};
    ASSERT_EQ(::tcgetattr(pty.master(), &line), 0);
    // The slave's settings are what the port set; read them through a second descriptor.
    const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::tcgetattr(fd, &line), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B2400));
    EXPECT_EQ(::cfgetispeed(&line), static_cast<speed_t>(B2400));
    // CSIZE covers several bits, so the masked field is compared with CS8 as a whole instead of
    // being tested for non-zero.
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // No parity, one stop bit (CSTOPB would mean two) and no RTS/CTS handshake.
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    // With VMIN and VTIME both 0, a read takes what is there and returns 0 when nothing is,
    // without waiting. The next test relies on this.
    EXPECT_EQ(line.c_cc[VMIN], 0);
    EXPECT_EQ(line.c_cc[VTIME], 0);
}

TEST_F(Serial, ReadsReturnAtOnceAndBytesPassUnchanged)
{
    Pty pty;
    auto port = SerialPort::open(pty.path());
    ASSERT_NE(port, nullptr);
    char buffer[64];
    EXPECT_EQ(port->read(buffer, sizeof buffer), 0u);  // nothing yet, no wait

    // The length is given because the text holds a zero byte, at which a plain C string would end
    // after four bytes. The carriage return would arrive as a newline if ICRNL were on.
    const std::string from_device("W0\r\n\x00\xff", 6);
    ASSERT_EQ(::write(pty.master(), from_device.data(), from_device.size()), 6);
    std::string got;
    // The bytes may come in several pieces, so each round appends what it got, possibly nothing,
    // until all six are there.
    ASSERT_TRUE(wait_until([&] {
        uint32_t n = port->read(buffer, sizeof buffer);
        got.append(buffer, n);
        return got.size() >= from_device.size();
    }, std::chrono::seconds(10)));
    EXPECT_EQ(got, from_device);

    // Seven bytes, ending in CR LF. With output processing on, a terminal may turn LF into CR LF,
    // and the device would see eight bytes instead.
    const std::string to_device("CM P1\r\n", 7);
    uint32_t written = 0;
    EXPECT_EQ(port->write(to_device.data(), 7, &written), ERROR_SUCCESS);
    EXPECT_EQ(written, 7u);
    std::string seen;
    ASSERT_TRUE(wait_until([&] { seen += pty.drain(); return seen.size() >= 7; }, std::chrono::seconds(10)));
    EXPECT_EQ(seen, to_device);
}

TEST_F(Serial, PurgeDropsWhatWaits)
{
    Pty pty;
    auto port = SerialPort::open(pty.path());
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(::write(pty.master(), "stale", 5), 5);
    // The bytes must have reached the slave's input queue before the purge, or they could arrive
    // after it and be read below. FIONREAD counts them through another descriptor without taking
    // any.
    ASSERT_TRUE(wait_until([&] {
        int waiting = 0;
        const int fd = ::open(pty.path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ::ioctl(fd, FIONREAD, &waiting);
        ::close(fd);
        return waiting == 5;
    }, std::chrono::seconds(10)));
    port->purge();
    char buffer[8];
    EXPECT_EQ(port->read(buffer, sizeof buffer), 0u);
}

TEST_F(Serial, MissingBusyAndUnknownPortsFailClearly)
{
    uint32_t error = 0;
    // Starts at a value other than the expected one, so the check below proves that the failed
    // open stored the step.
    SerialStep step = SerialStep::Configure;
    EXPECT_EQ(SerialPort::open((dir_ / "no-such-tty").string(), &error, &step), nullptr);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(step, SerialStep::Open);

    Pty pty;
    auto first = SerialPort::open(pty.path());
    ASSERT_NE(first, nullptr);
    // The first port is still held here, so the same path is refused as busy. Destroying that port
    // is what frees the line for the open that follows.
    EXPECT_EQ(SerialPort::open(pty.path(), &error), nullptr);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    first.reset();
    EXPECT_NE(SerialPort::open(pty.path()), nullptr);  // free again once closed

    // Neither a COM name nor a device path, so it is refused by its form.
    EXPECT_EQ(SerialPort::open("LPT1", &error), nullptr);
    EXPECT_EQ(error, ERROR_INVALID_NAME);
    // A file that is no terminal is no port.
    test::TempDir folder;
    const auto plain = folder / "plain";
    std::fclose(std::fopen(plain.c_str(), "w"));
    EXPECT_EQ(SerialPort::open(plain.string(), &error), nullptr);
    EXPECT_NE(error, ERROR_SUCCESS);
}

TEST_F(Serial, ComNamesMapThroughTheRegistryTable)
{
    // With nothing set in the table, COMn stands for ttyS(n-1) and letter case does not matter:
    // com8 gives ttyS7. COM9 has no such default and yields an empty path with an error, while a
    // device path passes through as it is.
    EXPECT_EQ(serial_port_path("COM1"), "/dev/ttyS0");
    EXPECT_EQ(serial_port_path("com8"), "/dev/ttyS7");
    uint32_t error = 0;
    EXPECT_EQ(serial_port_path("COM9", &error), "");
    EXPECT_EQ(error, ERROR_INVALID_NAME);
    EXPECT_EQ(serial_port_path("/dev/ttyUSB3"), "/dev/ttyUSB3");

    Pty pty;
    RegKey key;
    ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, SERIAL_PORTS_KEY, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // A REG_SZ value is stored with its terminating zero, so the zero is added to the string and
    // counted in the size passed below.
    const std::string value = pty.path() + '\0';
    ASSERT_EQ(reg_set_value(key, "COM2", REG_SZ, value.data(), static_cast<uint32_t>(value.size())), ERROR_SUCCESS);
    reg_close_key(key);
    // The table entry takes precedence over the default, which would be /dev/ttyS1. Opening by the
    // COM name follows the same mapping, and the port reports the device path, not the name it was
    // given.
    EXPECT_EQ(serial_port_path("COM2"), pty.path());
    auto port = SerialPort::open("COM2");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->path(), pty.path());
}

}  // namespace
}  // namespace vq::platform
