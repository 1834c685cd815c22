/*
 * Reads and writes fax page files: a text header block at offset 0, then the page's lines in one
 * of four codings. For reading, ReadImageInfo fills the header record and the image information,
 * and the first Read opens the decoder these call for. For writing, SetupHeader fills the same two
 * from a DIB, Write opens an encoder on its first call, and Flush ends the coded data before it
 * writes the header with the final size. The callback block carries the coders' input and output
 * to the stream or to the object itself, so it has to exist before a coder is opened. Most
 * failures are left in m_lastError.
 */
#include "fax_image_file.h"

#include "ccitt.h"
#include "compsqz.h"
#include "dib.h"
#include "jbigcode.h"
#include "jbigdecode.h"
#include "unccitt.h"
#include "uncompress.h"
#include "unsqz.h"

#include "platform/debug_output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

using vq::platform::debug_printf;

namespace {

// Coder messages are trace lines; an assertion of a coder returns to it, and it backs out.
int trace_message(void*, const char* format, va_list args)
{
    char line[512];
    const int n = std::vsnprintf(line, sizeof line, format, args);
    // vsnprintf returns the length the whole message would have had, so a 600-character message
    // gives 600 although the buffer holds 511 of it; the length is therefore capped. A negative
    // result, a formatting error, prints nothing.
    if (n > 0)
        vq::platform::debug_output(std::string_view(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1)));
    return n;
}

int no_flush(void*)
{
    return 0;
}

void return_from_exit(int) {}

// This adapter and the five after it give the coders the one LineCoder signature that Read and
// Write call through. The cast is valid only for the coder type that InitCompression opened
// together with the adapter, so m_coder and m_lineCoder must be set and cleared as a pair.
int decode_sqz(void* coder, int lines, void* buffer, int stride)
{
    return Unsqz_Decode(static_cast<UNCOMP*>(coder), lines, static_cast<uint8_t*>(buffer), stride);
}

int decode_g4(void* coder, int lines, void* buffer, int stride)
{
    return Unccitt4_Decode(static_cast<UNCOMP*>(coder), lines, static_cast<uint8_t*>(buffer), stride);
}

int decode_jbig(void* coder, int lines, void* buffer, int stride)
{
    return Jbig_Decode(static_cast<jbig_data*>(coder), lines, buffer, stride);
}

// The encoders share the decoders' signature, which is why the buffer is not const here although
// an encoder takes its rows as input.
int encode_sqz(void* coder, int lines, void* buffer, int stride)
{
    return Sqz_Encode(static_cast<SQZ*>(coder), lines, static_cast<const uint8_t*>(buffer), stride);
}

int encode_g4(void* coder, int lines, void* buffer, int stride)
{
    return CCitt4_Encode(static_cast<CCITT4*>(coder), lines, static_cast<const uint8_t*>(buffer), stride);
}

int encode_jbig(void* coder, int lines, void* buffer, int stride)
{
    return Jbig_Encode(static_cast<jbig_data*>(coder), lines, buffer, stride);
}

// Copies a text into a fixed field, cut to fit with its terminating zero.
template <size_t N>
void copy_field(char (&field)[N], const char* text)
{
    // At most N - 1 characters are taken: "abcdef" in a 4-byte field becomes "abc" and a zero.
    // Clearing the rest of the field also removes the tail of a longer text stored there before.
    const size_t n = strnlen(text, N - 1);
    std::memcpy(field, text, n);
    std::memset(field + n, 0, N - n);
}

// Reads a fixed field that may be filled to its last byte without a terminating zero; the search
// for the end stops at N.
template <size_t N>
std::string field_text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// A text that starts with `prefix` followed by a decimal number (blanks allowed before it,
// as a scan with "prefix%ld" reads it).
bool scan_number_after(const char* text, const char* prefix, long* out)
{
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0)
        return false;
    const char* digits = text + n;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a leftover ERANGE would
    // reject a good number.
    errno = 0;
    const long v = std::strtol(digits, &end, 10);
    // No digits after the prefix leaves end at digits, so "PSet" alone fails. Text after the
    // number is ignored: "Spot 3x" gives 3.
    if (end == digits || errno == ERANGE)
        return false;
    *out = v;
    return true;
}

