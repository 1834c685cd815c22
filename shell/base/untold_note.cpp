#include "shell/base/untold_note.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>

#include "platform/page_identity.h"
#include "platform/staged_file.h"
#include "shell/base/atomic_file.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileLine = "file ";
constexpr std::string_view kNodeLine = "node ";
constexpr std::string_view kIdLine = "id ";
constexpr std::string_view kIdentityLine = "identity ";
constexpr std::string_view kFilmedLine = "filmed";
// Read by an earlier version as a fact it does not know, never as the mark.
constexpr std::string_view kCopyFilmedLine = "filmed copy";

// Whether a line after the page's name is one of the note's facts, whole or cut short:
// anything else there is the mark.
bool IsFactLine(std::string_view line)
{
    for (const std::string_view key : {kFileLine, kNodeLine, kIdLine, kIdentityLine, kFilmedLine})
        if (line.starts_with(key) || key.starts_with(line))
            return true;
    return false;
}

// Appends `text` to the note, keeping the time it was written: an earlier version's page is
// told apart by it.
bool AppendToNote(const std::string& path, std::string_view text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat info {};
    bool whole = ::fstat(fd, &info) == 0;
    whole = whole && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    whole = whole && ::futimens(fd, times) == 0 && ::fdatasync(fd) == 0;
    ::close(fd);
    return whole;
}

// The names in `folder` that pass `take`.
template <typename Take>
std::vector<std::string> NamesIn(const std::string& folder, Take take)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir))
        if (take(std::string_view(entry->d_name)))
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// The count a staging name carries: the writer's own, rising with each file it stages.
unsigned long StagingCount(const std::string& name)
{
    const size_t end = name.rfind('.');
    const size_t start = end == std::string::npos ? std::string::npos : name.rfind('.', end - 1);
    return start == std::string::npos ? 0 : std::strtoul(name.c_str() + start + 1, nullptr, 10);
}

std::string IdLine(uint32_t id)
{
    char line[32];
    std::snprintf(line, sizeof line, "%s%08x\n", kIdLine.data(), id);
    return line;
}

void ReadFact(std::string_view fact, UntoldNote& note)
{
    if (fact.starts_with(kFileLine)) {
        note.lastFile = fact.substr(kFileLine.size());
        if (!note.HasFile(note.lastFile))
            note.files.push_back(note.lastFile);
    } else if (fact.starts_with(kNodeLine)) {
        const std::string numbers(fact.substr(kNodeLine.size()));
        unsigned long long device = 0;
        unsigned long long inode = 0;
        if (std::sscanf(numbers.c_str(), "%llu %llu", &device, &inode) == 2)
            note.node = {device, inode};
    } else if (fact.starts_with(kIdLine)) {
        const std::string digits(fact.substr(kIdLine.size()));
        const auto id = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
        if (id != 0 && !note.HasId(id))
            note.ids.push_back(id);
    } else if (fact.starts_with(kIdentityLine)) {
        note.identity = fact.substr(kIdentityLine.size());
    } else if (fact == kFilmedLine) {
        note.filmed = true;
    } else if (fact == kCopyFilmedLine) {
        note.copyFilmed = true;
    }
}

}  // namespace

bool UntoldNote::HasId(uint32_t id) const
{
    return std::ranges::find(ids, id) != ids.end();
}

bool UntoldNote::HasFile(const std::string& file) const
{
    return std::ranges::find(files, file) != files.end();
}

FileNode NodeOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

