/*
 * Works out how far a remote page must be turned and whether it is mirrored, and passes the
 * progress of copying and rotating to a window. The orientation comes from the page's own options
 * or else from its device's setup, both brought to the same option bits before one switch decides.
 * The progress routines never cancel the work they report on.
 */
#include "shell/remote/rop_rotation.h"

#include <algorithm>

#include "platform/format_message.h"
#include "shell/output/file_ops.h"
#include "shell/remote/rop_job_properties.h"
#include "shell/remote/rop_strings.h"

namespace vq::shell {

namespace {

constexpr char kTextInvalidOrientation[] = "Invalid orientation options for %1: using Rotation %2!d! %3";  // 32997

// The setup's orientation flags as option bits: mirror in bit 8, the low five bits one of
// five orientations.
uint32_t CodeFromSetup(uint32_t flags)
{
    // Only a single set bit counts: flags 3, with two of them set, gives 0 and so no turn.
    switch (flags & 0x1F) {
    case 1:
        return 0x04;
    case 2:
        return 0x02;
    case 4:
        return 0x08;
    case 8:
        return 0x42;
    case 16:
        return 0x48;
    default:
        return 0;
    }
}

double Inches(int32_t pixels, double resolution)
{
    // 3000 pixels at 300 per inch give 10. Without a usable resolution the pixel count itself is
    // returned, which avoids a division by zero.
    return resolution > 0 ? pixels / resolution : static_cast<double>(pixels);
}

}  // namespace

RopRotation ComputeRotation(const RemoteJobPage* page, RemoteJobHost& host)
{
    RopRotation result;
    if (!page || host.IsRipMode())
        return result;
    uint32_t code = 0;
    const uint32_t options = page->GetOptions();
    // A page with its own rotation never falls back to the setup, even when its bits ask for no
    // turn.
    if (options & kOptJobRotation) {
        result.mirror = (options & kOptWrongReading) != 0;
        code = options & 0x4E;
    } else if (auto flags = host.GetSetupOrientation(page->GetDevice(), page->GetSetup())) {
        result.mirror = (*flags & 0x100) != 0;
        code = CodeFromSetup(*flags);
    }
    switch (code) {
    case 0:
        return result;
    case kOptRotate90:
        result.angle = 90;
        return result;
    case kOptRotate180:
        result.angle = 180;
        return result;
    case kOptRotate270:
        result.angle = 270;
        return result;
    case kOptRotateToFit:
    case kOptRotateToFit | kOptRotate90:
    case kOptRotateToFit | kOptRotate270: {
        const auto media = host.GetMediaSize(page->GetDevice(), page->GetSetup());
        if (!media)
            return result;
        const double a = Inches(page->GetImageWidth(), page->GetXResolution());
        const double b = Inches(page->GetImageHeight(), page->GetYResolution());
        double w = media->cassetteWidth > 0 ? media->cassetteWidth : media->defaultWidth;
        double l = media->cassetteLength > 0 ? media->cassetteLength : media->defaultLength;
        // An unknown media side takes the page's longer side, so it can never be the reason for a
        // turn.
        if (w <= 0)
            w = std::max(a, b);
        if (l <= 0)
            l = std::max(a, b);
        // A 17 by 11 page on media 11 wide and 17 long is too wide as it lies but fits turned, so
        // it turns. A 20 by 20 page fits neither way and stays at 0.
        if ((a > w || b > l) && b <= w && a <= l)
            result.angle = (code & kOptRotate270) ? 270 : 90;
        return result;
    }
    // The angle stays 0, but a mirror flag found above is kept.
    default:
        host.Log(platform::format_message(kTextInvalidOrientation,
                                          {page->GetName(), int64_t{0}, result.mirror ? kTextWrongRead : ""}));
        return result;
    }
}

const char* RopStepCaption(int step)
{
    static constexpr const char* kCaptions[] = {"Idle",    "Reading", "Rotating", "Stitching",
                                                "Writing", "Copying", "Moving"};  // 33113..33119
    return step >= 0 && step < 7 ? kCaptions[step] : "";
}

uint32_t RopCopyProgressRoutine(uint64_t total, uint64_t transferred, void* context)
{
    auto* info = static_cast<RopProgressInfo*>(context);
    // An empty file has a total of 0 and reports nothing, which avoids dividing by zero.
    if (info && info->window && total > 0)
        info->window->SetPos(static_cast<int>(transferred * 100 / total));
    return PROGRESS_CONTINUE;
}

int RotateProgressCallback(int percent, int step, RopProgressInfo& info)
{
    if (!info.window)
        return 0;
    info.window->SetPos(percent);
    // The caption is set only when the step changes; an unknown step is remembered but leaves the
    // old caption.
    if (step != info.step) {
        info.step = step;
        if (step >= 0 && step <= 6)
            info.window->SetText(RopStepCaption(step));
    }
    return 0;
}

}  // namespace vq::shell