// Rounds up to the next multiple, which must not be zero: 1730 to a multiple of 32 is 1761 / 32 =
// 55, times 32 = 1760. The sum is formed in 64 bits so that it cannot wrap.
uint32_t round_up(uint32_t value, uint32_t multiple)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(value) + multiple - 1) / multiple * multiple);
}

}  // namespace

QzFaxImage::QzFaxImage() = default;

// A virtual call in a destructor runs this class's own Close, which releases the header record and
// the callback block.
QzFaxImage::~QzFaxImage()
{
    Close();
}

// May be called again on the same object: the old record and callback block are released before
// new ones are made. It returns 1 even when memory was refused; a null m_header then makes
// ReadHeader fail, and a null m_cb makes InitCompression return 0.
int QzFaxImage::Initialize()
{
    QzImageFile::Initialize();
    m_headerSize = kFaxHeaderBytes;
    delete m_header;
    m_header = new (std::nothrow) FaxHeader{};
    dispose_callback_block(m_cb);
    m_cb = make_io_callback_block();
    return 1;
}

callback_block* QzFaxImage::make_io_callback_block()
{
    callback_block* cb = make_callback_block();
    if (!cb)
        return nullptr;
    // The choice and the m_file pointer are fixed when the block is made, so the stream must be
    // open by then, and a block made for an earlier stream must be replaced. In memory the handle
    // is this object, so the block must not outlive it.
    if (!m_isMemory) {
        cb->handle = m_file;
        cb->read = stdio_callback_read;
        cb->write = stdio_callback_write;
        cb->seek = stdio_callback_seek;
        cb->tell = stdio_callback_tell;
        cb->eof = stdio_callback_eof;
        cb->error = stdio_callback_error;
        cb->flush = stdio_callback_flush;
    } else {
        cb->handle = this;
        cb->read = StreamRead;
        cb->write = StreamWrite;
        cb->seek = StreamSeek;
        cb->tell = StreamTell;
        cb->eof = StreamEof;
        cb->error = StreamError;
        cb->flush = StreamFlush;
    }
    cb->message_stream = nullptr;
    cb->vprintf_message = trace_message;
    cb->message_flush = no_flush;
    cb->exit = return_from_exit;
    return cb;
}

// The record and the callback block are released after the base close, because a Flush needs both:
// the coder writes its last data through m_cb, and WriteHeader formats m_header. Both pointers end
// up null, which the other methods test for.
int QzFaxImage::Close()
{
    QzImageFile::Close();
    dispose_callback_block(m_cb);
    m_cb = nullptr;
    delete m_header;
    m_header = nullptr;
    return 0;
}

// Initialize comes first because it sets m_headerSize and allocates the record that ReadHeader
// fills. The result is m_ok, not the error number that ReadHeader returns.
int QzFaxImage::ReadImageInfo()
{
    Initialize();
    ReadHeader();
    ReadStripInfo();
    return m_ok;
}

int QzFaxImage::ReadHeader()
{
    if (!m_open) {
        m_lastError = QZERR_OPEN;
        return QZERR_OPEN;
    }
    // The extra byte keeps the text zero-terminated even when the block in the file holds no zero.
    std::vector<char> text(m_headerSize + 1, '\0');
    setPosition(0);
    if (!m_header || getData(text.data(), m_headerSize) != m_headerSize) {
        debug_printf("...QzFaxImage::ReadHeader failed: %s\n", "short header block");
        m_ok = 0;
        m_lastError = QZERR_HEADER;
        return m_lastError;
    }
    ParseHeader(text.data());
    return m_lastError;
}

