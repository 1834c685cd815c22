/*
 * Sends an engine file to the engine and logs each stage. The order is strict: protect code, file
 * checks, opening the port, ready test, reserve, start, pieces, complete, release. Faults in the
 * file are found before the port is opened, and once the unit is reserved the paths out all pass
 * through the release. The header supplies the buffer id, vendor and product for the commands,
 * while the protect code sent comes from the settings file; the one in the header is only logged.
 */
#include "tools/enginedoctor/engine/engine_download.h"

#include "tools/devif/recorder_port.h"
#include "tools/enginedoctor/engine/engine_file_header.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

namespace vq::enginedoctor {

CEngineFirmwareDownload::CEngineFirmwareDownload(EngineLog& log, EngineType type, std::filesystem::path settings,
                                                 std::string device)
    : log_(log), type_(type), settings_(std::move(settings)), device_(std::move(device))
{
}

// The closing lines are logged whatever happened, so callers must go by the return value. A null
// path gives false.
bool CEngineFirmwareDownload::Run(EngineDownloadKind kind, const std::string* path, const EngineProgress& progress)
{
    log_.AddLine(" ");
    log_.AddLine(kind == EngineDownloadKind::Firmware ? "==== Begin firmware download ===="
                                                      : "==== Begin engine system data download ====");
    bool ok = false;
    std::array<char, 5> protect_code{};
    std::string why;
    // The code is looked up before the path is considered, so a missing code is logged even when
    // no file was chosen.
    if (!engine_protect_code(type_, settings_, &protect_code, &why)) {
        log_.AddLine(why + "; download stopped");
    } else if (path) {
        log_.AddLine("Prepare to download: " + *path);
        ok = download(*path, protect_code, progress);
    }
    log_.AddLine("==== Download complete ====");
    log_.AddLine(" ");
    return ok;
}

// Uses the same lookup as Run and drops the code and the reason, so both apply one rule. Nothing
// is logged here.
bool CEngineFirmwareDownload::HasProtectCode() const
{
    std::array<char, 5> code{};
    std::string why;
    return engine_protect_code(type_, settings_, &code, &why);
}

bool CEngineFirmwareDownload::download(const std::string& path, const std::array<char, 5>& protect_code,
                                       const EngineProgress& progress)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        log_.AddLine(log_text("Failed with error(%d) to open: %s", errno, path.c_str()));
        return false;
    }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        log_.AddLine(log_text("Failed with error(%d) to read: %s", errno, path.c_str()));
        return false;
    }
    ENGINE_FILE_HEADER h;
    // Read on its own first so that the header's fields reach the log even when the full check
    // below refuses the file.
    if (!read_engine_header(file, &h)) {
        log_.AddLine("Mismatch reading image header!\n");
        return false;
    }
    log_.AddLine(log_text("Image Length:  %d", int(h.image_length)));
    log_.AddLine("Image Version: " + c_text(h.version.data(), h.version.size()));
    log_.AddLine("Explanation:   " + c_text(h.explanation.data(), h.explanation.size()));
    log_.AddLine("Vendor ID:     " + c_text(h.vendor.data(), h.vendor.size()));
    log_.AddLine("ProductID:     " + c_text(h.product.data(), h.product.size()));
    log_.AddLine("ProtectCode:   " + c_text(h.protect_code.data(), h.protect_code.size()));
    if (h.buffer_offset != 0)
        log_.AddLine(log_text("Warning: buffer offset not 0, it is %d", int(h.buffer_offset)));
    // The whole file is checked before the engine hears of it.
    std::string why;
    if (!check_engine_file(file, &h, &why)) {
        log_.AddLine(why);
        return false;
    }

    uint32_t error = 0;
    devif::RecorderPort port = devif::RecorderPort::open(device_, &error);
    if (!port.is_open()) {
        log_.AddLine(log_text("Failed to open %s; Error code(%d)", device_.c_str(), int(error)));
        return false;
    }
    // Starting at 1 makes the loop run; it ends at the first ready answer or after three tries.
    uint32_t status = 1;
    for (int i = 0; i < 3 && status != 0; ++i) {
        status = port.test_unit_ready();
        if (status)
            log_.AddLine(log_text("TestUnitReady returned: 0x%08x", status));
    }
    if (status)
        return false;
    if (port.control(devif::SCSI_RESERVE) != 0) {
        log_.AddLine("Failed issuing ReserveUnit");
        return false;
    }
    // The transfer sits in a lambda so that its early returns still reach release_unit below. A
    // return placed outside it after the reserve would leave the engine reserved.
    const bool ok = [&] {
        const auto start = download_parameters(DOWNLOAD_START, h.vendor, h.product, protect_code);
        if (const uint32_t s = port.command_out(buffer_cdb(WRITE_BUFFER, BUFFER_MODE_VENDOR, h.buffer_id, 0, 32), start)) {
            log_.AddLine(log_text("Failed issuing Start Download, Error Code(0x%x)", s));
            return false;
        }
        // The range counts the header too, so it can be one more than the number of pieces but
        // never less. A file of 10000 bytes gives 3 for its 3 pieces; one of 4608 bytes gives 2
        // for a single piece, and the last progress call closes the gap.
        const int range = static_cast<int>(file.size() / ENGINE_DOWNLOAD_PIECE + 1);
        if (progress)
            progress(0, range);
        std::vector<uint8_t> piece;
        int step = 0;
        for (size_t at = ENGINE_FILE_HEADER_SIZE; at < file.size(); at += ENGINE_DOWNLOAD_PIECE) {
            const size_t n = std::min<size_t>(ENGINE_DOWNLOAD_PIECE, file.size() - at);
            // Offsets count from the start of the image, so the first piece goes to 0 although it
            // lies at byte 512 of the file.
            const uint32_t offset = static_cast<uint32_t>(at - ENGINE_FILE_HEADER_SIZE);
            piece.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at + n));
            // The piece's XOR travels as one extra byte and is counted in the command's length. A
            // full piece is sent as 4097 bytes, yet the next offset is only 4096 further on.
            piece.push_back(xor_bytes(piece));
            const auto cdb = buffer_cdb(WRITE_BUFFER, BUFFER_MODE_DOWNLOAD, h.buffer_id, offset,
                                        static_cast<uint32_t>(piece.size()));
            if (const uint32_t s = port.command_out(cdb, piece)) {
                log_.AddLine(log_text("Failed writing buffer at offset %d, code(0x%x)", int(offset), s));
                return false;
            }
            if (progress)
                progress(++step, range);
        }
        const auto done = download_parameters(DOWNLOAD_COMPLETE, h.vendor, h.product, protect_code);
        if (const uint32_t s = port.command_out(buffer_cdb(WRITE_BUFFER, BUFFER_MODE_VENDOR, h.buffer_id, 0, 32), done)) {
            log_.AddLine(log_text("Failed issuing Complete Download, Error Code(0x%x)", s));
            return false;
        }
        // The engine takes the image in; it answers ready once it has.
        for (int i = 0; i < 10; ++i) {
            const uint32_t s = port.test_unit_ready();
            log_.AddLine(log_text("TestUnitReady returns 0x%08X", s));
            // Only the low 20 bits decide, so an answer of 0x00100000 ends the polling as well as
            // 0 does.
            if ((s & 0xFFFFF) == 0)
                break;
        }
        if (progress)
            progress(range, range);
        return true;
    }();
    release_unit(port);
    return ok;
}

}  // namespace vq::enginedoctor
