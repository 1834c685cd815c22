/*
 * Works out how a page's image, margins and feeds fit the device's limits, and starts the page
 * with the result. PageInput gathers the page record, limits, gripper margin and settings from
 * FrameworkState, after the module has had its chance to position the page; ComputePageImage turns
 * them into PageImageParams. SetupOutputFile then hands these to the module's OpenOutputFile, and
 * SetupPageImage to the library's DriverStartPage. Both leave the parameters in state.imageParams
 * and report their own errors, so a caller need only test for nonzero. The state must already hold
 * an opened page.
 */
#include "plugins/framework/page_setup.h"

#include <algorithm>
#include <cstring>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/error_report.h"
#include "plugins/framework/framework_state.h"

namespace vq::plugin {

namespace {

constexpr uint32_t LOG_SETUP = 2;

// Up to the next multiple of 32 (towards plus infinity for negative values too).
int32_t RoundUp32(int32_t value)
{
    // 33 gives 64, 32 stays 32 and -33 gives -32. The sum is made in 64 bits, so adding 31 cannot
    // overflow.
    return static_cast<int32_t>((static_cast<int64_t>(value) + 31) & ~int64_t{31});
}

// A limit in pixels or lines, from points (72 to the inch) if the dialog gave any, else from the
// device's size in inches. 612 points at 2400 per inch give 612 * 2400 / 72 = 20400, the same as a
// device 8.5 inches wide. Fractions are cut off.
int32_t Limit(int32_t points, int32_t resolution, float deviceInches, const char* what, const char* unit)
{
    if (points != 0) {
        const int32_t limit = static_cast<int32_t>(static_cast<int64_t>(points) * resolution / 72);
        DebugPrint(LOG_SETUP, "%s clipping set to %d %s from dialog\r\n", what, limit, unit);
        return limit;
    }
    const int32_t limit = static_cast<int32_t>(static_cast<float>(resolution) * deviceInches);
    DebugPrint(LOG_SETUP, "%s clipping set to %d %s from device dimensions\r\n", what, limit, unit);
    return limit;
}

}  // namespace

// Settles the width first, then the length, and stores the layout only at the end. An error return
// therefore leaves a cleared record with just the constant fields set.
int32_t ComputePageImage(const PageSetupInput& input, devaccess::PageImageParams* p)
{
    const PageRecord& page = *input.page;
    const FrameworkSettings& s = *input.settings;
    const bool across = (input.device->kindWord & KIND_ACROSS_MEDIA) != 0;
    std::memset(p, 0, sizeof *p);
    p->paramsVersion = devaccess::PARAMS_VERSION;
    p->paramsRevision = devaccess::PARAMS_REVISION;
    p->recordSize = sizeof *p;
    p->plateBurnout = s.plateBurnout;
    p->enableTranslations = s.enableTranslations;

    // Centring margins: a along the page, b across it.
    int32_t a = 0;
    int32_t b = 0;
    if (input.centring) {
        // Each direction is centred only if its own flag is set and the media size is known. Media
        // 10000 wide with an image 8000 high gives a = 1000 on an across-media device. An image
        // larger than the media gives a negative margin, which cuts into it. A result of 0 means
        // the page's own margins are used below.
        if (across) {
            if (page.MediaCenterPageWidth && page.MediaWidth > 0)
                a = (page.MediaWidth - page.ImageHeight) / 2;
            if (page.MediaCenterPageLength && page.MediaHeight > 0)
                b = (page.MediaHeight - page.ImageWidth) / 2;
        } else {
            if (page.MediaCenterPageWidth && page.MediaWidth > 0)
                b = (page.MediaWidth - page.ImageWidth) / 2;
            if (page.MediaCenterPageLength && page.MediaHeight > 0)
                a = (page.MediaHeight - page.ImageHeight) / 2;
        }
        DebugPrint(LOG_SETUP, "RB Margins: tm(%d) lm(%d) rm(%d) bm(%d) mw(%d) mh(%d)\r\n", a, b, b, a,
                   page.MediaWidth, page.MediaHeight);
    }
    int32_t maxWidth = Limit(input.maxWidthPoints, page.XResolution, input.device->maxWidth, "Width", "pixels");
    // Rounded down, so the limit never grows past the real one: 20400 becomes 20384. The length
    // limit is left as it is.
    maxWidth &= ~31;
    const int32_t maxHeight =
        Limit(input.maxLengthPoints, page.YResolution, input.device->maxLength, "Height", "lines");
    DebugPrint(LOG_SETUP, "Centers are %d and %d\r\n", page.MediaCenterPageWidth, page.MediaCenterPageLength);

    // Across the page.
    int32_t left = RoundUp32(b != 0 ? b : page.LeftMargin);
    const int32_t printWidth = RoundUp32(page.DataWidth);
    int32_t right = RoundUp32(b != 0 ? b : page.RightMargin);
    if (s.ignoreRightMargin && right > 0)
        right = 0;
    // The gripper's move comes out of the page's free left margin, never out of its image.
    int32_t gripper = input.gripperPixels;
    if (gripper > std::max(left, 0)) {
        DebugPrint(0, "Warning: the gripper margin (%d pixels) is wider than the page's left margin (%d pixels); "
                      "the page moves %d pixels\r\n",
                   gripper, std::max(left, 0), std::max(left, 0));
        gripper = std::max(left, 0);
    }
    // What the left margin loses the right one gains, so the total width stays the same: a gripper
    // of 50 turns margins of 128 and 64 into 78 and 114.
    left -= gripper;
    right += gripper;
    // A negative margin would cut image pixels, so without clipping it becomes 0. The width limit
    // below is then skipped too.
    if (s.disableClipping) {
        right = std::max(right, 0);
        left = std::max(left, 0);
    }
    // A negative left margin cuts pixels from the image; here it would cut all of them.
    if (left + printWidth <= 0) {
        DebugPrint(LOG_SETUP, "Warning: Negative left margin (%d) larger than image width (%d)\r\n", left, printWidth);
        return devaccess::DRV_NEGATIVE_MARGIN;
    }
    if (!s.disableClipping && maxWidth != 0 && maxWidth < right + printWidth + left) {
        DebugPrint(LOG_SETUP, "Clip time: lM(%d) pW(%d) rM(%d) maxW(%d)\r\n", left, printWidth, right, maxWidth);
        if (maxWidth < left) {
            DebugPrint(LOG_SETUP, "Warning: Left margin (%d) larger than maximum image width (%d)\r\n", left, maxWidth);
            return devaccess::DRV_LEFT_MARGIN_TOO_WIDE;
        }
        // The right side alone gives way. With left 128, width 5024, right 64 and a limit of 5120
        // the excess is 96, so right becomes -32 and the total is exactly 5120.
        const int32_t excess = right + printWidth + left - maxWidth;
        // The two branches differ only in what they log; the right margin is reduced in both
        // cases.
        if (excess < right)
            DebugPrint(LOG_SETUP, "No clip; no message: rM(%d) > cA(%d)\r\n", right, excess);
        else
            DebugPrint(LOG_SETUP, "Clipping(%d) of (%d,%d,%d)\r\n", excess, left, printWidth, right);
        right -= excess;  // negative: image pixels at the right are cut
        DebugPrint(LOG_SETUP, "Clipping page width at %d points\r\n",
                   page.XResolution ? maxWidth * 72 / page.XResolution : 0);
    }

    // Along the page.
    int32_t pre = across ? 0 : std::max(page.PrePageFeed, 0);
    int32_t post = across ? 0 : std::max(page.PostPageFeed, 0);
    // As across the page, a centring margin replaces both the top and bottom margins, but lengths
    // are not rounded.
    int32_t top = a != 0 ? a : page.TopMargin;
    int32_t printHeight = page.ImageHeight;
    int32_t bottom = a != 0 ? a : page.BottomMargin;
    if (s.ignoreBottomMargin && bottom > 0)
        bottom = 0;
    if (s.disableClipping) {
        bottom = std::max(bottom, 0);
        top = std::max(top, 0);
    } else if (maxHeight != 0 && maxHeight < printHeight + bottom + top + post + pre) {
        // Length is given up in a fixed order: post-feed, bottom margin, then image lines; the top
        // margin and pre-feed are kept. Take a limit of 1000 and top 50, with no pre-feed. Height
        // 900, bottom 40 and post 30 leave a post-feed of 10. With bottom 80 instead, the
        // post-feed goes and bottom shrinks to 50. With height 980, both go and 950 lines are
        // imaged.
        if (printHeight + bottom + top + pre < maxHeight) {
            post = maxHeight - (printHeight + bottom + top + pre);
        } else if (printHeight + pre + top < maxHeight) {
            post = 0;
            bottom = maxHeight - (printHeight + pre + top);
        } else if (top + pre >= maxHeight) {
            DebugPrint(LOG_SETUP, "Warning: Top margin + prefeed (%d) larger than maximum image length (%d)\r\n",
                       top + pre, maxHeight);
            return devaccess::DRV_TOP_MARGIN_TOO_LONG;
        } else {
            bottom = 0;
            post = 0;
            printHeight = maxHeight - top - pre;
        }
        DebugPrint(LOG_SETUP, "Clipping page length at %d points\r\n",
                   page.YResolution ? maxHeight * 72 / page.YResolution : 0);
    }

    p->leftMargin = left;
    p->rightMargin = right;
    p->topMargin = top;
    p->bottomMargin = bottom;
    p->printWidth = printWidth;
    p->printHeight = printHeight;
    p->preRaster = pre;
    p->postRaster = post;
    // Every margin is folded into the totals the device receives.
    p->pw = printWidth;
    p->ph = printHeight;
    // Margins are added with their sign, so a negative one shortens the total. The tests for zero
    // only spare a log line.
    if (top != 0) {
        p->ph += top;
        DebugPrint(LOG_SETUP, "topMargin changes imageHeight to %d\r\n", p->ph);
    }
    if (bottom != 0) {
        p->ph += bottom;
        DebugPrint(LOG_SETUP, "bottomMargin changes imageHeight to %d\r\n", p->ph);
    }
    if (left != 0) {
        p->pw += left;
        DebugPrint(LOG_SETUP, "leftMargin changes imageWidth to %d\r\n", p->pw);
    }
    if (right != 0) {
        p->pw += right;
        DebugPrint(LOG_SETUP, "rightMargin changes imageWidth to %d\r\n", p->pw);
    }
    if (!across)
        p->ph += pre + post;
    p->maxWidth = maxWidth;
    p->maxHeight = maxHeight;
    p->preRasterColor = s.preRasterColor;
    p->topMarginColor = s.topMarginColor;
    p->leftMarginColor = s.leftMarginColor;
    p->rightMarginColor = s.rightMarginColor;
    p->bottomMarginColor = s.bottomMarginColor;
    p->postRasterColor = s.postRasterColor;
    p->maxOutstanding = s.maxPendingOverlaps;
    p->maxMarginBuffer = s.maxMarginBuffer;
    return 0;
}

namespace {

// The page as the module places it; `settings` gets the framework's settings for the page.
PageSetupInput PageInput(FrameworkSettings& settings)
{
    FrameworkState& state = Framework();
    // A copy, so that the changes made below for this page do not reach the framework's own
    // settings.
    settings = state.frameworkSettings;
    uint32_t position = 0;
    // The module is handed the state's own page record, and the input returned below points at
    // that same record, so this has to run before the layout is computed.
    if (const auto place = ThisDeviceModule().PositionPage)
        position = place(&state.page);
    // Margins the module set or wants kept must not be dropped by the ignore settings.
    // POSITION_PLACED also turns off centring below.
    if (position & (POSITION_KEEP_MARGINS | POSITION_PLACED)) {
        settings.ignoreRightMargin = false;
        settings.ignoreBottomMargin = false;
    }
    int32_t words[2] = {};
    // If the settings are too short for both words they stay 0, which Limit takes as the device's
    // own size.
    if (const uint32_t at = ThisDeviceModule().pageLimitOffset; at + sizeof words <= state.settings.size())
        std::memcpy(words, state.settings.data() + at, sizeof words);
    int32_t gripper = 0;
    // An offset of 0 means the module has no gripper setting, unlike pageLimitOffset, where 0 is a
    // valid place.
    if (const uint32_t at = ThisDeviceModule().gripperOffset; at != 0 && at + sizeof(float) <= state.settings.size()) {
        float millimetres = 0;
        std::memcpy(&millimetres, state.settings.data() + at, sizeof millimetres);
        gripper = GripperMarginPixels(millimetres, state.page.XResolution);
    }
    // The result holds pointers to the state and to the caller's `settings`, so that variable must
    // outlive it.
    return PageSetupInput{&state.page, &state.selected, words[0], words[1],
                          state.centringAsked && !(position & POSITION_PLACED), &settings, gripper};
}

}  // namespace

int SetupOutputFile(PluginContext* context)
{
    FrameworkState& state = Framework();
    const DeviceModule& module = ThisDeviceModule();
    FrameworkSettings settings;
    // Computed first, so a page with nothing to image never opens a file. Layout errors are
    // reported under class 6, file errors under the module's own class.
    if (const int32_t error = ComputePageImage(PageInput(settings), &state.imageParams); error != 0) {
        ReportPluginError(context, 6, static_cast<uint32_t>(error), ORIGIN_FRAMEWORK);
        return -1;
    }
    if (const int result = module.OpenOutputFile(context, &state.imageParams); result != 0) {
        ReportPluginError(context, module.outputErrorClass, static_cast<uint32_t>(result), ORIGIN_FRAMEWORK);
        return -1;
    }
    return 0;
}

int SetupPageImage(PluginContext* context)
{
    FrameworkState& state = Framework();
    FrameworkSettings settings;
    const PageSetupInput input = PageInput(settings);
    // No library loaded and a library without this function both end as DRV_NO_LIBRARY.
    const auto start = state.library ? state.library->Function<devaccess::DriverStartPageFn>("DriverStartPage")
                                     : nullptr;
    if (!start) {
        ReportPluginError(context, 6, devaccess::DRV_NO_LIBRARY, ORIGIN_FRAMEWORK);
        return -1;
    }
    if (const int32_t error = ComputePageImage(input, &state.imageParams); error != 0) {
        ReportPluginError(context, 6, static_cast<uint32_t>(error), ORIGIN_FRAMEWORK);
        return -1;
    }
    // Has to follow ComputePageImage, which clears the whole record; set any earlier, these fields
    // and the SCSI ones would be lost.
    state.imageParams.pluginWord1 = state.pluginWords[0];
    state.imageParams.pluginWord2 = state.pluginWords[1];
    state.imageParams.pluginNegate = state.pluginNegate;
    if (ThisDeviceModule().scsi)
        ApplyScsiFields(state.scsiSettings, state.scsiDevice, state.scsiPrinters, &state.imageParams);
    if (const int32_t result = start(context, &state.imageParams); result != 0) {
        ReportPluginError(context, 6, static_cast<uint32_t>(result), ORIGIN_FRAMEWORK);
        return -1;
    }
    return 0;
}

}  // namespace vq::plugin
