// The plug-in protocol: the one entry point every plug-in exports, its selector
// numbers, the call block, the page record and every parameter record. The harness and
// each plug-in are built apart and meet only through this header, so every layout here
// is pinned with static_assert. A field that was a 32-bit address in the original
// layout is a native pointer; fields keep their order and sizes, and the offsets before
// the first pointer of a record are the original ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vq::plugin {

struct PluginContext;

// The entry point: selector, the plug-in's call block (owned by the harness) and the
// selector's parameter record (or null). Answers PLUGIN_HANDLED or PLUGIN_NOT_HANDLED.
using PluginEntry = int16_t (*)(int16_t selector, PluginContext* context, void* param);

inline constexpr const char* PLUGIN_ENTRY_NAME = "PLUGIN";

// Return convention: 0 handled (for a question: yes); -1 (0xFFFF) not handled, refused
// or failed. The harness treats any nonzero answer as not handled.
inline constexpr int16_t PLUGIN_HANDLED = 0;
inline constexpr int16_t PLUGIN_NOT_HANDLED = -1;

// ---------------------------------------------------------------------------------
// Selectors

inline constexpr int16_t D_INITIALISE = 0;
inline constexpr int16_t D_CONFIG = 1;
inline constexpr int16_t D_OPEN = 2;
inline constexpr int16_t D_OUTPUT = 3;
inline constexpr int16_t D_IDLE = 4;
inline constexpr int16_t D_CLOSE = 5;
inline constexpr int16_t D_SHUTDOWN = 6;
inline constexpr int16_t D_REOPEN = 7;
inline constexpr int16_t D_CLEAR_ERROR = 8;
inline constexpr int16_t D_SETUP_LASERBUS = 9;
inline constexpr int16_t D_OPEN_ENDJOB = 10;
inline constexpr int16_t D_CLOSE_ENDJOB = 11;
inline constexpr int16_t D_ERROR_TEXT = 12;
inline constexpr int16_t D_SELECTOR_SUPPORT = 13;
inline constexpr int16_t D_LIB_SELECT = 14;
inline constexpr int16_t D_FIND_DEVICE_TYPE = 15;
inline constexpr int16_t D_FIND_DEVICE = 16;
inline constexpr int16_t D_SELECT_DEVICE = 17;
inline constexpr int16_t D_VALID_ADDRESS = 19;
inline constexpr int16_t D_CAPABILITIES = 20;
inline constexpr int16_t D_CBSTIOTEMPL = 21;
inline constexpr int16_t D_CBSTIODATA = 22;
inline constexpr int16_t D_GETSTIOTEMPL = 23;
inline constexpr int16_t D_GETSTIODATA = 24;
inline constexpr int16_t D_GETDLGDEFN = 25;
inline constexpr int16_t D_GETDOOBRIS = 26;
inline constexpr int16_t D_GETSTRING = 27;
inline constexpr int16_t D_GET_IDENTITY = 28;
inline constexpr int16_t D_IP_BOOT = 29;
inline constexpr int16_t D_IP_PLUGIN_INITIALISE = 30;
inline constexpr int16_t D_IP_GET_CHANNEL_CLASS_DESCRIPTIONS = 31;
inline constexpr int16_t D_IP_CHANNEL_CLASS_CREATE = 32;
inline constexpr int16_t D_IP_CHANNEL_CREATE = 33;
inline constexpr int16_t D_IP_SETPARAMS = 34;
inline constexpr int16_t D_IP_OBJECT_TICKLE = 35;
inline constexpr int16_t D_IP_CHANNEL_OPEN = 36;
inline constexpr int16_t D_IP_CHANNEL_CLOSE = 37;
inline constexpr int16_t D_IP_CHANNEL_DESTROY = 38;
inline constexpr int16_t D_IP_CHANNEL_CLASS_DESTROY = 39;
inline constexpr int16_t D_IP_SHUTDOWN = 40;
inline constexpr int16_t D_GET_FLAGS = 41;
inline constexpr int16_t D_GETMENUOPTION = 42;
inline constexpr int16_t D_DOMENUOPTION = 43;
inline constexpr int16_t D_ERROR_ICON = 44;
inline constexpr int16_t D_GETMEDIASTATUS = 45;
inline constexpr int16_t D_GET_RASTER_FORMAT = 46;
inline constexpr int16_t D_WHICH_RASTER_FORMAT = 47;
inline constexpr int16_t D_WAIT_ON_CLOSE = 48;
inline constexpr int16_t D_PARAMS = 50;
inline constexpr int16_t D_GET_COLORANTS = 52;

// Selectors without a name of their own.
inline constexpr int16_t SELECTOR_ENUM_RASTER_FORMAT = 100;  // raster-format enumeration
inline constexpr int16_t SELECTOR_HOST_CENTRING = 102;       // only ever asked about with 13
inline constexpr int16_t SELECTOR_PLUGIN_GUID = 103;         // the plug-in's identity
inline constexpr int16_t SELECTOR_DEVICE_GUID = 104;         // identity of the last device type

