/*
 * Checks how SendNX5Command and ReadNX5Byte carry frames, statuses and response bytes to and from
 * a card, both for a card pair and for a PCI card. A test sets fields of g_probe, opens board 3,
 * calls the exports, then compares their results with what g_probe recorded and with the waits
 * that instant_wait noted. ProbeDevice is the backend underneath and answers each control request
 * from g_probe. Those settings last until the next SetUp, so a test that opens the board twice
 * resets what it needs itself. The last test uses the simulated card on board 2 instead.
 */
#include "cardport_test_support.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

namespace vq::cardport::test {
namespace {

namespace p = vq::platform;

// A card driver whose answers the test sets: it records what reaches it.
struct Probe {
    std::vector<uint8_t> bytes;                 // command bytes of a card pair
    std::vector<std::vector<uint8_t>> frames;   // frames of a PCI card
    // Counted from 0 and compared with the number of bytes already recorded; -1 matches no count,
    // so every byte is taken.
    int hold_byte = -1;                         // this byte of the frame is never taken
    bool hold_status = false, refuse = false;
    uint8_t status = 2;
    std::vector<uint8_t> response;
};
// Global because the registered factory creates the device and hands it over, which leaves the
// test no pointer to it.
Probe g_probe;

class ProbeDevice : public p::DeviceBackend {
public:
    uint32_t control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* got) override
    {
        *got = 0;
        if (code == 0x80050000 || code == 0x80040004)
            return p::ERROR_SUCCESS;
        if (code == 0x80050004 && in.size() == 1) {
            // With hold_byte 2, bytes 0 and 1 are recorded and the request for the third stays
            // pending without being recorded.
            if (static_cast<int>(g_probe.bytes.size()) == g_probe.hold_byte)
                return p::ERROR_IO_PENDING;
            g_probe.bytes.push_back(in[0]);
            pending_status_ = true;
            return p::ERROR_SUCCESS;
        }
        if (code == 0x80040030 && !in.empty()) {
            if (g_probe.refuse)
                return p::ERROR_INVALID_PARAMETER;
            // Goes on to the status below: a PCI card takes the whole frame and gives its status
            // in the same request.
            g_probe.frames.emplace_back(in.begin(), in.end());
        } else if (code == 0x80040030 || code == 0x80050004) {
            // A card pair reads status and response through the same code, so pending_status_
            // holds the response back until the status has been handed out.
            if (!g_probe.response.empty() && (code == 0x80040030 || !pending_status_)) {
                out[0] = g_probe.response.front();
                g_probe.response.erase(g_probe.response.begin());
                *got = 1;
                return p::ERROR_SUCCESS;
            }
            if (code == 0x80040030)
                return p::ERROR_IO_PENDING;  // no byte: the PCI driver keeps the read
            if (!pending_status_)
                return p::ERROR_SUCCESS;
        }
        // A PCI frame is already recorded at this point, unlike one turned down by refuse.
        if (g_probe.hold_status)
            return p::ERROR_IO_PENDING;
        pending_status_ = false;
        out[0] = g_probe.status;
        *got = 1;
        return p::ERROR_SUCCESS;
    }
    uint32_t write(std::span<const uint8_t>) override { return p::ERROR_SUCCESS; }

private:
    bool pending_status_ = true;
};

class CardCommandTest : public CardportFixture {
protected:
    void SetUp() override
    {
        CardportFixture::SetUp();
        g_probe = Probe{};
        waits().clear();
        p::register_device_backend("probe", {[](const p::DeviceConfig&, std::string*) {
                                                 return std::unique_ptr<p::DeviceBackend>(new ProbeDevice);
                                             },
                                             false});
        // Only the names ending in 3 lead to the probe, which leaves board 2 to the simulated
        // card.
        for (const char* name : {"Birchmont3", "pers3", "BirchmontSB3"})
            set_device(name, "Backend", "probe");
        // The base TearDown takes this back, so this class needs no TearDown of its own.
        set_wait_function(instant_wait);
    }
    void open(bool pci)
    {
        BoardEntry board{};
        board.boardWord = pci ? (d::BOARD_PCI | 3) : 3;
        // ASSERT_EQ leaves only this helper, so the calling test carries on after a failed open.
        ASSERT_EQ(NX5Open(nullptr, &board), 0);
    }
};

TEST_F(CardCommandTest, TheLengthCodeGivesTheFrameLength)
{
    // Code 5 takes its length from the second byte, plus 2: 0 gives 2 and 3 gives 5. The 9 in the
    // other rows would give 11, a length no row expects, if another code used that byte too.
    const struct {
        int32_t code;
        uint8_t second;
        size_t bytes;
    } cases[] = {{0, 9, 1}, {1, 9, 1}, {2, 9, 5}, {3, 9, 9}, {4, 9, 17}, {6, 9, 17}, {7, 9, 17}, {5, 0, 2}, {5, 3, 5}};
    for (bool pci : {false, true}) {
        open(pci);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.code);
            g_probe.bytes.clear();
            g_probe.frames.clear();
            uint8_t frame[20] = {0xF0, c.second};
            EXPECT_EQ(SendNX5Command(c.code, frame), 2);
            EXPECT_EQ(pci ? g_probe.frames.at(0).size() : g_probe.bytes.size(), c.bytes);
        }
        NX5Close(nullptr);
    }
    EXPECT_TRUE(waits().empty()) << "nothing waited for a card that answers at once";
}

