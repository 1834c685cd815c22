// The PDF library's eighteen entries, C linkage, as the shell binds them by name. A document
// handle is the address of a PdfDocument; handles are checked against the open ones, so a
// stale or made-up handle fails instead of being followed. No exception leaves an entry.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "adapters/pdf40/di_path.h"
#include "adapters/pdf40/pdf_document.h"
#include "adapters/pdf40/ps_convert.h"
#include "shell/interp/cpsi_abi.h"

#define PDF40_EXPORT extern "C" __attribute__((visibility("default")))

using vq::shell::PdfCancelProc;
using vq::shell::PdfPasswordProc;
using vq::shell::PdfToPSOptions;
using vq::shell::PdfWriteProc;
using namespace vq::pdf40;

namespace {

struct Library {
    std::mutex lock;
    std::set<PdfDocument*> documents;
    std::atomic<int> psLevel{2};
};

Library& Lib()
{
    static Library library;
    return library;
}

// The open document of a handle. Documents are closed by the one job that opened them, so
// the pointer stays good for the call.
PdfDocument* Find(intptr_t handle)
{
    Library& lib = Lib();
    std::lock_guard guard(lib.lock);
    auto* doc = reinterpret_cast<PdfDocument*>(handle);
    return lib.documents.count(doc) ? doc : nullptr;
}

void StoreBox(const PageBox& box, float* out)
{
    if (!out)
        return;
    out[0] = box.left;
    out[1] = box.top;
    out[2] = box.right;
    out[3] = box.bottom;
}

// Copies `text` with a terminating zero when it is shorter than *size; the text's length or,
// when it does not fit, -(length + 1) into *size.
bool CopyOut(const std::string& text, char* buffer, int32_t* size)
{
    const auto n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX - 1));
    if (n >= *size) {
        *size = -(n + 1);
        return false;
    }
    std::memcpy(buffer, text.data(), static_cast<size_t>(n));
    buffer[n] = '\0';
    *size = n;
    return true;
}

}  // namespace

PDF40_EXPORT int QZPDFInitialize(void)
{
    return 0;
}

PDF40_EXPORT int QZPDFFinalize(void)
{
    Library& lib = Lib();
    std::lock_guard guard(lib.lock);
    for (PdfDocument* doc : lib.documents)
        delete doc;
    lib.documents.clear();
    return 0;
}

// (path, password callback, address of the handle, the caller's context for the callback)
PDF40_EXPORT int QZPDFOpenDocument(intptr_t path, intptr_t passwordProc, intptr_t document, intptr_t filter)
{
    auto* out = reinterpret_cast<intptr_t*>(document);
    if (!path || !out)
        return kOpenFailed;
    *out = 0;
    try {
        const char* password = nullptr;
        if (auto proc = reinterpret_cast<PdfPasswordProc>(passwordProc))
            password = proc(reinterpret_cast<void*>(filter));
        int result = kOpenFailed;
        std::unique_ptr<PdfDocument> doc =
            PdfDocument::Open(FromDIPath(reinterpret_cast<const char*>(path)), password, &result);
        if (!doc)
            return result;
        Library& lib = Lib();
        std::lock_guard guard(lib.lock);
        lib.documents.insert(doc.get());
        *out = reinterpret_cast<intptr_t>(doc.release());
        return kOpened;
    } catch (const std::exception&) {
        return kOpenFailed;
    }
}

// Fonts come with the pages: nothing to list or alias.
PDF40_EXPORT int QZPDFEnumerateFonts(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    return 0;
}

PDF40_EXPORT int QZPDFAliasFont(intptr_t, intptr_t)
{
    return 0;
}

PDF40_EXPORT int QZPDFGetPageCount(intptr_t document)
{
    PdfDocument* doc = Find(document);
    return doc ? doc->PageCount() : -1;
}

PDF40_EXPORT int QZPDFGetPermissions(intptr_t document)
{
    PdfDocument* doc = Find(document);
    return doc ? doc->Permissions() : 0;
}

// (document, &width, &height): the largest page size.
PDF40_EXPORT int QZPDFGetMaxPageSize(intptr_t document, intptr_t width, intptr_t height)
{
    PdfDocument* doc = Find(document);
    if (!doc || !width || !height)
        return -1;
    doc->MaxPageSize(reinterpret_cast<float*>(width), reinterpret_cast<float*>(height));
    return 0;
}

// (document, 0-based page, &rotation, &width, &height, media box, crop box, bounding box)
PDF40_EXPORT int QZPDFGetPageAttributes(intptr_t document, intptr_t page, intptr_t rotation, intptr_t width,
                                        intptr_t height, intptr_t media, intptr_t crop, intptr_t bounding)
{
    PdfDocument* doc = Find(document);
    if (!doc)
        return -1;
    const auto a = doc->Attributes(static_cast<int>(page));
    if (!a)
        return 1;
    if (rotation)
        *reinterpret_cast<int32_t*>(rotation) = a->rotation;
    if (width)
        *reinterpret_cast<float*>(width) = a->width;
    if (height)
        *reinterpret_cast<float*>(height) = a->height;
    StoreBox(a->media, reinterpret_cast<float*>(media));
    StoreBox(a->crop, reinterpret_cast<float*>(crop));
    StoreBox(a->bounding, reinterpret_cast<float*>(bounding));
    return 0;
}