// Names of selectors 0 to 76 for trace lines; a number without a name has "".
inline constexpr int SELECTOR_NAME_COUNT = 77;
inline constexpr const char* SELECTOR_NAMES[SELECTOR_NAME_COUNT] = {
    "D_INITIALISE", "D_CONFIG", "D_OPEN", "D_OUTPUT", "D_IDLE", "D_CLOSE", "D_SHUTDOWN", "D_REOPEN",
    "D_CLEAR_ERROR", "D_SETUP_LASERBUS", "D_OPEN_ENDJOB", "D_CLOSE_ENDJOB", "D_ERROR_TEXT",
    "D_SELECTOR_SUPPORT", "D_LIB_SELECT", "D_FIND_DEVICE_TYPE", "D_FIND_DEVICE", "D_SELECT_DEVICE", "",
    "D_VALID_ADDRESS", "D_CAPABILITIES", "D_CBSTIOTEMPL", "D_CBSTIODATA", "D_GETSTIOTEMPL",
    "D_GETSTIODATA", "D_GETDLGDEFN", "D_GETDOOBRIS", "D_GETSTRING", "D_GET_IDENTITY", "D_IP_BOOT",
    "D_IP_PLUGIN_INITIALISE", "D_IP_GET_CHANNEL_CLASS_DESCRIPTIONS", "D_IP_CHANNEL_CLASS_CREATE",
    "D_IP_CHANNEL_CREATE", "D_IP_SETPARAMS", "D_IP_OBJECT_TICKLE", "D_IP_CHANNEL_OPEN",
    "D_IP_CHANNEL_CLOSE", "D_IP_CHANNEL_DESTROY", "D_IP_CHANNEL_CLASS_DESTROY", "D_IP_SHUTDOWN",
    "D_GET_FLAGS", "D_GETMENUOPTION", "D_DOMENUOPTION", "D_ERROR_ICON", "D_GETMEDIASTATUS",
    "D_GET_RASTER_FORMAT", "D_WHICH_RASTER_FORMAT", "D_WAIT_ON_CLOSE", "Not Used", "D_PARAMS", "",
    "D_GET_COLORANTS", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "", "",
};

// The trace name of a selector: "" for numbers outside the table or without a name.
constexpr const char* selector_name(int selector)
{
    return selector >= 0 && selector < SELECTOR_NAME_COUNT ? SELECTOR_NAMES[selector] : "";
}

// Host interface level the harness passes with D_INITIALISE.
inline constexpr uint32_t HOST_INTERFACE_LEVEL = 2;

// ---------------------------------------------------------------------------------
// Status codes: 16 bits in the call block's error word, class in bits 12-15 (higher is
// worse), number in bits 0-11.

inline constexpr unsigned STATUS_CLASS_INFORMATION = 0;
inline constexpr unsigned STATUS_CLASS_TRANSIENT_1 = 1;
inline constexpr unsigned STATUS_CLASS_TRANSIENT_2 = 2;
inline constexpr unsigned STATUS_CLASS_OPERATOR = 3;
inline constexpr unsigned STATUS_CLASS_FATAL = 4;

constexpr unsigned status_class(uint32_t code) { return (code >> 12) & 0xFu; }
constexpr unsigned status_number(uint32_t code) { return code & 0xFFFu; }

// Pending-message kinds a plug-in raises in the call block.
inline constexpr int32_t MESSAGE_NONE = 0;
inline constexpr int32_t MESSAGE_LOG = 1;
inline constexpr int32_t MESSAGE_UI_STYLE_1 = 2;
inline constexpr int32_t MESSAGE_UI_STYLE_2 = 3;
inline constexpr int32_t MESSAGE_UI_STYLE_0 = 4;

// Size of the text buffer the harness passes with D_LIB_SELECT.
inline constexpr uint32_t LIB_SELECT_BUFFER_SIZE = 1024;
// Size of the buffer passed with D_ERROR_TEXT.
inline constexpr uint32_t ERROR_TEXT_BUFFER_SIZE = 256;
// Longest device address text passed with D_SELECT_DEVICE and D_VALID_ADDRESS.
inline constexpr size_t DEVICE_ADDRESS_MAX = 256;

// ---------------------------------------------------------------------------------
// The page record: the harness's description of one page, which a plug-in reaches
// through PluginContext::pageRecord while a page is open. Little-endian, 32-bit fields.

inline constexpr int32_t PAGE_HEADER_VERSION = 10;

struct PageRecord {
    int32_t PageHeaderVersion;      // 10; plug-ins refuse a page below 10
    int32_t DeviceSpecifier[8];
    int32_t XResolution;            // whole part
    int32_t YResolution;
    int32_t PrintQuality;
    int32_t ImageNegate;
    int32_t MarginNegate;
    int32_t Exposure;
    int32_t XNegEnhance;
    int32_t YNegEnhance;
    int32_t MediaSelect;
    int32_t MediaOffset;
    int32_t MediaWidth;
    int32_t FFFF;
    int32_t LeftMargin;
    int32_t RightMargin;
    int32_t TopMargin;
    int32_t BottomMargin;
    int32_t ImageWidth;
    int32_t ImageHeight;
    int32_t DataWidth;              // bits per stored line, a multiple of 32
    int32_t CutAfterPage;
    int32_t PrePageFeed;
    int32_t PostPageFeed;
    int32_t NoCopies;
    int32_t CtCopies;
    int32_t QueueType;
    int32_t JobNumber;
    int32_t PageNumber;
    // Not always terminated: a 256-character name fills it. Read it bounded by its
    // 256 bytes (strnlen), never with a plain strlen.
    char JobName[256];
    int32_t Locked;
    int32_t MediaCenterPageWidth;
    int32_t ColorType;
    int32_t ColorBits[4];           // the first gives the bits per sample
    int32_t ColorValues[4];
    char ColorName[32];             // NUL-terminated
    int32_t TrimThePage;
    float XResFrac;
    float YResFrac;
    int32_t RunLength;
    int32_t Reserved492;
    int32_t MediaHeight;
    int32_t OutputAttributes;
    int32_t NumSeparations;
    int32_t RealJobNumber;
    void* PluginParams;             // the page's PluginSettings record; copied at D_OPEN
    int32_t ScreenDataCount;
    int32_t Reserved520;
    int32_t PluginDecompression;    // -1: bands arrive uncompressed
    int32_t InsertSheet;
    int32_t PaintNo;
    int32_t MediaCenterPageLength;
};

