// eventtext.so: the message module of the event source "KRT VAV3". The installer calls
// DllRegisterServer to make it the source's message file in the registry store, and
// DllUnregisterServer to take that back; the event log loads it to render entries of
// reporters that do not carry the table themselves.
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "eventtext/event_messages.h"
#include "platform/com/hresult.h"
#include "platform/registry.h"
#include "platform/system_error.h"

namespace {

using namespace vq::platform;

// Error, warning and information.
constexpr uint32_t TYPES_SUPPORTED = 7;
constexpr uint32_t CATEGORY_COUNT = 2;

std::string module_path()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<const void*>(&module_path), &info) || !info.dli_fname)
        return {};
    return info.dli_fname;
}

}  // namespace

extern "C" const EventMessageTable* vq_event_message_table()
{
    return &vq::eventtext::message_table();
}

extern "C" HRESULT DllRegisterServer()
{
    const std::string path = module_path();
    if (path.empty())
        return E_FAIL;
    // Made when absent: a new registry store has no event sources yet.
    RegKey sources, source;
    if (reg_create_key(HKEY_LOCAL_MACHINE, EVENT_SOURCES_KEY, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE,
                       &sources) != ERROR_SUCCESS)
        return E_FAIL;
    const uint32_t opened = reg_create_key(sources, vq::eventtext::EVENT_SOURCE, KEY_ALL_ACCESS, &source);
    reg_close_key(sources);
    if (opened != ERROR_SUCCESS)
        return E_FAIL;
    const auto size = static_cast<uint32_t>(path.size() + 1);
    const bool written = reg_set_value(source, "EventMessageFile", REG_EXPAND_SZ, path.c_str(), size) == ERROR_SUCCESS &&
                         reg_set_value(source, "TypesSupported", REG_DWORD, &TYPES_SUPPORTED, 4) == ERROR_SUCCESS &&
                         reg_set_value(source, "CategoryMessageFile", REG_EXPAND_SZ, path.c_str(), size) ==
                             ERROR_SUCCESS &&
                         reg_set_value(source, "CategoryCount", REG_DWORD, &CATEGORY_COUNT, 4) == ERROR_SUCCESS;
    reg_close_key(source);
    return written ? S_OK : E_FAIL;
}

extern "C" HRESULT DllUnregisterServer()
{
    const std::string key = std::string(EVENT_SOURCES_KEY) + "\\" + vq::eventtext::EVENT_SOURCE;
    return reg_delete_key(HKEY_LOCAL_MACHINE, key) == ERROR_SUCCESS ? S_OK : E_FAIL;
}
