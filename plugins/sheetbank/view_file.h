// The reduced view of a 1-bit page: a gray view made by the scale engine (one engine, or
// one per plane) or a subsampled 1-bit view, built in memory while the bands arrive and
// written into the page file ("Embedded") or a view file of its own when the page is done.
#pragma once

#include <cstdint>

#include "plugins/sheetbank/create_file.h"
#include "plugins/sheetbank/store_messages.h"

namespace vq::sheetbank {

struct StoreInstance;

// At D_OPEN, once the page's writer is selected.
void SetUpView(StoreInstance* instance, const char* viewFormat, double viewResolution);
// Each band of a chunky page, before it is written.
void FeedView(StoreInstance* instance, const uint32_t* band, int32_t lines);
// The four plane lines of planar and pre-separated bands.
void FeedPlaneViews(StoreInstance* instance, int32_t lines, const uint32_t* const planes[4], int32_t stride);
// Finishes and frees the scale engines: false when one failed.
bool FinishViewEngines(StoreInstance* instance);
// Writes the view and closes the output file. 0, or the writer's Win32 error (the view file
// is then deleted).
uint32_t WriteView(StoreInstance* instance, const NamingSettings& naming, const StoreLog& log);
// Lets go of the view raster and its engines.
void FreeView(StoreInstance* instance);

}  // namespace vq::sheetbank
