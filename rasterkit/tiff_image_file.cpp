/*
 * Reads and writes one-bit, one-sample TIFF pages through libtiff, from a path or inside a
 * caller's memory block. Open and Create close what was there, start the stream, obtain a TIFF
 * handle, then load or reset the image information. A new image needs SetupHeader before Write,
 * which takes its geometry and coding from the tags. Read and Write share the line counter m_row,
 * so successive calls continue down the page. Write uses either libtiff's encoder or the library's
 * own G4 coder, whose strips it stores raw. Close writes an unfinished strip and the directory
 * before giving up the handle.
 */
#include "tiff_image_file.h"

#include "dib.h"
#include "image_settings.h"

#include "platform/debug_output.h"

#include "ccitt.h"
#include "io-callback.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

using vq::platform::debug_printf;

namespace {

// libtiff's errors and warnings become trace lines; they are never shown. A decoder reports
// a damaged strip only here (the strip still comes back), so an error while lines are read
// marks the image.
int tiff_error(TIFF*, void* image, const char* module, const char* format, va_list args)
{
    char text[400];
    std::vsnprintf(text, sizeof text, format, args);
    debug_printf("%s Error %s\n", module && *module ? module : "TIFFLIB", text);
    // The pointer is the one Options registered. Read compares the counter before and after a
    // line, so the count itself never needs resetting.
    if (image)
        static_cast<QzTiffImage*>(image)->NoteLibraryError();
    // A nonzero return tells libtiff the message is dealt with, so its global handler is not
    // called as well.
    return 1;
}

// A warning leaves the image's error counter alone, so Read keeps a line that caused one.
int tiff_warning(TIFF*, void*, const char* module, const char* format, va_list args)
{
    char text[400];
    std::vsnprintf(text, sizeof text, format, args);
    debug_printf("%s Warning %s\n", module && *module ? module : "TIFFLIB", text);
    return 1;
}

// Lives just for the opening call: libtiff takes the handlers over into the TIFF handle, so the
// options can be freed once it returns. The image pointer must stay valid as long as that handle.
struct Options {
    explicit Options(QzTiffImage* image)
    {
        // If this allocation fails, the null options are passed on and the image opens without
        // these handlers, so its errors are not counted.
        options = TIFFOpenOptionsAlloc();
        if (options) {
            TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_error, image);
            TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_warning, image);
        }
    }
    ~Options() { TIFFOpenOptionsFree(options); }
    TIFFOpenOptions* options;
};

// A floating resolution as a fraction: the magnitude and the denominator are scaled by 8
// while both stay below 2^28.
void to_fraction(double value, int32_t* numerator, uint32_t* denominator)
{
    *numerator = 0;
    *denominator = 1;
    // Zero, infinity and NaN all become 0/1, which keeps the denominator usable for division.
    if (!std::isfinite(value) || value == 0)
        return;
    const bool negative = value < 0;
    double magnitude = std::fabs(value);
    // 300 is multiplied by 8 seven times and ends as 629145600/2097152. Scaling by 8 is exact in
    // binary, and a magnitude below 2^28 before the last step stays below 2^31 after it. A value
    // of 2^28 or more skips the loop and keeps the denominator 1.
    uint32_t d = 1;
    while (magnitude < 268435456.0 && d < 268435456u) {
        magnitude *= 8;
        d *= 8;
    }
    // The half rounds to nearest when the cast cuts the fraction off; the limit keeps very large
    // values inside int32_t.
    const double n = std::min(magnitude + 0.5, static_cast<double>(INT32_MAX));
    *numerator = negative ? -static_cast<int32_t>(n) : static_cast<int32_t>(n);
    *denominator = d;
}

// A margin in pixels from a position in resolution units.
uint32_t to_pixels(double position, double resolution)
{
    const double v = position * resolution;
    // A missing resolution is 0 here and so gives no margin, as do negative positions and NaN.
    if (!std::isfinite(v) || v <= 0)
        return 0;
    // Converting a double outside the target's range is undefined, so the limit is tested before
    // the cast. Fractions are cut off.
    return v >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(v);
}

// The text belongs to libtiff and lasts no longer than the handle's current directory. An absent
// tag gives null.
const char* text_tag(TIFF* tif, ttag_t tag)
{
    const char* value = nullptr;
    if (TIFFGetField(tif, tag, &value) != 1)
        return nullptr;
    return value;
}