static_assert(offsetof(PageRecord, PageHeaderVersion) == 0);
static_assert(offsetof(PageRecord, DeviceSpecifier) == 4);
static_assert(offsetof(PageRecord, XResolution) == 36);
static_assert(offsetof(PageRecord, YResolution) == 40);
static_assert(offsetof(PageRecord, PrintQuality) == 44);
static_assert(offsetof(PageRecord, ImageNegate) == 48);
static_assert(offsetof(PageRecord, MarginNegate) == 52);
static_assert(offsetof(PageRecord, Exposure) == 56);
static_assert(offsetof(PageRecord, XNegEnhance) == 60);
static_assert(offsetof(PageRecord, YNegEnhance) == 64);
static_assert(offsetof(PageRecord, MediaSelect) == 68);
static_assert(offsetof(PageRecord, MediaOffset) == 72);
static_assert(offsetof(PageRecord, MediaWidth) == 76);
static_assert(offsetof(PageRecord, FFFF) == 80);
static_assert(offsetof(PageRecord, LeftMargin) == 84);
static_assert(offsetof(PageRecord, RightMargin) == 88);
static_assert(offsetof(PageRecord, TopMargin) == 92);
static_assert(offsetof(PageRecord, BottomMargin) == 96);
static_assert(offsetof(PageRecord, ImageWidth) == 100);
static_assert(offsetof(PageRecord, ImageHeight) == 104);
static_assert(offsetof(PageRecord, DataWidth) == 108);
static_assert(offsetof(PageRecord, CutAfterPage) == 112);
static_assert(offsetof(PageRecord, PrePageFeed) == 116);
static_assert(offsetof(PageRecord, PostPageFeed) == 120);
static_assert(offsetof(PageRecord, NoCopies) == 124);
static_assert(offsetof(PageRecord, CtCopies) == 128);
static_assert(offsetof(PageRecord, QueueType) == 132);
static_assert(offsetof(PageRecord, JobNumber) == 136);
static_assert(offsetof(PageRecord, PageNumber) == 140);
static_assert(offsetof(PageRecord, JobName) == 144);
static_assert(offsetof(PageRecord, Locked) == 400);
static_assert(offsetof(PageRecord, MediaCenterPageWidth) == 404);
static_assert(offsetof(PageRecord, ColorType) == 408);
static_assert(offsetof(PageRecord, ColorBits) == 412);
static_assert(offsetof(PageRecord, ColorValues) == 428);
static_assert(offsetof(PageRecord, ColorName) == 444);
static_assert(offsetof(PageRecord, TrimThePage) == 476);
static_assert(offsetof(PageRecord, XResFrac) == 480);
static_assert(offsetof(PageRecord, YResFrac) == 484);
static_assert(offsetof(PageRecord, RunLength) == 488);
static_assert(offsetof(PageRecord, Reserved492) == 492);
static_assert(offsetof(PageRecord, MediaHeight) == 496);
static_assert(offsetof(PageRecord, OutputAttributes) == 500);
static_assert(offsetof(PageRecord, NumSeparations) == 504);
static_assert(offsetof(PageRecord, RealJobNumber) == 508);
static_assert(offsetof(PageRecord, PluginParams) == 512);
static_assert(offsetof(PageRecord, ScreenDataCount) == 520);
static_assert(offsetof(PageRecord, Reserved520) == 524);
static_assert(offsetof(PageRecord, PluginDecompression) == 528);
static_assert(offsetof(PageRecord, InsertSheet) == 532);
static_assert(offsetof(PageRecord, PaintNo) == 536);
static_assert(offsetof(PageRecord, MediaCenterPageLength) == 540);
static_assert(sizeof(PageRecord) == 544);

// ---------------------------------------------------------------------------------
// The call block: one per loaded plug-in, owned by the harness and passed with every
// call. A plug-in and its device-access library touch it only during a PLUGIN call.

