// CTiffTagFile: whether a file is a TIFF file and whether tags of its first image file
// directory hold given values, without decoding any image. The file is mapped read-only
// and every read is tested against the file size first, so a truncated or hostile file
// gives a result code or a false answer, never a read past its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapped_file.h"

namespace vq::shell {

class CTiffTagFile {
public:
    // Open's result for a file that is too short or whose first directory, or a value it
    // points to, runs past the end of the file.
    static constexpr uint32_t E_TIFF_TRUNCATED = 0x8004000D;
    // Open's result for a file of 4 GB or more, a header that is no TIFF header, or a
    // directory entry of an unknown type.
    static constexpr uint32_t ERROR_INVALID_DATA = 13;

    static constexpr uint16_t BYTE_ORDER_LITTLE = 0x4949;  // "II"
    static constexpr uint16_t BYTE_ORDER_BIG = 0x4D4D;     // "MM"
    static constexpr uint16_t TIFF_MAGIC = 42;

    // One entry of the first directory, as read in the file's byte order.
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        uint32_t valueField;   // the entry's last four bytes as a number
        uint64_t fieldOffset;  // where those four bytes lie in the file
    };

    CTiffTagFile() = default;
    CTiffTagFile(const CTiffTagFile&) = delete;
    CTiffTagFile& operator=(const CTiffTagFile&) = delete;
    ~CTiffTagFile() { Close(); }

    // Closes what was open, then opens and maps the file and reads its header and first
    // directory. Null opens nothing and gives 0. 0 when the directory was read; else a
    // system error code, ERROR_INVALID_DATA or E_TIFF_TRUNCATED, with nothing kept open
    // but the header words that were read.
    uint32_t Open(const char* fileName);
    uint32_t Open(const std::string& fileName) { return Open(fileName.c_str()); }
    bool IsTiff() const;
    // Whether the first entry with the tag holds the values the text lists (a number
    // list for numeric types, the exact characters for ASCII).
    bool MatchTag(uint16_t tag, const char* text) const;
    void Close();

    const std::vector<Entry>& GetEntries() const { return m_entries; }

private:
    uint32_t ReadDirectory();
    bool Read16(uint64_t offset, uint16_t& value) const;
    bool Read32(uint64_t offset, uint32_t& value) const;
    uint16_t Get16(const uint8_t* p) const;
    uint32_t Get32(const uint8_t* p) const;
    uint64_t Get64(const uint8_t* p) const;
    // Where the entry's values lie in the mapping.
    const uint8_t* ValueData(const Entry& entry) const;

    std::unique_ptr<platform::FileMapping> m_mapping;
    platform::MappedView m_view;
    uint64_t m_nFileSize = 0;
    std::vector<Entry> m_entries;
    bool m_bSwap = false;
    uint16_t m_nByteOrder = 0;
    uint16_t m_nMagic = 0;
};

// Bytes of one value of a TIFF field type; 0 for a type above 12 (type 0 counts as 1).
unsigned TiffTypeSize(uint16_t type);

}  // namespace vq::shell