// As a scan of TargetPrinter with "%35[^;];%35[^;]" fills the device and setup names.
void split_target(const char* text, std::string* device, std::string* setup)
{
    device->clear();
    setup->clear();
    const char* p = text;
    while (*p && *p != ';' && device->size() < 35)
        *device += *p++;
    // A scan stops at its first mismatch, so the setup stays empty when the device is empty or is
    // not followed by a semicolon. "D1;S1;" gives D1 and S1, ";S1;" gives nothing, and a device
    // longer than 35 characters is cut and leaves no setup.
    if (device->empty() || *p != ';')
        return;
    ++p;
    while (*p && *p != ';' && setup->size() < 35)
        *setup += *p++;
}

}  // namespace

QzTiffImage::QzTiffImage()
{
    m_stripMode = 1;
    // A starting value; SetupHeader replaces it with the rows it works out.
    m_stripSize = 32;
}

QzTiffImage::~QzTiffImage()
{
    // Done here, while the object is still a QzTiffImage, because closing can call back into the
    // client procedures.
    Close();
}

TIFF* QzTiffImage::open_file(const char* path, const char* mode)
{
    if (!path)
        return nullptr;
    Options o(this);
    // Reading modes, "r+" included, work on the named file itself; a new file is written through a
    // temporary.
    if (mode[0] != 'w')
        return TIFFOpenExt(path, mode, o.options);
    const int fd = create_temporary(path);
    if (fd < 0)
        return nullptr;
    TIFF* tif = TIFFFdOpenExt(fd, path, mode, o.options);
    // When the open fails, libtiff leaves the descriptor to its caller, so it is closed here
    // before the temporary is dropped. After success TIFFClose closes it.
    if (!tif) {
        ::close(fd);
        finish_temporary(false);
    }
    return tif;
}

TIFF* QzTiffImage::open_memory(const char* mode)
{
    // begin_stream must have run before this, since libtiff already calls the client procedures
    // while opening, to read or write the file header.
    Options o(this);
    return TIFFClientOpenExt("", mode, static_cast<thandle_t>(this), ClientRead, ClientWrite, ClientSeek, ClientClose,
                             ClientSize, ClientMap, ClientUnmap, o.options);
}

int QzTiffImage::Open(const char* path, int read_write)
{
    // Closing can flush a page still being written and record an error for it, so m_lastError is
    // cleared after this call and not before.
    Close();
    m_lastError = 0;
    begin_stream(nullptr, 0, 1);
    m_tif = open_file(path, read_write ? "r+" : "r");
    if (!m_tif) {
        m_lastError = QZERR_OPEN;
        debug_printf("QzTiffImage::Open: Unable to open %s\n", path ? path : "");
        return 0;
    }
    debug_printf("QzTiffImage::Open: Opened File %s\n", path);
    m_open = 1;
    // A page that is not one bit and one sample is refused here, and the handle is closed again so
    // that no half-opened image remains.
    const int result = ReadImageInfo();
    if (result != 1)
        Close();
    return result;
}

int QzTiffImage::Open(void* block, size_t size, int read_write)
{
    Close();
    m_reading = 1;
    m_lastError = 0;
    if (!block) {
        m_lastError = QZERR_OPEN;
        debug_printf("...QzTiffImage::Open: Invalid buffer\n");
        return 0;
    }
    begin_stream(block, size, 1);
    m_tif = open_memory(read_write ? "r+" : "r");
    if (!m_tif) {
        // The block is the caller's and may be freed after this failure, so no pointer to it is
        // kept.
        m_memory = nullptr;
        m_memorySize = 0;
        m_lastError = QZERR_OPEN;
        debug_printf("QzTiffImage::Open: Unable to open tiff data\n");
        return 0;
    }
    m_open = 1;
    debug_printf("...QzTiffImage::Open: Opened tiff data\n");
    const int result = ReadImageInfo();
    if (result != 1)
        Close();
    return result;
}

int QzTiffImage::Create(const char* path)
{
    Close();
    m_lastError = 0;
    begin_stream(nullptr, 0, 0);
    m_tif = open_file(path, "w");
    if (!m_tif) {
        m_lastError = QZERR_CREATE;
        debug_printf("QzTiffImage::Create: Unable to create %s\n", path ? path : "");
        return 0;
    }
    debug_printf("QzTiffImage: Created File %s\n", path);
    m_open = 1;
    m_ok = 1;
    // Puts m_row back to 0, so the first Write starts at the top of the new page.
    Initialize();
    return 1;
}

