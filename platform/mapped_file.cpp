#include "platform/mapped_file.h"

#include "platform/system_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vq::platform {

MappedView::MappedView(MappedView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), offset_(other.offset_)
{
}

MappedView& MappedView::operator=(MappedView&& other) noexcept
{
    if (this != &other) {
        if (data_)
            ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        offset_ = other.offset_;
    }
    return *this;
}

MappedView::~MappedView()
{
    if (data_)
        ::munmap(data_, size_);
}

uint32_t MappedView::flush()
{
    if (!data_)
        return ERROR_INVALID_HANDLE;
    return ::msync(data_, size_, MS_SYNC) == 0 ? ERROR_SUCCESS : win32_error_from_errno(errno);
}

std::unique_ptr<FileMapping> FileMapping::create(int fd, MapAccess access, uint64_t maximum_size, uint32_t* error)
{
    using Result = std::unique_ptr<FileMapping>;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return set_error<Result>(error, ERROR_INVALID_HANDLE);
    if (!S_ISREG(st.st_mode))
        return set_error<Result>(error, ERROR_INVALID_PARAMETER);
    int mode = ::fcntl(fd, F_GETFL);
    if (mode < 0)
        return set_error<Result>(error, ERROR_INVALID_HANDLE);
    mode &= O_ACCMODE;
    if (mode == O_WRONLY || (access == MapAccess::ReadWrite && mode != O_RDWR))
        return set_error<Result>(error, ERROR_ACCESS_DENIED);

    const auto file_size = static_cast<uint64_t>(st.st_size);
    uint64_t size = maximum_size == 0 ? file_size : maximum_size;
    if (size == 0)
        return set_error<Result>(error, ERROR_FILE_INVALID);
    if (size > file_size) {
        if (access != MapAccess::ReadWrite)
            return set_error<Result>(error, ERROR_ACCESS_DENIED);
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
            return set_error<Result>(error, win32_error_from_errno(errno));
    }
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return set_error<Result>(error, win32_error_from_errno(errno));
    return set_error(error, ERROR_SUCCESS, Result(new FileMapping(own, access, size)));
}

std::unique_ptr<FileMapping> FileMapping::open(const std::filesystem::path& path, MapAccess access,
                                               uint64_t maximum_size, uint32_t* error)
{
    int fd = ::open(path.c_str(), (access == MapAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return set_error<std::unique_ptr<FileMapping>>(error, win32_error_from_errno(errno));
    auto mapping = create(fd, access, maximum_size, error);
    ::close(fd);
    return mapping;
}

FileMapping::~FileMapping()
{
    ::close(fd_);
}

MappedView FileMapping::map_view(uint64_t offset, size_t size, MapAccess access, uint32_t* error) const
{
    if (offset % ALLOCATION_GRANULARITY != 0)
        return set_error<MappedView>(error, ERROR_MAPPED_ALIGNMENT);
    if (access == MapAccess::ReadWrite && access_ != MapAccess::ReadWrite)
        return set_error<MappedView>(error, ERROR_ACCESS_DENIED);
    if (offset >= size_)
        return set_error<MappedView>(error, ERROR_ACCESS_DENIED);
    uint64_t length = size == 0 ? size_ - offset : size;
    if (length > size_ - offset)
        return set_error<MappedView>(error, ERROR_ACCESS_DENIED);
    // The file may have been cut short since the mapping was made; pages past its end
    // would fault when touched, so such a view is refused here.
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return set_error<MappedView>(error, win32_error_from_errno(errno));
    if (offset + length > static_cast<uint64_t>(st.st_size))
        return set_error<MappedView>(error, ERROR_ACCESS_DENIED);
    if (length > SIZE_MAX)
        return set_error<MappedView>(error, ERROR_NOT_ENOUGH_MEMORY);

    int protection = access == MapAccess::ReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = ::mmap(nullptr, static_cast<size_t>(length), protection, MAP_SHARED, fd_, static_cast<off_t>(offset));
    if (p == MAP_FAILED)
        return set_error<MappedView>(error, errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : win32_error_from_errno(errno));
    return set_error(error, ERROR_SUCCESS, MappedView(p, static_cast<size_t>(length), offset));
}

}  // namespace vq::platform
