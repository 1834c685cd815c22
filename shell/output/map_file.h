// CMapFile: a file read and written through one memory mapping of a fixed size. The
// written length is kept apart from the mapped size, and Close cuts the file back to it.
// Errors are raised as the class library's file exceptions; Open alone answers by result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "platform/mapped_file.h"

namespace vq::shell {

// A file error: its cause and the system error behind it.
class CFileException : public std::exception {
public:
    enum Cause {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    CFileException() = default;
    CFileException(int cause, uint32_t osError, std::string fileName = {});
    // The exception for a system error code, its cause derived from the code.
    static CFileException FromOsError(uint32_t osError, std::string fileName = {});
    const char* what() const noexcept override { return m_strText.c_str(); }

    int m_cause = none;
    uint32_t m_lOsError = 0;
    std::string m_strFileName;

private:
    std::string m_strText = "file error";
};

class CNotSupportedException : public std::exception {
public:
    const char* what() const noexcept override { return "operation not supported"; }
};

class CMapFile {
public:
    // The class library's open flags this class understands.
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
    };
    enum SeekPosition { begin = 0, current = 1, end = 2 };
    enum BufferCommand { bufferRead = 0, bufferWrite = 1, bufferCommit = 2, bufferCheck = 3 };

    // Files of this size or more are not mapped.
    static constexpr uint64_t MAX_MAPPED_LENGTH = 0x80000000u;

    CMapFile() = default;
    // Maps an open file: its descriptor is duplicated (the caller keeps its own) and the
    // duplicate is closed with this object. A failed duplication raises the system error.
    CMapFile(int fd, const std::string& fileName, unsigned openFlags, uint64_t mappingSize);
    CMapFile(const CMapFile&) = delete;
    CMapFile& operator=(const CMapFile&) = delete;
    virtual ~CMapFile();

    // Opens and maps; mapping size 0 maps the whole file. False when the open failed
    // (`error` filled when given); a failed mapping raises.
    bool Open(const std::string& fileName, unsigned openFlags, CFileException* error = nullptr,
              uint64_t mappingSize = 0);

    uint64_t GetLength() const { return m_nLength; }
    uint64_t GetPosition() const { return m_nPosition; }
    const std::string& GetFileName() const { return m_strFileName; }
    void SetLength(uint64_t length);
    size_t Read(void* buffer, size_t count);
    void Write(const void* buffer, size_t count);
    int64_t Seek(int64_t offset, int from);
    // Direct access to the view: the range [*start, *end) of at most `count` bytes from
    // the position; bufferRead advances the position.
    size_t GetBufferPtr(unsigned command, size_t count, void** start, void** end);
    void Close();

    [[noreturn]] void LockRange(uint64_t position, uint64_t count);
    [[noreturn]] void UnlockRange(uint64_t position, uint64_t count);
    [[noreturn]] CMapFile* Duplicate() const;

private:
    void Map(unsigned openFlags, uint64_t mappingSize);
    // Closes the descriptor without raising.
    void Abort();

    int m_hFile = -1;
    bool m_bCloseOnDelete = false;
    std::string m_strFileName;
    std::unique_ptr<platform::FileMapping> m_mapping;
    platform::MappedView m_view;
    bool m_bWritable = false;
    uint64_t m_nPosition = 0;
    uint32_t m_nFileSize = 0;
    uint32_t m_nMaxSize = 0;
    uint32_t m_nFileSizeHigh = 0;
    uint64_t m_nLength = 0;
};

}  // namespace vq::shell
