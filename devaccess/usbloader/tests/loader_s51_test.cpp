// The loaders' 8051 code run in s51, whose external memory stands in for the controller's
// registers: each test writes the setup packet and raises the setup flag as the controller's
// core does, answers the loader's steps at the memory writes it stops on (the flag cleared,
// the endpoint armed, the handshake), and reads back what the loader left in memory.
#include "devaccess/usbloader/usb_loader.h"
#include "platform/tests/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vq::usbloader::test {
namespace {

using vq::platform::test::TempDir;

// Where each controller type keeps what the loader touches.
struct Chip {
    const char* name;
    bool fx2;
    const char* hex;
    uint16_t usbcs, usbirq, ep0cs, setupdat, out_buffer, in_buffer, out_count, in_count;
    uint8_t handshake;
};

const Chip kChips[] = {
    {"EZ-USB", false, VQ_LOADER_EZUSB, 0x7FD6, 0x7FAB, 0x7FB4, 0x7FE8, 0x7EC0, 0x7F00, 0x7FC5, 0x7FB5, 0x02},
    {"FX2", true, VQ_LOADER_FX2, 0xE680, 0xE65D, 0xE6A0, 0xE6B8, 0xE740, 0xE740, 0xE68B, 0xE68B, 0x80},
};

std::string hex(unsigned v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", v);
    return text;
}

std::string bytes_text(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (uint8_t b : bytes) {
        char one[8];
        std::snprintf(one, sizeof one, " 0x%02x", b);
        text += one;
    }
    return text;
}

// One control request put to the loader in s51.
struct Session {
    std::vector<uint16_t> stops;  // the register each stop's write went to, in order
    std::string output;
    int code = -1;

    // The bytes s51 dumped from `address` on (its last dump of that address).
    std::vector<uint8_t> dumped(uint16_t address, size_t n) const
    {
        const std::string head = hex(address) + " ";
        const size_t at = output.rfind("\n" + head);
        std::vector<uint8_t> bytes;
        if (at == std::string::npos)
            return bytes;
        std::istringstream line(output.substr(at + 1 + head.size()));
        for (unsigned b = 0; bytes.size() < n && line >> std::hex >> b;)
            bytes.push_back(static_cast<uint8_t>(b));
        return bytes;
    }
};

// Runs a request: `setup` its 8 bytes, `packets` the OUT data packets the host sends, `answered`
// whether the loader is to load IN data before the handshake, `dumps` the memory to read back
// afterwards (address, length; at most 16 bytes each).
Session run(const Chip& chip, const std::vector<uint8_t>& setup, const std::vector<std::vector<uint8_t>>& packets,
            bool answered, const std::vector<std::pair<uint16_t, size_t>>& dumps)
{
    TempDir folder;
    std::ostringstream script;
    script << "fill xram 0 0xffff 0\n";
    script << "set mem xram " << hex(chip.setupdat) << bytes_text(setup) << "\n";
    script << "set mem xram " << hex(chip.usbirq) << " 0x01\n";
    for (uint16_t r : {chip.usbirq, chip.out_count, chip.ep0cs})
        script << "break xram w " << hex(r) << "\n";
    if (chip.in_count != chip.out_count)
        script << "break xram w " << hex(chip.in_count) << "\n";
    script << "run\n";
    // Writing 1 clears the flag in the controller; memory keeps what was written.
    script << "set mem xram " << hex(chip.usbirq) << " 0x00\n";
    for (const auto& packet : packets) {
        script << "run\n";
        if (!packet.empty())
            script << "set mem xram " << hex(chip.out_buffer) << bytes_text(packet) << "\n";
        script << "set mem xram " << hex(chip.out_count) << " " << packet.size() << "\n";
    }
    script << "run\n";
    if (answered)
        script << "run\n";  // the IN count, then the handshake
    for (const auto& [address, n] : dumps)
        script << "dump xram " << hex(address) << " " << hex(address + n - 1) << " 16\n";
    script << "quit\n";
    std::ofstream(folder / "commands") << script.str();

    Session s;
    // A loader that misses a step leaves s51 running: the bound ends it and the test fails.
    s.code = vq::platform::test::run_program({"timeout", "30", VQ_S51, "-t", "8051", chip.hex},
                                             folder / "output", folder / "commands");
    s.output = vq::platform::test::read_text(folder / "output");
    const std::string event = "Event `write' at xram[";
    for (size_t at = s.output.find(event); at != std::string::npos; at = s.output.find(event, at + 1))
        s.stops.push_back(static_cast<uint16_t>(std::stoul(s.output.substr(at + event.size(), 6), nullptr, 16)));
    return s;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

// 0xA3 writes the OUT data into memory from wValue on, packet by packet, and nothing beside.
TEST(UsbLoader, ExternalWriteLandsAtTheRequestsAddress)
{
    struct Case {
        uint16_t address;
        std::vector<size_t> packets;
    } cases[] = {{0x3000, {5}}, {0x2000, {64}}, {0x7A10, {64, 6}}, {0x1F80, {1}}};
    for (const Chip& chip : kChips)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(chip.name) + " at " + hex(c.address));
            std::vector<std::vector<uint8_t>> packets;
            std::vector<uint8_t> data;
            for (size_t n : c.packets) {
                packets.push_back(pattern(n, static_cast<uint8_t>(packets.size() * 50 + 1)));
                data.insert(data.end(), packets.back().begin(), packets.back().end());
            }
            const uint16_t length = static_cast<uint16_t>(data.size());
            const std::vector<uint8_t> setup = {0x40, 0xA3, uint8_t(c.address), uint8_t(c.address >> 8),
                                                0,    0,    uint8_t(length),    uint8_t(length >> 8)};
            std::vector<std::pair<uint16_t, size_t>> dumps = {{static_cast<uint16_t>(c.address - 1), 1},
                                                              {static_cast<uint16_t>(c.address + length), 1},
                                                              {chip.ep0cs, 1}};
            for (size_t at = 0; at < data.size(); at += 16)
                dumps.push_back({static_cast<uint16_t>(c.address + at), std::min<size_t>(16, data.size() - at)});
            const Session s = run(chip, setup, packets, false, dumps);
            ASSERT_EQ(s.code, 0) << s.output;
            std::vector<uint16_t> expected = {chip.usbirq};
            expected.insert(expected.end(), c.packets.size(), chip.out_count);
            expected.push_back(chip.ep0cs);
            EXPECT_EQ(s.stops, expected) << s.output;
            std::vector<uint8_t> written;
            for (size_t at = 0; at < data.size(); at += 16) {
                const size_t n = std::min<size_t>(16, data.size() - at);
                const auto part = s.dumped(static_cast<uint16_t>(c.address + at), n);
                written.insert(written.end(), part.begin(), part.end());
            }
            EXPECT_EQ(written, data) << s.output;
            EXPECT_EQ(s.dumped(c.address - 1, 1), std::vector<uint8_t>{0});
            EXPECT_EQ(s.dumped(c.address + length, 1), std::vector<uint8_t>{0});
            EXPECT_EQ(s.dumped(chip.ep0cs, 1), std::vector<uint8_t>{chip.handshake}) << "the status stage acknowledged";
        }
}

