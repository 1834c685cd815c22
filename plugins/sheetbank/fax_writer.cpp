/*
 * Writes a page as a fax page file: a text header of fixed length, then the lines, raw or through
 * one of three bilevel coders. Starting picks the coding, writes a provisional header and opens
 * the coder, whose output returns through the sink's callbacks to the file. Closing ends the body
 * and rewrites the header with the real length; finishing rewrites it with the page count, ending
 * the body itself if that has not been done. The first error is kept, and later lines are refused
 * with it.
 */
#include "plugins/sheetbank/fax_writer.h"

#include "ccitt.h"
#include "compsqz.h"
#include "io-callback.h"
#include "jbigcode.h"
#include "platform/page_identity.h"
#include "platform/system_error.h"
#include "platform/system_info.h"
#include "plugins/sheetbank/line_bytes.h"
#include "plugins/sheetbank/output_file.h"
#include "plugins/sheetbank/tiff_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vq::sheetbank {

using platform::ERROR_DISK_FULL;
using platform::ERROR_INVALID_PARAMETER;
using platform::ERROR_NOT_ENOUGH_MEMORY;
using platform::ERROR_SUCCESS;

namespace {

// Cuts the text to N - 1 characters and zeroes the rest, so the field is always terminated:
// "abcdef" into four bytes gives "abc".
template <size_t N>
void copy_text(char (&to)[N], const std::string& from)
{
    std::memset(to, 0, N);
    std::memcpy(to, from.data(), std::min(from.size(), N - 1));
}

// Reads digits up to the first other character; none gives 0. The loop ends once the value passes
// 32 bits, so the 64-bit sum cannot overflow, and 4294967296 comes back as 4294967295.
uint32_t leading_number(const char* s)
{
    uint64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*s)) && v <= 0xFFFFFFFFull)
        v = v * 10 + static_cast<uint64_t>(*s++ - '0');
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

}  // namespace

// Only the lower-case letters have fixed numbers. Others give their character code less 44, so 'K'
// is 75 - 44 = 31; the unsigned cast keeps codes above 127 from turning negative.
int32_t fax_layer(char letter)
{
    switch (letter) {
    case 'k':
        return 0;
    case 'c':
        return 1;
    case 'm':
        return 2;
    case 'y':
        return 3;
    default:
        return static_cast<unsigned char>(letter) - 44;
    }
}

// Takes the first number after a leading name: "ptr12" gives 12, while "12ptr", "ptr" and an empty
// text give 0. The cap keeps the result from turning negative in the signed field.
int32_t fax_pset(const std::string& minorDevice)
{
    const char* s = minorDevice.c_str();
    if (!*s || std::isdigit(static_cast<unsigned char>(*s)))
        return 0;
    while (*s && !std::isdigit(static_cast<unsigned char>(*s)))
        ++s;
    return static_cast<int32_t>(std::min<uint32_t>(leading_number(s), 0x7FFFFFFF));
}

// A host id that is 0 or does not begin with a digit, such as "A17", falls back to the job number.
uint32_t fax_job_id(const std::string& hostJobId, int32_t jobNumber)
{
    const uint32_t id = leading_number(hostJobId.c_str());
    return id != 0 ? id : static_cast<uint32_t>(jobNumber);
}

FaxWriter::FaxWriter() = default;

// A coder still open is closed before the callback block it was opened with is disposed of. After
// end_body all four pointers are null and nothing happens here.
FaxWriter::~FaxWriter()
{
    if (g4_)
        CCitt4_Close(g4_);
    if (sqz_)
        sqz_close(sqz_);
    if (jbig_)
        Jbig_Close_Output(jbig_);
    if (block_)
        dispose_callback_block(block_);
}

