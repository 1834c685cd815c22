#include "shell/base/untold_note.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "shell/base/atomic_file.h"

namespace vq::shell {

namespace fs = std::filesystem;

std::string WriteUntoldNote(const std::string& folder, const std::string& page)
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
    const std::string text = page + "\n";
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
        // The page's name on the first line; anything after it, even cut short, is the mark.
        if (read_whole_file(note.path, 4096, text) == ReadResult::kRead)
            if (const size_t end = text.find('\n'); end != std::string::npos) {
                note.page = text.substr(0, end);
                note.telling = end + 1 < text.size();
            }
        notes.push_back(std::move(note));
    }
    ::closedir(dir);
    return notes;
}

}  // namespace vq::shell
