// Opening a stored page with whichever page image class takes it.
#pragma once

#include <memory>
#include <string>

#include "leafscope/image.h"

namespace vq::leafscope {

// The page opened by the first class that takes it (Sqz, JBIG, Group 4 and uncompressed FAX
// pages, then TIFF); null with the last class's text in `error` when none does.
std::unique_ptr<Image> open_page_image(const char* path, std::string* error);

}  // namespace vq::leafscope
