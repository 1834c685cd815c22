/*
 * Gives a memory-mapped file the interface of an ordinary file with a current position. Open or
 * the descriptor constructor obtains a descriptor, and Map then creates the mapping and its view.
 * Read, Write, Seek and GetBufferPtr work inside that view, bounded by m_nLength, and do not grow
 * the file. Close releases the view first and then applies a length changed by SetLength to the
 * file. Failures are reported as CFileException carrying both a cause and the system code.
 */
#include "shell/output/map_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

namespace vq::shell {

namespace p = vq::platform;

CFileException::CFileException(int cause, uint32_t osError, std::string fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName))
{
    m_strText = "file error " + std::to_string(cause) + " (system error " + std::to_string(osError) + ")";
    if (!m_strFileName.empty())
        m_strText += ": " + m_strFileName;
}

// Several system codes share one cause, and unlisted ones become genericException; the exact code
// stays in the exception.
CFileException CFileException::FromOsError(uint32_t osError, std::string fileName)
{
    int cause = genericException;
    switch (osError) {
    case p::ERROR_FILE_NOT_FOUND: cause = fileNotFound; break;
    case p::ERROR_PATH_NOT_FOUND:
    case p::ERROR_BAD_PATHNAME:
    case p::ERROR_INVALID_NAME: cause = badPath; break;
    case p::ERROR_TOO_MANY_OPEN_FILES: cause = tooManyOpenFiles; break;
    case p::ERROR_ACCESS_DENIED: cause = accessDenied; break;
    case p::ERROR_INVALID_HANDLE: cause = invalidFile; break;
    case p::ERROR_SHARING_VIOLATION: cause = sharingViolation; break;
    case p::ERROR_DISK_FULL: cause = diskFull; break;
    case p::ERROR_HANDLE_EOF: cause = endOfFile; break;
    default: break;
    }
    return CFileException(cause, osError, std::move(fileName));
}

CMapFile::CMapFile(int fd, const std::string& fileName, unsigned openFlags, uint64_t mappingSize)
{
    // Works on a duplicate, so the caller keeps its own descriptor and still has to close it.
    const int own = ::fcntl(fd, (openFlags & modeNoInherit) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
    if (own < 0)
        throw CFileException::FromOsError(p::win32_error_from_errno(errno), fileName);
    m_hFile = own;
    m_bCloseOnDelete = true;
    m_strFileName = fileName;
    // If this throws, the destructor does not run; Map has then already closed the duplicate
    // through Abort.
    Map(openFlags, mappingSize);
}

CMapFile::~CMapFile()
{
    // Close can throw when cutting or closing the file fails, and an exception leaving a
    // destructor would end the program.
    if (m_view || m_mapping || m_hFile >= 0) {
        try {
            Close();
        } catch (const std::exception&) {
            // A destructor has nobody to tell.
        }
    }
}

// Returns false, filling `error` if given, only when the file cannot be opened. A failure to map
// it is thrown by Map instead, so callers must handle both.
bool CMapFile::Open(const std::string& fileName, unsigned openFlags, CFileException* error, uint64_t mappingSize)
{
    if (m_hFile >= 0 || m_view)
        Close();
    // A write-only open is mapped read-write: a mapping cannot be written without reading.
    int mode = (openFlags & 3) == modeRead ? O_RDONLY : O_RDWR;
    // Creating empties an existing file unless modeNoTruncate is given as well.
    if (openFlags & modeCreate)
        mode |= O_CREAT | ((openFlags & modeNoTruncate) ? 0 : O_TRUNC);
    if (openFlags & modeNoInherit)
        mode |= O_CLOEXEC;
    const int fd = ::open(fileName.c_str(), mode, 0666);
    if (fd < 0) {
        if (error)
            *error = CFileException::FromOsError(p::win32_error_from_errno(errno), fileName);
        return false;
    }
    m_hFile = fd;
    m_bCloseOnDelete = true;
    m_strFileName = fileName;
    Map(openFlags, mappingSize);
    return true;
}

// Drops everything without throwing and without applying a length set by SetLength, unlike Close.
void CMapFile::Abort()
{
    m_view = {};
    m_mapping.reset();
    if (m_hFile >= 0)
        ::close(m_hFile);
    m_hFile = -1;
    m_nPosition = m_nLength = 0;
}

void CMapFile::Map(unsigned openFlags, uint64_t mappingSize)
{
    uint64_t fileLength = 0;
    if (m_hFile >= 0) {
        struct stat st {};
        if (::fstat(m_hFile, &st) != 0) {
            // Taken before Abort, whose close call may overwrite errno.
            const uint32_t code = p::win32_error_from_errno(errno);
            Abort();
            throw CFileException::FromOsError(code, m_strFileName);
        }
        fileLength = static_cast<uint64_t>(st.st_size);
        if (fileLength >= MAX_MAPPED_LENGTH || mappingSize >= MAX_MAPPED_LENGTH) {
            Abort();
            throw CFileException::FromOsError(p::ERROR_MORE_DATA, m_strFileName);
        }
    }
    m_nMaxSize = static_cast<uint32_t>(fileLength);
    m_nFileSize = m_nMaxSize;
    m_nFileSizeHigh = static_cast<uint32_t>(fileLength >> 32);
    m_nPosition = 0;

    m_bWritable = (openFlags & 3) != modeRead;
    const p::MapAccess access = m_bWritable ? p::MapAccess::ReadWrite : p::MapAccess::Read;
    uint32_t code = p::ERROR_INVALID_HANDLE;
    // A mapping larger than the file grows the file first (the platform layer truncates
    // it up), so no page of the view lies past the end of the file.
    if (m_hFile >= 0)
        m_mapping = p::FileMapping::create(m_hFile, access, mappingSize, &code);
    if (m_mapping)
        m_view = m_mapping->map_view(0, 0, access, &code);
    if (!m_view) {
        m_mapping.reset();
        // An empty file cannot be mapped, yet opening it succeeds: it stays open without a view
        // and with length 0, so reads return 0 bytes.
        if (m_hFile >= 0 && fileLength == 0 && mappingSize == 0) {
            m_nLength = 0;
            return;
        }
        Abort();
        throw CFileException::FromOsError(code, m_strFileName);
    }
    // A mapping size of 0 means the whole file; a 100-byte file mapped with 4096 has a usable
    // length of 4096.
    m_nLength = mappingSize ? mappingSize : fileLength;
}

// Sets a length up to the file's length at opening; the file itself is cut only in Close. For a
// fully mapped 100-byte file at position 70, SetLength(40) moves the position to 40, and Close
// truncates the file to 40 bytes.
void CMapFile::SetLength(uint64_t length)
{
    if (length > m_nMaxSize)
        throw CNotSupportedException();
    m_nFileSize = static_cast<uint32_t>(length);
    // The usable length never reaches past the view, even when the view is shorter
    // than the file.
    m_nLength = std::min<uint64_t>(length, m_view.size());
    if (m_nPosition > m_nLength)
        m_nPosition = m_nLength;
}

size_t CMapFile::Read(void* buffer, size_t count)
{
    if (m_nPosition >= m_nLength)
        return 0;
    // At position 90 of 100, a request for 20 bytes copies 10 and returns 10.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, m_nLength - m_nPosition));
    std::memcpy(buffer, m_view.data() + m_nPosition, n);
    m_nPosition += n;
    return n;
}

void CMapFile::Write(const void* buffer, size_t count)
{
    // A read-only view would fault on the first byte written.
    if (!m_bWritable && count > 0)
        throw CFileException(CFileException::accessDenied, p::ERROR_ACCESS_DENIED, m_strFileName);
    const size_t n = m_nPosition >= m_nLength
                         ? 0
                         : static_cast<size_t>(std::min<uint64_t>(count, m_nLength - m_nPosition));
    if (n > 0)
        std::memcpy(m_view.data() + m_nPosition, buffer, n);
    m_nPosition += n;
    // What fits has already been written and the position moved when this is thrown: 20 bytes at
    // position 90 of 100 store 10 and leave the position at 100.
    if (n < count)
        throw CFileException(CFileException::diskFull, p::ERROR_DISK_FULL, m_strFileName);
}

int64_t CMapFile::Seek(int64_t offset, int from)
{
    int64_t base = 0;
    switch (from) {
    case begin: base = 0; break;
    case current: base = static_cast<int64_t>(m_nPosition); break;
    case end: base = static_cast<int64_t>(m_nLength); break;
    // An unknown origin returns -1 and leaves the position alone, while a bad target throws.
    default: return -1;
    }
    int64_t target = 0;
    // The position may equal the length but not pass it; the builtin catches a sum that overflows
    // before it is compared.
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || static_cast<uint64_t>(target) > m_nLength)
        throw CFileException(CFileException::badSeek, p::ERROR_INVALID_PARAMETER, m_strFileName);
    m_nPosition = static_cast<uint64_t>(target);
    return target;
}

