#include "shell/base/adib.h"

#include <QImage>
#include <QPainter>
#include <QResource>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vq::shell {

namespace {

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct FileHeader {
    uint16_t type;
    uint32_t size;
    uint32_t bitsOffset;
};

FileHeader parse_file_header(const uint8_t* p) { return {get16(p), get32(p + 2), get32(p + 10)}; }

BITMAPINFOHEADER parse_info_header(const uint8_t* p)
{
    BITMAPINFOHEADER h{};
    h.biSize = get32(p);
    h.biWidth = static_cast<int32_t>(get32(p + 4));
    h.biHeight = static_cast<int32_t>(get32(p + 8));
    h.biPlanes = get16(p + 12);
    h.biBitCount = get16(p + 14);
    h.biCompression = get32(p + 16);
    h.biSizeImage = get32(p + 20);
    h.biXPelsPerMeter = static_cast<int32_t>(get32(p + 24));
    h.biYPelsPerMeter = static_cast<int32_t>(get32(p + 28));
    h.biClrUsed = get32(p + 32);
    h.biClrImportant = get32(p + 36);
    return h;
}

void format_info_header(const BITMAPINFOHEADER& h, uint8_t* p)
{
    put32(p, h.biSize);
    put32(p + 4, static_cast<uint32_t>(h.biWidth));
    put32(p + 8, static_cast<uint32_t>(h.biHeight));
    put16(p + 12, h.biPlanes);
    put16(p + 14, h.biBitCount);
    put32(p + 16, h.biCompression);
    put32(p + 20, h.biSizeImage);
    put32(p + 24, static_cast<uint32_t>(h.biXPelsPerMeter));
    put32(p + 28, static_cast<uint32_t>(h.biYPelsPerMeter));
    put32(p + 32, h.biClrUsed);
    put32(p + 36, h.biClrImportant);
}

uint64_t row_size(const BITMAPINFOHEADER& h)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(h.biWidth)) * h.biBitCount + 31) / 32 * 4;
}

// The checks a "BM" file passes before anything is allocated for it: uncompressed palette
// rows of 1, 4 or 8 bits, a table of at most 256 colours, and every offset and size within
// the `available` bytes the file really has from its header on.
bool plausible(const FileHeader& f, const BITMAPINFOHEADER& h, uint64_t available)
{
    if (f.type != DIB_FILE_TYPE || h.biSize != DIB_INFO_HEADER_SIZE || h.biCompression != 0)
        return false;
    if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8)
        return false;
    if (h.biWidth <= 0 || h.biHeight <= 0)
        return false;
    const uint32_t colors = DibColorCount(h);
    if (colors == 0 || colors > DIB_MAX_COLORS)
        return false;
    const uint64_t tableEnd = uint64_t{DIB_FILE_HEADER_SIZE} + DIB_INFO_HEADER_SIZE + uint64_t{colors} * 4;
    if (f.bitsOffset < tableEnd || f.size < f.bitsOffset || f.size > available)
        return false;
    return row_size(h) * static_cast<uint64_t>(h.biHeight) <= f.size - f.bitsOffset;
}

}  // namespace

uint32_t DibColorCount(const BITMAPINFOHEADER& header)
{
    if (header.biClrUsed != 0)
        return header.biClrUsed;
    return header.biBitCount < 32 ? 1u << header.biBitCount : 0;
}

uint32_t CPalette::GetNearestPaletteIndex(uint8_t red, uint8_t green, uint8_t blue) const
{
    uint32_t best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (size_t i = 0; i < entries.size(); ++i) {
        const int dr = entries[i].peRed - red, dg = entries[i].peGreen - green, db = entries[i].peBlue - blue;
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<uint32_t>(i);
        }
    }
    return best;
}

CADib::CADib() = default;

CADib::~CADib() { Reset(); }

void CADib::Reset()
{
    if (m_bOwnsBits)
        delete[] m_pBits;
    m_pBits = nullptr;
    m_nBitsSize = 0;
    m_bOwnsBits = false;
    m_pInfo.reset();
    m_resourceCopy.clear();
}

