// The interpreter library the shell loads ("cpsi3011.so"): its 38 entries over the
// PostScript engine (engine_link.h). PDF is served by the PDF library, trapping does not
// exist here; entries the shell never calls fail without doing anything.
#include <cstdint>
#include <cstring>

#include "adapters/cpsi/engine_link.h"
#include "shell/interp/cpsi_abi.h"

using vq::cpsi::EngineLink;
using namespace vq::shell;

#define CPSI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr int kRefused = -1;
}

// The data entries: no tables here.
extern "C" {
__attribute__((visibility("default"))) int AdobeTrapVersion = 0;
__attribute__((visibility("default"))) void* gCoreHFT = nullptr;
__attribute__((visibility("default"))) void* gCosHFT = nullptr;
__attribute__((visibility("default"))) void* gAcroSupportHFT = nullptr;
__attribute__((visibility("default"))) void* gPDModelHFT = nullptr;
}

// The probe (0, 0, 0) asks whether the engine can run; the start's call keeps the records.
CPSI_EXPORT int CPSIInitializeEx(intptr_t first, intptr_t, intptr_t flag)
{
    EngineLink& link = EngineLink::Instance();
    if (link.Probe() != 0)
        return kRefused;
    if (flag && first)
        link.KeepInitRecord(*reinterpret_cast<const InterpreterInitParams*>(first));
    return 0;
}

CPSI_EXPORT int CPSIFinalizeEx(intptr_t) { return 0; }
CPSI_EXPORT int CPSIInitialize(void) { return kRefused; }
CPSI_EXPORT int CPSIFinalize(void) { return kRefused; }

CPSI_EXPORT int CPSIStartInterpreter(InterpreterStartParams* params)
{
    return EngineLink::Instance().Start(params);
}

CPSI_EXPORT int CPSIStopInterpreter(void) { return EngineLink::Instance().Stop(); }

CPSI_EXPORT int CPSIExecutePostScript(const char* data, uint32_t length)
{
    return EngineLink::Instance().Execute(data, length);
}

CPSI_EXPORT int CPSIEndOfFile(void) { return EngineLink::Instance().EndOfFile(); }
CPSI_EXPORT int CPSIInterrupt(void) { return EngineLink::Instance().Interrupt(); }
CPSI_EXPORT int CPSITimeout(void) { return kRefused; }
CPSI_EXPORT int CPSIAwaitRenderingComplete(void) { return kRefused; }
CPSI_EXPORT int CPSIGetParameter(intptr_t, intptr_t) { return kRefused; }
CPSI_EXPORT int CPSIReturnBuffer(intptr_t band)
{
    return EngineLink::Instance().ReturnBuffer(reinterpret_cast<const RenderedBand*>(band));
}
CPSI_EXPORT void CPSISetDisk0Prefix(const char* prefix) { EngineLink::Instance().SetDiskPrefix(prefix); }
CPSI_EXPORT int CPSIAddDiskStorageDevice(intptr_t, intptr_t) { return kRefused; }
CPSI_EXPORT int CPSIRegisterUserThread(intptr_t) { return kRefused; }
CPSI_EXPORT int CPSIReleaseUserThread(intptr_t) { return kRefused; }
// The PDF library serves PDF.
CPSI_EXPORT int CPSIInitializePDF(intptr_t) { return kRefused; }
CPSI_EXPORT int CPSIOpenPDFDocument(const char*, void*, intptr_t* document, void*)
{
    if (document)
        *document = 0;
    return kRefused;
}
CPSI_EXPORT int CPSIEnumeratePDFFonts(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return kRefused; }
CPSI_EXPORT int CPSIAliasPDFFont(intptr_t, intptr_t) { return kRefused; }
CPSI_EXPORT int CPSIGetPDFPageCount(intptr_t) { return kRefused; }
CPSI_EXPORT int CPSIGetPDFPermissions(intptr_t) { return kRefused; }
CPSI_EXPORT int CPSIGetPDFMaxPageSize(intptr_t, intptr_t, intptr_t) { return kRefused; }
CPSI_EXPORT int CPSIGetPDFPageAttributes(intptr_t, int32_t, int32_t*, float*, float*, float*, float*, float*)
{
    return kRefused;
}
CPSI_EXPORT int CPSIDefaultPDFToPSOptions(PdfToPSOptions*) { return kRefused; }
CPSI_EXPORT int CPSIConvertPDFToPS(intptr_t, int32_t, int32_t, intptr_t, PdfCancelProc, PdfToPSOptions*, void*, void*)
{
    return kRefused;
}
CPSI_EXPORT int CPSIClosePDFDocument(intptr_t) { return kRefused; }
CPSI_EXPORT intptr_t CPSIGetInternalPDFDocument(intptr_t) { return 0; }
CPSI_EXPORT int CPSIPDFileSpecGetDIPath(intptr_t, intptr_t) { return kRefused; }
CPSI_EXPORT uint32_t CPSIColorBurstRAMSize(void) { return 0; }
// No trapping: installing it does nothing and no job is ever being trapped.
CPSI_EXPORT int InstallAdobeTrap(void) { return 0; }
CPSI_EXPORT float AdobeTrapProgress(void) { return 0.0f; }
