/*
 * Holds the pieces that the engine's reads and downloads share: building command and parameter
 * bytes, reserving the unit, formatting log text and looking up the protect code. Apart from the
 * reserve, nothing here talks to the engine; callers pass the built bytes to the port themselves.
 */
#include "tools/enginedoctor/engine/engine_commands.h"

#include "platform/ini.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vq::enginedoctor {

// Offset and length go out high byte first and keep only their low 24 bits. An offset of 0x001000
// becomes 00 10 00.
std::array<uint8_t, 10> buffer_cdb(uint8_t opcode, uint8_t mode, uint8_t buffer_id, uint32_t offset,
                                   uint32_t length)
{
    return {opcode,
            static_cast<uint8_t>(mode & 0x1F),
            buffer_id,
            static_cast<uint8_t>(offset >> 16),
            static_cast<uint8_t>(offset >> 8),
            static_cast<uint8_t>(offset),
            static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length),
            0};
}

std::array<uint8_t, 32> download_parameters(uint8_t function, const std::array<char, 8>& vendor,
                                            const std::array<char, 16>& product,
                                            const std::array<char, 5>& protect_code)
{
    // The fields fill the block exactly: 3 + 8 = 11, 11 + 16 = 27 and 27 + 5 = 32. Bytes 1 and 2
    // keep the zero they start with.
    std::array<uint8_t, 32> p{};
    p[0] = function;
    std::memcpy(&p[3], vendor.data(), vendor.size());
    std::memcpy(&p[11], product.data(), product.size());
    std::memcpy(&p[27], protect_code.data(), protect_code.size());
    return p;
}

// Pass at least one try: with none, the result is 0 although no reserve was sent.
uint32_t reserve_unit(devif::RecorderPort& port, int tries)
{
    uint32_t status = 0;
    for (int i = 0; i < tries; ++i) {
        status = port.control(devif::SCSI_RESERVE);
        if (status == 0)
            break;
    }
    return status;
}

void hex_dump(EngineLog& log, std::span<const uint8_t> data)
{
    log.AddLine("Addr: 00 01 02 03 04 05 06 07   08 09 0A 0B 0C 0D 0E 0F");
    log.AddLine("====  == == == == == == == ==   == == == == == == == ==");
    // A shorter last row is left out: 40 bytes give rows 0000 and 0010, and the last 8 are not
    // shown.
    for (size_t row = 0; row + 16 <= data.size(); row += 16) {
        const uint8_t* b = data.data() + row;
        log.AddLine(log_text("%04X: %02x %02x %02x %02x %02x %02x %02x %02x   %02x %02x %02x %02x %02x %02x %02x %02x ",
                             static_cast<unsigned>(row), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9],
                             b[10], b[11], b[12], b[13], b[14], b[15]));
    }
}

std::string log_text(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

std::string c_text(const void* data, size_t max)
{
    const char* s = static_cast<const char*>(data);
    // The bound matters because a field filled to its end has no NUL.
    return std::string(s, strnlen(s, max));
}

bool engine_protect_code(EngineType type, const std::filesystem::path& settings, std::array<char, 5>* code,
                         std::string* why)
{
    // Blanks go in first, so they are what the type without a code sends and what a caller finds
    // after a failure.
    code->fill(' ');
    if (type == ENGINE_PF_R3051VI)
        return true;
    const std::string key = "Protect Code " + std::to_string(int(type));
    const std::string value = platform::profile_string("General", key, "", settings);
    if (value.empty() || value.size() > code->size()) {
        *why = log_text("%s \"%s\" (section \"General\" of %s) for engine type %d",
                        value.empty() ? "No protect code" : "A protect code longer than 5 characters in", key.c_str(),
                        settings.filename().c_str(), int(type));
        return false;
    }
    // Shorter codes are padded on the right, so "AB" is sent as "AB" and three spaces.
    set_header_text(*code, value);
    return true;
}

}  // namespace vq::enginedoctor
