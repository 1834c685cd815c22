#include "harness/page_file_fax.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "io-callback.h"
#include "jbigdecode.h"
#include "platform/system_error.h"
#include "unccitt.h"
#include "uncompress.h"
#include "unsqz.h"

namespace vq::harness {

namespace {

constexpr size_t JBIG_HEADER_BYTES = 20;

uint32_t big_endian_32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// A callback block over bytes in memory that never prints and never ends the process:
// a damaged page must fail the page, not the program.
struct MemoryInput {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
};

size_t memory_read(void* buffer, size_t size, size_t count, void* handle)
{
    auto* in = static_cast<MemoryInput*>(handle);
    if (!in || size == 0)
        return 0;
    const size_t items = std::min(count, (in->size - in->position) / size);
    if (items == 0)
        return 0;
    std::memcpy(buffer, in->data + in->position, items * size);
    in->position += items * size;
    return items;
}

int memory_seek(void* handle, long offset, int whence)
{
    auto* in = static_cast<MemoryInput*>(handle);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<int64_t>(in->position);
    else if (whence == SEEK_END)
        base = static_cast<int64_t>(in->size);
    const int64_t target = base + offset;
    if (target < 0 || target > static_cast<int64_t>(in->size))
        return -1;
    in->position = static_cast<size_t>(target);
    return 0;
}

long memory_tell(void* handle)
{
    return static_cast<long>(static_cast<MemoryInput*>(handle)->position);
}

int memory_eof(void* handle)
{
    auto* in = static_cast<MemoryInput*>(handle);
    return in->position >= in->size ? 1 : 0;
}

int no_error(void*)
{
    return 0;
}

int no_flush(void*)
{
    return 0;
}

int discard_message(void*, const char*, va_list)
{
    return 0;
}

void no_exit(int) {}

void fill_quiet_block(callback_block& cb, MemoryInput* input)
{
    fill_void_callback_block(&cb);
    cb.handle = input;
    cb.read = memory_read;
    cb.seek = memory_seek;
    cb.tell = memory_tell;
    cb.eof = memory_eof;
    cb.error = no_error;
    cb.flush = no_flush;
    cb.message_stream = nullptr;
    cb.vprintf_message = discard_message;
    cb.message_flush = no_flush;
    cb.exit = no_exit;
}

// Whether the decoder has used more bits than the body holds (it then decodes the fill
// that follows the mapped data): the body ended before the page.
bool read_past_body(const UNCOMP* u, size_t length)
{
    return uncomp_consumed_bits(u) > static_cast<uint64_t>(length) * 8;
}

}  // namespace

// ---------------------------------------------------------------------------------
// IFax2Header

IFax2Header::IFax2Header()
{
    Reset();
}

void IFax2Header::Reset()
{
    errorText_.clear();
    status_ = 0;
    std::memset(&header_, 0, sizeof header_);
    header_.FaxHeaderVersion = 3;
    header_.HeaderSize = DEFAULT_HEADER_SIZE;
}

uint32_t IFax2Header::Extract(const char* buffer, size_t length)
{
    errorText_.clear();
    status_ = 0;
    header_.HeaderSize = 0;
    const char* error = "";
    if (extractFaxHeader(buffer, length, &header_, &error) < 1) {
        status_ = FAX_HEADER_FORMAT_ERROR;
        errorText_ = error ? error : "";
    }
    return status_;
}

uint32_t IFax2Header::Read(int fd)
{
    auto read_error = [this] {
        status_ = platform::win32_error_from_errno(errno);
        char text[64];
        std::snprintf(text, sizeof text, "File read error on header [%ld]", static_cast<long>(status_));
        errorText_ = text;
        return status_;
    };

    std::vector<char> buffer(DEFAULT_HEADER_SIZE);
    const ssize_t got = read_at(fd, buffer.data(), buffer.size(), 0);
    if (got < 0)
        return read_error();
    if (Extract(buffer.data(), static_cast<size_t>(got)) == 0 || header_.HeaderSize <= DEFAULT_HEADER_SIZE)
        return status_;

    // A longer header is read as a whole, as far as the file holds it.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return read_error();
    if (header_.HeaderSize > static_cast<uint64_t>(st.st_size))
        return status_;
    const uint32_t size = header_.HeaderSize;
    buffer.resize(size);
    const ssize_t more = read_at(fd, buffer.data() + DEFAULT_HEADER_SIZE, size - DEFAULT_HEADER_SIZE,
                                 DEFAULT_HEADER_SIZE);
    if (more < 0)
        return read_error();
    return Extract(buffer.data(), DEFAULT_HEADER_SIZE + static_cast<size_t>(more));
}

const char* IFax2Header::Destination(int n) const
{
    if (n < 0 || n >= header_.NumDestinations || n >= kFaxMaxDestinations)
        return "";
    return header_.Destination[n];
}

std::string IFax2Header::ColorName() const
{
    static const char* const names[] = {"black", "cyan", "magenta", "yellow"};
    if (header_.Layer >= 0 && header_.Layer <= 3)
        return names[header_.Layer];
    char text[32];
    std::snprintf(text, sizeof text, "spot %u", static_cast<unsigned>(header_.Layer - 4));
    return text;
}

namespace {

// Texts with a path in them are built without a fixed buffer.
template <class... A>
std::string format_text(const char* format, A... args)
{
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

// Copies at most `limit` characters and terminates; the field holds limit + 1.
void copy_cut(char* field, const char* text, size_t limit)
{
    const size_t n = text ? strnlen(text, limit) : 0;
    std::memcpy(field, text ? text : "", n);
    std::memset(field + n, 0, limit + 1 - n);
}

constexpr size_t kDestinationChars = sizeof(FaxHeader::Destination[0]) - 1;

}  // namespace

IFax2Header::IFax2Header(const IFax2Header& other) : header_(other.header_) {}

void IFax2Header::ClearStatus()
{
    errorText_.clear();
    status_ = 0;
}

uint32_t IFax2Header::SetStatus(uint32_t status, std::string text)
{
    status_ = status;
    errorText_ = std::move(text);
    return status_;
}

int IFax2Header::SetDestinations(const char* names)
{
    header_.NumDestinations = 0;
    if (!names)
        return 1;
    for (const char* name = names; *name && header_.NumDestinations < kFaxMaxDestinations;
         name += std::strlen(name) + 1)
        copy_cut(header_.Destination[header_.NumDestinations++], name, kDestinationChars);
    return 1;
}

int IFax2Header::GetDestinations(char* buffer, size_t size) const
{
    if (!buffer || size == 0)
        return 0;
    size_t used = 0;
    const int count = std::clamp(header_.NumDestinations, 0, kFaxMaxDestinations);
    for (int i = 0; i < count; ++i) {
        const char* entry = header_.Destination[i];
        const size_t length = strnlen(entry, sizeof header_.Destination[i]);
        // The entry, its terminator and the closing empty name must fit.
        if (length + 2 + used >= size) {
            buffer[used] = '\0';
            return 0;
        }
        std::memcpy(buffer + used, entry, length);
        buffer[used + length] = '\0';
        used += length + 1;
    }
    buffer[used] = '\0';
    return 1;
}

std::string IFax2Header::GetDestinationName(int i) const
{
    const char* name = Destination(i);
    // A destination may fill its 16 characters without a terminator.
    return std::string(name, strnlen(name, sizeof header_.Destination[0]));
}

int IFax2Header::ClearDestinations()
{
    const int count = std::clamp(header_.NumDestinations, 0, kFaxMaxDestinations);
    for (int i = 0; i < count; ++i)
        std::memset(header_.Destination[i], 0, sizeof header_.Destination[i]);
    header_.NumDestinations = 0;
    return count;
}

int IFax2Header::SetDestination(int index, const char* name)
{
    if (index < 0 || index >= kFaxMaxDestinations)
        return 0;
    copy_cut(header_.Destination[index], name, kDestinationChars);
    if (header_.NumDestinations < index + 1)
        header_.NumDestinations = index + 1;
    return 1;
}

int IFax2Header::AddDestination(const char* name)
{
    if (header_.NumDestinations < 0 || header_.NumDestinations >= kFaxMaxDestinations)
        return 0;
    copy_cut(header_.Destination[header_.NumDestinations++], name, kDestinationChars);
    return 1;
}

void IFax2Header::SetJobName(const char* text)
{
    copy_cut(header_.JobName, text, sizeof header_.JobName - 1);
}

void IFax2Header::SetCreator(const char* text)
{
    copy_cut(header_.Creator, text, sizeof header_.Creator - 1);
}

void IFax2Header::SetMux(const char* text)
{
    // Mux takes 32 characters; its terminator is the record's next byte, `spare`.
    char mux[sizeof header_.Mux + 1];
    copy_cut(mux, text, sizeof header_.Mux);
    std::memcpy(header_.Mux, mux, sizeof header_.Mux);
    header_.spare = 0;
}

std::string IFax2Header::GetJobName() const
{
    return std::string(header_.JobName, strnlen(header_.JobName, sizeof header_.JobName));
}

uint32_t IFax2Header::Format(char* buffer, size_t size, int pad)
{
    ClearStatus();
    const char* error = "";
    const int result = createFaxHeader(buffer, size, &header_, pad, &error);
    if (result > 0)
        return status_;
    return SetStatus(result == 0 ? FAX_HEADER_FORMAT_ERROR : FAX_HEADER_TOO_LARGE, error ? error : "");
}

namespace {

// The formatted header in `text`: its length, or 0 with the header's status set.
size_t format_for_writing(IFax2Header& header, std::vector<char>& text, int pad)
{
    const uint32_t size = header.Header().HeaderSize;
    text.assign(size_t{size} + 256, '\0');
    if (header.Format(text.data(), size, pad) != 0)
        return 0;
    return pad ? size : strnlen(text.data(), size);
}

}  // namespace

uint32_t IFax2Header::Write(int fd, const off_t* offset, int pad)
{
    ClearStatus();
    if (header_.HeaderSize == 0)
        return status_;
    std::vector<char> text;
    const size_t length = format_for_writing(*this, text, pad);
    if (length == 0)
        return status_;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = offset ? ::pwrite(fd, text.data() + done, length - done, *offset + static_cast<off_t>(done))
                                 : ::write(fd, text.data() + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const uint32_t code = platform::win32_error_from_errno(n < 0 ? errno : ENOSPC);
            return SetStatus(code, format_text("Header write error [%ld]", static_cast<long>(code)));
        }
        done += static_cast<size_t>(n);
    }
    return status_;
}

uint32_t IFax2Header::WriteToCFile(FILE* file, int pad)
{
    ClearStatus();
    if (header_.HeaderSize == 0)
        return status_;
    std::vector<char> text;
    const size_t length = format_for_writing(*this, text, pad);
    if (length == 0)
        return status_;
    if (std::fwrite(text.data(), 1, length, file) != length)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "header write");
    return status_;
}

