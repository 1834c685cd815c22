// The output pump: the band ring of the harness into write blocks, and the two block
// writers — queued (overlapped, polled) and direct (one ordinary write per call, at most
// every 50 ms, white runs skipped).
#include "devaccess/cdbport/cdbport.h"
#include "devaccess/cdbport/scsi_state.h"
#include "platform/system_error.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unistd.h>

namespace vq::cdbport {

namespace p = vq::platform;
namespace d = vq::devaccess;

namespace {

uint32_t swap32(uint32_t w) { return __builtin_bswap32(w); }

// Mirrors the bits by swapping halves, then pairs, then neighbours: 0x01 becomes 0x10, then 0x40,
// then 0x80.
uint8_t reverse_bits(uint8_t b)
{
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Whole output lines that still fit in the ring. queued counts the bytes of the block being filled
// as well as those handed over, so with a total of 260000, a line of 1000 and 64500 queued the
// answer is 195. append() does not check for room itself: its callers size their requests by this.
uint32_t free_lines(const Page& pg)
{
    return pg.line > 0 ? uint32_t((pg.total - pg.queued) / uint64_t(pg.line)) : 0;
}

// Marks for the caller that a direct write waits for a busy recorder.
constexpr int32_t STILL_BUSY = -1;

// Takes a filled block from advance(). In direct mode the block is merely counted and keeps its
// bytes as filled, since write_direct() converts them later; in queued mode it is converted in
// place and its write started at once. A result other than 0 travels up through append() to
// OutputIdle().
int32_t hand_over(Page& pg, Block& b)
{
    ScsiState& s = state();
    s.units512 += b.fill / 512;
    ++pg.inFlight;
    if (s.direct)
        return 0;  // written one a call by write_direct()
    b.overlapped.event.reset();
    const d::PageImageParams& prm = *s.params;
    const bool native = d::params_native_byte_order(prm.paramsVersion) && prm.nativeByteOrder;
    uint8_t* w = b.data;
    // Native order leaves the bytes where they are and at most inverts them. Otherwise whole
    // 32-bit words are inverted if asked and byte-swapped, so bytes 78 56 34 12 go out as 12 34 56
    // 78.
    if (native) {
        if (pg.negate)
            for (uint32_t i = 0; i < b.fill; ++i)
                w[i] = uint8_t(~w[i]);
    } else {
        const uint32_t invert = pg.negate ? 0xFFFFFFFFu : 0;
        for (uint32_t i = 0; i + 4 <= b.fill; i += 4) {
            uint32_t v;
            std::memcpy(&v, w + i, 4);
            v = swap32(v ^ invert);
            std::memcpy(w + i, &v, 4);
        }
    }
    trace(32, "\r\nWrite %d bytes at 0x%08x; lA(%d)", int(b.fill), unsigned(reinterpret_cast<uintptr_t>(b.data)),
          int(free_lines(pg)));
    // A recorder that answers BUSY has not taken the block: the driver writes it again,
    // before the blocks behind it, until the busy deadline; the page waits meanwhile.
    b.overlapped.busy_retry_ms = s.busyDeadlineMs;
    const uint32_t e = s.recorder->write(b.data, b.fill, b.overlapped);
    // Pending is the expected answer: the block now belongs to the recorder, and its bytes must
    // stay put until collect() retires it.
    if (e == p::ERROR_IO_PENDING)
        return 0;
    --pg.inFlight;
    if (e == p::ERROR_SUCCESS) {
        scsi_log(1, "WriteFile returns TRUE, GLE=%d\n", 0);
        return SCSI_WRITE_TIMEOUT;
    }
    scsi_log(0, "[cdbport]: Non-pending error: %d\n", int(e));
    return DRV_WRITE_FAULT;
}

// The block being filled goes to the writer; the next one of the ring is filled.
int32_t advance(Page& pg)
{
    Block& b = pg.blocks[pg.fillIndex];
    // Nothing to send. This also covers the call that follows an append() which has just filled
    // and handed over the previous block.
    if (b.fill == 0)
        return 0;
    pg.fillIndex = (pg.fillIndex + 1) % pg.blockCount;
    return hand_over(pg, b);
}

// Gives the oldest block back to the ring. queued has to drop by b.fill before fill is cleared, or
// free_lines() would go on counting those bytes as occupied.
void retire(Page& pg)
{
    Block& b = pg.blocks[pg.oldest];
    pg.queued -= b.fill;
    b.fill = 0;
    pg.oldest = (pg.oldest + 1) % pg.blockCount;
    --pg.inFlight;
}

// n bytes from source, or n copies of byte when source is null.
int32_t append(Page& pg, const uint8_t* source, uint64_t n, uint8_t byte)
{
    // The run is split over as many blocks as it needs, and a block is handed over the moment it
    // is full, so one line may straddle two blocks. An error from advance() ends the copy midway.
    uint64_t done = 0;
    while (done < n) {
        Block& b = pg.blocks[pg.fillIndex];
        const uint32_t k = uint32_t(std::min<uint64_t>(n - done, b.capacity - b.fill));
        if (source)
            std::memcpy(b.data + b.fill, source + done, k);
        else
            std::memset(b.data + b.fill, byte, k);
        // Plate burnout forces the pixels past the image black, in the block only: the
        // first word of the line's tail keeps the image's pixels (pad mask), the rest go black.
        if (source && pg.padBytes) {
            // With n 132, padBytes 8 and padMask 0x00FFFFFF the tail starts at byte 124: bytes 124
            // to 126 are ORed with 0xFF, byte 127 with 0, and bytes 128 to 131 with 0xFF.
            // Positions count from the start of the run, so a line split between two blocks gets
            // the same result.
            const uint64_t tail = uint64_t(pg.padBytes);
            const uint64_t start = n > tail ? n - tail : 0;
            for (uint32_t i = 0; i < k; ++i) {
                const uint64_t into = done + i;
                if (into < start)
                    continue;
                const uint64_t t = into - start;  // byte of the tail, words in host order
                const uint32_t mask = t < 4 && pg.padMask ? pg.padMask : 0xFFFFFFFFu;
                b.data[b.fill + i] |= uint8_t(mask >> (8 * (t % 4)));
            }
        }
        b.fill += k;
        pg.queued += k;
        done += k;
        if (b.fill == b.capacity)
            if (int32_t r = advance(pg))
                return r;
    }
    return 0;
}

// Appends n margin lines of one colour. Without a pad mask they are one long fill; with one, each
// line is built as a fill of line - 4 bytes and a last word that has the mask's bits set, so the
// burnt-out edge runs on through the margins.
int32_t margin_lines(Page& pg, int32_t n, uint8_t colour)
{
    if (!pg.padMask)
        return append(pg, nullptr, uint64_t(n) * uint64_t(pg.line), colour);
    const uint32_t word = colour * 0x01010101u | pg.padMask;
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    // The closing word goes in as source data, which append() would treat as an image line with a
    // tail. It already carries the mask, so the tail handling is switched off around the loop and
    // restored even after an error.
    const int32_t saved = pg.padBytes;
    pg.padBytes = 0;
    int32_t r = 0;
    for (int32_t i = 0; i < n && !r; ++i) {
        r = append(pg, nullptr, uint64_t(pg.line - 4), colour);
        if (!r)
            r = append(pg, bytes, 4, 0);
    }
    pg.padBytes = saved;
    return r;
}

// Retires finished queued writes, oldest first, without waiting. It stops at the first block still
// being written, and at the first failed one, whose error code it returns; blocks behind that one
// stay in flight for a later call.
int32_t collect(Page& pg)
{
    ScsiState& s = state();
    while (pg.inFlight) {
        Block& b = pg.blocks[pg.oldest];
        uint32_t bytes = 0;
        const uint32_t e = s.recorder->result(b.overlapped, &bytes, false);
        if (e == p::ERROR_IO_INCOMPLETE)
            return 0;
        // A failed block is retired too: the ring never stalls behind it.
        retire(pg);
        if (e == p::ERROR_SUCCESS)
            continue;
        // An aborted write is logged at a quiet level and returned, without the corrupted output
        // message that other failures get.
        if (e == p::ERROR_OPERATION_ABORTED) {
            scsi_log(4, "     *  |  *  |  *  |  ERROR_OPERATION_ABORTED\n");
            return int32_t(e);
        }
        if (e == 0xE0090000) {
            scsi_log(2, "The Platejet has reported an error\n");
            return int32_t(e);
        }
        if (e == p::SCSI_ERROR_BUSY)
            scsi_log(0, "[cdbport]: the recorder stayed busy for %u ms\n", unsigned(s.busyDeadlineMs));
        scsi_log(0, "A write failed -- output maybe corrupted. Last Error[0x%x]\n", e);
        log_system_text(0, e);
        return int32_t(e);
    }
    return 0;
}

// The oldest block handed over in direct mode: written, skipped as white, or kept while
// the recorder is busy (STILL_BUSY) until the busy deadline.
int32_t write_direct(Page& pg)
{
    ScsiState& s = state();
    const d::PageImageParams& prm = *s.params;
    Block& b = pg.blocks[pg.oldest];
    const bool modes = d::params_write_modes(prm.paramsVersion);
    // Blank blocks are held back only once a block has been written since the open, so the first
    // one goes out even when it is all zero. The test reads the bytes as stored, before negation.
    if (modes && prm.skipWhiteLines && s.blockWritten) {
        bool white = true;
        for (uint32_t i = 0; i < b.fill && white; ++i)
            white = b.data[i] == 0;
        if (white) {
            // The run is only counted here and is sent when a block with content follows. A block
            // of 65000 bytes at 1000 bytes a line adds 65.
            s.whiteLines += b.fill / uint32_t(pg.line);
            s.whitePending = true;
            s.lastWriteMs = tick_ms();
            retire(pg);
            return 0;
        }
        if (s.whitePending) {
            scsi_log(3, "******: WhiteScanLinesFound: %d\n", int(s.whiteLines));
            uint32_t done = 0;
            // skip_lines() may stop partway: with 40 lines owed and 15 done, 25 stay in whiteLines
            // and the next call goes on from there. The current block remains the oldest
            // meanwhile, so the white lines reach the recorder before it does.
            const int32_t r = skip_lines(s.whiteLines, &done);
            s.whiteLines -= std::min(done, s.whiteLines);
            if (r == int32_t(p::SCSI_ERROR_BUSY & 0xFFFFFF))
                return STILL_BUSY;
            if (r)
                return r;
            s.whiteLines = 0;
            s.whitePending = false;
        }
    }
    // The conversion goes to a copy and leaves b.data untouched. A block refused as busy is
    // converted again on the next call, and doing that in place would invert and reorder it twice.
    std::vector<uint8_t> out(b.fill);
    const uint32_t invert = pg.negate ? 0xFFFFFFFFu : 0;
    const uint32_t words_per_line = uint32_t(pg.line) / 4;
    if (modes && !prm.keepLineOrder) {
        // Mirrored: each line's words in reverse order, bytes as they are; negated too.
        for (uint32_t at = 0; at + uint32_t(pg.line) <= b.fill; at += uint32_t(pg.line))
            for (uint32_t w = 0; w < words_per_line; ++w) {
                uint32_t v;
                std::memcpy(&v, b.data + at + 4 * w, 4);
                v ^= invert;
                // With three words a line, word 0 lands in place 2, word 1 stays and word 2 lands
                // in place 0.
                std::memcpy(out.data() + at + 4 * (words_per_line - 1 - w), &v, 4);
            }
    } else {
        for (uint32_t i = 0; i + 4 <= b.fill; i += 4) {
            uint32_t v;
            std::memcpy(&v, b.data + i, 4);
            // Swapping the bytes and then mirroring each one reverses the whole word: on a
            // little-endian host 0x80000000 goes out as bytes 01 00 00 00.
            v = swap32(v ^ invert);
            uint8_t bytes[4];
            std::memcpy(bytes, &v, 4);
            for (auto& x : bytes)
                x = reverse_bits(x);
            std::memcpy(out.data() + i, bytes, 4);
        }
    }
    trace(32, "\r\nWrite %d bytes at 0x%08x; lA(%d)", int(b.fill), unsigned(reinterpret_cast<uintptr_t>(b.data)),
          int(free_lines(pg)));
    b.overlapped.event.reset();
    b.overlapped.busy_retry_ms = 0;  // waited out here, one step a call
    uint32_t e = s.recorder->write(out.data(), b.fill, b.overlapped);
    // Waits for the write to end, because out is gone once this function returns.
    if (e == p::ERROR_IO_PENDING)
        e = s.recorder->result(b.overlapped, nullptr, true);
    if (e == p::SCSI_ERROR_BUSY) {
        ++s.busyRetries;
        const uint64_t now = tick_ms();
        // Remembers the first refusal of a series, and 0 means not busy. With a deadline of 5000
        // ms and a first refusal at 1000, the block is given up at the first refusal from 6000 on.
        if (!s.busySinceMs)
            s.busySinceMs = now;
        s.lastWriteMs = now;  // the next try comes 50 ms on
        if (now - s.busySinceMs < s.busyDeadlineMs)
            return STILL_BUSY;
        scsi_log(0, "[cdbport]: the recorder stayed busy for %u ms\n", unsigned(now - s.busySinceMs));
        s.busySinceMs = 0;
        return DRV_WRITE_FAULT;
    }
    if (e != p::ERROR_SUCCESS) {
        scsi_log(2, "[cdbport]: WriteFile returns: %d(0x%08x)\n", int(e), e);
        return DRV_WRITE_FAULT;
    }
    s.busySinceMs = 0;
    s.lastWriteMs = tick_ms();
    scsi_log(5, "mWL(%d)\n", int(s.busyRetries));
    // Only now does the block leave the ring. On the busy and error paths above it stays the
    // oldest one.
    retire(pg);
    s.blockWritten = true;
    return 0;
}

}  // namespace

// Advances the recorder by count white lines, either with one driver command or by writing lines
// of zeros. done tells the caller how many got through even when the result is an error, so that
// it can ask for just the rest.
int32_t skip_lines(uint32_t count, uint32_t* done)
{
    ScsiState& s = state();
    *done = 0;
    // From 100 lines up the driver skips them in one command, which counts as all or nothing: done
    // is either count or 0.
    if (count > 99) {
        const uint32_t e = driver_control(p::SCSI_IOCTL_SKIP_LINES, &count, 4, nullptr, 0, nullptr);
        if (e) {
            scsi_log(0, "FastSkip(Count = %d)  failed with driver error: 0x%08x\r\n", int(count), e);
            trace(4, "\r\nFastSkip(Count = %d)  failed with driver error: 0x%08x\n", int(count), e);
            return DRV_WRITE_FAULT;
        }
        scsi_log(3, "[cdbport]: FastSkip: Count = %d:  Returned 0x%08x\r\n", int(count), e);
        trace(2, "\r\nFastSkip Count = %d:  Returned 0x%08x\n", int(count), e);
        *done = count;
        return 0;
    }
    // The page's own line length comes first, as it includes the padding added at the page start.
    // With neither a page nor parameters the length is 0 and the loop below writes nothing.
    const int32_t line = s.page ? s.page->line : (s.params ? s.params->pw / 8 : 0);
    const std::vector<uint8_t> zeros(size_t(std::max(line, 0)), 0);
    bool waited = false;
    while (*done < count && line > 0) {
        p::DeviceOverlapped o;
        uint32_t e = s.recorder->write(zeros.data(), uint32_t(line), o);
        if (e == p::ERROR_IO_PENDING)
            e = s.recorder->result(o, nullptr, true);
        if (e == p::SCSI_ERROR_BUSY) {
            ++s.busyRetries;
            // The pause is granted once a call, not once a line. The second refusal returns the
            // low 24 bits of the busy code, the form write_direct() compares against.
            if (waited)  // one 50 ms step a call: the caller comes again
                return int32_t(e & 0xFFFFFF);
            waited = true;
            ::usleep(50000);
            continue;
        }
        if (e) {
            scsi_log(2, "[cdbport]: WriteFile returns: %d(0x%08x)\n", int(e), e);
            return DRV_WRITE_FAULT;
        }
        s.lastWriteMs = tick_ms();
        ++*done;
    }
    scsi_log(3, "[cdbport]: ------  WROTE %d White Lines\n", int(*done));
    return 0;
}

}  // namespace vq::cdbport

using namespace vq::cdbport;
namespace p = vq::platform;
namespace d = vq::devaccess;

extern "C" {

// Turns the page parameters into a new Page: fill colours, negation, line geometry and an aligned
// ring of blocks. It changes params as it goes, and OutputIdle() later counts the same structure
// down, so params must outlive the page and can't be reused for another one without being filled
// in again.
int32_t DriverStartPage(PluginContext* context, PageImageParams* params)
{
    ScsiState& s = state();
    if (!context || !params)
        return DRV_START_FAILED;
    s.context = context;
    s.params = params;
    const vq::plugin::PageRecord* rec = context->pageRecord;
    const uint8_t version = params->paramsVersion;
    auto pg = std::make_unique<Page>();
    const bool page_negate = rec && rec->ImageNegate;
    if (d::params_negation_includes_plugin(version)) {
        pg->negate = params->pluginNegate || page_negate;
        scsi_log(3, "Using plugin image negate: %c (%c,%c)\n", pg->negate ? 'T' : 'F', params->pluginNegate ? 'T' : 'F',
                 page_negate ? 'T' : 'F');
    } else {
        pg->negate = page_negate;
    }
    // These defaults stand when the parameters are too old to carry block settings, and separately
    // for a count outside 1 to 32 or a size outside 16384 to 524288.
    uint32_t count = 4, size = 65536;
    if (d::params_fills_and_scsi_blocks(version)) {
        pg->pre = params->preRasterColor;
        pg->top = params->topMarginColor;
        pg->left = params->leftMarginColor;
        pg->right = params->rightMarginColor;
        pg->bottom = params->bottomMarginColor;
        pg->post = params->postRasterColor;
        if (params->scsiBlockCount >= 1 && params->scsiBlockCount <= 32)
            count = params->scsiBlockCount;
        if (params->scsiBlockSize >= 16384 && params->scsiBlockSize <= 524288)
            size = params->scsiBlockSize;
    } else {
        scsi_log(1, "Version mismatch in internal structures!\n");
    }
    const bool burnout_negative = d::params_burnout_negative(version) && params->burnoutNegative;
    const bool burnout = d::params_plate_burnout(version) && params->plateBurnout;
    // Burnout turns white margins black to match the blackened pixels beside the image. Margins of
    // another colour keep it, and the pre and post raster fills are not touched.
    if (burnout && !pg->negate && !burnout_negative) {
        for (uint8_t* c : {&pg->top, &pg->left, &pg->right, &pg->bottom})
            if (*c == 0)
                *c = 0xFF;
    }
    const uint32_t page_size = uint32_t(::getpagesize());
    // A buffer that begins in the middle of a memory page touches one page more than its size
    // suggests, hence the minus one: 17 pages of 4096 bytes allow 65536. Requiring more than one
    // page keeps the limit from becoming 0 or wrapping round.
    if (s.interfaceVersion < 2 && s.caps.MaximumPhysicalPages > 1 &&
        size > (s.caps.MaximumPhysicalPages - 1) * page_size) {
        const uint32_t lowered = (s.caps.MaximumPhysicalPages - 1) * page_size;
        scsi_log(2, "Adjusting SCSI block size from 0x%0X down to 0x%0X\n", size, lowered);
        size = lowered;
    }
    scsi_log(2, "Blocks: %d; Size: 0x%X; PortMax(0x%X)\n", int(count), size, s.caps.MaximumTransferLength);
    // Margins become whole bytes, eight pixels each. A negative value means that the image is
    // cropped on that side.
    pg->left8 = params->leftMargin / 8;
    pg->right8 = params->rightMargin / 8;
    const int32_t data_width = rec ? rec->DataWidth : params->printWidth;
    const int32_t image_width = rec ? rec->ImageWidth : params->printWidth;
    const int32_t pad = (params->pw / 8) % 4;
    if (pad) {
        pg->right8 += pad;
        params->pw += 8 * pad;
        scsi_log(3, "pW8 [dw8(%d)] adjusted to %d, as pw[pw8] is: %d[%d]\n", data_width / 8, params->pw / 8,
                 params->pw, params->pw / 8);
    }
    if (burnout && !pg->negate && image_width < params->pw && data_width > image_width) {
        // For a data width of 1056 and an image width of 1000, bits is 56 % 32 = 24, padBytes is 4
        // * (33 - 31) = 8 and padMask is 0x00FFFFFF. The first tail word thus keeps its 8 image
        // pixels and the second goes black entirely.
        const int32_t bits = (data_width - image_width) % 32;
        pg->padBytes = 4 * (data_width / 32 - image_width / 32);
        pg->padMask = bits > 0 ? (1u << bits) - 1 : 0;
        scsi_log(3, "dwPadMask[0x%08x], cPadBits(%d) cPadBytes(%d) right8(%d)\n", pg->padMask, bits, pg->padBytes,
                 pg->right8);
    } else {
        scsi_log(3, "NULL dwPadMask[0x%08x], cPadBytes(%d), right8(%d)\n", 0u, 0, pg->right8);
    }
    // line is the length of an output line, margins included; stride is the step from one source
    // line to the next in the band. Both must be positive, as line is a divisor below and in
    // free_lines().
    pg->line = params->pw / 8;
    pg->stride = data_width / 8;
    if (pg->line <= 0 || pg->stride <= 0) {
        scsi_log(0, "[cdbport]: a page of no width (pw %d, data width %d)\n", params->pw, data_width);
        return DRV_START_FAILED;
    }
    // These two families get blocks in multiples of 512 bytes, which may cut a line in two. For
    // the others a block holds whole lines: 65536 at 1000 bytes a line becomes 65000.
    if (s.crosfield || s.prePress) {
        const uint32_t rounded = size / 512 * 512;
        if (rounded != size)
            scsi_log(3, "New FFEI/PrePRESS ScsiBlockSize: %d (was: %d)\n", int(rounded), int(size));
        size = rounded;
    } else {
        size = size / uint32_t(pg->line) * uint32_t(pg->line);
        scsi_log(3, "New ScsiBlockSize: %d\n", int(size));
    }
    if (size < uint32_t(pg->line)) {  // a line longer than a block: whole lines a block
        size = uint32_t(pg->line);
        scsi_log(3, "New ScsiBlockSize: %d\n", int(size));
    }
    pg->image8 = data_width / 8;
    if (pg->left8 < 0)
        pg->image8 += pg->left8;
    if (pg->right8 < 0)
        pg->image8 += pg->right8;
    // When cropping leaves nothing, it is dropped altogether: 100 bytes of data with left8 -60 and
    // right8 -50 gives -10, so both margins become 0 and the full 100 bytes are used.
    if (pg->image8 <= 0) {
        scsi_log(0, "Error: negative margins nix image, dW8(%d) lm8(%d) rm8(%d)\n", data_width / 8, pg->left8,
                 pg->right8);
        pg->left8 = std::max(pg->left8, 0);
        pg->right8 = std::max(pg->right8, 0);
        pg->image8 = data_width / 8;
    }
    // The previous page may still have writes queued on its own ring, so it is wound up before the
    // new ring takes its place.
    release_page();
    pg->blockSize = size;
    pg->blockCount = count;
    // The mask is one less than the alignment: 0x1FF asks for 512. The ring is allocated that much
    // larger so that its base can be rounded up without the last block running over the end.
    const size_t align = size_t(s.caps.AlignmentMask) + 1;
    pg->ring.reset(new (std::nothrow) uint8_t[size_t(size) * count + align]);
    pg->blocks.reset(new (std::nothrow) Block[count]);
    if (!pg->ring || !pg->blocks) {
        scsi_log(0, "Warning: failed to allocate memory for margin expansion\n");
        return DRV_NO_MEMORY;
    }
    const uintptr_t base = (reinterpret_cast<uintptr_t>(pg->ring.get()) + align - 1) / align * align;
    scsi_log(3, "[cdbport]: scsiBufferBase: %08x, aBS(%d) nAB(%d) total(%d)\n", unsigned(base), int(size), int(count),
             int(size * count));
    for (uint32_t i = 0; i < count; ++i) {
        pg->blocks[i].data = reinterpret_cast<uint8_t*>(base) + size_t(i) * size;
        pg->blocks[i].capacity = size;
    }
    pg->total = uint64_t(size) * count;
    if ((context->deviceFlags & (0x40 | 0x400 | 0x1000)) && (params->preRaster > 0 || params->postRaster > 0)) {
        scsi_log(1, "[cdbport]: Warning: pre and post page feeds not supported on drum devices\n");
        // ph counts the feed lines too, so it has to shrink with them; otherwise OutputIdle()
        // would wait for lines that are no longer produced.
        params->ph -= std::max(params->preRaster, 0) + std::max(params->postRaster, 0);
        params->preRaster = 0;
        params->postRaster = 0;
    }
    scsi_log(3, "[cdbport]: Page Image Parameters:\n");
    scsi_log(3, " leftMargin:  \t%d\tlm(%d)\n", params->leftMargin, params->lm);
    scsi_log(3, " rightMargin: \t%d\trm(%d)\n", params->rightMargin, params->rm);
    scsi_log(3, " topMargin:   \t%d\ttm(%d)\n", params->topMargin, params->tm);
    scsi_log(3, " bottomMargin:\t%d\tbm(%d)\n", params->bottomMargin, params->bm);
    scsi_log(3, " preRaster:   \t%d\n", params->preRaster);
    scsi_log(3, " postRaster:  \t%d\n\n", params->postRaster);
    scsi_log(3, " printWidth:  \t%d\tpw(%d) dw8(%d) padW8(%d)\n", params->printWidth, params->pw, data_width / 8, pad);
    scsi_log(3, " printHeight: \t%d\tph(%d)\n", params->printHeight, params->ph);
    // Installed last, so a start that fails above never leaves a half-built page here.
    s.page = std::move(pg);
    return 0;
}

// Moves the page on as far as the ring allows, then returns: feed, top margin, image, bottom
// margin, second feed, final flush and end block. The remaining lines are counted down in the
// parameters, so the next call resumes where this one stopped. A result of 0 means no error, not
// that the page is complete; OutputPending() tells that.
int32_t OutputIdle(PluginContext* context, uint32_t* deviceErrorBits)
{
    if (deviceErrorBits)
        *deviceErrorBits = 0;
    ScsiState& s = state();
    if (!context || !s.page || !s.params || !s.recorder)
        return DRV_WRITE_FAULT;
    Page& pg = *s.page;
    d::PageImageParams& prm = *s.params;
    const vq::plugin::PageRecord* rec = context->pageRecord;
    const int32_t L = pg.line;
    int32_t r = 0;

    if (s.direct) {
        // Keeps direct writes at least 50 ms apart. Filling waits as well, since the whole call
        // ends here.
        if (tick_ms() - s.lastWriteMs < 50)
            return 0;
        if (pg.inFlight) {
            r = write_direct(pg);
            if (r == STILL_BUSY)
                return 0;
            if (r)
                return r;
        }
    }
    // The band table is first read here and not at the page start. Band 0 is the source, and
    // nextBand names the one after it.
    if (!pg.firstTaken) {
        pg.firstTaken = true;
        pg.source = context->bandTable ? static_cast<const uint8_t*>(context->bandTable[0]) : nullptr;
        pg.linesTaken = 0;
        pg.nextBand = 1;
    }
    // Finished blocks are retired before anything is appended, so that free_lines() sees the room
    // they give back.
    if (!s.direct && (r = collect(pg)))
        return r;
    while (prm.preRaster > 0) {
        const int32_t n = std::min<int32_t>(prm.preRaster, int32_t(free_lines(pg)));
        if (n == 0)
            return 0;
        scsi_log(4, " [%d] pR lines: %d\n", prm.ph, n);
        if ((r = append(pg, nullptr, uint64_t(n) * uint64_t(L), pg.pre)))
            return r;
        prm.preRaster -= n;
        prm.ph -= n;
    }
    while (prm.topMargin > 0) {
        const int32_t n = std::min<int32_t>(prm.topMargin, int32_t(free_lines(pg)));
        if (n == 0)
            return 0;
        scsi_log(4, " [%d] tM lines: %d\n", prm.ph, n);
        if ((r = margin_lines(pg, n, pg.top)))
            return r;
        prm.topMargin -= n;
        prm.ph -= n;
    }
    int32_t available = context->linesDelivered - context->linesConsumed;
    trace(64, "\r\nlinesAvailable(%d) ripped(%d) copied(%d)", available, context->linesDelivered,
          context->linesConsumed);
    while (available > 0 && prm.ph > 0 && pg.source) {
        const int32_t lines_free = int32_t(free_lines(pg));
        if (lines_free == 0)
            return 0;
        // Bounded by what is left of this band, what fits in the ring and what has been delivered,
        // so the inner loop can't run past the band or overwrite a block still queued.
        const int32_t n = std::min({context->linesPerBand - pg.linesTaken, lines_free, available});
        int32_t done = 0;
        while (done < n && prm.ph > 0) {
            // A negative top margin crops the image from above. Those lines count as consumed and
            // imaged, which frees them for the producer, but ph stays as it is because nothing was
            // output for them.
            if (prm.topMargin < 0) {
                const int32_t m = std::min(n - done, -prm.topMargin);
                trace(64, "\r\nEliminating %d of %d lines", m, n);
                context->linesConsumed += m;
                context->linesImaged += m;
                pg.source += size_t(m) * size_t(pg.stride);
                prm.topMargin += m;
                done += m;
                continue;
            }
            // A cropped left edge starts the copy further into the line; image8 was shortened by
            // the same amount at the page start.
            const uint8_t* src = pg.source + (pg.left8 < 0 ? -pg.left8 : 0);
            if ((pg.left8 > 0 && append(pg, nullptr, uint64_t(pg.left8), pg.left)) ||
                append(pg, src, uint64_t(pg.image8), 0) ||
                (pg.right8 > 0 && append(pg, nullptr, uint64_t(pg.right8), pg.right)))
                return DRV_WRITE_FAULT;
            pg.source += pg.stride;
            ++context->linesConsumed;
            ++context->linesImaged;
            --prm.ph;
            ++done;
        }
        pg.linesTaken += done;
        available -= done;
        if (pg.linesTaken >= context->linesPerBand) {
            // The bands form a ring: with three of them, nextBand 3 wraps to band 0 and the
            // following one is 1. The max() avoids a division by zero.
            const int32_t band = pg.nextBand % std::max(context->bandCount, 1);
            pg.source = static_cast<const uint8_t*>(context->bandTable[band]);
            pg.nextBand = band + 1;
            pg.linesTaken = 0;
        }
        // No progress means that another round would not make any either, so the loop is left
        // instead of spinning.
        if (done == 0)
            break;
    }
    // The lower margin has to wait for the last image line, even if all lines delivered so far are
    // already consumed.
    const bool image_done = rec && context->linesConsumed >= rec->ImageHeight;
    while (image_done && prm.bottomMargin > 0) {
        const int32_t n = std::min<int32_t>(prm.bottomMargin, int32_t(free_lines(pg)));
        if (n == 0)
            return 0;
        scsi_log(4, " [%d] bM lines: %d\n", prm.ph, n);
        if ((r = margin_lines(pg, n, pg.bottom)))
            return r;
        prm.bottomMargin -= n;
        prm.ph -= n;
    }
    while (image_done && prm.postRaster > 0) {
        const int32_t n = std::min<int32_t>(prm.postRaster, int32_t(free_lines(pg)));
        if (n == 0)
            return 0;
        if ((r = append(pg, nullptr, uint64_t(n) * uint64_t(L), pg.post)))
            return r;
        prm.postRaster -= n;
        prm.ph -= n;
    }
    if (prm.ph > 0)
        return 0;
    if (!pg.finalFlush) {
        if (free_lines(pg) == 0) {
            scsi_log(1, "\n\tDelaying final flush\n");
            return 0;
        }
        pg.finalFlush = true;
        Block& b = pg.blocks[pg.fillIndex];
        scsi_log(3, "FinalFlush: cBU: %d\n", int(b.fill));
        // Fills the last block up to a multiple of 512, except on a prePress recorder: 1000 bytes
        // get 24 more and make 1024. If this happens to fill the block, append() hands it over and
        // the advance() below may find an empty one.
        if (!s.prePress && b.fill % 512)
            if ((r = append(pg, nullptr, 512 - b.fill % 512, 0)))
                return r;
        if ((r = advance(pg)))
            return r;
    }
    if (s.creo && !pg.endPlate) {
        // The end block must stand alone, so the next block of the ring has to be empty first. Up
        // to three polls try to free it; failing that, a later call tries again.
        for (int i = 0; i < 3 && pg.blocks[pg.fillIndex].fill != 0 && !s.direct; ++i) {
            scsi_log(3, "Delaying End of Plate block to the lanyard\n");
            if ((r = collect(pg)))
                return r;
        }
        if (pg.blocks[pg.fillIndex].fill != 0)
            return 0;
        scsi_log(3, "Sending End of Plate block to the lanyard\n");
        // Set before sending, so the 512 zero bytes are not queued a second time if the hand-over
        // returns an error.
        pg.endPlate = true;
        if ((r = append(pg, nullptr, 512, 0)) || (r = advance(pg)))
            return r;
    }
    return 0;
}

int32_t DriverOutput(PluginContext* context, void* /*unused*/)
{
    uint32_t scratch = 0;
    return OutputIdle(context, &scratch);
}

int32_t DriverIdle(PluginContext* context, uint32_t* word)
{
    return OutputIdle(context, word);
}

int32_t OutputPending(PluginContext* /*context*/)
{
    const ScsiState& s = state();
    if (!s.page || !s.params)
        return 0;
    const Page& pg = *s.page;
    // The extra 1 keeps the answer above zero after the last line, while the flush, the end block
    // or writes in flight remain: ph 0 with two blocks in flight gives 1.
    const bool tail = !pg.finalFlush || (s.creo && !pg.endPlate) || pg.inFlight;
    return std::max(s.params->ph, 0) + (tail ? 1 : 0);
}

int32_t OutputBusyMs(PluginContext* /*context*/)
{
    const ScsiState& s = state();
    if (!s.page || !s.recorder)
        return 0;
    // A direct write is waited out here, a queued one by the driver.
    const uint64_t since = s.direct ? s.busySinceMs : s.recorder->busy_since_ms();
    const uint64_t now = tick_ms();
    // 0 stands for a recorder that is not busy; the comparison keeps the unsigned difference from
    // wrapping.
    if (!since || now <= since)
        return 0;
    return int32_t(std::min<uint64_t>(now - since, INT32_MAX));
}

}  // extern "C"
