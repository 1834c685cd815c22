/*
 * Tries a fixed list of page image classes on a path and hands the first that opens it to the
 * caller.
 */
#include "leafscope/page_images.h"

#include "leafscope/fax_image.h"
#include "leafscope/tiff_image.h"

namespace vq::leafscope {

std::unique_ptr<Image> open_page_image(const char* path, std::string* error)
{
    std::unique_ptr<Image> candidates[] = {std::make_unique<SqzImage>(), std::make_unique<JBIGImage>(),
                                           std::make_unique<Group4Image>(), std::make_unique<SqzNoneImage>(),
                                           std::make_unique<TIFFImage>()};
    for (auto& image : candidates) {
        if (image->Open(path))
            return std::move(image);
        // Each refusal overwrites the text and a later success leaves it standing, so the returned
        // pointer tells the outcome.
        if (error)
            *error = image->ErrorText();
    }
    return nullptr;
}

}  // namespace vq::leafscope