void CADib::OwnBits()
{
    if (m_bOwnsBits || !m_pBits)
        return;
    auto* bits = new uint8_t[m_nBitsSize == 0 ? 1 : m_nBitsSize];
    std::memcpy(bits, m_pBits, m_nBitsSize);
    m_pBits = bits;
    m_bOwnsBits = true;
    m_resourceCopy.clear();
}

uint32_t CADib::GetColorCount() const { return m_pInfo ? DibColorCount(m_pInfo->bmiHeader) : 0; }

uint32_t CADib::GetRowSize() const { return m_pInfo ? static_cast<uint32_t>(row_size(m_pInfo->bmiHeader)) : 0; }

bool CADib::Create(int width, int height, uint32_t colors)
{
    if (width <= 0 || height <= 0 || colors == 0 || colors > DIB_MAX_COLORS)
        return false;
    Reset();
    m_pInfo = std::make_unique<BITMAPINFO>();
    std::memset(m_pInfo.get(), 0, sizeof(BITMAPINFO));
    BITMAPINFOHEADER& h = m_pInfo->bmiHeader;
    h.biSize = DIB_INFO_HEADER_SIZE;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 8;
    h.biClrUsed = colors;
    m_nBitsSize = static_cast<size_t>(row_size(h) * static_cast<uint64_t>(height));
    m_pBits = new uint8_t[m_nBitsSize]();
    m_bOwnsBits = true;
    return true;
}

int CADib::Load(const char* fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return 0;
    return Read(file);
}

int CADib::Read(std::istream& file)
{
    const std::istream::pos_type start = file.tellg();
    if (start == std::istream::pos_type(-1))
        return 0;
    file.seekg(0, std::ios::end);
    const std::istream::pos_type end = file.tellg();
    file.seekg(start);
    if (end == std::istream::pos_type(-1) || end < start)
        return 0;
    const uint64_t available = static_cast<uint64_t>(end - start);

    uint8_t head[DIB_FILE_HEADER_SIZE + DIB_INFO_HEADER_SIZE];
    if (!file.read(reinterpret_cast<char*>(head), sizeof head))
        return 0;
    const FileHeader f = parse_file_header(head);
    const BITMAPINFOHEADER h = parse_info_header(head + DIB_FILE_HEADER_SIZE);
    if (!plausible(f, h, available))
        return 0;

    auto info = std::make_unique<BITMAPINFO>();
    std::memset(info.get(), 0, sizeof(BITMAPINFO));
    info->bmiHeader = h;
    const uint32_t colors = DibColorCount(h);
    uint8_t table[DIB_MAX_COLORS * 4];
    if (!file.read(reinterpret_cast<char*>(table), colors * 4))
        return 0;
    for (uint32_t i = 0; i < colors; ++i)
        info->bmiColors[i] = {table[4 * i], table[4 * i + 1], table[4 * i + 2], table[4 * i + 3]};

    const size_t bitsSize = f.size - f.bitsOffset;
    std::unique_ptr<uint8_t[]> bits(new uint8_t[bitsSize == 0 ? 1 : bitsSize]);
    file.seekg(start + static_cast<std::streamoff>(f.bitsOffset));
    if (!file.read(reinterpret_cast<char*>(bits.get()), static_cast<std::streamsize>(bitsSize)))
        return 0;

    Reset();
    m_pInfo = std::move(info);
    m_pBits = bits.release();
    m_nBitsSize = bitsSize;
    m_bOwnsBits = true;
    return 1;
}

