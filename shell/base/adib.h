// CADib: the shell's small device-independent bitmap of palette pictures ("BM" files and
// bitmap resources), drawn through QPainter; with the palette built from a picture and the
// identity-palette step, which has nothing to do on the displays here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

class QPainter;

namespace vq::shell {

struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

// The 40-byte info header; in files it is read and written field by field, little-endian.
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(offsetof(BITMAPINFOHEADER, biClrUsed) == 32);

// The header with room for the largest colour table a palette picture has.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
};

inline constexpr uint16_t DIB_FILE_TYPE = 0x4D42;  // "BM"
inline constexpr uint32_t DIB_FILE_HEADER_SIZE = 14;
inline constexpr uint32_t DIB_INFO_HEADER_SIZE = 40;
inline constexpr uint32_t DIB_MAX_COLORS = 256;

struct PALETTEENTRY {
    uint8_t peRed;
    uint8_t peGreen;
    uint8_t peBlue;
    uint8_t peFlags;
};

// A logical palette.
class CPalette {
public:
    std::vector<PALETTEENTRY> entries;

    size_t GetEntryCount() const { return entries.size(); }
    // The entry nearest the colour by squared RGB distance (the first of equals); 0 when empty.
    uint32_t GetNearestPaletteIndex(uint8_t red, uint8_t green, uint8_t blue) const;
};

class CADib {
public:
    CADib();
    CADib(const CADib&) = delete;
    CADib& operator=(const CADib&) = delete;
    virtual ~CADib();

    // 0 when the file cannot be opened or is not a palette picture this class reads.
    virtual int Load(const char* fileName);
    // The bitmap resource ":/bitmaps/<name>.bmp" of the program; 0 when missing or bad.
    virtual int LoadResource(const char* name);
    // Reads a "BM" file from the stream's position; 0 (picture unchanged) on a short or bad file.
    virtual int Read(std::istream& file);
    // Creates the file (an existing one is not replaced); 0 on failure.
    virtual int Save(const char* fileName);
    // 1, or 0 when the stream fails or there is no picture.
    virtual int Write(std::ostream& file);
    virtual void Draw(QPainter& painter, int x, int y);
    // 1 when the palette has as many entries as the picture has colours.
    virtual int MapColorsToPalette(const CPalette& palette);
    virtual void GetRect(RECT* rect);
    // Copies the inclusive rectangle of `destination` from this picture at (sourceX, sourceY),
    // skipping pixels of `transparent` (-1: none). 0, with nothing copied, unless both
    // pictures are 8 bits per pixel and the rectangle and the source area lie inside them.
    virtual int CopyTo(CADib* destination, int left, int top, int right, int bottom, int sourceX, int sourceY,
                       int transparent);

    // The byte of pixel (x, y) counted from the top row; null outside the picture or when
    // it is not 8 bits per pixel.
    uint8_t* GetPixelAddress(int x, int y);

    const BITMAPINFO* GetHeader() const { return m_pInfo.get(); }
    BITMAPINFO* GetHeader() { return m_pInfo.get(); }
    uint8_t* GetBits() { return m_pBits; }
    int GetWidth() const { return m_pInfo ? m_pInfo->bmiHeader.biWidth : 0; }
    int GetHeight() const { return m_pInfo ? m_pInfo->bmiHeader.biHeight : 0; }
    uint32_t GetColorCount() const;
    // Bytes of one row: padded to a multiple of 4.
    uint32_t GetRowSize() const;

    // A new 8-bit picture with a zeroed table of `colors` entries and zeroed bits.
    bool Create(int width, int height, uint32_t colors);

private:
    void Reset();
    // Resource bits are read-only: a picture about to change its pixels copies them first.
    void OwnBits();

    std::unique_ptr<BITMAPINFO> m_pInfo;
    uint8_t* m_pBits = nullptr;
    size_t m_nBitsSize = 0;
    bool m_bOwnsBits = false;
    // A resource whose data had to be copied out keeps it here.
    std::vector<uint8_t> m_resourceCopy;
};

// The colour count of a header: biClrUsed, else 2 to the power of biBitCount.
uint32_t DibColorCount(const BITMAPINFOHEADER& header);

// A palette with one entry per colour of the picture's table; 0 for a picture without colours.
int CreateDibPalette(CPalette& palette, const CADib& dib);
// The identity-palette step belongs to palette devices; the displays here are not: 0.
int MakeIdentityPalette(QPainter& painter, CPalette& palette);

}  // namespace vq::shell