uint32_t IFax2Header::WriteToFile(const char* path, int pad)
{
    ClearStatus();
    auto file_error = [&](int error) {
        const uint32_t code = platform::win32_error_from_errno(error);
        return SetStatus(code, format_text("File write error: %s [%ld]", path ? path : "", static_cast<long>(code)));
    };
    if (!path)
        return file_error(EINVAL);
    // An existing page file keeps its body: the header is rewritten in place.
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return file_error(errno);
    FILE* file = ::fdopen(fd, "w");
    if (!file) {
        const int error = errno;
        ::close(fd);
        return file_error(error);
    }
    try {
        WriteToCFile(file, pad);
    } catch (const std::system_error& e) {
        std::fclose(file);
        return file_error(e.code().value());
    } catch (const std::bad_alloc&) {
        std::fclose(file);
        return SetStatus(platform::ERROR_NOT_ENOUGH_MEMORY, "");
    }
    if (std::fclose(file) != 0 && status_ == 0)
        return file_error(errno);
    return status_;
}

uint32_t IFax2Header::ReadFromCFile(FILE* file)
{
    ClearStatus();
    auto read_error = [this](int error) {
        const uint32_t code = platform::win32_error_from_errno(error);
        return SetStatus(code, format_text("File read error on header [%ld]", static_cast<long>(code)));
    };
    try {
        std::vector<char> buffer(DEFAULT_HEADER_SIZE);
        const long start = std::ftell(file);
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        if (got < buffer.size() && std::ferror(file))
            return read_error(errno ? errno : EIO);
        if (Extract(buffer.data(), got) == 0 || header_.HeaderSize <= DEFAULT_HEADER_SIZE)
            return status_;

        // A longer header is read whole, but never more than the file holds.
        struct stat st {};
        if (::fstat(::fileno(file), &st) != 0)
            return read_error(errno);
        const uint64_t size = header_.HeaderSize;
        if (start < 0 || size > static_cast<uint64_t>(st.st_size) - std::min<uint64_t>(st.st_size, start))
            return SetStatus(FAX_HEADER_FORMAT_ERROR,
                             format_text("Header size %lu is larger than the file", static_cast<unsigned long>(size)));
        buffer.resize(size);
        const size_t more = std::fread(buffer.data() + DEFAULT_HEADER_SIZE, 1, size - DEFAULT_HEADER_SIZE, file);
        if (more < size - DEFAULT_HEADER_SIZE && std::ferror(file))
            return read_error(errno ? errno : EIO);
        return Extract(buffer.data(), DEFAULT_HEADER_SIZE + more);
    } catch (const std::bad_alloc&) {
        return SetStatus(platform::ERROR_NOT_ENOUGH_MEMORY, "");
    }
}

