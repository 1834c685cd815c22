/*
 * Builds a reduced 8-bit indexed image of a bilevel page. The constructor checks factor and
 * memory, then sets up image and engine together; on failure it leaves an error text and neither
 * of them. Lines then go in ascending order through ScaleRows to the engine, which calls RowSink
 * for each finished row to copy it into the image. Finishing frees the engine but keeps the image.
 */
#include "leafscope/scaled_dibitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/system_info.h"

namespace vq::leafscope {

namespace {

constexpr const char* kInsufficientMemory = "Insufficient memory to scale image";
constexpr const char* kScalingFailed = "Scaling failed";

}  // namespace

CScaledDIBitmap::CScaledDIBitmap(int pageWidth, int pageHeight, int factor, int minIsBlack)
    : factor_(factor), minIsBlack_(minIsBlack ? 1 : 0)
{
    // The size is computed before the factor is checked, so a zero must not reach the division.
    const int divisor = factor > 0 ? factor : 1;
    // Rounded down, unlike the engine's own width: 100 pixels at factor 8 give 12 columns here and
    // 13 there.
    outWidth_ = std::max(pageWidth, 0) / divisor;
    outHeight_ = std::max(pageHeight, 0) / divisor;
    stride_ = static_cast<int>((int64_t{outWidth_} + 3) & ~int64_t{3});
    if (!is_scale_factor(factor)) {
        errorText_ = kScalingFailed;
        return;
    }
    if (outWidth_ == 0 || outHeight_ == 0)
        return;  // less than one block: nothing to show

    const uint64_t available = platform::available_physical_memory() + platform::available_swap_memory();
    if (static_cast<uint64_t>(ImageSize()) > available / 2) {
        errorText_ = kInsufficientMemory;
        return;
    }
    try {
        QImage image(outWidth_, outHeight_, QImage::Format_Indexed8);
        if (image.isNull()) {
            errorText_ = kInsufficientMemory;
            return;
        }
        QList<QRgb> colours(256);
        for (int i = 0; i < 256; ++i)
            colours[i] = qRgb(Grey(i), Grey(i), Grey(i));
        image.setColorTable(colours);
        image.setDotsPerMeterX(PIXELS_PER_METRE);
        image.setDotsPerMeterY(PIXELS_PER_METRE);
        // Rows not yet scaled hold index 0, the value of a block without ink.
        image.fill(0);
        // With invert 0 the index grows with the ink, and the colour table decides how it looks.
        // The engine keeps this pointer, so the object must stay at its address until Finish.
        engine_ = make_scale_engine(factor, pageWidth, pageHeight, 0, this);
        if (!engine_) {
            errorText_ = kInsufficientMemory;
            return;
        }
        image_ = std::move(image);
    } catch (const std::bad_alloc&) {
        errorText_ = kInsufficientMemory;
    }
}

CScaledDIBitmap::~CScaledDIBitmap()
{
    Finish();
}

void CScaledDIBitmap::Finish()
{
    // Passing no row buffer drops a partial last band, in keeping with the height rounded down.
    // Clearing the pointer makes a repeated call harmless.
    if (engine_)
        finish_scaling(engine_, nullptr, RowSink);
    engine_ = nullptr;
}

int CScaledDIBitmap::ScaleRows(const uint8_t* first, int firstLine, int count, int stride)
{
    if (image_.isNull() || !engine_)
        return -1;
    const int rowsBefore = lastRowDone_;
    // Lines already fed are passed over; a run that starts past the next line would leave a gap.
    int skip = lastLineFed_ + 1 - firstLine;
    if (skip < 0)
        return 0;
    for (int i = skip; i < count; ++i) {
        const uint8_t* line = first + static_cast<ptrdiff_t>(i) * stride;
        lastLineFed_ = firstLine + i;
        if (scale_one_row(engine_, line, RowSink) == 0) {
            errorText_ = kScalingFailed;
            // Frees the engine, so later calls return -1.
            Finish();
            break;
        }
    }
    // Counts output rows, not lines; 0 is normal while a band is still filling.
    return lastRowDone_ - rowsBefore;
}

int CScaledDIBitmap::RowSink(int row, int count, uint8_t* grey, void* context)
{
    auto* bitmap = static_cast<CScaledDIBitmap*>(context);
    if (!bitmap || bitmap->image_.isNull() || row < 0 || row >= bitmap->outHeight_)
        return 0;
    // The bottom-up row out height - 1 - row of the device-independent bitmap is the image's
    // row `row` counted from the top.
    std::memcpy(bitmap->image_.scanLine(row), grey, static_cast<size_t>(std::min(count, bitmap->outWidth_)));
    bitmap->lastRowDone_ = row;
    return 1;
}

}  // namespace vq::leafscope
