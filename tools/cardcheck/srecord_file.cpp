/*
 * Validates S-record text before use. The text is split into lines, and each non-empty line is
 * tested for its type, hex digits, byte count, address size and checksum; the first fault stops
 * the walk and is reported with its line number. A separate test recognises the file name by its
 * last extension.
 */
#include "tools/cardcheck/srecord_file.h"

#include <cctype>
#include <cstdint>

namespace vq::cardcheck {

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Address bytes of each record type; 0 for the type that has none (S4 is reserved).
constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// One record without its line end; empty when it is sound, else what is wrong.
std::string check_record(std::string_view r)
{
    // The size test comes first because r[0] and r[1] are read right after it; the digit test
    // keeps the table index below within 0 to 9.
    if (r.size() < 2 || r[0] != 'S' || r[1] < '0' || r[1] > '9' || r[1] == '4')
        return "not an S-record";
    const int address = kAddressBytes[r[1] - '0'];
    const std::string_view hex = r.substr(2);
    if (hex.size() % 2 != 0)
        return "odd number of hex digits";
    unsigned sum = 0;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return "not a hex digit";
        sum += static_cast<unsigned>(hi * 16 + lo);
    }
    // A bare "S1" passes the even-length test and the loop with no digits at all, so this must
    // come before hex[0] and hex[1] are read.
    if (hex.size() < 2)
        return "no byte count";
    const size_t count = static_cast<size_t>(hex_digit(hex[0]) * 16 + hex_digit(hex[1]));
    // The count leaves out its own byte. "S9030000FC" has 8 digits after the type and count 3, and
    // 2 * (3 + 1) = 8; its bytes 03, 00, 00 and FC add up to 0xFF.
    if (hex.size() != 2 * (count + 1))
        return "length does not match its byte count";
    if (count < static_cast<size_t>(address) + 1)
        return "byte count too small for its address";
    // Count, address, data and checksum add up to 0xFF in their low byte.
    if ((sum & 0xFF) != 0xFF)
        return "bad checksum";
    return {};
}

}  // namespace

bool check_srecords(std::string_view text, std::string* reason)
{
    int records = 0, line = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        // Blank lines are counted too, so the number matches what an editor shows.
        ++line;
        const std::string_view record = text.substr(at, end - at);
        if (!record.empty()) {
            if (std::string fault = check_record(record); !fault.empty()) {
                if (reason)
                    *reason = "line " + std::to_string(line) + ": " + fault;
                return false;
            }
            ++records;
        }
        // CR LF is consumed as one line end; taking the two apart would count each such line
        // twice.
        at = end;
        if (at < text.size() && text[at] == '\r')
            ++at;
        if (at < text.size() && text[at] == '\n')
            ++at;
    }
    if (records == 0) {
        if (reason)
            *reason = "no S-records";
        return false;
    }
    return true;
}

bool is_srecord_name(std::string_view file_name)
{
    const size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    std::string ext;
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char c : file_name.substr(dot))
        ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".srec";
}

}  // namespace vq::cardcheck
