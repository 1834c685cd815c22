#include "plugins/sheetbank/create_file.h"

#include "platform/staged_file.h"
#include "platform/system_error.h"
#include "plugins/sheetbank/file_counter.h"
#include "plugins/sheetbank/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vq::sheetbank {

using namespace vq::platform;

namespace {

constexpr uint32_t ERROR_DIRECTORY = 267;

// Opens the folder of `name` below the folder open as `folder`: every component is taken
// relative to the one before and none may be a symlink, ".." or "."; sub-folders must exist.
// A descriptor with the last component in *leaf, or -1 with the Win32 error in *error.
int open_parent_below(int folder, const char* name, std::string* leaf, uint32_t* error)
{
    int directory = ::dup(folder);
    if (directory < 0) {
        *error = win32_error_from_errno(errno);
        return -1;
    }
    std::string rest = name;
    for (;;) {
        const size_t slash = rest.find('/');
        const std::string part = rest.substr(0, slash);
        if (part == "." || part == ".." || (slash == std::string::npos && part.empty())) {
            ::close(directory);
            *error = ERROR_INVALID_NAME;
            return -1;
        }
        if (slash == std::string::npos) {
            *leaf = part;
            return directory;
        }
        rest.erase(0, slash + 1);
        if (part.empty())
            continue;
        const int next = ::openat(directory, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(directory);
        if (next < 0) {
            *error = saved == ELOOP || saved == ENOTDIR ? ERROR_ACCESS_DENIED : win32_error_from_errno(saved);
            return -1;
        }
        directory = next;
    }
}

uint32_t open_error(int saved)
{
    return saved == EEXIST ? ERROR_FILE_EXISTS : saved == ELOOP ? ERROR_ACCESS_DENIED : win32_error_from_errno(saved);
}

// The bytes of `from` into the empty `to`: 0, or the Win32 error.
uint32_t copy_contents(int from, int to)
{
    off_t in = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(from, &in, to, nullptr, size_t{1} << 30, 0);
        if (n == 0)
            return ERROR_SUCCESS;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return win32_error_from_errno(errno);
        break;
    }
    // Where the kernel cannot copy between the two, through a buffer.
    std::vector<char> buffer(size_t{1} << 16);
    for (;;) {
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), in);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return win32_error_from_errno(errno);
        if (n == 0)
            return ERROR_SUCCESS;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(to, buffer.data() + done, static_cast<size_t>(n - done), in + done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return win32_error_from_errno(errno);
            done += w;
        }
        in += n;
    }
}

// Reserves the name the expanded `target` gives, which must lie below the output folder: the
// file is created (or, in file mode 2, must exist) as the file mode says, then the page is
// staged beside it (file mode 2: starting as a copy of it) and `file` records both. The
// staged file's descriptor, or -1 with the Win32 error in *error.
int create(const char* folder, const char* target, OutputFile* file, uint32_t* error)
{
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
    if (file->fileMode == FILE_MODE_OVERWRITE)
        flags |= O_CREAT | O_TRUNC;
    else if (file->fileMode != FILE_MODE_EXISTING)
        flags |= O_CREAT | O_EXCL;
    const size_t length = std::strlen(folder);
    if (std::strncmp(target, folder, length) != 0 || target[length] != '/') {
        *error = ERROR_INVALID_NAME;
        return -1;
    }
    const int directory = ::open(folder[0] ? folder : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        *error = errno == ENOTDIR ? ERROR_DIRECTORY : win32_error_from_errno(errno);
        return -1;
    }
    std::string leaf;
    const int parent = open_parent_below(directory, target + length + 1, &leaf, error);
    ::close(directory);
    if (parent < 0)
        return -1;
    // A new name is held by a reservation of the store's own, which a start tells from a file
    // another program is still writing.
    std::string second;
    const int reserved = (flags & O_EXCL) ? platform::create_reservation(parent, leaf, &second)
                                          : ::openat(parent, leaf.c_str(), flags, 0666);
    if (reserved < 0) {
        *error = open_error(errno);
        ::close(parent);
        return -1;
    }
    struct stat held{};
    std::string staged;
    int fd = -1;
    if (::fstat(reserved, &held) != 0) {
        *error = win32_error_from_errno(errno);
    } else if (!S_ISREG(held.st_mode)) {
        *error = ERROR_ACCESS_DENIED;
    } else {
        fd = platform::create_staged_file(parent, leaf, &staged);
        if (fd < 0)
            *error = win32_error_from_errno(errno);
    }
    if (fd >= 0) {
        (void)::fchmod(fd, held.st_mode & 07777);
        if (file->fileMode == FILE_MODE_EXISTING) {
            *error = copy_contents(reserved, fd);
            if (*error != ERROR_SUCCESS) {
                ::close(fd);
                ::unlinkat(parent, staged.c_str(), 0);
                fd = -1;
            }
        }
    }
    ::close(reserved);
    if (fd < 0) {
        if (file->fileMode != FILE_MODE_EXISTING && S_ISREG(held.st_mode))
            ::unlinkat(parent, leaf.c_str(), 0);
        if (!second.empty())
            ::unlinkat(parent, second.c_str(), 0);
        ::close(parent);
        return -1;
    }
    file->stagingFolder = parent;
    file->staging = staged;
    file->stagingTarget = leaf;
    file->reservationName = second;
    file->reservedDevice = held.st_dev;
    file->reservedInode = held.st_ino;
    file->reservationMade = file->fileMode != FILE_MODE_EXISTING;
    return fd;
}

}  // namespace

