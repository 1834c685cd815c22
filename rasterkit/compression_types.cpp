#include "compression_types.h"

#include "image_settings.h"

namespace {

struct Row {
    int32_t from;
    int32_t to;
};

template <size_t N>
int32_t forward(const Row (&rows)[N], int32_t value)
{
    for (const Row& r : rows)
        if (r.from == value)
            return r.to;
    return -1;
}

template <size_t N>
int32_t backward(const Row (&rows)[N], int32_t value)
{
    for (const Row& r : rows)
        if (r.to == value)
            return r.from;
    return -1;
}

constexpr Row kEspAccu[] = {{0, 0}, {1, 8}, {2, 17}, {3, 10}, {4, 9}, {5, 16}, {7, 44}, {8, 45}, {9, 46}, {10, 47}};
// TIFF Compression 1 reaches Accu 0 first; the row to 7 only serves the way back.
constexpr Row kTiffAccu[] = {{1, 0}, {4, 10}, {1, 7}, {2, 8}, {5, 9}, {32773, 16}, {3, 17}, {6, 40}};
constexpr Row kFaxAccu[] = {{1000, 44}, {2000, 45}, {2001, 46}};
constexpr Row kPgbAccu[] = {{7, 47}};
constexpr Row kEspTiff[] = {{0, 1}, {3, 4}, {1, 2}, {4, 5}, {5, 32773}, {2, 3}};
constexpr Row kEspFax[] = {{7, 1000}, {8, 2000}, {9, 2001}};
constexpr Row kEspPgb[] = {{10, 7}};

}  // namespace

int32_t EspCmpType2Accu(int32_t esp)
{
    return forward(kEspAccu, esp);
}

int32_t CmpTypeAccu2Esp(int32_t accu)
{
    return backward(kEspAccu, accu);
}

int32_t TiffCmpType2Accu(int32_t tiff)
{
    return forward(kTiffAccu, tiff);
}

int32_t CmpTypeAccu2Tiff(int32_t accu)
{
    return backward(kTiffAccu, accu);
}

int32_t FaxCmpType2Accu(int32_t fax)
{
    return forward(kFaxAccu, fax);
}

int32_t CmpTypeAccu2Fax(int32_t accu)
{
    return backward(kFaxAccu, accu);
}

int32_t PgbCmpType2Accu(int32_t pgb)
{
    return forward(kPgbAccu, pgb);
}

int32_t CmpTypeAccu2Pgb(int32_t accu)
{
    return backward(kPgbAccu, accu);
}

int32_t EspCmpType2Tiff(int32_t esp)
{
    return forward(kEspTiff, esp);
}

int32_t EspCmpType2Fax(int32_t esp)
{
    return forward(kEspFax, esp);
}

int32_t EspCmpType2Pgb(int32_t esp)
{
    return forward(kEspPgb, esp);
}

int32_t GetQzCompressionTypeFromAccu(int32_t accu)
{
    int32_t c = CmpTypeAccu2Tiff(accu);
    if (c == -1)
        c = CmpTypeAccu2Fax(accu);
    if (c == -1)
        c = CmpTypeAccu2Pgb(accu);
    return c;
}

int32_t GetQzCompressionType(int32_t esp)
{
    return GetQzCompressionTypeFromAccu(EspCmpType2Accu(esp));
}

int32_t IsTiff(int32_t esp)
{
    return esp >= 0 && esp <= 6 ? 1 : 0;
}

int32_t IsFaxFile(int32_t esp)
{
    return CmpTypeAccu2Fax(EspCmpType2Accu(esp)) != -1 ? 1 : 0;
}

int32_t IsPgbFile(int32_t esp)
{
    return CmpTypeAccu2Pgb(EspCmpType2Accu(esp)) != -1 ? 1 : 0;
}

const char* GetDefaultExt(int32_t esp)
{
    if (esp >= 0 && esp <= 6)
        return ".TIF";
    if (esp >= 7 && esp <= 9)
        return ".FAX";
    if (esp == 10)
        return ".PGB";
    return ".";
}

int32_t UseQZXClasses(int32_t accu, int32_t decoding)
{
    using namespace vq::rasterkit;
    switch (accu) {
    case 0:
    case 7:
    case 8:
    case 9:
    case 10:
    case 16:
    case 17:
    case 40:
        if (decoding)
            return image_setting(kUseVeltraneDCMP, kUseVeltraneDCMPDefault) != 0 ? 1 : 0;
        return image_setting(kUseVeltrane, kUseVeltraneDefault) != 0 ? 1 : 0;
    case 44:
    case 45:
    case 46:
    case 47:
        return 1;
    default:
        return 0;
    }
}

int32_t IsQZXCompression(int32_t accu)
{
    return UseQZXClasses(accu, 1) == 1 ? 1 : 0;
}
