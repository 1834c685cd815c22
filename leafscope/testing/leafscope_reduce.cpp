// leafscope_reduce PAGE FACTOR OUT.pgm: a stored page read through the viewer's page image
// classes and reduced into its reduced bitmap, written as the greys the viewer shows (PGM).
// Exit 0 when written, 1 when the page cannot be read or reduced, 2 on bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "leafscope/page_images.h"
#include "leafscope/reduce_page.h"
#include "leafscope/scaled_dibitmap.h"

using namespace vq::leafscope;

namespace {

int fail(const std::string& text)
{
    std::fprintf(stderr, "leafscope_reduce: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: leafscope_reduce PAGE FACTOR OUT.pgm\n");
        return 2;
    }
    char* end = nullptr;
    const long factor = std::strtol(argv[2], &end, 10);
    if (!end || *end || !is_scale_factor(static_cast<int>(factor))) {
        std::fprintf(stderr, "leafscope_reduce: factor %s is not 1, 2, 4 or a multiple of 8 up to 248\n", argv[2]);
        return 2;
    }

    std::string error;
    auto page = open_page_image(argv[1], &error);
    if (!page)
        return fail(std::string(argv[1]) + ": " + error);
    if (page->BitsPerPixel() != 1)
        return fail(std::string(argv[1]) + ": only bilevel pages are reduced");

    CScaledDIBitmap bitmap(page->Width(), page->Height(), static_cast<int>(factor), page->MinIsBlack());
    if (!bitmap.HasBits() && bitmap.ErrorText().empty())
        return fail("page smaller than one block");
    if (!reduce_page(*page, bitmap, &error))
        return fail(std::string(argv[1]) + ": " + error);

    FILE* out = std::fopen(argv[3], "wb");
    if (!out)
        return fail(std::string("cannot write ") + argv[3]);
    std::fprintf(out, "P5\n%d %d\n255\n", bitmap.OutWidth(), bitmap.OutHeight());
    const QImage& image = bitmap.Image();
    std::vector<uint8_t> row(static_cast<size_t>(bitmap.OutWidth()));
    bool written = true;
    for (int y = 0; y < bitmap.OutHeight() && written; ++y) {
        const uint8_t* indices = image.constScanLine(y);
        for (int x = 0; x < bitmap.OutWidth(); ++x)
            row[x] = static_cast<uint8_t>(bitmap.Grey(indices[x]));
        written = std::fwrite(row.data(), 1, row.size(), out) == row.size();
    }
    if (std::fclose(out) != 0 || !written)
        return fail(std::string("cannot write ") + argv[3]);
    return 0;
}