uint32_t CreateNewFile(const plugin::PluginContext* context, OutputFile* file, const char* jobName,
                       const char* colorName, int separationInPage, const NamingSettings& settings, bool isView,
                       uint8_t* buffer, size_t bufferSize, const StoreLog& log)
{
    if (file->colorSuffix)
        ColorSuffix(file->extension, colorName, separationInPage);
    for (size_t n = std::strlen(file->folder); n > 0 && (file->folder[n - 1] == '/' || file->folder[n - 1] == '\\');)
        file->folder[--n] = '\0';

    // A file staged and never finished goes before the record takes the next one.
    file->discard();
    char* target = file->path;
    if (isView) {
        target = file->viewPath;
    } else {
        file->fileNumber = NextFileNumber();
        file->viewPath[0] = '\0';
    }

    std::string mask;
    if (file->jobNameStem)
        mask = settings.file8Dot3Name ? "%o%6s%02+u.%x" : "%o%j_%04+u.%x";
    else if (!std::strchr(file->stem, '%') && file->fileMode == FILE_MODE_NEW)
        mask = settings.file8Dot3Name ? "%o%6z%02+u.%x" : "%o%z_%u.%x";
    else
        mask = std::string("%o") + file->stem;

    std::string previous;
    for (;;) {
        char extension[4];
        std::memcpy(extension, file->extension, sizeof extension);
        if (isView)
            std::memcpy(file->extension, file->viewExtension, sizeof extension);
        ExpandNameMask(target, NAME_ROOM, mask.c_str(), context, jobName, colorName, file, settings.hostJobId,
                       settings.deviceTexts);
        std::memcpy(file->extension, extension, sizeof extension);

        uint32_t error = ERROR_SUCCESS;
        const int fd = create(file->folder, target, file, &error);
        if (fd >= 0) {
            const uint32_t opened =
                file->open_descriptor(fd, OutputFile::sector_size_of_descriptor(fd), buffer, bufferSize);
            if (opened != ERROR_SUCCESS) {
                file->discard();
                if (log)
                    log(format_message("%s: CreateNewFile failed - could not open (%s)\n", PLUGIN_NAME, target));
            }
            return opened;
        }
        if (error != ERROR_FILE_EXISTS)
            return error;
        if (previous == target) {
            if (log)
                log(format_message("%s: CreateNewFile failed - name wrap (%s)\n", PLUGIN_NAME, target));
            return error;
        }
        previous = target;
        file->fileNumber = NextFileNumber();
    }
}

void RemoveLeftovers(const char* folder)
{
    platform::remove_abandoned_staged_files(folder);
}

}  // namespace vq::sheetbank