// Hands out pointers straight into the view instead of copying, so they become invalid once the
// view is released. `end` lies past the last usable byte, and the result may be less than `count`.
// Only bufferRead moves the position.
size_t CMapFile::GetBufferPtr(unsigned command, size_t count, void** start, void** end)
{
    if (command == bufferCommit)
        return 1;
    const size_t n = m_nPosition >= m_nLength
                         ? 0
                         : static_cast<size_t>(std::min<uint64_t>(count, m_nLength - m_nPosition));
    uint8_t* at = m_view ? m_view.data() + m_nPosition : nullptr;
    if (start)
        *start = at;
    if (end)
        *end = at ? at + n : nullptr;
    if (command == bufferRead)
        m_nPosition += n;
    return n;
}

void CMapFile::Close()
{
    uint32_t failure = 0;
    // The view goes before the file is cut, since touching mapped pages past the new end would
    // fault.
    m_view = {};
    m_mapping.reset();
    m_nLength = 0;
    m_nPosition = 0;
    if (m_hFile >= 0) {
        if (m_nFileSize != m_nMaxSize && ::ftruncate(m_hFile, m_nFileSize) != 0)
            failure = p::win32_error_from_errno(errno);
        // The first failure is kept, and the object is reset fully before it is thrown. The
        // descriptor is closed even when truncating failed.
        if (m_bCloseOnDelete && ::close(m_hFile) != 0 && failure == 0)
            failure = p::win32_error_from_errno(errno);
    }
    m_hFile = -1;
    m_bCloseOnDelete = false;
    m_nFileSize = m_nMaxSize = m_nFileSizeHigh = 0;
    if (failure)
        throw CFileException::FromOsError(failure, m_strFileName);
}

// Range locks are refused for every range, as is unlocking.
void CMapFile::LockRange(uint64_t, uint64_t)
{
    throw CNotSupportedException();
}

void CMapFile::UnlockRange(uint64_t, uint64_t)
{
    throw CNotSupportedException();
}

CMapFile* CMapFile::Duplicate() const
{
    throw CNotSupportedException();
}

}  // namespace vq::shell
