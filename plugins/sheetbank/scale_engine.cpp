/*
 * Reduces page images to 8-bit rows by area averaging: an output sample is the share of set bits,
 * or the mean of the source samples, in the rectangle it covers, on a scale of 0 to 255. Scaler
 * checks an image, chooses the factor and the line step, and drives a ScaleEngine. The engine
 * takes source lines from top to bottom, sums them over column spans, and passes a row to the sink
 * when its last line is in. Bilevel rows of several lines are first added down into bit planes,
 * which are counted by span only when flushed. After the last line, finish sends out the rows
 * still open.
 */
#include "plugins/sheetbank/scale_engine.h"

#include "platform/cpu_level.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace vq::sheetbank {

namespace {

// Bits set in each 16-bit value, shared by every engine.
const uint8_t* popcount_table()
{
    // Built on first use, which the language makes thread-safe. Indices below 256 serve as the
    // table for single bytes.
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(65536);
        for (uint32_t i = 0; i < 65536; ++i)
            t[i] = static_cast<uint8_t>(std::popcount(i));
        return t;
    }();
    return table.data();
}

uint16_t load16(const uint8_t* p)
{
    uint16_t v;
    // The copy allows an odd address; byte order does not matter, as the value is only used to
    // count its bits.
    std::memcpy(&v, p, 2);
    return v;
}

bool is_whole(double x)
{
    return x == std::floor(x);
}

// Factors with an unrolled path of their own.
bool is_fixed_factor(double x)
{
    return x == 1 || x == 2 || x == 4 || x == 8 || x == 12 || x == 16 || x == 24 || x == 32;
}

// The set bits of source pixels [start, start + width) of a line of bytes (first pixel in
// bit 7), up to 56 at a time from one unaligned 64-bit load; reads 8 bytes from the byte
// of the last pixel's chunk.
[[gnu::always_inline]] inline uint32_t span_bits(const uint8_t* line, uint32_t start, uint32_t width)
{
    uint32_t count = 0;
    while (width > 0) {
        const uint32_t take = std::min(width, 56u);
        uint64_t w;
        std::memcpy(&w, line + start / 8, sizeof w);
        // The swap puts the first pixel of the loaded bytes into the top bit, and the shift drops
        // up to 7 pixels before `start`. At least 57 good bits remain, so 56 always fit. For start
        // 13 and width 10, the load begins at byte 1, shifts left by 5 and counts the top 10 bits.
        w = __builtin_bswap64(w) << (start % 8);
        count += static_cast<uint32_t>(std::popcount(w >> (64 - take)));
        start += take;
        width -= take;
    }
    return count;
}

// A bit found in plane k stands for 2^k lines, so `shift` weights the count accordingly; a line
// counted directly has shift 0.
VQ_TWIN_LOOP(void, add_spans,
             (uint32_t* acc, const uint32_t* starts, const uint32_t* widths, size_t dst, const uint8_t* line,
              uint32_t shift),
             (acc, starts, widths, dst, line, shift))
{
    for (size_t i = 0; i < dst; ++i)
        acc[i] += span_bits(line, starts[i], widths[i]) << shift;
}

// Adds the carry words to the column counts, a plane at a time, in loops the compiler
// vectorizes, until no word carries any further.
VQ_TWIN_LOOP(void, ripple_carry, (uint64_t* __restrict planes, uint64_t* __restrict carry, size_t words, uint32_t count),
             (planes, carry, words, count))
{
    for (uint32_t k = 0; k < count; ++k) {
        uint64_t* __restrict plane = planes + k * words;
        uint64_t more = 0;
        for (size_t w = 0; w < words; ++w) {
            // The carry has to be taken before the plane changes. Adding a set bit to a column
            // holding 3 (planes 1, 1, 0) clears the first two planes and sets the third, which
            // gives 4.
            const uint64_t next = plane[w] & carry[w];
            plane[w] ^= carry[w];
            carry[w] = next;
            more |= next;
        }
        if (more == 0)
            break;
    }
}

}  // namespace

