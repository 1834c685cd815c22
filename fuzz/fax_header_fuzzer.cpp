// Fax page headers from damaged or hostile files: a parse either fails with a text or gives a
// record that writes back to a text that parses to the same record; read from a file object,
// any bytes give a status, never an allocation past the file's size.
#include "faxhdr.h"
#include "harness/page_file_fax.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void read_from_file_object(const uint8_t* data, size_t size)
{
    const int fd = ::memfd_create("fax_header", MFD_CLOEXEC);
    if (fd < 0)
        return;
    FILE* file = size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size) ? nullptr : ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return;
    }
    std::rewind(file);
    vq::harness::IFax2Header header;
    const uint32_t status = header.ReadFromCFile(file);
    std::fclose(file);
    if (status != 0 && status != vq::harness::FAX_HEADER_FORMAT_ERROR)
        __builtin_trap();
    if (status == 0 && header.Header().NumDestinations > kFaxMaxDestinations)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    read_from_file_object(data, size);
    std::vector<char> text(data, data + size);
    FaxHeader h;
    std::memset(&h, 0, sizeof h);
    const char* error = nullptr;
    int consumed = extractFaxHeader(text.data(), text.size(), &h, &error);
    if (consumed > static_cast<int>(size) || !error)
        __builtin_trap();
    if (consumed <= 0) {
        if (!*error)
            __builtin_trap();
        return 0;
    }
    if (*error || h.NumDestinations < 0 || h.NumDestinations > kFaxMaxDestinations)
        __builtin_trap();
    for (const char* field : {h.JobName, h.Mux})
        if (!std::memchr(field, 0, 32))
            __builtin_trap();

    h.HeaderSize = 1 << 16;
    std::vector<char> again(h.HeaderSize);
    int length = createFaxHeader(again.data(), again.size(), &h, 0, &error);
    if (length <= 0)
        __builtin_trap();
    FaxHeader back;
    std::memset(&back, 0, sizeof back);
    if (extractFaxHeader(again.data(), static_cast<size_t>(length), &back, &error) != length)
        __builtin_trap();
    if (std::memcmp(&back, &h, sizeof h) != 0)
        __builtin_trap();
    return 0;
}
