// Conversion tables: a device-link table file read into two transforms (8 and 16 bits per
// channel) and applied to pixels in place, gathered from and scattered to any channel
// layout.
#include <cstring>
#include <vector>

#include "adapters/candela/candela.h"

using namespace vq::shell;

namespace {

// CCTRead writes this once both transforms exist and CCTColor refuses a table without it, so a
// zeroed, freed or never filled table fails there instead of reaching null transforms.
constexpr uint32_t kTableMagic = 0x43435431;  // "CCT1"
constexpr int32_t kChunkPixels = 4096;

// The space as a number: a file's header may name any, not only the enumeration's.
uint32_t SpaceCode(uint32_t space)
{
    // These four spaces must stay the same as those of FormatOf: CCTRead lets a space through on a
    // nonzero code here and then builds its pixel formats without testing them for 0.
    switch (space) {
    case cmsSigRgbData: return CCT_SPACE_RGB;
    case cmsSigCmykData: return CCT_SPACE_CMYK;
    case cmsSigGrayData: return CCT_SPACE_GRAY;
    case cmsSigLabData: return CCT_SPACE_LAB;
    default: return 0;
    }
}

// Channels that are one chunky buffer already: the samples of a pixel side by side.
template <class Sample>
bool Chunky(void* const* channels, int32_t stride, int ch)
{
    // The stride counts samples, not bytes. For CMYK it must be 4 and the channel addresses must
    // be base, base+1, base+2 and base+3; planes with stride 1 fail at once. Gray with stride 1
    // passes without entering the loop.
    if (stride != ch)
        return false;
    for (int c = 1; c < ch; ++c)
        if (static_cast<Sample*>(channels[c]) != static_cast<Sample*>(channels[0]) + c)
            return false;
    return true;
}

// Data that is chunky on both sides goes to LittleCMS directly. Any other layout is gathered into
// a chunky buffer, converted there and scattered back. Each chunk is read completely before any of
// it is written, so in and out may name the same planes.
template <class Sample>
void Convert(const ColorTable& table, void* transform, int32_t count, void* const* in, int32_t inStride,
             void* const* out, int32_t outStride)
{
    const int ch = static_cast<int>(table.channels);
    if (Chunky<Sample>(in, inStride, ch) && Chunky<Sample>(out, outStride, ch)) {
        // The size LittleCMS takes is a number of pixels, not of samples or bytes.
        cmsDoTransform(transform, in[0], out[0], static_cast<cmsUInt32Number>(count));
        return;
    }
    std::vector<Sample> chunk(static_cast<size_t>(kChunkPixels) * ch);
    // The last chunk may be short: 5000 pixels go as 4096 and then 904. A count of 0 never enters
    // the loop.
    for (int32_t first = 0; first < count; first += kChunkPixels) {
        const int32_t n = count - first < kChunkPixels ? count - first : kChunkPixels;
        for (int c = 0; c < ch; ++c) {
            const Sample* from = static_cast<const Sample*>(in[c]) + static_cast<ptrdiff_t>(first) * inStride;
            for (int32_t p = 0; p < n; ++p)
                chunk[static_cast<size_t>(p) * ch + c] = from[static_cast<ptrdiff_t>(p) * inStride];
        }
        // One buffer can serve as source and target because CCTRead gives both sides of the
        // transform the same pixel format.
        cmsDoTransform(transform, chunk.data(), chunk.data(), static_cast<cmsUInt32Number>(n));
        for (int c = 0; c < ch; ++c) {
            Sample* to = static_cast<Sample*>(out[c]) + static_cast<ptrdiff_t>(first) * outStride;
            for (int32_t p = 0; p < n; ++p)
                to[static_cast<ptrdiff_t>(p) * outStride] = chunk[static_cast<size_t>(p) * ch + c];
        }
    }
}

}  // namespace