// Halves go up, for negative values too: 2.5 gives 3 and -2.5 gives -2.
int64_t nearest(double x)
{
    return static_cast<int64_t>(std::floor(x + 0.5));
}

std::unique_ptr<ScaleEngine> ScaleEngine::create(const Params& params)
{
    std::unique_ptr<ScaleEngine> engine(new (std::nothrow) ScaleEngine);
    if (!engine)
        return nullptr;
    // The vectors filled by build may throw when memory runs out; callers get null for that just
    // as for refused parameters.
    try {
        if (!engine->build(params))
            return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return engine;
}

bool ScaleEngine::build(const Params& p)
{
    // Factors below 1 would enlarge, and would make the whole-number factor n_ zero, which later
    // serves as a divisor through the areas.
    if (p.srcWidth <= 0 || p.srcHeight <= 0 || !std::isfinite(p.scaleX) || !std::isfinite(p.scaleY) ||
        p.scaleX < 1 || p.scaleY < 1 || p.step < 1)
        return false;
    srcWidth_ = p.srcWidth;
    srcHeight_ = p.srcHeight;
    bilevel_ = p.bilevel;
    invert_ = p.invert;
    sink_ = p.sink;
    sinkContext_ = p.sinkContext;
    scaleX_ = p.scaleX;
    scaleY_ = p.scaleY;

    // A remainder of source lines gets a row of its own. Unless the factor must stay whole, it is
    // then refitted so that the rows share the height evenly: 100 lines at 3 give 34 rows and a
    // factor of about 2.94.
    dstHeight_ = static_cast<int32_t>(std::ceil(srcHeight_ / scaleY_));
    if (!p.wholeFactor)
        scaleY_ = static_cast<double>(srcHeight_) / dstHeight_;
    step_ = bilevel_ ? p.step : 1;
    nextLine_ = step_ - 1;
    rowEnd_ = nearest(scaleY_) - 1;

    popcount_ = popcount_table();
    dstWidth_ = static_cast<int32_t>(std::ceil(srcWidth_ / scaleX_));
    // Factors with a counting path for whole pixel groups stay exact, and the last column is
    // padded with white. Others are refitted to the width: 1000 pixels at 3 give 334 columns of
    // about 2.994 pixels.
    const bool keep = p.wholeFactor && (scaleX_ == 1 || scaleX_ == 2 || scaleX_ == 4 || scaleX_ == 12 ||
                                        (is_whole(scaleX_) && std::fmod(scaleX_, 8) == 0));
    if (!keep)
        scaleX_ = static_cast<double>(srcWidth_) / dstWidth_;
    build_spans();
    accumulators_.assign(static_cast<size_t>(dstWidth_), 0);
    outputRow_.assign(static_cast<size_t>(dstWidth_), 0);

    size_t lineBytes;
    if (!bilevel_) {
        path_ = Path::Samples;
        lineBytes = static_cast<size_t>(srcWidth_);
    } else {
        n_ = static_cast<uint32_t>(scaleX_);
        m_ = std::max<uint32_t>(1, static_cast<uint32_t>(scaleY_) / static_cast<uint32_t>(step_));
        // Spans are n_ or n_ + 1 pixels wide and rows usually have m_ or m_ + 1 used lines; three
        // of the four products get a table, and complete_row divides for other areas. With n_ = 2
        // and m_ = 2 the areas are 4, 6 and 9, and 3 bits out of 6 give 127, or 128 inverted.
        const uint32_t areas[3] = {n_ * m_, (n_ + 1) * m_, (n_ + 1) * (m_ + 1)};
        for (int t = 0; t < 3; ++t) {
            grayTables_[t].resize(areas[t] + 1);
            for (uint32_t i = 0; i <= areas[t]; ++i) {
                const auto v = static_cast<uint8_t>(255ull * i / areas[t]);
                grayTables_[t][i] = invert_ ? static_cast<uint8_t>(255 - v) : v;
            }
        }
        // `reads` is the number of bytes the counting paths may touch, which can exceed the line
        // itself. A width of 100 at factor 24 gives 5 columns, so 120 pixels or 15 bytes are read;
        // with the slack below, the line takes 24 bytes.
        size_t reads = (static_cast<size_t>(srcWidth_) + 15) / 16 * 2;
        if (is_whole(scaleX_) && is_fixed_factor(scaleX_)) {
            path_ = Path::Fixed;
            wholeFactor_ = n_;
            reads = std::max(reads, (static_cast<size_t>(dstWidth_) * n_ + 7) / 8);
        } else if (is_whole(scaleX_) && std::fmod(scaleX_, 8) == 0) {
            path_ = Path::WholeBytes;
            wholeFactor_ = n_;
            reads = std::max(reads, static_cast<size_t>(dstWidth_) * (n_ / 8));
        } else {
            path_ = scaleX_ >= 26 ? Path::Combined : Path::Component;
            // The last span's load reaches 8 bytes past its byte.
            reads = std::max(reads, (static_cast<size_t>(srcWidth_) + 7) / 8 + 8);
        }
        // Whole 64-bit words and a 32-bit word of slack, so the paths never read past the line
        // and lines are added down a word at a time.
        lineBytes = (reads + 4 + 7) / 8 * 8;
        // Enough count bits for the lines of a row, at most 255 lines between two flushes;
        // rows of one line are counted as they come.
        const double rowLines = std::min(std::ceil(scaleY_ / step_) + 1, 255.0);
        // At scaleY 8 and step 1, 9 lines are allowed for, which takes 4 planes. When each row has
        // a single used line, no planes are made and feed counts the line directly.
        if (std::ceil(scaleY_ / step_) >= 2)
            planeCount_ = static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(rowLines)));
        planes_.assign(planeCount_ * (lineBytes / 8), 0);
        carry_.assign(planeCount_ > 0 ? lineBytes / 8 : 0, 0);
    }
    lineBuffer_.assign(lineBytes, 0);
    return true;
}

