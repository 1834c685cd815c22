/*
 * Feeds a page to a bitmap in bands of 256 lines, stopping at the first failure; the bitmap is
 * finished on success and failure alike.
 */
#include "leafscope/reduce_page.h"

#include <vector>

namespace vq::leafscope {

bool reduce_page(Image& page, CScaledDIBitmap& bitmap, std::string* error)
{
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text.empty() ? "Scaling failed" : text;
        bitmap.Finish();
        return false;
    };
    if (!bitmap.HasBits())
        return fail(bitmap.ErrorText());
    const int stride = page.BytesPerLine();
    constexpr int kBand = 256;
    std::vector<uint8_t> band(static_cast<size_t>(stride) * kBand);
    for (int line = 0; line < page.Height(); line += kBand) {
        const int got = page.Read(band.data(), stride, line, kBand);
        // A refused row does not make ScaleRows negative, so the bitmap's error text is tested as
        // well.
        if (got <= 0 || bitmap.ScaleRows(band.data(), line, got, stride) < 0 || !bitmap.ErrorText().empty())
            return fail(page.ErrorText().empty() ? bitmap.ErrorText() : page.ErrorText());
        // A short band is accepted only at the page's end: 600 lines come as 256, 256 and 88.
        if (got < kBand && line + got < page.Height())
            return fail(page.ErrorText());
    }
    bitmap.Finish();
    return true;
}

}  // namespace vq::leafscope
