/*
 * Checks the building blocks of a download without an engine: the 512-byte file header and the
 * check of a file against it, the product id lookup, the hex dump, and the bytes of the buffer
 * commands and their parameters. Expected bytes are mostly written out by hand, so an error in the
 * writing code cannot hide in the expectation. The WRITE BUFFER layout is instead compared with
 * what sg_write_buffer prints, and that test depends on the tool being installed.
 */
#include "tools/enginedoctor/engine/engine_commands.h"
#include "tools/enginedoctor/engine/engine_file_header.h"
#include "tools/enginedoctor/engine/engine_type.h"
#include "tools/enginedoctor/engine/tests/engine_test_support.h"

#include "platform/tests/peer_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <unistd.h>

namespace vq::enginedoctor {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a blank-padded field without set_header_text, so that function is tested against
// something other than itself. Text longer than n is cut, and no NUL is stored.
Bytes text_bytes(const char* s, size_t n)
{
    Bytes b(n, ' ');
    for (size_t i = 0; i < n && s[i]; ++i)
        b[i] = uint8_t(s[i]);
    return b;
}

TEST(EngineFileHeader, FieldByFieldAtItsOffsetsAndBack)
{
    ENGINE_FILE_HEADER h;
    // The bytes of each number differ, so a wrong byte order cannot pass: 0x012345 must come out
    // as 01 23 45.
    h.image_length = 0x012345;
    h.image_xor = 0xA5;
    set_header_text(h.version, "2.9");
    set_header_text(h.explanation, "explained");
    h.buffer_id = 0x07;
    h.buffer_offset = 0x0A0B0C;
    set_header_text(h.vendor, "RUZ");
    set_header_text(h.product, "SDP-a2500V");
    set_header_text(h.protect_code, "AB123");
    const auto b = write_engine_header(h);
    ASSERT_EQ(b.size(), 512u);
    const struct {
        size_t at;
        Bytes bytes;
    } fields[] = {
        {0, {0x01, 0x23, 0x45}},
        {3, {0xA5}},
        {4, text_bytes("2.9", 8)},
        {12, text_bytes("explained", 32)},
        {44, {0}},
        {45, {0x07}},
        {46, {0x0A, 0x0B, 0x0C}},
        {49, {0x00, 0x10, 0x00}},
        {52, text_bytes("RUZ", 8)},
        {60, text_bytes("SDP-a2500V", 16)},
        {76, text_bytes("AB123", 5)},
        {81, Bytes(431, 0)},
    };
    size_t covered = 0;
    // Each field must start where the one before ended (0 + 3 = 3, 3 + 1 = 4, 4 + 8 = 12), and the
    // last must end at 512. Together this proves that the table leaves no header byte unchecked.
    for (const auto& f : fields) {
        EXPECT_EQ(Bytes(b.begin() + f.at, b.begin() + f.at + f.bytes.size()), f.bytes) << "offset " << f.at;
        EXPECT_EQ(f.at, covered) << "fields follow each other";
        covered = f.at + f.bytes.size();
    }
    EXPECT_EQ(covered, 512u);

    ENGINE_FILE_HEADER back;
    EXPECT_FALSE(read_engine_header(std::span(b.data(), 80), &back)) << "a download reads 81 bytes";
    ASSERT_TRUE(read_engine_header(std::span(b.data(), 81), &back));
    // Equal although only 81 bytes were read, because the other 431 are zero in both.
    EXPECT_EQ(write_engine_header(back), b);
}

// A file is its 512-byte header and the image the header measures and XORs.
TEST(EngineFileHeader, FileCheckedAgainstItsHeader)
{
    const Bytes image = {1, 2, 4, 8, 0x10, 0xFF};
    ENGINE_FILE_HEADER h;
    h.image_length = uint32_t(image.size());
    h.image_xor = xor_bytes(image);
    // 1 ^ 2 ^ 4 ^ 8 = 0x0F, with 0x10 that is 0x1F, and with 0xFF it is 0xE0.
    EXPECT_EQ(h.image_xor, 0xE0);
    // The image is changed after the header was made, so the header keeps describing the six
    // original bytes. Only the sign of extra counts.
    auto file = [&](const ENGINE_FILE_HEADER& header, int extra) {
        const auto head = write_engine_header(header);
        Bytes f(head.begin(), head.end());
        f.insert(f.end(), image.begin(), image.end());
        if (extra > 0)
            f.push_back(0);
        if (extra < 0)
            f.pop_back();
        return f;
    };
    ENGINE_FILE_HEADER wrong_xor = h;
    wrong_xor.image_xor ^= 0x01;
    const struct {
        const char* name;
        Bytes file;
        const char* why;
    } cases[] = {
        {"exact", file(h, 0), ""},
        {"one byte more", file(h, 1), "Image lengths don't match; File(7) Header(6)"},
        {"one byte less", file(h, -1), "Image lengths don't match; File(5) Header(6)"},
        {"XOR", file(wrong_xor, 0), "Image checksum doesn't match; File(0xe0) Header(0xe1)"},
        {"short header", Bytes(80, 0), "Mismatch reading image header!\n"},
        {"cut in the header", Bytes(300, 0), "Image lengths don't match; File(-212) Header(0)"},
        {"header alone", Bytes(512, 0), ""},
    };
    for (const auto& c : cases) {
        ENGINE_FILE_HEADER read;
        std::string why;
        EXPECT_EQ(check_engine_file(c.file, &read, &why), std::string(c.why).empty()) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

TEST(EngineType, FromTheProductIdWithoutCase)
{
    const struct {
        const char* product;
        EngineType type;
    } cases[] = {
        {"SDP-Eco1630     ", ENGINE_SDP_ECO1630}, {"SDP-a2400", ENGINE_SDP_A2400},
        {"sdp-A2500v XL", ENGINE_SDP_A2500V},    {"PF-R3051Vi", ENGINE_PF_R3051VI},
        {"pf-r3051vi", ENGINE_PF_R3051VI},        {"SDP-a240", ENGINE_SDP_ECO1630},
        {"", ENGINE_SDP_ECO1630},                 {"FT-R3050", ENGINE_SDP_ECO1630},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine_type_from_product(c.product), c.type) << c.product;
    EXPECT_FALSE(engine_is_wide(ENGINE_SDP_A2400));
    EXPECT_TRUE(engine_is_wide(ENGINE_SDP_A2500V));
    EXPECT_TRUE(engine_is_wide(ENGINE_PF_R3051VI));
}

TEST(EngineHexDump, CompleteRowsOnly)
{
    Bytes page(36);
    // Values pass 255 within the second row, where 29 * 9 = 261 shows as 05.
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = uint8_t(i * 9);
    test::LineLog log;
    hex_dump(log, page);
    const std::vector<std::string> expected = {
        "Addr: 00 01 02 03 04 05 06 07   08 09 0A 0B 0C 0D 0E 0F",
        "====  == == == == == == == ==   == == == == == == == ==",
        "0000: 00 09 12 1b 24 2d 36 3f   48 51 5a 63 6c 75 7e 87 ",
        "0010: 90 99 a2 ab b4 bd c6 cf   d8 e1 ea f3 fc 05 0e 17 ",
    };
    EXPECT_EQ(log.lines, expected) << "the last four bytes make no row";
    log.lines.clear();
    // Fifteen bytes are one short of a row, so only the two heading lines remain.
    hex_dump(log, std::span(page.data(), 15));
    EXPECT_EQ(log.lines.size(), 2u);
}

// READ BUFFER(10) as SPC lays it out: opcode, mode (bits 0-4), buffer id, offset and
// allocation length 3 bytes each, big-endian, control.
TEST(EngineCommands, ReadBufferFollowsTheStandardLayout)
{
    // 1280 is 0x000500 and 640 is 0x000280, so both numbers use more than their lowest byte and
    // would show a wrong byte order.
    EXPECT_EQ(buffer_cdb(READ_BUFFER, BUFFER_MODE_DATA, 0x20, 1280, 640),
              (std::array<uint8_t, 10>{0x3C, 0x02, 0x20, 0x00, 0x05, 0x00, 0x00, 0x02, 0x80, 0x00}));
    EXPECT_EQ(buffer_cdb(READ_BUFFER, BUFFER_MODE_DESCRIPTOR, 2, 0, 4),
              (std::array<uint8_t, 10>{0x3C, 0x03, 0x02, 0, 0, 0, 0, 0, 4, 0}));
    EXPECT_EQ(buffer_cdb(READ_BUFFER, BUFFER_MODE_DATA, 2, 0, 16384),
              (std::array<uint8_t, 10>{0x3C, 0x02, 0x02, 0, 0, 0, 0x00, 0x40, 0x00, 0}));
}

// WRITE BUFFER(10) against sg3-utils' own (sg_write_buffer prints the CDB it builds).
TEST(EngineCommands, WriteBufferAgreesWithSgWriteBuffer)
{
    if (std::system("command -v sg_write_buffer >/dev/null 2>&1") != 0)
        VQ_PEER_MISSING("sg_write_buffer (sg3-utils)");
    // Has to be a writable array, because mkstemp puts the real name in place of the X characters.
    char name[] = "/tmp/vq-engine-cdb-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const struct {
        uint8_t mode, id;
        uint32_t offset, length;
    } cases[] = {{5, 0x08, 0, 4097}, {5, 0x02, 8192, 1809}, {1, 0x02, 0, 32}, {5, 0xC0, 0x123456, 1}};
    for (const auto& c : cases) {
        // Only the size matters, since the CDB is compared and not the data. The stream closes at
        // the end of the statement, before the tool reads the file.
        std::ofstream(name, std::ios::binary) << std::string(c.length, 'x');
        char command[256];
        // /dev/null is no SCSI device, so the command itself cannot succeed; its exit status is
        // ignored and only the CDB printed by -vv is used. 2>&1 brings that output into the pipe
        // whichever stream it goes to.
        std::snprintf(command, sizeof command, "sg_write_buffer -vv -m %u -i %u -o %u -l %u -I %s /dev/null 2>&1",
                      c.mode, c.id, c.offset, c.length, name);
        FILE* pipe = ::popen(command, "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(Write buffer cdb: \[([0-9a-f ]+)\])"))) << out;
        const auto cdb = buffer_cdb(WRITE_BUFFER, c.mode, c.id, c.offset, c.length);
        std::string ours;
        // Written in the tool's form, two lowercase digits with single blanks between, so the two
        // can be compared as text.
        for (uint8_t b : cdb) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%s%02x", ours.empty() ? "" : " ", b);
            ours += hex;
        }
        EXPECT_EQ(ours, m[1].str()) << command;
    }
    std::remove(name);
}

TEST(EngineCommands, DownloadParametersLayout)
{
    // Left uninitialized, so set_header_text has to fill each array to its end with blanks for the
    // comparison to hold.
    std::array<char, 8> vendor;
    std::array<char, 16> product;
    std::array<char, 5> code;
    set_header_text(vendor, "RUZ");
    set_header_text(product, "SDP-Eco1630");
    set_header_text(code, "Q7");
    const auto p = download_parameters(DOWNLOAD_COMPLETE, vendor, product, code);
    // The first byte tells a complete (1) from a start (0); the rest has the same layout for both.
    Bytes expected = {1, 0, 0};
    for (const Bytes& part : {text_bytes("RUZ", 8), text_bytes("SDP-Eco1630", 16), text_bytes("Q7", 5)})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(Bytes(p.begin(), p.end()), expected);
}

}  // namespace
}  // namespace vq::enginedoctor