// Divides the source width into adjoining spans, one per output column. Ends are computed from the
// column index, so rounding errors do not add up: 10 pixels in 4 columns at 2.5 give widths 3, 2,
// 3, 2. The last span always reaches the last source pixel.
void ScaleEngine::build_spans()
{
    spanStarts_.assign(static_cast<size_t>(dstWidth_), 0);
    spanWidths_.assign(static_cast<size_t>(dstWidth_), 0);
    int64_t start = 0;
    for (int32_t i = 0; i < dstWidth_; ++i) {
        int64_t end = std::min<int64_t>(nearest((i + 1) * scaleX_) - 1, srcWidth_ - 1);
        if (i == dstWidth_ - 1)
            end = srcWidth_ - 1;
        end = std::max(end, start);  // never empty
        spanStarts_[static_cast<size_t>(i)] = static_cast<uint32_t>(start);
        spanWidths_[static_cast<size_t>(i)] = static_cast<uint32_t>(end - start + 1);
        start = end + 1;
        if (start >= srcWidth_ && i + 1 < dstWidth_) {
            // Only rounding could leave pixels without source: give them the last one.
            start = srcWidth_ - 1;
        }
    }
}

// Reads dstWidth_ times the factor in pixels, possibly beyond the source width, so `line` must be
// as long as lineBuffer_ or a plane and clear after the last pixel.
void ScaleEngine::accumulate_fixed(const uint8_t* line, uint32_t shift)
{
    uint32_t* acc = accumulators_.data();
    const auto count8 = [this](uint8_t b) { return static_cast<uint32_t>(popcount_[b]); };
    const size_t dst = static_cast<size_t>(dstWidth_);
    switch (wholeFactor_) {
    case 1:
        for (size_t i = 0; i < dst; ++i)
            acc[i] += ((line[i >> 3] >> (7 - (i & 7))) & 1u) << shift;
        break;
    case 2:
        for (size_t i = 0; i < dst; ++i)
            acc[i] += count8(static_cast<uint8_t>((line[i >> 2] >> (6 - 2 * (i & 3))) & 3u)) << shift;
        break;
    case 4:
        for (size_t i = 0; i < dst; ++i)
            acc[i] += count8(static_cast<uint8_t>((line[i >> 1] >> ((i & 1) ? 0 : 4)) & 15u)) << shift;
        break;
    case 12:
        // Two output pixels share three bytes: the first takes byte 0 and the high half of byte 1,
        // the second the low half and byte 2. An odd column count leaves the second one out.
        for (size_t i = 0; i < dst; i += 2) {
            const uint8_t* b = line + i / 2 * 3;
            acc[i] += (count8(b[0]) + count8(static_cast<uint8_t>(b[1] >> 4))) << shift;
            if (i + 1 < dst)
                acc[i + 1] += (count8(static_cast<uint8_t>(b[1] & 15u)) + count8(b[2])) << shift;
        }
        break;
    default: {
        // 8, 16, 24, 32 and every other multiple of 8: whole bytes per output pixel.
        const size_t bytes = wholeFactor_ / 8;
        const uint8_t* b = line;
        // With an even number of bytes, each table lookup covers 16 pixels instead of 8.
        if (bytes % 2 == 0) {
            for (size_t i = 0; i < dst; ++i) {
                uint32_t c = 0;
                for (size_t k = 0; k < bytes; k += 2, b += 2)
                    c += popcount_[load16(b)];
                acc[i] += c << shift;
            }
        } else {
            for (size_t i = 0; i < dst; ++i) {
                uint32_t c = 0;
                for (size_t k = 0; k < bytes; ++k, ++b)
                    c += popcount_[*b];
                acc[i] += c << shift;
            }
        }
        break;
    }
    }
}