PDF40_EXPORT int QZPDFDefaultPDFToPSOptions(PdfToPSOptions* options)
{
    if (!options)
        return -1;
    *options = PdfToPSOptions{};
    options->incBaseFonts = 2;
    options->incType1Fonts = 2;
    options->incType3Fonts = 2;
    options->incTrueTypeFonts = 2;
    options->incCIDFonts = 2;
    options->emitDSC = 1;
    options->setupProcsets = 1;
    options->binaryOK = 1;
    options->scale = 100.0f;
    return 0;
}

PDF40_EXPORT int QZPDFSetPSLevel(intptr_t level)
{
    Lib().psLevel.store(static_cast<int>(level));
    return 0;
}

// (document, first, last (0-based pages), 0, cancel callback, options, write callback, context)
PDF40_EXPORT int QZPDFConvertToPS(intptr_t document, intptr_t first, intptr_t last, intptr_t,
                                  intptr_t cancelProc, intptr_t optionsAddress, intptr_t writeProc,
                                  intptr_t context)
{
    PdfDocument* doc = Find(document);
    auto write = reinterpret_cast<PdfWriteProc>(writeProc);
    if (!doc || !write || first < 0 || last < first || last >= doc->PageCount())
        return kConvertBadArguments;
    auto* options = reinterpret_cast<const PdfToPSOptions*>(optionsAddress);
    auto cancel = reinterpret_cast<PdfCancelProc>(cancelProc);
    void* filter = reinterpret_cast<void*>(context);
    const auto sink = [&](std::string_view data) {
        return write(data.data(), static_cast<uint32_t>(data.size()), filter) == 0;
    };
    const auto cancelled = [&] { return cancel && cancel(filter) != 0; };
    try {
        const std::string copy = doc->WorkingCopy();
        if (copy.empty())
            return kConvertNoCopy;
        for (intptr_t page = first; page <= last; ++page) {
            if (cancelled())
                return kConvertStopped;
            const PageAttributes attributes = *doc->Attributes(static_cast<int>(page));
            if (options && options->emitEPS) {
                const int result = ConvertWithGhostscript(doc->WorkingCopyFile(), static_cast<int>(page), static_cast<int>(page),
                                                          Lib().psLevel.load(), attributes, sink, cancelled);
                if (result != kConvertOk)
                    return result;
                continue;
            }
            const std::string link = doc->ReaderLink();
            if (link.empty())
                return kConvertNoCopy;
            std::string stub = PassThroughStub(link, static_cast<int>(page), attributes);
            // The interpreter repairs the file as qpdf did; the log says so once a document.
            if (const std::string damage = doc->TakeDamage(); !damage.empty())
                stub = DamageWarning(doc->FileName(), damage) + stub;
            if (page < last)
                stub += "showpage\n";
            if (!sink(stub))
                return kConvertStopped;
        }
        return kConvertOk;
    } catch (const std::exception&) {
        return kConvertFailed;
    }
}

PDF40_EXPORT int QZPDFCloseDocument(intptr_t document)
{
    Library& lib = Lib();
    std::lock_guard guard(lib.lock);
    auto* doc = reinterpret_cast<PdfDocument*>(document);
    if (!lib.documents.erase(doc))
        return -1;
    delete doc;
    return 0;
}

PDF40_EXPORT intptr_t QZPDFGetInternalDocument(intptr_t document)
{
    return Find(document) ? document : 0;
}

// (document, 0-based page, buffer, &size): 0 with the name; 1 with *size -(n + 1) when the
// buffer is too small; 1 without a plate colour.
PDF40_EXPORT int QZPDFGetPagePlateColor(intptr_t document, intptr_t page, intptr_t buffer, intptr_t size)
{
    PdfDocument* doc = Find(document);
    auto* out = reinterpret_cast<char*>(buffer);
    auto* inOut = reinterpret_cast<int32_t*>(size);
    if (!doc || !out || !inOut)
        return 1;
    const auto plate = doc->PlateColor(static_cast<int>(page));
    if (!plate)
        return 1;
    return CopyOut(*plate, out, inOut) ? 0 : 1;
}

// (document, key, buffer, &size): 14 without a document, 11 when the text does not fit,
// 1 when it is empty or missing, else 0 with the text and its length.
PDF40_EXPORT int QZPDFGetDocInfo(intptr_t document, intptr_t key, intptr_t buffer, intptr_t size)
{
    PdfDocument* doc = Find(document);
    if (!doc)
        return kTextNoDocument;
    auto* out = reinterpret_cast<char*>(buffer);
    auto* inOut = reinterpret_cast<int32_t*>(size);
    if (!key || !out || !inOut)
        return kTextEmpty;
    const auto text = doc->InfoText(reinterpret_cast<const char*>(key));
    if (!text || text->empty())
        return kTextEmpty;
    int32_t capacity = *inOut;
    if (!CopyOut(*text, out, &capacity))
        return kTextTooLong;
    *inOut = capacity;
    return kTextOk;
}

PDF40_EXPORT intptr_t QZPDFPlatformPathToDIPath(intptr_t name, intptr_t length)
{
    if (length < 0)
        return 0;
    return reinterpret_cast<intptr_t>(ToDIPath(reinterpret_cast<const char*>(name), static_cast<size_t>(length)));
}

PDF40_EXPORT int QZPDFReleasePath(intptr_t path)
{
    ReleaseDIPath(reinterpret_cast<char*>(path));
    return 0;
}
