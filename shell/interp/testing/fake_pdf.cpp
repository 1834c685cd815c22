// A stand-in for the PDF library ("libpdf40.so", tests only): records each call by name and
// answers 0 (QZPDFInitialize: what the test set).
#include <cstdint>

#include "shell/interp/testing/fake_cpsi.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using vq::shell::test::FakePDFControl;

namespace {

FakePDFControl& State()
{
    static FakePDFControl control;
    return control;
}

int Note(const char* name)
{
    State().calls.push_back(name);
    return 0;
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
FAKE_EXPORT int QZPDFOpenDocument(intptr_t, intptr_t, intptr_t, intptr_t) { return Note("QZPDFOpenDocument"); }
FAKE_EXPORT int QZPDFEnumerateFonts(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return Note("QZPDFEnumerateFonts"); }
FAKE_EXPORT int QZPDFAliasFont(intptr_t, intptr_t) { return Note("QZPDFAliasFont"); }
FAKE_EXPORT int QZPDFGetPageCount(intptr_t document)
{
    Note("QZPDFGetPageCount");
    return static_cast<int>(document) + 1;
}
FAKE_EXPORT int QZPDFGetPermissions(intptr_t) { return Note("QZPDFGetPermissions"); }
FAKE_EXPORT int QZPDFGetMaxPageSize(intptr_t, intptr_t, intptr_t) { return Note("QZPDFGetMaxPageSize"); }
FAKE_EXPORT int QZPDFGetPageAttributes(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    return Note("QZPDFGetPageAttributes");
}
FAKE_EXPORT int QZPDFDefaultPDFToPSOptions(vq::shell::PdfToPSOptions*) { return Note("QZPDFDefaultPDFToPSOptions"); }
FAKE_EXPORT int QZPDFSetPSLevel(intptr_t) { return Note("QZPDFSetPSLevel"); }
FAKE_EXPORT int QZPDFConvertToPS(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    return Note("QZPDFConvertToPS");
}
FAKE_EXPORT int QZPDFCloseDocument(intptr_t) { return Note("QZPDFCloseDocument"); }
FAKE_EXPORT intptr_t QZPDFGetInternalDocument(intptr_t) { return Note("QZPDFGetInternalDocument"); }
FAKE_EXPORT int QZPDFGetPagePlateColor(intptr_t, intptr_t, intptr_t, intptr_t) { return Note("QZPDFGetPagePlateColor"); }
FAKE_EXPORT int QZPDFGetDocInfo(intptr_t, intptr_t, intptr_t, intptr_t) { return Note("QZPDFGetDocInfo"); }
FAKE_EXPORT intptr_t QZPDFPlatformPathToDIPath(intptr_t, intptr_t) { return Note("QZPDFPlatformPathToDIPath"); }
FAKE_EXPORT int QZPDFReleasePath(intptr_t) { return Note("QZPDFReleasePath"); }