void ScaleEngine::accumulate_spans(const uint8_t* line, uint32_t shift)
{
    add_spans(accumulators_.data(), spanStarts_.data(), spanWidths_.data(), static_cast<size_t>(dstWidth_), line,
              shift);
}

// Adds a line's bits (its first `bytes`, the rest white) to the column counts. Bits keep
// their columns, whatever the byte order.
void ScaleEngine::add_down(const uint8_t* line, size_t bytes)
{
    const size_t words = planes_.size() / planeCount_;
    uint64_t* carry = carry_.data();
    // A caller's line may be longer than a plane; the surplus is cut off.
    bytes = std::min(bytes, words * sizeof(uint64_t));
    std::memcpy(carry, line, bytes);
    std::memset(reinterpret_cast<uint8_t*>(carry) + bytes, 0, words * sizeof(uint64_t) - bytes);
    // The counts never outgrow the planes: they are flushed before.
    ripple_carry(planes_.data(), carry, words, planeCount_);
    // Four planes hold counts up to 15. A sixteenth line could carry out of the top plane and be
    // lost, so the flush comes right after the fifteenth.
    if (++linesDown_ == (1u << planeCount_) - 1)
        flush_down();
}

// Counts the spans of each plane with the plane's weight, and clears the counts. A column's
// count is at most linesDown_, so the planes above its highest bit are still clear.
void ScaleEngine::flush_down()
{
    if (linesDown_ == 0)
        return;
    const size_t words = planes_.size() / planeCount_;
    // After 5 lines, for instance, planes 0 to 2 are counted, with weights 1, 2 and 4.
    const auto used = static_cast<uint32_t>(std::bit_width(linesDown_));
    const size_t widthBytes = (static_cast<size_t>(srcWidth_) + 7) / 8;
    for (uint32_t k = 0; k < used; ++k) {
        uint64_t* plane = planes_.data() + k * words;
        if (std::none_of(plane, plane + words, [](uint64_t v) { return v != 0; }))
            continue;
        const uint8_t* counted = reinterpret_cast<const uint8_t*>(plane);
        // Lines from feed_words were added in native word order. Their bytes are put in pixel
        // order here, once per plane instead of once per line, and the bits past the width are
        // cleared at the same time.
        if (wordLines_) {
            uint8_t* to = lineBuffer_.data();
            for (size_t i = 0; i < words * 2; ++i) {
                uint32_t v;
                std::memcpy(&v, counted + 4 * i, 4);
                v = __builtin_bswap32(v);
                std::memcpy(to + 4 * i, &v, 4);
            }
            // Keeps the leading srcWidth_ % 8 bits of the last byte: for a width of 13 the mask is
            // 0xF8, five pixels.
            if (srcWidth_ % 8 != 0)
                to[widthBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (srcWidth_ % 8));
            std::fill(to + widthBytes, to + lineBuffer_.size(), uint8_t{0});
            counted = to;
        }
        accumulate(counted, k);
        std::fill(plane, plane + words, uint64_t{0});
    }
    linesDown_ = 0;
}

