// QzImageFile: one bilevel page image in a disk file or in a caller's memory block, read or
// written line by line, converted whole to and from packed DIBs (dib.h). The subclasses
// supply the format: QzFaxImage (fax_image_file.h), QzTiffImage (tiff_image_file.h) and
// QzPgbImage (pgb_image.h). The base supplies storage access, the
// whole-image loops, the factories and the error numbers (image_errors.h), kept as the
// object's last error.
//
// A memory image is bounded by the size of the caller's block: reads stop at its end and a
// write that does not fit fails.
#pragma once

#include "image_errors.h"
#include "image_extra_info.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Receives each decoded line (bytes_per_line bytes, 1 = white as in the library's DIBs);
// a negative result stops the read with 7130.
using QzLineCallback = int (*)(void* line, void* user, int line_number, int bytes_per_line);
// Receives the new DIB (its header) before the first line.
using QzHeaderCallback = int (*)(void* dib, void* user);
// Fills each line to be written; a negative result stops the write.
using QzLineSource = int (*)(void* user, void* line, int line_number, int bytes_per_line);

class QzImageFile {
public:
    QzImageFile();
    QzImageFile(const QzImageFile&) = delete;
    QzImageFile& operator=(const QzImageFile&) = delete;
    virtual ~QzImageFile();

    // Opening and creating; each closes the object first. 1 on success, else 0 (or what
    // ReadImageInfo returned) with the reason in GetLastError.
    virtual int Create(void* block, size_t size);
    virtual int Create(const char* path);
    virtual int Open(void* block, size_t size, int read_write);
    virtual int Open(const char* path, int read_write);

    // The format's header text (malloc'd, the caller frees it), or null.
    virtual char* CreateHeaderString();
    virtual int IsOK();
    virtual int IsOpen();
    // Line transfer: the number of lines transferred.
    virtual int Write(const void* buffer, int lines, int bytes_per_line);
    virtual int Read(void* buffer, int lines, int bytes_per_line);
    // Fills the header from a DIB's header, an internal compression and extra information.
    virtual void SetupHeader(const void* dib, int compression, const CqzImageExtraInfo* extra);
    virtual int Close();
    virtual int WriteHeader();
    virtual int ReadHeader();
    virtual int Flush();
    virtual int buildStripArray();
    virtual void ReadStripInfo();
    virtual void WriteStripCounts();
    virtual int Initialize();
    virtual int WriteBlankHeader();
    virtual int ReadImageInfo();

    // Storage access.
    size_t getPosition();
    size_t setPosition(size_t offset);
    size_t getData(void* buffer, size_t n);
    size_t putData(const void* buffer, size_t n);
    // Byte-order routines: low byte (or half) first unless the big-endian flag is set.
    // 1 when the bytes were transferred, else 0.
    int getByte(uint8_t* value);
    int getShort(uint16_t* value);
    int getLong(uint32_t* value);
    int putByte(uint8_t value);
    int putShort(uint16_t value);
    int putLong(uint32_t value);

    size_t getMaxPosition() const { return m_maxPosition; }
    FILE* getFileHandle() const { return m_file; }
    int getCmpType() const { return m_imageInfo.info.compression; }
    int GetLastError() const { return m_lastError; }
    void SetLastError(int error) { m_lastError = error; }

    // Resolutions in dots per inch.
    double getUnitMult() const;
    uint32_t getXresInches() const;
    uint32_t getYresInches() const;

    int getImageInfo(tagImageInfo& info) const;
    int getImageInfo(CqzImageInfo& info) const;
    int getImageExtraInfo(CqzImageExtraInfo& info) const;

