// The viewer's scaling engine: a bilevel page (set bit = inked pixel, most significant bit
// leftmost) fed row by row, reduced by counting the set bits of each f x f block into 8-bit
// grey rows handed to a row sink. Exported by name from the leafscope program.
#pragma once

#include <cstdint>

extern "C" {

// One scaling run; made by make_scale_engine, freed by finish_scaling.
struct ScaleEngine {
    int32_t factor;
    uint8_t* byteBuffer;    // 8-bit accumulators, then the finished grey row
    uint16_t* shortBuffer;  // 16-bit accumulators (factors 24 and up)
    int32_t width;
    int32_t height;
    int32_t invert;
    void* context;
    int32_t groupBytes;    // k = f / 8
    int32_t gainShift;     // s: 8, 6, 4, 2 for f = 1, 2, 4, 8; else 0
    int32_t dividerShift;  // d = log2(f * f / 256), or -1 where that is no whole power
    int32_t outWidth;
    int32_t rowBytes;
    int32_t blockPixels;
    int32_t rowsConsumed;
    int32_t bandRows;
};

// A finished output row: 0 stops the run.
typedef int (*ScaleRowSink)(int row, int count, uint8_t* grey, void* context);
// The next input row after `previous` (at first the caller's row buffer); null when none.
typedef uint8_t* (*ScaleRowSource)(void* context, uint8_t* previous);

// The count table; (re)builds it and the grey map when `invert` differs from the last build.
uint8_t* init_countones(int invert);
// Null when the factor is not 1, 2, 4 or a multiple of 8 up to 248, the width is not
// positive, the height is negative, or memory ran out.
ScaleEngine* make_scale_engine(int factor, int width, int height, int invert, void* context);
// The sink's result when this row completed an output row, else 1.
int scale_one_row(ScaleEngine* engine, const uint8_t* row, ScaleRowSink sink);
// With a row buffer, completes the declared height and the last band with uninked rows
// (the buffer is overwritten); without, a partial band is dropped. Frees the engine.
int finish_scaling(ScaleEngine* engine, uint8_t* rowBuffer, ScaleRowSink sink);
// The whole run from a row source; the last row the source returned may be overwritten
// when it finishes a partial band. Nonzero when every row was scaled and every sink call
// went on.
int view_reduced(int factor, int width, int height, int invert, void* context, uint8_t* rowBuffer,
                 ScaleRowSource source, ScaleRowSink sink);
}

namespace vq::leafscope {

// Whether the engine takes this factor.
bool is_scale_factor(int factor);
// The grey map the current count table goes with (257 entries).
const uint8_t* scale_grey_map();

}  // namespace vq::leafscope
