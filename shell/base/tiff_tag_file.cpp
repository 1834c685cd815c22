/*
 * Answers questions about a TIFF file's tags from a read-only mapping of it. Open maps the file,
 * takes the byte order and magic number from the header, and has ReadDirectory check and collect
 * the entries of the first directory. MatchTag later goes back to the mapping for an entry's
 * values and compares them with a text. It makes no range tests of its own: it relies on
 * ReadDirectory having admitted only entries whose values lie inside the file, so entries and view
 * must be set and dropped together.
 */
#include "shell/base/tiff_tag_file.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace vq::shell {

namespace {

// These codes are stored in the file and run from 0 to 12 without a gap, which is why one
// comparison with TIFF_DOUBLE finds an unknown type.
enum : uint16_t {
    TIFF_NOTYPE = 0,
    TIFF_BYTE = 1,
    TIFF_ASCII = 2,
    TIFF_SHORT = 3,
    TIFF_LONG = 4,
    TIFF_RATIONAL = 5,
    TIFF_SBYTE = 6,
    TIFF_UNDEFINED = 7,
    TIFF_SSHORT = 8,
    TIFF_SLONG = 9,
    TIFF_SRATIONAL = 10,
    TIFF_FLOAT = 11,
    TIFF_DOUBLE = 12,
};

constexpr uint64_t kFourGigabytes = uint64_t(1) << 32;

const char* SkipBlanks(const char* p, const char* end)
{
    // The cast matters: isspace is undefined for negative values, which a plain char above 0x7F
    // may have.
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// The list comparison every numeric type shares: each value in turn must equal the next
// number of the text, and the whole text must be used.
template <class T, class Parse>
bool MatchList(const std::vector<T>& values, const char* text, Parse parse)
{
    // A null or blank text matches only an entry that has no values.
    if (!text)
        return values.empty();
    const char* end = text + std::strlen(text);
    const char* p = SkipBlanks(text, end);
    if (values.empty())
        return p == end;
    for (const T& value : values) {
        T parsed{};
        const char* next = parse(p, end, parsed);
        // Fails on text that is no number, on a number out of range, on a list that ends too early
        // and on a different value.
        if (!next || next == p || parsed != value)
            return false;
        p = SkipBlanks(next, end);
    }
    // Anything left over is a mismatch: values 1 and 2 match "1 2" but not "1 2 3".
    return p == end;
}

// from_chars takes no leading blanks, hence the skipping in MatchList, and no plus sign. A minus
// sign or a number beyond 64 bits gives null, so "-1" never matches an unsigned value.
const char* ParseUnsigned(const char* p, const char* end, uint64_t& out)
{
    auto [ptr, ec] = std::from_chars(p, end, out, 10);
    return ec == std::errc() ? ptr : nullptr;
}

const char* ParseSigned(const char* p, const char* end, int64_t& out)
{
    auto [ptr, ec] = std::from_chars(p, end, out, 10);
    return ec == std::errc() ? ptr : nullptr;
}

// Fractions and exponents are accepted, so a rational 300/1 matches "300" as well as "300.0".
const char* ParseDouble(const char* p, const char* end, double& out)
{
    auto [ptr, ec] = std::from_chars(p, end, out);
    return ec == std::errc() ? ptr : nullptr;
}

// A zero denominator gives the largest double, for 0/0 too, so neither infinity nor NaN comes out
// of the division.
double Ratio(double numerator, double denominator)
{
    return denominator == 0 ? DBL_MAX : numerator / denominator;
}

}  // namespace

unsigned TiffTypeSize(uint16_t type)
{
    switch (type) {
    case TIFF_NOTYPE:
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
        return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT:
        return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
        return 4;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

uint32_t CTiffTagFile::Open(const char* fileName)
{
    // Done before the null test, so Open with a null name also drops the previous file.
    Close();
    if (!fileName)
        return 0;

    int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return platform::win32_error_from_errno(errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        // Saved before close, which may change errno.
        uint32_t error = platform::win32_error_from_errno(errno);
        ::close(fd);
        return error;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Offsets in the file are 32 bits wide and could not reach beyond this size.
    if (size >= kFourGigabytes) {
        ::close(fd);
        return ERROR_INVALID_DATA;
    }
    // The header takes 8 bytes: byte order (2), magic number (2) and directory offset (4). The
    // reads below rely on them being there.
    if (size < 8) {
        ::close(fd);
        return E_TIFF_TRUNCATED;
    }
    // Stays 0 if the mapping calls report no code; the general failure code is then returned, so
    // that a failure is never taken for success.
    uint32_t error = 0;
    m_mapping = platform::FileMapping::create(fd, platform::MapAccess::Read, 0, &error);
    ::close(fd);
    if (!m_mapping)
        return error ? error : platform::ERROR_GEN_FAILURE;
    m_view = m_mapping->map_view(0, 0, platform::MapAccess::Read, &error);
    if (!m_view) {
        m_mapping.reset();
        return error ? error : platform::ERROR_GEN_FAILURE;
    }
    m_nFileSize = size;

    const uint8_t* data = m_view.data();
    // Read without Get16, as the byte order is not known yet. Both valid marks consist of two
    // equal bytes, so either order gives the same number.
    m_nByteOrder = static_cast<uint16_t>(data[0] | data[1] << 8);
    // Must be set before the first Get16, which depends on it.
    m_bSwap = m_nByteOrder == BYTE_ORDER_BIG;
    m_nMagic = Get16(data + 2);
    // ReadDirectory needs the view, the file size and the swap flag, all set above.
    uint32_t result = IsTiff() ? ReadDirectory() : ERROR_INVALID_DATA;
    if (result != 0) {
        // Only the header words stay: the answers come from them alone.
        m_entries.clear();
        m_view = platform::MappedView();
        m_mapping.reset();
        m_nFileSize = 0;
    }
    return result;
}

uint32_t CTiffTagFile::ReadDirectory()
{
    uint32_t directory = 0;
    uint16_t count = 0;
    if (!Read32(4, directory) || !Read16(directory, count))
        return E_TIFF_TRUNCATED;
    // The directory holds a 2-byte count, 12 bytes per entry and a 4-byte offset of the next
    // directory. At offset 8 with 10 entries the file needs at least 8 + 120 + 6 = 134 bytes. The
    // sum is made in 64 bits so it cannot wrap.
    if (uint64_t(directory) + 12 * uint64_t(count) + 6 > m_nFileSize)
        return E_TIFF_TRUNCATED;

    // Collected locally and moved into the member only when every entry has passed, so an early
    // return leaves no partial list.
    std::vector<Entry> entries;
    entries.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        const uint64_t at = uint64_t(directory) + 2 + 12 * uint64_t(i);
        const uint8_t* p = m_view.data() + at;
        Entry entry{Get16(p), Get16(p + 2), Get32(p + 4), Get32(p + 8), at + 8};
        // Must come before the size test: an unknown type has size 0 and would pass it with any
        // count.
        if (entry.type > TIFF_DOUBLE)
            return ERROR_INVALID_DATA;
        const uint64_t bytes = uint64_t(entry.count) * TiffTypeSize(entry.type);
        // Up to 4 bytes of values sit in the entry itself; beyond that the field is their file
        // offset. Two SHORTs fit, while three take 6 bytes and are range-tested here.
        if (bytes > 4 && uint64_t(entry.valueField) + bytes > m_nFileSize)
            return E_TIFF_TRUNCATED;
        entries.push_back(entry);
    }
    m_entries = std::move(entries);
    return 0;
}

// Uses only the two header words, so it can be true after Open failed on a truncated directory.
bool CTiffTagFile::IsTiff() const
{
    return (m_nByteOrder == BYTE_ORDER_LITTLE || m_nByteOrder == BYTE_ORDER_BIG) && m_nMagic == TIFF_MAGIC;
}

void CTiffTagFile::Close()
{
    m_view = platform::MappedView();
    m_mapping.reset();
    m_nFileSize = 0;
    m_entries.clear();
    m_bSwap = false;
    m_nByteOrder = 0;
    m_nMagic = 0;
}

bool CTiffTagFile::Read16(uint64_t offset, uint16_t& value) const
{
    // The offsets passed in come from 32-bit fields, so the 64-bit sum cannot wrap round and slip
    // past the test.
    if (offset + 2 > m_nFileSize)
        return false;
    value = Get16(m_view.data() + offset);
    return true;
}

bool CTiffTagFile::Read32(uint64_t offset, uint32_t& value) const
{
    if (offset + 4 > m_nFileSize)
        return false;
    value = Get32(m_view.data() + offset);
    return true;
}

uint16_t CTiffTagFile::Get16(const uint8_t* p) const
{
    // Put together byte by byte, so neither the alignment of p nor the byte order of the machine
    // matters.
    return m_bSwap ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t CTiffTagFile::Get32(const uint8_t* p) const
{
    return m_bSwap ? uint32_t(Get16(p)) << 16 | Get16(p + 2) : Get16(p) | uint32_t(Get16(p + 2)) << 16;
}

uint64_t CTiffTagFile::Get64(const uint8_t* p) const
{
    return m_bSwap ? uint64_t(Get32(p)) << 32 | Get32(p + 4) : Get32(p) | uint64_t(Get32(p + 4)) << 32;
}

const uint8_t* CTiffTagFile::ValueData(const Entry& entry) const
{
    const uint64_t bytes = uint64_t(entry.count) * TiffTypeSize(entry.type);
    // Values inside the entry are read from their place in the file, not from valueField. In a
    // big-endian file a single SHORT 5 is stored as 00 05 00 00; valueField is then 0x50000, while
    // Get16 at fieldOffset gives 5.
    return m_view.data() + (bytes > 4 ? uint64_t(entry.valueField) : entry.fieldOffset);
}

bool CTiffTagFile::MatchTag(uint16_t tag, const char* text) const
{
    const Entry* entry = nullptr;
    for (const Entry& e : m_entries)
        if (e.tag == tag) {
            entry = &e;
            break;
        }
    // A missing tag matches nothing, not even an empty text.
    if (!entry)
        return false;

    const uint8_t* data = ValueData(*entry);
    const uint32_t n = entry->count;
    switch (entry->type) {
    case TIFF_NOTYPE:
        return !text || !*text;
    case TIFF_ASCII: {
        if (!text)
            return false;
        const char* chars = reinterpret_cast<const char*>(data);
        // The text ends at the first NUL or after n characters, so a value without a terminator is
        // not read past its count.
        return std::string_view(chars, strnlen(chars, n)) == text;
    }
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
    case TIFF_SHORT:
    case TIFF_LONG: {
        std::vector<uint64_t> values(n);
        for (uint32_t i = 0; i < n; ++i)
            values[i] = entry->type == TIFF_SHORT  ? Get16(data + 2 * uint64_t(i))
                        : entry->type == TIFF_LONG ? Get32(data + 4 * uint64_t(i))
                                                   : data[i];
        return MatchList(values, text, ParseUnsigned);
    }
    // The narrowing casts restore the sign before widening: a stored SSHORT 0xFFFF becomes -1 and
    // matches "-1".
    case TIFF_SBYTE:
    case TIFF_SSHORT:
    case TIFF_SLONG: {
        std::vector<int64_t> values(n);
        for (uint32_t i = 0; i < n; ++i)
            values[i] = entry->type == TIFF_SSHORT  ? int16_t(Get16(data + 2 * uint64_t(i)))
                        : entry->type == TIFF_SLONG ? int32_t(Get32(data + 4 * uint64_t(i)))
                                                    : int8_t(data[i]);
        return MatchList(values, text, ParseSigned);
    }
    // Only the two rational types, FLOAT and DOUBLE get here, since ReadDirectory refuses types
    // above 12.
    default: {
        std::vector<double> values(n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* p = data + uint64_t(i) * TiffTypeSize(entry->type);
            switch (entry->type) {
            case TIFF_RATIONAL:
                values[i] = Ratio(Get32(p), Get32(p + 4));
                break;
            case TIFF_SRATIONAL:
                values[i] = Ratio(int32_t(Get32(p)), int32_t(Get32(p + 4)));
                break;
            case TIFF_FLOAT: {
                // Get32 has already put the bytes in order; memcpy then takes the bits over as a
                // float without converting the number.
                uint32_t bits = Get32(p);
                float f;
                std::memcpy(&f, &bits, sizeof f);
                values[i] = f;
                break;
            }
            default: {
                uint64_t bits = Get64(p);
                std::memcpy(&values[i], &bits, sizeof(double));
                break;
            }
            }
        }
        return MatchList(values, text, ParseDouble);
    }
    }
}

}  // namespace vq::shell
