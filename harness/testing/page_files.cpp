#include "page_files.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "ccitt.h"
#include "compsqz.h"
#include "dib.h"
#include "faxhdr.h"
#include "global_memory.h"
#include "jbigcode.h"
#include "memory_stream.h"
#include "pgb_image.h"
#include "pgb_strip_coder.h"

namespace vq::harness::testing {

namespace {

void set_text(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

std::vector<uint8_t> encode(const FaxFileOptions& o, int width, int height, const std::vector<uint8_t>& lines,
                            int lineBytes)
{
    kz::testing::MemoryStream stream;
    callback_block* cb = make_callback_block();
    kz::testing::attach_stream(cb, &stream);
    bool ok = false;
    if (o.compression == 1000) {
        SQZ* s = Sqz_Open_Callback(cb, width, 8 * lineBytes, nullptr);
        ok = s && Sqz_Encode(s, height, lines.data(), lineBytes) == height;
        ok = s && sqz_close(s) == 1 && ok;
    } else if (o.compression == 2000) {
        CCITT4* c = CCitt4_Open_Callback(cb, nullptr, 4096, width, 8 * lineBytes, nullptr);
        ok = c && CCitt4_Encode(c, height, lines.data(), lineBytes) == height;
        ok = c && CCitt4_Close(c) == 1 && ok;
    } else if (o.compression == 2001) {
        jbig_data* j = Jbig_Open_Output_Callback(cb, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 256);
        ok = j && Jbig_Encode(j, height, lines.data(), lineBytes) == height;
        ok = j && Jbig_Close_Output(j) == 1 && ok;
    }
    dispose_callback_block(cb);
    return ok ? stream.data : std::vector<uint8_t>{};
}

}  // namespace

std::vector<uint8_t> make_fax_file(const kz::testing::TestPage& page, const FaxFileOptions& options)
{
    FaxFileOptions o = options;
    if (o.dataWidth == 0)
        o.dataWidth = (static_cast<uint32_t>(page.width) + 31) / 32 * 32;

    FaxHeader h{};
    h.FaxHeaderVersion = o.version;
    h.HeaderSize = o.headerSize;
    set_text(h.JobName, sizeof h.JobName, o.jobName);
    h.PageNumber = o.pageNumber;
    h.NumberOfPages = o.numberOfPages;
    set_text(h.Creator, sizeof h.Creator, "tests");
    h.CreateTime = {49, 43, 13, 28, 5, 101, 4, 178, 0};
    h.ImageWidth = static_cast<uint32_t>(page.width);
    h.ImageHeight = static_cast<uint32_t>(page.height);
    h.DataWidth = o.dataWidth;
    h.Compression = o.compression;
    h.ResolutionMultiplier = 1;
    h.XResolution = o.xResolution;
    h.YResolution = o.yResolution;
    h.LeftMargin = o.margins[0];
    h.RightMargin = o.margins[1];
    h.TopMargin = o.margins[2];
    h.BottomMargin = o.margins[3];
    h.Layer = o.layer;
    h.PSet = o.pset;
    h.ImageNegate = o.imageNegate;
    h.NumDestinations = static_cast<int32_t>(o.destinations.size());
    for (size_t i = 0; i < o.destinations.size() && i < kFaxMaxDestinations; ++i)
        set_text(h.Destination[i], sizeof h.Destination[i], o.destinations[i]);
    set_text(h.Mux, sizeof h.Mux, "mux");

    const int lineBytes = static_cast<int>(((o.dataWidth + 15) & ~15u) / 8);
    std::vector<uint8_t> lines(static_cast<size_t>(lineBytes) * static_cast<size_t>(page.height), 0);
    for (int y = 0; y < page.height; ++y)
        std::memcpy(lines.data() + static_cast<size_t>(y) * static_cast<size_t>(lineBytes), page.row(y),
                    static_cast<size_t>(std::min(lineBytes, page.stride)));
    std::vector<uint8_t> body = o.compression == -1 ? lines : encode(o, page.width, page.height, lines, lineBytes);
    if (o.compression != -1 && body.empty())
        return {};
    h.Size = static_cast<uint32_t>(o.headerSize + body.size());

    std::vector<uint8_t> file(o.headerSize, ' ');
    const char* error = "";
    if (createFaxHeader(reinterpret_cast<char*>(file.data()), file.size(), &h, 1, &error) != static_cast<int>(o.headerSize))
        return {};
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

size_t TiffImage::RowBytes() const
{
    const uint64_t samples = planar == 2 ? 1 : samplesPerPixel;
    return static_cast<size_t>((uint64_t{width} * bitsPerSample * samples + 7) / 8);
}

TiffImage tiff_image_from_page(const kz::testing::TestPage& page, uint16_t photometric)
{
    TiffImage image;
    image.width = static_cast<uint32_t>(page.width);
    image.height = static_cast<uint32_t>(page.height);
    image.photometric = photometric;
    const size_t rowBytes = image.RowBytes();
    image.rows.resize(rowBytes * image.height);
    for (int y = 0; y < page.height; ++y) {
        uint8_t* out = image.rows.data() + static_cast<size_t>(y) * rowBytes;
        std::memcpy(out, page.row(y), rowBytes);
        if (photometric == PHOTOMETRIC_MINISBLACK)
            for (size_t i = 0; i < rowBytes; ++i)
                out[i] = static_cast<uint8_t>(~out[i]);
    }
    return image;
}

namespace {

bool write_image(TIFF* tif, const TiffImage& image, bool hasSubImage, bool reduced)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, image.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, image.compression);
    if (image.compression == COMPRESSION_CCITTFAX4 && image.g4Options != 0)
        TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, image.g4Options);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, image.xResolution);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, image.yResolution);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, image.resolutionUnit);
    if (reduced)
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    if (image.xPosition != 0)
        TIFFSetField(tif, TIFFTAG_XPOSITION, image.xPosition);
    if (image.yPosition != 0)
        TIFFSetField(tif, TIFFTAG_YPOSITION, image.yPosition);
    if (image.page >= 0)
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(image.page), static_cast<uint16_t>(image.pages));
    auto text = [tif](uint32_t tag, const std::string& value) {
        if (!value.empty())
            TIFFSetField(tif, tag, value.c_str());
    };
    text(TIFFTAG_SOFTWARE, image.software);
    text(TIFFTAG_IMAGEDESCRIPTION, image.description);
    text(TIFFTAG_PAGENAME, image.pageName);
    text(TIFFTAG_DOCUMENTNAME, image.documentName);
    text(TIFFTAG_TARGETPRINTER, image.targetPrinter);
    if (image.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> red(256), green(256), blue(256);
        for (int i = 0; i < 256; ++i) {
            red[static_cast<size_t>(i)] = static_cast<uint16_t>(i * 257);
            green[static_cast<size_t>(i)] = static_cast<uint16_t>((255 - i) * 257);
            blue[static_cast<size_t>(i)] = static_cast<uint16_t>(i * 100);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    uint64_t subOffsets[1] = {0};
    if (hasSubImage)
        TIFFSetField(tif, TIFFTAG_SUBIFD, 1, subOffsets);

    const size_t rowBytes = image.RowBytes();
    const uint16_t planes = image.planar == 2 ? image.samplesPerPixel : 1;
    if (image.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)), 0);
        for (uint32_t y = 0; y < image.height; y += 16)
            for (uint32_t x = 0; x < image.width; x += 16)
                if (TIFFWriteTile(tif, tile.data(), x, y, 0, 0) < 0)
                    return false;
    } else {
        const uint32_t rowsPerStrip = image.rowsPerStrip ? image.rowsPerStrip : image.height;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        if (image.missingStrip >= 0 && planes == 1) {
            for (uint32_t y = 0, strip = 0; y < image.height; y += rowsPerStrip, ++strip) {
                const uint32_t rows = std::min(rowsPerStrip, image.height - y);
                if (strip != static_cast<uint32_t>(image.missingStrip) &&
                    TIFFWriteEncodedStrip(tif, strip, const_cast<uint8_t*>(image.rows.data() + y * rowBytes),
                                          static_cast<tmsize_t>(rows * rowBytes)) < 0)
                    return false;
            }
            return TIFFWriteDirectory(tif) != 0;
        }
        for (uint16_t p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < image.height; ++y) {
                const uint8_t* row = image.rows.data() + (static_cast<size_t>(p) * image.height + y) * rowBytes;
                if (TIFFWriteScanline(tif, const_cast<uint8_t*>(row), y, p) < 0)
                    return false;
            }
    }
    return TIFFWriteDirectory(tif) != 0;
}

}  // namespace