// Needs a preceding Initialize for m_header and m_headerSize. The image information is changed
// only after the text has parsed and the sizes have passed, but a refused header may already have
// altered the record.
void QzFaxImage::ParseHeader(const char* text)
{
    const char* error = "";
    if (extractFaxHeader(text, m_headerSize, m_header, &error) <= 0) {
        debug_printf("...QzFaxImage::ParseHeader failed: %s\n", error);
        m_ok = 0;
        m_lastError = QZERR_HEADER;
        return;
    }
    // The width limit is 268435392 pixels. The height limit also keeps the conversion to int in
    // InitCompression from turning negative.
    const FaxHeader& h = *m_header;
    // Values that would size the coders' lists or the bitmap beyond what they can hold.
    if (h.DataWidth > kFaxMaxDataWidth || h.ImageHeight > INT32_MAX) {
        debug_printf("...QzFaxImage::ParseHeader failed: %s\n", "image size out of range");
        m_ok = 0;
        m_lastError = QZERR_HEADER;
        return;
    }
    m_ok = 1;
    tagImageInfo& i = m_imageInfo.info;
    i.width = h.DataWidth;
    i.height = h.ImageHeight;
    i.compression = h.Compression;
    i.photometric = 0;
    i.rowsPerStrip = h.ImageHeight;
    i.stripsPerImage = 1;
    // The header's resolutions are unsigned and these fields are signed, so larger values are
    // capped instead of turning negative.
    i.xResNumerator = static_cast<int32_t>(std::min<uint32_t>(h.XResolution, INT32_MAX));
    i.xResDenominator = 1;
    i.yResNumerator = static_cast<int32_t>(std::min<uint32_t>(h.YResolution, INT32_MAX));
    i.yResDenominator = 1;
    // The end of the data, where the JBIG decoder looks for its end marker; in memory never
    // beyond the block, and the block's end when the header gives no size.
    if (h.Size != 0)
        m_maxPosition = m_isMemory ? std::min<size_t>(h.Size, m_memorySize) : h.Size;
    else if (m_isMemory)
        m_maxPosition = m_memorySize;
    // Lines in the file are whole bytes: a DataWidth of 1730 gives 1736 bits, or 217 bytes. Files
    // made through SetupHeader already carry a multiple of 32, such as 1760, which stays as it is.
    m_lineWidth = round_up(h.DataWidth, 8);
    // Writers code ImageWidth pixels a line in lines of DataWidth bits; G4 must be decoded
    // with the width it was coded with.
    m_codedWidth = h.ImageWidth > 0 && h.ImageWidth <= h.DataWidth ? h.ImageWidth : h.DataWidth;

    CqzImageExtraInfo& x = m_imageInfo;
    x.leftMargin = h.LeftMargin;
    x.topMargin = h.TopMargin;
    x.rightMargin = h.RightMargin;
    x.bottomMargin = h.BottomMargin;
    x.pageNumber = h.PageNumber;
    x.pageCount = h.NumberOfPages;
    x.SetJobName(field_text(h.JobName).c_str());
    x.SetCreator(field_text(h.Creator).c_str());
    if (h.NumDestinations > 0)
        x.SetDevice(field_text(h.Destination[0]).c_str());
    char text_buffer[32];
    // The number is padded to three places, so 7 becomes "PSet  7". SetupHeader can read this back
    // because strtol skips the blanks.
    std::snprintf(text_buffer, sizeof text_buffer, "PSet%3d", h.PSet);
    x.SetPSet(text_buffer);
    // Layers from 4 up are spot colours counted from 0, so layer 6 is "Spot 2"; 0 and negative
    // values are black. SetupHeader maps these names back to the same numbers for layers 0 and up.
    switch (h.Layer) {
    case 1: x.SetColorName("Cyan"); break;
    case 2: x.SetColorName("Magenta"); break;
    case 3: x.SetColorName("Yellow"); break;
    default:
        if (h.Layer > 3) {
            std::snprintf(text_buffer, sizeof text_buffer, "Spot %d", h.Layer - 4);
            x.SetColorName(text_buffer);
        } else {
            x.SetColorName("Black");
        }
    }
}