struct PluginContext {
    void* pluginSlot;             // private to the plug-in
    PluginEntry entryPoint;       // the plug-in's PLUGIN
    uint32_t errorCode;           // 16-bit status code; 0 = no error
    uint32_t pluginWord;
    int32_t linesDelivered;       // lines handed over with D_OUTPUT in this page
    int32_t linesReleased;        // lines whose bands went back to the sink
    int32_t linesConsumed;        // written by the plug-in / device-access library
    int32_t linesImaged;          // likewise
    int32_t ringWord0;            // plug-in side (underrun flag)
    int32_t ringWord1;            // plug-in side
    int32_t freeBands;
    int32_t bandCount;
    void** bandTable;             // band addresses in ring order
    uint32_t unused52;
    int32_t linesPerBand;
    PageRecord* pageRecord;       // null between pages
    uint32_t unused64[2];
    uint32_t word72;
    uint32_t reportedCode;        // last code the harness's error handler reported
    int32_t endState;             // end-of-data state 0-5
    uint32_t deviceFlags;         // kind word of the device type; 0x4220 at construction
    int32_t busy;                 // nonzero while the plug-in needs further idle calls
    uint32_t word92;
    uint32_t word96;
    uint32_t word100;
    int32_t hostLevel;            // 2
    uint32_t word108;
    int32_t pendingKind;          // MESSAGE_*; raised by the plug-in, cleared by the harness
    uint32_t padding132;
    const char* baseFolder;       // NUL-terminated folder text
    int32_t messageFlag;          // the plug-in sets 2 with a pending message
    uint32_t word124;
    uint32_t word128;
    uint32_t padding156;
};

static_assert(offsetof(PluginContext, pluginSlot) == 0);
static_assert(offsetof(PluginContext, entryPoint) == 8);
static_assert(offsetof(PluginContext, errorCode) == 16);
static_assert(offsetof(PluginContext, pluginWord) == 20);
static_assert(offsetof(PluginContext, linesDelivered) == 24);
static_assert(offsetof(PluginContext, linesReleased) == 28);
static_assert(offsetof(PluginContext, linesConsumed) == 32);
static_assert(offsetof(PluginContext, linesImaged) == 36);
static_assert(offsetof(PluginContext, ringWord0) == 40);
static_assert(offsetof(PluginContext, ringWord1) == 44);
static_assert(offsetof(PluginContext, freeBands) == 48);
static_assert(offsetof(PluginContext, bandCount) == 52);
static_assert(offsetof(PluginContext, bandTable) == 56);
static_assert(offsetof(PluginContext, unused52) == 64);
static_assert(offsetof(PluginContext, linesPerBand) == 68);
static_assert(offsetof(PluginContext, pageRecord) == 72);
static_assert(offsetof(PluginContext, unused64) == 80);
static_assert(offsetof(PluginContext, word72) == 88);
static_assert(offsetof(PluginContext, reportedCode) == 92);
static_assert(offsetof(PluginContext, endState) == 96);
static_assert(offsetof(PluginContext, deviceFlags) == 100);
static_assert(offsetof(PluginContext, busy) == 104);
static_assert(offsetof(PluginContext, word92) == 108);
static_assert(offsetof(PluginContext, word96) == 112);
static_assert(offsetof(PluginContext, word100) == 116);
static_assert(offsetof(PluginContext, hostLevel) == 120);
static_assert(offsetof(PluginContext, word108) == 124);
static_assert(offsetof(PluginContext, pendingKind) == 128);
static_assert(offsetof(PluginContext, baseFolder) == 136);
static_assert(offsetof(PluginContext, messageFlag) == 144);
static_assert(offsetof(PluginContext, word124) == 148);
static_assert(offsetof(PluginContext, word128) == 152);
static_assert(sizeof(PluginContext) == 160);

// ---------------------------------------------------------------------------------
// Device type records (D_FIND_DEVICE_TYPE, D_CAPABILITIES, D_SELECT_DEVICE).

struct deviceCapabilities {
    uint32_t version;               // 3
    char typeName[32];              // matched by name
    uint32_t kindWord;              // copied into PluginContext::deviceFlags at a page start
    uint32_t xCount;
    int32_t xResolutions[32];
    uint32_t yCount;
    int32_t yResolutions[32];
    uint32_t sizesWord;
    float maxWidth;                 // inches
    float maxLength;                // inches
    uint32_t word316;
    uint32_t largeBuffer;           // 0 or 1
    uint8_t reserved324[8];
    // [0] flag bits (bit 2: select the device with level 4 and the base folder);
    // [1] the device type index, whose bytes the harness reads one by one (below).
    uint32_t deviceFlags[2];
    uint32_t maxWidthPoints;
    uint32_t flagWordA;             // bit 2 punch style 1, bit 15 punch style 2, bit 31 variable resolution
    uint32_t flagWordB;             // bit 4 punch style 3, bit 9 plate style 1, bit 10 plate style 2, bit 12 setups
    uint8_t reserved352[20];
    uint32_t exposureSupported;
};

static_assert(offsetof(deviceCapabilities, version) == 0);
static_assert(offsetof(deviceCapabilities, typeName) == 4);
static_assert(offsetof(deviceCapabilities, kindWord) == 36);
static_assert(offsetof(deviceCapabilities, xCount) == 40);
static_assert(offsetof(deviceCapabilities, xResolutions) == 44);
static_assert(offsetof(deviceCapabilities, yCount) == 172);
static_assert(offsetof(deviceCapabilities, yResolutions) == 176);
static_assert(offsetof(deviceCapabilities, sizesWord) == 304);
static_assert(offsetof(deviceCapabilities, maxWidth) == 308);
static_assert(offsetof(deviceCapabilities, maxLength) == 312);
static_assert(offsetof(deviceCapabilities, word316) == 316);
static_assert(offsetof(deviceCapabilities, largeBuffer) == 320);
static_assert(offsetof(deviceCapabilities, reserved324) == 324);
static_assert(offsetof(deviceCapabilities, deviceFlags) == 332);
static_assert(offsetof(deviceCapabilities, maxWidthPoints) == 340);
static_assert(offsetof(deviceCapabilities, flagWordA) == 344);
static_assert(offsetof(deviceCapabilities, flagWordB) == 348);
static_assert(offsetof(deviceCapabilities, reserved352) == 352);
static_assert(offsetof(deviceCapabilities, exposureSupported) == 372);
static_assert(sizeof(deviceCapabilities) == 376);