int QzTiffImage::Create(void* block, size_t size)
{
    Close();
    m_lastError = 0;
    m_reading = 0;
    if (!block) {
        m_lastError = QZERR_CREATE;
        debug_printf("QzTiffImage::Create: no data buffer\n");
        return 0;
    }
    begin_stream(block, size, 0);
    m_tif = open_memory("w");
    if (!m_tif) {
        m_memory = nullptr;
        m_memorySize = 0;
        m_lastError = QZERR_CREATE;
        debug_printf("QzTiffImage: Unable to create tiff\n");
        return 0;
    }
    debug_printf("QzTiffImage::Create: tiff created\n");
    m_open = 1;
    m_ok = 1;
    Initialize();
    return 1;
}

int QzTiffImage::Initialize()
{
    QzImageFile::Initialize();
    m_headerSize = 0;
    // The choice of coder, m_g4Output, is not reset here but in Close.
    m_row = 0;
    return 1;
}

int QzTiffImage::Close()
{
    if (m_tif) {
        if (m_open)
            Flush();
        // Asked after Flush, so the directory is counted, and before TIFFClose, which ends the
        // handle. For a memory image ClientSize would just return m_maxPosition itself, or the
        // block size when reading.
        if (!m_isMemory)
            m_maxPosition = static_cast<size_t>(TIFFGetSizeProc(m_tif)(TIFFClientdata(m_tif)));
        TIFFClose(m_tif);
        m_tif = nullptr;
    }
    QzImageFile::Close();
    m_line.clear();
    // Flush has normally ended the strip already. A coder still open is closed before its buffer
    // and callback block go, because closing it can still deliver code to them.
    if (m_g4)
        CCitt4_Close(m_g4);
    m_g4 = nullptr;
    m_g4Strip.clear();
    dispose_callback_block(m_g4Block);
    m_g4Block = nullptr;
    // The next page decides again from its own tags.
    m_g4Output = -1;
    return 0;
}

int QzTiffImage::Flush()
{
    // A strip short of its lines is written as it stands, as libtiff writes its own.
    if (!m_reading && m_tif && !end_g4_strip() && m_lastError == 0)
        m_lastError = QZERR_WRITE;
    // The directory records where each strip lies and how long it is, so the last strip has to be
    // written before it.
    if (!m_reading && m_tif && !TIFFWriteDirectory(m_tif)) {
        debug_printf("QzTiffImage::Flush: the directory could not be written\n");
        // The first failure is kept: a strip that could not be written stays QZERR_WRITE even if
        // the directory fails too.
        if (m_lastError == 0)
            m_lastError = QZERR_HEADER;
    }
    return 0;
}

size_t QzTiffImage::scanline_bytes()
{
    // Zero stands for a closed image, a size libtiff cannot work out, or one beyond INT_MAX; Read
    // and Write then transfer nothing. A width of 1001 gives 126 bytes.
    const uint64_t n = m_tif ? TIFFScanlineSize64(m_tif) : 0;
    return n > INT_MAX ? 0 : static_cast<size_t>(n);
}

int QzTiffImage::Read(void* buffer, int lines, int bytes_per_line)
{
    if (!m_tif || lines <= 0 || bytes_per_line <= 0)
        return 0;
    const size_t scanline = scanline_bytes();
    if (scanline == 0)
        return 0;
    // With 126-byte scanlines and a stride of 128, lines are decoded in place and the caller's
    // last two bytes stay untouched. With a stride of 120 they go through m_line and only the
    // first 120 bytes are copied.
    const size_t stride = static_cast<size_t>(bytes_per_line);
    // libtiff fills a whole scanline; one wider than the caller's line goes through a buffer.
    if (scanline > stride && m_line.size() < scanline)
        m_line.assign(scanline, 0);
    auto* row = static_cast<uint8_t*>(buffer);
    int done = 0;
    for (; done < lines; ++done, row += stride, ++m_row) {
        // A strip the decoder reported damaged is not an image, whatever it returned.
        const unsigned errors = m_libraryErrors;
        if (scanline <= stride) {
            if (TIFFReadScanline(m_tif, row, m_row, 0) < 0 || m_libraryErrors != errors)
                break;
        } else {
            if (TIFFReadScanline(m_tif, m_line.data(), m_row, 0) < 0 || m_libraryErrors != errors)
                break;
            std::memcpy(row, m_line.data(), stride);
        }
    }
    // The failed line is not counted and m_row stays on it, though its row in the buffer may have
    // been partly filled. Asking for lines past the end of the page also ends here.
    if (done < lines)
        m_lastError = QZERR_READ;
    return done;
}

