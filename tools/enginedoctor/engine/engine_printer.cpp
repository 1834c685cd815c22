/*
 * Reads an engine's identity, error log and system data over a port opened in the constructor, and
 * reports to the log. The inquiry data fetched there is kept, since the engine type, and with it
 * the log entry size and system data length, is worked out from it. The buffer reads run between a
 * reserve and a release; the plain inquiries do not reserve. Saved system data gets the header
 * that a download checks, with length and XOR taken from the same bytes that are written.
 */
#include "tools/enginedoctor/engine/engine_printer.h"

#include "tools/enginedoctor/engine/engine_file_header.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace vq::enginedoctor {

namespace {

// Four decimal digits as the engine stores a number; what comes before a non-digit.
int four_digits(const uint8_t* at)
{
    // "0123" gives 123, "12A4" gives 12, and a field that starts with a space gives 0.
    int n = 0;
    for (int i = 0; i < 4 && at[i] >= '0' && at[i] <= '9'; ++i)
        n = n * 10 + (at[i] - '0');
    return n;
}

}  // namespace

// Logs the reason itself, so the caller only has to stop.
bool system_data_protect_code(EngineLog& log, EngineType type, const std::filesystem::path& settings,
                              std::array<char, 5>* code)
{
    std::string why;
    if (engine_protect_code(type, settings, code, &why))
        return true;
    log.AddLine(why + "; engine system data not saved");
    return false;
}

CEnginePrinter::CEnginePrinter(EngineLog& log, std::string device_name, std::filesystem::path settings)
    : log_(log), device_(std::move(device_name)), settings_(std::move(settings))
{
    // A failed open is logged and the object still comes into being, but without inquiry data from
    // an engine.
    port_ = devif::RecorderPort::open(device_);
    if (!port_.is_open()) {
        log_.AddLine("No SCSI printers found on system");
        return;
    }
    uint32_t count = 0;
    if (const uint32_t status = port_.inquiry(0, false, inquiry_, &count))
        log_.AddLine(log_text("Failed getting inquiry page 0x%02x; status 0x%08x", 0u, status));
}

EngineType CEnginePrinter::Type() const
{
    // Bytes 16 to 31 of the standard inquiry data hold the product name. The copy from the
    // constructor is used, so no command is sent.
    return engine_type_from_product(c_text(inquiry_.data() + 16, 16));
}

uint32_t CEnginePrinter::system_data_length() const
{
    return engine_is_wide(Type()) ? 16384 : 8192;
}

int CEnginePrinter::ReadProductRevisionLevel()
{
    std::array<uint8_t, 128> page{};
    if (const uint32_t status = port_.inquiry(0, false, page)) {
        log_.AddLine(log_text("Failed getting inquiry page 0x%02x; status 0x%08x", 0u, status));
        return 0;
    }
    // The revision sits in bytes 32 to 35 of the standard inquiry data. A result of 0 can mean a
    // failed inquiry or a field with no leading digit; the log tells them apart.
    const int level = four_digits(&page[32]);
    log_.AddLine(log_text("Product Revision Level: %04d", level));
    return level;
}

int CEnginePrinter::ReadRomVersions()
{
    std::array<uint8_t, 128> page{};
    if (const uint32_t status = port_.inquiry(0xC0, true, page)) {
        log_.AddLine(log_text("Failed getting inquiry page 0x%02x; status 0x%08x", 0xC0u, status));
        return 0;
    }
    int rom2 = 0;
    for (int rom = 1; rom <= 4; ++rom) {
        // The versions lie side by side, four digits each: ROM 1 at byte 26, ROM 2 at 30, ROM 4 at
        // 38. Those that read as 0 are not logged, and ROM 2's is the one returned.
        const int version = four_digits(&page[26 + 4 * (rom - 1)]);
        if (version > 0)
            log_.AddLine(log_text("ROM %d Version: %04d", rom, version));
        if (rom == 2)
            rom2 = version;
    }
    return rom2;
}

int CEnginePrinter::ScsiId()
{
    uint8_t id = 0;
    // Failure is -1 because 0 is a valid SCSI id.
    return port_.scsi_id(&id) == 0 ? id : -1;
}

