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

uint32_t create(const char* target, int fileMode)
{
    int flags = O_RDWR | O_CLOEXEC;
    if (fileMode == FILE_MODE_OVERWRITE)
        flags |= O_CREAT | O_TRUNC;
    else if (fileMode != FILE_MODE_EXISTING)
        flags |= O_CREAT | O_EXCL;
    const int fd = ::open(target, flags, 0666);
    if (fd < 0)
        return errno == EEXIST ? ERROR_FILE_EXISTS : win32_error_from_errno(errno);
    ::close(fd);
    return ERROR_SUCCESS;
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

        const uint32_t error = create(target, file->fileMode);
        if (error == ERROR_SUCCESS) {
            const uint32_t opened = file->open(target, buffer, bufferSize);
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
