#include "image_file.h"

#include "compression_types.h"
#include "dib.h"
#include "fax_image_file.h"
#include "global_memory.h"
#include "pgb_image.h"
#include "tiff_image_file.h"

#include "platform/debug_output.h"
#include "platform/staged_file.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using vq::platform::debug_printf;

QzImageFile::QzImageFile() = default;

QzImageFile::~QzImageFile()
{
    // A subclass has closed already; this closes what the base alone opened.
    QzImageFile::Close();
}

// --- opening and creating ---------------------------------------------------------------

int QzImageFile::Open(const char* path, int read_write)
{
    Close();
    m_lastError = 0;
    m_file = path ? std::fopen(path, read_write ? "rb+" : "rb") : nullptr;
    if (!m_file) {
        m_lastError = QZERR_OPEN;
        debug_printf("Unable to open requested file\n");
        return 0;
    }
    debug_printf("...Opened File\n");
    m_open = 1;
    begin_stream(nullptr, 0, 1);
    const int result = ReadImageInfo();
    if (result == 1)
        return 1;
    Close();
    return result;
}

int QzImageFile::Open(void* block, size_t size, int /*read_write*/)
{
    Close();
    m_lastError = 0;
    if (!block) {
        m_lastError = QZERR_OPEN;
        debug_printf("Unable to open requested file\n");
        return 0;
    }
    debug_printf("...Opened File\n");
    m_open = 1;
    begin_stream(block, size, 1);
    const int result = ReadImageInfo();
    if (result == 1)
        return 1;
    Close();
    return result;
}

int QzImageFile::Create(const char* path)
{
    Close();
    m_lastError = 0;
    const int fd = create_temporary(path);
    m_file = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
    if (!m_file) {
        if (fd >= 0)
            ::close(fd);
        finish_temporary(false);
        m_lastError = QZERR_CREATE;
        debug_printf("Unable to open requested file\n");
        return 0;
    }
    m_open = 1;
    m_ok = 1;
    begin_stream(nullptr, 0, 0);
    Initialize();
    WriteBlankHeader();
    return 1;
}

int QzImageFile::Create(void* block, size_t size)
{
    Close();
    m_lastError = 0;
    if (!block) {
        m_lastError = QZERR_CREATE;
        debug_printf("Unable to open requested file\n");
        return 0;
    }
    m_open = 1;
    m_ok = 1;
    begin_stream(block, size, 0);
    Initialize();
    WriteBlankHeader();
    return 1;
}

int QzImageFile::Close()
{
    if (!m_open)
        return 0;
    Flush();
    if (!m_reading && m_writeFailed && m_lastError == 0)
        m_lastError = QZERR_WRITE;
    m_stripOffsets.clear();
    m_stripByteCounts.clear();
    if (m_isMemory) {
        m_memory = nullptr;
        m_memorySize = 0;
    } else if (m_file) {
        // Buffered bytes reach the file here; losing them loses the image.
        if (std::fclose(m_file) != 0 && !m_reading && m_lastError == 0)
            m_lastError = QZERR_WRITE;
        m_file = nullptr;
        debug_printf("...Closed File\n");
    }
    if (!finish_temporary(m_lastError == 0) && m_lastError == 0)
        m_lastError = QZERR_WRITE;
    m_position = 0;
    m_ok = 0;
    m_open = 0;
    m_bigEndian = 0;
    m_lineInStrip = -1;
    m_stripIndex = -1;
    return 0;
}

int QzImageFile::Initialize()
{
    m_position = 0;
    m_bigEndian = 0;
    m_imageInfo.Clear();
    tagImageInfo& i = m_imageInfo.info;
    i.compression = 0;
    i.bitsPerSample = 1;
    i.fillOrder = 1;
    i.orientation = 1;
    i.xResDenominator = 1;
    i.yResDenominator = 1;
    i.resolutionUnit = 2;
    i.rowsPerStrip = 65535;
    m_lastError = 0;
    m_lineInStrip = -1;
    m_stripIndex = -1;
    return 1;
}

