#include "harness/page_file_pgb.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "pgb_strip_coder.h"
#include "platform/system_error.h"

namespace vq::harness {

namespace pgb = rasterkit::pgb;

namespace {

// The most bytes one coded byte can stand for: a two-byte count of 65535 in three bytes.
// A coded strip whose codes (all but its start and end bytes) are fewer than its lines'
// bytes over this cannot hold them.
constexpr uint64_t MAX_EXPANSION = 65535 / 3;

// A number of the header as the record's float holds it.
float to_float(double value)
{
    if (!std::isfinite(value))
        return 0.0f;
    return static_cast<float>(std::clamp(value, static_cast<double>(-FLT_MAX), static_cast<double>(FLT_MAX)));
}

// `lines` stored lines of `lineBytes` bytes into band lines `stride` bytes apart (zero
// beyond the stored line), the bytes of every word reversed when `swap`.
void copy_lines(uint8_t* out, const uint8_t* from, size_t lines, size_t lineBytes, size_t stride, bool swap)
{
    if (lineBytes == stride) {
        if (swap)
            CAPageFile::CopySwapWords(out, from, lines * stride);
        else
            std::memcpy(out, from, lines * stride);
        return;
    }
    for (size_t i = 0; i < lines; ++i) {
        uint8_t* line = out + i * stride;
        if (swap)
            CAPageFile::CopySwapWords(line, from + i * lineBytes, lineBytes);
        else
            std::memcpy(line, from + i * lineBytes, lineBytes);
        std::memset(line + lineBytes, 0, stride - lineBytes);
    }
}

// Lines decoded one after another at the start of `out` moved apart to `stride` bytes,
// zero beyond each; the last line first, so that no line is overwritten before it moved.
void spread_lines(uint8_t* out, size_t lines, size_t lineBytes, size_t stride)
{
    if (lineBytes == stride)
        return;
    for (size_t i = lines; i-- > 0;) {
        std::memmove(out + i * stride, out + i * lineBytes, lineBytes);
        std::memset(out + i * stride + lineBytes, 0, stride - lineBytes);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------
// IPgb2Header

IPgb2Header::IPgb2Header()
{
    Reset();
}

void IPgb2Header::Reset()
{
    keys_ = pgb::PgbKeyTable();
    // A key the header leaves out keeps the value of a new page.
    keys_.set_integer(pgb::kPluginDecompression, -1);
    layout_ = pgb::PgbLayout();
    byteCounts_.clear();
    offsets_.clear();
}

uint32_t IPgb2Header::Read(int fd, uint64_t fileSize)
{
    Reset();
    // The written block first; a header that says it is longer is read again whole.
    size_t size = pgb::kHeaderSizeWritten;
    for (;;) {
        std::vector<char> text(size + 1, '\0');
        const ssize_t got = read_at(fd, text.data(), size, 0);
        if (got < 0)
            return platform::win32_error_from_errno(errno);
        if (static_cast<size_t>(got) == size)
            text[size - 1] = '\0';  // the block's last byte ends the text
        Reset();
        keys_.parse_text(text.data());
        const int32_t declared = keys_.integer(pgb::kHeaderSize);
        if (static_cast<size_t>(got) == size && declared > static_cast<int32_t>(size) &&
            declared <= static_cast<int32_t>(pgb::kHeaderSizeMax)) {
            size = static_cast<size_t>(declared);
            continue;
        }
        break;
    }
    // The layout check places both tables within the file.
    if (!pgb::read_layout(keys_, fileSize, &layout_) || keys_.integer(pgb::kMaxBand) != static_cast<int32_t>(layout_.strips))
        return ERROR_INVALID_DATA;

    const size_t strips = layout_.strips;
    std::vector<uint8_t> tables;
    try {
        tables.resize(8 * strips);
        byteCounts_.resize(strips);
        offsets_.resize(strips);
    } catch (const std::bad_alloc&) {
        Reset();
        return platform::ERROR_NOT_ENOUGH_MEMORY;
    }
    const ssize_t got = read_at(fd, tables.data(), tables.size(), layout_.header_size);
    if (got < 0 || static_cast<size_t>(got) != tables.size()) {
        const uint32_t error = got < 0 ? platform::win32_error_from_errno(errno) : platform::ERROR_HANDLE_EOF;
        Reset();
        return error;
    }
    for (size_t n = 0; n < strips; ++n) {
        byteCounts_[n] = pgb::table_word(tables.data() + 4 * n, layout_.high_byte_first);
        offsets_[n] = pgb::table_word(tables.data() + 4 * (strips + n), layout_.high_byte_first);
    }
    return 0;
}

void IPgb2Header::MapPageHeader(CAPageImage& page) const
{
    const CAPluginDictionary& dictionary = CAPageImage::Dictionary();
    auto* record = reinterpret_cast<uint8_t*>(&page.GetRecord());
    for (size_t k = pgb::kPageHeaderVersion + 1; k < pgb::kCloseMarker; ++k) {
        const pgb::PgbKey& key = keys_[static_cast<pgb::Key>(k)];
        const plugin::dictstruction* entry = dictionary.FindKey(key.name + 1);  // without the "/"
        if (!entry || entry->offset + entry->size > sizeof(plugin::PageRecord))
            continue;
        uint8_t* field = record + entry->offset;
        switch (entry->type) {
        case plugin::DICT_TYPE_INTEGER:
        case plugin::DICT_TYPE_BOOLEAN: {
            const size_t slots = entry->size / 4;
            std::vector<int32_t> values(slots, 0);
            if (key.type == pgb::kIntegerList)
                std::copy_n(key.list.begin(), std::min(slots, key.list.size()), values.begin());
            else if (key.type == pgb::kInteger || key.type == pgb::kBoolean)
                values[0] = key.value;
            else
                continue;
            std::memcpy(field, values.data(), 4 * slots);
            break;
        }
        case plugin::DICT_TYPE_FLOAT: {
            if (key.type != pgb::kNumber || key.numbers.empty() || entry->size != 4)
                continue;
            const float value = to_float(key.numbers[0]);
            std::memcpy(field, &value, 4);
            break;
        }
        case plugin::DICT_TYPE_BYTES:
            if (key.type != pgb::kText || !key.has_text)
                continue;
            if (k == pgb::kJobName)
                page.SetJobName(key.text.c_str());
            else if (k == pgb::kColorName)
                page.SetColorName(key.text.c_str());
            break;
        default:
            break;
        }
    }
}

// ---------------------------------------------------------------------------------
// CAPageFilePgb

CAPageFilePgb::CAPageFilePgb() = default;

CAPageFilePgb::~CAPageFilePgb()
{
    WaitForReaders();
}

int CAPageFilePgb::Create(const char* path)
{
    if (!CAPageFile::Create(path))
        return 0;
    CAPageImage::operator=(CAPageImage());
    if (const uint32_t status = header_.Read(FileHandle(), FileSize())) {
        SetLastError(status);
        return 0;
    }
    header_.MapPageHeader(*this);

    // The band line is the record's DataWidth, which must hold the stored line.
    const pgb::PgbLayout& layout = header_.Layout();
    const int64_t lineBits = int64_t{layout.bytes_in_line} * 8;
    const int64_t dataWidth = GetDataWidth() == 0 ? lineBits : GetDataWidth();
    if (dataWidth < lineBits || dataWidth > MAX_LINE_BITS) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    SetDataWidth(static_cast<int>(dataWidth));

    // Every strip is checked before the page starts: a damaged table refuses the page
    // rather than ending it half imaged.
    for (uint32_t s = 0; s < header_.StripCount(); ++s) {
        const CAPageFileSegment segment{header_.StripOffset(s), header_.StripByteCount(s)};
        pgb::PgbStrip strip;
        if (const uint32_t error = CheckStrip(s, segment, FileSize(), &strip)) {
            ResetSegments();
            SetLastError(error);
            return 0;
        }
        AddSegment(segment.offset, segment.length);
    }
    return 1;
}

int CAPageFilePgb::GetLinesPerBand()
{
    const pgb::PgbLayout& layout = header_.Layout();
    if (layout.band_height == 0)
        return CAPageFile::GetLinesPerBand();
    return static_cast<int>(std::min(layout.band_height, layout.height));
}

uint32_t CAPageFilePgb::CheckStrip(uint32_t index, const CAPageFileSegment& segment, uint64_t fileSize,
                                   pgb::PgbStrip* strip) const
{
    const pgb::PgbLayout& layout = header_.Layout();
    if (!pgb::locate_strip(layout, index, segment.length, segment.offset, fileSize, strip)) {
        const uint64_t end = uint64_t{segment.offset} + (segment.length & ~1u);
        return end > fileSize ? platform::ERROR_HANDLE_EOF : ERROR_INVALID_DATA;
    }
    const uint64_t codes = strip->bytes >= 2 ? strip->bytes - 2 : 0;
    if (strip->coded && uint64_t{strip->lines} * layout.bytes_in_line > MAX_EXPANSION * codes)
        return ERROR_INVALID_DATA;
    return 0;
}

unsigned CAPageFilePgb::ReaderThread()
{
    const uint64_t fileSize = FileMap().FileSize();
    const uint8_t* file = nullptr;
    const int view = FileMap().MapViewOfFile(&file, 0, static_cast<size_t>(fileSize));
    if (view < 0) {
        Fail(FileMap().GetLastError());
        return 1;
    }
    const unsigned result = Fill(file, fileSize);
    FileMap().UnmapViewOfFile(view);
    return result;
}

unsigned CAPageFilePgb::Fill(const uint8_t* file, uint64_t fileSize)
{
    CAPageImageSink* sink = OutputDevice();
    const pgb::PgbLayout& layout = header_.Layout();
    const size_t stride = static_cast<size_t>(std::max(0, GetDataWidth())) / 8;
    const int linesPerBand = sink->LinesPerBand();
    const int64_t pageLines = GetImageHeight();
    if (linesPerBand <= 0 || static_cast<uint64_t>(linesPerBand) * stride > sink->GetBandSize()) {
        Fail(platform::ERROR_INSUFFICIENT_BUFFER);
        return 1;
    }
    // The page record may have changed since the file was opened (a device completes the
    // page's header): its line must still hold a stored line, and its lines be in the file.
    if (stride < layout.bytes_in_line) {
        Fail(ERROR_INVALID_DATA);
        return 1;
    }
    if (pageLines <= 0 || pageLines > int64_t{layout.height}) {
        Fail(platform::ERROR_INVALID_PARAMETER);
        return 1;
    }
    const bool swap = layout.high_byte_first != (sink->IsBigEndian() != 0);
    const auto lines = static_cast<uint64_t>(pageLines);
    Scratch scratch;
    for (;;) {
        int bandNumber = 0;
        int bandLines = 0;
        auto* band = static_cast<uint8_t*>(sink->GetFreeBuffer(&bandNumber, &bandLines));
        if (!band)
            return 1;  // stopped, or every band of the page is taken
        const uint64_t first = static_cast<uint64_t>(linesPerBand) * static_cast<uint64_t>(bandNumber);
        if (first >= lines) {
            Fail(platform::ERROR_INVALID_PARAMETER);
            return 1;
        }
        const uint64_t end = std::min(first + static_cast<uint64_t>(linesPerBand), lines);
        // A band holds whole strips when its lines are a multiple of the strip's; any
        // other band takes the part of a strip that falls into it.
        for (uint64_t s = first / layout.band_height; s < layout.strips && s * layout.band_height < end; ++s) {
            if (const uint32_t error = FillFromStrip(static_cast<uint32_t>(s), file, fileSize, band, first, end, stride,
                                                     swap, scratch)) {
                Fail(error);
                return 1;
            }
        }
        // Right of the image width the line is white, whatever the file stored there.
        ClearBeyondWidth(band, static_cast<size_t>(end - first), stride, layout.width, sink->IsBigEndian() != 0);
        sink->PutDataBuffer(band, static_cast<int>(end - first));
        if (end >= lines) {
            sink->EndOfData();
            return 0;
        }
    }
}

uint32_t CAPageFilePgb::FillFromStrip(uint32_t index, const uint8_t* file, uint64_t fileSize, uint8_t* band,
                                      uint64_t bandFirst, uint64_t bandEnd, size_t stride, bool swap, Scratch& scratch)
{
    const pgb::PgbLayout& layout = header_.Layout();
    const size_t lineBytes = layout.bytes_in_line;
    int last = 0;
    const CAPageFileSegment* segment = GetSegment(static_cast<int>(index), &last);
    if (!segment)
        return platform::ERROR_HANDLE_EOF;
    pgb::PgbStrip strip;
    if (const uint32_t error = CheckStrip(index, *segment, fileSize, &strip))
        return error;

    const uint64_t stripFirst = uint64_t{index} * layout.band_height;
    const uint64_t from = std::max(bandFirst, stripFirst);
    const uint64_t to = std::min(bandEnd, stripFirst + strip.lines);
    if (from >= to)
        return 0;
    const auto skip = static_cast<size_t>(from - stripFirst);  // lines of the strip before the band
    const auto count = static_cast<size_t>(to - from);
    uint8_t* out = band + static_cast<size_t>(from - bandFirst) * stride;

    if (strip.bytes == 0) {
        std::memset(out, 0, count * stride);  // a white strip
        return 0;
    }
    const uint8_t* data = file + strip.offset;
    if (!strip.coded) {
        copy_lines(out, data + skip * lineBytes, count, lineBytes, stride, swap);
        return 0;
    }
    const size_t stripBytes = size_t{strip.lines} * lineBytes;
    if (skip == 0 && count == strip.lines) {
        // The whole strip in the band: decoded in place.
        const pgb::StripDecoded d = pgb::decode_strip(data, strip.bytes, out, stripBytes, lineBytes,
                                                      layout.high_byte_first);
        if (d.error != pgb::kStripDecoded || d.lines != strip.lines)
            return ERROR_INVALID_DATA;
        spread_lines(out, count, lineBytes, stride);
        if (swap)
            CAPageFile::SwapWords(out, count * stride);
        return 0;
    }
    // Part of a strip: the strip is decoded once into the scratch and kept for the next band.
    if (scratch.strip != int64_t{index}) {
        scratch.strip = -1;
        try {
            scratch.lines.resize(stripBytes);
        } catch (const std::bad_alloc&) {
            return platform::ERROR_NOT_ENOUGH_MEMORY;
        }
        const pgb::StripDecoded d = pgb::decode_strip(data, strip.bytes, scratch.lines.data(), stripBytes, lineBytes,
                                                      layout.high_byte_first);
        if (d.error != pgb::kStripDecoded || d.lines != strip.lines)
            return ERROR_INVALID_DATA;
        scratch.strip = index;
    }
    copy_lines(out, scratch.lines.data() + skip * lineBytes, count, lineBytes, stride, swap);
    return 0;
}

}  // namespace vq::harness
