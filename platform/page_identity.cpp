#include "platform/page_identity.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

namespace vq::platform {

namespace {

constexpr std::string_view kTag = "PgId";

bool IsIdentity(std::string_view digits)
{
    if (digits.size() != PAGE_IDENTITY_DIGITS)
        return false;
    for (const char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string FieldAt(int fd, size_t at)
{
    char field[PAGE_IDENTITY_BYTES];
    if (::pread(fd, field, sizeof field, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof field))
        return {};
    const std::string_view text(field, sizeof field);
    if (!text.starts_with(kTag) || !IsIdentity(text.substr(kTag.size())))
        return {};
    return std::string(text.substr(kTag.size()));
}

// Where the identity stands in the page file open at `fd`, by its kind; 0 for a file of
// neither kind.
size_t IdentityAt(int fd)
{
    char head[8] = {};
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head))
        return 0;
    static const char tiff[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    if (std::memcmp(head, tiff, sizeof tiff) == 0)
        return TIFF_PAGE_IDENTITY_AT;
    if (std::memcmp(head, "<<", 2) == 0)
        return FAX_PAGE_IDENTITY_AT;
    return 0;
}

}  // namespace

std::string draw_page_identity()
{
    uint64_t value = 0;
    // Without the kernel's source (never on a system this runs on), the library's still
    // tells two pages apart.
    if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value) || value == 0)
        value = (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
    char digits[PAGE_IDENTITY_DIGITS + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
    return digits;
}

std::string page_identity_field(const std::string& identity)
{
    return IsIdentity(identity) ? std::string(kTag) + identity : std::string();
}

std::string read_page_identity(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    const size_t at = IdentityAt(fd);
    std::string identity = at ? FieldAt(fd, at) : std::string();
    ::close(fd);
    return identity;
}

bool write_page_identity(const std::string& path, const std::string& identity)
{
    const std::string field = page_identity_field(identity);
    if (field.empty())
        return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const size_t at = IdentityAt(fd);
    // Only in place of one: elsewhere the bytes may be the page's own.
    const bool written = at && !FieldAt(fd, at).empty() &&
                         ::pwrite(fd, field.data(), field.size(), static_cast<off_t>(at)) ==
                             static_cast<ssize_t>(field.size()) &&
                         ::fdatasync(fd) == 0;
    ::close(fd);
    return written;
}

}  // namespace vq::platform
