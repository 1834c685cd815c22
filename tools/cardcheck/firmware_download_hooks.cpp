/*
 * Forwards a download's messages to whichever hooks are set, and reads the firmware file into
 * memory. An unset hook drops its message, except that errors fall back to the plain log.
 */
#include "tools/cardcheck/firmware_download_hooks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vq::cardcheck {

void FirmwareDownloadHooks::line(const std::string& text) const
{
    if (log)
        log(text);
}

void FirmwareDownloadHooks::error(const std::string& text) const
{
    if (log_error)
        log_error(text);
    else
        line(text);
}

void FirmwareDownloadHooks::box(const std::string& text) const
{
    if (message_box)
        message_box(text);
}

bool read_firmware_file(const std::string& path, std::vector<uint8_t>* bytes, int* error)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = errno;
        return false;
    }
    bytes->clear();
    uint8_t chunk[65536];
    size_t n = 0;
    // fread need not set errno, so it is cleared here; a failed read that leaves it at 0 is
    // reported as EIO. An empty file succeeds with no bytes.
    errno = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + n);
    // The error is settled before fclose, which may change errno.
    const bool failed = std::ferror(f) != 0;
    *error = failed ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(f);
    return !failed;
}

std::string file_error_text(const std::string& path, int error)
{
    return path + " could not be opened: " + std::strerror(error);
}

std::string srecord_refusal(const std::string& reason)
{
    return "Not a valid S-record file (" + reason + "); nothing was sent";
}

}  // namespace vq::cardcheck