uint32_t IFax2Header::ReadFromFile(const char* path)
{
    ClearStatus();
    if (!path)
        return SetStatus(platform::ERROR_INVALID_PARAMETER,
                         format_text("Fax header read error: %s [%ld]", "", static_cast<long>(platform::ERROR_INVALID_PARAMETER)));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const uint32_t code = platform::win32_error_from_errno(errno);
        return SetStatus(code, format_text("Fax header read error: %s [%ld]", path, static_cast<long>(code)));
    }
    try {
        Read(fd);
        if (status_ != 0 && status_ != FAX_HEADER_FORMAT_ERROR)
            errorText_ = format_text("Fax header read error: %s [%ld]", path, static_cast<long>(status_));
    } catch (const std::bad_alloc&) {
        SetStatus(platform::ERROR_NOT_ENOUGH_MEMORY, "");
    }
    ::close(fd);
    return status_;
}

// ---------------------------------------------------------------------------------
// CAPageFileFax

CAPageFileFax::CAPageFileFax() = default;

CAPageFileFax::~CAPageFileFax()
{
    WaitForReaders();
}

size_t CAPageFileFax::SourceLineBytes() const
{
    return ((static_cast<size_t>(header_.Header().DataWidth) + 15) & ~size_t{15}) / 8;
}

