/*
 * Decodes an image file into a bitmap in memory, turned and mirrored as asked, and saves it to a
 * new file when a target is given. RotateFile chooses the angle, and Decompress starts the
 * decoder, which calls back with the header, where the memory is made, and then with each line,
 * stored directly or fed to the rotation engine. A DecodeContext on Decompress's stack carries
 * block, error and abort flag between these calls. The finished bitmap is either a mapped block or
 * a global one, so pointer, kind and size must change together, or FreeDIB would release it the
 * wrong way.
 */
#include "shell/output/img.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include <sys/mman.h>

#include "dib.h"
#include "global_memory.h"
#include "image_errors.h"
#include "image_format.h"
#include "platform/debug_output.h"
#include "platform/format_message.h"
#include "shell/output/output_strings.h"

namespace vq::shell {

namespace {

// Reads the image size at byte 20 of the bitmap header, by memcpy since the header need not be
// aligned.
uint32_t header_image_size(const void* dib)
{
    uint32_t size = 0;
    std::memcpy(&size, static_cast<const uint8_t*>(dib) + 20, sizeof size);
    return size;
}

// A committed read-write block, as the design's virtual-memory allocation gives it.
void* map_block(size_t size)
{
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null; callers here test for null.
    return p == MAP_FAILED ? nullptr : p;
}

struct CodeText {
    int code;
    unsigned id;
};

// Searched from the top by ErrorText. Several codes may share a text, as -1 and 7109 do, and a
// code not listed gets a general text with its number.
constexpr CodeText kErrorTexts[] = {
    {0, IDS_IMG_SUCCESS},
    {-1, IDS_IMG_OUT_OF_MEMORY},
    {7109, IDS_IMG_OUT_OF_MEMORY},
    {-2, IDS_IMG_FILE_NOT_FOUND},
    {-3, IDS_IMG_CORRUPTED},
    {-6, IDS_IMG_CANNOT_CREATE},
    {7116, IDS_IMG_CANNOT_CREATE},
    {-7, IDS_IMG_FORMAT_NOT_ALLOWED},
    {-8, IDS_IMG_NO_BITMAP},
    {-9, IDS_IMG_FILE_ACCESS},
    {-11, IDS_IMG_PAGE_NOT_FOUND},
    {-12, IDS_IMG_READ_ERROR},
    {7117, IDS_IMG_READ_ERROR},
    {-13, IDS_IMG_INVALID_HANDLE},
    {-21, IDS_IMG_INVALID_PIXELS},
    {7107, IDS_IMG_INVALID_PIXELS},
    {7101, IDS_IMG_INVALID_ROTATION},
    {7102, IDS_IMG_INVALID_TYPE},
    {7103, IDS_IMG_INVALID_WIDTH},
    {7104, IDS_IMG_INVALID_HEIGHT},
    {7105, IDS_IMG_INVALID_SIZE},
    {7106, IDS_IMG_INVALID_PLANES},
    {7108, IDS_IMG_INVALID_POINTER},
    {7110, IDS_IMG_MISSING_HEADER},
    {7111, IDS_IMG_INVALID_COMPRESSION},
    {7112, IDS_IMG_EXCEPTION},
    {7113, IDS_IMG_INVALID_OFFSET},
    {7114, IDS_IMG_INVALID_RASTER_OP},
    {7115, IDS_IMG_OPEN_ERROR},
    {7118, IDS_IMG_WRITE_ERROR},
    {7130, IDS_IMG_USER_CANCELED},
    {7131, IDS_IMG_JOB_ABORTED},
    {7132, IDS_IMG_UNSUPPORTED_TIFF},
    {7133, IDS_IMG_NO_VIRTUAL_MEMORY},
};

constexpr int kNoVirtualMemory = 7133;

}  // namespace

CImg::CImg() = default;

CImg::~CImg()
{
    FreeDIB();
    Clear();
}

void CImg::Clear()
{
    // Only the settings are reset; the bitmap is FreeDIB's to release.
    m_nFileFormat = 3;
    m_nRotation = 0;
    m_bInvertPending = 0;
}

std::string CImg::ErrorText(int code)
{
    for (const CodeText& e : kErrorTexts)
        if (e.code == code)
            return output_string(e.id);
    return platform::format_message(output_string(IDS_IMG_ERROR_CODE), {int64_t{code}});
}

int CImg::RotateFile(const char* source, const char* target, int angle, int mirror, StitchProgressCallback progress,
                     void* context, int bottomUp)
{
    int result = 0;
    // A mirrored page is turned the other way before it is flipped left to right.
    switch (angle) {
    case 0:
    case 180:
        m_nRotation = angle;
        break;
    case 90:
        // The engine gets the opposite quarter turn unless the page is mirrored: 90 asked for
        // becomes 270 plain and 90 mirrored. 0 and 180 are the same either way.
        m_nRotation = mirror ? 90 : 270;
        break;
    case 270:
        m_nRotation = mirror ? 270 : 90;
        break;
    default:
        result = QZERR_ANGLE;
        break;
    }
    // Tested before the angle's result, so a call with neither a source nor a valid angle reports
    // the missing source.
    if (!source || !*source)
        return IMG_NO_SOURCE;
    if (result != 0)
        return result;
    result = Decompress(source, mirror, progress, context, bottomUp);
    // The rotation engine keeps the source's resolutions; a page turned sideways keeps its
    // aspect only with them exchanged.
    if (result == 0 && m_pDib && (m_nRotation == 90 || m_nRotation == 270))
        qzSetDibRes(m_pDib, qzGetDibYres(m_pDib), qzGetDibXres(m_pDib));
    // Without a target the bitmap just stays in memory for the getters.
    if (target && result == 0)
        result = Save(target, progress, context);
    return result;
}

int CImg::Decompress(const char* source, int mirror, StitchProgressCallback progress, void* context, int bottomUp)
{
    // The bitmap of an earlier call goes first, since its pointer is overwritten below.
    FreeDIB();
    size_t allocated = 0;
    DecodeContext ctx;
    ctx.allocatedSize = &allocated;
    ctx.progress.routine = progress;
    ctx.progress.context = context;
    ctx.progress.abort = &ctx.abort;
    // Angle 0 bypasses the rotation engine, and PutDibHeader then maps the block itself.
    ctx.turn = m_nRotation != 0;
    ctx.angle = m_nRotation;
    ctx.lineOrder = bottomUp;

    int result = Decode(source, ctx);
    if (result != 0) {
        // The context holds no code when the decoder ended without one and without a bitmap; then
        // the general text and IMG_DECODE_FAILED are used.
        m_strError = ctx.error != 0 ? ErrorText(ctx.error) : "An unknown error occurred while decompressing";
        result = ctx.error != 0 ? ctx.error : IMG_DECODE_FAILED;
    }
    // Done after a failed decoding too: the cleanup ends the engine's state and hands over its
    // block, which FreeDIB can then release below.
    if (ctx.rotateState) {
        int error = 0;
        void* turned = qzRotateCleanup(ctx.rotateState, &error);
        ctx.rotateState = nullptr;
        m_pDib = turned;
        m_bGlobalDib = true;
        m_nDibSize = turned ? rasterkit::global_size(turned) : 0;
    } else {
        m_pDib = ctx.dib;
        m_bGlobalDib = false;
        m_nDibSize = allocated;
    }
    if (result == 0 && mirror)
        FlipBitmap();
    else if (result != 0)
        FreeDIB();
    // The lines were stored inverted, and the next Save has to turn them back.
    m_bInvertPending = 1;
    // After a failure there is no bitmap, so both getters return the stored values and the sizes
    // of the page before stay.
    m_nWidth = GetWidth();
    m_nHeight = GetHeight();
    return result;
}

int CImg::Decode(const char* source, DecodeContext& context)
{
    qzImgFmt format;
    const int result = format.qz_decompress_bitmap_mem(source, &m_extraInfo, &CImg::PutDibLines, &context,
                                                       &CImg::PutDibHeader);
    // A code set by one of the callbacks wins over the decoder's own, which may only say that it
    // was stopped.
    if (result != 0 && context.error == 0)
        context.error = result;
    // A decoding that ended early without a code is still a failure.
    if (result == 0 && context.error == 0 && !context.dib)
        return -1;
    return context.error;
}

int CImg::PutDibHeader(void* header, void* user)
{
    auto* context = static_cast<DecodeContext*>(user);
    if (!context || !header)
        return -1;
    if (!context->turn) {
        const size_t size = static_cast<size_t>(header_image_size(header)) + DIB_SLACK_BYTES;
        if (*context->allocatedSize >= size)
            return 1;
        // The block is mapped only when the memory check passes; a refusal by either ends in the
        // same error.
        void* block = qzCheckAvailDibMemory(size) ? map_block(size) : nullptr;
        if (!block) {
            context->dib = nullptr;
            *context->allocatedSize = 0;
            context->error = kNoVirtualMemory;
            return -1;
        }
        std::memcpy(block, header, DIB_HEADER_BYTES);
        context->dib = block;
        *context->allocatedSize = size;
        platform::debug_printf("putDibHeader: VirtualAlloc %ld bytes @ %p\n", static_cast<long>(size), block);
        return 1;
    }
    int error = 0;
    QzRotateState* state = nullptr;
    QzRotateFeed feed = qzRotateSetup(header, context->angle, &state, context->lineOrder, &error);
    if (error != 0 || !state || !feed) {
        // The rotation's own error tells more than the stopped decoding would.
        if (error != 0)
            context->error = error;
        // The error was put into the context first, because the cleanup is handed the same
        // variable and may change it.
        if (state)
            rasterkit::global_free(qzRotateCleanup(state, &error));
        return -1;
    }
    context->rotateState = state;
    context->feed = feed;
    // Borrowed from the engine while lines come in; Decompress takes the cleanup's result instead
    // of this pointer.
    context->dib = state->destination;
    state->reverse = context->lineOrder;
    *context->allocatedSize = static_cast<size_t>(header_image_size(state->destination)) + DIB_HEADER_BYTES;
    return 1;
}

int CImg::PutDibLines(void* lineData, void* user, int lineIndex, int length)
{
    auto* context = static_cast<DecodeContext*>(user);
    if (!context || !context->dib || !lineData || lineIndex < 0)
        return -1;
    // A bitmap's height is negative when its lines run from the top down, so only the absolute
    // value can be used for sizes.
    const int32_t dibWidth = std::abs(qzGetDibWidth(context->dib));
    const int32_t dibHeight = std::abs(qzGetDibHeight(context->dib));
    const bool sideways = context->turn && (context->angle == 90 || context->angle == 270);
    // The bitmap is the turned one here, so on a quarter turn its height is the width of the
    // incoming lines.
    const int64_t width = sideways ? dibHeight : dibWidth;
    // One bit a pixel, filled up to whole groups of 4 bytes: 1700 pixels need 54 groups, 216
    // bytes.
    const int64_t stride = (width + 31) / 32 * 4;
    if (!context->turn) {
        const int64_t index = context->lineOrder ? int64_t{dibHeight} - 1 - lineIndex : lineIndex;
        // The end of the line is checked against the block before anything is written, as the
        // decoder may send more lines than the header promised.
        const int64_t end = static_cast<int64_t>(DIB_HEADER_BYTES) + (index + 1) * stride;
        if (index < 0 || end > static_cast<int64_t>(*context->allocatedSize))
            return -1;
        uint8_t* line = qzGetDibBitsAddr(context->dib) + index * stride;
        const auto* data = static_cast<const uint8_t*>(lineData);
        // A length equal to the stride means a plain line. Any other is taken as runs, to be
        // expanded to the line's width; the engine is told the same by its last argument.
        if (length == stride) {
            // Lines come with white as 1; the DIB keeps them inverted until it is saved.
            for (int64_t i = 0; i < stride; ++i)
                line[i] = static_cast<uint8_t>(~data[i]);
        } else if (qzRunsToDib(lineData, line, static_cast<int>(width)) != 0) {
            return -1;
        }
    } else if (context->feed(context->rotateState, lineData, length != stride ? 1 : 0) != 0) {
        return -1;
    }
    if (context->progress.routine && *context->allocatedSize > 0) {
        // Counted in 64 bits: 100000 lines of 216 bytes times 100 is already 2160000000, too much
        // for an int. The share is of the whole block, header included, so 1000 such lines in a
        // block of 432000 bytes give 50.
        const int64_t percent = (int64_t{lineIndex} + 1) * stride * 100 / static_cast<int64_t>(*context->allocatedSize);
        ProgressAdapter(static_cast<int>(percent), &context->progress);
    }
    // ProgressAdapter sets the flag through the block's pointer, so a stop asked for at this line
    // ends the decoding here, after the line was stored.
    return context->abort ? -1 : 1;
}

void CImg::ProgressAdapter(int percent, ProgressBlock* block)
{
    // A percentage equal to the last one is not reported again, since many lines share one; 0 is
    // reported each time.
    if (!block || (percent != 0 && percent == block->lastPercent))
        return;
    if (block->routine) {
        block->lastPercent = percent;
        const int stop = block->routine(percent, PROGRESS_DECODING, block->context);
        if (block->abort)
            *block->abort = stop;
    }
}

int CImg::Save(const char* target, StitchProgressCallback progress, void* context)
{
    // -1 stands in place of a percentage to announce the saving, and the routine's answer is not
    // used here.
    if (progress)
        progress(-1, PROGRESS_SAVING, context);
    // The flag is cleared with the inversion, or a second Save of the same bitmap would invert it
    // back.
    if (m_bInvertPending) {
        qzInvertImage(m_pDib);
        m_bInvertPending = 0;
    }
    int result = 0;
    try {
        qzImgFmt format;
        result = format.qz_save_bitmap(m_pDib, &m_extraInfo, target, m_nFileFormat);
        if (result != 0)
            m_strError = ErrorText(result);
    } catch (const std::exception&) {
        // The bitmap is given up after an exception, so the page has to be decoded again before
        // its pixels can be used.
        FreeDIB();
        result = IMG_SAVE_EXCEPTION;
        m_strError = ErrorText(result);
    }
    return result;
}

int CImg::GetWidth() const
{
    // Without a bitmap the width noted by the last Decompress is given, so it outlives FreeDIB.
    return m_pDib ? std::abs(qzGetDibWidth(m_pDib)) : m_nWidth;
}

int CImg::GetHeight() const
{
    return m_pDib ? std::abs(qzGetDibHeight(m_pDib)) : m_nHeight;
}

uint8_t* CImg::GetBits() const
{
    return m_pDib ? qzGetDibBitsAddr(m_pDib) : nullptr;
}

int CImg::GetXResolution() const
{
    return m_pDib ? qzGetDibXres(m_pDib) : 0;
}

int CImg::GetYResolution() const
{
    return m_pDib ? qzGetDibYres(m_pDib) : 0;
}

void CImg::FreeDIB()
{
    if (!m_pDib)
        return;
    // Each block must go back the way it came: the engine's through global_free, the mapped one
    // through munmap, which also needs the size it was mapped with.
    if (m_bGlobalDib) {
        platform::debug_printf("CImg::FreeDIB: GlobalFree %ld bytes %p\n", static_cast<long>(m_nDibSize), m_pDib);
        rasterkit::global_free(m_pDib);
    } else {
        platform::debug_printf("CImg::FreeDIB: VirtualFree %ld bytes %p\n", static_cast<long>(m_nDibSize), m_pDib);
        ::munmap(m_pDib, m_nDibSize);
    }
    m_pDib = nullptr;
    m_bGlobalDib = false;
    m_nDibSize = 0;
}

int CImg::FlipBitmap()
{
    qzImgFmt format;
    return format.qzIMG_flip_bitmapx(m_pDib);
}

}  // namespace vq::shell