int QzImageFile::create_temporary(const char* path)
{
    m_path.clear();
    m_temporaryPath.clear();
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    const std::filesystem::path target(path);
    if (target.filename().empty()) {
        errno = EISDIR;
        return -1;
    }
    // The previous file's permissions carry over; a new file gets what fopen would give it.
    struct stat previous {};
    const bool replaces = ::stat(path, &previous) == 0;
    if (replaces && !S_ISREG(previous.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    // A file the caller may not write is not replaced behind its back.
    if (replaces && ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
        return -1;
    std::string staged;
    const int fd = vq::platform::create_staged_file(AT_FDCWD, path, &staged);
    if (fd < 0)
        return -1;
    if (replaces)
        (void)::fchmod(fd, previous.st_mode & 07777);
    m_path = path;
    m_temporaryPath = staged;
    return fd;
}

bool QzImageFile::finish_temporary(bool keep)
{
    if (m_temporaryPath.empty())
        return true;
    bool done = true;
    if (keep && std::rename(m_temporaryPath.c_str(), m_path.c_str()) != 0) {
        debug_printf("QzImageFile: %s could not take the name %s\n", m_temporaryPath.c_str(), m_path.c_str());
        done = false;
    }
    if (!keep || !done)
        ::unlink(m_temporaryPath.c_str());
    m_temporaryPath.clear();
    m_path.clear();
    return done;
}

void QzImageFile::discard_written(uint8_t* block, size_t size)
{
    if (block)
        std::memset(block, 0, std::min(size, m_maxPosition));
}

void QzImageFile::ClearPadding(uint8_t* line, size_t bytes, uint32_t width, int white)
{
    const size_t whole = width / 8;
    if (whole >= bytes)
        return;
    const unsigned partial = width % 8;
    size_t from = whole;
    if (partial) {
        const auto keep = static_cast<uint8_t>(0xFF00u >> partial);
        line[whole] = white ? static_cast<uint8_t>(line[whole] | ~keep) : static_cast<uint8_t>(line[whole] & keep);
        ++from;
    }
    std::memset(line + from, white ? 0xFF : 0, bytes - from);
}

// --- base behaviour of the format operations ---------------------------------------------

char* QzImageFile::CreateHeaderString()
{
    return nullptr;
}

int QzImageFile::IsOK()
{
    return m_ok;
}

int QzImageFile::IsOpen()
{
    return m_open;
}

int QzImageFile::Write(const void*, int, int)
{
    return 0;
}

int QzImageFile::Read(void*, int, int)
{
    return 0;
}

void QzImageFile::SetupHeader(const void*, int, const CqzImageExtraInfo*) {}

int QzImageFile::WriteHeader()
{
    return 0;
}

int QzImageFile::ReadHeader()
{
    return 0;
}

int QzImageFile::Flush()
{
    return 0;
}

int QzImageFile::buildStripArray()
{
    return 0;
}

void QzImageFile::ReadStripInfo() {}

void QzImageFile::WriteStripCounts() {}

int QzImageFile::WriteBlankHeader()
{
    return 0;
}

int QzImageFile::ReadImageInfo()
{
    return 0;
}

// --- storage access ---------------------------------------------------------------------

size_t QzImageFile::getPosition()
{
    if (!m_isMemory && m_file) {
        const long p = std::ftell(m_file);
        if (p >= 0)
            m_position = static_cast<size_t>(p);
    }
    raise_max(m_position);
    return m_position;
}

size_t QzImageFile::setPosition(size_t offset)
{
    if (m_isMemory) {
        m_position = offset < m_memorySize ? offset : m_memorySize;
    } else if (m_file) {
        if (offset > static_cast<size_t>(LONG_MAX))
            offset = static_cast<size_t>(LONG_MAX);
        if (std::ftell(m_file) != static_cast<long>(offset))
            std::fseek(m_file, static_cast<long>(offset), SEEK_SET);
        const long p = std::ftell(m_file);
        m_position = p >= 0 ? static_cast<size_t>(p) : offset;
    } else {
        m_position = offset;
    }
    raise_max(m_position);
    return m_position;
}

size_t QzImageFile::getData(void* buffer, size_t n)
{
    size_t done = 0;
    if (m_isMemory) {
        const size_t left = m_position < m_memorySize ? m_memorySize - m_position : 0;
        done = n < left ? n : left;
        if (done)
            std::memcpy(buffer, m_memory + m_position, done);
        m_position += done;
    } else if (m_file) {
        done = std::fread(buffer, 1, n, m_file);
        const long p = std::ftell(m_file);
        m_position = p >= 0 ? static_cast<size_t>(p) : m_position + done;
    }
    raise_max(m_position);
    return done;
}

size_t QzImageFile::putData(const void* buffer, size_t n)
{
    size_t done = 0;
    if (m_isMemory) {
        const size_t left = m_position < m_memorySize ? m_memorySize - m_position : 0;
        done = n < left ? n : left;
        if (done)
            std::memcpy(m_memory + m_position, buffer, done);
        m_position += done;
    } else if (m_file) {
        done = std::fwrite(buffer, 1, n, m_file);
        const long p = std::ftell(m_file);
        m_position = p >= 0 ? static_cast<size_t>(p) : m_position + done;
    } else {
        done = n;
    }
    if (done < n)
        m_writeFailed = true;
    raise_max(m_position);
    return done;
}

int QzImageFile::getByte(uint8_t* value)
{
    return getData(value, 1) == 1 ? 1 : 0;
}

int QzImageFile::getShort(uint16_t* value)
{
    uint8_t b[2];
    if (getData(b, 2) != 2)
        return 0;
    *value = m_bigEndian ? static_cast<uint16_t>(b[0] << 8 | b[1]) : static_cast<uint16_t>(b[1] << 8 | b[0]);
    return 1;
}

int QzImageFile::getLong(uint32_t* value)
{
    uint16_t first, second;
    if (!getShort(&first) || !getShort(&second))
        return 0;
    *value = m_bigEndian ? (uint32_t{first} << 16 | second) : (uint32_t{second} << 16 | first);
    return 1;
}

int QzImageFile::putByte(uint8_t value)
{
    return putData(&value, 1) == 1 ? 1 : 0;
}

int QzImageFile::putShort(uint16_t value)
{
    const uint8_t low = static_cast<uint8_t>(value), high = static_cast<uint8_t>(value >> 8);
    const uint8_t b[2] = {m_bigEndian ? high : low, m_bigEndian ? low : high};
    return putData(b, 2) == 2 ? 1 : 0;
}

int QzImageFile::putLong(uint32_t value)
{
    const uint16_t low = static_cast<uint16_t>(value), high = static_cast<uint16_t>(value >> 16);
    return putShort(m_bigEndian ? high : low) && putShort(m_bigEndian ? low : high) ? 1 : 0;
}

bool QzImageFile::seek_base(int origin, size_t* base)
{
    switch (origin) {
    case SEEK_SET: *base = 0; return true;
    case SEEK_CUR: *base = getPosition(); return true;
    case SEEK_END: *base = m_maxPosition; return true;
    default: return false;
    }
}

// --- resolution and information ---------------------------------------------------------

double QzImageFile::getUnitMult() const
{
    const unsigned unit = m_imageInfo.info.resolutionUnit;
    return unit < 4 ? kUnitMultipliers[unit] : 1.0;
}

namespace {

int32_t clamp_int32(uint32_t v)
{
    return v > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v);
}

uint32_t dots_per_inch(int32_t numerator, uint32_t denominator, double multiplier)
{
    if (denominator == 0 || numerator <= 0)
        return 0;
    const double v = numerator * multiplier / denominator;
    return v >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(v);
}

}  // namespace

uint32_t QzImageFile::getXresInches() const
{
    return dots_per_inch(m_imageInfo.info.xResNumerator, m_imageInfo.info.xResDenominator, getUnitMult());
}

uint32_t QzImageFile::getYresInches() const
{
    return dots_per_inch(m_imageInfo.info.yResNumerator, m_imageInfo.info.yResDenominator, getUnitMult());
}

int QzImageFile::getImageInfo(tagImageInfo& info) const
{
    info = m_imageInfo.info;
    return 1;
}

int QzImageFile::getImageInfo(CqzImageInfo& info) const
{
    info = m_imageInfo;
    return 1;
}

int QzImageFile::getImageExtraInfo(CqzImageExtraInfo& info) const
{
    info = m_imageInfo;
    return 1;
}

// --- stream slots for memory images ------------------------------------------------------

size_t QzImageFile::StreamRead(void* buffer, size_t size, size_t count, void* image)
{
    if (size == 0 || count > SIZE_MAX / size)
        return 0;
    return static_cast<QzImageFile*>(image)->getData(buffer, size * count) / size;
}

size_t QzImageFile::StreamWrite(const void* buffer, size_t size, size_t count, void* image)
{
    if (size == 0 || count > SIZE_MAX / size)
        return 0;
    return static_cast<QzImageFile*>(image)->putData(buffer, size * count) / size;
}

int QzImageFile::StreamSeek(void* image, long offset, int origin)
{
    auto* self = static_cast<QzImageFile*>(image);
    size_t base = 0;
    if (!self->seek_base(origin, &base))
        return -1;
    if (offset < 0 && static_cast<size_t>(-(offset + 1)) + 1 > base)
        return -1;  // before the start
    self->setPosition(offset < 0 ? base - (static_cast<size_t>(-(offset + 1)) + 1) : base + static_cast<size_t>(offset));
    return 0;
}

long QzImageFile::StreamTell(void* image)
{
    const size_t p = static_cast<QzImageFile*>(image)->getPosition();
    return p > static_cast<size_t>(LONG_MAX) ? -1 : static_cast<long>(p);
}

int QzImageFile::StreamEof(void* image)
{
    auto* self = static_cast<QzImageFile*>(image);
    if (self->m_isMemory || !self->m_file)
        return 0;
    return std::feof(self->m_file);
}

int QzImageFile::StreamError(void* image)
{
    auto* self = static_cast<QzImageFile*>(image);
    if (!self->m_isMemory && self->m_file)
        return std::ferror(self->m_file);
    return self->m_writeFailed ? 1 : 0;
}

int QzImageFile::StreamFlush(void*)
{
    return 0;
}

// --- whole images -----------------------------------------------------------------------

void* QzImageFile::ReadImageFile(const char* path, QzLineCallback line_callback, void* user,
                                 QzHeaderCallback header_callback)
{
    if (!Open(path, 0))
        return nullptr;
    return ReadImage(line_callback, user, header_callback);
}

void* QzImageFile::ReadImageMem(void* block, size_t size, QzLineCallback line_callback, void* user,
                                QzHeaderCallback header_callback)
{
    if (!Open(block, size, 0))
        return nullptr;
    return ReadImage(line_callback, user, header_callback);
}

size_t QzImageFile::WriteImageFile(const char* path, const void* dib, int compression, const CqzImageExtraInfo* extra)
{
    if (!Create(path))
        return 0;
    return WriteImage(dib, compression, nullptr, nullptr, extra);
}

size_t QzImageFile::WriteImageMem(void* block, size_t size, const void* dib, int compression, QzLineSource source,
                                  void* user, const CqzImageExtraInfo* extra)
{
    if (!Create(block, size))
        return 0;
    return WriteImage(dib, compression, source, user, extra);
}

int QzImageFile::GetImageInfo(const char* path, void* dib_header)
{
    if (!Open(path, 0)) {
        Close();
        return -1;
    }
    int result = -1;
    if (IsOK() && dib_header) {
        const tagImageInfo& i = m_imageInfo.info;
        qzSetDibDim(dib_header, clamp_int32(i.width), clamp_int32(i.height));
        qzSetDibRes(dib_header, clamp_int32(getXresInches()), clamp_int32(getYresInches()));
        result = 0;
    }
    Close();
    return result;
}

namespace {

void complement(uint8_t* row, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        row[i] = static_cast<uint8_t>(~row[i]);
}

void complement_copy(uint8_t* to, const uint8_t* from, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        to[i] = static_cast<uint8_t>(~from[i]);
}

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

}  // namespace

void* QzImageFile::ReadImage(QzLineCallback line_callback, void* user, QzHeaderCallback header_callback)
{
    if (!IsOK()) {
        Close();
        return nullptr;
    }
    const uint32_t width = m_imageInfo.info.width;
    const uint32_t height = m_imageInfo.info.height;
    int error = 0;
    void* dib = nullptr;
    if (width > INT32_MAX)
        error = QZERR_WIDTH;
    else if (height > INT32_MAX)
        error = QZERR_HEIGHT;
    else
        // Without a line callback the lines go into the DIB, which then needs its rows.
        dib = qzCreateMonoImage(static_cast<int32_t>(width), static_cast<int32_t>(height), &error,
                                !header_callback || !line_callback);
    if (!dib) {
        m_lastError = error;
        return nullptr;
    }
    const size_t bytes_per_line = (static_cast<size_t>(width) + 31) / 32 * 4;
    qzSetDibRes(dib, clamp_int32(getXresInches()), clamp_int32(getYresInches()));
    if (header_callback)
        header_callback(dib, user);

    const bool invert = m_imageInfo.info.photometric == 0;
    const int stride = static_cast<int>(bytes_per_line);
    uint32_t line = 0;
    if (!line_callback) {
        uint8_t* bits = qzGetDibBitsAddr(dib);
        for (; line < height; ++line) {
            uint8_t* row = bits + static_cast<size_t>(height - 1 - line) * bytes_per_line;
            if (Read(row, 1, stride) != 1) {
                m_lastError = QZERR_READ;
                break;
            }
            if (invert)
                complement(row, bytes_per_line);
            ClearPadding(row, bytes_per_line, width, 1);
        }
    } else {
        std::unique_ptr<uint8_t, FreeDeleter> buffer(static_cast<uint8_t*>(std::calloc(1, bytes_per_line)));
        if (!buffer)
            m_lastError = QZERR_MEMORY;
        for (; buffer && line < height; ++line) {
            if (Read(buffer.get(), 1, stride) != 1) {
                m_lastError = QZERR_READ;
                break;
            }
            if (invert)
                complement(buffer.get(), bytes_per_line);
            ClearPadding(buffer.get(), bytes_per_line, width, 1);
            if (line_callback(buffer.get(), user, static_cast<int>(line), stride) < 0) {
                m_lastError = QZERR_CALLBACK;
                break;
            }
        }
    }
    if (line < height) {
        debug_printf("QzImageFile::ReadImage: stopped at line %u of %u, freeing %zu bytes\n", line, height,
                     vq::rasterkit::global_size(dib));
        vq::rasterkit::global_free(dib);
        Close();
        return nullptr;
    }
    Close();
    return dib;
}

size_t QzImageFile::WriteImage(const void* dib, int compression, QzLineSource source, void* user,
                               const CqzImageExtraInfo* extra)
{
    uint8_t* const block = m_isMemory ? m_memory : nullptr;
    const size_t block_size = m_memorySize;
    // Whatever stopped the write, nothing is left that reads as a whole page.
    auto fail = [&](int error) -> size_t {
        m_lastError = error;
        Close();
        m_lastError = error;
        discard_written(block, block_size);
        return 0;
    };
    int error = 0;
    if (!dib)
        error = QZERR_NO_BITMAP;
    else if (qzGetDibBitCount(dib) != 1)
        error = QZERR_BITS;  // the rows below are 1-bit rows
    else if (qzGetDibWidth(dib) == 0 || qzGetDibWidth(dib) == INT32_MIN)
        error = QZERR_WIDTH;
    else if (qzGetDibHeight(dib) == 0 || qzGetDibHeight(dib) == INT32_MIN)
        error = QZERR_HEIGHT;
    if (error)
        return fail(error);
    SetupHeader(dib, compression, extra);
    const uint32_t width = static_cast<uint32_t>(std::abs(qzGetDibWidth(dib)));
    const uint32_t height = static_cast<uint32_t>(std::abs(qzGetDibHeight(dib)));
    const size_t bytes_per_line = (static_cast<size_t>(width) + 31) / 32 * 4;
    const int stride = static_cast<int>(bytes_per_line);
    const bool invert = m_imageInfo.info.photometric == 0;
    // Pixels right of the width are stored white, whatever the DIB holds there.
    const int white = invert ? 0 : 1;

    // The caller's DIB is never changed: complemented rows are written from this buffer.
    std::unique_ptr<uint8_t, FreeDeleter> buffer(static_cast<uint8_t*>(std::calloc(1, bytes_per_line + 4)));
    if (!buffer)
        return fail(QZERR_MEMORY);
    uint32_t line = 0;
    const uint8_t* bits = qzGetDibBitsAddr(dib);
    for (; line < height; ++line) {
        if (!source) {
            const uint8_t* row = bits + static_cast<size_t>(height - 1 - line) * bytes_per_line;
            if (invert)
                complement_copy(buffer.get(), row, bytes_per_line);
            else
                std::memcpy(buffer.get(), row, bytes_per_line);
        } else {
            if (source(user, buffer.get(), static_cast<int>(line), stride) < 0) {
                debug_printf("QzImageFile::WriteImage: the line source stopped at line %u of %u\n", line, height);
                return fail(QZERR_CALLBACK);
            }
            if (invert)
                complement(buffer.get(), bytes_per_line);
        }
        ClearPadding(buffer.get(), bytes_per_line, width, white);
        if (Write(buffer.get(), 1, stride) != 1)
            // A header the format refused keeps its own number.
            return fail(m_lastError != 0 ? m_lastError : QZERR_WRITE);
    }
    Close();
    // A header or the end of the data that could not be written fails the whole file.
    if (m_lastError != 0)
        return fail(m_lastError);
    return m_maxPosition;
}

// --- factories --------------------------------------------------------------------------

QzImageFile* GetQzImageType(int accu)
{
    if (CmpTypeAccu2Tiff(accu) != -1)
        return new (std::nothrow) QzTiffImage;
    if (CmpTypeAccu2Fax(accu) != -1)
        return new (std::nothrow) QzFaxImage;
    if (CmpTypeAccu2Pgb(accu) != -1)
        return new (std::nothrow) QzPgbImage;
    return nullptr;
}

QzImageFile* GetQzImageTypeFromEspType(int esp)
{
    return GetQzImageType(EspCmpType2Accu(esp));
}

QzImageFile* GetQzImageFile(const char* path)
{
    QzImageFile* (*const makers[])() = {
        []() -> QzImageFile* { return new (std::nothrow) QzTiffImage; },
        []() -> QzImageFile* { return new (std::nothrow) QzFaxImage; },
        []() -> QzImageFile* { return new (std::nothrow) QzPgbImage; },
    };
    for (auto make : makers) {
        QzImageFile* image = make();
        if (!image)
            continue;
        if (image->Open(path, 0) != 0 && image->IsOK() != 0)
            return image;
        FreeQzImage(image);
    }
    return nullptr;
}

void FreeQzImage(QzImageFile* image)
{
    try {
        delete image;
    } catch (...) {
    }
}