void QzFaxImage::SetupHeader(const void* dib, int compression, const CqzImageExtraInfo* extra)
{
    // The sign of a DIB's height tells the row order, not the size, so absolute values are used.
    const uint32_t width = static_cast<uint32_t>(std::abs(qzGetDibWidth(dib)));
    const uint32_t height = static_cast<uint32_t>(std::abs(qzGetDibHeight(dib)));
    const uint32_t xres = static_cast<uint32_t>(std::max(0, qzGetDibXres(dib)));
    const uint32_t yres = static_cast<uint32_t>(std::max(0, qzGetDibYres(dib)));

    tagImageInfo& i = m_imageInfo.info;
    i.width = width;
    i.height = height;
    i.compression = compression;
    i.photometric = 0;
    i.rowsPerStrip = height;
    i.stripsPerImage = 1;
    i.xResNumerator = static_cast<int32_t>(xres);
    i.xResDenominator = 1;
    i.yResNumerator = static_cast<int32_t>(yres);
    i.yResDenominator = 1;
    if (extra)
        static_cast<CqzImageExtraInfo&>(m_imageInfo) = *extra;
    if (!m_header)
        return;

    FaxHeader& h = *m_header;
    // Clears what an earlier image left in the record; the defaults follow, and the values in
    // extra then replace some of them.
    h = FaxHeader{};
    h.FaxHeaderVersion = 3;
    h.HeaderSize = kFaxHeaderBytes;
    // A provisional size, capped to the field. CreateHeaderString stores the final one from
    // m_maxPosition.
    h.Size = static_cast<uint32_t>(std::min<size_t>(m_maxPosition, UINT32_MAX));
    copy_field(h.JobName, "QZXI_DISTMGR");
    copy_field(h.Creator, "QZXI_DISTMGR");
    h.PageNumber = 1;
    h.NumberOfPages = 1;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The values are stored as the C library gives them: months count from 0 and years from 1900.
    h.CreateTime = {local.tm_sec, local.tm_min, local.tm_hour, local.tm_mday, local.tm_mon,
                    local.tm_year, local.tm_wday, local.tm_yday, local.tm_isdst};
    h.ImageWidth = width;
    h.ImageHeight = height;
    // Padded to 32 bits like a DIB row: an image 1730 pixels wide gets lines of 1760 bits, or 220
    // bytes. ImageWidth keeps the 1730, which a reader needs to decode G4 and to clear the
    // padding.
    h.DataWidth = round_up(width, 32);
    h.BandHeight = 0;
    h.Compression = compression;
    h.ResolutionMultiplier = 1;
    h.XResolution = xres;
    h.YResolution = yres;
    m_lineWidth = h.DataWidth;
    if (!extra)
        return;

    h.LeftMargin = extra->leftMargin;
    h.RightMargin = extra->rightMargin;
    h.TopMargin = extra->topMargin;
    h.BottomMargin = extra->bottomMargin;
    // A page number of 0 means that none was given: page 1 of 1 stays, and pageCount is ignored as
    // well.
    if (extra->pageNumber != 0) {
        h.PageNumber = extra->pageNumber;
        h.NumberOfPages = extra->pageCount;
    }
    if (extra->JobName && *extra->JobName)
        copy_field(h.JobName, extra->JobName);
    if (extra->Creator && *extra->Creator)
        copy_field(h.Creator, extra->Creator);
    // A device name takes precedence; the target printer is used when the device is null or empty.
    if (extra->Device && *extra->Device)
        SetFaxDestination(extra->Device);
    else if (extra->TargetPrinter && *extra->TargetPrinter)
        SetFaxDestination(extra->TargetPrinter);
    if (extra->PSet && *extra->PSet) {
        // long may be wider than the 32-bit field, so the range is checked before the conversion.
        // A text that does not scan gives 0.
        long pset = 0;
        h.PSet = scan_number_after(extra->PSet, "PSet", &pset) && pset >= INT32_MIN && pset <= INT32_MAX
                     ? static_cast<int32_t>(pset)
                     : 0;
    }
    if (extra->ColorName && *extra->ColorName) {
        // The three colour names match in any case, but "Spot" must be spelled exactly so. "Spot
        // 2" gives layer 6, and the upper bound keeps 4 + spot within 32 bits. Other names,
        // "Black" among them, give 0.
        const char* name = extra->ColorName;
        long spot = 0;
        if (strcasecmp(name, "Cyan") == 0)
            h.Layer = 1;
        else if (strcasecmp(name, "Magenta") == 0)
            h.Layer = 2;
        else if (strcasecmp(name, "Yellow") == 0)
            h.Layer = 3;
        else if (scan_number_after(name, "Spot", &spot) && spot >= INT32_MIN && spot <= INT32_MAX - 4)
            h.Layer = static_cast<int32_t>(4 + spot);
        else
            h.Layer = 0;
    }
}

