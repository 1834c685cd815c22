/*
 * Distributes page files by their TIFF tags. LoadText parses the distribution text, resolves each
 * point's folder, lets ValidateTargetPoint probe whether it is monitored here, and then replaces
 * the point list under m_lock. Dispatch has Choose pick a point under the same lock, copies it,
 * and after releasing the lock either asks the host for a page or calls MoveFileToPoint. A tagged
 * point survives loading only when it is local, so Dispatch calls MoveFileToPoint just for the
 * default point or, with no point, for the Error folder.
 */
#include "shell/output/multi_pset.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "shell/base/bstr_string.h"
#include "shell/base/tiff_tag_file.h"
#include "shell/output/buffer_directory.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Splits at every comma, with no quoting, and keeps empty fields so that indices stay fixed:
// "A,,270" gives "A", "" and "270". The views point into `line`, which must outlive them.
std::vector<std::string_view> SplitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        fields.push_back(Trim(line.substr(start, comma == std::string_view::npos ? line.npos : comma - start)));
        if (comma == std::string_view::npos)
            return fields;
        start = comma + 1;
    }
}

// A tag number: decimal digits only, within 16 bits.
std::optional<uint16_t> ParseTag(std::string_view text)
{
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    // At most five digits get here, so the value stays within 99999 and cannot overflow before the
    // 16-bit test.
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 0xFFFF)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::string Field(const std::vector<std::string_view>& fields, size_t index)
{
    return index < fields.size() ? std::string(fields[index]) : std::string();
}

std::string Replace(std::string text, const char* marker, const std::string& value)
{
    const size_t at = text.find(marker);
    if (at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

std::string Format(const char* pattern, const std::string& a, const std::string& b, const std::string& c,
                   const std::string& d = {})
{
    // Markers are replaced in reverse so that a value holding "%2" is never expanded.
    std::string text = pattern;
    // This works because each pattern names its markers once and in ascending order: the pattern's
    // own "%2" stands before any text inserted for "%3" or "%4", and Replace takes the first
    // match.
    text = Replace(text, "%4", d);
    text = Replace(text, "%3", c);
    text = Replace(text, "%2", b);
    return Replace(text, "%1", a);
}

// Moves without replacing an existing destination; 0 or the system error.
int MoveNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    // The no-replace rename is not supported here. link() also fails when the destination exists,
    // so linking and then unlinking still replaces nothing.
    if (error == EINVAL || error == ENOSYS) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return 0;
        }
        error = errno;
    }
    if (error != EXDEV)
        return error;
    std::error_code ec;
    // With copy_options::none an existing destination makes the copy fail; EEXIST covers a failure
    // without a code, which would otherwise read as success.
    if (!fs::copy_file(from, to, fs::copy_options::none, ec))
        return ec.value() ? ec.value() : EEXIST;
    if (!fs::remove(from, ec)) {
        // The source could not be removed, so the copy is taken back rather than leaving the file
        // in both folders.
        fs::remove(to, ec);
        return EACCES;
    }
    return 0;
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Reads fields 0 (name), 2 (tag), 3 (value) and 4 (folder). A named line starts a point and lines
// without a name add to it: "A,,270,x,/in/a" followed by ",,271,y" gives A two pairs, and a file
// must match both.
std::vector<TargetPoint> ParseMultiPSetText(std::string_view text)
{
    std::vector<TargetPoint> points;
    TargetPoint current;
    bool started = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const std::string_view trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        const std::vector<std::string_view> fields = SplitFields(line);
        const std::string tagText = Field(fields, 2);
        const std::string folder = Field(fields, 4);
        std::optional<uint16_t> tag;
        // A line counts only with a valid tag or, when the tag is empty, with a folder.
        if (!tagText.empty()) {
            tag = ParseTag(tagText);
            if (!tag)
                continue;
        } else if (folder.empty()) {
            continue;
        }
        const std::string name = Field(fields, 0);
        if (!name.empty()) {
            if (started)
                points.push_back(std::move(current));
            current = TargetPoint{};
            current.name = name;
        }
        // Set for a line without a name too, so pairs ahead of the first name form a point with an
        // empty name.
        started = true;
        if (tag)
            current.pairs.push_back({*tag, Field(fields, 3)});
        if (current.folder.empty())
            current.folder = folder;
    }
    if (started)
        points.push_back(std::move(current));
    return points;
}

