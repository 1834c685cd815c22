/*
 * Reads one-sample TIFF pages through libtiff, one scanline at a time. Opening a page checks its
 * tags and fills in the page fields, and from then on currentLine_ holds the last line asked for,
 * -1 before the first. Single reads advance that cursor, while a block read first rewinds or skips
 * lines until its first line is next. A failed open leaves the object closed, so later reads are
 * refused by the IsOpen check.
 */
#include "leafscope/tiff_image.h"

#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vq::leafscope {

namespace {

void silent_warning(const char*, const char*, va_list) {}

// Only the text is folded, so the suffix must be given in lower case: "P1.TIF" matches ".tif", but
// a suffix of ".TIF" would match nothing.
bool ends_with_nocase(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i])
            return false;
    return true;
}

// Cuts at the last slash, backslash or colon, then drops a known four-character ending:
// "C:\scans\p1.TIF" gives "p1", while "p1.tiff" keeps its ending.
std::string name_from_path(const std::string& path)
{
    const size_t cut = path.find_last_of("\\/:");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (ends_with_nocase(name, ".tif") || ends_with_nocase(name, ".low"))
        name.resize(name.size() - 4);
    return name;
}

}  // namespace

TIFFImage::TIFFImage()
{
    // libtiff keeps one warning handler for the whole process, so creating an image silences
    // warnings for other users of the library too.
    TIFFSetWarningHandler(silent_warning);
}

TIFFImage::~TIFFImage()
{
    if (tiff_)
        TIFFClose(tiff_);
}

int TIFFImage::Close()
{
    if (tiff_)
        TIFFClose(tiff_);
    // Clearing the handle lets Close run repeatedly and keeps the destructor from closing the file
    // twice.
    tiff_ = nullptr;
    scanlineSize_ = 0;
    ClearFields();
    return 1;
}

int TIFFImage::Open(const char* path)
{
    Close();
    path_ = path ? path : "";
    // libtiff's errors on a file that is not TIFF are this class's answer, not a message.
    const TIFFErrorHandler previous = TIFFSetErrorHandler(nullptr);
    tiff_ = path ? TIFFOpen(path, "rb") : nullptr;
    TIFFSetErrorHandler(previous);
    if (!tiff_) {
        Close();
        return Fail("Open failed");
    }

    // A tag the file lacks leaves its variable as set here, so these values decide the outcome: a
    // missing photometric fails the format check, a missing unit means no scaling, and a missing
    // resolution ends as 0.
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t photometric = 0xFFFF;
    uint16_t unit = 0xFFFF;
    uint32_t width = 0;
    uint32_t length = 0;
    float xres = 0;
    float yres = 0;
    const char* documentName = nullptr;
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetField(tiff_, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &yres);
    TIFFGetField(tiff_, TIFFTAG_DOCUMENTNAME, &documentName);

    if (samples != 1 || (bits != 1 && bits != 8) || (photometric != 0 && photometric != 1) ||
        width > MAX_PAGE_WIDTH || length > INT32_MAX) {
        Close();
        return Fail("Unsupported TIFF format");
    }
    bitsPerPixel_ = bits;
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(length);
    scanlineSize_ = static_cast<int>(TIFFScanlineSize(tiff_));
    // Rounds the line up to a multiple of four bytes: 100 pixels of 1 bit take 13 bytes, and (13 +
    // 3) & ~3 is 16.
    bytesPerLine_ = (scanlineSize_ + 3) & ~3;
    minIsBlack_ = photometric == 1 ? 1 : 0;
    // Unit 3 is the centimetre, so 100 pixels per centimetre become 254 per inch.
    const double scale = unit == 3 ? 2.54 : 1.0;
    // The range is tested before the cast because converting an out-of-range double to int is
    // undefined; NaN fails the comparison and gives 0.
    auto dpi = [](double value) {
        return value > 0 && value < 2147483647.0 ? static_cast<int>(value) : 0;
    };
    xResolution_ = dpi(xres * scale);
    yResolution_ = dpi(yres * scale);
    pageName_ = documentName && *documentName ? std::string(documentName) : name_from_path(path_);
    Rewind();
    return 1;
}

int TIFFImage::IsOpen()
{
    // A handle alone is not enough: a page with zero width or height counts as not open.
    return tiff_ && width_ != 0 && height_ != 0 && (bitsPerPixel_ == 1 || bitsPerPixel_ == 8);
}

int TIFFImage::Rewind()
{
    currentLine_ = -1;
    return 1;
}

int TIFFImage::ReadLine(uint8_t* buffer, int bytes)
{
    if (!IsOpen())
        return Fail("Invalid TIFF object");
    if (currentLine_ >= height_ - 1)
        return Fail("Past end of image");
    if (!buffer)
        return Fail("Invalid Buffer");
    // libtiff writes a whole scanline; a shorter buffer takes it through a line of our own.
    if (bytes > scanlineSize_)
        std::memset(buffer + scanlineSize_, 0, static_cast<size_t>(bytes - scanlineSize_));
    // The cursor moves before the read, so a line that fails is used up and the next call asks for
    // the one after it.
    ++currentLine_;
    const TIFFErrorHandler previous = TIFFSetErrorHandler(nullptr);
    int result;
    if (bytes >= scanlineSize_) {
        result = TIFFReadScanline(tiff_, buffer, static_cast<uint32_t>(currentLine_), 0);
    } else {
        std::string line(static_cast<size_t>(scanlineSize_), '\0');
        result = TIFFReadScanline(tiff_, line.data(), static_cast<uint32_t>(currentLine_), 0);
        if (bytes > 0)
            std::memcpy(buffer, line.data(), static_cast<size_t>(bytes));
    }
    TIFFSetErrorHandler(previous);
    if (result != 1)
        return Fail("TIFF read error");
    return 1;
}

int TIFFImage::Read(uint8_t* buffer, int stride, int firstLine, int count)
{
    if (!IsOpen() || !buffer || count <= 0 || firstLine < 0)
        return 0;
    if (firstLine <= currentLine_)
        Rewind();
    // libtiff reads compressed strips in order: the lines before the first are read and dropped.
    while (currentLine_ + 1 < firstLine) {
        // Skipped lines land in the caller's first row, which the wanted lines then overwrite.
        if (!ReadLine(buffer, stride))
            return 0;
    }
    int got = 0;
    while (got < count && ReadLine(buffer + static_cast<ptrdiff_t>(got) * stride, stride))
        ++got;
    return got;
}

}  // namespace vq::leafscope
