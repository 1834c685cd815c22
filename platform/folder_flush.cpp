#include "platform/folder_flush.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vq::platform {

int flush_folder(const std::string& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // A file system whose folders cannot be flushed (EINVAL) writes their entries at once.
    int result = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return result;
}

int flush_folder_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return flush_folder({});
    return flush_folder(slash == 0 ? std::string("/") : path.substr(0, slash));
}

}  // namespace vq::platform
