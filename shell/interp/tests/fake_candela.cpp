// A colour module for the host's tests, loaded by name like the real one. Every entry
// answers as the script says (FakeCandelaScriptOf, found with dlsym), so that warnings
// and failures the real module seldom gives can be driven. The partial build lacks CCTFree.
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "shell/interp/cpsi_abi.h"

using namespace vq::shell;

namespace {

struct Script {
    int32_t importWarnings = 0;
    int throwInOpen = 0;
    int32_t tableSpace = CCT_SPACE_CMYK;
    ColorLibraryProgressFn progress = nullptr;
};

Script g_script;

}  // namespace

extern "C" {

// The test's handle on the script: import warnings, a throwing PiOpen, the table's space.
void FakeCandelaScriptOf(int32_t importWarnings, int throwInOpen, int32_t tableSpace)
{
    g_script = Script{importWarnings, throwInOpen, tableSpace, nullptr};
}

int PiOpen(void** library, const char*)
{
    if (g_script.throwInOpen)
        throw std::runtime_error("the colour module broke");
    *library = &g_script;
    return PI_OK;
}

int PiClose(void** library)
{
    *library = nullptr;
    return PI_OK;
}

int PiAttribute(void*, int32_t, void* value, intptr_t)
{
    g_script.progress = reinterpret_cast<ColorLibraryProgressFn>(value);
    return PI_OK;
}

int PiProfRead(void*, const char*, int32_t)
{
    return PI_READ_ERROR;
}

int PiProfImport(void*, int32_t, ProfileImportRecord* record, int32_t)
{
    if (g_script.progress && g_script.progress(0.25) == PI_ABORT)
        return PI_ABORT;
    record->status = g_script.importWarnings;
    return PI_OK;
}

int PiProfExport(void*, int32_t, ProfileExportRecord* record, int32_t)
{
    std::ofstream(std::string(record->tableName, strnlen(record->tableName, sizeof record->tableName)))
        << "table";
    return PI_OK;
}

int CCTRead(ColorTable* table, const char*)
{
    table->colorSpace = static_cast<uint32_t>(g_script.tableSpace);
    table->bitsPerChannel = 8;
    return PI_OK;
}

int CCTColor(ColorTable*, int32_t, void* const*, int32_t, void* const*, int32_t)
{
    return PI_OK;
}

#ifndef FAKE_CANDELA_PARTIAL
int CCTFree(ColorTable*)
{
    return PI_OK;
}
#endif

}  // extern "C"
