// The page store's settings record, the template that names its fields, and the constant
// answers the harness configures the page store from: option lists, dialog objects,
// raster formats, capability and configuration records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugins/framework/plugin_protocol.h"

namespace vq::sheetbank {

inline constexpr uint32_t STORE_SETTINGS_SIZE = 1984;
inline constexpr int STORE_TEMPLATE_ITEMS = 34;

// Read field by field from the raw record: its texts may arrive unterminated.
struct StoreSettings {
    char ColorGen[32];
    char Folder[256];
    char Stem[82];
    char Suffix[4];
    char Format[32];
    char ViewFormat[32];
    uint8_t gap438[2];
    int32_t ColorSuffix;
    int32_t JobNameStem;
    int32_t File8Dot3Name;
    int32_t StemMaxLength;
    int32_t SoftCompress;
    int32_t PostProcEnable;
    char PostProcWhen[12];
    char Rotation[4];
    char Byteswap[12];
    char Compress[32];
    char HostJobID[40];
    char PostProcess[256];
    int32_t PostProcWindow;
    int32_t PostProcWait;
    float ViewResolution;
    int32_t Copies;
    char MajorDevice[256];
    char MinorDevice[34];
    char MiscDevice[34];
    char MiscDevice2[34];
    char MiscDevice3[256];
    uint8_t gap1450[2];
    int32_t CyanPlane;
    int32_t MagentaPlane;
    int32_t YellowPlane;
    int32_t BlackPlane;
    int32_t FileMode;
    char ViewQuality[12];
    char PostScript[500];
};
static_assert(offsetof(StoreSettings, Folder) == 32);
static_assert(offsetof(StoreSettings, Stem) == 288);
static_assert(offsetof(StoreSettings, Suffix) == 370);
static_assert(offsetof(StoreSettings, Format) == 374);
static_assert(offsetof(StoreSettings, ViewFormat) == 406);
static_assert(offsetof(StoreSettings, ColorSuffix) == 440);
static_assert(offsetof(StoreSettings, StemMaxLength) == 452);
static_assert(offsetof(StoreSettings, PostProcWhen) == 464);
static_assert(offsetof(StoreSettings, Rotation) == 476);
static_assert(offsetof(StoreSettings, Byteswap) == 480);
static_assert(offsetof(StoreSettings, Compress) == 492);
static_assert(offsetof(StoreSettings, HostJobID) == 524);
static_assert(offsetof(StoreSettings, PostProcess) == 564);
static_assert(offsetof(StoreSettings, PostProcWindow) == 820);
static_assert(offsetof(StoreSettings, ViewResolution) == 828);
static_assert(offsetof(StoreSettings, Copies) == 832);
static_assert(offsetof(StoreSettings, MajorDevice) == 836);
static_assert(offsetof(StoreSettings, MinorDevice) == 1092);
static_assert(offsetof(StoreSettings, MiscDevice) == 1126);
static_assert(offsetof(StoreSettings, MiscDevice2) == 1160);
static_assert(offsetof(StoreSettings, MiscDevice3) == 1194);
static_assert(offsetof(StoreSettings, CyanPlane) == 1452);
static_assert(offsetof(StoreSettings, FileMode) == 1468);
static_assert(offsetof(StoreSettings, ViewQuality) == 1472);
static_assert(offsetof(StoreSettings, PostScript) == 1484);
static_assert(sizeof(StoreSettings) == STORE_SETTINGS_SIZE);

// The 34 items and the end item.
const plugin::dictstruction* StoreTemplate();
// The default record.
const StoreSettings& DefaultStoreSettings();

// A text field of a record as a string: up to its terminator or its size.
std::string FieldText(const char* field, size_t size);
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    return FieldText(field, N);
}

// Selector answers; each returns the PLUGIN result.
int16_t GetTemplateSize(plugin::StioParams* params);
int16_t GetSettingsSize(plugin::StioParams* params);
int16_t GetTemplate(plugin::StioParams* params);
int16_t GetDefaultSettings(plugin::StioParams* params);
int16_t GetDialogDefinition(plugin::DialogDefnParams* params);
int16_t GetDialogObjects(plugin::DoobrisParams* params);
int16_t GetOptionString(plugin::PluginStringQuery* query);
int16_t GetRasterFormat(plugin::RasterFormatEnumParams* params);
int16_t WhichRasterFormat(plugin::WhichRasterFormatParams* params);
int16_t GetCapabilities(plugin::CapabilitiesParams* params);

}  // namespace vq::sheetbank
