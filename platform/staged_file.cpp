/*
 * Creates files under hidden names that carry their target, their writer's process id and a count,
 * and later clears away those whose writer is gone. A staging file stands beside its target; a
 * reservation is one empty node with two names, the target itself and a hidden second name. The
 * two cleaning passes read a folder once, parse the names back and use the process id, the link
 * count and the file size to decide what may go. They work through the folder's descriptor, so
 * each check and removal refers to the same folder.
 */
#include "platform/staged_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <utility>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vq::platform {

namespace {

// Shared by both kinds of name; atomic, so threads creating files at once get different counts.
std::atomic<unsigned> g_stagingCount{0};

constexpr std::string_view kSuffix = ".tmp";
constexpr std::string_view kReservationSuffix = ".reserved";

bool all_digits(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace

// For "/out/plate.tif", process 812 and count 3 with ".tmp", the result is
// "/out/.plate.tif.812.3.tmp". The folder is kept in front so the file lands beside its target.
// Only the name is cut to STAGING_NAME_ROOM, so long names with the same beginning become
// indistinguishable when parsed back.
std::string writer_name(std::string_view path, std::string_view suffix)
{
    const size_t slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return std::string(folder) + "." + std::string(name.substr(0, STAGING_NAME_ROOM)) + "." + std::to_string(::getpid()) + "." +
           std::to_string(g_stagingCount.fetch_add(1)) + std::string(suffix);
}

// Works from the right, because the target may hold dots itself: ".plate.tif.812.3.tmp" loses
// ".tmp", then the count 3, then the id 812, and leaves "plate.tif". The outputs are written only
// when the whole name fits the pattern.
bool parse_writer_name(std::string_view name, std::string_view suffix, std::string* target, long* writer)
{
    if (name.size() < 2 + suffix.size() || name.front() != '.' || !name.ends_with(suffix))
        return false;
    name.remove_suffix(suffix.size());
    const size_t countDot = name.rfind('.');
    if (countDot == std::string_view::npos || !all_digits(name.substr(countDot + 1)))
        return false;
    name = name.substr(0, countDot);
    const size_t pidDot = name.rfind('.');
    // A dot at position 0 or 1 would leave an empty target. The limit of nine digits keeps the id
    // within what stol and pid_t can hold.
    if (pidDot == std::string_view::npos || pidDot <= 1 || !all_digits(name.substr(pidDot + 1)) ||
        name.size() - pidDot - 1 > 9)
        return false;
    if (target)
        *target = std::string(name.substr(1, pidDot - 1));
    if (writer)
        *writer = std::stol(std::string(name.substr(pidDot + 1)));
    return true;
}

std::string staging_name(std::string_view path)
{
    return writer_name(path, kSuffix);
}

bool parse_staging_name(std::string_view name, std::string* target, long* writer)
{
    return parse_writer_name(name, kSuffix, target, writer);
}

bool is_staging_name(std::string_view name)
{
    return parse_staging_name(name, nullptr, nullptr);
}

// Answers an open descriptor the caller must close, or -1 with errno set. A relative path is taken
// from `folder`; `staged` is written only on success and keeps the path's folder part.
int create_staged_file(int folder, std::string_view path, std::string* staged)
{
    const std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    if (name.empty()) {
        errno = EISDIR;
        return -1;
    }
    // A name left by an earlier process of the same id is stepped past.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = staging_name(path);
        // O_EXCL makes creation fail on an existing name, a link included, so another file is
        // never opened or truncated. Each retry draws a new count and thus a new name.
        const int fd = ::openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *staged = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Claims the target by creating an empty file under the second name and linking the target to it.
// Both names then share one node with a link count of 2, which lets the cleaning passes recognise
// a reservation later. The caller gets the descriptor and the second name.
int create_reservation(int folder, std::string_view path, std::string* second)
{
    if (path.empty() || path.back() == '/') {
        errno = EISDIR;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = writer_name(path, kReservationSuffix);
        const int fd = ::openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;  // left by an earlier process of the same id
        if (fd < 0)
            return -1;
        const std::string target(path);
        // linkat refuses an existing target with EEXIST, so of two writers only one gets the name
        // and a file already there stays untouched.
        if (::linkat(folder, candidate.c_str(), folder, target.c_str(), 0) != 0) {
            const int why = errno;
            ::close(fd);
            ::unlinkat(folder, candidate.c_str(), 0);
            // Restored because the clean-up calls may have changed it, and the caller needs the
            // reason the link failed.
            errno = why;
            return -1;
        }
        *second = std::move(candidate);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

bool is_reservation_name(std::string_view name)
{
    return parse_writer_name(name, kReservationSuffix, nullptr, nullptr);
}

// Read from /proc because umask() can only report the mask by setting it, which would briefly
// change the mode of files other threads create. The value is octal; 022 serves when the line
// cannot be found.
mode_t process_umask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// An existing regular file passes on its permission bits, including set-id and sticky. Otherwise
// the mode is that of a newly created file: with a mask of 022, 0666 becomes 0644.
mode_t replacing_file_mode(const std::string& path)
{
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        return old.st_mode & 07777;
    return 0666 & ~process_umask();
}

namespace {

// A folder opened without following a link, its names read once; the steps that follow act
// through `at`, so a folder swapped for a link meanwhile is not followed either.
class FolderListing {
public:
    // On failure the list stays empty and `at` stays -1, so the loops over the names do nothing.
    explicit FolderListing(const std::string& folder)
    {
        const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (directory < 0)
            return;
        listing_ = ::fdopendir(directory);
        if (!listing_) {
            ::close(directory);
            return;
        }
        while (const dirent* entry = ::readdir(listing_))
            names_.emplace_back(entry->d_name);
        // Borrowed from the stream: closedir ends it, so it is valid only while this object lives.
        at = ::dirfd(listing_);
    }
    ~FolderListing()
    {
        if (listing_)
            ::closedir(listing_);
    }
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    const std::vector<std::string>& names() const { return names_; }
    int at = -1;

private:
    DIR* listing_ = nullptr;
    std::vector<std::string> names_;
};

}  // namespace

// Answers the sorted targets whose staging file was removed, each once. The second loop must
// follow the first, since it relies on link counts that the removals lower.
std::vector<std::string> remove_abandoned_staged_files(const std::string& folder)
{
    std::vector<std::string> removed;
    const FolderListing listing(folder);
    const int at = listing.at;
    for (const std::string& name : listing.names()) {
        std::string target;
        long writer = 0;
        // Id 0 is passed over because kill would take it to mean the caller's whole process group.
        if (!parse_staging_name(name, &target, &writer) || writer <= 0)
            continue;
        // Signal 0 sends nothing and only tests whether the process exists; EPERM means it does,
        // under another user. This process's own staging files are therefore kept.
        if (::kill(static_cast<pid_t>(writer), 0) == 0 || errno == EPERM)
            continue;
        struct stat info{};
        if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            ::unlinkat(at, name.c_str(), 0) != 0)
            continue;
        if (std::find(removed.begin(), removed.end(), target) == removed.end())
            removed.push_back(target);
        if (target.size() >= STAGING_NAME_ROOM)
            continue;  // a cut name is not the reservation's
        // Only an empty regular file goes with its staging file; a target holding data stays.
        if (::fstatat(at, target.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_size == 0)
            ::unlinkat(at, target.c_str(), 0);
    }
    // A second name alone in its node: its reservation went with its staging file above, or
    // its writer ended as it let the name go.
    for (const std::string& name : listing.names()) {
        long writer = 0;
        if (!parse_writer_name(name, kReservationSuffix, nullptr, &writer) || writer <= 0 ||
            ::kill(static_cast<pid_t>(writer), 0) == 0 || errno == EPERM)
            continue;
        // Looked up afresh: a reservation had two links, and removing its target above leaves 1. A
        // count of 2 means the target still stands, so the second name is kept.
        struct stat info{};
        if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_nlink == 1)
            ::unlinkat(at, name.c_str(), 0);
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

// Removes reservations that have no staging file and are not listed in `named`, and answers the
// sorted targets removed. Names are first sorted into claims, second names and ordinary files;
// each second name is then matched to its target by device and inode, since its own text may be
// cut.
std::vector<std::string> remove_unstaged_reservations(const std::string& folder,
                                                      const std::vector<std::string>& named)
{
    std::vector<std::string> removed;
    const FolderListing listing(folder);
    const int at = listing.at;
    std::vector<std::string> claimed;
    std::vector<std::string> seconds;
    // The files that may be a reservation, by their node.
    std::map<std::pair<dev_t, ino_t>, std::string> files;
    for (const std::string& entry : listing.names()) {
        std::string target;
        struct stat info{};
        if (parse_staging_name(entry, &target, nullptr))
            claimed.push_back(std::move(target));
        else if (is_reservation_name(entry))
            seconds.push_back(entry);
        else if (entry[0] != '.' && ::fstatat(at, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISREG(info.st_mode))
            files.emplace(std::pair(info.st_dev, info.st_ino), entry);
    }
    for (const std::string& second : seconds) {
        // Another writer alive (a process of that id, whoever it is now) may be between its
        // steps; this process's own writers have not begun.
        long writer = 0;
        if (parse_writer_name(second, kReservationSuffix, nullptr, &writer) && writer > 0 && writer != ::getpid() &&
            (::kill(static_cast<pid_t>(writer), 0) == 0 || errno == EPERM))
            continue;
        struct stat info{};
        if (::fstatat(at, second.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        // A link count of 1 means no other name exists, so the search is skipped and only the
        // second name is dropped.
        const auto file = info.st_nlink > 1 ? files.find(std::pair(info.st_dev, info.st_ino)) : files.end();
        if (file != files.end()) {
            const std::string& name = file->second;
            // A cut staging name claims every name it begins.
            const bool staged = std::any_of(claimed.begin(), claimed.end(), [&](const std::string& target) {
                return target == name || (target.size() >= STAGING_NAME_ROOM && name.starts_with(target));
            });
            // A staging file or an entry in `named` still needs the reservation, so both names
            // stay.
            if (staged || std::find(named.begin(), named.end(), name) != named.end())
                continue;
            // A file with data is no longer a mere reservation: it keeps its name and loses only
            // the second one.
            if (info.st_size == 0) {
                // If the target cannot be removed the second name stays as well, so a later pass
                // can still recognise the pair.
                if (::unlinkat(at, name.c_str(), 0) != 0)
                    continue;
                removed.push_back(name);
            }
        }
        ::unlinkat(at, second.c_str(), 0);
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

}  // namespace vq::platform