// Bit of deviceFlags[0] that asks for the level-4 device description.
inline constexpr uint32_t DEVICE_FLAG_WANTS_BASE_FOLDER = 0x4;

// The bytes of deviceFlags[1] as the harness reads them: byte 336 the record kind (2
// selects flagWordB), byte 338 the plate code, byte 339 the number of supply cassettes.
inline uint8_t capabilities_byte(const deviceCapabilities& caps, size_t offset)
{
    uint8_t value = 0;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&caps) + offset, 1);
    return value;
}
inline uint8_t capabilities_record_kind(const deviceCapabilities& caps) { return capabilities_byte(caps, 336); }
inline uint8_t capabilities_plate_code(const deviceCapabilities& caps) { return capabilities_byte(caps, 338); }
inline uint8_t capabilities_cassette_count(const deviceCapabilities& caps) { return capabilities_byte(caps, 339); }

struct deviceConfig {
    uint32_t version;               // 1
    int32_t defaultXResolution;
    int32_t defaultYResolution;
    int32_t defaultExposure;
    uint32_t perResolution[32];     // one value per resolution entry
    uint32_t word144;
    uint32_t outputAttributes;      // default output attribute bits
};

static_assert(offsetof(deviceConfig, defaultXResolution) == 4);
static_assert(offsetof(deviceConfig, defaultYResolution) == 8);
static_assert(offsetof(deviceConfig, defaultExposure) == 12);
static_assert(offsetof(deviceConfig, perResolution) == 16);
static_assert(offsetof(deviceConfig, word144) == 144);
static_assert(offsetof(deviceConfig, outputAttributes) == 148);
static_assert(sizeof(deviceConfig) == 152);

// A raster format the plug-in accepts (selectors 100, 46, 47).
struct rasterFormat {
    int32_t word0;
    int32_t colorType;
    int32_t colorBits[4];
    int32_t colorValues[4];
    int32_t compression;            // -1 uncompressed
};

static_assert(offsetof(rasterFormat, colorType) == 4);
static_assert(offsetof(rasterFormat, colorBits) == 8);
static_assert(offsetof(rasterFormat, colorValues) == 24);
static_assert(offsetof(rasterFormat, compression) == 40);
static_assert(sizeof(rasterFormat) == 44);

// The format recorded for a plug-in that reports none: colour type 1, 1 bit, uncompressed.
inline constexpr rasterFormat DEFAULT_RASTER_FORMAT = {0, 1, {1, 0, 0, 0}, {0, 0, 0, 65535}, -1};

// ---------------------------------------------------------------------------------
// Settings template and record (D_CBSTIOTEMPL ... D_GETSTIODATA).

inline constexpr uint32_t DICT_TYPE_END = 0;
inline constexpr uint32_t DICT_TYPE_INTEGER = 1;
inline constexpr uint32_t DICT_TYPE_FLOAT = 2;
inline constexpr uint32_t DICT_TYPE_BOOLEAN = 3;
inline constexpr uint32_t DICT_TYPE_BYTES = 8;

// One item of a settings template. A flattened template is the items (ending with a
// type-0 item), one zero byte, then the names; every pointer of the copied items points
// inside that one buffer.
struct dictstruction {
    uint32_t type;                  // DICT_TYPE_*
    const char* text1;
    const char* text2;
    const char* name;               // key name
    uint32_t offset;                // byte offset in the record
    uint32_t size;                  // bytes of the value
    uint32_t reserved6;
    int32_t minimum;
    int32_t maximum;
    uint32_t flag;                  // stored flag of a system dictionary
    uint32_t reserved10[3];
};

static_assert(offsetof(dictstruction, type) == 0);
static_assert(offsetof(dictstruction, text1) == 8);
static_assert(offsetof(dictstruction, text2) == 16);
static_assert(offsetof(dictstruction, name) == 24);
static_assert(offsetof(dictstruction, offset) == 32);
static_assert(offsetof(dictstruction, size) == 36);
static_assert(offsetof(dictstruction, reserved6) == 40);
static_assert(offsetof(dictstruction, minimum) == 44);
static_assert(offsetof(dictstruction, maximum) == 48);
static_assert(offsetof(dictstruction, flag) == 52);
static_assert(offsetof(dictstruction, reserved10) == 56);
static_assert(sizeof(dictstruction) == 72);

// Every settings record starts with these two words...
struct PluginSettingsHead {
    int32_t VovaMaxPageWidth;       // points; 0 = from the device
    int32_t VovaMaxPageDepth;
};
static_assert(sizeof(PluginSettingsHead) == 8);

// ...and holds this common tail (at its end in the framework's records).
struct PluginSettingsTail {
    int32_t XSteermanJobID;
    char XSteermanPipeName[64];
    char XSpareStringOne[32];
    char XSpareStringTwo[32];
    int32_t XSpareOne;
    int32_t XSpareTwo;
    int32_t XSpareThree;
    int32_t XSpareFour;
};
static_assert(offsetof(PluginSettingsTail, XSteermanPipeName) == 4);
static_assert(offsetof(PluginSettingsTail, XSpareStringOne) == 68);
static_assert(offsetof(PluginSettingsTail, XSpareStringTwo) == 100);
static_assert(offsetof(PluginSettingsTail, XSpareOne) == 132);
static_assert(offsetof(PluginSettingsTail, XSpareFour) == 144);
static_assert(sizeof(PluginSettingsTail) == 148);

