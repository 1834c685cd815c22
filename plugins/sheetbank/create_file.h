// Creating a page file or a view file: the colour suffix, the name mask, the file counter,
// the file mode and the step past names that exist.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/framework/plugin_protocol.h"
#include "plugins/sheetbank/name_mask.h"
#include "plugins/sheetbank/store_messages.h"

namespace vq::sheetbank {

struct OutputFile;

// File modes (`/QZXFileMode`).
inline constexpr int FILE_MODE_NEW = 0;
inline constexpr int FILE_MODE_OVERWRITE = 1;
inline constexpr int FILE_MODE_EXISTING = 2;

// The settings naming reads besides the output file's own fields.
struct NamingSettings {
    bool file8Dot3Name = false;       // `/QZXFile8Dot3Name`
    const char* hostJobId = nullptr;  // `/QZXHostJobID`
    DeviceTexts deviceTexts{};
};

// Names, creates and opens the page file (or, with isView, the view file) of `file` for
// buffered writing through `buffer`. 0, or the Win32 error of the create or the open
// (80 when every name the mask gives exists).
uint32_t CreateNewFile(const plugin::PluginContext* context, OutputFile* file, const char* jobName,
                       const char* colorName, int separationInPage, const NamingSettings& settings, bool isView,
                       uint8_t* buffer, size_t bufferSize, const StoreLog& log);

// Removes what page stores that died while writing left in `folder`: their staging files
// and the empty files that reserved their names. Those of writers still running stay.
void RemoveLeftovers(const char* folder);

}  // namespace vq::sheetbank
