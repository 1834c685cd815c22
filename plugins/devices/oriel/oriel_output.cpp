/*
 * Writes one page as a text header followed by raster lines padded to 32-bit words, and measures
 * how much of each ink zone is covered. Open works out margins and cropping and writes the header,
 * WriteBands is then called repeatedly and takes what the band ring has delivered, and Close syncs
 * the file and returns the coverage. Lines gather in one buffer that Flush empties. A failed write
 * goes through Abandon, which removes the file, and later WriteBands calls report the error.
 */
#include "plugins/devices/oriel/oriel_output.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/cpu_level.h"
#include "plugins/devices/oriel/oriel_types.h"
#include "plugins/framework/debug_log.h"

namespace vq::oriel {

namespace {

using plugin::DebugPrint;

constexpr int64_t THUMBNAIL_PIXELS = 600;

void Field(std::array<char, OUTPUT_HEADER_SIZE>& header, size_t offset, size_t width, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void Field(std::array<char, OUTPUT_HEADER_SIZE>& header, size_t offset, size_t width, const char* format, ...)
{
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Copies no terminator and at most `width` bytes, so a long value cannot run into the next
    // field; bytes not covered stay zero from the header's initialisation.
    std::memcpy(header.data() + offset, text, std::min(std::strlen(text), width));
}

int64_t RoundUp32(int64_t value)
{
    // 33 gives 64, and 64 stays 64.
    return (value + 31) & ~int64_t{31};
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // write may take part of the data, so the loop goes on with the rest. A result of 0 counts
        // as failure, or the loop might not end.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The image words of a line, most significant byte first: the ring holds host-order words.
// Every byte of a page passes here: with AVX2, 32 bytes at a time.
VQ_TWIN_LOOP(void, CopyImageWords, (uint8_t* __restrict to, const uint8_t* __restrict from, int32_t words),
             (to, from, words))
{
    for (int32_t i = 0; i < words; ++i) {
        uint32_t word;
        // memcpy lets both addresses have any alignment; the source and target must not overlap.
        std::memcpy(&word, from + 4 * i, 4);
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap32(word);
        std::memcpy(to + 4 * i, &word, 4);
    }
}

// The set bits of `bytes` bytes, eight at a time with the processor's popcount where it has one.
VQ_TWIN_LOOP(int64_t, CountBits, (const uint8_t* at, size_t bytes), (at, bytes))
{
    int64_t bits = 0;
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t word;
        std::memcpy(&word, at + i, 8);
        bits += __builtin_popcountll(word);
    }
    for (; i < bytes; ++i)
        bits += __builtin_popcount(at[i]);
    return bits;
}

}  // namespace

std::array<char, OUTPUT_HEADER_SIZE> OutputHeader(int64_t width, int64_t lines, int32_t xResolution,
                                                  int32_t yResolution)
{
    std::array<char, OUTPUT_HEADER_SIZE> header{};
    // The lines as written: padded to whole 32-bit words.
    const int64_t lineBytes = RoundUp32(width) / 8;
    // Whole dots per millimetre, rounded down: 2400 dpi gives 94, and the field at 64 then holds
    // 100000 / 94 = 1063. Below 26 dpi the result is 0, which the tests below keep out of the
    // division.
    const int32_t xDots = xResolution * 10 / 254;
    const int32_t yDots = yResolution * 10 / 254;
    Field(header, 0, 31, "%-31.31s", "ORIEL, INC.");
    Field(header, 32, 6, "%-6.6d", OUTPUT_HEADER_SIZE);
    Field(header, 39, 6, "%-6.6lld", static_cast<long long>(lineBytes));
    Field(header, 46, 12, "%-12lld", static_cast<long long>(lines));
    Field(header, 59, 4, "%s", "3.00");
    Field(header, 64, 4, "%-4d", xDots > 0 ? 100000 / xDots : 0);
    Field(header, 69, 4, "%-4d", yDots > 0 ? 100000 / yDots : 0);
    Field(header, 74, 4, "%-4d", xDots);
    Field(header, 79, 4, "%-4d", yDots);
    return header;
}

ThumbnailScale ScaleFor(int64_t width, int64_t lines)
{
    int64_t f = (std::max(width, lines) + THUMBNAIL_PIXELS - 1) / THUMBNAIL_PIXELS;
    // The factor is a multiple of 8, at least 8, that brings the longer side to 600 or less: for
    // 20000 by 14000 the first step gives 34, rounded up to 40, so the sides shrink to 500 and
    // 350.
    f = std::max<int64_t>(8, (f + 7) / 8 * 8);
    return {f, static_cast<double>(width) / 8.0 / static_cast<double>(f), lines / f};
}

ZoneGeometry ZonesFor(uint32_t type, int zones, int32_t xResolution, int32_t yResolution)
{
    // The zone length is cut to whole millimetres before it is turned into lines: a maximum length
    // of 20 inches in 8 zones is 63.5 mm, taken as 63, which at 2400 dpi makes 63 * 94 = 5922
    // lines. A zone count of 0 is treated as 1.
    const double length = static_cast<double>(MaxLengthInches(type)) * 25.4 / std::max(zones, 1);
    const double width = static_cast<double>(MaxWidthInches(type)) * 25.4;
    return {static_cast<int64_t>(std::floor(length)) * (yResolution * 10 / 254),
            static_cast<int64_t>(std::floor((xResolution * 10 / 254) * width))};
}

int OutputPage::Open(const std::string& path, const plugin::PageRecord& page, devaccess::PageImageParams* params,
                     int32_t linesPerBand, const ZoneGeometry& zones)
{
    // The pointer is kept: WriteBands reads the margin colours through it and updates the
    // remaining lines and bottom margin, so the parameters must outlive the page's writing.
    params_ = params;
    path_ = path;
    failed_ = false;
    // O_EXCL makes an existing file an error instead of overwriting it, even if it appeared after
    // the name was chosen.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        DebugPrint(1, "Can't create \"%s\", GLE=%d\r\n", path.c_str(), errno);
        return CREATE_ERROR;
    }
    DebugPrint(2, "Opened \"%s\" for writing\r\n", path.c_str());