size_t CAPageFileFax::PageLineBytes() const
{
    return static_cast<size_t>(GetDataWidth()) / 8;
}

int CAPageFileFax::Create(const char* path)
{
    if (!CAPageFile::Create(path))
        return 0;
    header_.Reset();
    if (const uint32_t status = header_.Read(FileHandle())) {
        SetLastError(status);
        return 0;
    }

    const FaxHeader& h = header_.Header();
    const uint64_t fileSize = FileSize();
    const uint64_t bodyLength = h.HeaderSize < fileSize ? fileSize - h.HeaderSize : 0;
    const uint64_t pageLineBytes = (uint64_t{h.ImageWidth} + 31) / 32 * 4;
    const uint64_t sourceLineBytes = ((uint64_t{h.DataWidth} + 15) & ~uint64_t{15}) / 8;
    uint32_t refusal = 0;
    if (bodyLength == 0)
        refusal = platform::ERROR_HANDLE_EOF;  // the header reaches the end of the file
    else if (bodyLength > UINT32_MAX)
        refusal = platform::ERROR_NOT_SUPPORTED;
    else if (h.Compression != FAX_COMPRESSION_RAW && h.Compression != FAX_COMPRESSION_SQZ &&
             h.Compression != FAX_COMPRESSION_G4 && h.Compression != FAX_COMPRESSION_JBIG)
        refusal = platform::ERROR_NOT_SUPPORTED;
    else if (h.ImageWidth == 0 || h.ImageHeight == 0 || h.DataWidth == 0 || h.ImageWidth > MAX_LINE_BITS ||
             h.DataWidth > MAX_LINE_BITS || h.ImageHeight > INT32_MAX)
        refusal = ERROR_INVALID_DATA;
    else if (sourceLineBytes > pageLineBytes)
        refusal = ERROR_INVALID_DATA;  // a stored line wider than the band line
    else if (h.Compression == FAX_COMPRESSION_RAW && bodyLength < sourceLineBytes * h.ImageHeight)
        refusal = platform::ERROR_HANDLE_EOF;
    if (!refusal && h.Compression == FAX_COMPRESSION_JBIG) {
        uint8_t bih[JBIG_HEADER_BYTES];
        if (bodyLength < JBIG_HEADER_BYTES ||
            read_at(FileHandle(), bih, sizeof bih, h.HeaderSize) != static_cast<ssize_t>(sizeof bih)) {
            refusal = ERROR_INVALID_DATA;
        } else {
            const uint32_t xd = big_endian_32(bih + 4);
            const uint32_t yd = big_endian_32(bih + 8);
            if (xd == 0 || xd > pageLineBytes * 8 || yd < h.ImageHeight)
                refusal = ERROR_INVALID_DATA;
        }
    }
    if (refusal) {
        SetLastError(refusal);
        return 0;
    }

    MapPageHeader(header_);
    AddSegment(h.HeaderSize, static_cast<uint32_t>(bodyLength));
    SetReaderCount(1);
    return 1;
}

