/*
 * Reads a fax page's header from a path and keeps the outcome in readError_ and readErrorText_ for
 * the caller. ReadFromFile opens the file, leaves the parsing to Read, and returns the same code
 * it stores, 0 for success.
 */
#include "shell/output/fax_header.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace vq::shell {

namespace {

std::string read_error_text(const char* path, uint32_t code)
{
    // The path may be long; the text is built without a fixed buffer.
    const int n = std::snprintf(nullptr, 0, "Fax header read error: %s [%ld]", path, static_cast<long>(code));
    std::string text(static_cast<size_t>(n), '\0');
    // The measured length excludes the terminator, so size() + 1 lets the final zero land on the
    // string's own. Path "a" with code 2 measures 28 and is written with a limit of 29.
    std::snprintf(text.data(), text.size() + 1, "Fax header read error: %s [%ld]", path, static_cast<long>(code));
    return text;
}

}  // namespace

uint32_t IFax2Header::ReadFromFile(const char* path)
{
    readErrorText_.clear();
    readError_ = 0;
    if (!path) {
        readError_ = platform::ERROR_INVALID_PARAMETER;
        readErrorText_ = read_error_text("", readError_);
        return readError_;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        readError_ = platform::win32_error_from_errno(errno);
        readErrorText_ = read_error_text(path, readError_);
        return readError_;
    }
    try {
        readError_ = Read(fd);
        if (readError_ == harness::FAX_HEADER_FORMAT_ERROR)
            readErrorText_ = ErrorText();
        else if (readError_ != 0)
            readErrorText_ = read_error_text(path, readError_);
    } catch (const std::bad_alloc&) {
        // The text is left empty, since building one could run out of memory again. Catching here
        // also lets the descriptor be closed below.
        readError_ = platform::ERROR_NOT_ENOUGH_MEMORY;
        readErrorText_.clear();
    }
    ::close(fd);
    return readError_;
}

std::string IFax2Header::GetDestinationName(int i) const
{
    const char* name = Destination(i);
    // A destination fills its 16 characters without a terminator.
    return std::string(name, strnlen(name, sizeof Header().Destination[0]));
}

}  // namespace vq::shell