uint32_t FaxWriter::start(OutputFile& file, const ImageInfo& image, const PageFileSettings& settings)
{
    // Size in the header is 32-bit.
    open_sink(file, settings.offsetLimit);
    image_ = image;
    settings_ = settings;
    file.status = {};
    if (!accepts(image) || image.width <= 0 || image.height <= 0 || (image.bits != 1 && image.bits % 8 != 0))
        return fail(ERROR_INVALID_PARAMETER);
    const auto width = static_cast<uint32_t>(image.width);
    // Rounded up to whole bytes, in pixels: 1001 becomes 1008.
    const uint32_t dataWidth = (width + 7) / 8 * 8;

    // Only one-bit images are coded. Deeper ones, and a compression name not listed here, are
    // stored raw without an error.
    if (image.bits == 1 && settings.compress == "CCITT Group 4")
        compression_ = FAX_CODE_G4;
    else if (image.bits == 1 && settings.compress == "SQZ Encoding")
        compression_ = FAX_CODE_SQZ;
    else if (image.bits == 1 && settings.compress == "JBIG")
        compression_ = FAX_CODE_JBIG;
    else
        compression_ = FAX_CODE_RAW;

    // At width 1000 a coder gets 125 bytes a line, but a raw line takes 126.
    if (image.bits == 1) {
        // Raw lines take whole 16-bit units of DataWidth, as the fax page readers take them;
        // the coders get DataWidth bits.
        lineBytes_ = compression_ == FAX_CODE_RAW ? (dataWidth + 15) / 16 * 2 : dataWidth / 8;
    } else {
        lineBytes_ = stored_line_bytes(width, 1, static_cast<uint32_t>(image.bits));
    }
    line_.assign(lineBytes_ + 4, 0);

    if (compression_ != FAX_CODE_RAW) {
        block_ = make_sink_block();
        if (!block_)
            return fail(ERROR_NOT_ENOUGH_MEMORY);
    }

    FaxHeader& h = header_;
    h = FaxHeader{};
    h.FaxHeaderVersion = 3;
    h.HeaderSize = FAX_HEADER_BYTES;
    // Zero also marks a body not yet ended, which finish tests.
    h.Size = 0;
    copy_text(h.JobName, settings.jobName);
    h.PageNumber = settings.fileIndex;
    h.NumberOfPages = 0;
    copy_text(h.Creator, settings.creator.empty() ? platform::computer_name() : settings.creator);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    h.CreateTime = FaxTime{local.tm_sec, local.tm_min,  local.tm_hour, local.tm_mday,  local.tm_mon,
                           local.tm_year, local.tm_wday, local.tm_yday, local.tm_isdst};
    h.ImageWidth = width;
    h.ImageHeight = static_cast<uint32_t>(image.height);
    h.DataWidth = dataWidth;
    // Inches, as the design has it; the fax page readers do not read it.
    h.BandHeight = image.yResolution > 0 ? static_cast<uint32_t>(image.height / image.yResolution) : 0;
    h.Compression = compression_;
    h.ResolutionMultiplier = 1;
    h.XResolution = static_cast<uint32_t>(image.xResolution);
    h.YResolution = static_cast<uint32_t>(image.yResolution);
    h.LeftMargin = static_cast<uint32_t>(image.leftMargin);
    h.RightMargin = static_cast<uint32_t>(image.rightMargin);
    h.TopMargin = static_cast<uint32_t>(image.topMargin);
    h.BottomMargin = static_cast<uint32_t>(image.bottomMargin);
    h.Layer = fax_layer(settings.separationLetter);
    h.PSet = fax_pset(settings.minorDevice);
    h.ImageNegate = image.negate;
    h.DoubleTruck = 0;
    h.Mirror = 0;
    h.Rotation = 0;
    h.Priority = 0;
    h.NumDestinations = 1;
    copy_text(h.Destination[0], settings.majorDevice);
    h.JobID = fax_job_id(settings.hostJobId, settings.jobNumber);

    // The header takes its place in the file before a coder opens, so whatever the coder writes
    // lands behind it.
    if (const uint32_t e = write_header())
        return e;

    switch (compression_) {
    case FAX_CODE_G4:
        g4_ = CCitt4_Open_Callback(block_, nullptr, 4096, static_cast<int>(width), static_cast<int>(dataWidth),
                                   nullptr);
        break;
    case FAX_CODE_SQZ:
        sqz_ = Sqz_Open_Callback(block_, static_cast<int>(width), static_cast<int>(dataWidth), nullptr);
        break;
    case FAX_CODE_JBIG:
        jbig_ = Jbig_Open_Output_Callback(block_, width, static_cast<uint32_t>(image.height), 256);
        break;
    default:
        break;
    }
    // A write that failed while the coder opened has left its own error; without one, the failure
    // is reported as lack of memory.
    if (compression_ != FAX_CODE_RAW && !g4_ && !sqz_ && !jbig_)
        return fail(error_ ? error_ : ERROR_NOT_ENOUGH_MEMORY);
    return ERROR_SUCCESS;
}

// Serves for the first header and for each rewrite: the text is built afresh from header_, written
// at offset 0, and the file position is put back behind the body.
uint32_t FaxWriter::write_header()
{
    OutputFile& f = *file_;
    std::vector<char> text(FAX_HEADER_BYTES + 1, ' ');
    const char* error = "";
    if (createFaxHeader(text.data(), text.size(), &header_, 1, &error) != static_cast<int>(FAX_HEADER_BYTES))
        return fail(ERROR_INVALID_PARAMETER);
    // The identity goes into the padding, which readers of the header skip, where the text
    // left it blank.
    const std::string identity = platform::page_identity_field(settings_.pageIdentity);
    char* field = text.data() + platform::FAX_PAGE_IDENTITY_AT;
    // If even one byte of the place is taken, the identity is left out whole, so header text is
    // never overwritten.
    if (!identity.empty() && std::all_of(field, field + identity.size(), [](char c) { return c == ' '; }))
        std::memcpy(field, identity.data(), identity.size());
    // On the first call this is 0, so no seek back follows and the body begins right after the
    // header. On a rewrite it is the end of the body.
    const uint64_t end = f.current_position();
    if (const uint32_t e = f.seek(false, 0))
        return fail(e);
    if (f.write(text.data(), 1, FAX_HEADER_BYTES) != FAX_HEADER_BYTES)
        return fail(f.last_error() ? f.last_error() : ERROR_DISK_FULL);
    // Flushed before the position moves away, while the buffered bytes still belong to offset 0.
    if (const uint32_t e = f.flush(FLUSH_EXACT))
        return fail(e);
    if (end > FAX_HEADER_BYTES) {
        if (const uint32_t e = f.seek(false, static_cast<int64_t>(end)))
            return fail(e);
    }
    return ERROR_SUCCESS;
}