namespace candela {

// Callers use the 0 as a refusal, as PiProfExport does before it builds a transform. With bytes =
// 2, CMYK gives four 16-bit samples per pixel.
cmsUInt32Number FormatOf(cmsColorSpaceSignature space, int bytes)
{
    switch (space) {
    case cmsSigRgbData: return COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(bytes);
    case cmsSigCmykData: return COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(bytes);
    case cmsSigGrayData: return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(bytes);
    case cmsSigLabData: return COLORSPACE_SH(PT_Lab) | CHANNELS_SH(3) | BYTES_SH(bytes);
    default: return 0;
    }
}

}  // namespace candela

extern "C" {

// The transform pointers are used without a look at the magic, so the table must have been zeroed
// or filled by CCTRead. Clearing the whole structure makes a second call harmless and a later
// CCTColor an argument error.
CANDELA_EXPORT int CCTFree(ColorTable* table)
{
    if (!table)
        return PI_ARGUMENT_ERROR;
    if (table->transform8)
        cmsDeleteTransform(table->transform8);
    if (table->transform16)
        cmsDeleteTransform(table->transform16);
    std::memset(table, 0, sizeof *table);
    return PI_OK;
}

// The table is written only when both transforms exist; every failure leaves it as it was. Its old
// transform pointers are overwritten, so a table in use has to go through CCTFree first.
CANDELA_EXPORT int CCTRead(ColorTable* table, const char* file)
{
    if (!table || !file)
        return PI_ARGUMENT_ERROR;
    cmsHPROFILE link = cmsOpenProfileFromFile(file, "r");
    if (!link)
        return PI_OPEN_ERROR;
    int status = PI_OK;
    const auto space = static_cast<uint32_t>(cmsGetColorSpace(link));
    if (cmsGetDeviceClass(link) != cmsSigLinkClass) {
        status = PI_FORMAT_ERROR;
    } else if (space != static_cast<uint32_t>(cmsGetPCS(link)) || !SpaceCode(space)) {
        // Conversions run in place: the table keeps the pixels' space.
        status = PI_UNSUPPORTED_ERROR;
    } else {
        const auto in = static_cast<cmsColorSpaceSignature>(space);
        const cmsUInt32Number intent = cmsGetHeaderRenderingIntent(link);
        // A device link holds the whole conversion, so it stands alone with no output profile.
        void* t8 = cmsCreateTransform(link, candela::FormatOf(in, 1), nullptr, candela::FormatOf(in, 1), intent, 0);
        void* t16 = cmsCreateTransform(link, candela::FormatOf(in, 2), nullptr, candela::FormatOf(in, 2), intent, 0);
        if (!t8 || !t16) {
            if (t8)
                cmsDeleteTransform(t8);
            if (t16)
                cmsDeleteTransform(t16);
            status = PI_FORMAT_ERROR;
        } else {
            table->magic = kTableMagic;
            table->channels = cmsChannelsOf(in);
            table->colorSpace = SpaceCode(in);
            // Eight bits is only the starting value. The caller may set the field to 16
            // afterwards, and CCTColor then picks the other transform without a new read.
            table->bitsPerChannel = 8;
            table->transform8 = t8;
            table->transform16 = t16;
        }
    }
    // The transforms do not need the profile once they are created, so it is closed on success and
    // failure alike.
    cmsCloseProfile(link);
    return status;
}

// Strides are in samples of the current depth. All arguments, including each channel pointer the
// table needs, are checked before a pixel is touched, and a depth other than 8 or 16 returns with
// the pixels unchanged.
CANDELA_EXPORT int CCTColor(ColorTable* table, int32_t count, void* const* in, int32_t inStride, void* const* out,
                            int32_t outStride)
{
    if (!table || table->magic != kTableMagic || !in || !out || count < 0 || inStride < 1 || outStride < 1)
        return PI_ARGUMENT_ERROR;
    for (uint32_t c = 0; c < table->channels; ++c)
        if (!in[c] || !out[c])
            return PI_ARGUMENT_ERROR;
    if (table->bitsPerChannel == 8)
        Convert<uint8_t>(*table, table->transform8, count, in, inStride, out, outStride);
    else if (table->bitsPerChannel == 16)
        Convert<uint16_t>(*table, table->transform16, count, in, inStride, out, outStride);
    else
        return PI_UNSUPPORTED_ERROR;
    return PI_OK;
}

}  // extern "C"
