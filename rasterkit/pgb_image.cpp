#include "pgb_image.h"

#include "dib.h"
#include "pgb_strip_coder.h"

#include "platform/debug_output.h"
#include "platform/paths.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>

using namespace vq::rasterkit::pgb;
using vq::platform::debug_printf;

namespace {

// A line between the file and a bitmap row: the first to_bytes bytes of `to` from the first
// from_bytes bytes of `from` (bytes beyond them read as 0), each group of 4 bytes reversed
// unless the words go high byte first.
void copy_words(uint8_t* to, size_t to_bytes, const uint8_t* from, size_t from_bytes, bool high_byte_first)
{
    const size_t common = std::min(to_bytes, from_bytes);
    if (high_byte_first) {
        std::memcpy(to, from, common);
        std::memset(to + common, 0, to_bytes - common);
        return;
    }
    size_t i = 0;
    for (; i + 4 <= common; i += 4) {
        uint32_t v;
        std::memcpy(&v, from + i, 4);
        v = __builtin_bswap32(v);
        std::memcpy(to + i, &v, 4);
    }
    for (; i < to_bytes; i += 4) {
        uint8_t group[4] = {};
        if (i < from_bytes)
            std::memcpy(group, from + i, std::min<size_t>(4, from_bytes - i));
        const uint8_t reversed[4] = {group[3], group[2], group[1], group[0]};
        std::memcpy(to + i, reversed, std::min<size_t>(4, to_bytes - i));
    }
}

}  // namespace

QzPgbImage::QzPgbImage()
{
    m_headerSize = kHeaderSizeWritten;
    m_stripMode = 1;
    m_stripSize = kStripBytes;
}

QzPgbImage::~QzPgbImage()
{
    Close();
}

int QzPgbImage::Initialize()
{
    QzImageFile::Initialize();
    m_headerSize = kHeaderSizeWritten;
    tagImageInfo& i = m_imageInfo.info;
    i.bitsPerSample = 1;
    i.fillOrder = 1;
    i.orientation = 1;
    i.compression = kCompressionNone;
    i.rowsPerStrip = 65535;
    i.resolutionUnit = 2;
    return 1;
}

int QzPgbImage::Close()
{
    QzImageFile::Close();
    m_keys = PgbKeyTable();
    m_layout = PgbLayout();
    std::vector<uint8_t>().swap(m_strip);
    std::vector<uint8_t>().swap(m_coded);
    m_stripLines = 0;
    m_highByteFirst = 0;
    m_colorFactor = 1;
    return 0;
}

// --- reading ----------------------------------------------------------------------------

int QzPgbImage::ReadImageInfo()
{
    Initialize();
    ReadHeader();
    if (m_ok)
        ReadStripInfo();
    if (!m_ok && m_lastError == 0)
        m_lastError = QZERR_HEADER;
    return m_ok;
}

uint64_t QzPgbImage::data_size()
{
    if (m_isMemory)
        return m_memorySize;
    struct stat st {};
    if (m_file && ::fstat(::fileno(m_file), &st) == 0 && st.st_size > 0)
        return static_cast<uint64_t>(st.st_size);
    return 0;
}

int QzPgbImage::ReadHeader()
{
    if (!m_open) {
        m_lastError = QZERR_OPEN;
        return -1;
    }
    m_ok = 0;
    m_keys = PgbKeyTable();
    size_t size = m_headerSize;
    for (;;) {
        std::vector<char> text(size + 1, '\0');
        setPosition(0);
        const size_t got = getData(text.data(), size);
        if (got == size)
            text[size - 1] = '\0';  // the block's last byte ends the text
        m_keys.parse_text(text.data());
        // A larger block is read again, but only one a reader may accept.
        const int32_t declared = m_keys.integer(kHeaderSize);
        if (got == size && declared > static_cast<int32_t>(size) && declared <= static_cast<int32_t>(kHeaderSizeMax)) {
            size = static_cast<size_t>(declared);
            continue;
        }
        break;
    }
    m_headerVersion = m_keys.integer(kPageHeaderVersion);
    m_highByteFirst = m_keys.integer(kHighByteFirst) ? 1 : 0;
    m_colorFactor = m_keys.integer(kColorFactor);
    tagImageInfo& i = m_imageInfo.info;
    i.compression = m_keys.integer(kCompressed);
    i.xResNumerator = m_keys.integer(kXResolution);
    i.xResDenominator = 1;
    i.yResNumerator = m_keys.integer(kYResolution);
    i.yResDenominator = 1;
    i.width = static_cast<uint32_t>(std::max(0, m_keys.integer(kImageWidth)));
    i.height = static_cast<uint32_t>(std::max(0, m_keys.integer(kImageHeight)));
    i.rowsPerStrip = static_cast<uint32_t>(std::max(0, m_keys.integer(kBandHeight)));
    i.stripsPerImage = static_cast<uint32_t>(std::max(0, m_keys.integer(kMaxBand)));
    i.photometric = 0;
    if (!read_layout(m_keys, data_size(), &m_layout)) {
        debug_printf("...QzPgbImage::ReadHeader: not a valid PGB header\n");
        return 0;
    }
    m_headerSize = m_layout.header_size;
    m_stripSize = m_layout.band_height * m_layout.bytes_in_line;
    m_bytesInLine = m_layout.bytes_in_line;
    m_rowsPerStrip = m_layout.band_height;
    m_ok = 1;
    return 0;
}