bool write_tiff_file(const std::filesystem::path& path, const TiffImage& image, bool bigEndian,
                     const TiffImage* subImage)
{
    TIFF* tif = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
    if (!tif)
        return false;
    bool ok = write_image(tif, image, subImage != nullptr, false);
    if (ok && subImage)
        ok = write_image(tif, *subImage, false, true);
    TIFFClose(tif);
    return ok;
}

// ---------------------------------------------------------------------------------
// PGB files

namespace {

namespace pgb = rasterkit::pgb;

void put_word(uint8_t* p, uint32_t value, bool highByteFirst)
{
    for (int b = 0; b < 4; ++b)
        p[b] = static_cast<uint8_t>(value >> (highByteFirst ? 24 - 8 * b : 8 * b));
}

// The header's keys as a reader takes them: the written block, again at the size the
// header gives when that is larger.
pgb::PgbKeyTable read_keys(const std::vector<uint8_t>& file)
{
    pgb::PgbKeyTable keys;
    size_t size = pgb::kHeaderSizeWritten;
    for (;;) {
        const size_t got = std::min(size, file.size());
        std::string text(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(got));
        if (got == size)
            text.back() = '\0';
        keys = pgb::PgbKeyTable();
        keys.parse_text(text.c_str());
        const int32_t declared = keys.integer(pgb::kHeaderSize);
        if (got == size && declared > static_cast<int32_t>(size) &&
            declared <= static_cast<int32_t>(pgb::kHeaderSizeMax)) {
            size = static_cast<size_t>(declared);
            continue;
        }
        return keys;
    }
}

// The key text, spaces and the trailer over the first `blockSize` bytes of the file.
void write_header(std::vector<uint8_t>& file, size_t blockSize, const pgb::PgbKeyTable& keys)
{
    const std::string text = keys.format();
    std::memset(file.data(), ' ', blockSize);
    std::memcpy(file.data(), text.data(), std::min(text.size(), blockSize - pgb::kTrailerBytes));
    std::memcpy(file.data() + blockSize - pgb::kTrailerBytes, pgb::kTrailer, pgb::kTrailerBytes);
}

struct DibFree {
    void operator()(void* dib) const { rasterkit::global_free(dib); }
};

}  // namespace

