/*
 * Reads a page's "PlateColor" string and a document's text for a key through tables of function
 * pointers. The overloads that take a document handle fetch the tables and the internal document
 * from the interpreter's entry table, then delegate to the overloads that take them as arguments,
 * where the checks are made. In both, *size brings in the buffer's capacity and takes back the
 * length without the terminator.
 */
#include "shell/interp/pdf_plate.h"

#include <cstring>

#include "shell/interp/colorants.h"
#include "shell/interp/cpsi_abi.h"
#include "shell/interp/cpsi_entry_table.h"

namespace vq::shell {
namespace {

// A 0 from here ends as result 1 for the plate colour and 14 for the document text.
intptr_t InternalDocument(intptr_t document)
{
    auto fn = reinterpret_cast<CPSIGetInternalPDFDocumentFn>(CPSIEntryTable::GetEntry(CPSIEntryTable::kGetInternalPDFDocument));
    return fn && document ? fn(document) : 0;
}

}  // namespace

int GetPlateColorName(const PdfCosTable* cos, const PdfModelTable* model, intptr_t internalDocument,
                      int32_t pageIndex, char* buffer, int32_t* size)
{
    if (!cos || !model || !internalDocument || !buffer || !size || !model->AcquirePage)
        return 1;
    void* page = model->AcquirePage(internalDocument, pageIndex);
    if (!page)
        return 1;
    // From here on there is a single exit, so that the acquired page is released whatever the
    // lookup finds.
    int result = 1;
    void* dictionary = model->PageDictionary ? model->PageDictionary(page) : nullptr;
    void* value = dictionary && cos->DictionaryGet ? cos->DictionaryGet(dictionary, "PlateColor") : nullptr;
    if (value && cos->ObjectType && cos->ObjectType(value) == kPdfCosString && cos->StringValue) {
        uint32_t n = 0;
        const char* text = cos->StringValue(value, &n);
        // The comparison is strict to leave room for the terminator: "Cyan" needs a capacity of 5,
        // and with 4 *size becomes -5.
        if (text && *size > 0 && n < static_cast<uint32_t>(*size)) {
            std::memcpy(buffer, text, n);
            buffer[n] = '\0';
            *size = static_cast<int32_t>(n);
            result = 0;
        } else if (text) {
            *size = -static_cast<int32_t>(n + 1);
        }
    }
    if (model->ReleasePage)
        model->ReleasePage(page);
    return result;
}

int GetDocumentText(const PdfModelTable* model, intptr_t internalDocument, const char* key, char* buffer,
                    int32_t* size)
{
    if (!internalDocument)
        return 14;
    if (!model || !model->DocumentText || !buffer || !size || *size <= 0)
        return 11;
    const uint32_t capacity = static_cast<uint32_t>(*size);
    const uint32_t n = model->DocumentText(internalDocument, key, buffer, capacity);
    // A length equal to the capacity is refused too, since the terminator would not fit. *size
    // keeps the capacity on every failure.
    if (n >= capacity)
        return 11;
    if (n == 0)
        return 1;
    // The narrowing works in place, and *size gets its result instead of n.
    buffer[n] = '\0';
    *size = static_cast<int32_t>(NarrowDocumentText(buffer, n));
    return 0;
}

int GetPlateColorName(intptr_t document, int32_t pageIndex, char* buffer, int32_t* size)
{
    return GetPlateColorName(static_cast<const PdfCosTable*>(CPSIEntryTable::GetHFT(CPSIEntryTable::kCosHFT)),
                             static_cast<const PdfModelTable*>(CPSIEntryTable::GetHFT(CPSIEntryTable::kPDModelHFT)),
                             InternalDocument(document), pageIndex, buffer, size);
}

int GetDocumentText(intptr_t document, const char* key, char* buffer, int32_t* size)
{
    return GetDocumentText(static_cast<const PdfModelTable*>(CPSIEntryTable::GetHFT(CPSIEntryTable::kPDModelHFT)),
                           InternalDocument(document), key, buffer, size);
}

}  // namespace vq::shell
