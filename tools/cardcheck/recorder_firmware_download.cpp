/*
 * Loads an S-record firmware file into a SCSI recorder, one block per WRITE BUFFER command.
 * Download frames the run with log lines, and Send does the work in a fixed order: read the file,
 * pick the store from its name, open the device, check its status, then write. Nothing is written
 * until the status allows it and the records of the whole file have been checked. The final block
 * carries a flag of its own, so the loop must always end with a block shorter than the full size.
 */
#include "tools/cardcheck/recorder_firmware_download.h"

#include "tools/cardcheck/card_diag_doc.h"
#include "tools/cardcheck/srecord_file.h"
#include "tools/devif/recorder_port.h"

#include <cctype>
#include <filesystem>
#include <vector>

namespace vq::cardcheck {

namespace {

// The recorder tool's message buffer holds 324 characters with its terminator.
std::string cut(std::string text)
{
    if (text.size() > 323)
        text.resize(323);
    return text;
}

// Only the text is lowered, so the prefix has to be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

}  // namespace

// Just the first three letters count: "Application.s19" and "APP2.txt" both give the application
// store.
int firmware_store(std::string_view file_name)
{
    if (starts_with_nocase(file_name, "app"))
        return STORE_APPLICATION;
    if (starts_with_nocase(file_name, "boo"))
        return STORE_BOOT;
    if (starts_with_nocase(file_name, "dia"))
        return STORE_DIAGNOSTIC;
    return -1;
}

std::array<uint8_t, 10> write_buffer_cdb(int store, uint32_t block, uint32_t length, bool last)
{
    // The flag is added to the id: a last block for the boot store has 0x04 | 0xC0 = 0xC4, one for
    // the application store 0xC8. Block 2 of a boot file, full and not last, gives 3B 05 04 00 00
    // 02 01 00 00 00.
    uint8_t id = store == STORE_APPLICATION ? 0x08 : static_cast<uint8_t>(store);
    if (last)
        id |= 0xC0;
    return {0x3B,
            0x05,
            id,
            static_cast<uint8_t>(block >> 16),
            static_cast<uint8_t>(block >> 8),
            static_cast<uint8_t>(block),
            static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length),
            0};
}

CRecorderFirmwareDownload::CRecorderFirmwareDownload(FirmwareDownloadHooks hooks, std::string device)
    : hooks_(std::move(hooks)), device_(std::move(device))
{
}

void CRecorderFirmwareDownload::Download(const std::string* path)
{
    hooks_.line(" ");
    hooks_.line("==== Begin firmware download ====");
    // The closing lines follow after a cancelled dialog or a failed Send as well; how it went is
    // told by the lines Send writes.
    if (path)
        Send(*path);
    hooks_.line("==== Firmware download complete ====");
    hooks_.line(" ");
}

bool CRecorderFirmwareDownload::Send(const std::string& path)
{
    hooks_.line(cut(format("Prepare to download: %s", path.c_str())));
    std::vector<uint8_t> file;
    int open_error = 0;
    if (!read_firmware_file(path, &file, &open_error)) {
        hooks_.box(file_error_text(path, open_error));
        hooks_.error(cut(format("Failed to open: %s", path.c_str())));
        return false;
    }
    // Only the last part of the path is used, so a folder called "app" can't choose the store.
    const std::string name = std::filesystem::path(path).filename().string();
    store_ = firmware_store(name);
    switch (store_) {
    case STORE_APPLICATION: hooks_.line("Downloading Application_Storage"); break;
    case STORE_BOOT: hooks_.line("Downloading Boot_Storage"); break;
    case STORE_DIAGNOSTIC: hooks_.line("Downloading Diagnostic_Storage"); break;
    default:
        hooks_.line(" ");
        hooks_.error("Failed to determine firmware type:");
        hooks_.error("  Filename must start with: \"App\", \"Dia\" or \"Boo\"");
        return false;
    }

    uint32_t open_result = 0;
    devif::RecorderPort recorder = devif::RecorderPort::open(device_, &open_result);
    if (!recorder.is_open()) {
        hooks_.error(cut(format("Failed to open %s; Error code(%d)", device_.c_str(), static_cast<int>(open_result))));
        return false;
    }
    std::vector<uint8_t> status(1024, 0);
    if (const uint32_t e = recorder.mode_sense(RECORDER_STATUS_PAGE, status)) {
        hooks_.error(format("The attempt to read the recorder's status failed. Status(0x%08x)", e));
        return false;
    }
    // Exposing, downloading an image and a failed setter end the command before any write. Film
    // handling and an earlier failed code download are only reported, so such a recorder can still
    // be loaded.
    if (status[10] & 0x01) {
        hooks_.error("Cannot do download while recorder is exposing");
        return false;
    }
    if (status[10] & 0x04) {
        hooks_.error("Cannot do download while recorder is downloading an image");
        return false;
    }
    if (status[10] & 0x08)
        hooks_.line("Recorder is handling film.");
    if (status[11] & 0x01)
        hooks_.line("Code download failed");
    if (status[11] & 0x02) {
        hooks_.error("Setter has failed.");
        return false;
    }

    const int range = static_cast<int>(file.size() / RECORDER_BLOCK);
    if (hooks_.progress)
        hooks_.progress(0, range);
    uint64_t total = 0;
    bool ok = false;
    for (uint32_t block = 0;; ++block) {
        const size_t at = size_t{block} * RECORDER_BLOCK;
        // The subtraction can't wrap, because the loop ends at the first block that isn't full.
        // 150000 bytes go as 65536, 65536 and 18928; exactly 131072 bytes go as two full blocks
        // and then an empty one that carries the last flag.
        const size_t n = std::min(RECORDER_BLOCK, file.size() - at);
        if (block == 0) {
            // The test for n comes first, so an empty file is refused before file[0] is read.
            if (n == 0 || (file[0] != 'S' && file[0] != 's')) {
                hooks_.error("Buffer format not recognized");
                break;
            }
            // Firmware goes nowhere unless every record of it is sound.
            std::string reason;
            if (!check_srecords(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), &reason)) {
                hooks_.error(cut(srecord_refusal(reason)));
                break;
            }
        }
        const bool last = n < RECORDER_BLOCK;
        const auto cdb = write_buffer_cdb(store_, block, static_cast<uint32_t>(n), last);
        // A failed command ends the loop at once, so after it no block with the last flag is sent.
        if (const uint32_t e = recorder.command_out(cdb, std::span<const uint8_t>(file.data() + at, n))) {
            hooks_.error(format("Failed writing buffer number %d, code(0x%x)", static_cast<int>(block), e));
            break;
        }
        if (hooks_.progress)
            hooks_.progress(static_cast<int>(block) + 1, range);
        total += n;
        if (last) {
            hooks_.line("End of file reached");
            ok = true;
            break;
        }
    }
    // Reached from every exit of the loop, with total counting only the blocks whose command
    // succeeded. The result is true only once the last block has been accepted.
    hooks_.line(cut(format("Downloaded %d bytes from file %s", static_cast<int>(total), path.c_str())));
    if (hooks_.progress_done)
        hooks_.progress_done();
    return ok;
}

}  // namespace vq::cardcheck
