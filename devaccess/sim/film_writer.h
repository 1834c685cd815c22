// The film of the simulated recorder: "<device>-<NNNNNN>.tif", a 1-bit TIFF of what the
// card received, and its sidecar "<device>-<NNNNNN>.txt" (job, page, pw, ph, window, fills,
// status). A failed page gets the sidecar only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace vq::devsim {

struct FilmPage {
    std::string device, job;
    uint32_t page = 0, width = 0, height = 0, xres = 0, yres = 0;
    std::string window = "-", fills = "-";
    uint32_t media = 0;                        // the spindle or tray selected; 0: none
    std::string placement;                     // where the recorder set-up put it; empty: not said
    std::string status;                        // "ok" or "failed: <reason>"
    std::optional<std::span<const uint8_t>> raster;  // rows of (width + 7) / 8 bytes; none: no film
};

// Takes the next free number in the folder (made when missing). A film that cannot be
// written fails the page with an I/O error, which the sidecar says. False with a message
// when not even the sidecar could be written: nothing of the page is left, and `status`
// is the page's failure all the same. `status` is "ok" only for a film and sidecar written
// whole.
bool write_film(const std::filesystem::path& folder, FilmPage page, std::filesystem::path* film,
                std::filesystem::path* sidecar, std::string* status, std::string* error);

}  // namespace vq::devsim
