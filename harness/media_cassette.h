// CACassette: one media cassette of a device: a named media size (inches) with the
// length of media that remains. The name is the key under which the device keeps it.
#pragma once

#include <string>

namespace vq::harness {

class CAPluginArchive;

class CACassette {
public:
    // A cassette made for loading starts as width 12 and everything else 0.
    static constexpr float LOAD_WIDTH = 12.0f;

    CACassette(float width, float height, float length, float thickness);
    CACassette(const CACassette&) = default;
    CACassette& operator=(const CACassette&) = default;
    virtual ~CACassette() = default;

    // Loads or stores "mediaType", "mediaWidth", "mediaHeight", "mediaThickness",
    // "mediaLength", "warnLength" and "warning", in this order; 1.
    int Archive(CAPluginArchive& archive);

    std::string mediaType = "No Media";
    float width;
    float height;
    float thickness;
    float length;  // media that remains
    float warnLength = 0;
    int warning = 0;
};

}  // namespace vq::harness
