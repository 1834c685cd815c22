// QzTiffImage: bilevel TIFF page files through libtiff, on disk or in a caller's memory
// block (through libtiff's client procedures). Only 1 bit per sample and 1 sample per pixel
// are accepted (7107 otherwise). The directory maps to and from the image information,
// with the descriptive tags of the system's page files: PageName (job name), DocumentName,
// Software (creator), TargetPrinter, ImageDescription, XPosition, YPosition, PageNumber.
#pragma once

#include "image_file.h"

#include <tiffio.h>

#include <vector>

class QzTiffImage : public QzImageFile {
public:
    QzTiffImage();
    ~QzTiffImage() override;

    int Create(void* block, size_t size) override;
    int Create(const char* path) override;
    int Open(void* block, size_t size, int read_write) override;
    int Open(const char* path, int read_write) override;
    int Write(const void* buffer, int lines, int bytes_per_line) override;
    int Read(void* buffer, int lines, int bytes_per_line) override;
    void SetupHeader(const void* dib, int compression, const CqzImageExtraInfo* extra) override;
    int Close() override;
    int Flush() override;
    int Initialize() override;
    int ReadImageInfo() override;

    // The libtiff handle; null while closed.
    TIFF* GetTiffHandle() const { return m_tif; }
    // libtiff reported an error for this image (its handler calls it).
    void NoteLibraryError() { ++m_libraryErrors; }

    // libtiff's client procedures over a memory image (the handle is the image).
    static tmsize_t ClientRead(thandle_t image, void* buffer, tmsize_t size);
    static tmsize_t ClientWrite(thandle_t image, void* buffer, tmsize_t size);
    static toff_t ClientSeek(thandle_t image, toff_t offset, int origin);
    static int ClientClose(thandle_t image);
    static toff_t ClientSize(thandle_t image);
    static int ClientMap(thandle_t image, void** base, toff_t* size);
    static void ClientUnmap(thandle_t image, void* base, toff_t size);

private:
    TIFF* open_memory(const char* mode);
    // G4 output coded by the library's own coder, a strip at a time, written as raw strips.
    int write_g4(const uint8_t* rows, int lines, size_t stride, size_t scanline);
    bool end_g4_strip();
    TIFF* open_file(const char* path, const char* mode);
    // The bytes of one scanline of the current directory.
    size_t scanline_bytes();

    TIFF* m_tif = nullptr;
    uint32_t m_row = 0;
    unsigned m_libraryErrors = 0;
    std::vector<uint8_t> m_line;  // one scanline, for lines the caller's stride cannot hold
    int m_g4Output = -1;          // -1: not yet known (at the first line written), 0: libtiff codes, 1: ours
    uint32_t m_width = 0, m_height = 0, m_rowsPerStrip = 0;
    struct callback_block* m_g4Block = nullptr;
    struct CCITT4* m_g4 = nullptr;  // the open strip's coder; null between strips
    std::vector<uint8_t> m_g4Strip;  // the open strip's code
    uint32_t m_g4First = 0;          // the open strip's first line
};