// Formats the record into a new block that the caller releases with std::free; on failure it
// returns null, with m_lastError set if there was a record to format. The Size field is taken from
// m_maxPosition, so that must already be the end of the data.
char* QzFaxImage::CreateHeaderString()
{
    if (!m_header)
        return nullptr;
    if (m_maxPosition > UINT32_MAX) {
        debug_printf("...QzFaxImage::CreateHeaderString failed: %s\n", "image larger than its header can say");
        m_lastError = QZERR_HEADER;
        return nullptr;
    }
    m_header->Size = static_cast<uint32_t>(m_maxPosition);
    auto* text = static_cast<char*>(std::malloc(m_headerSize + 1));
    if (!text) {
        m_lastError = QZERR_MEMORY;
        return nullptr;
    }
    // Bytes that createFaxHeader does not write stay blank.
    std::memset(text, ' ', m_headerSize);
    text[m_headerSize] = '\0';
    const char* error = "";
    if (createFaxHeader(text, m_headerSize, m_header, 1, &error) <= 0) {
        debug_printf("...QzFaxImage::CreateHeaderString failed: %s\n", error);
        std::free(text);
        m_lastError = QZERR_HEADER;
        return nullptr;
    }
    return text;
}

// Returns m_lastError, so an error recorded before this call is returned too. The write position
// is left at the header, not at the end of the data.
int QzFaxImage::WriteHeader()
{
    setPosition(0);
    char* text = CreateHeaderString();
    if (!text)
        return m_lastError;
    if (putData(text, m_headerSize) != m_headerSize)
        m_lastError = QZERR_HEADER;
    std::free(text);
    return m_lastError;
}

// Unlike WriteHeader it does not take Size from m_maxPosition, so a record can be changed and
// stored without altering the size it states.
int QzFaxImage::UpdateHeader()
{
    if (!m_header || !m_open)
        return m_lastError = QZERR_HEADER;
    std::vector<char> text(m_headerSize + 1, ' ');
    text[m_headerSize] = '\0';
    const char* error = "";
    if (createFaxHeader(text.data(), m_headerSize, m_header, 1, &error) <= 0) {
        debug_printf("QzFaxImage::UpdateHeader failed: %s\n", error);
        return m_lastError = QZERR_HEADER;
    }
    setPosition(0);
    // A stream that was read last must be positioned before it is written.
    if (m_file)
        std::fseek(m_file, 0, SEEK_SET);
    if (putData(text.data(), m_headerSize) != m_headerSize)
        m_lastError = QZERR_HEADER;
    // fflush sends the buffered bytes out now, so a write that fails late is still reported by
    // this call.
    if (m_file && std::fflush(m_file) != 0)
        m_lastError = QZERR_HEADER;
    return m_lastError;
}

// Reserves the header's place so that the coded lines can follow it. The real header depends on
// the final size and is written over this block by Flush.
int QzFaxImage::WriteBlankHeader()
{
    if (!m_open || m_headerSize == 0)
        return m_lastError;
    std::vector<char> blank(m_headerSize, ' ');
    blank[m_headerSize - 1] = '\0';
    setPosition(0);
    if (putData(blank.data(), blank.size()) != blank.size())
        m_lastError = QZERR_HEADER;
    return m_lastError;
}

