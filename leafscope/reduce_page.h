// A whole bilevel page read through its page image into a reduced bitmap, band by band.
#pragma once

#include <string>

#include "leafscope/image.h"
#include "leafscope/scaled_dibitmap.h"

namespace vq::leafscope {

// Reads every line of the open page from its first into the bitmap and finishes it; false
// with the page's or the bitmap's text in `error` when a line or a row fails.
bool reduce_page(Image& page, CScaledDIBitmap& bitmap, std::string* error);

}  // namespace vq::leafscope