// Takes one line of the band, top to bottom. Once an error is kept, each further call returns it
// and writes nothing; a line beyond the image height is itself such an error.
uint32_t FaxWriter::write_line(const uint32_t* line)
{
    if (error_)
        return error_;
    if (!file_ || lines_ >= image_.height)
        return fail(ERROR_INVALID_PARAMETER);
    const auto width = static_cast<uint32_t>(image_.width);
    int r = 0;
    // Deeper images go out straight from the caller's line, which must hold at least lineBytes_
    // bytes. With an item size of 1 the returned count equals the bytes, and a failed write's -1
    // never matches.
    if (image_.bits != 1) {
        r = sink_write(line, 1, lineBytes_, sink()) == lineBytes_ ? 0 : -1;
    } else {
        // Right of the width every stored line is white, whatever the band held there.
        store_bilevel_line(line, width, line_.data());
        // At width 1000 the pixels fill 125 bytes, and the clearing starts at byte 125, which a
        // raw line stores as padding.
        const size_t bytes = (width + 7) / 8;
        std::memset(line_.data() + bytes, 0, line_.size() - bytes);
        switch (compression_) {
        case FAX_CODE_G4:
            r = CCitt4_Encode(g4_, 1, line_.data(), static_cast<int>(lineBytes_)) < 0 ? -1 : 0;
            break;
        case FAX_CODE_SQZ:
            r = Sqz_Encode(sqz_, 1, line_.data(), static_cast<int>(lineBytes_)) < 0 ? -1 : 0;
            break;
        case FAX_CODE_JBIG:
            r = Jbig_Encode(jbig_, 1, line_.data(), static_cast<int>(lineBytes_)) < 0 ? -1 : 0;
            break;
        default:
            r = sink_write(line_.data(), 1, lineBytes_, sink()) == lineBytes_ ? 0 : -1;
            break;
        }
    }
    // A coder only tells that it failed; the cause, if a write was refused, is in error_.
    if (r < 0)
        return fail(error_ ? error_ : ERROR_DISK_FULL);
    ++lines_;
    return ERROR_SUCCESS;
}

// Closes the coder, releases the block, then checks the result and records the file's length. The
// pointers are cleared so that neither the destructor nor a second call closes a coder twice.
uint32_t FaxWriter::end_body()
{
    if (!file_)
        return ERROR_INVALID_PARAMETER;
    // At most one coder is open, so no result overwrites another; for raw lines this stays true.
    bool closed = true;
    if (g4_)
        closed = CCitt4_Close(g4_) == 1;
    if (sqz_)
        closed = sqz_close(sqz_) == 1;
    if (jbig_)
        closed = Jbig_Close_Output(jbig_) == 1;
    g4_ = nullptr;
    sqz_ = nullptr;
    jbig_ = nullptr;
    if (block_) {
        dispose_callback_block(block_);
        block_ = nullptr;
    }
    // Looked at only now, because closing a coder can still write and fail, and because the
    // handles must be released on failure too.
    if (error_)
        return error_;
    if (!closed)
        return fail(ERROR_DISK_FULL);
    // A body short of its lines would read as a whole page.
    if (lines_ != image_.height)
        return fail(ERROR_INVALID_DATA);
    if (const uint32_t e = file_->flush(FLUSH_EXACT))
        return fail(e);
    // Taken after the flush and counting the header too. The limit is checked before the length is
    // narrowed to the header's 32 bits.
    const uint64_t size = file_->file_length();
    if (size > settings_.offsetLimit)
        return fail(ERROR_DISK_FULL);
    header_.Size = static_cast<uint32_t>(size);
    return ERROR_SUCCESS;
}

// The page count in the rewritten header is still 0; finish fills it in.
uint32_t FaxWriter::close()
{
    if (const uint32_t e = end_body())
        return e;
    return write_header();
}

uint32_t FaxWriter::finish()
{
    // After close the body is on disk already; its Size stands.
    if (header_.Size == 0)
        if (const uint32_t e = end_body())
            return e;
    // When close has already run, end_body is skipped, so an error kept since then, such as a
    // failed header write, is caught here.
    if (error_)
        return error_;
    header_.NumberOfPages = settings_.filesInJob;
    return write_header();
}

}  // namespace vq::sheetbank