// Expects the position to be at the first byte of the body. The old pointers are simply
// overwritten, so an open coder must first go through CloseCompression.
int QzFaxImage::InitCompression()
{
    m_coder = nullptr;
    m_lineCoder = nullptr;
    const int compression = m_imageInfo.info.compression;
    // When reading, the width is the one the lines were coded with, while line_bytes covers the
    // padded line: 1730 pixels in 220 bytes, for example.
    const int width = static_cast<int>(m_reading ? m_codedWidth : m_imageInfo.info.width);
    const int height = static_cast<int>(m_imageInfo.info.height);
    const int line_bytes = static_cast<int>(m_lineWidth / 8);
    if (!m_cb)
        return 0;
    if (m_reading) {
        m_linesRead = 0;
        uint64_t end = m_maxPosition;
        struct stat st {};
        // For a file its real length counts, not the Size in the header. A 10000-byte file has a
        // body of 5904 bytes, and one no longer than the header has 0, where a plain subtraction
        // would wrap. Read tests the decoder's consumption against this.
        if (!m_isMemory && m_file && ::fstat(::fileno(m_file), &st) == 0)
            end = static_cast<uint64_t>(st.st_size);
        m_bodyBytes = end > m_headerSize ? end - m_headerSize : 0;
        switch (compression) {
        case kFaxCompressionG4:
            m_coder = Unccitt4_Open_Callback(m_cb, width, line_bytes, nullptr);
            m_lineCoder = decode_g4;
            break;
        case kFaxCompressionSqz:
            m_coder = Unsqz_Open_Callback(m_cb, width, line_bytes, nullptr);
            m_lineCoder = decode_sqz;
            break;
        case kFaxCompressionJbig:
            if (!jbig_fits_header())
                return 0;
            m_coder = Jbig_Open_Input_Callback(m_cb);
            m_lineCoder = decode_jbig;
            break;
        // Raw lines need no coder: Read and Write send them through transfer_raw, so this counts
        // as success with m_coder null.
        case kFaxCompressionNone: return 1;
        default: m_lastError = QZERR_TYPE; return 0;
        }
    } else {
        switch (compression) {
        case kFaxCompressionG4:
            // The G4 and Sqz encoders take the line length in bits, whereas their decoders above
            // take it in bytes.
            m_coder = CCitt4_Open_Callback(m_cb, nullptr, 4096, width, static_cast<int>(m_lineWidth), nullptr);
            m_lineCoder = encode_g4;
            break;
        case kFaxCompressionSqz:
            m_coder = Sqz_Open_Callback(m_cb, width, static_cast<int>(m_lineWidth), nullptr);
            m_lineCoder = encode_sqz;
            break;
        case kFaxCompressionJbig:
            m_coder = Jbig_Open_Output_Callback(m_cb, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 256);
            m_lineCoder = encode_jbig;
            break;
        case kFaxCompressionNone: return 1;
        default: m_lastError = QZERR_TYPE; return 0;
        }
    }
    // Without a coder the adapter must go too; Read and Write then move no lines and report the
    // error instead of passing on a null coder.
    if (!m_coder)
        m_lineCoder = nullptr;
    return m_coder ? 1 : 0;
}

bool QzFaxImage::jbig_fits_header()
{
    // The JBIG image's own size sizes the decoder's stripe buffer: it must not exceed the page.
    const long start = callback_ftell(m_cb);
    // The 12 bytes are only peeked at: the position is put back below, because the decoder has to
    // read them again. A failed seek counts as a misfit even when the bytes were read.
    uint8_t bih[12];
    const bool read = start >= 0 && callback_read_nbytes(m_cb, bih, sizeof bih) == sizeof bih;
    if (start < 0 || callback_fseek(m_cb, start, SEEK_SET) != 0 || !read)
        return false;
    auto be32 = [&](int at) {
        // The fields are big-endian: the bytes 00 00 06 C0 are 1728.
        return uint32_t{bih[at]} << 24 | uint32_t{bih[at + 1]} << 16 | uint32_t{bih[at + 2]} << 8 | bih[at + 3];
    };
    const uint32_t xd = be32(4), yd = be32(8);
    // An image smaller than the page is accepted. The width is held against the padded line, so it
    // may exceed the page's ImageWidth by the padding.
    if (xd == 0 || xd > m_lineWidth || yd == 0 || yd > m_imageInfo.info.height) {
        debug_printf("QzFaxImage: JBIG image of %u x %u does not fit the page header\n", xd, yd);
        return false;
    }
    return true;
}

// With no coder open this returns 1, so a second call does nothing. The casts depend on m_reading
// and the compression being the same as when InitCompression ran. Closing a decoder has no result
// to report; closing an encoder does, as its last data goes out then.
int QzFaxImage::CloseCompression()
{
    int result = 1;
    if (m_coder) {
        const int compression = m_imageInfo.info.compression;
        if (m_reading) {
            if (compression == kFaxCompressionJbig)
                Jbig_Close_Input(static_cast<jbig_data*>(m_coder));
            else
                Uncomp_Free(static_cast<UNCOMP*>(m_coder));
        } else {
            if (compression == kFaxCompressionSqz)
                result = sqz_close(static_cast<SQZ*>(m_coder));
            else if (compression == kFaxCompressionG4)
                result = CCitt4_Close(static_cast<CCITT4*>(m_coder));
            else
                result = Jbig_Close_Output(static_cast<jbig_data*>(m_coder));
        }
    }
    m_coder = nullptr;
    m_lineCoder = nullptr;
    return result;
}

