// Any bytes as a PDF document through the PDF library's open-and-describe path: it must
// open or refuse, and everything the input filter asks of an open document must answer.
#include <cstddef>
#include <cstdint>

#include "adapters/pdf40/pdf_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vq::pdf40;
    int result = 0;
    auto doc = PdfDocument::OpenMemory(reinterpret_cast<const char*>(data), size, nullptr, &result);
    if (!doc)
        return 0;
    const int pages = doc->PageCount();
    (void)doc->Permissions();
    float width = 0, height = 0;
    doc->MaxPageSize(&width, &height);
    for (int page = -1; page <= pages; ++page) {
        (void)doc->Attributes(page);
        (void)doc->PlateColor(page);
    }
    for (const char* key : {"Title", "Author", "Creator"})
        (void)doc->InfoText(key);
    return 0;
}
