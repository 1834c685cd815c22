// A stand-in for the PDF library ("libpdf40.so", tests only): records each call by name and
// plays the document a test scripted (pages, boxes, plate colours, converted PostScript).
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "shell/interp/testing/fake_cpsi.h"

// Plays the library over one process-wide control object: a test fills it through FakePDF_Control
// before the code under test calls in, and reads the recorded calls, paths and page numbers from
// it afterwards. Pointers and callbacks arrive as plain integers and are cast back where they are
// used. Nothing here locks or clears the object, so calls and test access must not overlap, and a
// test that needs a fresh start has to assign a new value.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using vq::shell::test::FakePDFControl;
using vq::shell::test::FakePDFPage;

namespace {

FakePDFControl& State()
{
    static FakePDFControl control;
    return control;
}

// The 0 lets an entry without a scripted result record itself and succeed in one expression.
int Note(const char* name)
{
    State().calls.push_back(name);
    return 0;
}

// With 2 scripted pages, indexes 0 and 1 give a page, while 2 and -1 give null; each caller turns
// null into its own error code.
const vq::shell::test::FakePDFPage* Page(intptr_t index)
{
    const auto& pages = State().pages;
    return index >= 0 && static_cast<size_t>(index) < pages.size() ? &pages[static_cast<size_t>(index)] : nullptr;
}

}  // namespace

FAKE_EXPORT FakePDFControl* FakePDF_Control()
{
    return &State();
}

