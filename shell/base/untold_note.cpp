/*
 * Reads the notes left in a folder into records, and works out which file a newly opened page will
 * take. ReadUntoldNotes splits each note into lines: IsFactLine tells facts from the mark, and
 * ReadFact stores the facts that are complete. For OpenedPageFile, the caller lists
 * OwnStagingFiles before the page is opened and passes that list in afterwards; names missing from
 * it are the new ones. Nothing is kept between calls, so each answer reflects the folder at that
 * moment.
 */
#include "shell/base/untold_note.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    // The second test takes a key cut short, such as "fi"; an empty line passes too, since every
    // key starts with it. "filmed copy" needs no entry of its own because it starts with "filmed".
    for (const std::string_view key : {kFileLine, kNodeLine, kIdLine, kIdentityLine, kFilmedLine})
        if (line.starts_with(key) || key.starts_with(line))
            return true;
    return false;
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
    // Takes the number between the last two dots: a name ending in ".12.tmp" gives 12. A name
    // without two dots counts as 0.
    const size_t end = name.rfind('.');
    const size_t start = end == std::string::npos ? std::string::npos : name.rfind('.', end - 1);
    return start == std::string::npos ? 0 : std::strtoul(name.c_str() + start + 1, nullptr, 10);
}

void ReadFact(std::string_view fact, UntoldNote& note)
{
    if (fact.starts_with(kFileLine)) {
        // Follows the latest line even when the name is already listed: lines for a, b and a again
        // leave files as a, b and lastFile as a.
        note.lastFile = fact.substr(kFileLine.size());
        if (!note.HasFile(note.lastFile))
            note.files.push_back(note.lastFile);
    } else if (fact.starts_with(kNodeLine)) {
        const std::string numbers(fact.substr(kNodeLine.size()));
        unsigned long long device = 0;
        unsigned long long inode = 0;
        // Both numbers must parse, or the node stays as it was.
        if (std::sscanf(numbers.c_str(), "%llu %llu", &device, &inode) == 2)
            note.node = {device, inode};
    } else if (fact.starts_with(kIdLine)) {
        const std::string digits(fact.substr(kIdLine.size()));
        // Ids are hexadecimal: "id 1f" gives 31. Zero, which strtoul also returns for text without
        // digits, is not kept.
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

bool UntoldPage::HasId(uint32_t id) const
{
    return std::ranges::find(ids, id) != ids.end();
}

bool UntoldPage::HasFile(const std::string& file) const
{
    return std::ranges::find(files, file) != files.end();
}

FileNode NodeOf(const std::string& path)
{
    struct stat info {};
    // stat follows a symbolic link, so the node is that of the link's target.
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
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
        // A link is examined as itself, not followed, so it ends up as "no regular file" below. An
        // entry that can no longer be examined is skipped.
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
        // strerror needs errno as read_whole_file left it, so no call that may change it can go
        // between the read and these tests.
        if (!S_ISREG(info.st_mode))
            note.unread = "no regular file";
        else if (result == ReadResult::kNotOpened)
            note.unread = std::strerror(errno);
        else if (result == ReadResult::kFailed)
            note.unread = "not read to its end";
        else if (const size_t end = text.find('\n'); end != std::string::npos) {
            // Reached only when the first line has its newline; otherwise the name may be cut
            // short and page stays empty.
            note.page = text.substr(0, end);
            for (size_t line = end + 1; line < text.size();) {
                const size_t lineEnd = text.find('\n', line);
                const std::string_view fact = std::string_view(text).substr(
                    line, lineEnd == std::string::npos ? std::string::npos : lineEnd - line);
                // The mark counts even without a newline, but an unfinished fact is dropped, as
                // its value may be incomplete: "id 1f" could be the start of "id 1f3".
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
    // The writer number in a staging name is compared with this process's id, so files staged by
    // other processes in the same folder do not count.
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
    // Here *node and *identity are left untouched, so the caller should set them beforehand.
    if (made.empty())
        return {};
    // Counts are compared as numbers, because as text "10" would sort before "9".
    const std::string first = *std::ranges::min_element(
        made, [](const std::string& a, const std::string& b) { return StagingCount(a) < StagingCount(b); });
    if (node)
        *node = NodeOf((fs::path(folder) / first).string());
    if (identity)
        *identity = platform::read_page_identity((fs::path(folder) / first).string());
    std::string target;
    platform::parse_staging_name(first, &target, nullptr);
    // A name shorter than the room was not cut and is the answer as it stands.
    if (target.size() < platform::STAGING_NAME_ROOM)
        return target;
    // A long name is cut in its staging name: the file that holds the whole name beside it.
    const std::vector<std::string> whole =
        NamesIn(folder, [&](std::string_view name) { return name.starts_with(target); });
    // Only a single match settles the name. With none or several, the result is empty, though
    // *node and *identity have already been filled.
    return whole.size() == 1 ? whole.front() : std::string();
}

}  // namespace vq::shell
