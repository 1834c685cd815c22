// The two callbacks through which the PDF input filter reads a page's plate colour and a
// document text from the interpreter's PDF tables (gCosHFT, gPDModelHFT). The layout of
// those tables is this shell's own: the interpreter module exports them filled in.
#pragma once

#include <cstdint>

namespace vq::shell {

extern "C" {
// Object kinds of PdfCosTable::ObjectType.
enum : int32_t { kPdfCosNull = 0, kPdfCosName = 1, kPdfCosString = 2, kPdfCosOther = 3 };

struct PdfCosTable {
    // The value of `key` in the dictionary, or null.
    void* (*DictionaryGet)(void* dictionary, const char* key);
    int32_t (*ObjectType)(void* object);
    // The bytes of a string object and their count.
    const char* (*StringValue)(void* object, uint32_t* length);
};

struct PdfModelTable {
    void* (*AcquirePage)(intptr_t document, int32_t index);
    void (*ReleasePage)(void* page);
    void* (*PageDictionary)(void* page);
    // Writes up to `size` bytes of the document's text of `key`; the text's full length.
    uint32_t (*DocumentText)(intptr_t document, const char* key, char* buffer, uint32_t size);
};
}

// 0 with the name and its length in *size; 1 with *size -(n + 1) when the buffer is too
// small; 1 without a page, an entry, or a string there.
int GetPlateColorName(const PdfCosTable* cos, const PdfModelTable* model, intptr_t internalDocument,
                      int32_t pageIndex, char* buffer, int32_t* size);
// 14 without a document, 11 when the text does not fit, 1 when it is empty, else 0 with
// the text (a marked UTF-16 text narrowed to one byte a character) and its length.
int GetDocumentText(const PdfModelTable* model, intptr_t internalDocument, const char* key, char* buffer,
                    int32_t* size);

// The same over the tables and the internal document of the loaded interpreter library.
int GetPlateColorName(intptr_t document, int32_t pageIndex, char* buffer, int32_t* size);
int GetDocumentText(intptr_t document, const char* key, char* buffer, int32_t* size);

}  // namespace vq::shell
