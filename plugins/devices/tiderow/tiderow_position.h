// Where the SDP 2600 in plate mode puts a page: clear of the plate's gripper edge and tail
// and of the side it is punched on, in place of the page's own margins.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::tiderow {

// The device module's PositionPage: the selected type and the page's settings decide.
uint32_t PositionPage(plugin::PageRecord* page);

// The plate positioning of a page on a recorder `maxWidthInches` wide.
void PlacePlatePage(plugin::PageRecord* page, float maxWidthInches);

}  // namespace vq::tiderow
