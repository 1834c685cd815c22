/*
 * Maps writer names and colour modes to the hooks that turn bands of pixels into fax or TIFF
 * files. SelectWriter fits the image to the colour mode and picks a table row; StartWriter creates
 * the writer state and lets that row's start function install its hooks in the instance. WriteBand
 * then cuts bands into lines or planes for the hooks, and FinishWriter ends the output and clears
 * them. The calls have to come in this order. The hooks share instance->writerState, and errors
 * are passed up both as return values and in a status pair.
 */
#include "plugins/sheetbank/writer_table.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/system_error.h"
#include "plugins/sheetbank/fax_writer.h"
#include "plugins/sheetbank/name_mask.h"
#include "plugins/sheetbank/scale_engine.h"
#include "plugins/sheetbank/store_instance.h"
#include "plugins/sheetbank/tiff_writer.h"
#include "plugins/sheetbank/view_file.h"

namespace vq::sheetbank {

using platform::ERROR_NOT_ENOUGH_MEMORY;
using platform::ERROR_SUCCESS;

namespace {

// WriteBand's answer when the descreen engine stops and the status holds no error.
constexpr uint32_t ERROR_WRITE_FAULT = 29;

// Notes an error in the status and hands it back, so a hook can return through it. Only an empty
// status is filled, which keeps the first error when later steps fail as well. The status takes
// the low 16 bits of the code, while the return value keeps all of it.
uint32_t failed(StatusPair* status, uint32_t error)
{
    if (status && error != ERROR_SUCCESS && status->kind == STATUS_NONE)
        *status = {STATUS_WIN32, static_cast<uint16_t>(error)};
    return error;
}

// --- fax ---------------------------------------------------------------------------

uint32_t fax_line(StoreInstance* instance, ImageInfo*, StatusPair* status, const uint32_t* line)
{
    return failed(status, instance->writerState->fax->write_line(line));
}

uint32_t fax_close(StoreInstance* instance, ImageInfo*, StatusPair* status)
{
    return failed(status, instance->writerState->fax->close());
}

uint32_t fax_finish(StoreInstance* instance, ImageInfo*, StatusPair* status)
{
    return failed(status, instance->writerState->fax->finish());
}

uint32_t fax_start(StoreInstance* instance, ImageInfo* image, StatusPair* status)
{
    WriterState& state = *instance->writerState;
    state.fax = std::make_unique<FaxWriter>();
    // The hooks are set before start runs, so FinishWriter still reaches fax_finish after a failed
    // start.
    instance->lineWriter = fax_line;
    instance->finish = fax_finish;
    instance->close = fax_close;
    return failed(status, state.fax->start(instance->file, *image, WriterSettings(*instance)));
}

bool fax_accepts(const FormatterEntry&, const ImageInfo& image)
{
    return FaxWriter::accepts(image);
}

// --- TIFF --------------------------------------------------------------------------
// Strips are cut at rowsPerBand lines whatever size the harness's bands have: lines are
// gathered here and go out a strip at a time.

uint32_t tiff_flush(StoreInstance* instance, ImageInfo* image, StatusPair* status)
{
    WriterState& state = *instance->writerState;
    if (state.stripLines == 0)
        return ERROR_SUCCESS;
    const int32_t lines = state.stripLines;
    // Reset before the write, so a strip that failed is not sent again by a later flush from
    // tiff_close or tiff_finish.
    state.stripLines = 0;
    if (image->layout == LAYOUT_PRESEPARATED || image->layout == LAYOUT_PLANAR) {
        // The planes stay a full strip apart even when fewer lines are filled, because tiff_planes
        // lays them out that way.
        const size_t planeSize = static_cast<size_t>(state.planeWords) * static_cast<size_t>(image->rowsPerBand);
        const uint32_t* planes[4];
        for (size_t k = 0; k < 4; ++k)
            planes[k] = state.strip.data() + k * planeSize;
        return failed(status, state.tiff->write_planes(lines, planes, state.planeWords));
    }
    return failed(status, state.tiff->write_band(state.strip.data(), lines));
}

// Gathers lines until a strip is full. With rowsPerBand at 64, a page of 150 lines goes out as two
// strips of 64, and the last 22 lines wait for tiff_close or tiff_finish.
uint32_t tiff_line(StoreInstance* instance, ImageInfo* image, StatusPair* status, const uint32_t* line)
{
    WriterState& state = *instance->writerState;
    // With layout 0 the lines go straight to the writer. stripLines then stays 0 and the later
    // flushes have nothing to send.
    if (state.tiff->layout() == 0)
        return failed(status, state.tiff->write_line(line));
    const size_t words = static_cast<size_t>(image->wordsPerLine);
    std::memcpy(state.strip.data() + words * static_cast<size_t>(state.stripLines), line, words * 4);
    if (++state.stripLines == image->rowsPerBand)
        return tiff_flush(instance, image, status);
    return ERROR_SUCCESS;
}

// Used for planar TIFF images in place of default_splitter, so the planes stay apart instead of
// being interleaved. The strip holds four blocks of rowsPerBand lines, and stripLines counts the
// lines filled in all four.
uint32_t tiff_planes(StoreInstance* instance, ImageInfo* image, int32_t lines, int32_t, int32_t, int32_t planeWords,
                     int32_t stride, const uint32_t* const planes[4])
{
    WriterState& state = *instance->writerState;
    const size_t words = static_cast<size_t>(state.planeWords);
    const size_t planeSize = words * static_cast<size_t>(image->rowsPerBand);
    // Source and strip lines may differ in width; the narrower one sets the size of the copy.
    const size_t copy = std::min(words, static_cast<size_t>(std::max(planeWords, 0))) * 4;
    for (int32_t y = 0; y < lines; ++y) {
        for (size_t k = 0; k < 4; ++k)
            std::memcpy(state.strip.data() + k * planeSize + words * static_cast<size_t>(state.stripLines),
                        planes[k] + static_cast<size_t>(stride) * static_cast<size_t>(y), copy);
        // A band may end in the middle of a strip or span several, so the count is tested after
        // each line. This hook is given no status, and errors go to the file's own.
        if (++state.stripLines == image->rowsPerBand)
            if (const uint32_t e = tiff_flush(instance, image, &instance->file.status))
                return e;
    }
    return ERROR_SUCCESS;
}

// The last, partly filled strip has to go out before the writer is closed.
uint32_t tiff_close(StoreInstance* instance, ImageInfo* image, StatusPair* status)
{
    if (const uint32_t e = tiff_flush(instance, image, status))
        return e;
    return failed(status, instance->writerState->tiff->close());
}

uint32_t tiff_finish(StoreInstance* instance, ImageInfo* image, StatusPair* status)
{
    // After tiff_close there are no lines left here; the flush matters when finish is reached
    // without a close.
    if (const uint32_t e = tiff_flush(instance, image, status))
        return e;
    return failed(status, instance->writerState->tiff->finish());
}

const char* writer_name(const ImageInfo& image)
{
    return image.writer ? image.writer->name : "";
}

uint32_t tiff_start(StoreInstance* instance, ImageInfo* image, StatusPair* status)
{
    WriterState& state = *instance->writerState;
    const bool planar = image->layout == LAYOUT_PRESEPARATED || image->layout == LAYOUT_PLANAR;
    // For 1-bit planar data wordsPerLine covers all four planes, for deeper data just one.
    // WriteBand makes the same split, and the two must agree. A 1-bit line of 400 words gives 100
    // words a plane.
    state.planeWords = planar ? (image->bits == 1 ? image->wordsPerLine / 4 : image->wordsPerLine)
                              : image->wordsPerLine;
    const size_t planes = planar ? 4 : 1;
    // Room for one full strip is taken before the hooks are set. If memory runs out, tiff_finish
    // is not installed and cannot run on a writer that was never created.
    try {
        state.strip.assign(planes * static_cast<size_t>(state.planeWords) * static_cast<size_t>(image->rowsPerBand),
                           0);
    } catch (const std::bad_alloc&) {
        return failed(status, ERROR_NOT_ENOUGH_MEMORY);
    }
    state.tiff = std::make_unique<TiffWriter>();
    instance->lineWriter = tiff_line;
    // Overrides the default splitter that SelectWriter put in.
    if (planar)
        instance->planarSplitter = tiff_planes;
    instance->finish = tiff_finish;
    instance->close = tiff_close;
    return failed(status, state.tiff->start(instance->file, *image, writer_name(*image), WriterSettings(*instance)));
}

// Decides by the entry's name alone; the image plays no part.
bool tiff_accepts(const FormatterEntry& entry, const ImageInfo&)
{
    return TiffWriter::accepts(entry.name);
}

// FindWriter compares the first column. The TIFF rows share one start function, and TiffWriter is
// given the name to tell them apart. An extension needs three letters, because SetUpView copies
// exactly three bytes of it.
const FormatterEntry kWriters[WRITER_COUNT] = {
    {"ZQN FAX file format", "fax", fax_start, fax_accepts, 16, 0},
    {"TIF - multiple tiles", "tif", tiff_start, tiff_accepts, 184, 0},
    {"TIF - multiple strips", "tif", tiff_start, tiff_accepts, 184, 0},
    {"TIF - single strip", "tif", tiff_start, tiff_accepts, 184, 0},
    {"TIF file", "tif", tiff_start, tiff_accepts, 184, 0},
    {"TIF Grayscale", "tif", tiff_start, tiff_accepts, 184, 0},
    {"PECOM TIF file", "tif", tiff_start, tiff_accepts, 184, 0},
    {"Embedded", "tif", tiff_start, tiff_accepts, 184, 0},
};

// --- colour modes ------------------------------------------------------------------

struct ColorMode {
    const char* name;
    int32_t samples;
    int32_t bits;
    int32_t layout;
    // Extra changes SelectWriter makes for a mode: scale the word count to four planes, derive the
    // width from the words, or descreen to 8 bits.
    enum { NONE, WORDS_TIMES_4, WIDTH_FROM_WORDS, DESCREEN, DESCREEN_WHOLE } other;
};

// A name that is not listed, such as the "Monochrome" WriteView passes, keeps the image's samples
// and bits and is taken as chunky.
const ColorMode kColorModes[] = {
    {"CMYK Halftone", 4, 1, LAYOUT_PLANAR, ColorMode::WORDS_TIMES_4},
    {"RGB Color", 3, 8, LAYOUT_CHUNKY, ColorMode::NONE},
    {"Indexed Color", 1, 8, LAYOUT_CHUNKY, ColorMode::NONE},
    {"CMYK Contone", 4, 8, LAYOUT_CHUNKY, ColorMode::NONE},
    {"CMYK Contone Planar", 4, 8, LAYOUT_PLANAR, ColorMode::NONE},
    {"Grayscale", 1, 8, LAYOUT_CHUNKY, ColorMode::NONE},
    {"Spectral Color Match", 1, 8, LAYOUT_CHUNKY, ColorMode::NONE},
    {"CMYK Pre-separated", 4, 1, LAYOUT_PRESEPARATED, ColorMode::WIDTH_FROM_WORDS},
    {"Merge Separations", 4, 8, LAYOUT_MERGED, ColorMode::NONE},
    {"Merge Halftone Separations", 1, 1, LAYOUT_MERGED, ColorMode::NONE},
    {"Monochrome Descreen", 1, 1, LAYOUT_CHUNKY, ColorMode::DESCREEN},
    {"CMYK Page Descreen", 1, 1, LAYOUT_MERGED, ColorMode::DESCREEN_WHOLE},
};

// Rows of a descreened page go to the line writer as 8-bit lines.
int descreen_row(int32_t, int32_t width, const uint8_t* bytes, void* context)
{
    auto* instance = static_cast<StoreInstance*>(context);
    WriterState& state = *instance->writerState;
    const size_t words = static_cast<size_t>(instance->image.wordsPerLine);
    if (state.descreenLine.size() < words)
        state.descreenLine.assign(words, 0);
    std::memcpy(state.descreenLine.data(), bytes, std::min(static_cast<size_t>(width), words * 4));
    if (!instance->lineWriter)
        return 1;
    // A 0 reports the failed write to the engine. The code itself stays in the file's status,
    // since the callback has no other way to return it.
    return instance->lineWriter(instance, &instance->image, &instance->file.status, state.descreenLine.data()) ==
                   ERROR_SUCCESS
               ? 1
               : 0;
}

// Interleaves the four (or three) plane lines into one chunky line for the line writer.
uint32_t default_splitter(StoreInstance* instance, ImageInfo* image, int32_t lines, int32_t samples, int32_t bits,
                          int32_t planeWords, int32_t stride, const uint32_t* const planes[4])
{
    if (!instance->lineWriter)
        return ERROR_SUCCESS;
    const int32_t width = image->width;
    const size_t planeBytes = static_cast<size_t>(std::max(planeWords, 0)) * 4;
    const size_t outBytes = static_cast<size_t>(std::max(image->wordsPerLine, 0)) * 4;
    // Never smaller than one word, so the line writer gets a usable pointer even when wordsPerLine
    // is 0.
    std::vector<uint8_t> out(std::max(outBytes, size_t{4}));
    for (int32_t y = 0; y < lines; ++y) {
        std::fill(out.begin(), out.end(), 0);
        const uint8_t* p[4];
        for (int k = 0; k < 4; ++k)
            p[k] = reinterpret_cast<const uint8_t*>(planes[k] + static_cast<size_t>(stride) * static_cast<size_t>(y));
        bool produced = true;
        if (bits == 8 && (samples == 4 || samples == 3)) {
            // Limited by both the plane and the output line. With four samples, pixel 2 of plane 1
            // lands in byte 2 * 4 + 1 = 9.
            const size_t n = std::min(planeBytes, outBytes / static_cast<size_t>(samples));
            for (size_t x = 0; x < n; ++x)
                for (int k = 0; k < samples; ++k)
                    out[x * static_cast<size_t>(samples) + static_cast<size_t>(k)] = p[k][x];
        } else if (samples == 4 && (bits == 1 || bits == 2 || bits == 4)) {
            // Bits of a 32-bit word are taken from its most significant end.
            const auto sample = [&](int k, int64_t x) {
                const uint32_t word = planes[k][static_cast<size_t>(stride) * static_cast<size_t>(y) +
                                                static_cast<size_t>(x * bits / 32)];
                // For 2-bit samples, pixel 5 starts at bit 10 of the word, so the shift is 32 - 2
                // - 10 = 20.
                const int shift = 32 - bits - static_cast<int>((x * bits) % 32);
                return (word >> shift) & ((1u << bits) - 1);
            };
            const int64_t pixels = std::min<int64_t>(width, static_cast<int64_t>(planeBytes) * 8 / bits);
            const int pixelBits = 4 * bits;
            for (int64_t x = 0; x < pixels; ++x) {
                // Plane 0 ends up in the highest bits: 1-bit samples 1, 0, 0, 1 make the pixel
                // value 9.
                uint32_t pixel = 0;
                for (int k = 0; k < 4; ++k)
                    pixel = (pixel << bits) | sample(k, x);
                // With 1-bit planes, pixel 3 fills bits 12 to 15, the low half of byte 1. The loop
                // stops at the first pixel that does not fit the output line.
                const int64_t at = x * pixelBits;
                if (static_cast<size_t>((at + pixelBits + 7) / 8) > out.size())
                    break;
                for (int b = 0; b < pixelBits; ++b)
                    if (pixel & (1u << (pixelBits - 1 - b))) {
                        const int64_t bit = at + b;
                        out[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(0x80u >> (bit % 8));
                    }
            }
        } else {
            // Other combinations of depth and sample count send no lines, and the call still
            // returns success.
            produced = false;
        }
        if (!produced)
            continue;
        // The line writer takes 1-bit-deep data as 32-bit words, first pixel most significant.
        if (bits < 8)
            for (size_t w = 0; w + 4 <= out.size(); w += 4) {
                // The bits were set in byte order, so on a little-endian machine reversing the
                // four bytes puts the first pixel at the top of the word. 8-bit samples skip this
                // and stay in byte order.
                std::swap(out[w], out[w + 3]);
                std::swap(out[w + 1], out[w + 2]);
            }
        if (const uint32_t e = instance->lineWriter(instance, image, &instance->file.status,
                                                    reinterpret_cast<const uint32_t*>(out.data())))
            return e;
    }
    return ERROR_SUCCESS;
}

}  // namespace

// The array has WRITER_COUNT entries and no end marker.
const FormatterEntry* WriterTable()
{
    return kWriters;
}

// The match is exact, including case. The result points into a static table, so images and
// instances can hold on to it.
const FormatterEntry* FindWriter(const char* name)
{
    if (!name)
        return nullptr;
    for (const FormatterEntry& entry : kWriters)
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

// Goes by the start function instead of the name, so any row using tiff_start counts, "Embedded"
// included. Null gives false.
bool WritesTiff(const FormatterEntry* entry)
{
    return entry && entry->start == tiff_start;
}

PageFileSettings WriterSettings(const StoreInstance& instance)
{
    const StoreSettings& s = instance.settings;
    PageFileSettings p;
    p.compress = FieldText(s.Compress);
    // A view that could not be set up is given as "None", so the page's writer is not told to
    // expect one.
    p.viewFormat = instance.hasViewRaster ? FieldText(s.ViewFormat) : "None";
    p.jobName = FieldText(instance.jobName);
    p.jobNumber = instance.jobNumber;
    p.hostJobId = FieldText(s.HostJobID);
    p.separationName = FieldText(instance.colorName);
    p.separationLetter = SeparationLetter();
    p.pageNumber = instance.pageInJob;
    p.fileIndex = instance.fileInJob;
    p.filesInJob = instance.filesInJob;
    p.majorDevice = FieldText(s.MajorDevice);
    p.minorDevice = FieldText(s.MinorDevice);
    p.firstColorBits = instance.pageCopy.ColorBits[0];
    p.pageIdentity = instance.pageIdentity;
    return p;
}

// Returns 1, or -1 if the image cannot be served. The image is changed in place, even when the
// result is -1, so it should come in freshly filled: a second pass with "CMYK Halftone" would
// multiply its words again.
int SelectWriter(StoreInstance* instance, ImageInfo* image, const char* colorMode, const char* writerName)
{
    // An engine left from an earlier selection would otherwise take the new image's lines in
    // WriteBand.
    instance->descreen.reset();
    const ColorMode* mode = nullptr;
    for (const ColorMode& m : kColorModes)
        if (std::strcmp(m.name, colorMode) == 0)
            mode = &m;
    if (mode) {
        image->samples = mode->samples;
        image->bits = mode->bits;
        image->layout = mode->layout;
        // CMYK Halftone comes in with the words of one plane, so 100 become 400. A pre-separated
        // line already holds four planes: 400 words are 12800 bits, or 3200 pixels a plane, which
        // is words * 8.
        if (mode->other == ColorMode::WORDS_TIMES_4)
            image->wordsPerLine *= 4;
        else if (mode->other == ColorMode::WIDTH_FROM_WORDS)
            image->width = image->wordsPerLine * 8;
    } else {
        image->layout = LAYOUT_CHUNKY;
    }

    if (mode && (mode->other == ColorMode::DESCREEN || mode->other == ColorMode::DESCREEN_WHOLE)) {
        ImageInfo target;
        const double resolution = instance->settings.ViewResolution;
        // Descreening does not enlarge, so a resolution above the image's own is refused, as are
        // zero, negative values and NaN.
        if (!(resolution > 0 && resolution <= image->xResolution))
            return -1;
        instance->descreen = Scaler::create(*image, &target, resolution, mode->other == ColorMode::DESCREEN_WHOLE,
                                            descreen_row, instance);
        if (!instance->descreen)
            return -1;
        // The image is about to be replaced by the engine's 8-bit output, so the fields that must
        // survive are carried over first. The writer below is then chosen and started for that
        // output, not for the 1-bit input.
        target.layout = mode->layout;
        target.samples = 1;
        target.bits = 8;
        target.rowsPerBand = image->rowsPerBand;
        target.viewQuality = image->viewQuality;
        target.negate = image->negate;
        *image = target;
    }

    const FormatterEntry* entry = FindWriter(writerName);
    if (!entry || !entry->accepts(*entry, *image)) {
        instance->descreen.reset();
        return -1;
    }
    if (image->layout == LAYOUT_MERGED) {
        // Merged separations need the page merge writer, which the table does not have.
        if (instance->postProcessTiming == POST_PROCESS_PER_SEP)
            instance->postProcessTiming = POST_PROCESS_PER_PAGE;
        instance->descreen.reset();
        if (!FindWriter("__PageMerge__"))
            return -1;
    }
    // Lets a writer that takes only whole lines receive planar data.
    if ((image->layout == LAYOUT_PRESEPARATED || image->layout == LAYOUT_PLANAR) && !instance->planarSplitter)
        instance->planarSplitter = default_splitter;
    image->writer = entry;
    return 1;
}

// Needs the writer that SelectWriter stored in the image; without one it fails with an invalid
// parameter. The new state has to exist before the start function, which fills it.
uint32_t StartWriter(StoreInstance* instance, ImageInfo* image, StatusPair* status)
{
    *status = {};
    instance->writerState = std::make_unique<WriterState>();
    if (!image->writer)
        return failed(status, platform::ERROR_INVALID_PARAMETER);
    return image->writer->start(instance, image, status);
}

// Sends chunky and merged bands out line by line, and turns both planar layouts into four plane
// pointers so that the splitter sees a single form. With no writer started, the band is dropped
// and the call succeeds.
uint32_t WriteBand(StoreInstance* instance, ImageInfo* image, StatusPair* status, const uint32_t* band,
                   int32_t lines)
{
    if (!instance->writerState)
        return ERROR_SUCCESS;
    if (image->layout == LAYOUT_CHUNKY || image->layout == LAYOUT_MERGED) {
        if (instance->bandWriter)
            return instance->bandWriter(instance, image, status, band, lines);
        if (!band)
            return ERROR_SUCCESS;
        const uint32_t* line = band;
        for (int32_t y = 0; y < lines; ++y) {
            if (instance->descreen) {
                // The stop may come from the line writer inside descreen_row. If the status
                // already holds its code, that is returned in preference to the general write
                // fault.
                if (instance->descreen->feed(line) <= 0)
                    return failed(status, status->kind ? status->code : ERROR_WRITE_FAULT);
                // The image now describes the descreened output, so the step through the band has
                // to come from the engine's source width.
                line += instance->descreen->sourceWords();
            } else {
                if (!instance->lineWriter)
                    return ERROR_SUCCESS;
                if (const uint32_t e = instance->lineWriter(instance, image, status, line))
                    return e;
                line += image->wordsPerLine;
            }
        }
        return ERROR_SUCCESS;
    }
    // Tested before lines becomes a size_t, where a negative count would turn into a huge one.
    if (!band || lines <= 0)
        return ERROR_SUCCESS;
    const uint32_t* planes[4];
    int32_t planeWords;
    int32_t stride;
    const size_t n = static_cast<size_t>(lines);
    if (image->layout == LAYOUT_PLANAR) {
        planeWords = image->bits == 1 ? image->wordsPerLine / 4 : image->wordsPerLine;
        stride = planeWords;
        // Here the planes are stacked, each taking the full line count of the band.
        for (size_t k = 0; k < 4; ++k)
            planes[k] = band + k * n * static_cast<size_t>(planeWords);
    } else {
        planeWords = image->wordsPerLine / 4;
        stride = image->wordsPerLine;
        const int32_t numbers[4] = {instance->settings.CyanPlane, instance->settings.MagentaPlane,
                                    instance->settings.YellowPlane, instance->settings.BlackPlane};
        // Here the planes lie side by side in each line, with number 3 first. At 100 words a
        // plane, number 0 starts at word 300 and number 3 at word 0. A number out of range counts
        // as 3.
        for (size_t k = 0; k < 4; ++k) {
            int32_t p = numbers[k];
            if (p < 0 || p > 3)
                p = 3;
            planes[k] = band + static_cast<size_t>(3 - p) * static_cast<size_t>(planeWords);
        }
    }
    FeedPlaneViews(instance, lines, planes, stride);
    if (!instance->planarSplitter)
        return ERROR_SUCCESS;
    return instance->planarSplitter(instance, image, lines, image->samples, image->bits, planeWords, stride, planes);
}

// Returns -1 if a step failed or if the status already held an error. A failure does not cut the
// sequence short, so the state and hooks are gone afterwards either way.
int FinishWriter(StoreInstance* instance, ImageInfo* image, StatusPair* status)
{
    bool error = false;
    if (!FinishViewEngines(instance))
        error = true;
    // Rows the engine delivers while finishing pass through descreen_row, so this has to happen
    // before the finish hook and while lineWriter and writerState still exist.
    if (instance->descreen) {
        if (instance->descreen->finish() <= 0)
            error = true;
        instance->descreen.reset();
    }
    if (instance->finish && instance->writerState && instance->finish(instance, image, status) != ERROR_SUCCESS)
        error = true;
    // The fax and TIFF hooks use the writer state without testing it, so they are cleared along
    // with it. An empty planarSplitter also lets the next SelectWriter put its default in.
    instance->writerState.reset();
    instance->lineWriter = nullptr;
    instance->bandWriter = nullptr;
    instance->planarSplitter = nullptr;
    instance->finish = nullptr;
    instance->close = nullptr;
    if (error || status->kind != STATUS_NONE)
        return -1;
    return 1;
}

}  // namespace vq::sheetbank