// Decoder and JBIG texts come from the open coder, so ask before CloseCompression. The result may
// be null, and callers supply their own text for that case.
const char* QzFaxImage::Get_Comp_Error_String()
{
    const int compression = m_imageInfo.info.compression;
    if (m_reading) {
        if (compression == kFaxCompressionSqz || compression == kFaxCompressionG4)
            return m_coder ? Uncomp_Error_String(static_cast<UNCOMP*>(m_coder)) : nullptr;
        if (compression == kFaxCompressionJbig)
            return m_coder ? Jbig_Error_String(static_cast<jbig_data*>(m_coder)) : nullptr;
        return nullptr;
    }
    if (compression == kFaxCompressionSqz)
        return "Unknown SQZ Compression Error";
    if (compression == kFaxCompressionG4)
        return "Unknown CCITT4 Compression Error";
    if (compression == kFaxCompressionJbig)
        return m_coder ? Jbig_Error_String(static_cast<jbig_data*>(m_coder)) : nullptr;
    return nullptr;
}

// Moves uncoded lines between the file's line length and the caller's row length, and returns the
// number of complete lines moved. With 220-byte lines and 217-byte rows, 217 bytes are copied and
// the other 3 go through rest; with 224-byte rows, 220 are copied and the last 4 are zeroed on
// reading and skipped on writing.
int QzFaxImage::transfer_raw(void* buffer, int lines, int bytes_per_line, bool writing)
{
    const size_t line_bytes = m_lineWidth / 8;
    const size_t stride = bytes_per_line > 0 ? static_cast<size_t>(bytes_per_line) : 0;
    const size_t copy = std::min(line_bytes, stride);
    // When writing, these zeros fill up the line in the file; when reading, the vector takes the
    // bytes the caller has no room for.
    std::vector<uint8_t> rest(line_bytes - copy);
    auto* row = static_cast<uint8_t*>(buffer);
    int done = 0;
    for (; done < lines; ++done, row += stride) {
        if (writing) {
            if (callback_write_nbytes(m_cb, row, copy) != copy ||
                (!rest.empty() && callback_write_nbytes(m_cb, rest.data(), rest.size()) != rest.size()))
                break;
        } else {
            if (callback_read_nbytes(m_cb, row, copy) != copy ||
                (!rest.empty() && callback_read_nbytes(m_cb, rest.data(), rest.size()) != rest.size()))
                break;
            std::memset(row + copy, 0, stride - copy);
        }
    }
    return done;
}

int QzFaxImage::Read(void* buffer, int lines, int bytes_per_line)
{
    // The result of opening is not tested here: a failure leaves m_lineCoder null, which ends
    // below as a failed read of 0 lines.
    if (m_lineInStrip == -1) {
        InitCompression();
        m_lineInStrip = 0;
    }
    const int compression = m_imageInfo.info.compression;
    int done = 0;
    if (compression == kFaxCompressionNone && m_cb)
        done = transfer_raw(buffer, lines, bytes_per_line, false);
    else if (m_lineCoder)
        done = m_lineCoder(m_coder, lines, buffer, bytes_per_line);
    const char* text = nullptr;
    if (done == lines && (compression == kFaxCompressionG4 || compression == kFaxCompressionSqz)) {
        // A body that ends before the header's lines is not a page: the G4 decoder pads
        // after its end code, and both decode the fill read past the end of the data.
        const auto* u = static_cast<const UNCOMP*>(m_coder);
        // The decoder's own line count must match what has been handed out: after 100 lines, a
        // call for 50 must bring it to 150. The second test catches a decoder that has used more
        // bits than the body holds.
        if (static_cast<uint64_t>(u->lines) != m_linesRead + static_cast<uint64_t>(done) ||
            uncomp_consumed_bits(u) > m_bodyBytes * 8) {
            text = "the body ends before the last line";
            // The whole batch is refused, so the caller gets 0 and m_linesRead does not advance.
            done = 0;
        }
    }
    if (done != lines) {
        if (!text)
            text = Get_Comp_Error_String();
        debug_printf("QzFaxImage:: Read failed: %s\n", text ? text : "no decoder");
        m_lastError = QZERR_READ;
    }
    m_linesRead += static_cast<uint64_t>(done);
    // Pixels right of the image width are white, whatever the file stored there.
    const uint32_t width = m_header && m_header->ImageWidth > 0 ? m_header->ImageWidth : m_imageInfo.info.width;
    // With an ImageWidth of 1730 and rows of 220 bytes, the 30 bits from pixel 1730 on are cleared
    // in each row.
    if (bytes_per_line > 0)
        for (int i = 0; i < done; ++i)
            ClearPadding(static_cast<uint8_t*>(buffer) + static_cast<size_t>(i) * static_cast<size_t>(bytes_per_line),
                         static_cast<size_t>(bytes_per_line), width, 0);
    return done;
}