int CADib::LoadResource(const char* name)
{
    QResource resource(QStringLiteral(":/bitmaps/%1.bmp").arg(QString::fromUtf8(name)));
    if (!resource.isValid() || resource.size() <= 0)
        return 0;
    // Uncompressed resources are attached where they lie; compressed ones are copied out once.
    const uint8_t* data = reinterpret_cast<const uint8_t*>(resource.data());
    std::vector<uint8_t> copy;
    uint64_t size = static_cast<uint64_t>(resource.size());
    if (resource.compressionAlgorithm() != QResource::NoCompression) {
        const QByteArray bytes = resource.uncompressedData();
        copy.assign(bytes.begin(), bytes.end());
        data = copy.data();
        size = copy.size();
    }
    if (size < DIB_FILE_HEADER_SIZE + DIB_INFO_HEADER_SIZE)
        return 0;
    const FileHeader f = parse_file_header(data);
    const BITMAPINFOHEADER h = parse_info_header(data + DIB_FILE_HEADER_SIZE);
    if (!plausible(f, h, size))
        return 0;
    auto info = std::make_unique<BITMAPINFO>();
    std::memset(info.get(), 0, sizeof(BITMAPINFO));
    info->bmiHeader = h;
    const uint8_t* table = data + DIB_FILE_HEADER_SIZE + DIB_INFO_HEADER_SIZE;
    for (uint32_t i = 0; i < DibColorCount(h); ++i)
        info->bmiColors[i] = {table[4 * i], table[4 * i + 1], table[4 * i + 2], table[4 * i + 3]};

    Reset();
    m_pInfo = std::move(info);
    m_resourceCopy = std::move(copy);
    const uint8_t* base = m_resourceCopy.empty() ? data : m_resourceCopy.data();
    // The bits stay the resource's: never written through, never freed here.
    m_pBits = const_cast<uint8_t*>(base + f.bitsOffset);
    m_nBitsSize = f.size - f.bitsOffset;
    m_bOwnsBits = false;
    return 1;
}

int CADib::Save(const char* fileName)
{
    if (!m_pInfo)
        return 0;
    std::ostringstream text;
    if (!Write(text))
        return 0;
    const int fd = ::open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    const std::string bytes = std::move(text).str();
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    ok = ::close(fd) == 0 && ok;
    return ok ? 1 : 0;
}

int CADib::Write(std::ostream& file)
{
    if (!m_pInfo)
        return 0;
    const BITMAPINFOHEADER& h = m_pInfo->bmiHeader;
    const uint32_t colors = GetColorCount();
    const uint32_t bitsOffset = DIB_FILE_HEADER_SIZE + DIB_INFO_HEADER_SIZE + colors * 4;
    const uint64_t bitsSize = std::min<uint64_t>(row_size(h) * static_cast<uint64_t>(h.biHeight), m_nBitsSize);
    std::vector<uint8_t> head(bitsOffset);
    put16(head.data(), DIB_FILE_TYPE);
    put32(head.data() + 2, static_cast<uint32_t>(bitsOffset + bitsSize));
    put32(head.data() + 10, bitsOffset);
    format_info_header(h, head.data() + DIB_FILE_HEADER_SIZE);
    for (uint32_t i = 0; i < colors; ++i) {
        uint8_t* p = head.data() + DIB_FILE_HEADER_SIZE + DIB_INFO_HEADER_SIZE + 4 * i;
        p[0] = m_pInfo->bmiColors[i].rgbBlue;
        p[1] = m_pInfo->bmiColors[i].rgbGreen;
        p[2] = m_pInfo->bmiColors[i].rgbRed;
        p[3] = m_pInfo->bmiColors[i].rgbReserved;
    }
    file.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    file.write(reinterpret_cast<const char*>(m_pBits), static_cast<std::streamsize>(bitsSize));
    return file ? 1 : 0;
}

void CADib::Draw(QPainter& painter, int x, int y)
{
    if (!m_pInfo || !m_pBits)
        return;
    const BITMAPINFOHEADER& h = m_pInfo->bmiHeader;
    const QImage::Format format = h.biBitCount == 8   ? QImage::Format_Indexed8
                                  : h.biBitCount == 1 ? QImage::Format_Mono
                                                      : QImage::Format_Invalid;
    QImage image;
    if (format != QImage::Format_Invalid) {
        image = QImage(m_pBits, h.biWidth, h.biHeight, static_cast<qsizetype>(GetRowSize()), format);
    } else {
        // 4-bit rows: Qt has no such format, so spread them to one byte per pixel.
        image = QImage(h.biWidth, h.biHeight, QImage::Format_Indexed8);
        for (int row = 0; row < h.biHeight; ++row) {
            const uint8_t* src = m_pBits + static_cast<size_t>(row) * GetRowSize();
            uchar* dst = image.scanLine(row);
            for (int col = 0; col < h.biWidth; ++col)
                dst[col] = (col & 1) ? (src[col / 2] & 0x0F) : (src[col / 2] >> 4);
        }
    }
    // One entry for every value a pixel can hold: a short table leaves the rest black.
    QList<QRgb> table(h.biBitCount == 1 ? 2 : 256, qRgb(0, 0, 0));
    for (uint32_t i = 0; i < GetColorCount() && i < static_cast<uint32_t>(table.size()); ++i)
        table[static_cast<qsizetype>(i)] =
            qRgb(m_pInfo->bmiColors[i].rgbRed, m_pInfo->bmiColors[i].rgbGreen, m_pInfo->bmiColors[i].rgbBlue);
    image.setColorTable(table);
    // The rows are stored bottom-up.
    painter.drawImage(x, y, image.mirrored(false, true));
}

