/*
 * Reads bilevel FAX pages through one shared line reader and a decoder that each concrete class
 * supplies. Open checks the header and fills the geometry, then Rewind seeks to the body and has a
 * fresh decoder made. ReadLine and Read fetch rows through DecodeLines, and currentLine_ must stay
 * in step with the decoder, which only moves forward. SqzNoneImage replaces this path with plain
 * reads of fixed-size records.
 */
#include "leafscope/fax_image.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "harness/page_file_fax.h"
#include "io-callback.h"
#include "jbigdecode.h"
#include "unccitt.h"
#include "unsqz.h"

namespace vq::leafscope {

namespace {

constexpr size_t kHeaderBytes = 4096;

int discard_message(void*, const char*, va_list)
{
    return 0;
}

// Returning hands control back to the decoder instead of ending the process, so a failure has to
// show in the decoder's results.
void no_exit(int) {}

// The decoders read the stream through this block; a damaged body fails the line, never
// prints or ends the viewer.
callback_block* make_quiet_block(FILE* stream)
{
    callback_block* cb = make_unix_callback_block();
    if (!cb)
        return nullptr;
    cb->handle = stream;
    cb->message_stream = nullptr;
    cb->vprintf_message = discard_message;
    cb->exit = no_exit;
    return cb;
}

// Page 3 with Layer 1 and job X gives "3.C X"; Layer 7 has no letter and gives "3.7 X".
std::string page_name(const FaxHeader& h)
{
    // The length is bounded because a name that fills its whole array has no terminator.
    const std::string job(h.JobName, strnlen(h.JobName, sizeof h.JobName));
    char text[64];
    if (h.Layer >= 0 && h.Layer <= 3)
        std::snprintf(text, sizeof text, "%ld.%c ", static_cast<long>(h.PageNumber), "BCMY"[h.Layer]);
    else
        std::snprintf(text, sizeof text, "%ld.%ld ", static_cast<long>(h.PageNumber), static_cast<long>(h.Layer));
    return text + job;
}

}  // namespace

FaxImage::~FaxImage()
{
    // The concrete class has freed its decoder; the stream and block are released here.
    if (block_)
        dispose_callback_block(block_);
    if (stream_)
        std::fclose(stream_);
}

// The decoder reads through the block and the block through the stream, so they go in that order.
// Null pointers keep a second Close or the destructor from releasing twice.
int FaxImage::Close()
{
    FreeDecoder();
    if (block_)
        dispose_callback_block(block_);
    block_ = nullptr;
    if (stream_)
        std::fclose(stream_);
    stream_ = nullptr;
    ClearFields();
    dataOffset_ = DEFAULT_DATA_OFFSET;
    codedWidth_ = 0;
    return 1;
}

int FaxImage::Open(const char* path)
{
    Close();
    path_ = path ? path : "";
    stream_ = path ? std::fopen(path, "rb") : nullptr;
    if (!stream_) {
        Close();
        return Fail("Open failed");
    }
    block_ = make_quiet_block(stream_);

    std::vector<char> text(kHeaderBytes);
    const size_t got = std::fread(text.data(), 1, text.size(), stream_);
    harness::IFax2Header header;
    if (got != kHeaderBytes || header.Extract(text.data(), got) != 0 ||
        header.Header().Compression != kind_.compression) {
        Close();
        return Fail(kind_.notOfKind);
    }
    const FaxHeader& h = header.Header();
    // The height limit keeps the cast to int exact, and the width limit bounds the row size. A
    // width of 0 is refused under the same text.
    if (h.DataWidth == 0 || h.DataWidth > MAX_PAGE_WIDTH || h.ImageHeight > INT32_MAX) {
        Close();
        return Fail("Image too large");
    }

    width_ = static_cast<int>(h.DataWidth);
    height_ = static_cast<int>(h.ImageHeight);
    bitsPerPixel_ = 1;
    bytesPerLine_ = (width_ + 7) / 8;
    dataOffset_ = static_cast<long>(h.HeaderSize);
    // The coders take the page's own width where it lies within the data width.
    codedWidth_ = h.ImageWidth > 0 && h.ImageWidth <= h.DataWidth ? static_cast<int>(h.ImageWidth) : width_;
    // A multiplier of 0 in a file counts as 1.
    const uint32_t multiplier = h.ResolutionMultiplier ? h.ResolutionMultiplier : 1;
    xResolution_ = static_cast<int>(h.XResolution / multiplier);
    yResolution_ = static_cast<int>(h.YResolution / multiplier);
    minIsBlack_ = kind_.minIsBlack;
    pageName_ = page_name(h);

    // Rewind relies on the geometry and data offset set above. The separate block_ test matters
    // for SqzNoneImage, whose Rewind does not look at the block.
    if (!Rewind() || !block_) {
        Close();
        return Fail("Unable to open unsqz");
    }
    return 1;
}

int FaxImage::IsOpen()
{
    return stream_ && HasDecoder() && width_ != 0 && height_ != 0 && bitsPerPixel_ == 1;
}

int FaxImage::Rewind()
{
    currentLine_ = -1;
    if (!stream_ || !block_)
        return 0;
    const bool sought = std::fseek(stream_, dataOffset_, SEEK_SET) == 0;
    // The old decoder goes even when the seek failed, so IsOpen then answers 0 instead of letting
    // lines decode from a wrong place.
    FreeDecoder();
    if (!sought)
        return 0;
    return OpenDecoder() ? 1 : 0;
}

int FaxImage::ReadLine(uint8_t* buffer, int bytes)
{
    if (!IsOpen())
        return Fail(kind_.invalid);
    if (currentLine_ >= height_ - 1)
        return Fail("Past end of image");
    if (!buffer)
        return Fail("Invalid Buffer");
    if (DecodeLines(buffer, bytes, 1) != 1)
        return Fail(kind_.decodeError);
    ++currentLine_;
    return 1;
}

// Decodes into the same scratch rows again and again: 25 lines with a chunk of 10 go as 10, 10 and
// 5. A short decode ends the loop, which the smaller result shows.
int FaxImage::DiscardLines(int count, uint8_t* scratch, int stride, int chunk)
{
    int done = 0;
    while (done < count) {
        const int n = std::min(chunk, count - done);
        const int got = DecodeLines(scratch, stride, n);
        done += got;
        if (got != n)
            break;
    }
    return done;
}

int FaxImage::Read(uint8_t* buffer, int stride, int firstLine, int count)
{
    if (!IsOpen() || !buffer || count <= 0 || firstLine < 0)
        return 0;
    if (firstLine <= currentLine_ && !Rewind())
        return Fail(kind_.decodeError);
    const int skip = firstLine - (currentLine_ + 1);
    if (skip > 0) {
        // The caller's buffer doubles as scratch because it already holds count rows of stride
        // bytes, so its old content may be lost even when the skip fails.
        const int skipped = DiscardLines(skip, buffer, stride, count);
        currentLine_ += skipped;
        if (skipped != skip)
            return Fail(kind_.decodeError);
    }
    const int wanted = std::min(count, height_ - (currentLine_ + 1));
    const int got = wanted > 0 ? DecodeLines(buffer, stride, wanted) : 0;
    currentLine_ += got;
    if (got < count && currentLine_ < height_ - 1)
        errorText_ = kind_.decodeError;
    return got;
}

// ---------------------------------------------------------------------------------

SqzImage::SqzImage()
    : FaxImage({1000, "Not Squeeze compressed file", "Invalid Squeeze object", "Squeeze decode error", 0})
{
}

SqzImage::~SqzImage()
{
    // By the time the base destructor runs, a virtual call no longer reaches this class, so the
    // decoder must be freed here, while its block still exists.
    FreeDecoder();
}

bool SqzImage::OpenDecoder()
{
    decoder_ = Unsqz_Open_Callback(block_, codedWidth_, bytesPerLine_, nullptr);
    return decoder_ != nullptr;
}

void SqzImage::FreeDecoder()
{
    if (decoder_)
        Uncomp_Free(decoder_);
    decoder_ = nullptr;
}

int SqzImage::DecodeLines(uint8_t* buffer, int stride, int count)
{
    return Unsqz_Decode(decoder_, count, buffer, stride);
}

Group4Image::Group4Image()
    : FaxImage({2000, "Not CCITT Group 4 compressed file", "Invalid CCITT Group 4 object",
                "CCITT Group 4 decode error", 0})
{
}

Group4Image::~Group4Image()
{
    FreeDecoder();
}

bool Group4Image::OpenDecoder()
{
    decoder_ = Unccitt4_Open_Callback(block_, codedWidth_, bytesPerLine_, nullptr);
    return decoder_ != nullptr;
}

void Group4Image::FreeDecoder()
{
    if (decoder_)
        Uncomp_Free(decoder_);
    decoder_ = nullptr;
}

int Group4Image::DecodeLines(uint8_t* buffer, int stride, int count)
{
    return Unccitt4_Decode(decoder_, count, buffer, stride);
}

// The page store codes JBIG bodies with set bits inked, as every other body: shown as
// min-is-black they came out as negatives.
JBIGImage::JBIGImage()
    : FaxImage({2001, "Not JBIG compressed file", "Invalid JBIG object", "JBIG decode error", 0})
{
}

JBIGImage::~JBIGImage()
{
    FreeDecoder();
}

bool JBIGImage::OpenDecoder()
{
    decoder_ = Jbig_Open_Input_Callback(block_);
    return decoder_ != nullptr;
}

void JBIGImage::FreeDecoder()
{
    if (decoder_)
        Jbig_Close_Input(decoder_);
    decoder_ = nullptr;
}

int JBIGImage::DecodeLines(uint8_t* buffer, int stride, int count)
{
    return Jbig_Decode(decoder_, count, buffer, stride);
}

int JBIGImage::DiscardLines(int count, uint8_t*, int, int)
{
    // The library drops the lines itself, so the scratch buffer stays untouched.
    return Jbig_Decode_Discard(decoder_, count);
}

// ---------------------------------------------------------------------------------

SqzNoneImage::SqzNoneImage()
    : FaxImage({-1, "Not Squeeze uncompressed file", "Invalid Squeeze object", "Squeeze file read error", 0})
{
}

// Also derives the record size from width_, so it must run before the first read, as Open sees to.
// A width of 1729 takes 109 units, or 218 bytes, where bytesPerLine_ is 217.
int SqzNoneImage::Rewind()
{
    currentLine_ = -1;
    recordBytes_ = (width_ + 15) / 16 * 2;
    return stream_ && std::fseek(stream_, dataOffset_, SEEK_SET) == 0 ? 1 : 0;
}

// On success the stream moves by exactly one record, whatever the buffer size. With 218-byte
// records, a 217-byte buffer reads 217 and seeks over 1, while a 220-byte buffer gets 218 and two
// zeros.
bool SqzNoneImage::ReadRecord(uint8_t* buffer, int bytes)
{
    const int take = std::min(bytes, recordBytes_);
    if (std::fread(buffer, 1, static_cast<size_t>(take), stream_) != static_cast<size_t>(take))
        return false;
    if (bytes > take)
        std::memset(buffer + take, 0, static_cast<size_t>(bytes - take));
    return take == recordBytes_ || std::fseek(stream_, recordBytes_ - take, SEEK_CUR) == 0;
}

int SqzNoneImage::ReadLine(uint8_t* buffer, int bytes)
{
    if (!IsOpen())
        return Fail(kind_.invalid);
    if (currentLine_ >= height_ - 1)
        return Fail("Past end of image");
    if (!buffer)
        return Fail("Invalid Buffer");
    if (bytes < 0 || !ReadRecord(buffer, bytes))
        return Fail(kind_.decodeError);
    ++currentLine_;
    return 1;
}

// Seeks straight to the line, so no earlier line is read and no rewind is needed to go back.
int SqzNoneImage::Read(uint8_t* buffer, int stride, int firstLine, int count)
{
    if (!IsOpen() || !buffer || count <= 0 || firstLine < 0 || stride <= 0 || firstLine >= height_)
        return 0;
    // Lines are stored in records of their own size, whatever the caller's stride.
    const long position = dataOffset_ + static_cast<long>(firstLine) * recordBytes_;
    if (std::fseek(stream_, position, SEEK_SET) != 0)
        return Fail(kind_.decodeError);
    currentLine_ = firstLine - 1;
    const int wanted = std::min(count, height_ - firstLine);
    int got = 0;
    while (got < wanted && ReadRecord(buffer + static_cast<ptrdiff_t>(got) * stride, stride))
        ++got;
    currentLine_ = firstLine + got - 1;
    if (got < wanted)
        errorText_ = kind_.decodeError;
    return got;
}

}  // namespace vq::leafscope