int QzPgbImage::buildStripArray()
{
    const uint32_t height = m_imageInfo.info.height;
    if (height == 0 || m_rowsPerStrip == 0)
        return 0;
    m_strips = (height - 1) / m_rowsPerStrip + 1;
    try {
        m_stripByteCounts.assign(m_strips, 0);
        m_stripOffsets.assign(m_strips, 0);
    } catch (const std::bad_alloc&) {
        m_lastError = QZERR_MEMORY;
        m_strips = 0;
        return 0;
    }
    m_imageInfo.info.stripsPerImage = m_strips;
    return 1;
}

void QzPgbImage::ReadStripInfo()
{
    debug_printf("...Reading Image Strip Info\n");
    // The header's layout was checked against the file: both tables are there.
    if (!buildStripArray())
        return;
    setPosition(m_headerSize);
    std::vector<uint8_t> tables(8 * static_cast<size_t>(m_strips));
    if (getData(tables.data(), tables.size()) != tables.size()) {
        m_ok = 0;
        m_lastError = QZERR_HEADER;
        return;
    }
    const bool high = m_highByteFirst != 0;
    for (uint32_t n = 0; n < m_strips; ++n) {
        m_stripByteCounts[n] = table_word(tables.data() + 4 * static_cast<size_t>(n), high);
        m_stripOffsets[n] = table_word(tables.data() + 4 * (static_cast<size_t>(m_strips) + n), high);
    }
}

int QzPgbImage::load_strip(uint32_t index)
{
    if (index >= m_strips)
        return -2;
    PgbStrip s;
    const uint64_t size = data_size();
    if (!locate_strip(m_layout, index, m_stripByteCounts[index], m_stripOffsets[index], size, &s)) {
        debug_printf("QzPgbImage: strip %u does not fit the file\n", index);
        return -1;
    }
    const size_t bytes = static_cast<size_t>(s.lines) * m_bytesInLine;
    if (bytes > m_strip.size())
        return -1;
    if (s.bytes == 0) {
        std::memset(m_strip.data(), 0, bytes);
    } else if (!s.coded) {
        setPosition(static_cast<size_t>(s.offset));
        if (getData(m_strip.data(), bytes) != bytes)
            return -1;
    } else {
        const uint8_t* coded = nullptr;
        if (m_isMemory) {
            coded = m_memory + s.offset;
        } else {
            try {
                m_coded.resize(s.bytes);
            } catch (const std::bad_alloc&) {
                return -2;
            }
            setPosition(static_cast<size_t>(s.offset));
            if (getData(m_coded.data(), s.bytes) != s.bytes)
                return -1;
            coded = m_coded.data();
        }
        const StripDecoded d = decode_strip(coded, s.bytes, m_strip.data(), bytes, m_bytesInLine, m_highByteFirst != 0);
        if (d.error != kStripDecoded || d.lines != s.lines) {
            debug_printf("QzPgbImage: strip %u does not decode (%d)\n", index, d.error);
            return -1;
        }
    }
    m_stripIndex = static_cast<int>(index);
    m_stripLines = s.lines;
    m_lineInStrip = 0;
    return 0;
}

int QzPgbImage::Read(void* buffer, int lines, int bytes_per_line)
{
    if (!m_open || !m_reading || !m_ok || lines < 0 || bytes_per_line <= 0)
        return -1;
    if (m_stripIndex < 0 && m_lineInStrip < 0) {
        // The first strip is the largest.
        try {
            m_strip.assign(static_cast<size_t>(m_layout.strip_lines(0)) * m_bytesInLine, 0);
        } catch (const std::bad_alloc&) {
            return -2;
        }
        m_lineInStrip = 0;
        m_stripLines = 0;
    }
    const auto stride = static_cast<size_t>(bytes_per_line);
    auto* to = static_cast<uint8_t*>(buffer);
    for (int line = 0; line < lines; ++line, to += stride) {
        if (static_cast<uint32_t>(m_lineInStrip) >= m_stripLines) {
            const int result = load_strip(static_cast<uint32_t>(m_stripIndex + 1));
            if (result != 0)
                return result;
        }
        copy_words(to, stride, m_strip.data() + static_cast<size_t>(m_lineInStrip) * m_bytesInLine, m_bytesInLine,
                   m_highByteFirst != 0);
        ++m_lineInStrip;
    }
    return lines;
}