    const int64_t left = params->leftMargin;
    const int64_t right = params->rightMargin;
    const int64_t width = int64_t{page.DataWidth} + left + right;
    imageHeight_ = page.ImageHeight;
    topLeft_ = std::max(params->topMargin, 0);
    // A negative top margin crops: -10 drops the first ten image lines. A negative bottom margin
    // is taken as 0.
    dropLeft_ = std::max(-params->topMargin, 0);
    bottomLeft_ = std::max(params->bottomMargin, 0);
    params->bottomMargin = bottomLeft_;
    params->ph = topLeft_ + std::max(imageHeight_ - dropLeft_, 0) + bottomLeft_;
    sourceBytes_ = params->printWidth / 8;
    // Margins are applied in whole words, so a left margin of 48 pixels becomes one word and the
    // remainder falls to the fill at the right end. Negative margins crop: with 6400 pixels and a
    // left margin of -64, two source words are skipped and 198 copied.
    leftWords_ = static_cast<int32_t>(std::max<int64_t>(left, 0) / 32);
    rightWords_ = static_cast<int32_t>(std::max<int64_t>(right, 0) / 32);
    skipWords_ = static_cast<int32_t>(std::max<int64_t>(-left, 0) / 32);
    imageWords_ = static_cast<int32_t>(
        std::max<int64_t>((params->printWidth + std::min<int64_t>(left, 0) + std::min<int64_t>(right, 0)) / 32, 0));
    lineBytes_ = RoundUp32(width) / 8;
    zones_ = zones;
    // Words are counted while more than 32 pixels of the counted width remain.
    countedWords_ = std::min<int64_t>(lineBytes_ / 4, zones.countedWidth > 32 ? (zones.countedWidth - 1) / 32 : 0);
    zone_ = 0;
    zoneLine_ = 0;
    setBits_.fill(0);
    counted_.fill(0);

    bufferLines_ = std::max(linesPerBand, 1);
    const size_t size = static_cast<size_t>(lineBytes_ * bufferLines_ + 1);
    try {
        buffer_.assign(size, 0);
    } catch (const std::bad_alloc&) {
        DebugPrint(1, "Can't allocate %d bytes of margin buffer\r\n", static_cast<int>(size));
        Abandon();
        return MARGIN_ERROR;
    }
    used_ = 0;
    // The header needs the full line count, so it is built before Count starts lowering
    // params->ph.
    const auto header = OutputHeader(width, params->ph, page.XResolution, page.YResolution);
    if (!WriteAll(fd_, reinterpret_cast<const uint8_t*>(header.data()), header.size())) {
        DebugPrint(1, "Can't write \"%s\", GLE=%d\r\n", path.c_str(), errno);
        Abandon();
        return WRITE_ERROR;
    }
    return 0;
}

void OutputPage::Abandon()
{
    // A page that could not be written whole is not left for the press to pick up.
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
        // Set only when a file was open, so a repeated call changes nothing and WriteBands can
        // tell a failed page from one without a file.
        failed_ = true;
    }
    fd_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
}

// Called once for each line written, margins included. With 5922 lines to a zone, the line after
// the first 5922 goes to zone 1; lines past the last zone stay in it, and a zone length of 0 puts
// the whole page in zone 0.
void OutputPage::Count(const uint8_t* line)
{
    const size_t zone = static_cast<size_t>(std::min(zone_, MAX_ZONES - 1));
    setBits_[zone] += CountBits(line, static_cast<size_t>(countedWords_) * 4);
    counted_[zone] += countedWords_ * 32;
    if (++zoneLine_ >= zones_.zoneLines && zones_.zoneLines > 0) {
        zoneLine_ = 0;
        zone_ = std::min(zone_ + 1, MAX_ZONES - 1);
    }
    --params_->ph;
}