void ScaleEngine::accumulate(const uint8_t* line, uint32_t shift)
{
    switch (path_) {
    case Path::Samples: {
        uint32_t* acc = accumulators_.data();
        const uint8_t* s = line;
        // Spans adjoin, so one pointer can run through the line. The shift plays no part, because
        // sample lines do not go through the planes.
        for (size_t i = 0; i < accumulators_.size(); ++i) {
            uint32_t sum = 0;
            for (uint32_t k = spanWidths_[i]; k > 0; --k)
                sum += *s++;
            acc[i] += sum;
        }
        break;
    }
    case Path::Fixed:
    case Path::WholeBytes:
        accumulate_fixed(line, shift);
        break;
    case Path::Component:
    case Path::Combined:
        accumulate_spans(line, shift);
        break;
    }
}

// Turns the column sums into one output row, sends it, and sets up the next. Returns false when
// the sink answers 0; the row still counts as done.
bool ScaleEngine::complete_row()
{
    // Lines still held in the planes are missing from the accumulators until this call.
    flush_down();
    const size_t dst = static_cast<size_t>(dstWidth_);
    const uint32_t lines = static_cast<uint32_t>(linesInRow_);
    uint8_t* out = outputRow_.data();
    if (path_ == Path::Samples) {
        for (size_t i = 0; i < dst; ++i) {
            const auto v = static_cast<uint8_t>(accumulators_[i] / (spanWidths_[i] * lines));
            out[i] = invert_ ? static_cast<uint8_t>(255 - v) : v;
        }
    } else {
        const uint32_t areas[3] = {n_ * m_, (n_ + 1) * m_, (n_ + 1) * (m_ + 1)};
        const bool whole = path_ == Path::Fixed || path_ == Path::WholeBytes;
        const std::vector<uint8_t>* wholeTable = whole && lines == m_ ? &grayTables_[0] : nullptr;
        for (size_t i = 0; i < dst; ++i) {
            // For whole factors the last column keeps its full area, so absent pixels count as
            // white: at width 100 and factor 24 it has 4 source pixels but is divided by 24 per
            // line.
            const uint32_t area = (whole ? n_ : spanWidths_[i]) * lines;
            const std::vector<uint8_t>* table = wholeTable;
            if (!whole)
                table = area == areas[0] ? &grayTables_[0]
                        : area == areas[1] ? &grayTables_[1]
                        : area == areas[2] ? &grayTables_[2]
                                           : nullptr;
            // Keeps the table index within its range and the result at 255 or less.
            const uint32_t count = std::min(accumulators_[i], area);
            if (table) {
                out[i] = (*table)[count];
            } else {
                const auto v = static_cast<uint8_t>(255ull * count / area);
                out[i] = invert_ ? static_cast<uint8_t>(255 - v) : v;
            }
        }
    }
    int goOn = 1;
    // Rows past the computed height, from surplus lines, are not sent.
    if (rowsDone_ < dstHeight_ && sink_)
        goOn = sink_(rowsDone_, dstWidth_, out, sinkContext_);
    std::fill(accumulators_.begin(), accumulators_.end(), 0u);
    ++rowsDone_;
    linesInRow_ = 0;
    nextLine_ = lineCounter_ + step_;
    rowEnd_ = nearest((rowsDone_ + 1) * scaleY_) - 1;
    return goOn != 0;
}

