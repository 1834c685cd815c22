/*
 * Resets the path, name, size and position fields that page images share.
 */
#include "leafscope/image.h"

namespace vq::leafscope {

void Image::ClearFields()
{
    path_.clear();
    pageName_.clear();
    width_ = 0;
    bytesPerLine_ = 0;
    height_ = 0;
    bitsPerPixel_ = 0;
    currentLine_ = -1;
}

}  // namespace vq::leafscope
