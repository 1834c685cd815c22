// Arbitrary bytes as a page file in the page buffer, made into a page: the header is read
// (readers tried as TIFF, fax, PGB; a fax header read again by path) and every field the
// queues show is taken. Whatever the file holds, the page ends with a status and no crash;
// an unusable status comes with a text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/output/page.h"

namespace {

int page_file()
{
    static const int fd = ::memfd_create("page", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = page_file();
    if (fd < 0 || ::ftruncate(fd, 0) != 0)
        return 0;
    if (size && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    // An id comes with the file, so that no registry counter is asked.
    vq::shell::Page page(std::to_string(fd), "/proc/self/fd", vq::shell::PAGE_STATUS_NEW, 1, "", "", 0, -1, nullptr,
                         "");
    const int status = page.GetStatus();
    if (page.IsUnusable() && page.GetErrorText().empty()) {
        std::fprintf(stderr, "status %d without a text\n", status);
        std::abort();
    }
    std::vector<std::string> destinations;
    page.GetDestinations(destinations);
    (void)page.GetStatusText();
    (void)page.GetName();
    (void)page.IsReady();
    return 0;
}
