// The profile library of the colour module: a folder holding a copy of every imported
// profile, by name and variant, and the export of a press and proof profile pair as a
// device-link table file.
#include <lcms2.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "adapters/candela/candela.h"

namespace fs = std::filesystem;
using namespace vq::shell;

namespace {

// The state behind the caller's opaque handle: PiOpen allocates it and PiClose deletes it.
struct Library {
    fs::path folder;
    // While this is null nothing is reported and no call can be cancelled.
    ColorLibraryProgressFn progress = nullptr;
    // The profiles of the next export, in the order they were read or imported: the
    // press profile first, then the proof profile with its variant.
    std::string press;
    std::string proof;
    // Gives the export both its intent and its black-point compensation. The press profile's
    // variant is not kept apart from its place in the copy's file name.
    int32_t proofVariant = 0;
    // Only the parity matters, and nothing resets it while the library is open.
    int profilesNamed = 0;
};

Library* Of(void* handle)
{
    return static_cast<Library*>(handle);
}

// Both kinds of slash separate, so "C:\a\b.icc" gives "b.icc". Text without a slash comes back
// whole.
std::string BaseName(const char* path)
{
    const std::string text(path);
    const size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The library's copy of a profile of that name and variant.
fs::path CopyOf(const Library& library, const std::string& name, int32_t variant)
{
    // Variant 3 of ps_cmyk.icc becomes 3_ps_cmyk.icc, so one profile can be held under several
    // variants. Profiles from different folders that share a name and variant share one copy, and
    // the later import replaces it.
    return library.folder / (std::to_string(variant) + "_" + name);
}

// Profiles take the two roles in turn: the first is the press, the second the proof, and a third
// replaces the press while the proof stays. Callers must therefore name them in pairs, press
// first.
void NameProfile(Library& library, const std::string& copy, int32_t variant)
{
    if (library.profilesNamed++ % 2 == 0) {
        library.press = copy;
    } else {
        library.proof = copy;
        library.proofVariant = variant;
    }
}

// Only PI_ABORT from the callback stops the work; any other return value lets it go on.
int Progress(const Library& library, double fraction)
{
    return library.progress && library.progress(fraction) == PI_ABORT ? PI_ABORT : PI_OK;
}

// A LittleCMS profile handle is a plain void pointer, so the unique_ptr needs this to close it on
// every return path. It is not called for a null handle.
struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};

// What an output profile that can be imported lacks or gets wrong.
int32_t Warnings(cmsHPROFILE profile, const std::string& path)
{
    // The two perceptual tags share one warning bit, so lacking either or both gives the same
    // result.
    const struct {
        cmsTagSignature tag;
        int32_t warning;
    } tags[] = {
        {cmsSigAToB1Tag, PI_WARN_NO_ATOB1},       {cmsSigBToA1Tag, PI_WARN_NO_BTOA1},
        {cmsSigAToB2Tag, PI_WARN_NO_ATOB2},       {cmsSigBToA2Tag, PI_WARN_NO_BTOA2},
        {cmsSigMediaWhitePointTag, PI_WARN_NO_WHITE_POINT}, {cmsSigAToB0Tag, PI_WARN_NO_PERCEPTUAL},
        {cmsSigBToA0Tag, PI_WARN_NO_PERCEPTUAL},
    };
    int32_t warnings = 0;
    for (const auto& t : tags)
        if (!cmsIsTag(profile, t.tag))
            warnings |= t.warning;
    // The major version is in the top byte: 4.3 is encoded as 0x04300000 and gives 4. Versions 2
    // and 4 pass without a warning, while 3, like 5 and above, counts as too new.
    const cmsUInt32Number major = cmsGetEncodedICCversion(profile) >> 24;
    if (major < 2)
        warnings |= PI_WARN_VERSION_OLD;
    else if (major != 2 && major != 4)
        warnings |= PI_WARN_VERSION_NEW;
    // The header's size word, big-endian, against the file's length.
    unsigned char size[4] = {};
    // Holds a failure of the length query or a short read, and either one counts as a mismatch. If
    // the file cannot be opened the size bytes stay 0 and are compared as such.
    std::error_code ec;
    const uintmax_t length = fs::file_size(path, ec);
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        if (std::fread(size, 1, 4, file) != 4)
            ec = std::make_error_code(std::errc::io_error);
        std::fclose(file);
    }
    // Bytes 00 08 00 00 state 8 << 16 = 524288. Widening before the shift keeps a top byte of 0x80
    // or more from running into the sign bit of an int.
    const uintmax_t stated = uintmax_t(size[0]) << 24 | uintmax_t(size[1]) << 16 | uintmax_t(size[2]) << 8 | size[3];
    if (ec || stated != length)
        warnings |= PI_WARN_SIZE_MISMATCH;
    return warnings;
}

}  // namespace

