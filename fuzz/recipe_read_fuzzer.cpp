// Arbitrary bytes as a recipe file, read into a recipe page whose page-lookup callback
// refuses: whatever the recipe says, the page ends not ready with a text, and touches no
// file but the recipe (a described component lies outside every allowed folder).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/output/recipe_page.h"

namespace {

int recipe_file()
{
    static const int fd = ::memfd_create("recipe", MFD_CLOEXEC);
    return fd;
}

uint32_t refuse(const std::vector<vq::shell::RecipeEntry>&, int, void*, vq::shell::RecipeComponents&,
                const std::string&)
{
    return 5;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = recipe_file();
    if (fd < 0 || ::ftruncate(fd, 0) != 0)
        return 0;
    if (size && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    vq::shell::CRecipePage page(std::to_string(fd), "/proc/self/fd", vq::shell::PAGE_STATUS_NEW, 0, 0, -1, &refuse,
                                nullptr, nullptr);
    if (page.IsReady()) {
        std::fprintf(stderr, "a recipe without pages is ready\n");
        std::abort();
    }
    (void)page.SubPageCount();
    (void)page.GetName();
    return 0;
}