int CAPageFileFax::MapPageHeader(const IFax2Header& header)
{
    const FaxHeader& h = header.Header();
    auto& record = GetRecord();
    SetImageWidth(static_cast<int>(h.ImageWidth));
    SetImageHeight(static_cast<int>(h.ImageHeight));
    SetXResolution(static_cast<int>(h.XResolution));
    SetYResolution(static_cast<int>(h.YResolution));
    SetDataWidth(static_cast<int>(h.ImageWidth));
    SetLeftMargin(static_cast<int>(h.LeftMargin));
    SetRightMargin(static_cast<int>(h.RightMargin));
    SetTopMargin(static_cast<int>(h.TopMargin));
    SetBottomMargin(static_cast<int>(h.BottomMargin));
    SetImageNegate(h.ImageNegate);
    SetMarginNegate(h.ImageNegate);
    SetPageNumber(h.PageNumber);
    SetColorType(1);
    SetColorBits(1, 0, 0, 0);
    SetColorValues(0, 0, 0, 65535);
    SetColorName(header.ColorName().c_str());
    SetExposure(0);
    SetMediaSelect(0);
    SetMediaOffset(0);
    SetMediaWidth(0);
    SetCutAfterPage(0);
    SetPrePageFeed(0);
    SetPostPageFeed(0);
    SetTrimThePage(0);
    SetInsertSheet(0);
    record.MediaCenterPageWidth = 0;
    record.MediaCenterPageLength = 0;

    char text[48];
    std::snprintf(text, sizeof text, PSetNameFormat, h.PSet);
    psetName_ = text;
    char jobName[300];
    std::snprintf(jobName, sizeof jobName, "%d. %.*s", h.PageNumber, static_cast<int>(strnlen(h.JobName, sizeof h.JobName)),
                  h.JobName);
    SetJobName(jobName);
    return 1;
}

unsigned CAPageFileFax::PSetNumber()
{
    return static_cast<unsigned>(header_.Header().PSet);
}

const char* CAPageFileFax::PSetName()
{
    return psetName_.c_str();
}

const char* CAPageFileFax::Destination()
{
    return header_.Header().NumDestinations > 0 ? header_.Destination(0) : nullptr;
}

int CAPageFileFax::IsLastPage()
{
    return header_.Header().PageNumber == header_.Header().NumberOfPages ? 1 : 0;
}

unsigned CAPageFileFax::ReaderThread()
{
    int index = 0;
    int last = 0;
    const CAPageFileSegment* segment = GetNextSegment(&index, &last);
    if (!segment) {
        Fail(platform::ERROR_HANDLE_EOF);
        return 1;
    }
    const uint8_t* body = nullptr;
    const int view = FileMap().MapViewOfFile(&body, segment->offset, segment->length);
    if (view < 0) {
        Fail(FileMap().GetLastError());
        return 1;
    }
    const unsigned result = Decode(body, segment->length);
    FileMap().UnmapViewOfFile(view);
    return result;
}