// --- writing ----------------------------------------------------------------------------

int QzPgbImage::WriteBlankHeader()
{
    if (!m_open)
        return 0;
    std::string block(m_headerSize, ' ');
    std::memcpy(block.data() + m_headerSize - kTrailerBytes, kTrailer, kTrailerBytes);
    setPosition(0);
    putData(block.data(), block.size());
    return 0;
}

void QzPgbImage::apply_defaults()
{
    const std::filesystem::path path = vq::platform::resolve_design_path("\\PGBdefaults.txt", {});
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return;
    char line[100];
    while (std::fgets(line, sizeof line, f))
        m_keys.parse_line(line);
    std::fclose(f);
}

void QzPgbImage::SetupHeader(const void* dib, int compression, const CqzImageExtraInfo*)
{
    const int64_t width = std::abs(static_cast<int64_t>(qzGetDibWidth(dib)));
    const int64_t height = std::abs(static_cast<int64_t>(qzGetDibHeight(dib)));
    const int64_t bytes_in_line = (width + 31) / 32 * 4;
    if (width < 1 || height < 1 || height > INT32_MAX || bytes_in_line * 8 > INT32_MAX) {
        m_ok = 0;
        m_lastError = QZERR_HEADER;
        return;
    }
    tagImageInfo& i = m_imageInfo.info;
    i.width = static_cast<uint32_t>(width);
    i.height = static_cast<uint32_t>(height);
    i.compression = compression;
    i.photometric = 0;  // lines are stored 1 = black
    m_bytesInLine = static_cast<uint32_t>(bytes_in_line);
    // Very wide lines still make strips of one line.
    m_rowsPerStrip = std::max<uint32_t>(1, kStripBytes / m_bytesInLine);
    i.rowsPerStrip = m_rowsPerStrip;
    i.xResNumerator = qzGetDibXres(dib);
    i.xResDenominator = 1;
    i.yResNumerator = qzGetDibYres(dib);
    i.yResDenominator = 1;
    m_stripSize = m_rowsPerStrip * m_bytesInLine;
    m_highByteFirst = 0;
    m_bigEndian = 0;
    if (!buildStripArray()) {
        m_ok = 0;
        return;
    }
    WriteStripCounts();

    apply_defaults();
    const auto bytes = static_cast<int32_t>(m_bytesInLine);
    const auto strips = static_cast<int32_t>(m_strips);
    m_keys.set_integer(kPageHeaderVersion, kHeaderVersionWritten);
    m_keys.set_integer(kHeaderSize, static_cast<int32_t>(m_headerSize));
    m_keys.set_integer(kHighByteFirst, 0);
    m_keys.set_integer(kBandHeight, static_cast<int32_t>(m_rowsPerStrip));
    m_keys.set_integer(kBytesInLine, bytes);
    m_keys.set_integer(kBytesInBand, static_cast<int32_t>(m_stripSize));
    m_keys.set_integer(kColorFactor, m_colorFactor);
    m_keys.set_integer(kTrimStart, 0);
    m_keys.set_integer(kTrimEnd, strips);
    m_keys.set_integer(kMaxBand, strips);
    m_keys.set_integer(kCompressed, kCompressionCoded);
    m_keys.set_text(kDeviceName, kDeviceNameWritten);
    m_keys.set_integer(kXResolution, i.xResNumerator);
    m_keys.set_integer(kYResolution, i.yResNumerator);
    m_keys.set_integer(kMediaWidth, static_cast<int32_t>(width));
    m_keys.set_integer(kImageWidth, static_cast<int32_t>(width));
    m_keys.set_integer(kImageHeight, static_cast<int32_t>(height));
    m_keys.set_integer(kDataWidth, bytes * 8);
    m_keys.set_integer(kNoCopies, 1);
    m_keys.set_text(kJobName, kJobNameWritten);
    m_keys.set_integer(kColorType, m_colorType);
    m_keys.set_list(kColorBits, {1, 0, 0, 0});
    m_keys.set_list(kColorValues, {0, 0, 0, 65535});
    m_keys.set_text(kColorName, "Black");
    m_keys.set_integer(kPluginDecompression, -1);

    // The strip tables follow the header block: a longer text would overwrite them.
    if (m_keys.format().size() > m_headerSize - kTrailerBytes) {
        debug_printf("...QzPgbImage::SetupHeader: the key text does not fit %u bytes\n", m_headerSize);
        m_ok = 0;
        m_lastError = QZERR_HEADER;
    }
}