bool read_pgb_info(const std::vector<uint8_t>& file, PgbFileInfo* info)
{
    info->keys = read_keys(file);
    if (!pgb::read_layout(info->keys, file.size(), &info->layout))
        return false;
    const pgb::PgbLayout& l = info->layout;
    info->byteCounts.resize(l.strips);
    info->offsets.resize(l.strips);
    for (size_t n = 0; n < l.strips; ++n) {
        info->byteCounts[n] = pgb::table_word(file.data() + l.header_size + 4 * n, l.high_byte_first);
        info->offsets[n] = pgb::table_word(file.data() + l.header_size + 4 * (l.strips + n), l.high_byte_first);
    }
    return true;
}

void set_pgb_key(std::vector<uint8_t>& file, const std::string& line)
{
    pgb::PgbKeyTable keys = read_keys(file);
    const int32_t size = keys.integer(pgb::kHeaderSize);
    const bool fits = size >= static_cast<int32_t>(pgb::kHeaderSizeMin) &&
                      size <= static_cast<int32_t>(pgb::kHeaderSizeMax) && static_cast<size_t>(size) <= file.size();
    keys.parse_line(line);
    write_header(file, fits ? static_cast<size_t>(size) : pgb::kHeaderSizeWritten, keys);
}

void set_pgb_strip(std::vector<uint8_t>& file, uint32_t index, uint32_t byteCount, uint32_t offset)
{
    PgbFileInfo info;
    if (!read_pgb_info(file, &info) || index >= info.layout.strips)
        return;
    const pgb::PgbLayout& l = info.layout;
    put_word(file.data() + l.header_size + 4 * size_t{index}, byteCount, l.high_byte_first);
    put_word(file.data() + l.header_size + 4 * (size_t{l.strips} + index), offset, l.high_byte_first);
}