// 0xBB answers two bytes, 0 and the version; any other request stalls the endpoint and
// writes nothing.
TEST(UsbLoader, VersionIsAnsweredAndOtherRequestsStall)
{
    for (const Chip& chip : kChips) {
        SCOPED_TRACE(chip.name);
        const Session version = run(chip, {0xC0, 0xBB, 0, 0, 0, 0, 2, 0}, {}, true,
                                    {{chip.in_buffer, 2}, {chip.in_count, 1}, {chip.ep0cs, 1}, {chip.usbcs, 1}});
        ASSERT_EQ(version.code, 0) << version.output;
        EXPECT_EQ(version.dumped(chip.usbcs, 1), std::vector<uint8_t>{0x02}) << "requests taken over, no disconnect";
        EXPECT_EQ(version.stops, (std::vector<uint16_t>{chip.usbirq, chip.in_count, chip.ep0cs})) << version.output;
        EXPECT_EQ(version.dumped(chip.in_buffer, 2), (std::vector<uint8_t>{0, LOADER_VERSION}));
        EXPECT_EQ(version.dumped(chip.in_count, 1), std::vector<uint8_t>{2});
        EXPECT_EQ(version.dumped(chip.ep0cs, 1), std::vector<uint8_t>{chip.handshake});

        for (const std::vector<uint8_t>& setup : {std::vector<uint8_t>{0x40, 0xA5, 0x00, 0x30, 0, 0, 1, 0},
                                                  std::vector<uint8_t>{0xC0, 0xA3, 0x00, 0x30, 0, 0, 1, 0}}) {
            const Session other = run(chip, setup, {}, false, {{0x3000, 1}, {chip.ep0cs, 1}});
            ASSERT_EQ(other.code, 0) << other.output;
            EXPECT_EQ(other.stops, (std::vector<uint16_t>{chip.usbirq, chip.ep0cs})) << other.output;
            EXPECT_EQ(other.dumped(chip.ep0cs, 1), std::vector<uint8_t>{0x01}) << "stalled";
            EXPECT_EQ(other.dumped(0x3000, 1), std::vector<uint8_t>{0});
        }
    }
}

// What cardport downloads is the code s51 ran: one data record of it at 0, then the end.
TEST(UsbLoader, RecordsCarryTheBuiltCodeAtZero)
{
    for (const Chip& chip : kChips) {
        SCOPED_TRACE(chip.name);
        const auto records = loader_records(chip.fx2);
        ASSERT_EQ(records.size(), 5 + LOADER_BYTES + 5);
        EXPECT_EQ(std::vector<uint8_t>(records.begin(), records.begin() + 5),
                  (std::vector<uint8_t>{LOADER_BYTES & 0xFF, LOADER_BYTES >> 8, 0, 0, 0}));
        EXPECT_EQ(std::vector<uint8_t>(records.end() - 5, records.end()), (std::vector<uint8_t>{0, 0, 0, 0, 1}));
        // Every data byte of the hex file sits at its address in the record.
        std::ifstream in(chip.hex);
        size_t checked = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.size() < 11 || line[0] != ':' || line.substr(7, 2) != "00")
                continue;
            const size_t n = std::stoul(line.substr(1, 2), nullptr, 16);
            const size_t address = std::stoul(line.substr(3, 4), nullptr, 16);
            for (size_t i = 0; i < n; ++i, ++checked)
                ASSERT_EQ(loader_code(chip.fx2)[address + i], std::stoul(line.substr(9 + 2 * i, 2), nullptr, 16))
                    << address + i;
        }
        EXPECT_GT(checked, 100u);
    }
    EXPECT_NE(std::vector<uint8_t>(loader_code(false).begin(), loader_code(false).end()),
              std::vector<uint8_t>(loader_code(true).begin(), loader_code(true).end()));
}

}  // namespace
}  // namespace vq::usbloader::test
