// QzFaxImage: the system's fax page files. A header text block of 4096 bytes at offset 0
// (the fax page header of faxhdr.h), then the page's lines coded with Sqz (compression
// 1000), CCITT G4 (2000) or JBIG (2001), or stored raw (-1), each line the header's data
// width rounded up to whole bytes. Lines stream through the compression library's coders
// over a callback block on the file's stream or on the image object itself.
#pragma once

#include "image_file.h"

#include "faxhdr.h"
#include "io-callback.h"

// Fax body codings (internal compressions).
inline constexpr int kFaxCompressionNone = -1;
inline constexpr int kFaxCompressionSqz = 1000;
inline constexpr int kFaxCompressionG4 = 2000;
inline constexpr int kFaxCompressionJbig = 2001;

inline constexpr uint32_t kFaxHeaderBytes = 4096;
// Widest line the decoders' transition lists hold; wider headers are refused.
inline constexpr uint32_t kFaxMaxDataWidth = (1u << 28) - 64;

class QzFaxImage : public QzImageFile {
public:
    QzFaxImage();
    ~QzFaxImage() override;

    char* CreateHeaderString() override;
    int Write(const void* buffer, int lines, int bytes_per_line) override;
    int Read(void* buffer, int lines, int bytes_per_line) override;
    void SetupHeader(const void* dib, int compression, const CqzImageExtraInfo* extra) override;
    int Close() override;
    int WriteHeader() override;
    int ReadHeader() override;
    int Flush() override;
    int Initialize() override;
    int WriteBlankHeader() override;
    int ReadImageInfo() override;

    // Parses a header block of 4096 bytes into the header record and the image information.
    void ParseHeader(const char* text);
    // Writes the header record at offset 0 as it stands (its Size unchanged); the last error.
    int UpdateHeader();
    // Opens the coder of the image's compression; 1, or 0 (7132 for an unknown one).
    int InitCompression();
    // Closes the open coder; 1, or 0 when an encoder could not write the end of its data.
    int CloseCompression();
    const char* Get_Comp_Error_String();
    callback_block* make_io_callback_block();

    // The header record; null while closed.
    FaxHeader* GetFaxInfo() { return m_header; }
    int SetFaxJobName(const char* text);
    int SetFaxDestination(const char* text);
    // "C" cyan 1, "M" magenta 2, "Y" yellow 3, anything else black 0 (first letter, any case).
    int SetFaxLayer(const char* text);
    int SetFaxConfig(int pset);

private:
    using LineCoder = int (*)(void* coder, int lines, void* buffer, int stride);

    int transfer_raw(void* buffer, int lines, int bytes_per_line, bool writing);
    // Whether the JBIG image header at the current position fits the page's header.
    bool jbig_fits_header();

    void* m_coder = nullptr;
    FaxHeader* m_header = nullptr;
    callback_block* m_cb = nullptr;
    LineCoder m_lineCoder = nullptr;
    uint32_t m_lineWidth = 0;   // bits per coded line
    uint32_t m_codedWidth = 0;  // pixels per coded line when reading
    uint64_t m_bodyBytes = 0;   // bytes after the header when reading
    uint64_t m_linesRead = 0;
};
