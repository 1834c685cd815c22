#include "page_files.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ccitt.h"
#include "compsqz.h"
#include "faxhdr.h"
#include "jbigcode.h"
#include "memory_stream.h"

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

    std::vector<uint8_t> file(o.headerSize, ' ');
    const char* error = "";
    if (createFaxHeader(reinterpret_cast<char*>(file.data()), file.size(), &h, 1, &error) != static_cast<int>(o.headerSize))
        return {};

    const int lineBytes = static_cast<int>(((o.dataWidth + 15) & ~15u) / 8);
    std::vector<uint8_t> lines(static_cast<size_t>(lineBytes) * static_cast<size_t>(page.height), 0);
    for (int y = 0; y < page.height; ++y)
        std::memcpy(lines.data() + static_cast<size_t>(y) * static_cast<size_t>(lineBytes), page.row(y),
                    static_cast<size_t>(std::min(lineBytes, page.stride)));
    if (o.compression == -1) {
        file.insert(file.end(), lines.begin(), lines.end());
    } else {
        const std::vector<uint8_t> body = encode(o, page.width, page.height, lines, lineBytes);
        if (body.empty())
            return {};
        file.insert(file.end(), body.begin(), body.end());
    }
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
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.rowsPerStrip ? image.rowsPerStrip : image.height);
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