unsigned CAPageFileFax::Decode(const uint8_t* body, size_t length)
{
    CAPageImageSink* sink = OutputDevice();
    const FaxHeader& h = header_.Header();
    const size_t stride = PageLineBytes();
    const size_t sourceBytes = SourceLineBytes();
    const int linesPerBand = sink->LinesPerBand();
    if (linesPerBand <= 0 || static_cast<uint64_t>(linesPerBand) * stride > sink->GetBandSize()) {
        Fail(platform::ERROR_INSUFFICIENT_BUFFER);
        return 1;
    }
    const bool swap = !sink->IsBigEndian();

    MemoryInput input;
    callback_block cb;
    fill_quiet_block(cb, &input);
    UNCOMP* u = nullptr;
    jbig_data* jbig = nullptr;
    size_t rowBytes = sourceBytes;
    switch (h.Compression) {
    case FAX_COMPRESSION_SQZ:
    case FAX_COMPRESSION_G4: {
        // The writers code ImageWidth pixels in lines of DataWidth bits, and a G4 line
        // decodes only at the width it was coded with.
        const uint32_t coded = h.ImageWidth > 0 && h.ImageWidth <= h.DataWidth ? h.ImageWidth : h.DataWidth;
        const int width = static_cast<int>(coded);
        const int bytes = static_cast<int>(sourceBytes);
        u = h.Compression == FAX_COMPRESSION_SQZ ? Unsqz_Open_Callback(&cb, width, bytes, nullptr)
                                                 : Unccitt4_Open_Callback(&cb, width, bytes, nullptr);
        if (u) {
            // Decode the mapped body in place rather than through the block's reads.
            uncomp_use_mapped(u, body, length);
            uncomp_reset_bits(u);
        }
        // Past the coded width the band line is cleared, not left from an earlier page.
        rowBytes = (static_cast<size_t>(coded) + 7) / 8;
        break;
    }
    case FAX_COMPRESSION_JBIG:
        input = {body, length, 0};
        jbig = Jbig_Open_Input_Callback(&cb);
        rowBytes = (static_cast<size_t>(big_endian_32(body + 4)) + 7) / 8;
        break;
    default:
        break;
    }
    auto close = [&] {
        if (u)
            Uncomp_Free(u);
        if (jbig)
            Jbig_Close_Input(jbig);
    };
    if (h.Compression != FAX_COMPRESSION_RAW && !u && !jbig) {
        Fail(ERROR_INVALID_DATA);
        return 1;
    }
    // The page's line may have been made narrower since the file was opened (a device
    // completes the page's header): a stored line must still fit the band's.
    if ((h.Compression == FAX_COMPRESSION_RAW && sourceBytes > stride) ||
        ((h.Compression == FAX_COMPRESSION_SQZ || h.Compression == FAX_COMPRESSION_G4) && rowBytes > stride)) {
        close();
        Fail(ERROR_INVALID_DATA);
        return 1;
    }
    rowBytes = std::min(rowBytes, stride);

    int remaining = static_cast<int>(h.ImageHeight);
    size_t line = 0;
    while (remaining > 0) {
        int bandNumber = 0;
        int bandLines = 0;
        auto* band = static_cast<uint8_t*>(sink->GetFreeBuffer(&bandNumber, &bandLines));
        if (!band) {
            close();
            return 1;  // stopped
        }
        const int n = std::min(std::min(bandLines, linesPerBand), remaining);
        bool swapped = false;
        if (h.Compression == FAX_COMPRESSION_RAW) {
            const uint8_t* source = body + line * sourceBytes;
            if (sourceBytes == stride && swap) {
                CopySwapWords(band, source, stride * static_cast<size_t>(n));
                swapped = true;
            } else if (sourceBytes == stride) {
                std::memcpy(band, source, stride * static_cast<size_t>(n));
            } else {
                for (int i = 0; i < n; ++i)
                    std::memcpy(band + static_cast<size_t>(i) * stride, source + static_cast<size_t>(i) * sourceBytes,
                                sourceBytes);
            }
        } else {
            int got = 0;
            if (jbig)
                got = Jbig_Decode(jbig, n, band, static_cast<int>(stride));
            else if (h.Compression == FAX_COMPRESSION_SQZ)
                got = Unsqz_Decode(u, n, band, static_cast<int>(stride));
            else
                got = Unccitt4_Decode(u, n, band, static_cast<int>(stride));
            // A body that ends before the header's lines fails the page: the decoders
            // would go on into the fill past the data, and G4 pads after its end code.
            const bool shortBody = u && (read_past_body(u, length) ||
                                         static_cast<size_t>(u->lines) != line + static_cast<size_t>(n));
            if (got != n || shortBody) {
                close();
                Fail(got != n ? ERROR_INVALID_DATA : platform::ERROR_HANDLE_EOF);
                return 1;
            }
        }
        // Bytes past the decoded row that the clearing of the image width below does not
        // reach (a JBIG image narrower than the page) are cleared here.
        if (rowBytes < stride && rowBytes < (uint64_t{h.ImageWidth} + 7) / 8)
            for (int i = 0; i < n; ++i)
                std::memset(band + static_cast<size_t>(i) * stride + rowBytes, 0, stride - rowBytes);
        if (swap && !swapped)
            SwapWords(band, stride * static_cast<size_t>(n));
        // Right of the image width the line is white, whatever the file stored there.
        ClearBeyondWidth(band, static_cast<size_t>(n), stride, h.ImageWidth, !swap);
        sink->PutDataBuffer(band, n);
        remaining -= n;
        line += static_cast<size_t>(n);
    }
    sink->EndOfData();
    close();
    return 0;
}

}  // namespace vq::harness
