#include "shell/base/untold_note.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/staged_file.h"
#include "shell/base/atomic_file.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileLine = "file ";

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

}  // namespace

std::string WriteUntoldNote(const std::string& folder, const std::string& page, const std::string& file)
{
    static std::atomic<unsigned> count{0};
    const std::string path = (fs::path(folder) / (UNTOLD_NOTE_PREFIX + std::to_string(::getpid()) + "." +
                                                  std::to_string(++count)))
                                 .string();
    // No flush to the disk: a note guards against the shell's end, not the machine's, and a
    // flush on every page would cost more than the page's own writes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return {};
    std::string text = page + "\n";
    if (!file.empty())
        text += std::string(kFileLine) + file + "\n";
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!whole) {
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

bool MarkUntoldNoteTelling(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // The note keeps the time it was written: its page is told apart by it.
    struct stat info {};
    bool whole = ::fstat(fd, &info) == 0;
    static constexpr char kTelling[] = "telling\n";
    whole = whole && ::write(fd, kTelling, sizeof kTelling - 1) == static_cast<ssize_t>(sizeof kTelling - 1);
    const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    whole = whole && ::futimens(fd, times) == 0;
    ::close(fd);
    return whole;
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
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        UntoldNote note;
        note.path = (fs::path(folder) / entry->d_name).string();
        note.written = info.st_mtim;
        std::string text;
        // The page's name on the first line, then its file's; anything after them, even cut
        // short, is the mark.
        if (read_whole_file(note.path, 4096, text) == ReadResult::kRead)
            if (size_t end = text.find('\n'); end != std::string::npos) {
                note.page = text.substr(0, end);
                if (const size_t line = end + 1; text.compare(line, kFileLine.size(), kFileLine) == 0)
                    if (const size_t fileEnd = text.find('\n', line); fileEnd != std::string::npos) {
                        note.file = text.substr(line + kFileLine.size(), fileEnd - line - kFileLine.size());
                        end = fileEnd;
                    }
                note.telling = end + 1 < text.size();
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

std::string OpenedPageFile(const std::string& folder, const std::vector<std::string>& before)
{
    std::vector<std::string> made = OwnStagingFiles(folder);
    std::erase_if(made, [&](const std::string& name) { return std::ranges::find(before, name) != before.end(); });
    if (made.empty())
        return {};
    const std::string first = *std::ranges::min_element(
        made, [](const std::string& a, const std::string& b) { return StagingCount(a) < StagingCount(b); });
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
