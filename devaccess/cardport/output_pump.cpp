// The output pump: DriverStartPage prepares a page (fill blocks, expansion blocks, write
// slots), OutputIdle writes pre-raster, top margin, image bands widened to pw, bottom margin
// and post-raster lines, never waiting: it collects completed writes and issues new ones
// while the window allows.
#include "devaccess/cardport/card_log.h"
#include "devaccess/cardport/card_state.h"
#include "devaccess/cardport/cardport.h"
#include "devaccess/cardport/usb_transport.h"
#include "platform/system_error.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace p = vq::platform;
namespace d = vq::devaccess;
using namespace vq::cardport;

namespace {

void log_line(void*, const char* line)
{
    card_log(3, "%s", line);
}

bool is_fill(int kind)
{
    return kind == KIND_PRE || kind == KIND_TOP || kind == KIND_BOTTOM || kind == KIND_POST;
}

FillBlock* fill_of(PageState& pg, int kind)
{
    switch (kind) {
    case KIND_PRE: return &pg.pre;
    case KIND_TOP: return &pg.top;
    case KIND_BOTTOM: return &pg.bottom;
    case KIND_POST: return &pg.post;
    default: return nullptr;
    }
}

// A fill block of at most 128 KB of whole lines (at least one); false when it cannot be had.
bool make_fill(FillBlock& fill, int32_t lines, int32_t pw8, uint8_t colour)
{
    const int64_t want = std::min<int64_t>(int64_t{lines} * pw8, MAX_FILL_BLOCK);
    const size_t bytes = static_cast<size_t>(std::max<int64_t>(want, pw8));
    try {
        fill.block.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    fill.lines = static_cast<int32_t>(bytes / static_cast<size_t>(pw8));
    std::memset(fill.block.data(), colour, bytes);
    return true;
}

// The pad bits at the end of an image line take the right fill. The mask's low bits are the
// line's last pixels, so the word is taken in pixel (big-endian) order.
void apply_pad(const PageState& pg, uint8_t* word_end)
{
    if (!pg.padMask)
        return;
    uint8_t* w = word_end - 4;
    uint32_t v = (uint32_t{w[0]} << 24) | (uint32_t{w[1]} << 16) | (uint32_t{w[2]} << 8) | w[3];
    v = (v & ~pg.padMask) | (pg.rightFill & pg.padMask);
    w[0] = static_cast<uint8_t>(v >> 24);
    w[1] = static_cast<uint8_t>(v >> 16);
    w[2] = static_cast<uint8_t>(v >> 8);
    w[3] = static_cast<uint8_t>(v);
}

// One output line of pw / 8 bytes: left fill (or source skipped), image, right fill. The
// line may be built over its own source, as long as it starts no later than the source.
void build_line(const PageState& pg, const uint8_t* src, int32_t srcLen, uint8_t* dst)
{
    const int32_t pw8 = pg.params.pw / 8;
    int32_t pos = std::clamp(pg.left8, 0, pw8);
    std::memset(dst, pg.params.leftMarginColor, static_cast<size_t>(pos));
    const int32_t srcOff = pg.left8 < 0 ? -pg.left8 : 0;
    const int32_t c = std::max(0, std::min({pg.copyWidth, pw8 - pos, srcLen - srcOff}));
    std::memmove(dst + pos, src + srcOff, static_cast<size_t>(c));
    pos += c;
    // Only a copy that reaches the source line's end carries its pad bits.
    if (c >= 4 && srcOff + c == srcLen)
        apply_pad(pg, dst + pos);
    std::memset(dst + pos, pg.params.rightMarginColor, static_cast<size_t>(pw8 - pos));
}

// Issues one write of `bytes` (`lines` card lines) from `buffer`, kept a multiple of 8 bytes
// and 8-byte aligned through the slot's staging buffer; the last write of the page sends a
// carried word padded with the right fill. `ringLines` are counted consumed, and
// `imagedLines` of them imaged, when it completes.
bool write_block(PageState& pg, const uint8_t* buffer, uint32_t bytes, int kind, int32_t lines, int32_t ringLines = 0,
                 int32_t imagedLines = 0)
{
    CardState& s = state();
    Slot& slot = *s.slots[static_cast<size_t>(pg.nextSlot)];
    const bool last = pg.params.ph - lines <= 0;
    const uint8_t* src = buffer;
    uint32_t n = bytes;
    uint8_t* stage = slot.aligned;
    if (pg.carry) {
        std::memcpy(stage, pg.carried, 4);
        if (n % 8 != 0 || last) {
            std::memcpy(stage + 4, src, n);
            n += 4;
            pg.carry = false;
        } else {
            std::memcpy(stage + 4, src, n - 4);
            std::memcpy(pg.carried, src + n - 4, 4);
        }
        src = stage;
    } else if (n % 8 == 4 && reinterpret_cast<uintptr_t>(src) % 8 == 0 && !last) {
        // Aligned lines go to the card from where they are; only the odd word waits.
        n -= 4;
        std::memcpy(pg.carried, src + n, 4);
        pg.carry = true;
    } else if (n % 8 != 0 || reinterpret_cast<uintptr_t>(src) % 8 != 0) {
        if (src != stage)
            std::memcpy(stage, src, n);
        src = stage;
        if (n % 8 != 0 && !last) {
            n -= 4;
            std::memcpy(pg.carried, stage + n, 4);
            pg.carry = true;
        }
    }
    if (n % 8 != 0) {  // the page's last write: pad to the 8-byte unit
        std::memcpy(stage + n, &pg.rightFill, 4);
        n += 4;
    }
    slot.bytes = n;
    slot.kind = kind;
    slot.lines = lines;
    slot.ringLines = ringLines;
    slot.imagedLines = imagedLines;
    slot.block = kind == KIND_EXPANSION ? static_cast<int32_t>((buffer - pg.expansion.data()) / pg.expansionSize) : -1;
    if (slot.block >= 0)
        pg.expansionBusy[static_cast<size_t>(slot.block)] = 1;
    uint32_t r = p::ERROR_IO_PENDING;
    if (s.data) {
        r = s.data->write(src, n, slot.overlapped);
    } else {
        // A fill block is one byte repeated, which no transfer mode changes; it may also be
        // in flight still, so it is left alone.
        if (!is_fill(kind) || src == stage)
            usb_convert_block(const_cast<uint8_t*>(src), n, usb_transfer_mode());
        slot.overlapped.event.reset();
        slot.usbError = p::ERROR_SUCCESS;
        if (!UsbWriteFile(src, n, &slot))
            r = p::ERROR_GEN_FAILURE;
    }
    ++pg.inFlight;
    pg.linesInFlight += lines;
    if (is_fill(kind))
        ++pg.marginInFlight;
    // A write that completes at once has done its job: it is collected like the others.
    if (r != p::ERROR_IO_PENDING && r != p::ERROR_SUCCESS) {
        log_system_error(1, "OutputBlock(1)", r);
        return false;
    }
    ++pg.issued;
    pg.nextSlot = (pg.nextSlot + 1) % pg.slotCount;
    return true;
}

// Collects completed writes, oldest first, without waiting. False when one failed.
bool collect(PluginContext* ctx, PageState& pg)
{
    CardState& s = state();
    while (pg.issued > 0) {
        Slot& slot = *s.slots[static_cast<size_t>(pg.collectIndex)];
        if (!slot.overlapped.event.is_set())
            break;
        uint32_t bytes = 0;
        const uint32_t error = s.data ? s.data->result(slot.overlapped, &bytes, false) : slot.usbError;
        pg.collectIndex = (pg.collectIndex + 1) % pg.slotCount;
        --pg.issued;
        --pg.inFlight;
        pg.linesInFlight -= slot.lines;
        const int kind = slot.kind;
        slot.kind = KIND_UNUSED;
        if (slot.block >= 0 && static_cast<size_t>(slot.block) < pg.expansionBusy.size())
            pg.expansionBusy[static_cast<size_t>(slot.block)] = 0;
        if (FillBlock* fill = fill_of(pg, kind)) {
            fill->pending = std::max(0, fill->pending - slot.lines);
            --pg.marginInFlight;
        } else if (kind == KIND_IMAGE || kind == KIND_EXPANSION) {
            // Exactly the band's lines: counting ahead would free a band still being written.
            ctx->linesConsumed += slot.ringLines;
            ctx->linesImaged += slot.imagedLines;
        } else {
            card_log(4, "WHY AM I HERE!?!");
        }
        // A write the card failed is a failed page, not lines imaged.
        if (error != p::ERROR_SUCCESS) {
            log_system_error(1, "OutputIdle", error);
            return false;
        }
    }
    return true;
}

// Whether m lines widened in place behind the k lines taken into an expansion block can
// start 4 bytes into the band: every line still ends before the next source line starts,
// and its left fill before its own. Both bounds are linear in the line, so its first and
// last are enough.
bool carried_word_fits(const PageState& pg, int32_t srcLen, int32_t k, int32_t m)
{
    const int64_t pw8 = pg.params.pw / 8;
    if (pw8 <= 4)
        return false;
    const int64_t left = std::clamp<int64_t>(pg.left8, 0, pw8);
    for (const int64_t j : {int64_t{0}, int64_t{m} - 1}) {
        const int64_t source = (k + j) * int64_t{srcLen};
        if (4 + j * pw8 + left > source || 4 + (j + 1) * pw8 > source + srcLen)
            return false;
    }
    return true;
}

// Prepares a band of n lines for writing; the bytes to write from *start, 0 for none, or
// -1 when an expansion write failed. The band's last write frees its lines: *ringLines and
// *imaged are for the image write (the expansion write carries them when none follows).
// Lines past the page's clip are taken but not imaged.
int64_t prepare_band(PluginContext* ctx, PageState& pg, uint8_t* band, int32_t n, uint8_t** start, int32_t* ringLines,
                     int32_t* imaged)
{
    const int32_t srcLen = ctx->pageRecord->DataWidth / 8;
    const int32_t pw8 = pg.params.pw / 8;
    uint8_t* src = band;
    if (pg.params.topMargin < 0 && n > 0) {
        const int32_t drop = std::min(n, -pg.params.topMargin);
        src += static_cast<size_t>(drop) * static_cast<size_t>(srcLen);
        n -= drop;
        ctx->linesConsumed += drop;
        ctx->linesImaged += drop;
        pg.params.topMargin += drop;
        card_log(4, "TOSSING %d lines; %d bytes of %d", drop, drop * srcLen, ctx->linesPerBand * srcLen);
    }
    *start = src;
    *ringLines = 0;
    *imaged = 0;
    if (n <= 0)
        return 0;
    int64_t result;
    int32_t kk = 0;
    if (pg.params.leftMargin == 0 && pg.params.rightMargin == 0) {
        for (int32_t i = 0; i < n; ++i)
            apply_pad(pg, src + static_cast<size_t>(i + 1) * static_cast<size_t>(srcLen));
        result = std::min(int64_t{n} * srcLen, int64_t{std::max(pg.params.ph, 0)} * pw8);
    } else {
        int32_t k = 0;
        if ((pg.left8 > 0 || pw8 > srcLen) && pg.expansionBlocks > 0) {
            k = std::min(n, pg.expansionLines);
            uint8_t* block = pg.expansion.data() + static_cast<size_t>(pg.expansionNext) * pg.expansionSize;
            pg.expansionNext = (pg.expansionNext + 1) % pg.expansionBlocks;
            for (int32_t i = 0; i < k; ++i)
                build_line(pg, src + static_cast<size_t>(i) * srcLen, srcLen, block + static_cast<size_t>(i) * pw8);
            kk = std::min(k, std::max(pg.params.ph, 0));
            if (kk > 0) {
                // A band that goes whole into the block (or whose rest lies past the clip)
                // is counted when the block is written.
                const bool whole = k == n || pg.params.ph - kk <= 0;
                if (!write_block(pg, block, static_cast<uint32_t>(kk) * pw8, KIND_EXPANSION, kk, whole ? n : 0,
                                 whole ? kk : 0))
                    return -1;
                pg.params.ph -= kk;
            }
        }
        // The lines taken out above leave room for the rest to grow in place: each wider
        // line ends before the next source line starts, and its left fill before its own.
        // A word carried from the last write goes in front of them, so that they need no
        // copy to stay in the card's units.
        const int32_t m = n - k;
        const int32_t front = pg.carry && k > 0 && m > 0 && carried_word_fits(pg, srcLen, k, m) ? 4 : 0;
        for (int32_t j = 0; j < m; ++j)
            build_line(pg, src + static_cast<size_t>(k + j) * srcLen, srcLen,
                       src + front + static_cast<size_t>(j) * pw8);
        result = std::min(int64_t{m} * pw8, int64_t{std::max(pg.params.ph, 0)} * pw8);
        if (front && result > 0) {
            std::memcpy(src, pg.carried, 4);
            pg.carry = false;
            result += front;
        }
    }
    if (result > 0) {
        *ringLines = n;
        *imaged = kk + static_cast<int32_t>(result / pw8);
    }
    return result;
}

// A page clipped to the device's length has all its lines on the card before the ring is
// through: the lines past the clip are consumed as they come, once no write of an earlier
// band is left in flight, so the ring keeps moving and the page can end.
void consume_past_clip(PluginContext* ctx, PageState& pg)
{
    if (pg.params.ph > 0 || pg.issued > 0 || ctx->linesConsumed >= ctx->linesDelivered)
        return;
    const int32_t n = ctx->linesDelivered - ctx->linesConsumed;
    card_log(4, "Clipped %d lines past the page's length", n);
    ctx->linesConsumed = ctx->linesDelivered;
    pg.linesTaken = ctx->linesDelivered;
}

// The fill feeds: false when a write failed; *full when the window stopped them.
bool pump_fill(PageState& pg, int32_t& count, FillBlock& fill, int kind, bool marginLimit, bool* full)
{
    const int32_t pw8 = pg.params.pw / 8;
    while (count > 0) {
        if (pg.inFlight >= pg.window || (marginLimit && pg.marginInFlight >= MAX_MARGIN_WRITES)) {
            *full = true;
            return true;
        }
        const int32_t n = std::min(count, fill.lines);
        if (!write_block(pg, fill.block.data(), static_cast<uint32_t>(n) * pw8, kind, n, 0))
            return false;
        fill.pending += n;
        count -= n;
        pg.params.ph -= n;
    }
    return true;
}

}  // namespace

extern "C" {

int32_t DriverStartPage(PluginContext* ctx, PageImageParams* pip)
{
    CardState& s = state();
    release_page();
    if (!ctx || !pip || !ctx->pageRecord || !ctx->bandTable || ctx->bandCount < 1 || ctx->linesPerBand < 1 ||
        (!s.data && !usb_attached())) {
        card_log(0, "[cardport]: DriverStartPage without an open card, a page or its bands");
        return d::DRV_START_FAILED;
    }
    auto page = std::make_unique<PageState>();
    PageState& pg = *page;
    std::memcpy(&pg.params, pip, sizeof pg.params);
    d::PageImageParams& pp = pg.params;
    const vq::plugin::PageRecord& rec = *ctx->pageRecord;
    pg.negate = d::apply_negation_and_burnout(pp, rec.ImageNegate != 0, false, log_line);
    const int32_t dw = rec.DataWidth;
    const int32_t pw8 = pp.pw / 8;
    const int32_t lpb = ctx->linesPerBand;
    if (pw8 < 4 || pp.pw % 32 != 0 || dw < 32 || dw % 32 != 0) {
        card_log(0, "[cardport]: DriverStartPage: pw %d and data width %d must be multiples of 32", pp.pw, dw);
        return d::DRV_START_FAILED;
    }

    pg.rightFill = 0x01010101u * pp.rightMarginColor;
    if (rec.ImageWidth < dw) {
        const int32_t n = (dw - rec.ImageWidth) % 32;
        pg.padMask = n ? (1u << n) - 1 : 0;
    }
    card_log(4, "dwPadMask[0x%08x], right8(%d)", pg.padMask, pp.rightMargin / 8);

    const uint8_t invert = pg.negate ? 0xFF : 0x00;
    struct Feed {
        int32_t* count;
        FillBlock* fill;
        uint8_t colour;
        const char* warning;
        int level;
        const char* allocated;
    } feeds[] = {
        {&pp.preRaster, &pg.pre, static_cast<uint8_t>(pp.preRasterColor ^ invert),
         "Warning: Failed to allocate memory for a pre-page feed", 1, nullptr},
        {&pp.topMargin, &pg.top, pp.topMarginColor, "Warning: Failed to allocate memory for a top margin feed", 0,
         "[cardport] TopMargin allocation: %ld bytes"},
        {&pp.bottomMargin, &pg.bottom, pp.bottomMarginColor,
         "Warning: Failed to allocate memory for a bottom margin feed", 0,
         "[cardport] BottomMargin allocation: %ld bytes"},
        {&pp.postRaster, &pg.post, static_cast<uint8_t>(pp.postRasterColor ^ invert),
         "Warning: Failed to allocate memory for a post-page feed", 1, nullptr},
    };
    for (auto& f : feeds) {
        if (*f.count < 1)
            continue;
        if (!make_fill(*f.fill, *f.count, pw8, f.colour)) {
            card_log(f.level, "%s", f.warning);
            *f.count = 0;
            continue;
        }
        if (f.allocated)
            card_log(3, f.allocated, static_cast<long>(f.fill->block.size()));
    }

    // Never a window of 0: one band alone still needs a write in flight.
    const int32_t ringWindow = std::max(1, 2 * ctx->bandCount - 2);
    pg.window = pp.maxOutstanding < 1 || pp.maxOutstanding > ringWindow ? ringWindow : pp.maxOutstanding;
    int32_t slots = pg.window + 5;

    if (pp.leftMargin > 0 || dw < pp.pw) {
        card_log(3, "[cardport]: AUX buffers: lM(%d) pw(%d) dW(%d) rM(%d)", pp.leftMargin, pp.pw, dw, pp.rightMargin);
        int64_t blocks = std::min<int64_t>(ctx->bandCount, rec.ImageHeight / lpb + 1);
        int64_t size;
        if (dw < pp.pw) {
            size = (int64_t{pp.pw - dw} * lpb + 2 * int64_t{pp.pw}) / 8;
            card_log(3, "Defaults: auxBlockSize: %d; m_nAuxBlocks: %d; d_linesperband: %d; d_maxbands: %d",
                     static_cast<int>(size), static_cast<int>(blocks), lpb, ctx->bandCount);
        } else {
            size = 2 * int64_t{pp.pw} / 8;
        }
        int64_t total = blocks * size;
        const int64_t limit = std::min<int64_t>(pp.maxMarginBuffer, int64_t{dw / 8} * ctx->bandCount * lpb);
        if (limit < total) {
            total = limit;
            blocks = limit / size;
            card_log(1, "Reduced number of AuxBlocks to %d", static_cast<int>(blocks));
            if (blocks < 2) {
                if (pp.maxMarginBuffer != d::DEFAULT_MAX_MARGIN_BUFFER || blocks != 1)
                    return d::DRV_TOO_MUCH_MARGIN;
                blocks = 2;
                total = 2 * size;
                card_log(1, "Using 2 AuxBlocks, overriding default Max Margin Buffer space with %d",
                         static_cast<int>(total));
            }
            pg.window = static_cast<int32_t>(2 * blocks - 2);
            slots = static_cast<int32_t>(2 * blocks + 3);
        }
        try {
            pg.expansion.assign(static_cast<size_t>(total), 0);
        } catch (const std::bad_alloc&) {
            card_log(0, "Warning: Failed to allocate memory for margin expansion");
            return d::DRV_START_FAILED;
        }
        pg.expansionBlocks = static_cast<int32_t>(blocks);
        pg.expansionBusy.assign(static_cast<size_t>(blocks), 0);
        pg.expansionSize = static_cast<int32_t>(size);
        pg.expansionLines = static_cast<int32_t>(size / pw8);
        card_log(3, "[cardport]: auxBase: %p, aBS(%d) nAB(%d) total(%d)", static_cast<void*>(pg.expansion.data()),
                 pg.expansionSize, pg.expansionBlocks, static_cast<int>(total));
    }
    card_log(3, "[cardport]: pip->maxOutstanding=%ld, m_nBuffers=%ld", static_cast<long>(pg.window),
             static_cast<long>(slots));

    pg.left8 = pp.leftMargin / 8;
    pg.right8 = pp.rightMargin / 8;
    pg.copyWidth = dw / 8 + std::min(pg.left8, 0) + std::min(pg.right8, 0);
    if (pg.copyWidth < 1) {
        card_log(0, "Error: negative margins nix image, dW8(%d) lm8(%d) rm8(%d)", dw / 8, pg.left8, pg.right8);
        pg.left8 = std::max(pg.left8, 0);
        pg.right8 = std::max(pg.right8, 0);
        pg.copyWidth = dw / 8;
    }

    // Staging big enough for the largest write after a carried word: an image band, an
    // expansion block or a fill block, plus the carried word, the last pad and alignment.
    size_t largest = static_cast<size_t>(std::max(pw8 + 1, dw / 8 + 1)) * static_cast<size_t>(lpb);
    for (const FillBlock* f : {&pg.pre, &pg.top, &pg.bottom, &pg.post})
        largest = std::max(largest, f->block.size());
    largest = std::max(largest, static_cast<size_t>(pg.expansionSize));
    const size_t stagingSize = largest + 16;
    if (s.stagingSize < stagingSize || s.slots.size() < static_cast<size_t>(slots)) {
        // The slots of earlier pages are too few or too small: all are made anew, once.
        release_slots();
        for (int32_t i = 0; i < slots; ++i) {
            auto slot = std::make_unique<Slot>();
            slot->staging.reset(new (std::nothrow) uint8_t[stagingSize + 8]);
            if (!slot->staging) {
                card_log(2, "GlobalAlloc failed on %d bytes, after %d buffers (of %d)", static_cast<int>(stagingSize),
                         i, slots);
                log_system_error(2, "GlobalAlloc(2): Alignment buffer allocation", p::ERROR_NOT_ENOUGH_MEMORY);
                release_slots();
                return d::DRV_START_FAILED;
            }
            const auto base = reinterpret_cast<uintptr_t>(slot->staging.get());
            slot->aligned = slot->staging.get() + ((8 - base % 8) % 8);
            s.slots.push_back(std::move(slot));
        }
        s.stagingSize = stagingSize;
    }
    pg.slotCount = slots;

    card_log(3, "[cardport]: DriverStartPage");
    card_log(3, "[cardport]: Page Image Parameters:");
    card_log(3, " leftMargin:  \t%d\tlm(%d)", pp.leftMargin, pp.lm);
    card_log(3, " rightMargin: \t%d\trm(%d)", pp.rightMargin, pp.rm);
    card_log(3, " topMargin:   \t%d\ttm(%d)", pp.topMargin, pp.tm);
    card_log(3, " bottomMargin:\t%d\tbm(%d)", pp.bottomMargin, pp.bm);
    card_log(3, " preRaster:   \t%d", pp.preRaster);
    card_log(3, " postRaster:  \t%d", pp.postRaster);
    card_log(3, " printWidth:  \t%d\tpw(%d)", pp.printWidth, pp.pw);
    card_log(3, " printHeight: \t%d\tph(%d)", pp.printHeight, pp.ph);
    card_log(3, " maxWidth:    \t%d", pp.maxWidth);
    card_log(3, " maxHeight:   \t%d", pp.maxHeight);
    usb_size_queue(slots);
    s.page = std::move(page);
    return 0;
}

int32_t OutputIdle(PluginContext* ctx, uint32_t* deviceErrorBits)
{
    if (deviceErrorBits)
        *deviceErrorBits = 0;
    CardState& s = state();
    if (!ctx || !s.page || (!s.data && !usb_attached()) || !ctx->pageRecord)
        return 0;
    PageState& pg = *s.page;
    if (!collect(ctx, pg))
        return d::DRV_WRITE_FAULT;
    bool full = false;
    if (!pump_fill(pg, pg.params.preRaster, pg.pre, KIND_PRE, true, &full))
        return d::DRV_WRITE_FAULT;
    if (full)
        return 0;
    if (!pump_fill(pg, pg.params.topMargin, pg.top, KIND_TOP, true, &full))
        return d::DRV_WRITE_FAULT;
    if (full)
        return 0;

    const int32_t pw8 = pg.params.pw / 8;
    for (;;) {
        const int32_t available = ctx->linesDelivered - pg.linesTaken;
        if (available <= 0 || pg.params.ph <= 0)
            break;
        if (pg.inFlight >= pg.window)
            return 0;
        // A block whose write is still pending is not built over: with bands that go
        // whole into their blocks, the window alone would let that happen.
        if (pg.expansionBlocks > 0 && pg.expansionBusy[static_cast<size_t>(pg.expansionNext)])
            return 0;
        auto* band = static_cast<uint8_t*>(ctx->bandTable[pg.nextBand]);
        const int32_t n = std::min(ctx->linesPerBand, available);
        uint8_t* start = nullptr;
        int32_t ringLines = 0, imaged = 0;
        const int64_t bytes = prepare_band(ctx, pg, band, n, &start, &ringLines, &imaged);
        if (bytes < 0)
            return d::DRV_WRITE_FAULT;
        if (bytes == 0) {
            card_log(4, "Skipped %d bytes", n * ctx->pageRecord->DataWidth / 8);
        } else {
            const auto lines = static_cast<int32_t>(bytes / pw8);
            if (!write_block(pg, start, static_cast<uint32_t>(bytes), KIND_IMAGE, lines, ringLines, imaged))
                return d::DRV_WRITE_FAULT;
            pg.params.ph -= lines;
        }
        pg.linesTaken += n;
        pg.nextBand = (pg.nextBand + 1) % ctx->bandCount;
    }
    consume_past_clip(ctx, pg);
    if (ctx->linesDelivered < ctx->pageRecord->ImageHeight)
        return 0;
    if (!pump_fill(pg, pg.params.bottomMargin, pg.bottom, KIND_BOTTOM, false, &full))
        return d::DRV_WRITE_FAULT;
    if (full)
        return 0;
    if (!pump_fill(pg, pg.params.postRaster, pg.post, KIND_POST, true, &full))
        return d::DRV_WRITE_FAULT;
    if (!full && pg.issued == 0 && pg.params.ph <= 0) {
        // Everything is written: the page's blocks go now, not at the next page.
        for (FillBlock* f : {&pg.pre, &pg.top, &pg.bottom, &pg.post})
            std::vector<uint8_t>().swap(f->block);
        std::vector<uint8_t>().swap(pg.expansion);
        pg.expansionBusy.clear();
        pg.expansionBlocks = 0;
    }
    return 0;
}

int32_t OutputPending(PluginContext* ctx)
{
    CardState& s = state();
    if (!ctx || !s.page || !ctx->pageRecord)
        return 0;
    const PageState& pg = *s.page;
    const int64_t pending = int64_t{std::max(pg.params.ph, 0)} + pg.linesInFlight +
                            std::max(0, ctx->pageRecord->ImageHeight - ctx->linesConsumed);
    return static_cast<int32_t>(std::min<int64_t>(pending, INT32_MAX));
}

int32_t DriverOutput(PluginContext* ctx, void*)
{
    uint32_t scratch = 0;
    return OutputIdle(ctx, &scratch);
}

int32_t DriverIdle(PluginContext* ctx, uint32_t* word)
{
    return OutputIdle(ctx, word);
}

}  // extern "C"
