/*
 * Answers the harness's questions about configuration from constant tables: how the settings block
 * is laid out, its defaults, which dialog control edits which setting, the drop-down texts, raster
 * formats and device capabilities. Each handler checks its parameter block, copies table data into
 * the caller's memory and reports handled or not handled. The tables lean on one another by
 * position and by exact text, so an entry moved or reworded in one may need a matching change in
 * another.
 */
#include "plugins/sheetbank/store_settings.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "plugins/framework/settings_template.h"

namespace vq::sheetbank {

using namespace vq::plugin;

namespace {

const char kEmpty[] = "";

// Builds one template row at compile time. Starting from d{} leaves any member not assigned here
// zero; reserved6 comes last because a single row, the PostScript one, passes it.
constexpr dictstruction item(uint32_t type, const char* name, uint32_t offset, uint32_t size, int32_t minimum = 0,
                             int32_t maximum = 0, uint32_t reserved6 = 0)
{
    dictstruction d{};
    d.type = type;
    d.text1 = kEmpty;
    d.text2 = kEmpty;
    d.name = name;
    d.offset = offset;
    d.size = size;
    d.reserved6 = reserved6;
    d.minimum = minimum;
    d.maximum = maximum;
    return d;
}

constexpr uint32_t TEXT = DICT_TYPE_BYTES;
constexpr uint32_t INT = DICT_TYPE_INTEGER;
constexpr uint32_t FLOAT = DICT_TYPE_FLOAT;
constexpr uint32_t BOOL = DICT_TYPE_BOOLEAN;

// Offsets and sizes are in bytes, and each offset follows from the row before, rounded up to 4 for
// numbers: the view format ends at 406 + 32 = 438, so the next flag starts at 440. Row order
// matters as well, since kDoobris refers to rows by position. The extra element holds the end
// marker.
const dictstruction kTemplate[STORE_TEMPLATE_ITEMS + 1] = {
    item(TEXT, "/QZXColorGen", 0, 32),
    item(TEXT, "/QZXFolder", 32, 256),
    item(TEXT, "/QZXStem", 288, 82),
    item(TEXT, "/QZXSuffix", 370, 4),
    item(TEXT, "/QZXFormat", 374, 32),
    item(TEXT, "/QZXViewFormat", 406, 32),
    item(BOOL, "/QZXColorSuffix", 440, 4),
    item(BOOL, "/QZXJobNameStem", 444, 4, 0, 1),
    item(BOOL, "/QZXFile8Dot3Name", 448, 4, 0, 1),
    item(INT, "/QZXStemMaxLength", 452, 4, 1, 32),
    item(BOOL, "/QZXSoftCompress", 456, 4, 0, 1),
    item(BOOL, "/QZXPostProcEnable", 460, 4, 0, 1),
    item(TEXT, "/QZXPostProcWhen", 464, 12, 0, 1),
    item(TEXT, "/QZXRotation", 476, 4),
    item(TEXT, "/QZXByteswap", 480, 12),
    item(TEXT, "/QZXCompress", 492, 32),
    item(TEXT, "/QZXHostJobID", 524, 40),
    item(TEXT, "/QZXPostProcess", 564, 256),
    item(BOOL, "/QZXPostProcWindow", 820, 4, 0, 1),
    item(BOOL, "/QZXPostProcWait", 824, 4, 0, 1),
    item(FLOAT, "/QZXViewResolution", 828, 4, 0, 9999),
    item(INT, "/QZXCopies", 832, 4, 0, 9999),
    item(TEXT, "/QZXMajorDevice", 836, 256),
    item(TEXT, "/QZXMinorDevice", 1092, 34),
    item(TEXT, "/QZXMiscDevice", 1126, 34),
    item(TEXT, "/QZXMiscDevice2", 1160, 34),
    item(TEXT, "/QZXMiscDevice3", 1194, 256),
    item(INT, "/QZXCyanPlane", 1452, 4, -1, 3),
    item(INT, "/QZXMagentaPlane", 1456, 4, -1, 3),
    item(INT, "/QZXYellowPlane", 1460, 4, -1, 3),
    item(INT, "/QZXBlackPlane", 1464, 4, -1, 3),
    item(INT, "/QZXFileMode", 1468, 4, 0, 2),
    item(TEXT, "/QZXViewQuality", 1472, 12),
    item(TEXT, "/QZXPostScript", 1484, 500, 0, 0, 9),
    item(DICT_TYPE_END, nullptr, 0, 0),
};

// Copies no terminator, so the field must be zeroed beforehand. Text is cut to N - 1 bytes to keep
// the last one zero: "tif" fills three bytes of a four-byte field.
template <size_t N>
void set_text(char (&field)[N], const char* text)
{
    std::memcpy(field, text, std::min(std::strlen(text), N - 1));
}

StoreSettings make_defaults()
{
    StoreSettings s;
    // Clears padding as well as fields, because GetDefaultSettings hands out the raw bytes, and
    // supplies the terminators set_text leaves out.
    std::memset(&s, 0, sizeof s);
    set_text(s.ColorGen, "Monochrome");
    set_text(s.Stem, "j%06+np%02+ps%k.%x");
    set_text(s.Suffix, "tif");
    set_text(s.Format, "TIF - multiple strips");
    set_text(s.ViewFormat, "Embedded");
    s.StemMaxLength = 8;
    s.PostProcEnable = 1;
    set_text(s.PostProcWhen, "Never");
    set_text(s.Rotation, "0");
    set_text(s.Byteswap, "IBM PC");
    set_text(s.Compress, "CCITT Group 4");
    s.PostProcWindow = 1;
    s.PostProcWait = 1;
    s.ViewResolution = 72.0f;
    s.Copies = 1;
    // The lowest value the template allows for a plane, whose range is -1 to 3.
    s.CyanPlane = s.MagentaPlane = s.YellowPlane = s.BlackPlane = -1;
    set_text(s.ViewQuality, "Accurate");
    return s;
}

struct OptionList {
    uint32_t id;
    std::array<const char*, 6> entries;  // null ends the list
};

// Keyed mostly by the drop-down's control number. Callers ask by index, so reordering a list
// changes its answers, and the defaults in make_defaults repeat some of these texts word for word.
const OptionList kOptionLists[] = {
    {1000, {"Monochrome"}},
    {1009, {"CCITT Group 4", "Packbits", "JBIG", "SQZ Encoding", "None"}},
    {1016, {"TIF - multiple strips", "ZQN FAX file format"}},
    {1026, {"Embedded", "None"}},
    {1031, {"Fast", "Medium", "Accurate"}},
    {1048, {"Per Sep", "Per Page", "Per Job", "Never"}},
};

constexpr uint32_t DIALOG_TEMPLATE_ID = 108;

// The first number is the dialog control, the fourth the zero-based row of kTemplate it edits:
// control 1009 has 15, the compression row. Inserting a template row therefore shifts the numbers
// here. The ninth is the control's static text, or -1.
const Doobri kDoobris[] = {
    {1002, 6, 0, 1, 0, 0, 1002, 1001, -1, 0},
    {1003, 3, 0, 2, 0, 0, 1003, 0, 1007, 0},
    {1016, 4, 0, 4, 0, 0, 1016, 0, -1, 0},
    {1026, 4, 0, 5, 0, 0, 1026, 0, 1025, 0},
    {1027, 8, 0, 8, 0, 0, 1027, 0, -1, 0},
    {1009, 4, 0, 15, 0, 0, 1009, 0, -1, 0},
    {1028, 2, 0, 20, 0, 0, 1028, 0, 1029, 0},
    {1031, 4, 0, 32, 0, 0, 1031, 0, 1066, 0},
};
// Eight rows of 40 bytes. GetDialogDefinition reports the count as a literal 8, so a row added
// here must be counted there too.
static_assert(sizeof kDoobris == 320);

// Order is part of the interface: GetRasterFormat numbers the formats by position and kModeFormats
// points into them by index.
const rasterFormat kRasterFormats[] = {
    {0, 1, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
    {0, 6, {1, 1, 1, 1}, {1, 1, 2, 3}, 4},
    {0, 2, {8, 0, 0, 0}, {0, 0, 0, 0}, 0},
};

struct ColorModeFormat {
    const char* mode;
    int index;
};
const ColorModeFormat kModeFormats[] = {
    {"Monochrome", 0}, {"CMYK Pre-separated", 0}, {"CMYK Halftone", 1}, {"Grayscale", 2}};

constexpr int32_t kResolutions[23] = {72,   82,   100,  300,  400,  480,  600,  800,  1000, 1016, 1200, 1270,
                                      1524, 1600, 1905, 2000, 2032, 2400, 2540, 3000, 3048, -72,  -5080};
// As many values as kResolutions has positive entries, 21 of its 23.
constexpr uint32_t kConfigValues[21] = {2500000,  2500000,  2500000,  5300000,  5300000,  5300000,  5300000,
                                        6500000,  8500000,  8500000,  8500000,  8500000,  10000000, 10000000,
                                        13300000, 13300000, 13300000, 13300000, 13300000, 15000000, 15000000};

// Shared gate of the four template and settings queries. It checks that a buffer is present, not
// how large it is; room for the answer is the caller's duty.
bool stio_kind_ok(const StioParams* params)
{
    return params && params->word0 == 0 && params->buffer;
}

}  // namespace

// Stops at the first zero or at the field's end, so a field filled to its last byte needs no
// terminator.
std::string FieldText(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

const dictstruction* StoreTemplate()
{
    return kTemplate;
}

const StoreSettings& DefaultStoreSettings()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const StoreSettings defaults = make_defaults();
    return defaults;
}

int16_t GetTemplateSize(StioParams* params)
{
    if (!stio_kind_ok(params))
        return PLUGIN_NOT_HANDLED;
    const uint32_t size = StioTemplateSize(kTemplate);
    // Copied as bytes, so the buffer need not be aligned for a 32-bit value.
    std::memcpy(params->buffer, &size, sizeof size);
    return PLUGIN_HANDLED;
}

int16_t GetSettingsSize(StioParams* params)
{
    if (!stio_kind_ok(params))
        return PLUGIN_NOT_HANDLED;
    const uint32_t size = STORE_SETTINGS_SIZE;
    std::memcpy(params->buffer, &size, sizeof size);
    return PLUGIN_HANDLED;
}

int16_t GetTemplate(StioParams* params)
{
    if (!stio_kind_ok(params))
        return PLUGIN_NOT_HANDLED;
    return FlattenStioTemplate(params->buffer, kTemplate) == 0 ? PLUGIN_HANDLED : PLUGIN_NOT_HANDLED;
}

int16_t GetDefaultSettings(StioParams* params)
{
    if (!stio_kind_ok(params))
        return PLUGIN_NOT_HANDLED;
    std::memcpy(params->buffer, &DefaultStoreSettings(), STORE_SETTINGS_SIZE);
    return PLUGIN_HANDLED;
}

// Kinds 0 and 1 both get the one dialog, and outWord echoes the kind for GetDialogObjects to test.
// Any other kind is still handled, with a count of zero.
int16_t GetDialogDefinition(DialogDefnParams* params)
{
    if (!params)
        return PLUGIN_NOT_HANDLED;
    if (params->kind == 0 || params->kind == 1) {
        params->count = 8;
        params->templateId = DIALOG_TEMPLATE_ID;
        params->outWord = params->kind;
    } else {
        params->count = 0;
    }
    return PLUGIN_HANDLED;
}

int16_t GetDialogObjects(DoobrisParams* params)
{
    if (!params)
        return PLUGIN_NOT_HANDLED;
    // The objects array must hold all eight rows, 320 bytes. With another outWord or no array
    // nothing is written, and the call still counts as handled.
    if ((params->outWord == 0 || params->outWord == 1) && params->objects)
        std::memcpy(params->objects, kDoobris, sizeof kDoobris);
    return PLUGIN_HANDLED;
}

// An unknown list counts as handled and leaves the buffer untouched, while an index past the end
// of a known list yields an empty string.
int16_t GetOptionString(PluginStringQuery* query)
{
    if (!query)
        return PLUGIN_NOT_HANDLED;
    for (const OptionList& list : kOptionLists) {
        if (list.id != query->listId)
            continue;
        // A zero size has to leave here, as size - 1 below would wrap round to a huge length.
        if (!query->buffer || query->size == 0)
            return PLUGIN_HANDLED;
        const char* entry = "";
        for (size_t i = 0; i < list.entries.size() && list.entries[i]; ++i)
            if (i == query->index)
                entry = list.entries[i];
        // Always terminated: an entry longer than the buffer is cut.
        const size_t length = std::min<size_t>(std::strlen(entry), query->size - 1);
        // With a size of 4, "Medium" becomes "Med" and the terminator.
        std::memcpy(query->buffer, entry, length);
        query->buffer[length] = '\0';
        return PLUGIN_HANDLED;
    }
    return PLUGIN_HANDLED;
}

int16_t GetRasterFormat(RasterFormatEnumParams* params)
{
    if (!params)
        return PLUGIN_NOT_HANDLED;
    // Lets a caller enumerate from index 0 until found is 0: indexes 0 to 2 give a format, 3 ends
    // the walk. Running past the end is a handled call, not a failure.
    if (params->index < std::size(kRasterFormats)) {
        params->format = kRasterFormats[params->index];
        params->found = 1;
    } else {
        params->found = 0;
    }
    return PLUGIN_HANDLED;
}

int16_t WhichRasterFormat(WhichRasterFormatParams* params)
{
    if (!params || !params->settings)
        return PLUGIN_NOT_HANDLED;
    // The colour mode is the template's first row, at offset 0, so the settings pointer can be
    // read directly as its text. The match below is exact, including case.
    const std::string mode = FieldText(static_cast<const char*>(params->settings), sizeof StoreSettings::ColorGen);
    for (const ColorModeFormat& entry : kModeFormats)
        if (mode == entry.mode) {
            params->format = kRasterFormats[entry.index];
            return PLUGIN_HANDLED;
        }
    return PLUGIN_NOT_HANDLED;
}

int16_t GetCapabilities(CapabilitiesParams* params)
{
    if (!params || !params->capabilities || !params->config)
        return PLUGIN_NOT_HANDLED;
    deviceCapabilities& caps = *params->capabilities;
    // Word 81 belongs to the caller.
    uint8_t word81[4];
    // Saved across the memset and put back afterwards, since clearing the whole structure would
    // wipe it.
    std::memcpy(word81, caps.reserved324, sizeof word81);
    std::memset(&caps, 0, sizeof caps);
    std::memcpy(caps.reserved324, word81, sizeof word81);
    caps.version = 3;
    std::strncpy(caps.typeName, "sheetbank", sizeof caps.typeName);
    caps.kindWord = 0x4220;
    caps.xCount = caps.yCount = std::size(kResolutions);
    std::copy(std::begin(kResolutions), std::end(kResolutions), caps.xResolutions);
    std::copy(std::begin(kResolutions), std::end(kResolutions), caps.yResolutions);
    caps.sizesWord = 2;
    caps.exposureSupported = 1;

    deviceConfig& config = *params->config;
    // Unlike the capabilities, nothing the caller put in here is kept.
    std::memset(&config, 0, sizeof config);
    config.version = 3;
    config.defaultXResolution = 1016;
    config.defaultYResolution = 1016;
    std::copy(std::begin(kConfigValues), std::end(kConfigValues), config.perResolution);
    return PLUGIN_HANDLED;
}

}  // namespace vq::sheetbank