// Returns the lines written; a smaller number than asked for also sets QZERR_WRITE. The
// const_casts serve the signatures shared with reading: transfer_raw does not change the buffer
// when writing is set.
int QzFaxImage::Write(const void* buffer, int lines, int bytes_per_line)
{
    if (m_lineInStrip == -1) {
        InitCompression();
        m_lineInStrip = 0;
    }
    int done = 0;
    if (m_imageInfo.info.compression == kFaxCompressionNone && m_cb)
        done = transfer_raw(const_cast<void*>(buffer), lines, bytes_per_line, true);
    else if (m_lineCoder)
        done = m_lineCoder(m_coder, lines, const_cast<void*>(buffer), bytes_per_line);
    if (done != lines) {
        const char* text = Get_Comp_Error_String();
        debug_printf("QzFaxImage::Write: %s\n", text ? text : "no encoder");
        m_lastError = QZERR_WRITE;
    }
    return done;
}

// The order is fixed: closing the encoder writes its last bytes, the position then marks the end
// of the data, and WriteHeader stores that as Size before it is lost by going back to offset 0.
// The result is 0 in every case, so callers must look at m_lastError. When reading, only the
// decoder is closed.
int QzFaxImage::Flush()
{
    const bool ended = CloseCompression() == 1;
    if (m_reading)
        return 0;
    // An encoder that could not write the end of its data leaves a damaged file.
    if (!ended && m_lastError == 0)
        m_lastError = QZERR_WRITE;
    m_maxPosition = getPosition();
    WriteHeader();
    WriteStripCounts();
    return 0;
}

// Changes the record in memory only; WriteHeader or UpdateHeader brings it to the file. A null or
// empty text keeps the present name, as in SetFaxDestination.
int QzFaxImage::SetFaxJobName(const char* text)
{
    if (m_header && text && *text)
        copy_field(m_header->JobName, text);
    return 0;
}

int QzFaxImage::SetFaxDestination(const char* text)
{
    if (m_header && text && *text) {
        copy_field(m_header->Destination[0], text);
        // The count becomes 1 even if a header that was read listed more destinations.
        m_header->NumDestinations = 1;
    }
    return 0;
}

// Unlike the other two text setters, a null or empty text is not ignored here: it sets the layer
// to 0.
int QzFaxImage::SetFaxLayer(const char* text)
{
    if (!m_header)
        return 0;
    // Found in "CMYKB": cyan, magenta and yellow have layers 1 to 3; black is 0.
    static constexpr char kLetters[] = "CMYKB";
    int layer = 0;
    if (text && *text) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
        const char* p = std::strchr(kLetters, c);
        // The index in kLetters plus 1 is the layer: "magenta" gives M at index 1, so layer 2,
        // while K and B lie at 3 and 4 and stay 0. The zero test is there because strchr also
        // finds the terminating zero.
        if (p && c != '\0' && p - kLetters < 3)
            layer = static_cast<int>(p - kLetters) + 1;
    }
    m_header->Layer = layer;
    return 0;
}

int QzFaxImage::SetFaxConfig(int pset)
{
    if (m_header)
        m_header->PSet = pset;
    return 0;
}
