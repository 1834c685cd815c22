// The page part of PageImageParams: centring margins, the width and length limits,
// margins rounded and clipped, feeds, and everything folded into pw/ph, as the card
// back end images it.
#pragma once

#include <cstdint>

#include "devaccess/output_driver.h"
#include "plugins/framework/framework_settings.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::plugin {

// The device lays the page across the media: centring swaps its axes and there are no feeds.
inline constexpr uint32_t KIND_ACROSS_MEDIA = 0x1000;

struct PageSetupInput {
    const PageRecord* page;
    const deviceCapabilities* device;
    int32_t maxWidthPoints;     // the settings' first word; 0: the device's
    int32_t maxLengthPoints;    // the settings' second word
    bool centring;              // the host asked about selector 102
    const FrameworkSettings* settings;
    int32_t gripperPixels = 0;  // moved from the left margin to the right one
};

// Fills the page part of `params` (the constant part too). 0, or the class 6 error number
// (7 left margin beyond the width limit, 8 top margin and feed beyond the length limit,
// 9 negative left margin wider than the image) with nothing to image.
int32_t ComputePageImage(const PageSetupInput& input, devaccess::PageImageParams* params);

// Computes the page's parameters from the framework's state and starts the page with the
// library's DriverStartPage; 0 or -1 after a reported error.
int SetupPageImage(PluginContext* context);
// The same for a module that writes the page itself: its OpenOutputFile in the place of
// DriverStartPage. 0 or -1 after a reported error.
int SetupOutputFile(PluginContext* context);

}  // namespace vq::plugin