// The framework's 396-byte settings record; a plug-in with another size lays out its
// own between the head and the tail.
inline constexpr size_t FRAMEWORK_SETTINGS_SIZE = 396;
struct PluginSettings {
    PluginSettingsHead head;
    uint8_t device[FRAMEWORK_SETTINGS_SIZE - sizeof(PluginSettingsHead) - sizeof(PluginSettingsTail)];
    PluginSettingsTail tail;
};
static_assert(offsetof(PluginSettings, device) == 8);
static_assert(offsetof(PluginSettings, tail) == 248);
static_assert(sizeof(PluginSettings) == FRAMEWORK_SETTINGS_SIZE);

// ---------------------------------------------------------------------------------
// Parameter records, by selector.

// 103 and 104: a 16-byte identity.
struct PluginGUID {
    uint8_t bytes[16];
};
static_assert(sizeof(PluginGUID) == 16);

// D_INITIALISE
struct InitialiseParams {
    uint32_t hostLevel;
};

// D_OUTPUT
struct OutputParams {
    void* band;
    uint32_t lines;
    uint32_t ringFull;              // no free band left in the harness's pool
    uint32_t notSet;                // not set by the harness; never read it
    int32_t value;                  // the sink passes -1
};
static_assert(offsetof(OutputParams, lines) == 8);
static_assert(offsetof(OutputParams, ringFull) == 12);
static_assert(offsetof(OutputParams, value) == 20);
static_assert(sizeof(OutputParams) == 24);

// D_IDLE (the record may be absent: read as flag 0)
struct IdleParams {
    uint32_t ringFull;
};

// D_CLOSE
struct CloseParams {
    uint32_t aborted;
};

// D_CLOSE_ENDJOB
struct CloseEndJobParams {
    uint32_t interrupted;
};

// D_ERROR_TEXT
struct ErrorTextParams {
    uint32_t code;                  // status code & 0xFFF
    char* buffer;                   // ERROR_TEXT_BUFFER_SIZE bytes
};
static_assert(offsetof(ErrorTextParams, buffer) == 8);
static_assert(sizeof(ErrorTextParams) == 16);

// D_SELECTOR_SUPPORT
struct SelectorSupportParams {
    uint32_t selector;
};

// D_LIB_SELECT
struct LibSelectParams {
    uint32_t kind;                  // must be 0
    uint32_t size;                  // bytes of the buffer
    char* buffer;
};
static_assert(offsetof(LibSelectParams, size) == 4);
static_assert(offsetof(LibSelectParams, buffer) == 8);
static_assert(sizeof(LibSelectParams) == 16);

// D_FIND_DEVICE_TYPE
struct FindDeviceTypeParams {
    uint32_t first;                 // 1 restarts the enumeration
    deviceCapabilities* capabilities;
    deviceConfig* config;
    uint32_t found;                 // out
};
static_assert(offsetof(FindDeviceTypeParams, capabilities) == 8);
static_assert(offsetof(FindDeviceTypeParams, config) == 16);
static_assert(offsetof(FindDeviceTypeParams, found) == 24);
static_assert(sizeof(FindDeviceTypeParams) == 32);

// D_CAPABILITIES (single-device plug-ins)
struct CapabilitiesParams {
    deviceCapabilities* capabilities;
    deviceConfig* config;
};
static_assert(sizeof(CapabilitiesParams) == 16);

// Device description: D_SELECT_DEVICE, and the device part of D_GETDLGDEFN and
// D_GETDOOBRIS. The level says how many of the following fields are valid: 2 up to the
// configuration, 3 with the text, 4 with the base folder.
struct DeviceDescription {
    uint32_t level;
    deviceCapabilities* capabilities;
    deviceConfig* config;
    const char* text;               // device address (at most DEVICE_ADDRESS_MAX characters)
    const char* baseFolder;
};
static_assert(offsetof(DeviceDescription, capabilities) == 8);
static_assert(offsetof(DeviceDescription, config) == 16);
static_assert(offsetof(DeviceDescription, text) == 24);
static_assert(offsetof(DeviceDescription, baseFolder) == 32);
static_assert(sizeof(DeviceDescription) == 40);

// D_VALID_ADDRESS
struct ValidAddressParams {
    uint32_t valid;                 // in 1; the plug-in leaves 0 for a bad address
    const char* address;
};
static_assert(offsetof(ValidAddressParams, address) == 8);
static_assert(sizeof(ValidAddressParams) == 16);

// D_CBSTIOTEMPL, D_CBSTIODATA (buffer: a uint32_t size, out), D_GETSTIOTEMPL,
// D_GETSTIODATA (buffer: where the template or the default record goes).
struct StioParams {
    uint32_t word0;                 // 0
    uint32_t notSet;
    void* buffer;
};
static_assert(offsetof(StioParams, buffer) == 8);
static_assert(sizeof(StioParams) == 16);

