// The precomputed-filter scale engine: a box filter that reduces a 1-bit (or 8-bit) source
// to 8-bit gray by counting set bits (or summing samples) over each output pixel's source
// area. Spans and count-to-gray tables are computed once per engine, so that no
// pixel costs floating point; whole factors get paths of their own, and at medium and fast
// quality only one source line in `step` is read. The 1-bit lines of a row are first added
// down, a 64-bit word at a time, into bit-sliced column counts, so that spans are counted
// once per bit of the count rather than once per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "plugins/sheetbank/image_info.h"

namespace vq::sheetbank {

// Receives each output row: row index, dstWidth, the row's bytes, the sink context.
// Non-zero goes on.
using ScaleSink = int (*)(int32_t row, int32_t width, const uint8_t* bytes, void* context);

// floor(x + 0.5): the source pixel or line where a span or row ends.
int64_t nearest(double x);

class ScaleEngine {
public:
    struct Params {
        int32_t srcWidth = 0;
        int32_t srcHeight = 0;
        double scaleX = 1;
        double scaleY = 1;
        bool invert = false;
        bool bilevel = true;
        bool wholeFactor = false;
        int32_t step = 1;
        ScaleSink sink = nullptr;
        void* sinkContext = nullptr;
    };

    // Null when the geometry is unusable or memory runs out.
    static std::unique_ptr<ScaleEngine> create(const Params& params);

    // One source line: 1-bit lines as bytes, first pixel in bit 7, (srcWidth + 7) / 8 bytes
    // readable (bits beyond srcWidth are ignored); 8-bit lines srcWidth samples. 1, or 0
    // when the sink refused a row.
    int feed(const uint8_t* line);
    // One 1-bit source line as 32-bit words, first pixel in the most significant bit of
    // each; `words` of them readable, covering the width (the last need not be clear
    // beyond it).
    // An engine is fed lines of one kind only, bytes or words.
    int feed_words(const uint32_t* line, size_t words);
    // Delivers the rows not yet delivered (the last one partial): 1, or 0 when the sink
    // refused one.
    int finish();

    int32_t dstWidth() const { return dstWidth_; }
    int32_t dstHeight() const { return dstHeight_; }
    int32_t rowsDone() const { return rowsDone_; }
    double scaleX() const { return scaleX_; }
    double scaleY() const { return scaleY_; }
    int32_t step() const { return step_; }
    // Source pixels of output pixel i.
    uint32_t spanWidth(int32_t i) const { return spanWidths_[static_cast<size_t>(i)]; }

    // How a 1-bit row is accumulated: Component and Combined (short and long spans) both
    // count each span's bits a 64-bit word at a time.
    enum class Path { Fixed, WholeBytes, Component, Combined, Samples };
    Path path() const { return path_; }

private:
    ScaleEngine() = default;
    bool build(const Params& params);
    void build_spans();
    void accumulate(const uint8_t* line, uint32_t shift);
    void accumulate_fixed(const uint8_t* line, uint32_t shift);
    void accumulate_spans(const uint8_t* line, uint32_t shift);
    void add_down(const uint8_t* line, size_t bytes);
    void flush_down();
    bool end_line();
    bool complete_row();

    int32_t srcWidth_ = 0;
    int32_t srcHeight_ = 0;
    bool bilevel_ = true;
    int32_t dstWidth_ = 0;
    int32_t dstHeight_ = 0;
    int32_t step_ = 1;
    bool invert_ = false;
    int64_t lineCounter_ = 0;
    int64_t nextLine_ = 0;
    int64_t rowEnd_ = 0;
    int32_t rowsDone_ = 0;
    int32_t linesInRow_ = 0;
    double scaleX_ = 1;
    double scaleY_ = 1;
    const uint8_t* popcount_ = nullptr;
    // 32-bit: a large area of set bits or 8-bit sums outgrow 16 bits.
    std::vector<uint32_t> accumulators_;
    std::vector<uint32_t> spanStarts_;
    std::vector<uint32_t> spanWidths_;
    std::vector<uint8_t> outputRow_;
    std::vector<uint8_t> grayTables_[3];  // areas n x m, (n + 1) x m, (n + 1) x (m + 1)
    uint32_t n_ = 0;
    uint32_t m_ = 0;
    uint32_t wholeFactor_ = 0;  // source bits per output pixel on the fixed and byte paths
    Path path_ = Path::Fixed;
    std::vector<uint8_t> lineBuffer_;  // the used line, padded white to what the paths read
    // Bit k of each column's count of set bits in the lines added down since the last flush:
    // `planeCount_` planes of lineBuffer_'s size, none when each line is counted on its own.
    std::vector<uint64_t> planes_;
    std::vector<uint64_t> carry_;  // what a line still carries into the next plane
    uint32_t planeCount_ = 0;
    uint32_t linesDown_ = 0;
    // The lines added down came as words: the planes hold bytes in the words' order, put
    // right (and cleared beyond the width) as each is counted.
    bool wordLines_ = false;
    ScaleSink sink_ = nullptr;
    void* sinkContext_ = nullptr;
};

// The front end: an engine between an image description and a sink, fed with the lines of
// a band (32-bit words, first pixel in the most significant bit of each word).
class Scaler {
public:
    // Makes the engine for `source` reduced to `targetResolution` and describes its output
    // in *target. With wholeFactor (1-bit sources) the engine reduces by a whole factor.
    // Null when no engine can be made.
    static std::unique_ptr<Scaler> create(const ImageInfo& source, ImageInfo* target, double targetResolution,
                                          bool wholeFactor, ScaleSink sink, void* sinkContext);

    // One source line (for layouts 1 and 2, one plane's line of a quarter of the words):
    // 1, or 0 and less when the sink refused.
    int feed(const uint32_t* line);
    int finish();
    ScaleEngine& engine() { return *engine_; }
    // 32-bit words of a source line the scaler reads.
    int32_t sourceWords() const { return sourceWords_; }

private:
    Scaler() = default;
    std::unique_ptr<ScaleEngine> engine_;
    ImageInfo source_{};
    int32_t sourceWords_ = 0;
};

}  // namespace vq::sheetbank
