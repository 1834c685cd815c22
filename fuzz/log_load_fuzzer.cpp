// The log document fed arbitrary bytes: loaded as a log file through Serialize, then the
// same bytes appended as log text (pieces between NULs, one call each) with a small memory
// limit and a small log file that is cut as it grows. The counters must stay consistent
// and the text served by position must be what the lines hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "shell/base/log_doc.h"

namespace {

namespace fs = std::filesystem;
using vq::shell::CLogDoc;
using vq::shell::LogArchive;

const fs::path& folder()
{
    static const fs::path path = [] {
        char name[] = "/tmp/vq-fuzz-log-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        std::ofstream(fs::path(name) / "Shell.cfg")
            << "%\r\n% Created by KRT VAV3 Shell - DO NOT MODIFY\r\n%\r\n"
               "/Shell <<\r\n  /LogMaxMem 300 \r\n  /LogFileMaxSize 700 \r\n  /LogNameMode 2 \r\n"
               "  /LogFilename (fuzz.log) \r\n  /LogDirectory (.) \r\n>>\r\n";
        return fs::path(name);
    }();
    return path;
}

std::tm today()
{
    return std::tm{};
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void check_counters(const CLogDoc& doc)
{
    int64_t held = 0;
    for (const std::string& line : doc.GetLines())
        held += static_cast<int64_t>(line.size());
    check(held == doc.GetBytesInMemory());
    check(doc.GetTotalBytes() - doc.GetDroppedBytes() == static_cast<uint64_t>(held));
    check(held <= doc.GetMaxMemory() || doc.GetLineCount() <= 1);

    std::string all;
    for (const std::string& line : doc.GetLines())
        all += line;
    for (uint32_t size : {0u, 1u, 7u, 64u, 4096u}) {
        std::string buffer(size, '\x7f');
        uint64_t start = doc.GetDroppedBytes() + size / 3;
        uint32_t count = 0;
        check(doc.GetLogData(buffer.data(), size, &start, &count) == doc.GetTotalBytes());
        check(count < size || count == 0);
        const uint64_t from = start - doc.GetDroppedBytes();
        if (count > 0)
            check(from + count <= all.size() && std::memcmp(buffer.data(), all.data() + from, count) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path& base = folder();
    CLogDoc doc((base / "Shell.cfg").string(), today, base);

    const int fd = ::memfd_create("log", MFD_CLOEXEC);
    check(fd >= 0);
    check(::write(fd, data, size) == static_cast<ssize_t>(size));
    ::lseek(fd, 0, SEEK_SET);
    LogArchive archive{fd, false};
    doc.Serialize(archive);
    check(::lseek(fd, 0, SEEK_CUR) == static_cast<off_t>(size));
    ::close(fd);
    for (const std::string& line : doc.GetLines())
        check(line.size() >= 3 && line.ends_with("\r\n") && line.find_first_of("\r\n") == line.size() - 2);
    check_counters(doc);

    doc.SetPathName(nullptr);
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find('\0', at), text.size());
        doc.AppendText(text.substr(at, end - at));
        check_counters(doc);
        at = end + 1;
    }
    std::error_code ec;
    // Cut before each append, so the file stays near its limit.
    check(fs::file_size(base / "fuzz.log", ec) <= 700 + size || ec);
    fs::remove(base / "fuzz.log", ec);
    return 0;
}
