/*
 * Fits the margins of a page to an SDP 2600 in plate mode. PositionPage decides from the selected
 * type, the image height and the page's settings; PlacePlatePage then rewrites the four margins in
 * the PageRecord itself, in pixels. A page that is turned down keeps its margins and gets 0.
 */
#include "plugins/devices/tiderow/tiderow_position.h"

#include "plugins/devices/tiderow/tiderow_settings.h"
#include "plugins/devices/tiderow/tiderow_types.h"
#include "plugins/framework/card_machine.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_module.h"
#include "plugins/framework/device_types.h"
#include "plugins/framework/framework_state.h"

namespace vq::tiderow {

using namespace vq::plugin;

namespace {

constexpr double MM_PER_INCH = 25.4;
// Has to stay the same text as the second entry of kSdpModes, the list this setting is chosen
// from.
constexpr const char* PLATE_MODE = "Plate";

// Millimetres as whole pixels at a resolution.
int32_t Pixels(int32_t resolution, double millimetres)
{
    return static_cast<int32_t>(resolution * millimetres / MM_PER_INCH);
}

}  // namespace

void PlacePlatePage(PageRecord* page, float maxWidthInches)
{
    PageRecord& p = *page;
    const int32_t head = Pixels(p.YResolution, 5);
    const int32_t tail = Pixels(p.YResolution, 3);
    // Rounded down to a multiple of 32: 8 mm at 1200 dpi is 377 pixels, which becomes 352.
    const int32_t side = Pixels(p.XResolution, 8) & ~31;
    const int32_t width = static_cast<int32_t>(static_cast<float>(p.XResolution) * maxWidthInches) & ~31;
    int32_t top = p.TopMargin, bottom = p.BottomMargin;
    if (!p.MediaCenterPageWidth) {
        DebugPrint(3, "imageHeight = %d, mediaHeight=%d, mediaWidth=%d\r\n", p.ImageHeight, p.MediaHeight,
                   p.MediaWidth);
        top = head;
        bottom = tail;
        // All the slack goes above the image: MediaWidth 10000, ImageHeight 9000 and head 236 give
        // top 1236.
        if (p.ImageHeight < p.MediaWidth)
            top = p.MediaWidth - p.ImageHeight + head;
    } else if (top == 0) {
        top = head;
        bottom = tail;
        if (p.ImageHeight < p.MediaWidth) {
            top += (p.MediaWidth - p.ImageHeight) / 2;
            bottom += (p.MediaWidth - p.ImageHeight) / 2;
        }
    } else if (top + bottom + p.ImageHeight <= p.MediaWidth) {
        // The page's own margins grow only if they fitted MediaWidth as they came; otherwise both
        // stay unchanged.
        top += head;
        bottom += tail;
    }
    // Shifts the image by side and leaves the rest on the right, so the three add up to width:
    // with side 352 and width 26400, 0 + 20000 + 0 becomes 352 + 20000 + 6048.
    if (p.LeftMargin + p.DataWidth + p.RightMargin < width - side) {
        p.LeftMargin += side;
        p.RightMargin = width - p.LeftMargin - p.DataWidth;
    }
    p.TopMargin = top;
    p.BottomMargin = bottom;
    DebugPrint(3, "SDP style image positioning in pels: t=%d l=%d r=%d b=%d\r\n", p.TopMargin, p.LeftMargin,
               p.RightMargin, p.BottomMargin);
    DebugPrint(3, "bDisableClipping = %d\r\n", Framework().frameworkSettings.disableClipping ? 1 : 0);
}

uint32_t PositionPage(PageRecord* page)
{
    const deviceCapabilities* type = SelectedDevice();
    if (!page || !type || type->deviceFlags[1] != TYPE_SDP_2600 || page->ImageHeight <= 0)
        return 0;
    if (FieldText(PageSettings().Opegsz2600Mode) != PLATE_MODE)
        return 0;
    PlacePlatePage(page, type->maxWidth);
    return POSITION_KEEP_MARGINS | POSITION_PLACED;
}

}  // namespace vq::tiderow
