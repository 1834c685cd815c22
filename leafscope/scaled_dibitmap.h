// The reduced image of one page: an 8-bit grey bitmap with 256 greys, filled row by row by a
// scaling engine from the page's full-resolution lines; the bitmap is the engine's row sink.
#pragma once

#include <QImage>

#include <cstdint>
#include <string>

#include "leafscope/scale_engine.h"

namespace vq::leafscope {

class CScaledDIBitmap {
public:
    // 72 dpi in pixels per metre, as the bitmap header states it.
    static constexpr int PIXELS_PER_METRE = 2834;

    CScaledDIBitmap(int pageWidth, int pageHeight, int factor, int minIsBlack);
    ~CScaledDIBitmap();
    CScaledDIBitmap(const CScaledDIBitmap&) = delete;
    CScaledDIBitmap& operator=(const CScaledDIBitmap&) = delete;

    // Feeds `count` page lines from `first` (line `firstLine`, `stride` bytes apart); lines
    // already fed are skipped, and a run that leaves a gap feeds nothing. The reduced rows
    // this call added, or -1 without bits or engine.
    int ScaleRows(const uint8_t* first, int firstLine, int count, int stride);
    // Ends the engine; a partial last band never becomes a row.
    void Finish();

    bool HasBits() const { return !image_.isNull(); }
    int Factor() const { return factor_; }
    int OutWidth() const { return outWidth_; }
    int OutHeight() const { return outHeight_; }
    int Stride() const { return stride_; }
    int64_t ImageSize() const { return int64_t{stride_} * outHeight_; }
    int LastRowDone() const { return lastRowDone_; }
    int LastLineFed() const { return lastLineFed_; }
    // Indexed8, top row first, with the grey colour table and 2834 pixels per metre.
    const QImage& Image() const { return image_; }
    // The grey of palette entry i.
    int Grey(int i) const { return minIsBlack_ ? i : 255 - i; }
    // What the viewer shows when the bitmap could not be made or filled; empty when none.
    const std::string& ErrorText() const { return errorText_; }

    // The bitmap's row sink: context is the bitmap.
    static int RowSink(int row, int count, uint8_t* grey, void* context);

private:
    int factor_;
    int minIsBlack_;
    int outWidth_;
    int outHeight_;
    int stride_;
    int lastRowDone_ = -1;
    int lastLineFed_ = -1;
    QImage image_;
    ScaleEngine* engine_ = nullptr;
    std::string errorText_;
};

}  // namespace vq::leafscope