int CADib::MapColorsToPalette(const CPalette& palette)
{
    if (!m_pInfo || palette.GetEntryCount() != GetColorCount() || m_pInfo->bmiHeader.biBitCount > 8)
        return 0;
    const uint32_t colors = GetColorCount();
    uint8_t map[DIB_MAX_COLORS] = {};
    for (uint32_t i = 0; i < colors; ++i) {
        const RGBQUAD& c = m_pInfo->bmiColors[i];
        map[i] = static_cast<uint8_t>(palette.GetNearestPaletteIndex(c.rgbRed, c.rgbGreen, c.rgbBlue));
    }
    if (m_pInfo->bmiHeader.biBitCount == 8) {
        OwnBits();
        const uint32_t row = GetRowSize();
        for (int y = 0; y < GetHeight(); ++y) {
            uint8_t* p = m_pBits + static_cast<size_t>(y) * row;
            for (int x = 0; x < GetWidth(); ++x)
                p[x] = map[p[x]];
        }
    }
    for (uint32_t i = 0; i < colors; ++i)
        m_pInfo->bmiColors[i] = {palette.entries[i].peBlue, palette.entries[i].peGreen, palette.entries[i].peRed, 0};
    m_pInfo->bmiHeader.biClrUsed = static_cast<uint32_t>(palette.GetEntryCount());
    return 1;
}

void CADib::GetRect(RECT* rect) { *rect = {0, 0, GetWidth(), GetHeight()}; }

uint8_t* CADib::GetPixelAddress(int x, int y)
{
    if (!m_pInfo || m_pInfo->bmiHeader.biBitCount != 8 || x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight())
        return nullptr;
    return m_pBits + static_cast<size_t>(GetHeight() - 1 - y) * GetRowSize() + static_cast<size_t>(x);
}

int CADib::CopyTo(CADib* destination, int left, int top, int right, int bottom, int sourceX, int sourceY,
                  int transparent)
{
    if (!destination || !m_pInfo || !destination->m_pInfo || m_pInfo->bmiHeader.biBitCount != 8 ||
        destination->m_pInfo->bmiHeader.biBitCount != 8)
        return 0;
    if (right < left || bottom < top)
        return 0;
    const int64_t width = int64_t{right} - left + 1, height = int64_t{bottom} - top + 1;
    const auto inside = [](CADib* dib, int64_t x, int64_t y, int64_t w, int64_t h) {
        return x >= 0 && y >= 0 && x + w <= dib->GetWidth() && y + h <= dib->GetHeight();
    };
    if (!inside(destination, left, top, width, height) || !inside(this, sourceX, sourceY, width, height))
        return 0;
    destination->OwnBits();
    for (int64_t row = 0; row < height; ++row) {
        const uint8_t* src = GetPixelAddress(sourceX, static_cast<int>(sourceY + row));
        uint8_t* dst = destination->GetPixelAddress(left, static_cast<int>(top + row));
        for (int64_t col = 0; col < width; ++col)
            if (transparent < 0 || src[col] != transparent)
                dst[col] = src[col];
    }
    return 1;
}

int CreateDibPalette(CPalette& palette, const CADib& dib)
{
    const uint32_t colors = dib.GetColorCount();
    if (colors == 0)
        return 0;
    palette.entries.clear();
    for (uint32_t i = 0; i < colors; ++i) {
        const RGBQUAD& c = dib.GetHeader()->bmiColors[i];
        palette.entries.push_back({c.rgbRed, c.rgbGreen, c.rgbBlue, 0});
    }
    return 1;
}

int MakeIdentityPalette(QPainter&, CPalette&) { return 0; }

}  // namespace vq::shell