    // Whole images. The DIBs returned are global_memory blocks owned by the caller.
    void* ReadImageFile(const char* path, QzLineCallback line_callback, void* user, QzHeaderCallback header_callback);
    void* ReadImageMem(void* block, size_t size, QzLineCallback line_callback, void* user,
                       QzHeaderCallback header_callback);
    // The bytes written, or 0.
    size_t WriteImageFile(const char* path, const void* dib, int compression, const CqzImageExtraInfo* extra);
    size_t WriteImageMem(void* block, size_t size, const void* dib, int compression, QzLineSource source, void* user,
                         const CqzImageExtraInfo* extra);
    // Width, height and resolution of a file's image into a DIB header; 0, or -1.
    int GetImageInfo(const char* path, void* dib_header);

    void* ReadImage(QzLineCallback line_callback, void* user, QzHeaderCallback header_callback);
    size_t WriteImage(const void* dib, int compression, QzLineSource source, void* user,
                      const CqzImageExtraInfo* extra);

    // The compression library's stream slots over a memory image (the handle is the image).
    static size_t StreamRead(void* buffer, size_t size, size_t count, void* image);
    static size_t StreamWrite(const void* buffer, size_t size, size_t count, void* image);
    static int StreamSeek(void* image, long offset, int origin);
    static long StreamTell(void* image);
    static int StreamEof(void* image);
    // A write that did not fit is an error of the stream from then on.
    static int StreamError(void* image);
    static int StreamFlush(void* image);

    // Clears the bits right of `width` pixels in a packed line of `bytes` bytes to `white`
    // (0 or 1), the leftmost pixel in the most significant bit.
    static void ClearPadding(uint8_t* line, size_t bytes, uint32_t width, int white);

protected:
    // A file is created under a temporary name in its folder and takes its name only when
    // it was written whole (Close): a failed write leaves the previous file as it was and no
    // part of a page behind. The descriptor of the new temporary file, or -1 with errno.
    int create_temporary(const char* path);
    // After the stream is closed: the temporary file takes the file's name when nothing
    // failed, else it is removed. False when the rename failed.
    bool finish_temporary(bool keep);
    // A write that failed or stopped early: a memory image is cleared so that no reader
    // takes it for a page.
    void discard_written(uint8_t* block, size_t size);
    // Where a seek of the given origin counts from (0 start, 1 position, 2 high-water mark).
    bool seek_base(int origin, size_t* base);
    // Starts a new stream: over the block given, or over m_file when block is null.
    void begin_stream(void* block, size_t size, int reading)
    {
        m_isMemory = block ? 1 : 0;
        m_memory = static_cast<uint8_t*>(block);
        m_memorySize = block ? size : 0;
        m_reading = reading;
        m_position = 0;
        m_maxPosition = 0;
        m_writeFailed = false;
    }
    void raise_max(size_t position)
    {
        if (position > m_maxPosition)
            m_maxPosition = position;
    }

    FILE* m_file = nullptr;
    int m_isMemory = 0;
    int m_reading = 0;
    uint32_t m_headerSize = 0;
    int m_stripMode = 0;
    uint32_t m_stripSize = 32;
    int m_bigEndian = 0;
    size_t m_position = 0;
    std::vector<uint32_t> m_stripOffsets;
    std::vector<uint32_t> m_stripByteCounts;
    int m_lineInStrip = -1;
    int m_stripIndex = -1;
    uint8_t* m_memory = nullptr;
    size_t m_memorySize = 0;
    int m_ok = 0;
    int m_open = 0;
    int m_lastError = 0;
    size_t m_maxPosition = 0;
    bool m_writeFailed = false;  // a write was cut short since the image was opened
    std::string m_path;          // the file being created, and its temporary name
    std::string m_temporaryPath;
    CqzImageInfo m_imageInfo;
    static constexpr double kUnitMultipliers[4] = {1.0, 1.0, 1.0, 2.54};
};

// Factories. The objects are freed with FreeQzImage.
// By Accu code: TIFF, fax or PGB; null for any other code.
QzImageFile* GetQzImageType(int accu);
QzImageFile* GetQzImageTypeFromEspType(int esp);
// The first class that opens the file for reading and finds it OK (TIFF, fax, PGB), open.
QzImageFile* GetQzImageFile(const char* path);
void FreeQzImage(QzImageFile* image);