namespace candela {

// Only the low byte selects the intent, so 260 (4 + 256) is read as 4 and gives perceptual.
// Unlisted values fall back to perceptual too.
cmsUInt32Number IntentOf(int32_t variant)
{
    switch (variant & 0xff) {
    case 0: return INTENT_RELATIVE_COLORIMETRIC;  // Clrm
    case 1:
    case 4: return INTENT_PERCEPTUAL;  // Pho1, Pho2
    case 2:
    case 3: return INTENT_SATURATION;  // Sat1, Sat2
    case 5:
    case 255: return INTENT_ABSOLUTE_COLORIMETRIC;  // NoRI
    default: return INTENT_PERCEPTUAL;
    }
}

// The second byte is the tone compression. Variant 1 has tone 0 and gives false, 257 (1 + 256) has
// tone 1 and gives true, and 1281 (1 + 5 * 256) has tone 5 and gives false.
bool BlackPointCompensated(int32_t variant)
{
    const int intent = variant & 0xff;
    const int tone = (variant >> 8) & 0xff;
    // Pho2, and every tone compression but Clmp (0) and NoTC (5).
    return intent == 4 || (tone != 0 && tone != 5);
}

}  // namespace candela

extern "C" {

CANDELA_EXPORT int PiOpen(void** library, const char* folder)
{
    if (!library || !folder)
        return PI_ARGUMENT_ERROR;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // This test decides, not the error of the creation, so a folder that already exists is
    // accepted. The caller's handle is set only after it passes.
    if (!fs::is_directory(folder, ec))
        return PI_OPEN_ERROR;
    auto made = std::make_unique<Library>();
    made->folder = folder;
    *library = made.release();
    return PI_OK;
}

// Clears the caller's handle, so closing it again is an argument error. The copies stay on disk
// for a later PiOpen of the same folder.
CANDELA_EXPORT int PiClose(void** library)
{
    if (!library || !*library)
        return PI_ARGUMENT_ERROR;
    delete Of(*library);
    *library = nullptr;
    return PI_OK;
}

CANDELA_EXPORT int PiAttribute(void* library, int32_t attribute, void* value, intptr_t)
{
    if (!library || attribute != PI_ATTRIBUTE_PROGRESS)
        return PI_ARGUMENT_ERROR;
    // A null value switches the reports off again.
    Of(library)->progress = reinterpret_cast<ColorLibraryProgressFn>(value);
    return PI_OK;
}

// Does not open the profile: it looks for the copy that an import of the same base name and
// variant left, ignoring the directory in the path. Each success also takes the next press or
// proof place, so the order of calls matters.
CANDELA_EXPORT int PiProfRead(void* library, const char* profile, int32_t variant)
{
    if (!library || !profile)
        return PI_ARGUMENT_ERROR;
    Library& lib = *Of(library);
    const fs::path copy = CopyOf(lib, BaseName(profile), variant);
    std::error_code ec;
    if (!fs::is_regular_file(copy, ec))
        return PI_READ_ERROR;
    NameProfile(lib, copy.string(), variant);
    return PI_OK;
}

CANDELA_EXPORT int PiProfImport(void* library, int32_t, ProfileImportRecord* record, int32_t variant)
{
    if (!library || !record)
        return PI_ARGUMENT_ERROR;
    Library& lib = *Of(library);
    record->status = 0;
    // Bounded by the array's size, so a name that fills it without a terminator is read no further
    // than its end.
    const std::string path(record->profilePath, strnlen(record->profilePath, sizeof record->profilePath));
    if (Progress(lib, 0.0) == PI_ABORT)
        return PI_ABORT;
    Profile profile(cmsOpenProfileFromFile(path.c_str(), "r"));
    if (!profile)
        return std::filesystem::exists(path) ? PI_FORMAT_ERROR : PI_OPEN_ERROR;
    const cmsProfileClassSignature kind = cmsGetDeviceClass(profile.get());
    if (record->deviceLink) {
        if (kind != cmsSigLinkClass)
            return PI_FORMAT_ERROR;
    } else {
        if (kind != cmsSigOutputClass)
            return PI_FORMAT_ERROR;
        // One of the two perceptual tables is enough to be imported; the absence of the other is
        // only a warning.
        if (!cmsIsTag(profile.get(), cmsSigAToB0Tag) && !cmsIsTag(profile.get(), cmsSigBToA0Tag))
            return PI_FORMAT_ERROR;
        record->status = Warnings(profile.get(), path);
    }
    // The last chance to cancel comes before any copying, so an abort here leaves the library's
    // files and the press and proof names unchanged.
    if (Progress(lib, 0.5) == PI_ABORT)
        return PI_ABORT;
    std::error_code ec;
    // A device link goes to the table name the caller gave, not into the library, and takes no
    // press or proof place.
    if (record->deviceLink) {
        const std::string table(record->tableName, strnlen(record->tableName, sizeof record->tableName));
        if (table.empty())
            return PI_ARGUMENT_ERROR;
        fs::copy_file(path, table, fs::copy_options::overwrite_existing, ec);
    } else {
        const fs::path copy = CopyOf(lib, BaseName(path.c_str()), variant);
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
        // A failed copy must not be named, or the next export would use a file that is absent or
        // incomplete.
        if (!ec)
            NameProfile(lib, copy.string(), variant);
    }
    if (ec)
        return PI_WRITE_ERROR;
    return Progress(lib, 1.0);
}

// Needs a press and a proof profile named by earlier PiProfRead or PiProfImport calls. It chains
// their library copies into one 16-bit transform and saves that as a device link, which CCTRead
// accepts when both sides have the same space.
CANDELA_EXPORT int PiProfExport(void* library, int32_t, ProfileExportRecord* record, int32_t)
{
    if (!library || !record)
        return PI_ARGUMENT_ERROR;
    Library& lib = *Of(library);
    const std::string table(record->tableName, strnlen(record->tableName, sizeof record->tableName));
    if (table.empty() || lib.press.empty() || lib.proof.empty())
        return PI_ARGUMENT_ERROR;
    if (Progress(lib, 0.0) == PI_ABORT)
        return PI_ABORT;
    Profile press(cmsOpenProfileFromFile(lib.press.c_str(), "r"));
    Profile proof(cmsOpenProfileFromFile(lib.proof.c_str(), "r"));
    if (!press || !proof)
        return PI_READ_ERROR;
    const cmsColorSpaceSignature in = cmsGetColorSpace(press.get());
    const cmsColorSpaceSignature out = cmsGetColorSpace(proof.get());
    // The order sets the direction: pixels enter in the press profile's space and leave in the
    // proof profile's.
    cmsHPROFILE chain[2] = {press.get(), proof.get()};
    cmsUInt32Number flags = cmsFLAGS_NOCACHE;
    if (candela::BlackPointCompensated(lib.proofVariant))
        flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
    const cmsUInt32Number inFormat = candela::FormatOf(in, 2);
    const cmsUInt32Number outFormat = candela::FormatOf(out, 2);
    // FormatOf gives 0 for a space the module does not convert, which must be caught before
    // LittleCMS is handed the formats.
    if (!inFormat || !outFormat)
        return PI_UNSUPPORTED_ERROR;
    std::unique_ptr<void, TransformDeleter> transform(cmsCreateMultiprofileTransform(
        chain, 2, inFormat, outFormat, candela::IntentOf(lib.proofVariant), flags));
    if (!transform)
        return PI_FORMAT_ERROR;
    if (Progress(lib, 0.5) == PI_ABORT)
        return PI_ABORT;
    Profile link(cmsTransform2DeviceLink(transform.get(), 4.3, 0));
    // The table file is first written here, so an earlier failure or cancel leaves an existing
    // file of that name alone.
    if (!link || !cmsSaveProfileToFile(link.get(), table.c_str()))
        return PI_WRITE_ERROR;
    return Progress(lib, 1.0);
}

}  // extern "C"