FAKE_EXPORT int QZPDFInitialize(void)
{
    Note("QZPDFInitialize");
    return State().initializeResult;
}
FAKE_EXPORT int QZPDFFinalize(void) { return Note("QZPDFFinalize"); }
FAKE_EXPORT int QZPDFOpenDocument(intptr_t path, intptr_t password, intptr_t document, intptr_t filter)
{
    Note("QZPDFOpenDocument");
    FakePDFControl& c = State();
    c.openedPaths.push_back(path ? reinterpret_cast<const char*>(path) : "");
    std::ostringstream contents;
    // The whole file is read now, so a test can still check it after the caller deletes it. A file
    // that cannot be opened is recorded as an empty string.
    contents << std::ifstream(c.openedPaths.back(), std::ios::binary).rdbuf();
    c.openedContents.push_back(contents.str());
    // A scripted failure comes before the password step: the callback is not asked and the
    // document handle is not written.
    if (c.openResult != 0)
        return c.openResult;
    if (!c.password.empty()) {
        // `password` is the address of a callback and `filter` the argument it gets back. A null
        // callback or a null answer counts as a wrong password.
        auto proc = reinterpret_cast<const char* (*)(void*)>(password);
        const char* given = proc ? proc(reinterpret_cast<void*>(filter)) : nullptr;
        if (!given || c.password != given)
            return 101;
    }
    *reinterpret_cast<intptr_t*>(document) = 1;
    return 0;
}
FAKE_EXPORT int QZPDFEnumerateFonts(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return Note("QZPDFEnumerateFonts"); }
FAKE_EXPORT int QZPDFAliasFont(intptr_t, intptr_t) { return Note("QZPDFAliasFont"); }
FAKE_EXPORT int QZPDFGetPageCount(intptr_t document)
{
    Note("QZPDFGetPageCount");
    // Without scripted pages the count follows the handle: opening stores 1, so such a document
    // has 2 pages.
    return State().pages.empty() ? static_cast<int>(document) + 1 : static_cast<int>(State().pages.size());
}
FAKE_EXPORT int QZPDFGetPermissions(intptr_t)
{
    Note("QZPDFGetPermissions");
    return State().permissions;
}
FAKE_EXPORT int QZPDFGetMaxPageSize(intptr_t, intptr_t, intptr_t) { return Note("QZPDFGetMaxPageSize"); }
FAKE_EXPORT int QZPDFGetPageAttributes(intptr_t, intptr_t index, intptr_t rotation, intptr_t width, intptr_t height,
                                       intptr_t media, intptr_t crop, intptr_t bounding)
{
    Note("QZPDFGetPageAttributes");
    const FakePDFPage* page = Page(index);
    // On failure none of the output variables is written.
    if (!page || page->attributesFail)
        return 5;
    *reinterpret_cast<int32_t*>(rotation) = page->rotation;
    *reinterpret_cast<float*>(width) = page->width;
    *reinterpret_cast<float*>(height) = page->height;
    // Each box is four floats, so the caller's buffers must hold 16 bytes apiece.
    std::memcpy(reinterpret_cast<float*>(media), page->media, sizeof page->media);
    std::memcpy(reinterpret_cast<float*>(crop), page->crop, sizeof page->crop);
    std::memcpy(reinterpret_cast<float*>(bounding), page->bounding, sizeof page->bounding);
    return 0;
}
FAKE_EXPORT int QZPDFDefaultPDFToPSOptions(vq::shell::PdfToPSOptions*) { return Note("QZPDFDefaultPDFToPSOptions"); }
FAKE_EXPORT int QZPDFSetPSLevel(intptr_t level)
{
    State().psLevels.push_back(static_cast<int>(level));
    return Note("QZPDFSetPSLevel");
}
FAKE_EXPORT int QZPDFConvertToPS(intptr_t, intptr_t first, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t write,
                                 intptr_t filter)
{
    Note("QZPDFConvertToPS");
    // Noted before the page is looked up, so a request for a page that does not exist shows in the
    // list too.
    State().convertedPages.push_back(static_cast<int>(first));
    const FakePDFPage* page = Page(first);
    if (!page)
        return 9;
    auto proc = reinterpret_cast<int (*)(const char*, uint32_t, void*)>(write);
    // The callback's return value is not used: every block is delivered, and a scripted error code
    // reaches the caller only after the output.
    for (const std::string& block : page->blocks)
        proc(block.data(), static_cast<uint32_t>(block.size()), reinterpret_cast<void*>(filter));
    return page->convertResult;
}
FAKE_EXPORT int QZPDFCloseDocument(intptr_t) { return Note("QZPDFCloseDocument"); }
FAKE_EXPORT intptr_t QZPDFGetInternalDocument(intptr_t) { return Note("QZPDFGetInternalDocument"); }
// Both copy into a buffer of *size bytes: 0 with the length in *size, 1 when absent.
static int CopyText(const std::string& text, intptr_t buffer, intptr_t size)
{
    auto* n = reinterpret_cast<int32_t*>(size);
    // On entry *n is the capacity including the terminator. A text of 5 characters needs 6: with 5
    // the result is 11 and nothing is written, with 6 the text is copied and *n becomes 5.
    if (static_cast<int32_t>(text.size()) >= *n)
        return 11;
    std::memcpy(reinterpret_cast<char*>(buffer), text.c_str(), text.size() + 1);
    *n = static_cast<int32_t>(text.size());
    return 0;
}
FAKE_EXPORT int QZPDFGetPagePlateColor(intptr_t, intptr_t index, intptr_t buffer, intptr_t size)
{
    Note("QZPDFGetPagePlateColor");
    const FakePDFPage* page = Page(index);
    return page && page->hasPlate ? CopyText(page->plateColor, buffer, size) : 1;
}
FAKE_EXPORT int QZPDFGetDocInfo(intptr_t, intptr_t key, intptr_t buffer, intptr_t size)
{
    Note("QZPDFGetDocInfo");
    // Checked first because the lookup builds a std::string from the key, which must not be null.
    if (!key)
        return 1;
    const auto it = State().info.find(reinterpret_cast<const char*>(key));
    return it == State().info.end() ? 1 : CopyText(it->second, buffer, size);
}
FAKE_EXPORT intptr_t QZPDFPlatformPathToDIPath(intptr_t name, intptr_t length)
{
    Note("QZPDFPlatformPathToDIPath");
    if (!name || length <= 0)
        return 0;
    // The caller owns this copy and gives it back through QZPDFReleasePath. `length` does not
    // count a terminator, hence the extra byte.
    char* copy = new char[static_cast<size_t>(length) + 1];
    std::memcpy(copy, reinterpret_cast<const char*>(name), static_cast<size_t>(length));
    copy[length] = 0;
    return reinterpret_cast<intptr_t>(copy);
}
FAKE_EXPORT int QZPDFReleasePath(intptr_t path)
{
    // Must match the new[] in QZPDFPlatformPathToDIPath; a path of 0 is harmless, as delete[]
    // ignores null.
    delete[] reinterpret_cast<char*>(path);
    return Note("QZPDFReleasePath");
}
