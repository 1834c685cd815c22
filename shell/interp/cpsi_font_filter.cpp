/*
 * Turns a segmented binary font file into plain text, then sends a short fixed job to the next
 * filter. Write is given the font's path, not its bytes. It copies segment after segment to the
 * file at GetTempPath, text as it stands and binary data as hex, and passes kFontJob on when it
 * meets the end marker. Write, ReadFailed and Reset share the two descriptors, which CloseFiles
 * closes and marks as unused.
 */
#include "shell/interp/cpsi_font_filter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace vq::shell {

namespace {

// Reads up to `size` bytes; the count read, or -1 with errno.
ssize_t ReadSome(int fd, uint8_t* buffer, size_t size)
{
    // One read may return less than was asked for, so a count below size means the end of the
    // file; Write takes that as a cut-off segment.
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

const char* FontFilterMessageText(int id)
{
    switch (id) {
    case IDS_FONT_OPEN_FAILED:
        return "Failed to open font file %s [Error:%d]\n";
    case IDS_FONT_TEMP_FAILED:
        return "Failed to open temp font resource %s [Error:%d]\n";
    case IDS_FONT_READ_FAILED:
        return "Error reading font %s [Error:%d]\n";
    default:
        return "";
    }
}

CPSIFontFilter::CPSIFontFilter(CPSIFilter* next, FilterLogProc log) : CPSIFilter(next, log)
{
    CPSIFontFilter::Reset();
}

CPSIFontFilter::~CPSIFontFilter()
{
    CloseFiles();
}

void CPSIFontFilter::CloseFiles()
{
    if (m_font >= 0)
        ::close(m_font);
    if (m_temp >= 0)
        ::close(m_temp);
    m_font = m_temp = -1;
}

int CPSIFontFilter::Reset()
{
    CloseFiles();
    return CPSIFilter::Reset();
}

void CPSIFontFilter::AppendHex(std::string& out, const uint8_t* data, size_t length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    size_t i = 0;
    // The loop ends on the first line shorter than 32 bytes: 40 bytes give lines of 64 and 16
    // digits, exactly 32 give a full line and an empty one, and no data gives just a newline.
    do {
        const size_t line = std::min<size_t>(32, length - i);
        for (size_t k = 0; k < line; ++k, ++i) {
            out += kDigits[data[i] >> 4];
            out += kDigits[data[i] & 15];
        }
        out += '\n';
        if (line < 32)
            break;
    } while (true);
}

// Ends the Write that set busy, so the caller must return its result at once. An error of 0 in the
// log stands for a short or malformed file, not a failed read.
int CPSIFontFilter::ReadFailed(int error)
{
    if (m_pLog)
        m_pLog(FontFilterMessageText(IDS_FONT_READ_FAILED), m_strFontName.c_str(), error);
    CloseFiles();
    m_bAborted.store(1);
    LeaveWrite();
    return FILTER_ABORTED;
}

int CPSIFontFilter::Write(const char* data, uint32_t length)
{
    if (!data) {
        CloseFiles();
        return m_pNext ? m_pNext->Write(nullptr, 0) : FILTER_OK;
    }
    if (!EnterWrite())
        return FILTER_BUSY;
    m_bAborted.store(0);
    const std::string name(data, length);
    m_font = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_font < 0) {
        if (m_pLog)
            m_pLog(FontFilterMessageText(IDS_FONT_OPEN_FAILED), name.c_str(), errno);
        LeaveWrite();
        m_bAborted.store(1);
        return FILTER_OPEN_FAILED;
    }
    m_strFontName = name;
    const std::filesystem::path temp = GetTempPath();
    std::error_code ec;
    std::filesystem::create_directories(temp.parent_path(), ec);
    m_temp = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_temp < 0) {
        if (m_pLog)
            m_pLog(FontFilterMessageText(IDS_FONT_TEMP_FAILED), temp.c_str(), errno);
        CloseFiles();
        LeaveWrite();
        return FILTER_OPEN_FAILED;
    }
    struct stat st {};
    ::fstat(m_font, &st);
    uint64_t left = static_cast<uint64_t>(st.st_size);

    int result = FILTER_OK;
    std::vector<uint8_t> segment;
    std::string text;
    for (;;) {
        uint8_t header[6] = {};
        const ssize_t got = ReadSome(m_font, header, sizeof header);
        if (got < 0)
            return ReadFailed(errno);
        // The end marker may be as short as two bytes, while other segments need the full six-byte
        // header.
        const bool end = got >= 2 && header[0] == 0x80 && header[1] == 3;
        if (got != 6 && !end)
            return ReadFailed(0);
        if (header[0] != 0x80)
            return ReadFailed(0);
        left -= static_cast<uint64_t>(got);
        if (end) {
            ::close(m_temp);
            // Without the -1, CloseFiles below would close this number a second time, when it may
            // already belong to another open file.
            m_temp = -1;
            result = m_pNext ? m_pNext->Write(kFontJob, sizeof kFontJob - 1) : FILTER_OK;
            break;
        }
        // The length is stored lowest byte first: 00 10 00 00 gives 4096. The top byte is widened
        // to unsigned first, so that 0x80 and above does not shift into the sign bit of an int.
        const uint32_t size = header[2] | (header[3] << 8) | (header[4] << 16) | (static_cast<uint32_t>(header[5]) << 24);
        // A length the file cannot hold is a broken file, not an allocation.
        if (size > left)
            return ReadFailed(0);
        segment.resize(size);
        const ssize_t n = ReadSome(m_font, segment.data(), size);
        if (n < 0)
            return ReadFailed(errno);
        if (static_cast<size_t>(n) != size)
            return ReadFailed(0);
        left -= size;
        text.clear();
        if (header[1] == 1)
            text.assign(segment.begin(), segment.end());
        else if (header[1] == 2)
            AppendHex(text, segment.data(), segment.size());
        else
            return ReadFailed(0);
        if (!WriteAll(m_temp, text)) {
            // Leaving the loop here means that kFontJob is not sent for a half-written temp file.
            m_bAborted.store(1);
            break;
        }
    }
    CloseFiles();
    LeaveWrite();
    return IsAborted() ? FILTER_ABORTED : result;
}

}  // namespace vq::shell
