// The shell's thin gate to the PDF library: eighteen exports of the library's names. The
// first QZPDFInitialize loads "libpdf40.so" and binds the library's entries of the same
// names; until one succeeded, every other export calls nothing and answers -1
// (QZPDFFinalize 0). After QZPDFFinalize the next QZPDFInitialize loads it again.
#pragma once

#include <cstdint>

#include "shell/interp/cpsi_abi.h"

#define VQ_EXPORT __attribute__((visibility("default"), used))

extern "C" {
VQ_EXPORT int QZPDFInitialize(void);
VQ_EXPORT int QZPDFFinalize(void);
VQ_EXPORT int QZPDFOpenDocument(intptr_t, intptr_t, intptr_t, intptr_t);
VQ_EXPORT int QZPDFEnumerateFonts(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
VQ_EXPORT int QZPDFAliasFont(intptr_t, intptr_t);
VQ_EXPORT int QZPDFGetPageCount(intptr_t);
VQ_EXPORT int QZPDFGetPermissions(intptr_t);
VQ_EXPORT int QZPDFGetMaxPageSize(intptr_t, intptr_t, intptr_t);
VQ_EXPORT int QZPDFGetPageAttributes(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
VQ_EXPORT int QZPDFDefaultPDFToPSOptions(vq::shell::PdfToPSOptions* options);
VQ_EXPORT int QZPDFSetPSLevel(intptr_t);
VQ_EXPORT int QZPDFConvertToPS(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
VQ_EXPORT int QZPDFCloseDocument(intptr_t);
VQ_EXPORT intptr_t QZPDFGetInternalDocument(intptr_t);
VQ_EXPORT int QZPDFGetPagePlateColor(intptr_t, intptr_t, intptr_t, intptr_t);
VQ_EXPORT int QZPDFGetDocInfo(intptr_t, intptr_t, intptr_t, intptr_t);
VQ_EXPORT intptr_t QZPDFPlatformPathToDIPath(intptr_t, intptr_t);
VQ_EXPORT int QZPDFReleasePath(intptr_t);
}

namespace vq::shell {

// The 18 names in binding order.
extern const char* const kPdfLibraryNames[18];
inline constexpr const char* kPdfLibraryName = "libpdf40.so";

}  // namespace vq::shell
