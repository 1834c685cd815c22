#include "tiff_peer.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace vq::kz::testing {

namespace {

struct MemoryTiff {
    std::vector<uint8_t> data;
    toff_t position = 0;
};

tsize_t read_proc(thandle_t h, tdata_t buffer, tsize_t size)
{
    auto* m = static_cast<MemoryTiff*>(h);
    if (m->position >= m->data.size())
        return 0;
    size_t n = std::min(static_cast<size_t>(size), m->data.size() - static_cast<size_t>(m->position));
    std::memcpy(buffer, m->data.data() + m->position, n);
    m->position += n;
    return static_cast<tsize_t>(n);
}

tsize_t write_proc(thandle_t h, tdata_t buffer, tsize_t size)
{
    auto* m = static_cast<MemoryTiff*>(h);
    size_t end = static_cast<size_t>(m->position) + static_cast<size_t>(size);
    if (m->data.size() < end)
        m->data.resize(end);
    std::memcpy(m->data.data() + m->position, buffer, static_cast<size_t>(size));
    m->position = end;
    return size;
}

toff_t seek_proc(thandle_t h, toff_t offset, int whence)
{
    auto* m = static_cast<MemoryTiff*>(h);
    toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->position : m->data.size();
    m->position = base + offset;
    return m->position;
}

int close_proc(thandle_t)
{
    return 0;
}

toff_t size_proc(thandle_t h)
{
    return static_cast<MemoryTiff*>(h)->data.size();
}

int map_proc(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}

void unmap_proc(thandle_t, tdata_t, toff_t) {}

thread_local std::string last_error;

void error_handler(const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    last_error = std::string(module ? module : "") + ": " + text;
}

void quiet_handler(const char*, const char*, va_list) {}

TIFF* open(MemoryTiff& m, const char* mode)
{
    TIFFSetErrorHandler(error_handler);
    TIFFSetWarningHandler(quiet_handler);
    m.position = 0;
    return TIFFClientOpen("memory", mode, &m, read_proc, write_proc, seek_proc, close_proc, size_proc, map_proc,
                          unmap_proc);
}

void set_fields(TIFF* tif, int width, int height)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
}

}  // namespace

std::vector<uint8_t> tiff_g4_write_file(const TestPage& page)
{
    MemoryTiff m;
    m.data.reserve(static_cast<size_t>(page.stride) * static_cast<size_t>(page.height) / 8 + 4096);
    TIFF* tif = open(m, "w");
    if (!tif)
        return {};
    set_fields(tif, page.width, page.height);
    const size_t line = static_cast<size_t>(page.width + 7) / 8;
    bool ok;
    if (line == static_cast<size_t>(page.stride)) {
        ok = TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(page.bits.data()),
                                   static_cast<tmsize_t>(page.bits.size())) >= 0;
    } else {
        std::vector<uint8_t> lines(line * static_cast<size_t>(page.height));
        for (int y = 0; y < page.height; ++y)
            std::memcpy(lines.data() + line * static_cast<size_t>(y), page.row(y), line);
        ok = TIFFWriteEncodedStrip(tif, 0, lines.data(), static_cast<tmsize_t>(lines.size())) >= 0;
    }
    TIFFClose(tif);
    if (!ok)
        return {};
    return std::move(m.data);
}

bool tiff_g4_read_file(const std::vector<uint8_t>& file, TestPage& out, std::string* error)
{
    MemoryTiff m;
    m.data = file;
    TIFF* tif = open(m, "r");
    if (!tif)
        return false;
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (out.width != static_cast<int>(width) || out.height != static_cast<int>(height) ||
        out.stride != static_cast<int>((width + 7) / 8))
        out = make_blank_page(static_cast<int>(width), static_cast<int>(height));
    last_error.clear();
    tmsize_t n = TIFFReadEncodedStrip(tif, 0, out.bits.data(), static_cast<tmsize_t>(out.bits.size()));
    TIFFClose(tif);
    if (error)
        *error = last_error;
    return n == static_cast<tmsize_t>(out.bits.size()) && last_error.empty();
}

std::vector<uint8_t> tiff_g4_encode(const TestPage& page)
{
    MemoryTiff m;
    m.data = tiff_g4_write_file(page);
    if (m.data.empty())
        return {};
    TIFF* tif = open(m, "r");
    if (!tif)
        return {};
    std::vector<uint8_t> strip(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
    tmsize_t n = TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tif);
    if (n < 0)
        return {};
    strip.resize(static_cast<size_t>(n));
    return strip;
}

bool tiff_g4_decode(const std::vector<uint8_t>& strip, int width, int height, TestPage& out, std::string* error)
{
    MemoryTiff m;
    TIFF* tif = open(m, "w");
    if (!tif)
        return false;
    set_fields(tif, width, height);
    std::vector<uint8_t> copy = strip;
    bool ok = TIFFWriteRawStrip(tif, 0, copy.data(), static_cast<tmsize_t>(copy.size())) >= 0;
    TIFFClose(tif);
    if (!ok)
        return false;
    out = make_blank_page(width, height);
    return tiff_g4_read_file(m.data, out, error);
}

}  // namespace vq::kz::testing