std::string WriteUntoldNote(const std::string& folder, const std::string& page, const std::string& file,
                            FileNode node, const std::string& identity)
{
    static std::atomic<unsigned> count{0};
    const std::string path = (fs::path(folder) / (UNTOLD_NOTE_PREFIX + std::to_string(::getpid()) + "." +
                                                  std::to_string(++count)))
                                 .string();
    // Its data reach the disk here; its name does with the page file's, which takes its name
    // in this folder, and flushes it, only after this.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return {};
    std::string text = page + "\n";
    if (!file.empty())
        text.append(kFileLine).append(file).append("\n");
    if (!file.empty() && node.Known())
        text.append(kNodeLine)
            .append(std::to_string(node.device))
            .append(" ")
            .append(std::to_string(node.inode))
            .append("\n");
    if (!identity.empty())
        text.append(kIdentityLine).append(identity).append("\n");
    const bool whole =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fdatasync(fd) == 0;
    ::close(fd);
    if (!whole) {
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

bool MarkUntoldNoteTelling(const std::string& path)
{
    return AppendToNote(path, "telling\n");
}

bool NoteUntoldPageId(const std::string& folder, const std::string& path, uint32_t id)
{
    const FileNode node = NodeOf(path);
    if (!node.Known() || id == 0)
        return false;
    const std::string file = fs::path(path).filename().string();
    // Taken again after its move was refused, the file is offered under the id it had: the
    // note learns an id once. Even a note that knows its page's identity keeps its ids, for
    // a turned page's file carries none.
    for (const UntoldNote& note : ReadUntoldNotes(folder))
        if (note.node == node && note.HasFile(file))
            return note.HasId(id) || AppendToNote(note.path, IdLine(id));
    return false;
}

bool NoteUntoldPageRenumber(const std::string& folder, const std::string& page, uint32_t id, uint32_t newId,
                            const std::string& newFile)
{
    if (id == 0 || newId == 0)
        return false;
    for (const UntoldNote& note : ReadUntoldNotes(folder))
        if (note.page == page && note.HasId(id)) {
            std::string facts = note.HasId(newId) ? std::string() : IdLine(newId);
            if (!newFile.empty() && !note.HasFile(newFile))
                facts.append(kFileLine).append(newFile).append("\n");
            return facts.empty() || AppendToNote(note.path, facts);
        }
    return false;
}

bool AddUntoldNoteId(const std::string& path, uint32_t id)
{
    return id != 0 && AppendToNote(path, IdLine(id));
}

bool NoteUntoldCopyFilmed(const std::string& folder, const std::string& identity)
{
    if (identity.empty())
        return false;
    for (const UntoldNote& note : ReadUntoldNotes(folder))
        if (note.identity == identity)
            return note.copyFilmed || note.filmed || AppendToNote(note.path, std::string(kCopyFilmedLine) + "\n");
    return false;
}

bool NoteUntoldPageFilmed(const std::string& folder, const std::string& identity, const std::string& file)
{
    if (identity.empty())
        return false;
    for (const UntoldNote& note : ReadUntoldNotes(folder))
        if (note.identity == identity) {
            if (note.filmed)
                return true;
            std::string facts;
            if (!file.empty() && file != note.lastFile)
                facts.append(kFileLine).append(file).append("\n");
            return AppendToNote(note.path, facts.append(kFilmedLine).append("\n"));
        }
    return false;
}

std::vector<UntoldNote> ReadUntoldNotes(const std::string& folder)
{
    std::vector<UntoldNote> notes;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return notes;
    const size_t prefix = std::strlen(UNTOLD_NOTE_PREFIX);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, UNTOLD_NOTE_PREFIX, prefix) != 0)
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        UntoldNote note;
        note.path = (fs::path(folder) / entry->d_name).string();
        note.written = info.st_mtim;
        std::string text;
        // The page's name on the first line, then its facts, in the order they were learnt;
        // anything else after the name, even cut short, is the mark.
        const ReadResult result = S_ISREG(info.st_mode)
                                      ? read_whole_file(note.path, std::numeric_limits<size_t>::max(), text)
                                      : ReadResult::kFailed;
        if (!S_ISREG(info.st_mode))
            note.unread = "no regular file";
        else if (result == ReadResult::kNotOpened)
            note.unread = std::strerror(errno);
        else if (result == ReadResult::kFailed)
            note.unread = "not read to its end";
        else if (const size_t end = text.find('\n'); end != std::string::npos) {
            note.page = text.substr(0, end);
            for (size_t line = end + 1; line < text.size();) {
                const size_t lineEnd = text.find('\n', line);
                const std::string_view fact = std::string_view(text).substr(
                    line, lineEnd == std::string::npos ? std::string::npos : lineEnd - line);
                if (!IsFactLine(fact))
                    note.telling = true;
                else if (lineEnd != std::string::npos)
                    ReadFact(fact, note);
                line = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
            }
        }
        notes.push_back(std::move(note));
    }
    ::closedir(dir);
    return notes;
}

std::vector<std::string> OwnStagingFiles(const std::string& folder)
{
    const long self = ::getpid();
    return NamesIn(folder, [&](std::string_view name) {
        long writer = 0;
        return platform::parse_staging_name(name, nullptr, &writer) && writer == self;
    });
}

std::string OpenedPageFile(const std::string& folder, const std::vector<std::string>& before, FileNode* node,
                           std::string* identity)
{
    std::vector<std::string> made = OwnStagingFiles(folder);
    std::erase_if(made, [&](const std::string& name) { return std::ranges::find(before, name) != before.end(); });
    if (made.empty())
        return {};
    const std::string first = *std::ranges::min_element(
        made, [](const std::string& a, const std::string& b) { return StagingCount(a) < StagingCount(b); });
    if (node)
        *node = NodeOf((fs::path(folder) / first).string());
    if (identity)
        *identity = platform::read_page_identity((fs::path(folder) / first).string());
    std::string target;
    platform::parse_staging_name(first, &target, nullptr);
    if (target.size() < platform::STAGING_NAME_ROOM)
        return target;
    // A long name is cut in its staging name: the file that holds the whole name beside it.
    const std::vector<std::string> whole =
        NamesIn(folder, [&](std::string_view name) { return name.starts_with(target); });
    return whole.size() == 1 ? whole.front() : std::string();
}

}  // namespace vq::shell