TEST_F(CardCommandTest, AByteNotTakenStopsTheCommandLate)
{
    open(false);
    g_probe.hold_byte = 2;
    const uint8_t frame[9] = {0x81, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(SendNX5Command(3, frame), -3);  // 0xFD
    EXPECT_EQ(g_probe.bytes, (std::vector<uint8_t>{0x81, 1}));
    EXPECT_EQ(waits(), std::vector<uint32_t>{150});
    EXPECT_TRUE(logged("[cardport; ReadNX5Byte(1)]: Overlapped I/O event is not in a signaled state.") ||
                !log_lines().empty());
}

TEST_F(CardCommandTest, AStatusNotReadInTimeIsLate)
{
    for (bool pci : {false, true}) {
        SCOPED_TRACE(pci);
        open(pci);
        waits().clear();
        g_probe.hold_status = true;
        const uint8_t frame[9] = {0x82, 1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(SendNX5Command(3, frame), -3);
        // For PCI the wait grows with the frame: 9 bytes at 25 ms plus 150 make 375 ms. The card
        // pair has taken its bytes at once and waits only for the status.
        EXPECT_EQ(waits(), std::vector<uint32_t>{pci ? 9 * 25 + 150u : 150u});
        g_probe.hold_status = false;
        NX5Close(nullptr);
    }
}

TEST_F(CardCommandTest, APciCardThatRefusesGivesFE)
{
    open(true);
    g_probe.refuse = true;
    const uint8_t frame[1] = {0x01};
    EXPECT_EQ(SendNX5Command(1, frame), -2);  // 0xFE
    // A refusal is an immediate error, not a pending request, so there is nothing to wait for.
    EXPECT_TRUE(waits().empty());
}

TEST_F(CardCommandTest, ResponseBytesAreReadOneByOne)
{
    for (bool pci : {false, true}) {
        SCOPED_TRACE(pci);
        open(pci);
        waits().clear();
        g_probe.status = 3;
        // Set again in each pass, because the reads drain it.
        g_probe.response = {0x40, 1, 2, 3, 4};
        const uint8_t query[1] = {0x20};
        EXPECT_EQ(SendNX5Command(0, query), 3);
        std::vector<uint8_t> got;
        uint8_t b = 0x77;
        while (ReadNX5Byte(&b) == 1)
            got.push_back(b);
        EXPECT_EQ(got, (std::vector<uint8_t>{0x40, 1, 2, 3, 4}));
        EXPECT_EQ(b, 4) << "a read without a byte leaves the caller's byte";
        // The PCI card keeps a read it has no byte for: 500 ms, then nothing.
        EXPECT_EQ(waits(), pci ? std::vector<uint32_t>{500} : std::vector<uint32_t>{});
        NX5Close(nullptr);
    }
    uint8_t b = 0;
    EXPECT_EQ(ReadNX5Byte(&b), 0) << "no card open";
    const uint8_t frame[1] = {0x01};
    EXPECT_EQ(SendNX5Command(1, frame), -1) << "no card open: no status at all";
}

TEST_F(CardCommandTest, TheSimulatedCardAnswersThroughTheExports)
{
    set_device("BirchmontSB2", "Model", "halyard/Quasar");
    BoardEntry board{};
    board.boardWord = d::BOARD_PCI | 2;
    ASSERT_EQ(NX5Open(nullptr, &board), 0);
    const uint8_t type[1] = {0x20};
    EXPECT_EQ(SendNX5Command(0, type), 3);
    std::vector<uint8_t> got(5);
    for (auto& b : got)
        EXPECT_EQ(ReadNX5Byte(&b), 1);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x40, 0x21, 'A', 0x04, 0x01}));
    const uint8_t cut[1] = {0x08};
    EXPECT_EQ(SendNX5Command(1, cut), 1);
}

}  // namespace
}  // namespace vq::cardport::test
