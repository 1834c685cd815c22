// The main frame's status pane texts and the reduced view's factor: what the viewer shows of
// a page's geometry, apart from its windows.
#pragma once

#include <string>

namespace vq::leafscope {

enum Units { kInches = 0, kMillimetres = 1, kPixels = 2, kPoints = 3 };

// "left=... top=..." of a scroll position in `units`; a resolution of 0 or less gives 0.
std::string PositionText(int units, int left, int top, int xResolution, int yResolution);
// "width=... depth=..." of a page size.
std::string SizeText(int units, int width, int depth, int xResolution, int yResolution);
// "Res  X=... Y=...".
std::string ResolutionText(int xResolution, int yResolution);

// The reduced view's factor for a page on a screen: the page fits half the screen's width
// and its whole height; a multiple of 8 from 8 to 248.
int ScaledViewFactor(int pageWidth, int pageHeight, int screenWidth, int screenHeight);

}  // namespace vq::leafscope