bool OutputPage::Flush(const char* what)
{
    if (used_ == 0)
        return true;
    if (!WriteAll(fd_, buffer_.data(), used_)) {
        // Logged before Abandon, whose own system calls could change errno.
        DebugPrint(1, "Can't write %s output file, GLE=%d\r\n", what, errno);
        Abandon();
        return false;
    }
    used_ = 0;
    return true;
}

// Does not check the room: callers pass at most bufferLines_ lines and start with an empty buffer.
void OutputPage::Fill(uint32_t colour, int64_t lines)
{
    uint8_t* at = buffer_.data() + used_;
    std::memset(at, static_cast<int>(colour & 0xFF), static_cast<size_t>(lines * lineBytes_));
    for (int64_t i = 0; i < lines; ++i)
        Count(at + i * lineBytes_);
    used_ += static_cast<size_t>(lines * lineBytes_);
}

int OutputPage::WriteBands(plugin::PluginContext* context)
{
    if (fd_ < 0)
        return failed_ ? WRITE_ERROR : 0;
    while (topLeft_ > 0) {
        const int64_t n = std::min<int64_t>(topLeft_, bufferLines_);
        Fill(params_->topMarginColor, n);
        topLeft_ -= static_cast<int32_t>(n);
        if (!Flush("top margin to"))
            return WRITE_ERROR;
    }
    const int32_t perBand = context->linesPerBand;
    const bool ring = context->bandTable && perBand > 0 && context->bandCount > 0;
    while (ring && context->linesConsumed < context->linesDelivered && context->linesConsumed < imageHeight_) {
        const int32_t line = context->linesConsumed;
        const auto* source = static_cast<const uint8_t*>(context->bandTable[(line / perBand) % context->bandCount]) +
                             static_cast<size_t>(line % perBand) * static_cast<size_t>(sourceBytes_);
        ++context->linesConsumed;
        ++context->linesImaged;
        // Dropped lines count as consumed, so the ring moves on, but they skip Count because the
        // line total set in Open already leaves them out.
        if (dropLeft_ > 0) {
            --dropLeft_;
            continue;
        }
        uint8_t* at = buffer_.data() + used_;
        std::memset(at, params_->leftMarginColor, static_cast<size_t>(leftWords_) * 4);
        CopyImageWords(at + 4 * leftWords_, source + 4 * skipWords_, imageWords_);
        // Fills to the end of the line, so the padding to a whole word gets the right margin's
        // colour too.
        std::memset(at + 4 * (leftWords_ + imageWords_), params_->rightMarginColor,
                    static_cast<size_t>(lineBytes_ - 4 * (leftWords_ + imageWords_)));
        Count(at);
        used_ += static_cast<size_t>(lineBytes_);
        if (used_ + static_cast<size_t>(lineBytes_) > buffer_.size() && !Flush("to"))
            return WRITE_ERROR;
    }
    // Writes out a partly filled buffer, which leaves it empty for the bottom margin's Fill and
    // for the next call.
    if (!Flush("to"))
        return WRITE_ERROR;
    // The bottom margin waits until the last image line is consumed, which may be several calls
    // later.
    if (context->linesConsumed >= imageHeight_)
        while (bottomLeft_ > 0) {
            const int64_t n = std::min<int64_t>(bottomLeft_, bufferLines_);
            Fill(params_->bottomMarginColor, n);
            bottomLeft_ -= static_cast<int32_t>(n);
            params_->bottomMargin = bottomLeft_;
            if (!Flush("bottom margin to"))
                return WRITE_ERROR;
        }
    return 0;
}

bool OutputPage::Close(std::array<float, MAX_ZONES>* coverage)
{
    if (fd_ < 0)
        return false;
    const bool ok = ::fsync(fd_) == 0 && ::close(fd_) == 0;
    fd_ = -1;
    buffer_.clear();
    if (!ok) {
        DebugPrint(1, "Can't Close output file, GLE=%d\r\n", errno);
        return false;
    }
    // Reached only after a successful close; otherwise the caller's array is untouched. 640 set
    // bits of 3200 counted give 0.2, and a zone without counted bits gives 0 instead of a division
    // by zero.
    for (size_t i = 0; i < MAX_ZONES; ++i)
        (*coverage)[i] = counted_[i] > 0 ? static_cast<float>(setBits_[i]) / static_cast<float>(counted_[i]) : 0.0f;
    return true;
}

}  // namespace vq::oriel