void CMultiPSet::Load(const std::string& path, const std::vector<CMonitorFolder>& monitors)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Only the tagged points are cleared; m_default stays as it was.
        std::lock_guard guard(m_lock);
        m_points.clear();
        return;
    }
    std::ostringstream text;
    text << in.rdbuf();
    LoadText(text.str(), monitors);
}

void CMultiPSet::LoadText(std::string_view text, const std::vector<CMonitorFolder>& monitors)
{
    std::vector<TargetPoint> parsed = ParseMultiPSetText(text);
    std::vector<TargetPoint> points;
    std::optional<TargetPoint> standard;
    for (TargetPoint& point : parsed) {
        if (point.folder.empty())
            continue;
        point.folder = ResolveBufferFolder(point.folder);
        if (!ValidateTargetPoint(point, monitors))
            continue;
        // A point without pairs would match every TIFF in Choose, so it is kept apart as the
        // default; the last one in the text wins.
        if (point.pairs.empty())
            standard = std::move(point);
        else
            points.push_back(std::move(point));
    }
    // Taken only now, so that the file access during validation does not hold up Dispatch.
    std::lock_guard guard(m_lock);
    m_points = std::move(points);
    if (standard)
        m_default = std::move(standard);
}

// Two different paths can lead to one directory, so paths are not compared: a uniquely named probe
// file is written to the point's folder and looked for in each monitored folder. The folder must
// already end in a separator, because the probe's name is appended directly.
bool CMultiPSet::ValidateTargetPoint(TargetPoint& point, const std::vector<CMonitorFolder>& monitors)
{
    point.local = false;
    if (!point.folder.empty()) {
        std::error_code ec;
        // Remembers whether the folder was made here, since only then may a rejected point remove
        // it again.
        bool created = false;
        if (!fs::is_directory(point.folder, ec))
            created = fs::create_directories(point.folder, ec);
        std::string probe = point.folder + "QJ_XXXXXX";
        const int fd = ::mkstemp(probe.data());
        if (fd >= 0) {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            const uint64_t stamp = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
            char line[64];
            std::snprintf(line, sizeof line, " : %08x%08x", static_cast<unsigned>(stamp >> 32),
                          static_cast<unsigned>(stamp & 0xFFFFFFFFu));
            // mkstemp has put the real name into `probe`. The path and time in the content keep an
            // unrelated file of the same name from counting as a match.
            const std::string content = probe + line;
            const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
            ::close(fd);
            const std::string name = fs::path(probe).filename().string();
            for (const CMonitorFolder& monitor : monitors) {
                // A failed or short write, or an entry with an empty Directory, ends the search
                // and leaves the point not local.
                if (!written || monitor.Directory.empty())
                    break;
                const std::string candidate = ResolveBufferFolder(monitor.Directory) + name;
                if (fs::exists(candidate, ec) && ReadWhole(candidate) == content) {
                    point.monitor = monitor;
                    point.local = true;
                    break;
                }
            }
            ::unlink(probe.c_str());
        }
        if (point.local)
            return true;
        if (!point.pairs.empty() && created)
            fs::remove(point.folder, ec);
    }
    // A tagged point that is not local is dropped; one without pairs stays, with a warning, as a
    // folder to move files to.
    if (!point.pairs.empty()) {
        m_host.Log(Format("%1: Discarded invalid target monitor point for %2: %3\r\n", kMultiPSetDevice, point.name,
                          point.folder));
        return false;
    }
    m_host.Log(Format("Warning! %1 %2 at %3: Folder is not monitored\r\n", kMultiPSetDevice, point.name, point.folder));
    return true;
}

