// The interface between the shell and the interpreter and PDF libraries it loads by name:
// the records handed across, the callbacks the interpreter calls, and the type of every
// entry point the shell binds. Shared by the shell and the modules that stand in for the
// libraries, so it has C linkage and fixed layouts: 32-bit words stay 32-bit, address
// words are native pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shell/psvalue/ps_value_tree.h"

namespace vq::shell {

extern "C" {

// ---- callbacks the interpreter calls; the start record's ones get the host last ----

typedef void* (*CPSIAllocProc)(uint32_t size);
// Interrupt: code, the interrupt's text and length. Codes 11 and 13 end the job's thread.
typedef int (*CPSIInterruptProc)(int32_t code, const char* text, uint32_t length, void* host);
typedef int (*CPSIRegisterThreadProc)(intptr_t kind);
typedef int (*CPSIOutputProc)(const char* text, uint32_t length, void* host);
typedef int (*CPSIPageDeviceProc)(intptr_t a, intptr_t b, intptr_t c, intptr_t d, void* host);
typedef void (*CPSIDevice4Proc)(intptr_t a, intptr_t b, intptr_t c, intptr_t d, void* host);
typedef int (*CPSIDevice3Proc)(intptr_t a, intptr_t b, intptr_t c, void* host);
struct DeviceParams;
struct RenderedBand;
typedef int (*CPSIBandProc)(DeviceParams* params, RenderedBand* band, int32_t* repeat, void* host);
// The call text holds at least one byte more than `length`; `replyLength` holds the reply
// buffer's capacity on entry and the reply's length on return.
typedef int (*CPSIExtCallProc)(void* callWord, char* text, uint32_t length, char* reply, uint32_t* replyLength,
                               void* host);
typedef int (*CPSIStatusPollProc)(intptr_t value, void* host);
typedef void (*CPSIJobParameterProc)(const char* category, const PSValue* node, void* host);
typedef int (*CPSIWord67Proc)(intptr_t a, intptr_t b, intptr_t c, void* host);
typedef void* (*CPSIBandAllocProc)(void* context, uint32_t size);
typedef void (*CPSIBandFreeProc)(void* context, void* block);

// ---- records ----

// First argument of CPSIInitializeEx when the interpreter starts.
struct InterpreterInitParams {
    uint32_t memoryBytes;
    uint32_t word1;
    CPSIAllocProc allocate;
    const char* vmImage;             // "ps3011.vm"
    const char* const* fontFolders;  // null-terminated: "rip/"
    const char* const* word5Folders; // "rip/"
    const char* const* tempFolders;  // "rip/tmp/"
    CPSIInterruptProc interrupt;     // called without a host
    uint32_t word8;                  // 1000
    volatile uint32_t* statusRequest;
    uint32_t flags;                  // 1
    uint32_t word11;
    CPSIRegisterThreadProc registerThread;
    uint32_t word13;
};
static_assert(offsetof(InterpreterInitParams, memoryBytes) == 0 && offsetof(InterpreterInitParams, word1) == 4 &&
              offsetof(InterpreterInitParams, allocate) == 8 && offsetof(InterpreterInitParams, interrupt) == 48 &&
              offsetof(InterpreterInitParams, word8) == 56 && offsetof(InterpreterInitParams, statusRequest) == 64 &&
              offsetof(InterpreterInitParams, flags) == 72 && offsetof(InterpreterInitParams, registerThread) == 80 &&
              offsetof(InterpreterInitParams, word13) == 88 && sizeof(InterpreterInitParams) == 96);

// Second argument of CPSIInitializeEx: 8192, 8192, 0, memory, 8192, 256, library word.
struct InterpreterMemoryParams {
    uint32_t words[7];
};
static_assert(sizeof(InterpreterMemoryParams) == 28);

// The interpreter's raster parameters, owned by the output device.
struct DeviceParams {
    int32_t word0;
    int32_t colorKind;
    int32_t bitsPerSample;
    int32_t planeMode;
    int32_t format;
    int32_t negative;
    int32_t word6;
    int32_t valuesPerComponent[4];
    float xResolution;
    float yResolution;
    float word13;
    float word14;
    int32_t pageWidth;
    int32_t pageHeight;
    int32_t bytesPerLine;
    int32_t landscape[2];
    int32_t mirror;
    int32_t word21;
    int32_t word22;
    int32_t linesPerBand;
    int32_t bandBuffers;
    int32_t bandSize;
    CPSIBandAllocProc allocBand;
    CPSIBandFreeProc freeBand;
    int32_t words28[10];  // 33 is the planes word
    void* colorants;         // count, then that many name pointers
    void* separationOrder;
    int32_t maxSeparations;
    int32_t word41;
    void* colorConversion;   // the colour profile's callback record
    int32_t words43[6];
};
static_assert(offsetof(DeviceParams, xResolution) == 44 && offsetof(DeviceParams, pageWidth) == 60 &&
              offsetof(DeviceParams, linesPerBand) == 92 && offsetof(DeviceParams, bandSize) == 100 &&
              offsetof(DeviceParams, allocBand) == 104 && offsetof(DeviceParams, words28) == 120 &&
              offsetof(DeviceParams, colorants) == 160 && offsetof(DeviceParams, maxSeparations) == 176 &&
              offsetof(DeviceParams, colorConversion) == 184 && offsetof(DeviceParams, words43) == 192 &&
              sizeof(DeviceParams) == 216);

// Handed to CPSIStartInterpreter; every callback gets `host` last.
struct InterpreterStartParams {
    uint32_t word0;
    const char* productName;
    const char* productId;
    const PSValue* pageDeviceKeys;
    uint32_t word4;
    DeviceParams device;  // words 5-53
    CPSIOutputProc output;
    CPSIInterruptProc interrupt;
    CPSIPageDeviceProc pageDevice;
    CPSIDevice4Proc device4;
    CPSIDevice3Proc device3;
    CPSIBandProc band;
    CPSIExtCallProc extCall;
    CPSIStatusPollProc statusPoll;
    uint32_t word62;
    CPSIJobParameterProc jobParameter;
    uint32_t words64[3];
    CPSIWord67Proc word67;
    void* host;
    uint32_t word69;
    uint32_t word70;  // 1
    uint32_t word71;  // 1
    const char* bootName;            // "bootphase1"
    const char* const* systemFolders;  // "sys/"
    const char* paramName;           // "PSParam"
    const char* const* ripFolders;   // "rip/"
    uint32_t word76;
};
static_assert(offsetof(InterpreterStartParams, productName) == 8 && offsetof(InterpreterStartParams, word4) == 32 &&
              offsetof(InterpreterStartParams, device) == 40 && offsetof(InterpreterStartParams, output) == 256 &&
              offsetof(InterpreterStartParams, extCall) == 304 && offsetof(InterpreterStartParams, word62) == 320 &&
              offsetof(InterpreterStartParams, jobParameter) == 328 && offsetof(InterpreterStartParams, word67) == 352 &&
              offsetof(InterpreterStartParams, host) == 360 && offsetof(InterpreterStartParams, bootName) == 384 &&
              offsetof(InterpreterStartParams, word76) == 416 && sizeof(InterpreterStartParams) == 424);

// One rendered band as the interpreter hands it to the band callback.
struct RenderedBand {
    uint8_t* samples;
    uint32_t byteCount;
    const char* colorant;
    uint32_t firstLine;
    uint32_t lineCount;
    uint32_t words5[5];
    uint32_t plateMark;  // word 10
    uint32_t words11[6];
};
static_assert(offsetof(RenderedBand, byteCount) == 8 && offsetof(RenderedBand, colorant) == 16 &&
              offsetof(RenderedBand, firstLine) == 24 && offsetof(RenderedBand, plateMark) == 52 &&
              sizeof(RenderedBand) == 80);

// The interpreter's colour-conversion request.
struct ColorRequest {
    uint32_t pixels;
    uint32_t interleaved;
    void* channels[4];  // or channels[0] the one interleaved buffer
    uint32_t kind;
    uint32_t colorSpace;
    uint32_t bitsPerChannel;
};
static_assert(offsetof(ColorRequest, channels) == 8 && offsetof(ColorRequest, kind) == 40 &&
              sizeof(ColorRequest) == 56);

typedef int (*PdfCancelProc)(void* context);

// Options of a PDF-to-PostScript conversion (integers, booleans and a float as listed).
struct PdfToPSOptions {
    int32_t incBaseFonts;
    int32_t incEmbeddedFonts;
    int32_t incType1Fonts;
    int32_t incType3Fonts;
    int32_t incTrueTypeFonts;
    int32_t incCIDFonts;
    int32_t incProcsets;
    int32_t incOtherResources;
    int32_t shrinkToFit;
    int32_t emitEPS;
    int32_t reserved40;
    int32_t emitTTFontsFirst;
    int32_t setPageSize;
    int32_t emitDSC;
    int32_t setupProcsets;
    int32_t emitColorSeps;
    int32_t binaryOK;
    int32_t emitRawData;
    int32_t emitExternalStreamRef;
    int32_t emitHalftones;
    int32_t centerCropBox;
    float scale;
    int32_t allowPassThru;
    PdfCancelProc cancel;
    uint8_t reserved[32];
};
static_assert(offsetof(PdfToPSOptions, emitTTFontsFirst) == 44 && offsetof(PdfToPSOptions, scale) == 84 &&
              offsetof(PdfToPSOptions, allowPassThru) == 88 && offsetof(PdfToPSOptions, cancel) == 96 &&
              sizeof(PdfToPSOptions) == 136);

// ---- the interpreter library's entries, in table order ----

typedef int (*CPSIInitializeExFn)(intptr_t first, intptr_t second, intptr_t flag);
typedef int (*CPSIFinalizeExFn)(intptr_t unload);
typedef int (*CPSIInitializeFn)(void);
typedef int (*CPSIFinalizeFn)(void);
typedef int (*CPSIStartInterpreterFn)(InterpreterStartParams* params);
typedef int (*CPSIStopInterpreterFn)(void);
typedef int (*CPSIExecutePostScriptFn)(const char* data, uint32_t length);
typedef int (*CPSIEndOfFileFn)(void);
typedef int (*CPSIInterruptFn)(void);
typedef int (*CPSITimeoutFn)(void);
typedef int (*CPSIAwaitRenderingCompleteFn)(void);
typedef int (*CPSIGetParameterFn)(intptr_t a, intptr_t b);
typedef int (*CPSIReturnBufferFn)(intptr_t buffer);
typedef void (*CPSISetDisk0PrefixFn)(const char* prefix);
typedef int (*CPSIAddDiskStorageDeviceFn)(intptr_t a, intptr_t b);
typedef int (*CPSIRegisterUserThreadFn)(intptr_t a);
typedef int (*CPSIReleaseUserThreadFn)(intptr_t a);
typedef int (*CPSIInitializePDFFn)(intptr_t zero);
typedef int (*CPSIOpenPDFDocumentFn)(const char* path, void* passwordProc, intptr_t* document, void* filter);
typedef int (*CPSIEnumeratePDFFontsFn)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
typedef int (*CPSIAliasPDFFontFn)(intptr_t, intptr_t);
typedef int (*CPSIGetPDFPageCountFn)(intptr_t document);
typedef int (*CPSIGetPDFPermissionsFn)(intptr_t document);
typedef int (*CPSIGetPDFMaxPageSizeFn)(intptr_t, intptr_t, intptr_t);
typedef int (*CPSIGetPDFPageAttributesFn)(intptr_t document, int32_t page, int32_t* rotation, float* width,
                                          float* height, float* mediaBox, float* cropBox, float* boundingBox);
typedef int (*CPSIDefaultPDFToPSOptionsFn)(PdfToPSOptions* options);
typedef int (*CPSIConvertPDFToPSFn)(intptr_t document, int32_t first, int32_t last, intptr_t zero,
                                    PdfCancelProc cancel, PdfToPSOptions* options, void* writeProc, void* filter);
typedef int (*CPSIClosePDFDocumentFn)(intptr_t document);
typedef intptr_t (*CPSIGetInternalPDFDocumentFn)(intptr_t document);
typedef int (*CPSIPDFileSpecGetDIPathFn)(intptr_t, intptr_t);
typedef uint32_t (*CPSIColorBurstRAMSizeFn)(void);
typedef int (*InstallAdobeTrapFn)(void);
typedef float (*AdobeTrapProgressFn)(void);
// Entries 34-38 are variables; the shell reads the pointer each one holds.

// ---- the PDF library's entries (and the shell's exports of the same names) ----

typedef int (*QZPDFInitializeFn)(void);
typedef int (*QZPDFFinalizeFn)(void);
typedef int (*QZPDFOpenDocumentFn)(intptr_t, intptr_t, intptr_t, intptr_t);
typedef int (*QZPDFEnumerateFontsFn)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
typedef int (*QZPDFAliasFontFn)(intptr_t, intptr_t);
typedef int (*QZPDFGetPageCountFn)(intptr_t);
typedef int (*QZPDFGetPermissionsFn)(intptr_t);
typedef int (*QZPDFGetMaxPageSizeFn)(intptr_t, intptr_t, intptr_t);
typedef int (*QZPDFGetPageAttributesFn)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                        intptr_t);
typedef int (*QZPDFDefaultPDFToPSOptionsFn)(PdfToPSOptions* options);
typedef int (*QZPDFSetPSLevelFn)(intptr_t);
typedef int (*QZPDFConvertToPSFn)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
typedef int (*QZPDFCloseDocumentFn)(intptr_t);
typedef intptr_t (*QZPDFGetInternalDocumentFn)(intptr_t);
typedef int (*QZPDFGetPagePlateColorFn)(intptr_t, intptr_t, intptr_t, intptr_t);
typedef int (*QZPDFGetDocInfoFn)(intptr_t, intptr_t, intptr_t, intptr_t);
typedef intptr_t (*QZPDFPlatformPathToDIPathFn)(intptr_t, intptr_t);
typedef int (*QZPDFReleasePathFn)(intptr_t);

// ---- the colour library ("candela.so") ----

// Status of every call: 0 success, else one of these.
enum ColorLibraryStatus : int32_t {
    PI_OK = 0,
    PI_ARGUMENT_ERROR = -1,
    PI_GENERAL_ERROR = -2,
    PI_MALLOC_ERROR = -3,
    PI_OPEN_ERROR = -4,
    PI_READ_ERROR = -5,
    PI_WRITE_ERROR = -6,
    PI_SEEK_ERROR = -7,
    PI_FORMAT_ERROR = -8,
    PI_UNSUPPORTED_ERROR = -9,
    PI_ABORT = -10,
    PI_TIMEOUT_ERROR = -11,
};

// PiAttribute's attribute that installs (or, with null, removes) the progress callback.
inline constexpr int32_t PI_ATTRIBUTE_PROGRESS = 8;
// Called with 0..1 during imports and exports; PI_ABORT ends the operation.
typedef int (*ColorLibraryProgressFn)(double fraction);

// Handed to PiProfImport, zeroed by the caller.
struct ProfileImportRecord {
    char profilePath[256];
    int32_t deviceLink;      // 1: the profile is a device link, written as the table file
    char reserved[5];
    char tableName[259];     // device-link mode: the table file to write
    int32_t status;          // warnings of the import (PI_WARN_* bits), read back
};
static_assert(offsetof(ProfileImportRecord, deviceLink) == 256 && offsetof(ProfileImportRecord, tableName) == 265 &&
              offsetof(ProfileImportRecord, status) == 524 && sizeof(ProfileImportRecord) == 528);

// Warnings of an import that still succeeded, one bit each.
inline constexpr int32_t PI_WARN_NO_ATOB1 = 0x001;  // no colorimetric device-to-PCS table
inline constexpr int32_t PI_WARN_NO_BTOA1 = 0x002;  // no colorimetric PCS-to-device table
inline constexpr int32_t PI_WARN_NO_ATOB2 = 0x004;  // no saturation tables
inline constexpr int32_t PI_WARN_NO_BTOA2 = 0x008;
inline constexpr int32_t PI_WARN_VERSION_OLD = 0x010;  // header version below 2
inline constexpr int32_t PI_WARN_VERSION_NEW = 0x020;  // a later one that is neither 2 nor 4
inline constexpr int32_t PI_WARN_NO_WHITE_POINT = 0x040;
inline constexpr int32_t PI_WARN_NO_PERCEPTUAL = 0x080;  // one of AToB0 and BToA0 missing
inline constexpr int32_t PI_WARN_SIZE_MISMATCH = 0x100;  // the header's size is not the file's

// Handed to PiProfExport, zeroed by the caller.
struct ProfileExportRecord {
    char tableName[256];
    int32_t word0;
    int32_t word1;
};
static_assert(sizeof(ProfileExportRecord) == 264);

// Table colour spaces (ColorTable::colorSpace).
inline constexpr uint32_t CCT_SPACE_RGB = 1;
inline constexpr uint32_t CCT_SPACE_CMYK = 4;
inline constexpr uint32_t CCT_SPACE_GRAY = 5;
inline constexpr uint32_t CCT_SPACE_LAB = 7;

// A loaded conversion table, zeroed before CCTRead fills it.
struct ColorTable {
    uint32_t magic;
    uint32_t channels;
    uint32_t colorSpace;     // CCT_SPACE_*
    uint32_t bitsPerChannel; // 8 after CCTRead; the caller sets 16 for 16-bit samples
    void* transform8;
    void* transform16;
};
static_assert(offsetof(ColorTable, colorSpace) == 8 && offsetof(ColorTable, transform8) == 16 &&
              sizeof(ColorTable) == 32);

typedef int (*PiOpenFn)(void** library, const char* folder);
typedef int (*PiCloseFn)(void** library);
typedef int (*PiProfReadFn)(void* library, const char* profile, int32_t variant);
typedef int (*PiProfImportFn)(void* library, int32_t kind, ProfileImportRecord* record, int32_t variant);
typedef int (*PiProfExportFn)(void* library, int32_t kind, ProfileExportRecord* record, int32_t flags);
typedef int (*PiAttributeFn)(void* library, int32_t attribute, void* value, intptr_t extra);
typedef int (*CCTReadFn)(ColorTable* table, const char* file);
// Converts `count` pixels: channel addresses and the stride in samples from one pixel to
// the next, for the input and for the output (which may be the same).
typedef int (*CCTColorFn)(ColorTable* table, int32_t count, void* const* in, int32_t inStride, void* const* out,
                          int32_t outStride);
typedef int (*CCTFreeFn)(ColorTable* table);

}  // extern "C"

}  // namespace vq::shell