// Takes the next source line with its first pixel in bit 7, or one byte per sample. Returns 0 when
// the sink wants no more rows, else 1.
int ScaleEngine::feed(const uint8_t* line)
{
    // Lines between the used ones only advance the counter; their data is not read.
    if (lineCounter_ < nextLine_) {
        ++lineCounter_;
        return 1;
    }
    nextLine_ += step_;
    ++linesInRow_;
    const uint8_t* data = line;
    if (bilevel_) {
        // Bits beyond the width count as white whatever the caller left there.
        const size_t bytes = (static_cast<size_t>(srcWidth_) + 7) / 8;
        // feed_words passes lineBuffer_ itself after filling it, and memcpy must not copy a buffer
        // onto itself.
        if (line != lineBuffer_.data())
            std::memcpy(lineBuffer_.data(), line, bytes);
        if (srcWidth_ % 8 != 0)
            lineBuffer_[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (srcWidth_ % 8));
        // The counting paths read beyond the width, and the buffer may hold remains of earlier
        // work.
        std::fill(lineBuffer_.begin() + static_cast<std::ptrdiff_t>(bytes), lineBuffer_.end(), uint8_t{0});
        data = lineBuffer_.data();
    }
    if (planeCount_ > 0)
        add_down(data, lineBuffer_.size());
    else
        accumulate(data, 0);
    return end_line() ? 1 : 0;
}

// Takes a line of native 32-bit words with the first pixel in the top bit. Where planes are in use
// the words are added as they are, and the swap is left to flush_down.
int ScaleEngine::feed_words(const uint32_t* line, size_t words)
{
    if (!bilevel_ || planeCount_ == 0 || !line || lineCounter_ < nextLine_) {
        // Lines skipped, and lines counted on their own, go as bytes.
        if (line && lineCounter_ >= nextLine_ && bilevel_) {
            uint8_t* to = lineBuffer_.data();
            const size_t n = std::min(words, lineBuffer_.size() / 4);
            for (size_t i = 0; i < n; ++i) {
                const uint32_t w = __builtin_bswap32(line[i]);
                std::memcpy(to + 4 * i, &w, 4);
            }
            return feed(to);
        }
        return feed(reinterpret_cast<const uint8_t*>(line));
    }
    nextLine_ += step_;
    ++linesInRow_;
    // This marks the whole engine and is not reset by complete_row, so an engine with planes must
    // be fed through either feed or feed_words, not both by turns.
    wordLines_ = true;
    add_down(reinterpret_cast<const uint8_t*>(line), words * 4);
    return end_line() ? 1 : 0;
}

// After a used line: the row it completes goes out.
bool ScaleEngine::end_line()
{
    bool ok = true;
    if (lineCounter_ >= rowEnd_)
        ok = complete_row();
    // Counted up only now because complete_row needs the index of the current line.
    ++lineCounter_;
    return ok;
}

// Completes the rows that the lines fed so far have left open, so that the sink gets dstHeight_
// rows even from a short image.
int ScaleEngine::finish()
{
    bool ok = true;
    while (rowsDone_ < dstHeight_) {
        rowEnd_ = lineCounter_;
        // A row without any line would divide by zero. Counted as one line with empty sums, it
        // comes out as 0, or as 255 when inverted.
        if (linesInRow_ == 0)
            linesInRow_ = 1;
        // complete_row stands first so that it runs for each remaining row, even after the sink
        // has answered 0.
        ok = complete_row() && ok;
    }
    return ok ? 1 : 0;
}

namespace {
// The limit also keeps the conversion of the ratio to int32_t in range.
constexpr double MAX_REDUCTION = 1 << 24;
}  // namespace