// D_GETDLGDEFN
struct DialogDefnParams {
    uint32_t kind;                  // dialog kind (in)
    uint32_t outWord;               // out
    uint32_t count;                 // dialog objects (in 0, out)
    DeviceDescription* device;
    uint32_t notRead;
    uint32_t templateId;            // dialog template resource (out)
};
static_assert(offsetof(DialogDefnParams, count) == 8);
static_assert(offsetof(DialogDefnParams, device) == 16);
static_assert(offsetof(DialogDefnParams, notRead) == 24);
static_assert(offsetof(DialogDefnParams, templateId) == 28);
static_assert(sizeof(DialogDefnParams) == 32);

// One dialog object (D_GETDOOBRIS writes count of them).
struct Doobri {
    uint32_t listId;                // string list passed back with D_GETSTRING
    uint32_t doobriClass;           // DOOBRI_*
    uint32_t state;                 // DOOBRI_HIDDEN, DOOBRI_DISABLED
    uint32_t item;                  // index of the settings key in the plug-in's template
    uint32_t word4;
    uint32_t word5;
    uint32_t controlId;             // the value control
    uint32_t secondControlId;       // the command id of a file or folder button
    int32_t labelId;                // companion control (a label; for a file button the
                                    // file type's description); 0 when none
    uint32_t word9;
};
static_assert(offsetof(Doobri, item) == 12);
static_assert(offsetof(Doobri, controlId) == 24);
static_assert(offsetof(Doobri, secondControlId) == 28);
static_assert(offsetof(Doobri, labelId) == 32);
static_assert(sizeof(Doobri) == 40);

// D_GETDOOBRIS
struct DoobrisParams {
    uint32_t outWord;               // the out word of D_GETDLGDEFN
    Doobri* objects;                // count entries
    DeviceDescription* device;
};
static_assert(offsetof(DoobrisParams, objects) == 8);
static_assert(offsetof(DoobrisParams, device) == 16);
static_assert(sizeof(DoobrisParams) == 24);

// D_GETSTRING
struct PluginStringQuery {
    uint32_t listId;
    uint32_t index;
    uint32_t size;                  // bytes of the buffer (64)
    char* buffer;
};
static_assert(offsetof(PluginStringQuery, size) == 8);
static_assert(offsetof(PluginStringQuery, buffer) == 16);
static_assert(sizeof(PluginStringQuery) == 24);

// ---------------------------------------------------------------------------------
// Dialog templates. A plug-in with settings dialogs exports, beside PLUGIN, the C-linkage
// function PLUGIN_DIALOG_TEMPLATE: given the template id that D_GETDLGDEFN names, it
// returns the description of that dialog, or null for an id it does not know. The
// description and every text it points to stay valid while the module is loaded; the
// harness copies what it needs. Positions and sizes are in dialog units: a horizontal
// unit is a quarter of the font's average character width, a vertical unit an eighth
// of its height. Push buttons 1 (OK) and 2 (Cancel) close the dialog. A static text's
// "&" marks the mnemonic of the control that follows it.
//
//   static const PluginDialogItem kCutItems[] = {
//       {1, DIALOG_PUSH_BUTTON, "OK", 130, 7, 50, 14, 0, 0},
//       {2, DIALOG_PUSH_BUTTON, "Cancel", 130, 24, 50, 14, 0, 0},
//       {1000, DIALOG_STATIC_TEXT, "&Cut length:", 7, 9, 50, 8, 0, 0},
//       {1001, DIALOG_EDIT, "", 60, 7, 60, 12, DIALOG_STYLE_NUMBER, 0},
//       {1002, DIALOG_CHECK_BOX, "Cut after every &page", 7, 26, 110, 10, 0, 0},
//   };
//   static const PluginDialogTemplate kCut = {"Cutter", 187, 45, 8, "Sans Serif", 5, kCutItems};
//
//   extern "C" const PluginDialogTemplate* PLUGIN_DIALOG_TEMPLATE(uint32_t id)
//   {
//       return id == 200 ? &kCut : nullptr;
//   }

inline constexpr const char* PLUGIN_DIALOG_TEMPLATE_NAME = "PLUGIN_DIALOG_TEMPLATE";

// Kinds of dialog items.
inline constexpr uint32_t DIALOG_STATIC_TEXT = 1;
inline constexpr uint32_t DIALOG_GROUP_BOX = 2;
inline constexpr uint32_t DIALOG_EDIT = 3;
inline constexpr uint32_t DIALOG_CHECK_BOX = 4;
inline constexpr uint32_t DIALOG_RADIO_BUTTON = 5;  // a run of radio buttons is one group
inline constexpr uint32_t DIALOG_PUSH_BUTTON = 6;
inline constexpr uint32_t DIALOG_DROP_DOWN_LIST = 7;
inline constexpr uint32_t DIALOG_LIST_BOX = 8;

// Style bits of a dialog item.
inline constexpr uint32_t DIALOG_STYLE_HIDDEN = 0x1;
inline constexpr uint32_t DIALOG_STYLE_DISABLED = 0x2;
inline constexpr uint32_t DIALOG_STYLE_READ_ONLY = 0x4;
inline constexpr uint32_t DIALOG_STYLE_MULTI_LINE = 0x8;
inline constexpr uint32_t DIALOG_STYLE_NUMBER = 0x10;  // digits only

// Push buttons that close a dialog.
inline constexpr uint32_t DIALOG_ID_OK = 1;
inline constexpr uint32_t DIALOG_ID_CANCEL = 2;

