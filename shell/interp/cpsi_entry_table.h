// The interpreter library's entry points, bound by name into one table, and the
// forwarding operations through which the host calls them. A forwarder whose entry is
// missing calls nothing and answers -1.
#pragma once

#include <atomic>
#include <cstdint>

#include "shell/interp/cpsi_abi.h"

namespace vq::shell {

class CPSIEntryTable {
public:
    enum Entry : int {
        kInitializeEx, kFinalizeEx, kInitialize, kFinalize, kStartInterpreter, kStopInterpreter,
        kExecutePostScript, kEndOfFile, kInterrupt, kTimeout, kAwaitRenderingComplete, kGetParameter,
        kReturnBuffer, kSetDisk0Prefix, kAddDiskStorageDevice, kRegisterUserThread, kReleaseUserThread,
        kInitializePDF, kOpenPDFDocument, kEnumeratePDFFonts, kAliasPDFFont, kGetPDFPageCount,
        kGetPDFPermissions, kGetPDFMaxPageSize, kGetPDFPageAttributes, kDefaultPDFToPSOptions, kConvertPDFToPS,
        kClosePDFDocument, kGetInternalPDFDocument, kPDFileSpecGetDIPath, kColorBurstRAMSize, kInstallAdobeTrap,
        kAdobeTrapProgress, kAdobeTrapVersion, kCoreHFT, kCosHFT, kAcroSupportHFT, kPDModelHFT,
        kEntryCount
    };
    static const char* const kNames[kEntryCount];
    static constexpr const char* kLibraryName = "cpsi3011.so";

    // Nonzero when the library is loaded with every entry the host calls. Loads and binds
    // on the first call; later calls only re-read the variables of the data entries.
    static int Bind();
    // CPSIInitializeEx's result, or -1 when the library cannot be bound.
    static int Initialize(intptr_t first, intptr_t second, intptr_t flag);
    // CPSIFinalizeEx's result when initialised (once), else 0; a nonzero flag also unloads.
    static int Finalize(intptr_t unload);

    static bool IsInitialized();
    static void* GetEntry(Entry entry);
    // The values the data entries' variables held at the last bind (null: none).
    static void* GetHFT(Entry entry);

    static int StartInterpreter(InterpreterStartParams* params);
    static int StopInterpreter();
    static int ExecutePostScript(const char* data, uint32_t length);
    static int EndOfFile();
    static int Interrupt();
    static int ReturnBuffer(intptr_t buffer);
    static int SetDisk0Prefix(const char* prefix);
    static int InitializePDF(intptr_t zero);
    static int InstallAdobeTrap();
    static float AdobeTrapProgress();
};

}  // namespace vq::shell
