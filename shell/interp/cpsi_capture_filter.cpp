/*
 * Captures the job data passing through a filter chain into a file below m_root, and depending on
 * m_nMode also forwards the data or hands the finished file's name to the next filter. Execute
 * takes the settings from a job's call, the first Write with data opens the file, and a Write with
 * null data ends the job and closes it. The members m_fd, m_file, m_bCreated and m_nBytesWritten
 * carry the file's state between these calls and decide whether it may be deleted. Reset drops
 * that state and restores the default pattern, file mode and file type.
 */
#include "shell/interp/cpsi_capture_filter.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "shell/interp/filter_handshake.h"

namespace vq::shell {

namespace {

// The confinement check and Resolve both convert through here, so "..\x" is judged as the "../x"
// it would open as.
std::string Slashes(std::string name)
{
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

// Loops because write may take only part of the data. On false, errno is still that of the failed
// write, which the caller logs, and earlier parts may already be in the file.
bool WriteAll(int fd, const char* data, size_t length)
{
    while (length) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void PutLE32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Bounds the search in OpenCaptureFile, which tries the numbers 0 to 65535.
constexpr int kMaxNames = 65536;

}  // namespace

CPSICaptureFilter::CPSICaptureFilter(CPSIFilter* next, FilterLogProc log) : CPSIFilter(next, log)
{
    // Reset closes and deletes before it assigns, so m_fd must already be negative and m_file
    // empty here.
    CPSICaptureFilter::Reset();
}

CPSICaptureFilter::~CPSICaptureFilter()
{
    CloseCaptureFile();
    DeleteIfUnused();
}

// Expands the pattern by hand, so job text never serves as a printf format. "%s/%d.ps" with path
// "out" and number 3 gives "out/3.ps". Only the first %s and the first %d are replaced; later
// ones, unknown letters and a final % stay as they are, and the inserted path is not scanned
// again.
std::string CPSICaptureFilter::FormatName(const std::string& pattern, const std::string& path, int number)
{
    std::string out;
    bool pathDone = false;
    bool numberDone = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%' || i + 1 == pattern.size()) {
            out += c;
            continue;
        }
        const char f = pattern[i + 1];
        if (f == '%') {
            out += '%';
            ++i;
        } else if (f == 's' && !pathDone) {
            out += path;
            pathDone = true;
            ++i;
        } else if (f == 'd' && !numberDone) {
            out += std::to_string(number);
            numberDone = true;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// Refuses a leading slash, a colon anywhere and a component that is exactly "..", so "a/../b"
// fails while "a..b" and the empty name pass.
bool CPSICaptureFilter::IsConfined(const std::string& name)
{
    const std::string s = Slashes(name);
    if (s.starts_with('/') || s.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= s.size()) {
        const size_t end = std::min(s.find('/', start), s.size());
        if (s.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

std::filesystem::path CPSICaptureFilter::Resolve(const std::string& name) const
{
    std::string relative = Slashes(name);
    // An absolute right-hand side would replace m_root in the join below, so leading slashes have
    // to go.
    relative.erase(0, relative.find_first_not_of('/'));
    return m_root / relative;
}

// File mode 1 creates a new file and moves to the next number while the name is taken. Modes 2 and
// 4 create the file or open the existing one, 2 emptying it and 4 overwriting from the start.
// Modes 3 and 5 open only an existing file, and 5 empties it.
bool CPSICaptureFilter::OpenCaptureFile()
{
    std::string name = FormatName(m_strPattern, m_strPath, 0);
    for (int n = 1; n <= kMaxNames; ++n) {
        // A pattern without %d yields the same name again, which ends the search. m_strName also
        // survives from the previous call, so until Reset clears it a repeated first name is
        // refused at once.
        if (name == m_strName)
            return false;
        m_strName = name;
        // An empty path leaves the pattern's separator in front.
        std::string relative = Slashes(name);
        relative.erase(0, relative.find_first_not_of('/'));
        // Path and pattern can each pass alone and still join badly: path "." with pattern "%s./x"
        // gives "../x". The finished name therefore needs its own check.
        if (!IsConfined(relative))
            return false;
        const std::filesystem::path file = Resolve(name);
        std::error_code ec;
        // An error is ignored here because the open below then fails too.
        std::filesystem::create_directories(file.parent_path(), ec);
        int fd = -1;
        bool created = false;
        if (m_nFileMode != 3 && m_nFileMode != 5) {
            // O_EXCL makes success mean that this filter made the file, and m_bCreated later
            // permits deletion on that basis.
            fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            created = fd >= 0;
        }
        // The modes are tested before errno, since modes 3 and 5 skipped the first open and errno
        // would be stale.
        if (fd < 0 && m_nFileMode != 1 && (m_nFileMode == 3 || m_nFileMode == 5 || errno == EEXIST)) {
            const int truncate = m_nFileMode == 2 || m_nFileMode == 5 ? O_TRUNC : 0;
            fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | truncate);
        }
        if (fd < 0) {
            if (errno == EEXIST && m_nFileMode == 1) {
                name = FormatName(m_strPattern, m_strPath, n);
                continue;
            }
            return false;
        }
        m_fd = fd;
        m_file = file;
        m_bCreated = created;
        m_nBytesWritten = 0;
        if (m_nFileType == 1 || m_nFileType == 2) {
            uint8_t header[kEpsHeaderSize] = {0xC5, 0xD0, 0xD3, 0xC6};
            // The header records where the data starts; the length at offset 8 stays zero until
            // CloseCaptureFile fills it in.
            PutLE32(header + 4, kEpsHeaderSize);
            header[28] = 0xFF;
            header[29] = 0xFF;
            WriteAll(m_fd, reinterpret_cast<const char*>(header), sizeof header);
            m_nBytesWritten = kEpsHeaderSize;
        }
        return true;
    }
    return false;
}

// Does nothing when no file is open, so it can be called repeatedly. m_file and m_bCreated are
// kept because Write and DeleteIfUnused need them after the close.
void CPSICaptureFilter::CloseCaptureFile()
{
    if (m_fd < 0)
        return;
    if ((m_nFileType == 1 || m_nFileType == 2) && m_nBytesWritten >= kEpsHeaderSize) {
        uint8_t length[4];
        const uint64_t bytes = m_nBytesWritten - kEpsHeaderSize;
        // The field has 32 bits, so a longer capture is recorded as 0xFFFFFFFF; 1000 bytes of data
        // give E8 03 00 00.
        PutLE32(length, bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes));
        if (::pwrite(m_fd, length, sizeof length, 8) != sizeof length && m_pLog)
            m_pLog(CaptureMessageText(IDS_CAPTURE_WRITE_FAILED), m_strPath.c_str(), m_strName.c_str(), errno);
    }
    ::close(m_fd);
    m_fd = -1;
}

void CPSICaptureFilter::DeleteIfUnused()
{
    // A file that existed before is kept even if nothing was written. The header counts as written
    // bytes.
    if (!m_file.empty() && m_bCreated && m_nBytesWritten == 0) {
        std::error_code ec;
        std::filesystem::remove(m_file, ec);
    }
}

const char* CaptureMessageText(int id)
{
    return id == IDS_CAPTURE_WRITE_FAILED ? "Failed to write %s%s [%d]\n" : "";
}

int CPSICaptureFilter::Reset()
{
    // The order matters: close the file, delete it if unused, and only then forget its name.
    CloseCaptureFile();
    DeleteIfUnused();
    m_file.clear();
    m_bCreated = false;
    m_nBytesWritten = 0;
    m_strName.clear();
    m_strPattern = kDefaultPattern;
    m_nFileMode = 1;
    m_nFileType = 0;
    return CPSIFilter::Reset();
}

// Returns -1 for a call meant for another filter, 0 for a refused one and 1 for an accepted one.
// Values outside their range are skipped, yet the reply is still ok.
int CPSICaptureFilter::Execute(const PSValue* call, char* reply, uint32_t& replyLength)
{
    if (!call || !call->key || strcasecmp(call->key, "filtercapture") != 0)
        return -1;
    bool disabled = false;
    if (call->kind == kPSBoolean) {
        m_bEnable = call->value.boolean != 0;
        disabled = !m_bEnable;
    } else if (call->kind == kPSDictionary) {
        const PSValue* path = CallEntry(call, "Path", kPSString);
        const PSValue* name = CallEntry(call, "FileName", kPSString);
        // Capture files stay in the capture folder, whatever a job asks for.
        if ((path && !IsConfined(path->value.string ? path->value.string : "")) ||
            (name && !IsConfined(name->value.string ? name->value.string : ""))) {
            // Returns before any member changes, so a refused call leaves the earlier settings in
            // force.
            SetReply(reply, replyLength, "/error (capture path outside the capture folder; ErrInfo: filtercapture; )");
            return 0;
        }
        if (const PSValue* v = CallEntry(call, "Enable", kPSBoolean)) {
            m_bEnable = v->value.boolean != 0;
            disabled = !m_bEnable;
        }
        if (path)
            m_strPath = path->value.string ? path->value.string : "";
        if (name)
            m_strPattern = name->value.string ? name->value.string : "";
        if (const PSValue* v = CallEntry(call, "FileMode", kPSInteger);
            v && v->value.integer >= 1 && v->value.integer <= 5)
            m_nFileMode = v->value.integer;
        if (const PSValue* v = CallEntry(call, "FileType", kPSInteger);
            v && v->value.integer >= 0 && v->value.integer <= 2)
            m_nFileType = v->value.integer;
        if (const PSValue* v = CallEntry(call, "Mode", kPSInteger); v && v->value.integer >= 0 && v->value.integer <= 2)
            m_nMode = v->value.integer;
    }
    SetReply(reply, replyLength, "/ok null");
    // Runs last, so a call that disables the filter also loses the FileName, FileMode and FileType
    // it carried.
    if (disabled)
        Reset();
    return 1;
}

// Mode 1 forwards the data as well as capturing it, and mode 2 forwards the file name at the end
// of the job. Once EnterWrite succeeds, control must reach LeaveWrite, so there is no early return
// after it.
int CPSICaptureFilter::Write(const char* data, uint32_t length)
{
    if (!EnterWrite())
        return FILTER_BUSY;
    int result = FILTER_OK;
    if (!m_bEnable) {
        // A disabled filter still passes on the end of the job in any mode, but data only in mode
        // 1.
        if (!data || (m_nMode == 1 && !IsAborted()))
            result = m_pNext ? m_pNext->Write(data, length) : FILTER_OK;
    } else if (data) {
        // Opening on the first data means an empty job makes no file. If it fails, mode 1 still
        // forwards the data.
        if (m_fd < 0)
            OpenCaptureFile();
        if (m_fd >= 0) {
            if (WriteAll(m_fd, data, length)) {
                m_nBytesWritten += length;
            } else if (m_pLog) {
                m_pLog(CaptureMessageText(IDS_CAPTURE_WRITE_FAILED), m_strPath.c_str(), m_strName.c_str(), errno);
            }
        }
        if (m_nMode == 1 && m_pNext && !IsAborted())
            result = m_pNext->Write(data, length);
    } else {
        // Closing first puts the final length into the header before the next filter is given the
        // name.
        CloseCaptureFile();
        if (m_nMode == 1) {
            if (m_pNext)
                result = m_pNext->Write(nullptr, length);
        } else if (m_nMode == 2 && m_pNext) {
            // Only a file this job's data went into is handed on, and only one this
            // filter made is deleted. The file of an aborted job is not run.
            if (!m_file.empty() && !IsAborted()) {
                const std::string name = m_file.string();
                m_pNext->Write(name.data(), static_cast<uint32_t>(name.size()));
            }
            result = m_pNext->Write(nullptr, length);
            // Deletion waits until the next filter has returned from both writes, so the file
            // exists while they run. An aborted job's file is removed here as well.
            if (!m_file.empty() && m_bCreated) {
                std::error_code ec;
                std::filesystem::remove(m_file, ec);
            }
            m_file.clear();
            m_bCreated = false;
        }
    }
    LeaveWrite();
    return result;
}

}  // namespace vq::shell
