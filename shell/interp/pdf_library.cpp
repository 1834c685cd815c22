/*
 * Forwards exported C calls to functions of the same names in a shared library, through one
 * process-wide table of symbol pointers. Initialising fills the table, runs the library's own
 * initialiser and raises a flag only when that returns 0; the gated calls test this flag, then
 * their own slot, before they forward. Finalising lowers the flag, empties the slots and unloads
 * the module. A mutex serialises initialising and finalising, while the gated calls read the
 * atomics without taking it.
 */
#include "shell/interp/pdf_library.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/module.h"
#include "shell/interp/module_folder.h"

namespace vq::shell {

// The order must match PdfEntry, because the name at index i is bound to slot i:
// "QZPDFConvertToPS" at index 11 is called through kConvert, which is 11.
const char* const kPdfLibraryNames[18] = {
    "QZPDFInitialize", "QZPDFFinalize", "QZPDFOpenDocument", "QZPDFEnumerateFonts", "QZPDFAliasFont",
    "QZPDFGetPageCount", "QZPDFGetPermissions", "QZPDFGetMaxPageSize", "QZPDFGetPageAttributes",
    "QZPDFDefaultPDFToPSOptions", "QZPDFSetPSLevel", "QZPDFConvertToPS", "QZPDFCloseDocument",
    "QZPDFGetInternalDocument", "QZPDFGetPagePlateColor", "QZPDFGetDocInfo", "QZPDFPlatformPathToDIPath",
    "QZPDFReleasePath",
};

namespace {

enum PdfEntry {
    kInit, kFini, kOpen, kEnumFonts, kAlias, kPageCount, kPermissions, kMaxPageSize, kPageAttributes, kDefaults,
    kPSLevel, kConvert, kClose, kInternal, kPlateColor, kDocInfo, kPathToDI, kReleasePath,
};

// PdfLibraryTable with its module and initialised flag.
struct PdfLibraryTable {
    std::mutex lock;
    std::unique_ptr<platform::Module> module;
    std::atomic<void*> entries[18] = {};
    std::atomic<bool> initialized{false};
};

PdfLibraryTable& Table()
{
    static PdfLibraryTable table;
    return table;
}

// The entry, only after a successful QZPDFInitialize.
template <class Fn>
Fn Entry(PdfEntry entry)
{
    PdfLibraryTable& t = Table();
    // Null stands both for a closed gate and for a slot without a symbol, so the callers handle
    // the two alike.
    return t.initialized.load() ? reinterpret_cast<Fn>(t.entries[entry].load()) : nullptr;
}

}  // namespace
}  // namespace vq::shell

using namespace vq::shell;

// Has to be the last statement of a function: it ends in a return whose semicolon comes from the
// place of use.
#define VQ_GATE(entry, type, ...)          \
    if (auto fn = Entry<type>(entry))      \
        return fn(__VA_ARGS__);            \
    return -1

int QZPDFInitialize(void)
{
    PdfLibraryTable& t = Table();
    std::lock_guard lock(t.lock);
    if (!t.module) {
        // The module stays loaded when its initialiser fails, so a retry skips opening and binding
        // and only runs the initialiser again.
        t.module = vq::platform::Module::open(InterpreterModuleFolder() / kPdfLibraryName);
        if (!t.module)
            return -1;
        for (int i = 0; i < 18; ++i)
            t.entries[i].store(t.module->symbol(kPdfLibraryNames[i]));
    }
    auto init = reinterpret_cast<QZPDFInitializeFn>(t.entries[kInit].load());
    const int result = init ? init() : -1;
    // A repeated call that fails also closes the gate that an earlier success had opened.
    t.initialized.store(result == 0);
    return result;
}

int QZPDFFinalize(void)
{
    PdfLibraryTable& t = Table();
    std::lock_guard lock(t.lock);
    // The exchange lets the library's finaliser run once for a successful initialisation; a module
    // whose initialiser failed is unloaded without it.
    if (t.initialized.exchange(false)) {
        if (auto fini = reinterpret_cast<QZPDFFinalizeFn>(t.entries[kFini].load()))
            fini();
    }
    if (!t.module)
        return 0;
    // The slots point into the module's code, so they are emptied before it is unloaded.
    for (auto& entry : t.entries)
        entry.store(nullptr);
    t.module.reset();
    // 1 tells that a module was unloaded, 0 above that none was loaded.
    return 1;
}

int QZPDFOpenDocument(intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    VQ_GATE(kOpen, QZPDFOpenDocumentFn, a, b, c, d);
}
int QZPDFEnumerateFonts(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e)
{
    VQ_GATE(kEnumFonts, QZPDFEnumerateFontsFn, a, b, c, d, e);
}
int QZPDFAliasFont(intptr_t a, intptr_t b)
{
    VQ_GATE(kAlias, QZPDFAliasFontFn, a, b);
}
int QZPDFGetPageCount(intptr_t a)
{
    VQ_GATE(kPageCount, QZPDFGetPageCountFn, a);
}
int QZPDFGetPermissions(intptr_t a)
{
    VQ_GATE(kPermissions, QZPDFGetPermissionsFn, a);
}
int QZPDFGetMaxPageSize(intptr_t a, intptr_t b, intptr_t c)
{
    VQ_GATE(kMaxPageSize, QZPDFGetMaxPageSizeFn, a, b, c);
}
int QZPDFGetPageAttributes(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f, intptr_t g,
                           intptr_t h)
{
    VQ_GATE(kPageAttributes, QZPDFGetPageAttributesFn, a, b, c, d, e, f, g, h);
}
int QZPDFDefaultPDFToPSOptions(PdfToPSOptions* options)
{
    VQ_GATE(kDefaults, QZPDFDefaultPDFToPSOptionsFn, options);
}
int QZPDFSetPSLevel(intptr_t a)
{
    VQ_GATE(kPSLevel, QZPDFSetPSLevelFn, a);
}
int QZPDFConvertToPS(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f, intptr_t g, intptr_t h)
{
    VQ_GATE(kConvert, QZPDFConvertToPSFn, a, b, c, d, e, f, g, h);
}
int QZPDFCloseDocument(intptr_t a)
{
    VQ_GATE(kClose, QZPDFCloseDocumentFn, a);
}
intptr_t QZPDFGetInternalDocument(intptr_t a)
{
    VQ_GATE(kInternal, QZPDFGetInternalDocumentFn, a);
}
int QZPDFGetPagePlateColor(intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    VQ_GATE(kPlateColor, QZPDFGetPagePlateColorFn, a, b, c, d);
}
int QZPDFGetDocInfo(intptr_t a, intptr_t b, intptr_t c, intptr_t d)
{
    VQ_GATE(kDocInfo, QZPDFGetDocInfoFn, a, b, c, d);
}
intptr_t QZPDFPlatformPathToDIPath(intptr_t a, intptr_t b)
{
    VQ_GATE(kPathToDI, QZPDFPlatformPathToDIPathFn, a, b);
}
int QZPDFReleasePath(intptr_t a)
{
    VQ_GATE(kReleasePath, QZPDFReleasePathFn, a);
}