std::vector<uint8_t> make_pgb_file(const kz::testing::TestPage& page, const PgbFileOptions& options)
{
    int error = 0;
    std::unique_ptr<void, DibFree> dib(qzCreateMonoImage(page.width, page.height, &error, 1));
    if (!dib)
        return {};
    qzSetDibRes(dib.get(), options.xResolution, options.yResolution);
    // The library's bitmaps have colour 0 black: a black page pixel is a clear bit.
    const size_t stride = (static_cast<size_t>(page.width) + 31) / 32 * 4;
    uint8_t* bits = qzGetDibBitsAddr(dib.get());
    for (int y = 0; y < page.height; ++y) {
        uint8_t* row = bits + static_cast<size_t>(page.height - 1 - y) * stride;
        std::memset(row, 0xFF, stride);
        for (size_t i = 0; i < std::min(stride, static_cast<size_t>(page.stride)); ++i)
            row[i] = static_cast<uint8_t>(~page.row(y)[i]);
    }
    const size_t pageBytes = stride * static_cast<size_t>(page.height);
    std::vector<uint8_t> written(pageBytes * 2 + 8 * static_cast<size_t>(page.height) + 65536);
    QzPgbImage writer;
    const size_t n = writer.WriteImageMem(written.data(), written.size(), dib.get(), kPgbCompression, nullptr,
                                          nullptr, nullptr);
    if (n == 0)
        return {};
    written.resize(n);
    if (!options.highByteFirst && !options.raw && options.bandHeight == 0)
        return written;

    // The lines as the library stored them (words low byte first), laid out again.
    PgbFileInfo info;
    if (!read_pgb_info(written, &info))
        return {};
    const pgb::PgbLayout& l = info.layout;
    const size_t lineBytes = l.bytes_in_line;
    std::vector<uint8_t> lines(lineBytes * l.height, 0);
    for (uint32_t s = 0; s < l.strips; ++s) {
        uint8_t* out = lines.data() + size_t{s} * l.band_height * lineBytes;
        const size_t bytes = size_t{l.strip_lines(s)} * lineBytes;
        const uint32_t count = info.byteCounts[s];
        if (count & 1) {
            const auto d = pgb::decode_strip(written.data() + info.offsets[s], count & ~1u, out, bytes, lineBytes,
                                             false);
            if (d.error != pgb::kStripDecoded)
                return {};
        } else if (count) {
            std::memcpy(out, written.data() + info.offsets[s], bytes);
        }
    }
    if (options.highByteFirst)
        for (size_t i = 0; i < lines.size(); i += 4)
            std::reverse(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.begin() + static_cast<std::ptrdiff_t>(i + 4));

    const uint32_t band = options.bandHeight ? options.bandHeight : l.band_height;
    const uint32_t strips = (l.height - 1) / band + 1;
    pgb::PgbKeyTable keys = info.keys;
    keys.set_integer(pgb::kHighByteFirst, options.highByteFirst ? 1 : 0);
    keys.set_integer(pgb::kBandHeight, static_cast<int32_t>(band));
    keys.set_integer(pgb::kBytesInBand, static_cast<int32_t>(band * lineBytes));
    keys.set_integer(pgb::kMaxBand, static_cast<int32_t>(strips));
    keys.set_integer(pgb::kTrimEnd, static_cast<int32_t>(strips));
    std::vector<uint8_t> file(l.header_size + 8 * size_t{strips}, 0);
    write_header(file, l.header_size, keys);
    const size_t budget = pgb::strip_coder_budget(size_t{band} * lineBytes);
    std::vector<uint8_t> coded(budget);
    for (uint32_t s = 0; s < strips; ++s) {
        const uint32_t stripLines = std::min(band, l.height - s * band);
        std::vector<uint8_t> strip(lines.begin() + static_cast<std::ptrdiff_t>(size_t{s} * band * lineBytes),
                                   lines.begin() + static_cast<std::ptrdiff_t>((size_t{s} * band + stripLines) * lineBytes));
        const size_t codedBytes = options.raw ? 0
                                              : pgb::encode_strip(strip.data(), stripLines, lineBytes, coded.data(),
                                                                  coded.size(), options.highByteFirst);
        const auto offset = static_cast<uint32_t>(file.size());
        uint32_t count = 0;
        if (codedBytes) {
            file.insert(file.end(), coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(codedBytes));
            count = static_cast<uint32_t>(codedBytes) | 1u;
        } else {
            file.insert(file.end(), strip.begin(), strip.end());
            count = static_cast<uint32_t>(strip.size());
        }
        put_word(file.data() + l.header_size + 4 * size_t{s}, count, options.highByteFirst);
        put_word(file.data() + l.header_size + 4 * (size_t{strips} + s), offset, options.highByteFirst);
    }
    return file;
}

std::vector<uint8_t> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vq::harness::testing