void QzPgbImage::WriteStripCounts()
{
    debug_printf("\n...writing Image Strip Count Info\n");
    setPosition(m_headerSize);
    std::vector<uint8_t> tables(8 * static_cast<size_t>(m_strips));
    for (uint32_t n = 0; n < m_strips; ++n) {
        const uint32_t words[2] = {m_stripByteCounts[n], m_stripOffsets[n]};
        for (int t = 0; t < 2; ++t) {
            uint8_t* p = tables.data() + 4 * (static_cast<size_t>(t) * m_strips + n);
            for (int b = 0; b < 4; ++b)
                p[b] = static_cast<uint8_t>(words[t] >> (8 * b));
        }
    }
    putData(tables.data(), tables.size());
}

char* QzPgbImage::CreateHeaderString()
{
    const std::string text = m_keys.format();
    if (text.size() > m_headerSize - kTrailerBytes) {
        m_lastError = QZERR_HEADER;
        return nullptr;
    }
    if (putData(text.data(), text.size()) != text.size())
        m_lastError = QZERR_HEADER;
    return nullptr;
}

int QzPgbImage::WriteHeader()
{
    setPosition(0);
    CreateHeaderString();
    return 0;
}

bool QzPgbImage::put_strip(uint32_t lines)
{
    const auto index = static_cast<uint32_t>(m_stripIndex);
    const size_t raw = static_cast<size_t>(lines) * m_bytesInLine;
    const size_t budget = std::min(strip_coder_budget(m_stripSize), m_coded.size());
    const size_t coded = encode_strip(m_strip.data(), lines, m_bytesInLine, m_coded.data(), budget, false);
    // A strip the coding does not shrink enough is stored raw.
    const uint8_t* data = coded ? m_coded.data() : m_strip.data();
    const size_t n = coded ? coded : raw;
    const size_t at = getPosition();
    if (at > UINT32_MAX || n > UINT32_MAX) {
        m_lastError = QZERR_WRITE;
        return false;
    }
    m_stripOffsets[index] = static_cast<uint32_t>(at);
    m_stripByteCounts[index] = coded ? static_cast<uint32_t>(coded) | 1u : static_cast<uint32_t>(raw);
    return putData(data, n) == n;
}

int QzPgbImage::Write(const void* buffer, int lines, int bytes_per_line)
{
    if (!m_open || m_reading || !m_ok || lines < 0 || bytes_per_line <= 0)
        return 0;
    if (m_stripIndex < 0) {
        try {
            m_strip.assign(m_stripSize, 0);
            m_coded.assign(m_stripSize, 0);
        } catch (const std::bad_alloc&) {
            m_lastError = QZERR_MEMORY;
            return -2;
        }
        m_stripIndex = 0;
        m_lineInStrip = 0;
    }
    const auto stride = static_cast<size_t>(bytes_per_line);
    const auto* from = static_cast<const uint8_t*>(buffer);
    int done = 0;
    for (; done < lines; ++done, from += stride) {
        if (static_cast<uint32_t>(m_lineInStrip) == m_rowsPerStrip) {
            if (!put_strip(m_rowsPerStrip))
                return done;
            ++m_stripIndex;
            m_lineInStrip = 0;
        }
        if (static_cast<uint32_t>(m_stripIndex) >= m_strips)
            return done;
        copy_words(m_strip.data() + static_cast<size_t>(m_lineInStrip) * m_bytesInLine, m_bytesInLine, from, stride,
                   m_highByteFirst != 0);
        ++m_lineInStrip;
    }
    return done;
}

int QzPgbImage::Flush()
{
    int result = 0;
    if (m_open && !m_reading && m_ok) {
        // The last strip holds the lines written into it.
        if (m_stripIndex >= 0 && m_lineInStrip > 0 && static_cast<uint32_t>(m_stripIndex) < m_strips &&
            !put_strip(static_cast<uint32_t>(m_lineInStrip)))
            result = -1;
        const size_t end = getPosition();
        m_maxPosition = end;
        WriteStripCounts();
        WriteHeader();
        setPosition(end);
    }
    std::vector<uint8_t>().swap(m_strip);
    std::vector<uint8_t>().swap(m_coded);
    return result;
}
