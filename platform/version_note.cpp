#include "platform/version_note.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vq::platform {

namespace {

uint64_t get(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// The contents of the named section of a little-endian ELF image; empty when absent.
bool find_section(const std::vector<uint8_t>& image, const char* wanted, uint64_t& offset, uint64_t& size)
{
    const uint64_t n = image.size();
    if (n < 52 || std::memcmp(image.data(), "\x7f" "ELF", 4) != 0 || image[5] != 1)
        return false;
    const bool wide = image[4] == 2;
    if (!wide && image[4] != 1)
        return false;
    const uint8_t* p = image.data();
    const int word = wide ? 8 : 4;
    if (wide && n < 64)
        return false;
    const uint64_t shoff = get(p + (wide ? 40 : 32), word);
    const uint64_t shentsize = get(p + (wide ? 58 : 46), 2);
    const uint64_t shnum = get(p + (wide ? 60 : 48), 2);
    const uint64_t shstrndx = get(p + (wide ? 62 : 50), 2);
    const uint64_t minEntry = wide ? 64 : 40;
    if (shentsize < minEntry || shnum == 0 || shstrndx >= shnum || shoff > n || shnum * shentsize > n - shoff)
        return false;
    const auto section = [&](uint64_t index, uint64_t& name, uint64_t& off, uint64_t& sz) {
        const uint8_t* s = p + shoff + index * shentsize;
        name = get(s, 4);
        off = get(s + (wide ? 24 : 16), word);
        sz = get(s + (wide ? 32 : 20), word);
    };
    uint64_t strName, strOff, strSize;
    section(shstrndx, strName, strOff, strSize);
    if (strOff > n || strSize > n - strOff)
        return false;
    const size_t wantedLength = std::strlen(wanted);
    for (uint64_t i = 0; i < shnum; ++i) {
        uint64_t name, off, sz;
        section(i, name, off, sz);
        if (name >= strSize || strSize - name < wantedLength + 1)
            continue;
        if (std::memcmp(p + strOff + name, wanted, wantedLength + 1) != 0)
            continue;
        if (off > n || sz > n - off)
            return false;
        offset = off;
        size = sz;
        return true;
    }
    return false;
}

}  // namespace

bool read_version_note(const char* path, FileVersion* version)
{
    // Only a regular file: a folder or a device has no size to read, or no end.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        ::close(fd);
        return false;
    }
    // One read of the whole file: a program is tens of megabytes, too many for a byte loop.
    std::vector<uint8_t> image(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < image.size()) {
        const ssize_t n = ::read(fd, image.data() + got, image.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    image.resize(got);
    uint64_t offset = 0, size = 0;
    if (!find_section(image, VERSION_NOTE_SECTION, offset, size))
        return false;
    // Notes: name size, description size, type, then the name and description, each
    // padded to 4 bytes.
    const uint8_t* p = image.data() + offset;
    const uint64_t nameLength = std::strlen(VERSION_NOTE_NAME) + 1;
    // A note's padding may run past the section's end: the next one would start outside it.
    for (uint64_t at = 0; at <= size && size - at >= 12;) {
        const uint64_t namesz = get(p + at, 4), descsz = get(p + at + 4, 4), type = get(p + at + 8, 4);
        const uint64_t name = at + 12, desc = name + (namesz + 3) / 4 * 4;
        if (desc > size || descsz > size - desc)
            return false;
        if (type == VERSION_NOTE_TYPE && namesz == nameLength && std::memcmp(p + name, VERSION_NOTE_NAME, namesz) == 0) {
            if (descsz < 8)
                return false;
            version->most = static_cast<uint32_t>(get(p + desc, 4));
            version->least = static_cast<uint32_t>(get(p + desc + 4, 4));
            return true;
        }
        at = desc + (descsz + 3) / 4 * 4;
    }
    return false;
}

}  // namespace vq::platform