// Returns the first point in list order whose pairs all match. The pointer refers into m_points or
// m_default, so it is valid only while m_lock is held. Null alone is no failure; a nonzero `error`
// is.
const TargetPoint* CMultiPSet::Choose(const std::string& path, uint32_t& error)
{
    error = 0;
    CTiffTagFile file;
    const uint32_t result = file.Open(path);
    if (result == 0 && file.IsTiff()) {
        for (const TargetPoint& point : m_points) {
            bool all = true;
            for (const TagValue& pair : point.pairs)
                all = all && file.MatchTag(pair.tag, pair.value.c_str());
            if (all)
                return &point;
        }
    } else if (result == CTiffTagFile::E_TIFF_TRUNCATED) {
        // A truncated TIFF is reported instead of going to the default point, so Dispatch returns
        // without moving it.
        error = 2;
        return nullptr;
    } else if (result != 0 && result != CTiffTagFile::ERROR_INVALID_DATA) {
        error = result;
        return nullptr;
    }
    // Reached by files that are not TIFF, give ERROR_INVALID_DATA or match no tagged point.
    return m_default ? &*m_default : nullptr;
}

Page* CMultiPSet::Dispatch(const std::string& folder, const std::string& name, int mode, uint32_t* error,
                           std::string* added)
{
    std::optional<TargetPoint> target;
    {
        std::lock_guard guard(m_lock);
        uint32_t code = 0;
        const TargetPoint* point = Choose(folder + name, code);
        if (code != 0) {
            if (error)
                *error = code;
            return nullptr;
        }
        // The copy lets the work below run without the lock while a Load may replace the points.
        if (point)
            target = *point;
    }
    // `mode` plays no part for a local target, and when the host makes no page there is no
    // fallback to moving the file.
    if (target && target->local) {
        Page* page = m_host.MakeLocalPage(folder, name, target->monitor, error);
        if (page) {
            const std::string line = Format("%1: %2 added to %3\r\n", kMultiPSetDevice, name, target->name);
            if (added)
                *added = line;
            else
                m_host.Log(line);
        }
        return page;
    }
    MoveFileToPoint(folder, name, target ? &*target : nullptr, mode, error);
    return nullptr;
}

int CMultiPSet::MoveFileToPoint(const std::string& folder, const std::string& name, const TargetPoint* point,
                                int mode, uint32_t* error)
{
    std::string label = "Error";
    std::string targetFolder;
    if (point && !point->folder.empty()) {
        label = point->name;
        targetFolder = point->folder;
    } else {
        targetFolder = m_host.GetErrorFolder();
    }
    const std::string source = folder + name;
    const std::string destination = targetFolder + name;
    uint32_t code = 0;
    if (mode == MULTI_PSET_MOVE) {
        // A move fails when the destination exists, whereas the copy below overwrites it.
        code = static_cast<uint32_t>(MoveNoReplace(source, destination));
        m_host.Log(code == 0 ? Format("%1: %2 moved to %3 as %4\r\n", kMultiPSetDevice, name, label, destination)
                             : Format("%1: Move of %2 to %3 failed: %4\r\n", kMultiPSetDevice, name, destination,
                                      GetSystemErrorText(code)));
    } else if (mode == MULTI_PSET_COPY) {
        std::error_code ec;
        fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
        code = static_cast<uint32_t>(ec.value());
        m_host.Log(code == 0 ? Format("%1: %2 copied to %3 as %4\r\n", kMultiPSetDevice, name, label, destination)
                             : Format("%1: Copy of %2 to %3 failed: %4\r\n", kMultiPSetDevice, name, destination,
                                      GetSystemErrorText(code)));
    } else {
        // Any mode other than move and copy lands here; the nonzero code makes the function return
        // 0, as it does for a failure.
        code = MULTI_PSET_IGNORED;
        m_host.Log(Format("%1: %2 at %3 ignored\r\n", kMultiPSetDevice, name, label));
    }
    if (error)
        *error = code;
    return code == 0;
}

// Returns a copy, since a reference would outlast the lock while a Load replaces the list.
std::vector<TargetPoint> CMultiPSet::GetPoints()
{
    std::lock_guard guard(m_lock);
    return m_points;
}

std::optional<TargetPoint> CMultiPSet::GetDefaultPoint()
{
    std::lock_guard guard(m_lock);
    return m_default;
}

}  // namespace vq::shell
