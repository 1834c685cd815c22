#include "harness/media_cassette.h"

#include "harness/plugin_archive.h"

namespace vq::harness {

CACassette::CACassette(float width_, float height_, float length_, float thickness_)
    : width(width_), height(height_), thickness(thickness_), length(length_)
{
}

int CACassette::Archive(CAPluginArchive& archive)
{
    if (archive.IsStoring()) {
        archive.Store("mediaType", mediaType.c_str());
        archive.Store("mediaWidth", width);
        archive.Store("mediaHeight", height);
        archive.Store("mediaThickness", thickness);
        archive.Store("mediaLength", length);
        archive.Store("warnLength", warnLength);
        archive.Store("warning", warning);
    } else {
        archive.Load("mediaType", mediaType);
        archive.Load("mediaWidth", width);
        archive.Load("mediaHeight", height);
        archive.Load("mediaThickness", thickness);
        archive.Load("mediaLength", length);
        archive.Load("warnLength", warnLength);
        archive.Load("warning", warning);
    }
    return 1;
}

}  // namespace vq::harness