namespace {

size_t append_code(const void* buffer, size_t size, size_t count, void* strip)
{
    // The coder learns of failure through the count, as with fwrite, so running out of memory
    // becomes a short write of 0 and no exception passes through the coder.
    try {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        static_cast<std::vector<uint8_t>*>(strip)->insert(static_cast<std::vector<uint8_t>*>(strip)->end(), bytes,
                                                          bytes + size * count);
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
    // The vector already holds every byte, so there is nothing to push further.
    return 0;
}

}  // namespace

bool QzTiffImage::end_g4_strip()
{
    if (!m_g4)
        return true;
    // Closing comes first because the coder's last bytes reach m_g4Strip through append_code only
    // then. The handle is gone whatever the result, so it is cleared either way.
    const bool coded = CCitt4_Close(m_g4) == 1;
    m_g4 = nullptr;
    // A strip whose first line failed is not written.
    const bool written = m_row == m_g4First ||
                         (coded && TIFFWriteRawStrip(m_tif, m_g4First / m_rowsPerStrip, m_g4Strip.data(),
                                                     static_cast<tmsize_t>(m_g4Strip.size())) >= 0);
    // The next strip's code must start in an empty buffer.
    m_g4Strip.clear();
    return written;
}

int QzTiffImage::write_g4(const uint8_t* row, int lines, size_t stride, size_t scanline)
{
    // Made once and reused for each strip until Close. It points at the vector object, not its
    // data, so the vector may grow while the coder writes.
    if (!m_g4Block) {
        m_g4Block = make_callback_block();
        if (!m_g4Block)
            return 0;
        m_g4Block->handle = &m_g4Strip;
        m_g4Block->write = append_code;
        m_g4Block->error = code_failed;
        m_g4Block->flush = code_flushed;
    }
    int done = 0;
    // Lines beyond the declared height are not taken, and the returned count shows it.
    while (done < lines && m_row < m_height) {
        // TIFF strips are decoded independently, and G4 codes a line against the one above, so
        // each strip gets a fresh coder that starts from a blank reference line.
        if (!m_g4) {
            m_g4First = m_row;
            m_g4 = CCitt4_Open_Callback(m_g4Block, nullptr, 1 << 16, static_cast<int>(m_width),
                                        static_cast<int>(8 * scanline), nullptr);
            if (!m_g4)
                break;
        }
        // The rest of this strip, or of the caller's lines.
        const uint32_t left = m_rowsPerStrip - m_row % m_rowsPerStrip;
        int n = static_cast<int>(std::min<uint64_t>({left, uint64_t(lines - done), uint64_t(m_height - m_row)}));
        // A caller's line shorter than a scanline would be read past its end, so such lines go
        // singly through m_line, which Write has already made large enough.
        if (stride < scanline) {
            n = 1;
            std::memcpy(m_line.data(), row, stride);
            if (CCitt4_Encode(m_g4, 1, m_line.data(), static_cast<int>(scanline)) != 1)
                break;
        } else if (CCitt4_Encode(m_g4, n, row, static_cast<int>(stride)) != n) {
            break;
        }
        done += n;
        row += stride * static_cast<size_t>(n);
        m_row += static_cast<uint32_t>(n);
        // The page's last strip may be short: 200 lines at 32 per strip leave 8 for strip 6.
        if ((m_row % m_rowsPerStrip == 0 || m_row == m_height) && !end_g4_strip())
            break;
    }
    return done;
}

// Returns the number of lines taken. SetupHeader has to come first, because the scanline size, the
// strip length and the choice of coder all come from the tags it sets.
int QzTiffImage::Write(const void* buffer, int lines, int bytes_per_line)
{
    if (!m_tif || lines <= 0 || bytes_per_line <= 0)
        return 0;
    const size_t scanline = scanline_bytes();
    if (scanline == 0)
        return 0;
    const size_t stride = static_cast<size_t>(bytes_per_line);
    // A wider caller's line loses its padding, and a narrower one fills just the start of the
    // scanline, so neither buffer is overrun.
    const size_t copy = std::min(scanline, stride);
    // Decided once, on the page's first line, and kept until Close: a page cannot change coder
    // midway, and the width, height and strip length read here serve all its strips.
    if (m_g4Output < 0 && m_row == 0) {
        // Our coder where the output is plain G4: most significant bit first, no options.
        uint16_t compression = 0, fillOrder = 0, bits = 0;
        uint32_t options = 0;
        TIFFGetFieldDefaulted(m_tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(m_tif, TIFFTAG_FILLORDER, &fillOrder);
        TIFFGetFieldDefaulted(m_tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(m_tif, TIFFTAG_IMAGEWIDTH, &m_width);
        TIFFGetField(m_tif, TIFFTAG_IMAGELENGTH, &m_height);
        TIFFGetFieldDefaulted(m_tif, TIFFTAG_ROWSPERSTRIP, &m_rowsPerStrip);
        // This tag belongs to the G4 codec, so it is asked for only under that compression;
        // otherwise options stays 0.
        if (compression == COMPRESSION_CCITTFAX4)
            TIFFGetFieldDefaulted(m_tif, TIFFTAG_GROUP4OPTIONS, &options);
        // The default for an absent tag is the largest 32-bit value, meaning one strip for the
        // page. Limiting it to the height turns that into a real line count. A height of 0 gives
        // 0, which the next test turns away before write_g4 could divide by it.
        m_rowsPerStrip = std::min(m_rowsPerStrip, m_height);
        // The INT_MAX limits matter because the coder takes the width, the line length in bits (8
        // * scanline) and the stride as int.
        m_g4Output = compression == COMPRESSION_CCITTFAX4 && fillOrder == FILLORDER_MSB2LSB && bits == 1 &&
                             options == 0 && m_width > 0 && m_width <= INT_MAX / 8 && m_rowsPerStrip > 0 &&
                             scanline <= INT_MAX / 8 && stride <= INT_MAX
                         ? 1
                         : 0;
    }
    if (m_g4Output == 1) {
        if (stride < scanline && m_line.size() < scanline)
            m_line.assign(scanline, 0);
        const int done = write_g4(static_cast<const uint8_t*>(buffer), lines, stride, scanline);
        m_maxPosition = static_cast<size_t>(TIFFGetSizeProc(m_tif)(TIFFClientdata(m_tif)));
        return done;
    }
    // libtiff takes a writable line; the caller's rows are never handed to it.
    if (m_line.size() < scanline)
        m_line.assign(scanline, 0);
    const auto* row = static_cast<const uint8_t*>(buffer);
    int done = 0;
    for (; done < lines; ++done, row += stride, ++m_row) {
        std::memcpy(m_line.data(), row, copy);
        if (TIFFWriteScanline(m_tif, m_line.data(), m_row, 0) < 0)
            break;
    }
    m_maxPosition = static_cast<size_t>(TIFFGetSizeProc(m_tif)(TIFFClientdata(m_tif)));
    return done;
}

// Describes the page in m_imageInfo from the bitmap and the caller's extra information, then
// copies that into the TIFF tags.
void QzTiffImage::SetupHeader(const void* dib, int compression, const CqzImageExtraInfo* extra)
{
    m_imageInfo.Clear();
    tagImageInfo& i = m_imageInfo.info;
    // Bitmap sizes can be negative, as the height of a top-down bitmap is, while the tags hold
    // unsigned values.
    i.width = static_cast<uint32_t>(std::abs(qzGetDibWidth(dib)));
    i.height = static_cast<uint32_t>(std::abs(qzGetDibHeight(dib)));
    i.compression = compression;
    i.xResNumerator = qzGetDibXres(dib);
    i.xResDenominator = 1;
    i.yResNumerator = qzGetDibYres(dib);
    i.yResDenominator = 1;
    // In TIFF terms unit 2 is the inch, fill order 1 puts the most significant bit first, and
    // orientation 1 starts at the top left. This fill order is also one Write requires for its own
    // G4 coder.
    i.resolutionUnit = 2;
    i.bitsPerSample = static_cast<uint16_t>(qzGetDibBitCount(dib));
    i.fillOrder = 1;
    i.orientation = 1;
    // Only the first byte of palette entry 0 is looked at: zero means that 0 bits are black,
    // photometric 1. Any other value, or no palette, gives 0.
    const uint8_t* colour0 = qzGetDibColorEntry(dib, 0);
    i.photometric = colour0 && colour0[0] == 0 ? 1 : 0;

    uint32_t rows = 32;
    const uint32_t strip_kb = vq::rasterkit::image_setting(vq::rasterkit::kTIFFStripSizeKB,
                                                           vq::rasterkit::kTIFFStripSizeKBDefault);
    if (strip_kb > 0) {
        // The strip size counts uncompressed lines padded to 32 bits. A width of 1001 makes 128
        // bytes, so 64 KB gives 512 rows. A line wider than the whole strip size still gets one
        // row, and a setting of 0 keeps 32 rows.
        const uint64_t bytes_per_line = (static_cast<uint64_t>(i.width) + 31) / 32 * 4;
        const uint64_t r = uint64_t{strip_kb} * 1024 / std::max<uint64_t>(bytes_per_line, 1);
        rows = static_cast<uint32_t>(std::clamp<uint64_t>(r, 1, UINT32_MAX));
    }
    m_stripSize = rows;
    i.rowsPerStrip = rows;
    // The cast limits the assignment to the extra-information part of m_imageInfo.
    if (extra)
        static_cast<CqzImageExtraInfo&>(m_imageInfo) = *extra;
    // Without an open file the image information is still filled in; just the tags are left out.
    if (!m_tif)
        return;

    const CqzImageExtraInfo& x = m_imageInfo;
    // A zero denominator counts as no resolution. Margins are pixels and the position tags are
    // lengths: 150 pixels at 300 is stored as 0.5, which ReadImageInfo multiplies back.
    const double xres = i.xResDenominator ? static_cast<double>(i.xResNumerator) / i.xResDenominator : 0;
    const double yres = i.yResDenominator ? static_cast<double>(i.yResNumerator) / i.yResDenominator : 0;
    // TIFFSetField takes variable arguments, so the types passed must match what libtiff fetches
    // for the tag: uint32_t for sizes, int width for 16-bit values, double for resolutions.
    TIFFSetField(m_tif, TIFFTAG_IMAGEWIDTH, i.width);
    TIFFSetField(m_tif, TIFFTAG_IMAGELENGTH, i.height);
    TIFFSetField(m_tif, TIFFTAG_BITSPERSAMPLE, static_cast<unsigned>(i.bitsPerSample));
    TIFFSetField(m_tif, TIFFTAG_COMPRESSION, static_cast<unsigned>(i.compression));
    TIFFSetField(m_tif, TIFFTAG_PHOTOMETRIC, static_cast<unsigned>(i.photometric));
    TIFFSetField(m_tif, TIFFTAG_FILLORDER, static_cast<unsigned>(i.fillOrder));
    TIFFSetField(m_tif, TIFFTAG_ORIENTATION, static_cast<unsigned>(i.orientation));
    TIFFSetField(m_tif, TIFFTAG_SAMPLESPERPIXEL, 1u);
    TIFFSetField(m_tif, TIFFTAG_ROWSPERSTRIP, i.rowsPerStrip);
    TIFFSetField(m_tif, TIFFTAG_XRESOLUTION, xres);
    TIFFSetField(m_tif, TIFFTAG_YRESOLUTION, yres);
    TIFFSetField(m_tif, TIFFTAG_PLANARCONFIG, static_cast<unsigned>(PLANARCONFIG_CONTIG));
    TIFFSetField(m_tif, TIFFTAG_RESOLUTIONUNIT, static_cast<unsigned>(i.resolutionUnit));
    // Positions in resolution units; a bitmap without a resolution has no position.
    TIFFSetField(m_tif, TIFFTAG_XPOSITION, xres > 0 ? x.leftMargin / xres : 0.0);
    TIFFSetField(m_tif, TIFFTAG_YPOSITION, yres > 0 ? x.topMargin / yres : 0.0);
    // Page numbers count from 1 here and from 0 in the tag, so page 3 of 10 is stored as 2 and 10.
    // Zero means no page number, and no tag is written.
    if (x.pageNumber != 0)
        TIFFSetField(m_tif, TIFFTAG_PAGENUMBER, static_cast<unsigned>(static_cast<uint16_t>(x.pageNumber - 1)),
                     static_cast<unsigned>(static_cast<uint16_t>(x.pageCount)));
    if (x.JobName && *x.JobName)
        TIFFSetField(m_tif, TIFFTAG_PAGENAME, x.JobName);
    if (x.DocumentName && *x.DocumentName)
        TIFFSetField(m_tif, TIFFTAG_DOCUMENTNAME, x.DocumentName);
    if (x.Creator && *x.Creator)
        TIFFSetField(m_tif, TIFFTAG_SOFTWARE, x.Creator);
    // A ready-made target text wins over the separate names. Otherwise device D1 and setup S1
    // become "D1;S1;", the form split_target takes apart again.
    if (x.TargetPrinter && *x.TargetPrinter) {
        TIFFSetField(m_tif, TIFFTAG_TARGETPRINTER, x.TargetPrinter);
    } else if ((x.Device && *x.Device) || (x.PSet && *x.PSet)) {
        const std::string target = std::string(x.Device ? x.Device : "") + ";" + (x.PSet ? x.PSet : "") + ";";
        TIFFSetField(m_tif, TIFFTAG_TARGETPRINTER, target.c_str());
    }
    // Description and colour name share one tag, so the colour name is stored only when there is
    // no description.
    if (x.Description && *x.Description)
        TIFFSetField(m_tif, TIFFTAG_IMAGEDESCRIPTION, x.Description);
    else if (x.ColorName && *x.ColorName)
        TIFFSetField(m_tif, TIFFTAG_IMAGEDESCRIPTION, x.ColorName);
}

int QzTiffImage::ReadImageInfo()
{
    Initialize();
    if (!m_tif) {
        m_lastError = QZERR_HEADER;
        return 0;
    }
    uint16_t bits = 1, samples = 1;
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // Absent tags default to 1 in libtiff, so a file that leaves them out passes. Refusing comes
    // before anything else is read from the directory.
    if (bits != 1 || samples != 1) {
        m_ok = 0;
        m_lastError = QZERR_BITS;
        return 0;
    }
    m_ok = 1;
    tagImageInfo& i = m_imageInfo.info;
    // TIFFGetField writes through the pointer it is given, so the variable's width must match the
    // tag's. An absent tag leaves the field as Initialize left it.
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    if (TIFFGetField(m_tif, TIFFTAG_IMAGEWIDTH, &u32) == 1)
        i.width = u32;
    if (TIFFGetField(m_tif, TIFFTAG_IMAGELENGTH, &u32) == 1)
        i.height = u32;
    i.bitsPerSample = bits;
    if (TIFFGetFieldDefaulted(m_tif, TIFFTAG_COMPRESSION, &u16) == 1)
        i.compression = u16;
    if (TIFFGetField(m_tif, TIFFTAG_PHOTOMETRIC, &u16) == 1)
        i.photometric = u16;
    if (TIFFGetFieldDefaulted(m_tif, TIFFTAG_FILLORDER, &u16) == 1)
        i.fillOrder = u16;
    if (TIFFGetFieldDefaulted(m_tif, TIFFTAG_ORIENTATION, &u16) == 1)
        i.orientation = u16;
    if (TIFFGetFieldDefaulted(m_tif, TIFFTAG_ROWSPERSTRIP, &u32) == 1)
        i.rowsPerStrip = u32;
    i.stripsPerImage = TIFFNumberOfStrips(m_tif);
    // libtiff returns these as float, and a double here would be filled only in part. Absent tags
    // leave 0, which to_fraction turns into 0/1.
    float xres = 0, yres = 0;
    TIFFGetField(m_tif, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(m_tif, TIFFTAG_YRESOLUTION, &yres);
    to_fraction(xres, &i.xResNumerator, &i.xResDenominator);
    to_fraction(yres, &i.yResNumerator, &i.yResDenominator);
    if (TIFFGetFieldDefaulted(m_tif, TIFFTAG_RESOLUTIONUNIT, &u16) == 1)
        i.resolutionUnit = u16;

    CqzImageExtraInfo& x = m_imageInfo;
    float xpos = 0, ypos = 0;
    if (TIFFGetField(m_tif, TIFFTAG_XPOSITION, &xpos) == 1)
        x.leftMargin = to_pixels(xpos, xres);
    if (TIFFGetField(m_tif, TIFFTAG_YPOSITION, &ypos) == 1)
        x.topMargin = to_pixels(ypos, yres);
    x.rightMargin = 0;
    x.bottomMargin = 0;
    uint16_t page = 0, pages = 0;
    if (TIFFGetField(m_tif, TIFFTAG_PAGENUMBER, &page, &pages) == 1) {
        x.pageNumber = page + 1;
        x.pageCount = pages;
    }
    x.SetJobName(text_tag(m_tif, TIFFTAG_PAGENAME));
    x.SetDocumentName(text_tag(m_tif, TIFFTAG_DOCUMENTNAME));
    x.SetCreator(text_tag(m_tif, TIFFTAG_SOFTWARE));
    x.SetTargetPrinter(text_tag(m_tif, TIFFTAG_TARGETPRINTER));
    x.SetDescription(text_tag(m_tif, TIFFTAG_IMAGEDESCRIPTION));
    // Only files with this mark in their software tag have the target text split. With no target
    // text both names are set empty; a text without a semicolon gives a device and no setup.
    if (x.Creator && std::strstr(x.Creator, "SHEETBANK")) {
        std::string device, setup;
        if (x.TargetPrinter)
            split_target(x.TargetPrinter, &device, &setup);
        x.SetDevice(device.c_str());
        x.SetPSet(setup.c_str());
    }
    // For these creators the description doubles as the colour name, matching the tag SetupHeader
    // falls back to.
    if (x.Creator && (std::strstr(x.Creator, "eltrane") || std::strstr(x.Creator, "NETPOUR")))
        x.SetColorName(x.Description);
    return m_ok;
}

// --- client procedures --------------------------------------------------------------------

tmsize_t QzTiffImage::ClientRead(thandle_t image, void* buffer, tmsize_t size)
{
    // tmsize_t is signed, and a negative size would turn into a huge size_t.
    if (size <= 0)
        return 0;
    return static_cast<tmsize_t>(static_cast<QzTiffImage*>(image)->getData(buffer, static_cast<size_t>(size)));
}

tmsize_t QzTiffImage::ClientWrite(thandle_t image, void* buffer, tmsize_t size)
{
    // The count putData returns goes back to libtiff, which takes anything short of the request as
    // a failed write.
    if (size <= 0)
        return 0;
    return static_cast<tmsize_t>(static_cast<QzTiffImage*>(image)->putData(buffer, static_cast<size_t>(size)));
}

toff_t QzTiffImage::ClientSeek(thandle_t image, toff_t offset, int origin)
{
    auto* self = static_cast<QzTiffImage*>(image);
    size_t base = 0;
    // An origin that seek_base does not accept fails the seek without moving the position.
    if (!self->seek_base(origin, &base))
        return static_cast<toff_t>(-1);
    // Relative offsets arrive as two's complement.
    const auto delta = static_cast<int64_t>(offset);
    // Refuses a move to before the start. Adding 1 before negating lets even the lowest int64_t be
    // negated without overflow. From 10, a move of -4 has size 4 and leads to 6; a move of -12 has
    // size 12 and fails.
    if (origin != SEEK_SET && delta < 0 && static_cast<uint64_t>(-(delta + 1)) + 1 > base)
        return static_cast<toff_t>(-1);
    const uint64_t target = origin == SEEK_SET ? offset : static_cast<uint64_t>(base) + static_cast<uint64_t>(delta);
    return static_cast<toff_t>(self->setPosition(static_cast<size_t>(target)));
}

int QzTiffImage::ClientClose(thandle_t)
{
    // The block stays with the caller, and the image object outlives the handle, so there is
    // nothing to release.
    return 0;
}

toff_t QzTiffImage::ClientSize(thandle_t image)
{
    auto* self = static_cast<QzTiffImage*>(image);
    // A file being read is as large as its block; one being written, as the data so far.
    return static_cast<toff_t>(self->m_reading ? self->m_memorySize : self->m_maxPosition);
}

int QzTiffImage::ClientMap(thandle_t image, void** base, toff_t* size)
{
    // Hands out the whole block, letting libtiff read straight from it without ClientRead. The
    // block must therefore stay in place until the image is closed.
    auto* self = static_cast<QzTiffImage*>(image);
    *base = self->m_memory;
    *size = static_cast<toff_t>(self->m_memorySize);
    return 1;
}

// ClientMap allocates nothing, so there is nothing to undo.
void QzTiffImage::ClientUnmap(thandle_t, void*, toff_t) {}
