/*
 * Builds a reduced copy of a 1-bit page in memory while the page's bands pass through, then writes
 * it with the same kind of writer hooks as the page. SetUpView chooses between scale engines,
 * whose rows come back through view_row, and subsample, which picks single pixels. Both fill
 * instance->viewRaster, where planes lie one after another, view.height rows apiece. The feeding
 * calls do nothing unless hasViewRaster is set. FinishWriter finishes the engines; after that
 * WriteView sends the raster out as one band and frees it.
 */
#include "plugins/sheetbank/view_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/system_error.h"
#include "plugins/sheetbank/scale_engine.h"
#include "plugins/sheetbank/store_instance.h"
#include "plugins/sheetbank/writer_table.h"

namespace vq::sheetbank {

namespace {

// A view bigger than this is left out rather than risk the page.
constexpr size_t VIEW_RASTER_LIMIT = size_t{1} << 28;
// SetUpView makes no view for a resolution above this.
constexpr double MAX_VIEW_RESOLUTION = 100000;

// The names listed here get a gray view from the scale engine; other writer names get 1-bit
// subsampling.
bool gray_view_format(const char* name)
{
    return std::strcmp(name, "TIF Grayscale") == 0 || std::strcmp(name, "Embedded") == 0 ||
           std::strcmp(name, "PECOM TIF file") == 0;
}

// Takes one row from a scale engine. A row that falls outside the raster is dropped but still
// answered with 1, so a surplus row does not count as a failure.
int view_row(int32_t row, int32_t width, const uint8_t* bytes, void* context)
{
    auto* sink = static_cast<ViewSink*>(context);
    StoreInstance* instance = sink->instance;
    const ImageInfo& view = instance->viewImage;
    if (row < 0 || row >= view.height)
        return 1;
    const size_t words = static_cast<size_t>(view.wordsPerLine);
    // Plane k starts k * height rows into the raster. With a height of 500 and 40 words a line,
    // row 2 of plane 1 starts at word (1 * 500 + 2) * 40 = 20080.
    const size_t at = (static_cast<size_t>(sink->plane) * static_cast<size_t>(view.height) + static_cast<size_t>(row)) *
                      words;
    if (at + words > instance->viewRaster.size())
        return 1;
    // The width counts bytes, one per gray pixel, and is capped at the size of the line. Bytes it
    // does not reach keep the zeros the raster was filled with.
    std::memcpy(instance->viewRaster.data() + at, bytes, std::min(static_cast<size_t>(width), words * 4));
    return 1;
}

// Keeps the first pixel of each group of viewStepX and skips the others. Callers pass only lines
// where viewLine is a multiple of viewStepY, so the division below gives the next view row.
void subsample(StoreInstance* instance, const uint32_t* line, int plane)
{
    const ImageInfo& view = instance->viewImage;
    const int64_t row = instance->viewLine / instance->viewStepY;
    if (row >= view.height)
        return;
    const size_t words = static_cast<size_t>(view.wordsPerLine);
    uint32_t* out =
        instance->viewRaster.data() +
        (static_cast<size_t>(plane) * static_cast<size_t>(view.height) + static_cast<size_t>(row)) * words;
    const int32_t sourceWords =
        instance->image.layout == LAYOUT_CHUNKY ? instance->image.wordsPerLine
                                                : instance->image.wordsPerLine / 4;
    // Without horizontal reduction the pixels line up and whole words can be copied. The smaller
    // word count keeps the copy inside both lines.
    if (instance->viewStepX == 1) {
        std::memcpy(out, line, std::min(words, static_cast<size_t>(std::max(sourceWords, 0))) * 4);
        return;
    }
    std::fill(out, out + words, 0u);
    const int64_t sourceBits = static_cast<int64_t>(sourceWords) * 32;
    // The limit from the source bits keeps the reads inside the line even if the view width asks
    // for more pixels than its words hold.
    const int64_t count = std::min<int64_t>(view.width, sourceBits / instance->viewStepX);
    for (int64_t j = 0; j < count; ++j) {
        // The first pixel is the most significant bit of a word. At step 3, view pixel 11 reads
        // bit 33, which is word 1 shifted right by 30, and sets 0x80000000 >> 11 in output word 0.
        const int64_t bit = j * instance->viewStepX;
        if ((line[bit / 32] >> (31 - bit % 32)) & 1u)
            out[j / 32] |= 0x80000000u >> (j % 32);
    }
}

}  // namespace

// Harmless when nothing is set up. viewImage and viewWriter keep their old values; only the
// cleared flag says that there is no view.
void FreeView(StoreInstance* instance)
{
    instance->viewScaler.reset();
    instance->planeScalers.clear();
    instance->viewRaster.clear();
    instance->viewRaster.shrink_to_fit();
    instance->hasViewRaster = false;
}

// Has to run before StartWriter, because WriterSettings tells the page's writer of a view only if
// hasViewRaster is set. The early returns leave that flag false, as FreeView set it, and the page
// goes on without a view.
void SetUpView(StoreInstance* instance, const char* viewFormat, double viewResolution)
{
    FreeView(instance);
    const FormatterEntry* entry = FindWriter(viewFormat);
    if (!entry)
        return;
    const ImageInfo& image = instance->image;
    ImageInfo& view = instance->viewImage;
    view = image;
    instance->viewLine = 0;
    OutputFile& file = instance->file;
    // An embedded view has its place in a TIFF page file only: a fax page file goes without.
    const bool noPlace = std::strcmp(viewFormat, "Embedded") == 0 && image.writer && !WritesTiff(image.writer);
    if (image.bits > 1 || noPlace) {
        std::memcpy(file.viewExtension, entry->extension, 3);
        file.viewExtension[3] = '\0';
        // The field is zeroed first so that no tail of a longer name stays behind "None".
        std::memset(instance->settings.ViewFormat, 0, sizeof instance->settings.ViewFormat);
        std::strcpy(instance->settings.ViewFormat, "None");
        return;
    }
    // Written as a negated range test so that a NaN resolution is refused too.
    if (!(viewResolution > 0 && viewResolution <= MAX_VIEW_RESOLUTION) || image.width <= 0 || image.height <= 0 || image.wordsPerLine <= 0 ||
        image.xResolution <= 0 || image.yResolution <= 0)
        return;
    const bool planar = image.layout == LAYOUT_PRESEPARATED || image.layout == LAYOUT_PLANAR;
    const int planes = planar ? 4 : 1;
    if (gray_view_format(viewFormat)) {
        if (!planar) {
            instance->viewSinks[0] = {instance, 0};
            instance->viewScaler = Scaler::create(image, &view, viewResolution, false, view_row, &instance->viewSinks[0]);
            if (!instance->viewScaler)
                return;
        } else {
            // Each engine sees its plane as a one-sample chunky image with a quarter of the words
            // per line.
            ImageInfo plane = image;
            plane.samples = 1;
            plane.layout = LAYOUT_CHUNKY;
            plane.wordsPerLine = image.wordsPerLine / 4;
            for (int k = 0; k < 4; ++k) {
                instance->viewSinks[k] = {instance, k};
                auto scaler = Scaler::create(plane, &view, viewResolution, true, view_row, &instance->viewSinks[k]);
                if (!scaler) {
                    instance->planeScalers.clear();
                    return;
                }
                instance->planeScalers.push_back(std::move(scaler));
            }
            // The engines were created from one-plane images, so the four-plane shape is put into
            // view afterwards. WriteView relies on samples == 4 to choose "CMYK Contone Planar".
            view.samples = 4;
            view.layout = LAYOUT_PLANAR;
        }
    } else {
        const double res = std::floor(viewResolution);
        if (res < 1)
            return;
        // Rounding the step up keeps the sampling at or below the requested resolution: 2400 over
        // 150 gives 16, and 2400 over 72 gives 33.3, so 34. Sizes round up as well: a width of
        // 20001 at step 16 becomes 1251 pixels in 40 words.
        instance->viewStepX = std::max(1, static_cast<int32_t>(std::ceil(image.xResolution / res)));
        instance->viewStepY = std::max(1, static_cast<int32_t>(std::ceil(image.yResolution / res)));
        view.width = static_cast<int32_t>((static_cast<int64_t>(image.width) + instance->viewStepX - 1) /
                                          instance->viewStepX);
        view.wordsPerLine = (view.width + 31) / 32;
        view.height = static_cast<int32_t>((static_cast<int64_t>(image.height) + instance->viewStepY - 1) /
                                           instance->viewStepY);
        view.xResolution = view.yResolution = static_cast<int32_t>(res);
        view.leftMargin = view.rightMargin = view.topMargin = view.bottomMargin = 0;
    }
    // Kept between 1 and the view's height, since tiff_start sizes its strip buffer by this
    // number.
    view.rowsPerBand = std::max(1, std::min(view.height, std::max(image.rowsPerBand, 1)));
    const size_t words = static_cast<size_t>(std::max(view.wordsPerLine, 0)) *
                         static_cast<size_t>(std::max(view.height, 0)) * static_cast<size_t>(planes);
    // The limit is in bytes and a word has four, hence the division. The engines are dropped too,
    // as they would have no raster to fill.
    if (words == 0 || words > VIEW_RASTER_LIMIT / 4) {
        instance->viewScaler.reset();
        instance->planeScalers.clear();
        return;
    }
    try {
        instance->viewRaster.assign(words, 0);
    } catch (const std::bad_alloc&) {
        instance->viewScaler.reset();
        instance->planeScalers.clear();
        return;
    }
    instance->hasViewRaster = true;
    instance->viewWriter = entry;
    std::memcpy(file.viewExtension, entry->extension, 3);
    file.viewExtension[3] = '\0';
}

// Planar and pre-separated pages are turned away because WriteBand itself hands their planes to
// FeedPlaneViews.
void FeedView(StoreInstance* instance, const uint32_t* band, int32_t lines)
{
    if (!instance->hasViewRaster || !band)
        return;
    const ImageInfo& image = instance->image;
    if (image.layout == LAYOUT_PRESEPARATED || image.layout == LAYOUT_PLANAR)
        return;
    for (int32_t y = 0; y < lines; ++y) {
        const uint32_t* line = band + static_cast<size_t>(image.wordsPerLine) * static_cast<size_t>(y);
        if (instance->viewScaler) {
            instance->viewScaler->feed(line);
        } else {
            if (instance->viewLine % instance->viewStepY == 0)
                subsample(instance, line, 0);
            ++instance->viewLine;
        }
    }
}

// The stride is the distance in words between two lines of the same plane, which lets one loop
// serve both stacked planes and planes lying side by side.
void FeedPlaneViews(StoreInstance* instance, int32_t lines, const uint32_t* const planes[4], int32_t stride)
{
    if (!instance->hasViewRaster)
        return;
    for (int32_t y = 0; y < lines; ++y) {
        const size_t at = static_cast<size_t>(stride) * static_cast<size_t>(y);
        if (!instance->planeScalers.empty()) {
            for (size_t k = 0; k < instance->planeScalers.size(); ++k) {
                instance->planeFed = static_cast<int32_t>(k);
                instance->planeScalers[k]->feed(planes[k] + at);
            }
        } else if (!instance->viewScaler) {
            if (instance->viewLine % instance->viewStepY == 0)
                for (int k = 0; k < 4; ++k)
                    subsample(instance, planes[k] + at, k);
            ++instance->viewLine;
        }
    }
}

bool FinishViewEngines(StoreInstance* instance)
{
    bool ok = true;
    if (instance->viewScaler)
        ok = instance->viewScaler->finish() > 0;
    // The call stands before "&& ok" so that later engines are finished even after one has failed.
    for (auto& scaler : instance->planeScalers)
        ok = scaler->finish() > 0 && ok;
    instance->viewScaler.reset();
    instance->planeScalers.clear();
    return ok;
}

uint32_t WriteView(StoreInstance* instance, const NamingSettings& naming, const StoreLog& log)
{
    OutputFile& file = instance->file;
    file.status = {};
    ImageInfo& view = instance->viewImage;
    const char* mode = view.bits == 1 ? "Monochrome" : view.samples == 4 ? "CMYK Contone Planar" : "Grayscale";
    const std::string viewFormat = FieldText(instance->settings.ViewFormat);
    const bool embedded = viewFormat == "Embedded";
    uint32_t error = platform::ERROR_SUCCESS;
    bool ready = SelectWriter(instance, &view, mode, viewFormat.c_str()) == 1;
    if (!ready && log)
        log(format_message("%s: Error - cannot locate \"%s\" formatter\n", PLUGIN_NAME, viewFormat.c_str()));
    // A view file that cannot be made leaves the page without its view, not in error.
    if (ready && !embedded)
        ready = CreateNewFile(instance->context, &file, instance->jobName, instance->colorName,
                              instance->separationInPage, naming, true, instance->writeBuffer.data(),
                              instance->writeBuffer.size(), log) == platform::ERROR_SUCCESS;
    if (ready) {
        // WriterSettings copies pageIdentity for the writer, so it has to be emptied before
        // StartWriter.
        instance->pageIdentity.clear();
        error = StartWriter(instance, &view, &file.status);
        // The whole view goes out as one band. For a planar view this is required: WriteBand finds
        // plane k by skipping k times the line count, which must equal the height used in
        // view_row.
        if (error == platform::ERROR_SUCCESS)
            error = WriteBand(instance, &view, &file.status, instance->viewRaster.data(), view.height);
        if (error == platform::ERROR_SUCCESS && instance->close)
            error = instance->close(instance, &view, &file.status);
        // FinishWriter runs even after a failed start or write, since it clears the hooks and the
        // writer state. If it fails with no code recorded, a general error keeps the failure from
        // reading as success.
        if (FinishWriter(instance, &view, &file.status) < 0 && error == platform::ERROR_SUCCESS)
            error = file.last_error() ? file.last_error() : platform::ERROR_INVALID_PARAMETER;
    }
    // A close error counts only when nothing failed earlier.
    const uint32_t closed = file.close();
    if (error == platform::ERROR_SUCCESS)
        error = closed;
    // A view file of its own takes its name once whole; the page file's is its caller's.
    if (!embedded) {
        if (error == platform::ERROR_SUCCESS)
            error = file.publish();
        else
            file.discard();
    }
    FreeView(instance);
    return error;
}

}  // namespace vq::sheetbank
