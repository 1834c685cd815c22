/*
 * Checks how recorder results are packed, named and returned. The first tests feed fixed codes and
 * bytes to the result, error table and mode list functions; one of them also runs sg_decode_sense
 * on sense data built from the error table and compares its wording. The fixture's tests then make
 * the same kind of calls through a RecorderPort, once on a simulated recorder with a fault set
 * before opening, and once on a port that failed to open.
 */
#include "tools/devif/recorder_errors.h"
#include "tools/devif/recorder_port.h"

#include "devaccess/sim/tests/sim_test_support.h"
#include "platform/scsi_generic.h"
#include "platform/system_error.h"
#include "platform/tests/peer_tool.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <set>

namespace vq::devif {
namespace {

using Bytes = std::vector<uint8_t>;
namespace p = vq::platform;

TEST(RecorderResults, MaskedTo24BitsAndUnitAttentions)
{
    // The class of the error survives in the top digit of the 24 bits: a system error 0xA3 becomes
    // 0x3000A3 and a transport error 1 becomes 0x100001, while a check condition keeps its sense
    // code unchanged.
    EXPECT_EQ(tool_result(p::SCSI_ERROR_CHECK | 0x062900), 0x062900u);
    EXPECT_EQ(tool_result(p::SCSI_ERROR_SYSTEM | 0xA3), 0x3000A3u);
    EXPECT_EQ(tool_result(p::SCSI_ERROR_TRANSPORT | 0x0001), 0x100001u);
    for (uint32_t r : {0x062900u, 0x063F00u, 0x063F03u})
        EXPECT_TRUE(is_unit_attention(r));
    EXPECT_FALSE(is_unit_attention(0x063F01));
    EXPECT_EQ(recorder_name(2), "DorvaneScsiPrinter2");
}

TEST(RecorderErrors, TablesAndUnknownResults)
{
    EXPECT_EQ(scsiprobe_errors().size(), 83u);
    EXPECT_EQ(enginereport_errors().size(), 81u);
    std::set<uint16_t> ids;
    // A set drops duplicates, so its size equals the row count only if no two rows share a string
    // id.
    for (const auto& row : scsiprobe_errors())
        ids.insert(row.string_id);
    EXPECT_EQ(ids.size(), 83u) << "every row has its own string";
    const struct {
        uint32_t code;
        const char* text;
    } rows[] = {
        {0x062900, "E717 Power on, reset, or bus device reset occurred."},
        {0x0980FF, "E702 Engine is in the off line condition.."},
        {0x300011, "The selected device is busy."},
        {0x100007, "The inquiry command failed on the recorder"},
        {0x000000, "No Additional Sense Information"},
        {0x6, "Unknown Error # 0x6"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(recorder_error_text(scsiprobe_errors(), r.code), r.text);
    // The same code is known to one tool's table and unknown to the other's, so a lookup must use
    // the table of the tool that reports it.
    EXPECT_EQ(recorder_error_text(scsiprobe_errors(), 0x098083).substr(0, 4), "E043");
    EXPECT_EQ(recorder_error_text(enginereport_errors(), 0x098083), "Unknown Error # 0x98083");
}

// The mode parameter list as the SCSI standard lays out a MODE SELECT(10) list.
TEST(RecorderLists, ModeParameterListFollowsTheStandardLayout)
{
    const Bytes page = {0x1E, 4, 1, 2, 3, 4};
    const Bytes list = mode_parameter_list(page);
    ASSERT_EQ(list.size(), 8u + 8u + page.size());
    EXPECT_EQ(Bytes(list.begin(), list.begin() + 6), Bytes(6, 0)) << "mode data length, medium, flags";
    EXPECT_EQ((list[6] << 8) | list[7], 8) << "block descriptor length";
    EXPECT_EQ(Bytes(list.begin() + 8, list.begin() + 13), Bytes(5, 0)) << "density and block count";
    // The length is three bytes, high byte first: 512 is 0x000200, so bytes 13, 14 and 15 hold 0,
    // 2 and 0. The page itself starts right after, at 8 + 8 = 16.
    EXPECT_EQ((list[13] << 16) | (list[14] << 8) | list[15], 512) << "block length";
    EXPECT_EQ(Bytes(list.begin() + 16, list.end()), page);
}

// The standard's names of the additional sense codes in the error table.
const std::map<int, std::string> T10_NAMES = {
    {0x0000, "No additional sense information"},
    {0x0401, "Logical unit is in process of becoming ready"},
    {0x4700, "SCSI parity error"},
    {0x1A00, "Parameter list length error"},
    {0x2000, "Invalid command operation code"},
    {0x2400, "Invalid field in cdb"},
    {0x2500, "Logical unit not supported"},
    {0x2600, "Invalid field in parameter list"},
    {0x2601, "Parameter not supported"},
    {0x2602, "Parameter value invalid"},
    {0x2C00, "Command sequence error"},
    {0x2900, "Power on, reset, or bus device reset occurred"},
    {0x3F00, "Target operating conditions have changed"},
    {0x3F03, "Inquiry data has changed"},
    {0x4E00, "Overlapped commands attempted"},
};

// Sense data packed as 0xKKAAQQ, checked against sg3-utils' decoder on the same bytes.
TEST(RecorderResults, SensePackingAgreesWithSgDecodeSense)
{
    if (std::system("command -v sg_decode_sense >/dev/null 2>&1") != 0)
        VQ_PEER_MISSING("sg_decode_sense (sg3-utils)");
    // Indexed by the sense key, in the peer's own spelling, because the text is searched for with
    // its case kept.
    static const char* const keys[16] = {"No Sense",     "Recovered Error", "Not Ready",      "Medium Error",
                                         "Hardware Error", "Illegal Request", "Unit Attention", "Data Protect",
                                         "Blank Check",  "Vendor specific", "Copy Aborted",   "Aborted Command",
                                         "Equal",        "Volume overflow", "Miscompare",     "Completed"};
    int checked = 0;
    for (const auto& row : scsiprobe_errors()) {
        // A sense key is at most 0xF, so a sense code stays below 0x100000: 0x0980FF >> 20 is 0
        // and is checked, 0x300011 >> 20 is 3 and is skipped. The same bound keeps keys[key]
        // inside its 16 entries.
        if (row.code >> 20)
            continue;  // the driver's own classes carry no sense
        // 0x062900 splits into key 6, asc 0x29 and ascq 0.
        const uint8_t key = uint8_t(row.code >> 16), asc = uint8_t(row.code >> 8), ascq = uint8_t(row.code);
        // Both sense formats must pack to the same code though the fields lie apart: descriptor
        // format (0x72) has key, asc and ascq in bytes 1 to 3, fixed format (0x70) has them in
        // bytes 2, 12 and 13. The 10 in byte 7 of the fixed form is the additional length, 8 + 10
        // = 18 bytes in all.
        for (bool descriptor : {false, true}) {
            Bytes sense = descriptor ? Bytes{0x72, key, asc, ascq, 0, 0, 0, 0}
                                     : Bytes{0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0};
            uint32_t packed = 0;
            ASSERT_TRUE(pack_sense(sense, &packed));
            EXPECT_EQ(packed, row.code);
            std::string command = "sg_decode_sense";
            for (uint8_t b : sense) {
                // A space, two hex digits and the terminating null fill the four bytes exactly.
                char hex[4];
                std::snprintf(hex, sizeof hex, " %02x", b);
                command += hex;
            }
            FILE* pipe = ::popen(command.c_str(), "r");
            ASSERT_NE(pipe, nullptr);
            std::string out;
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe))
                out += buffer;
            ::pclose(pipe);
            EXPECT_NE(out.find(std::string("Sense key: ") + keys[key]), std::string::npos) << out;
            // The peer names standard codes in words and vendor ones in numbers.
            char asc_text[16], ascq_text[16];
            std::snprintf(asc_text, sizeof asc_text, "ASC=%02x", asc);
            std::snprintf(ascq_text, sizeof ascq_text, "ASCQ=%02x", ascq);
            auto lower = [](std::string s) {
                for (char& c : s)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
                return s;
            };
            // The peer's output is compared in lower case, so its capitals and those of the names
            // below do not matter.
            const std::string peer = lower(out);
            // Three forms are accepted: numbers, where the ASCQ must then match too; the component
            // wording, for asc 0x40 with ascq from 0x80; and otherwise a name from T10_NAMES.
            if (peer.find(lower(asc_text)) != std::string::npos) {
                EXPECT_NE(peer.find(lower(ascq_text)), std::string::npos) << out;
            } else if (asc == 0x40 && ascq >= 0x80) {
                char component[48];
                std::snprintf(component, sizeof component, "diagnostic failure on component [0x%02x]", ascq);
                EXPECT_NE(peer.find(component), std::string::npos) << out;
            } else {
                const auto name = T10_NAMES.find((asc << 8) | ascq);
                // A code that the peer names in words but the map lacks stops the test here,
                // before the iterator is dereferenced. A new row in the error table may therefore
                // need an entry in T10_NAMES.
                ASSERT_NE(name, T10_NAMES.end()) << row.text << " / " << out;
                EXPECT_NE(peer.find("additional sense: " + lower(name->second)), std::string::npos) << out;
            }
            ++checked;
        }
    }
    // Each sense row counts twice, once per format, so more than 100 needs at least 51 such rows;
    // it guards against a loop that skipped nearly everything.
    EXPECT_GT(checked, 100);
    uint32_t packed = 0;
    EXPECT_FALSE(pack_sense(Bytes{0x70, 0}, &packed)) << "too short";
}

class SimRecorderPort : public devsim::test::SimFixture {};

TEST_F(SimRecorderPort, ReadsZeroTheBufferAndMaskResults)
{
    // The fault is used up by one test_unit_ready: the first call below reports 6/0x29/0 as
    // 0x062900 and the second reports 0. The inquiry and mode sense before them succeed without
    // consuming it.
    set_device("", "Faults", "ready-sense=6/0x29/0 count=1");
    RecorderPort recorder = RecorderPort::open("DorvaneScsiPrinter0");
    ASSERT_TRUE(recorder.is_open());
    std::array<uint8_t, 512> buffer;
    // A non-zero fill makes the clearing visible: 128 bytes come back, so byte 300 can be 0 only
    // if the call cleared the rest of the buffer. The fill is repeated before mode_sense for the
    // same reason.
    buffer.fill(0xAA);
    uint32_t count = 0;
    ASSERT_EQ(recorder.inquiry(0xC7, true, buffer, &count), 0u);
    EXPECT_EQ(count, 128u);
    EXPECT_EQ(buffer[1], 0xC7);
    EXPECT_EQ(buffer[300], 0) << "zeroed beyond what came back";
    buffer.fill(0xAA);
    ASSERT_EQ(recorder.mode_sense(0x27, buffer, &count), 0u);
    EXPECT_EQ(buffer[0], 0x27);
    EXPECT_EQ(buffer[count], 0);
    EXPECT_EQ(recorder.test_unit_ready(), 0x062900u);
    EXPECT_EQ(recorder.test_unit_ready(), 0u);
    // A page the recorder lacks: ILLEGAL REQUEST, invalid field in CDB.
    EXPECT_EQ(recorder.mode_sense(0x3A, buffer), 0x052400u);
    const uint8_t block[RASTER_BLOCK] = {};
    EXPECT_TRUE(recorder.write_block(block, 128, 10));
    // The system's inquiry-data query: a recorder whose id the simulation does not give.
    uint8_t id = 0;
    EXPECT_EQ(recorder.scsi_id(&id), p::ERROR_INVALID_FUNCTION);
}

TEST_F(SimRecorderPort, WithoutARecorderEveryCallFailsAsOnAnInvalidHandle)
{
    uint32_t error = 0;
    RecorderPort recorder = RecorderPort::open("DorvaneScsiPrinter9", &error);
    EXPECT_FALSE(recorder.is_open());
    EXPECT_NE(error, 0u);
    std::array<uint8_t, 16> buffer;
    // A closed port reports failure in the form of each call: the plain system code from
    // mode_sense and test_unit_ready, RESULT_INVALID_HANDLE from control, and false from
    // write_block.
    EXPECT_EQ(recorder.mode_sense(0x23, buffer), p::ERROR_INVALID_HANDLE);
    EXPECT_EQ(recorder.test_unit_ready(), p::ERROR_INVALID_HANDLE);
    EXPECT_EQ(recorder.control(SCSI_RESERVE), RESULT_INVALID_HANDLE);
    const uint8_t block[RASTER_BLOCK] = {};
    EXPECT_FALSE(recorder.write_block(block, 1, 1));
}

}  // namespace
}  // namespace vq::devif