std::unique_ptr<Scaler> Scaler::create(const ImageInfo& source, ImageInfo* target, double targetResolution,
                                       bool wholeFactor, ScaleSink sink, void* sinkContext)
{
    // Written as a negation so that a NaN resolution is refused too.
    if (!(targetResolution > 0) || source.xResolution <= 0 || source.width <= 0 || source.height <= 0 ||
        (source.bits != 1 && source.bits != 8))
        return nullptr;
    // A view finer than its page is made at the page's own resolution; a reduction no page
    // could need (a job's resolution near zero) is refused.
    const double ratio = std::max(1.0, source.xResolution / targetResolution);
    if (ratio > MAX_REDUCTION)
        return nullptr;
    int32_t factor;
    // Ratios from 6 up go to the nearest multiple of 8: 11.9 gives 8 and 12 gives 16. The factor
    // is used only for bilevel images with wholeFactor set; others keep the exact ratio.
    if (ratio < 1.5)
        factor = 1;
    else if (ratio < 3)
        factor = 2;
    else if (ratio < 6)
        factor = 4;
    else
        factor = static_cast<int32_t>(ratio + 4) / 8 * 8;
    const bool bilevel = source.bits == 1;
    const bool whole = bilevel && wholeFactor;
    const double scale = whole ? factor : ratio;
    int32_t step = 1;
    // At scale 8, medium quality uses every fourth line, two per row, and fast quality one line
    // per row. Small scales would round to 0, hence the lower bound of 1. The engine ignores the
    // step for 8-bit images.
    if (source.viewQuality == QUALITY_MEDIUM)
        step = static_cast<int32_t>(scale * 0.5);
    else if (source.viewQuality == QUALITY_FAST)
        step = static_cast<int32_t>(scale);
    step = std::max(step, 1);

    ScaleEngine::Params p;
    p.srcWidth = source.width;
    p.srcHeight = source.height;
    p.scaleX = p.scaleY = scale;
    p.bilevel = bilevel;
    p.wholeFactor = whole;
    p.step = step;
    p.sink = sink;
    p.sinkContext = sinkContext;
    std::unique_ptr<Scaler> scaler(new (std::nothrow) Scaler);
    if (!scaler)
        return nullptr;
    scaler->engine_ = ScaleEngine::create(p);
    if (!scaler->engine_)
        return nullptr;
    scaler->source_ = source;
    const bool planes = source.layout == LAYOUT_PRESEPARATED || source.layout == LAYOUT_PLANAR;
    // In these two layouts wordsPerLine spans four planes, and one call to feed delivers a line of
    // a single plane.
    scaler->sourceWords_ = bilevel && planes ? source.wordsPerLine / 4 : source.wordsPerLine;
    // feed relies on the line holding all pixels, 32 to a word here and 4 to a word for samples.
    // The product is formed in 64 bits so that it cannot overflow.
    if (bilevel && static_cast<int64_t>(scaler->sourceWords_) * 32 < source.width)
        return nullptr;
    if (!bilevel && static_cast<int64_t>(scaler->sourceWords_) * 4 < source.width)
        return nullptr;

    // Resolutions and margins shrink by the requested scale, while width and height come from the
    // engine, which rounds them up.
    const auto reduce = [scale](int32_t v) { return static_cast<int32_t>(std::floor(v / scale + 0.5)); };
    ImageInfo t = source;
    t.width = scaler->engine_->dstWidth();
    t.height = scaler->engine_->dstHeight();
    t.samples = 1;
    t.bits = 8;
    t.layout = LAYOUT_CHUNKY;
    t.xResolution = reduce(source.xResolution);
    t.yResolution = reduce(source.yResolution);
    t.leftMargin = reduce(source.leftMargin);
    t.rightMargin = reduce(source.rightMargin);
    t.topMargin = reduce(source.topMargin);
    t.bottomMargin = reduce(source.bottomMargin);
    // Rows are padded to whole 32-bit words: a width of 334 takes 84 words.
    t.wordsPerLine = (t.width + 3) / 4;
    t.rowsPerBand = t.height;
    // Written only on success, so a refused image leaves the caller's structure as it was.
    if (target)
        *target = t;
    return scaler;
}

int Scaler::feed(const uint32_t* line)
{
    // Samples are bytes in memory order and need no swap; bilevel words do.
    if (source_.bits != 1)
        return engine_->feed(reinterpret_cast<const uint8_t*>(line));
    return engine_->feed_words(line, static_cast<size_t>(sourceWords_));
}

int Scaler::finish()
{
    return engine_->finish();
}

}  // namespace vq::sheetbank
