// The page store's state for one loaded plug-in: the job and page counters, the output
// file, the writer's function slots, the page and view descriptions and the settings of
// the page being stored.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/event_log.h"
#include "plugins/framework/message_text.h"
#include "plugins/framework/plugin_protocol.h"
#include "plugins/sheetbank/image_info.h"
#include "plugins/sheetbank/fax_writer.h"
#include "plugins/sheetbank/output_file.h"
#include "plugins/sheetbank/scale_engine.h"
#include "plugins/sheetbank/store_settings.h"
#include "plugins/sheetbank/tiff_writer.h"

namespace vq::sheetbank {

struct StoreInstance;

// Writer slots: 0 or a Win32 error (also in the status pair).
using LineWriter = uint32_t (*)(StoreInstance*, ImageInfo*, StatusPair*, const uint32_t* line);
using BandWriter = uint32_t (*)(StoreInstance*, ImageInfo*, StatusPair*, const uint32_t* band, int32_t lines);
using PlanarSplitter = uint32_t (*)(StoreInstance*, ImageInfo*, int32_t lines, int32_t samples, int32_t bits,
                                    int32_t planeWords, int32_t stride, const uint32_t* const planes[4]);
using FinishSlot = uint32_t (*)(StoreInstance*, ImageInfo*, StatusPair*);
using CloseSlot = uint32_t (*)(StoreInstance*, ImageInfo*, StatusPair*);

// The private state of the TIFF and fax writers: the writer and, as TIFF strips are cut
// at rowsPerBand lines whatever bands arrive, the lines of the strip being gathered.
struct WriterState {
    std::unique_ptr<TiffWriter> tiff;
    std::unique_ptr<FaxWriter> fax;
    std::vector<uint32_t> strip;  // planes one after another
    int32_t stripLines = 0;
    int32_t planeWords = 0;
    std::vector<uint32_t> descreenLine;
};

// Post-process timings.
inline constexpr int POST_PROCESS_NEVER = 0;
inline constexpr int POST_PROCESS_PER_SEP = 1;
inline constexpr int POST_PROCESS_PER_PAGE = 2;
inline constexpr int POST_PROCESS_PER_JOB = 3;

// Where a view engine's rows go: the plane of the instance's view raster.
struct ViewSink {
    StoreInstance* instance;
    int plane;
};

struct StoreInstance {
    plugin::PluginContext* context = nullptr;
    plugin::MessageText* log = nullptr;
    int32_t abortAtClose = 0;
    std::unique_ptr<platform::EventSource> eventSource;
    int32_t pageState = 0;  // 0 idle, 1 page open, 2 post-process wait over, 3 job ended
    int32_t jobNumber = -1;
    int32_t pageInJob = 0;
    int32_t fileInJob = 0;
    int32_t filesInJob = 0;
    int32_t separationInPage = 0;
    char jobName[256] = {};
    char colorName[32] = {};
    char firstColorName[32] = {};
    plugin::PageRecord pageCopy{};
    // Drawn as the page's file is opened; a view file of its own carries none.
    std::string pageIdentity;
    int32_t postProcessTiming = POST_PROCESS_NEVER;
    OutputFile file;
    LineWriter lineWriter = nullptr;
    BandWriter bandWriter = nullptr;
    PlanarSplitter planarSplitter = nullptr;
    FinishSlot finish = nullptr;
    CloseSlot close = nullptr;
    ImageInfo image{};
    StoreSettings settings{};
    ImageInfo viewImage{};
    // The reduced view.
    const struct FormatterEntry* viewWriter = nullptr;
    int32_t viewStepX = 1;
    int32_t viewStepY = 1;
    int64_t viewLine = 0;
    std::vector<uint32_t> viewRaster;
    bool hasViewRaster = false;
    std::unique_ptr<Scaler> viewScaler;
    std::vector<std::unique_ptr<Scaler>> planeScalers;
    int32_t planeFed = 0;
    ViewSink viewSinks[4] = {};
    std::unique_ptr<Scaler> descreen;
    std::unique_ptr<WriterState> writerState;
    std::vector<uint8_t> writeBuffer = std::vector<uint8_t>(OUTPUT_BUFFER_SIZE);
    // The first separation of the current page was aborted: the page starts again.
    bool pageStartAborted = false;
    // The status word 0x1005 came from a refused writer selection, not a denied access.
    bool unsupportedCombination = false;
    // The folders already cleared of the leftovers of page stores that died writing.
    std::set<std::string> clearedFolders;
};

}  // namespace vq::sheetbank