void CEnginePrinter::DumpErrorLog(const EngineProgress& progress)
{
    if (const uint32_t status = reserve_unit(port_, 3)) {
        log_.AddLine(log_text("Failed issuing Reserve Unit; Error: 0x%02X", status));
        return;
    }
    // Wide engines keep a second 32-byte half with extended text in each entry, which doubles the
    // log's size and the number of blocks to read.
    const uint32_t entry = engine_is_wide(Type()) ? 64 : 32;
    const uint32_t log_size = entry * ENGINE_LOG_ENTRY_COUNT;
    const int steps = static_cast<int>(log_size / ENGINE_LOG_BLOCK);
    if (progress)
        progress(0, steps);
    std::array<uint8_t, ENGINE_LOG_BLOCK> block;
    bool done = false;
    // Every entry in use still ends at the log's size.
    for (uint32_t b = 0; !done && b * ENGINE_LOG_BLOCK < log_size; ++b) {
        const auto cdb = buffer_cdb(READ_BUFFER, BUFFER_MODE_DATA, ENGINE_LOG_BUFFER_ID, b * ENGINE_LOG_BLOCK,
                                    ENGINE_LOG_BLOCK);
        uint32_t count = 0, status = 0;
        // The first block gets three attempts and later ones a single attempt. Clearing the block
        // before each attempt keeps bytes of an earlier read from passing as entries.
        for (int attempt = 0; attempt < (b == 0 ? 3 : 1); ++attempt) {
            block.fill(0);
            status = port_.command_in(cdb, block, &count);
            if (status == 0)
                break;
        }
        if (status) {
            log_.AddLine(log_text("Reading of buffer offset %d failed with status: 0x%02X", int(b), status));
            break;
        }
        if (progress)
            progress(static_cast<int>(b + 1), steps);
        // Only whole entries count: 100 bytes received with 32-byte entries make 3. A count above
        // what the log can hold is treated as no entries.
        uint32_t entries = count / entry;
        if (entries > ENGINE_LOG_ENTRY_COUNT)
            entries = 0;
        if (b == 0) {
            log_.AddLine(" ");
            log_.AddLine("=========== Error LOG Information Dump ===========");
        }
        for (uint32_t e = 0; e < entries; ++e) {
            const uint8_t* at = block.data() + e * entry;
            // An entry that does not begin with N in either case marks the end of the used part;
            // the flag ends the outer loop too.
            if (at[0] != 'N' && at[0] != 'n') {
                done = true;
                break;
            }
            // At most 31 of the 32 bytes are shown, fewer when a NUL comes first.
            log_.AddLine(c_text(at, 31));
            if (entry == 64)
                log_.AddLine("  Extended: " + c_text(at + 32, 31));
        }
    }
    // A failed read and a normal end both arrive here, so the unit is released either way.
    release_unit(port_);
    if (progress)
        progress(steps, steps);
}

