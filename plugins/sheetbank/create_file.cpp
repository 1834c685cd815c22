#include "plugins/sheetbank/create_file.h"

#include "platform/system_error.h"
#include "plugins/sheetbank/file_counter.h"
#include "plugins/sheetbank/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vq::sheetbank {

using namespace vq::platform;

namespace {

constexpr uint32_t ERROR_DIRECTORY = 267;

// Opens `name` below the folder open as `folder`: every component is taken relative to the
// one before and none may be a symlink, ".." or "."; sub-folders must exist. A descriptor,
// or -1 with the Win32 error in *error.
int open_below(int folder, const char* name, int flags, uint32_t* error)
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
            const int fd = ::openat(directory, part.c_str(), flags | O_NOFOLLOW, 0666);
            const int saved = errno;
            ::close(directory);
            if (fd < 0)
                *error = saved == EEXIST ? ERROR_FILE_EXISTS
                         : saved == ELOOP ? ERROR_ACCESS_DENIED
                                          : win32_error_from_errno(saved);
            return fd;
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

// Creates (or, in file mode 2, opens) the file the expanded name `target` gives; it must lie
// below the output folder. A descriptor, or -1 with the Win32 error in *error.
int create(const char* folder, const char* target, int fileMode, uint32_t* error)
{
    int flags = O_RDWR | O_CLOEXEC;
    if (fileMode == FILE_MODE_OVERWRITE)
        flags |= O_CREAT | O_TRUNC;
    else if (fileMode != FILE_MODE_EXISTING)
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
    const int fd = open_below(directory, target + length + 1, flags, error);
    ::close(directory);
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
        const int fd = create(file->folder, target, file->fileMode, &error);
        if (fd >= 0) {
            const uint32_t opened =
                file->open_descriptor(fd, OutputFile::sector_size_of_descriptor(fd), buffer, bufferSize);
            if (opened != ERROR_SUCCESS && log)
                log(format_message("%s: CreateNewFile failed - could not open (%s)\n", PLUGIN_NAME, target));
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

}  // namespace vq::sheetbank
