/*
 * Loads the interpreter library once per process and calls it through a table of symbol addresses.
 * Bind, Initialize and Finalize change that shared state under one mutex, while the forwarders
 * read atomic entries without it, so Interrupt can be called while another thread is inside the
 * library. The usual order is Initialize, which binds by itself, then the forwarders, then
 * Finalize. After an unload the entries are null and the next bind loads the library again.
 */
#include "shell/interp/cpsi_entry_table.h"

#include <memory>
#include <mutex>

#include "platform/module.h"
#include "shell/interp/module_folder.h"

namespace vq::shell {

// Indexed by Entry: the order must be that of the enum, or an entry would be bound to another
// function's address.
const char* const CPSIEntryTable::kNames[kEntryCount] = {
    "CPSIInitializeEx", "CPSIFinalizeEx", "CPSIInitialize", "CPSIFinalize", "CPSIStartInterpreter",
    "CPSIStopInterpreter", "CPSIExecutePostScript", "CPSIEndOfFile", "CPSIInterrupt", "CPSITimeout",
    "CPSIAwaitRenderingComplete", "CPSIGetParameter", "CPSIReturnBuffer", "CPSISetDisk0Prefix",
    "CPSIAddDiskStorageDevice", "CPSIRegisterUserThread", "CPSIReleaseUserThread", "CPSIInitializePDF",
    "CPSIOpenPDFDocument", "CPSIEnumeratePDFFonts", "CPSIAliasPDFFont", "CPSIGetPDFPageCount",
    "CPSIGetPDFPermissions", "CPSIGetPDFMaxPageSize", "CPSIGetPDFPageAttributes", "CPSIDefaultPDFToPSOptions",
    "CPSIConvertPDFToPS", "CPSIClosePDFDocument", "CPSIGetInternalPDFDocument", "CPSIPDFileSpecGetDIPath",
    "CPSIColorBurstRAMSize", "InstallAdobeTrap", "AdobeTrapProgress", "AdobeTrapVersion", "gCoreHFT", "gCosHFT",
    "gAcroSupportHFT", "gPDModelHFT",
};

namespace {

// From here to the end of the enum the symbols are variables holding a table pointer, not
// functions.
constexpr int kFirstHFT = CPSIEntryTable::kCoreHFT;

// Entries without which the host cannot run a job.
constexpr CPSIEntryTable::Entry kRequired[] = {
    CPSIEntryTable::kInitializeEx, CPSIEntryTable::kFinalizeEx, CPSIEntryTable::kStartInterpreter,
    CPSIEntryTable::kStopInterpreter, CPSIEntryTable::kExecutePostScript, CPSIEntryTable::kEndOfFile,
    CPSIEntryTable::kInterrupt, CPSIEntryTable::kReturnBuffer, CPSIEntryTable::kSetDisk0Prefix,
};

// The mutex guards module and usable. The arrays and the initialized flag are atomic because they
// are also read without it. hft is indexed from kFirstHFT, so kCosHFT is at 1.
struct Binding {
    std::mutex lock;
    std::unique_ptr<platform::Module> module;
    bool usable = false;
    std::atomic<void*> entries[CPSIEntryTable::kEntryCount] = {};
    std::atomic<void*> hft[CPSIEntryTable::kEntryCount - kFirstHFT] = {};
    std::atomic<bool> initialized{false};
};

Binding& State()
{
    static Binding binding;
    return binding;
}

// The caller holds b.lock. A library that fails to open is tried again at the next call. One that
// lacks a required entry stays loaded and unusable, and is not searched again until Finalize has
// unloaded it.
int BindLocked(Binding& b)
{
    if (!b.module) {
        b.module = platform::Module::open(InterpreterModuleFolder() / CPSIEntryTable::kLibraryName);
        if (!b.module)
            return 0;
        for (int i = 0; i < CPSIEntryTable::kEntryCount; ++i)
            b.entries[i].store(b.module->symbol(CPSIEntryTable::kNames[i]));
        b.usable = true;
        for (CPSIEntryTable::Entry e : kRequired)
            b.usable = b.usable && b.entries[e].load() != nullptr;
    }
    // The variables are read at each bind, since the library may change them after loading.
    // Initialize binds before it calls the library, so values set during that call show after a
    // later Bind.
    for (int i = kFirstHFT; i < CPSIEntryTable::kEntryCount; ++i) {
        if (void* variable = b.entries[i].load())
            b.hft[i - kFirstHFT].store(*static_cast<void* const*>(variable));
    }
    return b.usable ? 1 : 0;
}

// Null when the library is not loaded or lacks the symbol. Fn must be the entry's true signature,
// as the cast checks nothing.
template <class Fn>
Fn Bound(CPSIEntryTable::Entry entry)
{
    return reinterpret_cast<Fn>(State().entries[entry].load());
}

}  // namespace

int CPSIEntryTable::Bind()
{
    Binding& b = State();
    std::lock_guard lock(b.lock);
    return BindLocked(b);
}

int CPSIEntryTable::Initialize(intptr_t first, intptr_t second, intptr_t flag)
{
    Binding& b = State();
    std::lock_guard lock(b.lock);
    if (!BindLocked(b))
        return -1;
    // Needs no null test: kInitializeEx is a required entry, so a successful bind has found it.
    // The mutex stays held during the call and is not recursive, so the library must not come back
    // into Bind, Initialize or Finalize from it.
    const int result = Bound<CPSIInitializeExFn>(kInitializeEx)(first, second, flag);
    b.initialized.store(result == 0);
    return result;
}

int CPSIEntryTable::Finalize(intptr_t unload)
{
    Binding& b = State();
    std::lock_guard lock(b.lock);
    int result = 0;
    // The exchange lets one call finalise for each successful initialisation; a second returns 0
    // without entering the library.
    if (b.initialized.exchange(false))
        result = Bound<CPSIFinalizeExFn>(kFinalizeEx)(unload);
    // Done even when nothing was initialised. The entries are cleared before the module goes, so
    // later forwarders answer -1. They do not take the mutex, so no call may still be running in
    // the library.
    if (unload && b.module) {
        for (auto& entry : b.entries)
            entry.store(nullptr);
        for (auto& table : b.hft)
            table.store(nullptr);
        b.module.reset();
        b.usable = false;
    }
    return result;
}

bool CPSIEntryTable::IsInitialized()
{
    return State().initialized.load();
}

// For a data entry this is the address of the variable; GetHFT gives the value read from it.
void* CPSIEntryTable::GetEntry(Entry entry)
{
    return entry >= 0 && entry < kEntryCount ? State().entries[entry].load() : nullptr;
}

void* CPSIEntryTable::GetHFT(Entry entry)
{
    return entry >= kFirstHFT && entry < kEntryCount ? State().hft[entry - kFirstHFT].load() : nullptr;
}

// Forms the whole body of a function, since it returns on both paths. The entry is read once into
// fn, so the pointer tested is the one called. A -1 may also be the library's own result.
#define VQ_FORWARD(entry, type, ...)                     \
    if (auto fn = Bound<type>(entry))                    \
        return fn(__VA_ARGS__);                          \
    return -1

int CPSIEntryTable::StartInterpreter(InterpreterStartParams* params)
{
    VQ_FORWARD(kStartInterpreter, CPSIStartInterpreterFn, params);
}

int CPSIEntryTable::StopInterpreter()
{
    VQ_FORWARD(kStopInterpreter, CPSIStopInterpreterFn);
}

int CPSIEntryTable::ExecutePostScript(const char* data, uint32_t length)
{
    VQ_FORWARD(kExecutePostScript, CPSIExecutePostScriptFn, data, length);
}

int CPSIEntryTable::EndOfFile()
{
    VQ_FORWARD(kEndOfFile, CPSIEndOfFileFn);
}

int CPSIEntryTable::Interrupt()
{
    VQ_FORWARD(kInterrupt, CPSIInterruptFn);
}

int CPSIEntryTable::ReturnBuffer(intptr_t buffer)
{
    VQ_FORWARD(kReturnBuffer, CPSIReturnBufferFn, buffer);
}

// Not a required entry, so this can answer -1 even after a successful Bind.
int CPSIEntryTable::InitializePDF(intptr_t zero)
{
    VQ_FORWARD(kInitializePDF, CPSIInitializePDFFn, zero);
}

int CPSIEntryTable::InstallAdobeTrap()
{
    VQ_FORWARD(kInstallAdobeTrap, InstallAdobeTrapFn);
}

#undef VQ_FORWARD

// Written out because the library's function gives no result to pass on: 0 says only that it was
// called.
int CPSIEntryTable::SetDisk0Prefix(const char* prefix)
{
    auto fn = Bound<CPSISetDisk0PrefixFn>(kSetDisk0Prefix);
    if (!fn)
        return -1;
    fn(prefix);
    return 0;
}

float CPSIEntryTable::AdobeTrapProgress()
{
    auto fn = Bound<AdobeTrapProgressFn>(kAdobeTrapProgress);
    return fn ? fn() : 0.0f;
}

}  // namespace vq::shell
