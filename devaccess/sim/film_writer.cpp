#include "devaccess/sim/film_writer.h"

#include "ccitt.h"
#include "io-callback.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

namespace vq::devsim {

namespace fs = std::filesystem;

namespace {

// The number after "<device>-" in a film folder's name, or 0.
uint32_t film_number(const std::string& name, const std::string& device)
{
    if (name.size() != device.size() + 1 + 6 + 4 || name.compare(0, device.size(), device) != 0 ||
        name[device.size()] != '-')
        return 0;
    uint32_t n = 0;
    for (size_t i = device.size() + 1; i < device.size() + 7; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        n = n * 10 + static_cast<uint32_t>(name[i] - '0');
    }
    return n;
}

// Claims "<device>-<NNNNNN>.txt" with O_EXCL, so two processes never share a number.
int claim_sidecar(const fs::path& folder, const std::string& device, fs::path* path, std::string* base)
{
    std::error_code ec;
    uint32_t next = 1;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        next = std::max(next, film_number(entry.path().filename().string(), device) + 1);
    for (int tries = 0; tries < 1000 && next <= 999999; ++tries, ++next) {
        char name[16];
        std::snprintf(name, sizeof name, "-%06u", next);
        *base = device + name;
        *path = folder / (*base + ".txt");
        int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

size_t append_code(const void* buffer, size_t size, size_t count, void* strip)
{
    try {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        auto* code = static_cast<std::vector<uint8_t>*>(strip);
        code->insert(code->end(), bytes, bytes + size * count);
        return count;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int code_failed(void*)
{
    return 1;  // asked only after a short write
}

int code_flushed(void*)
{
    return 0;
}

// The G4 code (MSB first, no options) of the page's rows, ended by EOFB.
bool g4_strip(const FilmPage& page, std::vector<uint8_t>* strip)
{
    const size_t row = (page.width + 7) / 8;
    if (page.width == 0 || page.width > INT_MAX / 8 || page.raster->size() < row * page.height)
        return false;
    callback_block* block = make_callback_block();
    if (!block)
        return false;
    block->handle = strip;
    block->write = append_code;
    block->error = code_failed;
    block->flush = code_flushed;
    CCITT4* coder = CCitt4_Open_Callback(block, nullptr, 1 << 16, static_cast<int>(page.width),
                                         static_cast<int>(8 * row), nullptr);
    bool ok = coder != nullptr;
    // In batches an int counts, however tall the page.
    constexpr uint32_t kBatch = 1 << 16;
    for (uint32_t y = 0; ok && y < page.height; y += kBatch) {
        const int n = static_cast<int>(std::min(kBatch, page.height - y));
        ok = CCitt4_Encode(coder, n, page.raster->data() + size_t{y} * row, static_cast<int>(row)) == n;
    }
    if (coder)
        ok = CCitt4_Close(coder) == 1 && ok;
    dispose_callback_block(block);
    return ok;
}

bool write_tiff(const fs::path& path, const FilmPage& page, std::string* why)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
        *why = "cannot create " + path.string();
        return false;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // The card takes 1 as exposed (black), as the page rasters hold it.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
    if (page.xres && page.yres) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(page.xres));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(page.yres));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "Veltrane Quenbry simulated recorder");
    // The page is one strip, coded by the project's own G4 coder straight from the raster
    // (libtiff's coder needs a writable copy of every line and is several times slower).
    std::vector<uint8_t> strip;
    const bool ok = g4_strip(page, &strip) &&
                    TIFFWriteRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())) >= 0;
    // The directory goes out at the flush: a film without it is not whole either.
    const bool flushed = TIFFFlush(tif) == 1;
    TIFFClose(tif);
    if (!ok || !flushed)
        *why = "cannot write " + path.string();
    return ok && flushed;
}

// A page that had not failed before fails with the recorder's I/O error.
std::string failed(const std::string& status, const std::string& why)
{
    return status == "ok" ? "failed: I/O error: " + why : status;
}

}  // namespace

bool write_film(const fs::path& folder, FilmPage page, fs::path* film, fs::path* sidecar, std::string* status,
                std::string* error)
{
    film->clear();
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string base;
    const int fd = claim_sidecar(folder, page.device, sidecar, &base);
    if (fd < 0) {
        const int reason = errno;
        sidecar->clear();
        *error = "cannot create a film sidecar in " + folder.string() + ": " + std::strerror(reason);
        *status = failed(page.status, *error);
        return false;
    }
    if (page.raster) {
        // Written aside and renamed, so a film under its name is always whole.
        const fs::path final_path = folder / (base + ".tif");
        const fs::path part = folder / ("." + base + ".tif.part");
        std::string why;
        if (write_tiff(part, page, &why)) {
            fs::rename(part, final_path, ec);
            if (!ec)
                *film = final_path;
            else
                why = "cannot name the film " + final_path.string() + ": " + ec.message();
        }
        if (film->empty()) {
            fs::remove(part, ec);
            page.status = failed(page.status, why);
        }
    }
    std::string text = "job=" + page.job + "\npage=" + std::to_string(page.page) + "\npw=" +
                       std::to_string(page.width) + "\nph=" + std::to_string(page.height) +
                       "\nwindow=" + page.window + "\nfills=" + page.fills + "\n" +
                       (page.media ? "media=" + std::to_string(page.media) + "\n" : std::string()) +
                       (page.placement.empty() ? std::string() : "placement=" + page.placement + "\n") +
                       "status=" + page.status + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed) {
        // A page without its record is not filmed: nothing of it stays.
        *error = "cannot write " + sidecar->string();
        *status = failed(page.status, *error);
        if (!film->empty())
            fs::remove(*film, ec);
        fs::remove(*sidecar, ec);
        film->clear();
        sidecar->clear();
        return false;
    }
    *status = page.status;
    return true;
}

}  // namespace vq::devsim
