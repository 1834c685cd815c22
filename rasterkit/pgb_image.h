// QzPgbImage: PGB page files (the format and its rules for every reader: pgb_format.h), read
// and written line by line through the run coding of pgb_strip_coder.h, on disk or in a
// caller's memory block. Created by the factories of image_file.h for Accu code 47 (Esp 10).
//
// Written files: header block of 2048 bytes, HighByteFirst false, strips of 131072 bytes
// (at least one line), every strip run-coded or, when the coding does not pay, raw. The keys
// a writer does not set itself come from the defaults file "\PGBdefaults.txt" under the data
// root, when there is one (lines of at most 99 characters, in the header's form). A key text
// that does not fit the header block (long values in the defaults file) refuses the header
// with 7110.
#pragma once

#include "image_file.h"
#include "pgb_format.h"

#include <vector>

// Internal compression of run-coded PGB files.
inline constexpr int kPgbCompression = vq::rasterkit::pgb::kCompressionCoded;

class QzPgbImage : public QzImageFile {
public:
    QzPgbImage();
    ~QzPgbImage() override;

    char* CreateHeaderString() override;
    int Write(const void* buffer, int lines, int bytes_per_line) override;
    int Read(void* buffer, int lines, int bytes_per_line) override;
    void SetupHeader(const void* dib, int compression, const CqzImageExtraInfo* extra) override;
    int Close() override;
    int WriteHeader() override;
    int ReadHeader() override;
    int Flush() override;
    int buildStripArray() override;
    void ReadStripInfo() override;
    void WriteStripCounts() override;
    int Initialize() override;
    int WriteBlankHeader() override;
    int ReadImageInfo() override;

    // The header's keys: as read, or as they will be written.
    const vq::rasterkit::pgb::PgbKeyTable& GetKeyTable() const { return m_keys; }
    vq::rasterkit::pgb::PgbKeyTable& GetKeyTable() { return m_keys; }

private:
    // The bytes of the file or the memory block.
    uint64_t data_size();
    // Loads strip `index` into the strip buffer; 0, -1 (damaged) or -2 (no such strip).
    int load_strip(uint32_t index);
    // Codes the strip buffer's first `lines` lines and writes them; false on a short write.
    bool put_strip(uint32_t lines);
    void apply_defaults();

    int m_headerVersion = vq::rasterkit::pgb::kHeaderVersionWritten;
    int m_highByteFirst = 0;
    int m_colorFactor = 1;
    int m_colorType = 1;
    vq::rasterkit::pgb::PgbKeyTable m_keys;
    vq::rasterkit::pgb::PgbLayout m_layout;  // of the file being read
    std::vector<uint8_t> m_strip;             // one strip of lines as stored
    std::vector<uint8_t> m_coded;             // one coded strip
    uint32_t m_stripLines = 0;                // lines in the strip buffer
    uint32_t m_bytesInLine = 0;
    uint32_t m_rowsPerStrip = 0;
    uint32_t m_strips = 0;
};