struct PluginDialogItem {
    uint32_t id;                    // control id
    uint32_t kind;                  // DIALOG_*
    const char* caption;            // may be null
    int16_t x;
    int16_t y;
    int16_t cx;
    int16_t cy;
    uint32_t style;                 // DIALOG_STYLE_*
    uint32_t reserved;              // 0
};
static_assert(offsetof(PluginDialogItem, kind) == 4);
static_assert(offsetof(PluginDialogItem, caption) == 8);
static_assert(offsetof(PluginDialogItem, x) == 16);
static_assert(offsetof(PluginDialogItem, y) == 18);
static_assert(offsetof(PluginDialogItem, cx) == 20);
static_assert(offsetof(PluginDialogItem, cy) == 22);
static_assert(offsetof(PluginDialogItem, style) == 24);
static_assert(sizeof(PluginDialogItem) == 32);

struct PluginDialogTemplate {
    const char* caption;            // may be null
    int16_t cx;                     // size of the client area
    int16_t cy;
    uint32_t fontSize;              // points
    const char* fontName;           // may be null: the system's dialog font
    uint32_t itemCount;
    const PluginDialogItem* items;
};
static_assert(offsetof(PluginDialogTemplate, cx) == 8);
static_assert(offsetof(PluginDialogTemplate, cy) == 10);
static_assert(offsetof(PluginDialogTemplate, fontSize) == 12);
static_assert(offsetof(PluginDialogTemplate, fontName) == 16);
static_assert(offsetof(PluginDialogTemplate, itemCount) == 24);
static_assert(offsetof(PluginDialogTemplate, items) == 32);
static_assert(sizeof(PluginDialogTemplate) == 40);

using PluginDialogTemplateEntry = const PluginDialogTemplate* (*)(uint32_t templateId);

// Dialog object classes (Doobri::doobriClass) the harness acts on.
inline constexpr uint32_t DOOBRI_LIST = 4;         // a list filled with D_GETSTRING strings
inline constexpr uint32_t DOOBRI_FILE_BUTTON = 5;  // a button that chooses a file
inline constexpr uint32_t DOOBRI_FOLDER_BUTTON = 6;

// Doobri::state bits.
inline constexpr uint32_t DOOBRI_HIDDEN = 0x1;
inline constexpr uint32_t DOOBRI_DISABLED = 0x2;

// Size of the buffer passed with D_GETSTRING.
inline constexpr uint32_t PLUGIN_STRING_SIZE = 64;

// D_GET_FLAGS
struct GetFlagsParams {
    uint32_t flags;
};

// D_GETMENUOPTION
struct PluginMenuOptionQuery {
    uint32_t index;                 // in
    char text[32];                  // out; empty = no entry here
    uint32_t kind;                  // out: 0 separator, 1 command
    uint32_t value;                 // out; kept with the entry
};
static_assert(offsetof(PluginMenuOptionQuery, text) == 4);
static_assert(offsetof(PluginMenuOptionQuery, kind) == 36);
static_assert(offsetof(PluginMenuOptionQuery, value) == 40);
static_assert(sizeof(PluginMenuOptionQuery) == 44);

// D_DOMENUOPTION
struct PluginMenuOption {
    uint32_t index;
};

// D_ERROR_ICON
struct ErrorIconParams {
    uint32_t word0;                 // 0
    uint32_t code;                  // status code & 0xFFF
    int16_t icon;                   // out
};
static_assert(offsetof(ErrorIconParams, icon) == 8);

// D_GETMEDIASTATUS
struct MediaStatusParams {
    int32_t status;
    float supply;
    float takeup;
    float spare;
};
static_assert(sizeof(MediaStatusParams) == 16);

// D_WAIT_ON_CLOSE
struct WaitOnCloseParams {
    uint32_t word0;                 // 0
    uint32_t word1;                 // 16
    uint32_t aborted;
    uint32_t callAgain;             // out: nonzero while the device still finishes the page
};
static_assert(offsetof(WaitOnCloseParams, callAgain) == 12);

// Selector 100 and D_GET_RASTER_FORMAT: enumeration by index.
struct RasterFormatEnumParams {
    uint32_t index;
    uint32_t word1;                 // 0
    uint32_t size;                  // 44
    uint32_t found;                 // out
    rasterFormat format;            // out
};
static_assert(offsetof(RasterFormatEnumParams, format) == 16);
static_assert(sizeof(RasterFormatEnumParams) == 60);

// D_WHICH_RASTER_FORMAT
struct WhichRasterFormatParams {
    const void* settings;
    uint32_t word1;                 // 0
    uint32_t size;                  // 44
    rasterFormat format;            // preset by the harness, adjusted by the plug-in
};
static_assert(offsetof(WhichRasterFormatParams, word1) == 8);
static_assert(offsetof(WhichRasterFormatParams, format) == 16);
static_assert(sizeof(WhichRasterFormatParams) == 64);

}  // namespace vq::plugin

// Every plug-in module defines and exports this one function, with C linkage.
extern "C" __attribute__((visibility("default"))) int16_t PLUGIN(int16_t selector,
                                                                 vq::plugin::PluginContext* context,
                                                                 void* param);

// A plug-in with settings dialogs also exports its dialog templates, with C linkage.
extern "C" __attribute__((visibility("default"))) const vq::plugin::PluginDialogTemplate* PLUGIN_DIALOG_TEMPLATE(
    uint32_t templateId);