void CEnginePrinter::ReadSystemData(bool dump, const std::string* save_path)
{
    std::array<char, 5> protect_code{};
    // Looked up before the reserve, so a missing code stops a save with no command sent and
    // nothing to release. A dump without a path needs no code.
    if (save_path && !system_data_protect_code(log_, Type(), settings_, &protect_code))
        return;
    if (const uint32_t status = reserve_unit(port_, 3)) {
        log_.AddLine(log_text("ReadSystemData failed issuing Reserve Unit; Error: 0x%02X", status));
        return;
    }
    for (uint8_t id : {ENGINE_SYSTEM_BUFFER_ID, ENGINE_LOG_BUFFER_ID}) {
        uint8_t d[4] = {};
        uint32_t count = 0;
        const auto cdb = buffer_cdb(READ_BUFFER, BUFFER_MODE_DESCRIPTOR, id, 0, sizeof d);
        if (const uint32_t status = port_.command_in(cdb, d, &count)) {
            log_.AddLine(log_text("Failed reading Buffer ID %d Descriptor. Status: 0x%08x", id, status));
            // Descriptors are only reported, so a failure here does not stop the read of the data
            // itself.
            continue;
        }
        // The capacity is a big-endian 24-bit number after the first byte: 00 20 00 is 8192.
        const uint32_t capacity = (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | d[3];
        log_.AddLine(log_text("(BR: %d) Buffer ID %xh Descriptor: Offset Border: 0x%02x, Buffer Capacity: %d, 0x%x",
                              int(count), id, d[0], int(capacity), capacity));
    }
    std::vector<uint8_t> data(system_data_length(), 0);
    uint32_t count = 0;
    const auto cdb = buffer_cdb(READ_BUFFER, BUFFER_MODE_DATA, ENGINE_SYSTEM_BUFFER_ID, 0,
                                static_cast<uint32_t>(data.size()));
    if (const uint32_t status = port_.command_in(cdb, data, &count)) {
        log_.AddLine(log_text("Reading of engine system data failed with status: 0x%02X", status));
        release_unit(port_);
        return;
    }
    // Cut to the bytes received, so that the dump and the length and XOR in a saved file leave out
    // the unfilled rest of the buffer.
    data.resize(count);
    if (dump) {
        log_.AddLine(log_text(" ======== Engine System Data dump (bytes read: %d) ========", int(count)));
        hex_dump(log_, data);
    }
    // A dump without a path ends quietly, while a plain save without one is logged as cancelled.
    // With a path, the data is saved whether or not it was dumped.
    if (!dump || save_path) {
        if (!save_path) {
            log_.AddLine("Storage of Engine System Data cancelled at user's request");
        } else {
            log_.AddLine("User selected filename: " + *save_path);
            if (write_system_file(*save_path, data, protect_code))
                log_.AddLine("Engine system data written to " + *save_path);
        }
    }
    release_unit(port_);
}

bool CEnginePrinter::write_system_file(const std::string& path, std::span<const uint8_t> data,
                                       const std::array<char, 5>& protect_code)
{
    ENGINE_FILE_HEADER h;
    h.protect_code = protect_code;
    h.image_length = static_cast<uint32_t>(data.size());
    h.image_xor = xor_bytes(data);
    set_header_text(h.version, "2.9");
    const std::time_t now = std::time(nullptr);
    char when[64] = {};
    ctime_r(&now, when);
    // The C library's text, its NUL, then spaces.
    h.explanation.fill(' ');
    // The time text is normally 25 characters with its newline, so the NUL goes to index 25 and
    // spaces fill 26 to 31. The limit of size minus one always leaves room for the NUL.
    const size_t n = std::min(strnlen(when, sizeof when), h.explanation.size() - 1);
    std::memcpy(h.explanation.data(), when, n);
    h.explanation[n] = '\0';
    h.buffer_id = ENGINE_SYSTEM_BUFFER_ID;
    h.buffer_offset = 0;
    set_header_text(h.vendor, "RUZ");
    // Copied as raw bytes, so the file carries the product name exactly as the engine gave it.
    std::memcpy(h.product.data(), inquiry_.data() + 16, h.product.size());
    const auto header = write_engine_header(h);

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        log_.AddLine(log_text("Failed with error(%d) to open: %s", errno, path.c_str()));
        return false;
    }
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
              std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Kept now because fclose can change errno before the message is written.
    const int error = ok ? 0 : errno;
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here after
    // both writes seemed to succeed.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        errno = errno ? errno : EIO;
    }
    if (!ok) {
        // A cut file would download as something else later; a device chosen as the file stays.
        log_.AddLine(log_text("Failed with error(%d) writing %s", error ? error : errno, path.c_str()));
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec))
            std::filesystem::remove(path, ec);
    }
    return ok;
}

void CEnginePrinter::DumpInquiry(int page)
{
    // Page 0 comes from the data kept by the constructor; other pages are asked for afresh.
    if (page == 0) {
        log_.AddLine(" ");
        log_.AddLine("Dumping Inquiry Page 0");
        hex_dump(log_, inquiry_);
        return;
    }
    std::array<uint8_t, 128> data{};
    uint32_t count = 0;
    if (const uint32_t status = port_.inquiry(static_cast<uint8_t>(page), true, data, &count)) {
        log_.AddLine(log_text("Failed getting inquiry page 0x%02x; status 0x%08x", unsigned(page), status));
        return;
    }
    log_.AddLine(" ");
    log_.AddLine(log_text("Dumping Inquiry Page 0x%02x, length %d", unsigned(page), int(count)));
    // Limited to the buffer, as the count comes from the port. hex_dump then shows whole rows
    // only, so a page of 40 bytes shows 32.
    hex_dump(log_, std::span<const uint8_t>(data.data(), std::min<size_t>(count, data.size())));
}

}  // namespace vq::enginedoctor
