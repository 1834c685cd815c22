// The output-driver interface: what the output plug-ins bind by name from a device-access
// library (cardport, cdbport), the page-parameter record they hand to DriverStartPage, the
// result numbers with their texts, and the negation and plate-burnout rule both back ends
// share. PageImageParams crosses between separately built libraries: its layout is fixed.
#pragma once

#include "plugins/framework/plugin_protocol.h"

#include <cstddef>
#include <cstdint>

namespace vq::devaccess {

struct PageImageParams {
    int32_t leftMargin;        // pixels ahead of each line (multiple of 32); negative cuts
    int32_t rightMargin;       // pixels after each line; negative cuts
    int32_t topMargin;         // lines before the image; negative drops image lines
    int32_t bottomMargin;
    int32_t printWidth;        // image width, a multiple of 32
    int32_t printHeight;
    int32_t tm, lm, rm, bm;    // margins not folded into pw/ph: always 0 from the framework
    int32_t pw;                // width of every line the device receives (multiple of 32)
    int32_t ph;                // lines the device receives in all
    int32_t preRaster;
    int32_t postRaster;
    int32_t maxHeight;
    int32_t maxWidth;
    uint8_t preRasterColor;
    uint8_t topMarginColor;
    uint8_t leftMarginColor;
    uint8_t rightMarginColor;  // also the pad bits between image width and pw
    uint8_t bottomMarginColor;
    uint8_t postRasterColor;
    uint8_t paramsVersion;     // PARAMS_VERSION
    uint8_t paramsRevision;    // PARAMS_REVISION
    int32_t maxOutstanding;
    int32_t maxMarginBuffer;
    uint32_t scsiLogLevel;
    uint32_t scsiBlockSize;
    uint32_t scsiBlockCount;
    uint32_t recordSize;       // sizeof(PageImageParams)
    int32_t fsImageMax;
    int32_t ssImageMax;
    int32_t fastScanOffset;
    int32_t slowScanOffset;
    int32_t feedFudgeFactor;
    int32_t developerMode;
    char deviceName[32];
    int32_t scsiDeviceCount;
    uint32_t directWrite;
    uint32_t skipWhiteLines;
    uint32_t keepLineOrder;
    uint8_t reserved168[16];
    uint32_t plateBurnout;
    uint32_t enableTranslations;
    uint8_t reserved192[4];
    uint32_t pluginNegate;
    uint32_t nativeByteOrder;
    uint32_t burnoutNegative;
    uint32_t pluginWord1;
    uint32_t pluginWord2;
};

static_assert(offsetof(PageImageParams, leftMargin) == 0);
static_assert(offsetof(PageImageParams, printWidth) == 16);
static_assert(offsetof(PageImageParams, tm) == 24);
static_assert(offsetof(PageImageParams, bm) == 36);
static_assert(offsetof(PageImageParams, pw) == 40);
static_assert(offsetof(PageImageParams, ph) == 44);
static_assert(offsetof(PageImageParams, preRaster) == 48);
static_assert(offsetof(PageImageParams, maxWidth) == 60);
static_assert(offsetof(PageImageParams, preRasterColor) == 64);
static_assert(offsetof(PageImageParams, postRasterColor) == 69);
static_assert(offsetof(PageImageParams, paramsVersion) == 70);
static_assert(offsetof(PageImageParams, paramsRevision) == 71);
static_assert(offsetof(PageImageParams, maxOutstanding) == 72);
static_assert(offsetof(PageImageParams, maxMarginBuffer) == 76);
static_assert(offsetof(PageImageParams, scsiLogLevel) == 80);
static_assert(offsetof(PageImageParams, recordSize) == 92);
static_assert(offsetof(PageImageParams, fsImageMax) == 96);
static_assert(offsetof(PageImageParams, developerMode) == 116);
static_assert(offsetof(PageImageParams, deviceName) == 120);
static_assert(offsetof(PageImageParams, scsiDeviceCount) == 152);
static_assert(offsetof(PageImageParams, directWrite) == 156);
static_assert(offsetof(PageImageParams, keepLineOrder) == 164);
static_assert(offsetof(PageImageParams, reserved168) == 168);
static_assert(offsetof(PageImageParams, plateBurnout) == 184);
static_assert(offsetof(PageImageParams, enableTranslations) == 188);
static_assert(offsetof(PageImageParams, pluginNegate) == 196);
static_assert(offsetof(PageImageParams, nativeByteOrder) == 200);
static_assert(offsetof(PageImageParams, burnoutNegative) == 204);
static_assert(offsetof(PageImageParams, pluginWord1) == 208);
static_assert(offsetof(PageImageParams, pluginWord2) == 212);
static_assert(sizeof(PageImageParams) == 216);

inline constexpr uint8_t PARAMS_VERSION = 36;  // '$'
inline constexpr uint8_t PARAMS_REVISION = 4;
inline constexpr int32_t DEFAULT_MAX_MARGIN_BUFFER = 4194304;

// Result numbers of the exports (errors of class 6 in the plug-ins).
enum DriverResult : int32_t {
    DRV_OK = 0,
    DRV_NO_DRIVER = 1,
    DRV_NO_LIBRARY = 2,
    DRV_NO_CARD = 3,
    DRV_UNDERRUN = 4,
    DRV_START_FAILED = 5,
    DRV_LEFT_MARGIN_TOO_WIDE = 7,
    DRV_TOP_MARGIN_TOO_LONG = 8,
    DRV_NEGATIVE_MARGIN = 9,
    DRV_TOO_MUCH_MARGIN = 10,
    DRV_ALREADY_OPEN = 11,
    DRV_NO_MEMORY = 12,
    DRV_WRITE_FAULT = 13,
};

struct DriverResultText {
    int32_t number;
    const char* shortText;
    const char* longText;
};

// The texts of 0 to 13; 14 to 18 belong to cdbport. Null for a number without texts.
const DriverResultText* driver_result_text(int32_t number);

// Negation and plate burnout as both back ends apply them to their copy of the record:
// below version 33 the page's negate flag alone decides; from 33 on pluginNegate ORs in.
// From 24 on, with plateBurnout set, a margin fill of 0 becomes 0xFF on a positive page.
// `burnout_negative_counts` is cdbport's: burnoutNegative counts as negation at version 35.
// Returns the page's negation; `log` (may be null) gets "Using plugin image negate: ..." .
bool apply_negation_and_burnout(PageImageParams& params, bool page_negate, bool burnout_negative_counts,
                                void (*log)(void* context, const char* line) = nullptr, void* context = nullptr);

// Which fields a back end reads, by paramsVersion (records from the framework carry 36).
// The fill bytes and SCSI block fields, the device name, the write modes and the byte order
// are cdbport's; cardport reads the fill bytes at every version.
constexpr bool params_negation_includes_plugin(uint8_t version) { return version >= 33; }
constexpr bool params_plate_burnout(uint8_t version) { return version >= 24; }
constexpr bool params_fills_and_scsi_blocks(uint8_t version) { return version > 16; }
constexpr bool params_device_name(uint8_t version) { return version > 20; }
constexpr bool params_write_modes(uint8_t version) { return version > 21; }
constexpr bool params_native_byte_order(uint8_t version) { return version > 33; }
constexpr bool params_burnout_negative(uint8_t version) { return version == 35; }

// A board of the plug-in's board list as NX5Open reads it.
struct BoardEntry {
    uint16_t ioBase;
    uint8_t cardPort;
    uint8_t pciPort;
    uint32_t boardWord;       // number in the low bits; BOARD_PCI or BOARD_USB
    uint32_t usbAttachIndex;
    uint32_t transferMode;
};
static_assert(offsetof(BoardEntry, boardWord) == 4);
static_assert(offsetof(BoardEntry, transferMode) == 12);
static_assert(sizeof(BoardEntry) == 16);

inline constexpr uint32_t BOARD_USB = 0x40;
inline constexpr uint32_t BOARD_PCI = 0x80;

// The exports, bound by name with C linkage.
using DriverLogFunction = void (*)(const char* line);
using PluginContext = vq::plugin::PluginContext;

extern "C" {
using InitDll32Fn = int32_t (*)(const char* libraryPath, DriverLogFunction log, uint32_t flags);
using UnloadDll32Fn = int32_t (*)();
using BIFOpenFn = int32_t (*)(PluginContext* context);
using BIFCloseFn = int32_t (*)(PluginContext* context);
using EnablePrivateBusFn = int32_t (*)(int32_t port);
using DriverStartPageFn = int32_t (*)(PluginContext* context, PageImageParams* params);
using OutputIdleFn = int32_t (*)(PluginContext* context, uint32_t* deviceErrorBits);
using DriverOutputFn = int32_t (*)(PluginContext* context, void* unused);
using DriverIdleFn = int32_t (*)(PluginContext* context, uint32_t* word);
// Lines of the page not yet on the device: 0 once every line has been written and its
// write has completed (the page may end then).
using OutputPendingFn = int32_t (*)(PluginContext* context);
// How long the recorder has answered busy to the page's raster, in ms (0: it takes it).
using OutputBusyMsFn = int32_t (*)(PluginContext* context);
// The file version the plug-ins check (cardport at least 5.3): major, minor, build, private.
using GetFileVersionFn = int32_t (*)(uint16_t version[4]);
// Card back end.
using NX5OpenFn = int32_t (*)(PluginContext* context, BoardEntry* board);
using NX5CloseFn = int32_t (*)(PluginContext* context);
using SendNX5CommandFn = int8_t (*)(int32_t lengthCode, const uint8_t* frame);
using ReadNX5ByteFn = int32_t (*)(uint8_t* byte);
}

}  // namespace vq::devaccess
