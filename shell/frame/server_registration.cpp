/*
 * Writes and removes the registry entries that make the program known as a COM server: its
 * classes, type libraries, application identity and category. The rows are held in scripts built
 * once at start-up, and registering passes them the program's path. Registering also calls the
 * entry point of the in-process servers found beside the program. Both directions are chains in
 * which a step runs only if the one before it succeeded, and the first failure is returned without
 * undoing earlier steps.
 */
#include "shell/frame/server_registration.h"

#include <cstdio>
#include <vector>

#include "platform/com/guid.h"
#include "platform/format_message.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "shell/base/co_category.h"
#include "shell/remote/erip_input_obj.h"
#include "shell/remote/remote_services.h"
#include "shell/remote/rop_workstation.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

using p::REG_NONE;
using p::REG_SZ;
using p::RegistrationRow;
using p::RegistrationScript;

// The classes' and the application identity's rows are remote control's own, kept with
// the classes.
const RegistrationScript kJobInputScript = ERipInputRegistration();
const RegistrationScript kWorkstationScript = ROPWorkstationRegistration();
const RegistrationScript kAppIdScript = ShellAppIdRegistration();

// The rows nest under one key: the library, its version 1.0 with the readable name, then the flags
// and the platform entry below that version.
std::vector<RegistrationRow> type_library_rows(const std::string& libid, const std::string& name)
{
    const std::string key = "TypeLib\\" + libid;
    const std::string version = key + "\\1.0";
    return {
        {key, "", "", REG_NONE, true},
        {version, "", name, REG_SZ, true},
        {version + "\\FLAGS", "", "0", REG_SZ, true},
        {version + "\\0\\linux", "", "%MODULE%", REG_SZ, true},
    };
}

const RegistrationScript kShellTypeLibrary(
    type_library_rows("{5D2E7A10-4C1B-4F3E-9A61-2B7C0D4E8F01}", "qzx Rastrel 1.0 Type Library"));
const RegistrationScript kInputTypeLibrary(
    type_library_rows("{5D2E7A11-4C1B-4F3E-9A61-2B7C0D4E8F01}", "InputStream 1.0 Type Library"));
// One shared empty script, so that the lookups below can return a reference for an unknown id too.
const RegistrationScript kNoRows({});

constexpr p::OLECHAR kCategoryId[] = u"{43D56C8E-9118-11D2-AA92-00A0C9960140}";
constexpr p::OLECHAR kCategoryDescription[] = u"qzx";

// A class key registered anew replaces whatever an older registration left in it.
p::HRESULT remove_class_key(const std::string& clsid)
{
    // A key that does not exist counts as removed, so a first registration passes; other errors
    // are returned as an HRESULT.
    const uint32_t r = p::reg_delete_tree(p::HKEY_CLASSES_ROOT, "CLSID\\" + clsid);
    if (r == p::ERROR_SUCCESS || r == p::ERROR_FILE_NOT_FOUND)
        return p::S_OK;
    return p::hresult_from_win32(r);
}

p::HRESULT apply_class_script(const std::string& clsid, const RegistrationScript& script,
                              const std::filesystem::path& program)
{
    // If the old key cannot be removed, the new rows are not written over it.
    const p::HRESULT hr = remove_class_key(clsid);
    return p::failed(hr) ? hr : script.register_rows(program);
}

// DllRegisterServer or DllUnregisterServer of each in-process server the program's folder
// holds, as a user's registration tool calls them; a server the folder lacks is not there to
// register.
p::HRESULT self_register_servers(const std::filesystem::path& program, const char* entry)
{
    for (const char* name : kInProcessServers) {
        const std::filesystem::path file = program.parent_path() / name;
        std::error_code error;
        // This overload reports trouble through error instead of throwing, and a file that cannot
        // be checked is passed over like a missing one.
        if (!std::filesystem::exists(file, error))
            continue;
        std::string reason;
        // With a bare program name, parent_path() is empty and file is only a file name; the
        // absolute path keeps the loader from searching its own directories for it.
        const auto module = p::Module::open(std::filesystem::absolute(file, error), &reason);
        if (!module) {
            std::fprintf(stderr, "shell: %s: %s\n", file.c_str(), reason.c_str());
            return p::hresult_from_win32(p::ERROR_MOD_NOT_FOUND);
        }
        using Entry = p::HRESULT (*)();
        const auto call = module->function<Entry>(entry);
        if (!call) {
            std::fprintf(stderr, "shell: %s has no %s\n", file.c_str(), entry);
            return p::hresult_from_win32(p::ERROR_PROC_NOT_FOUND);
        }
        // The first server that fails ends the loop; those called before it keep what they did.
        if (const p::HRESULT hr = call(); p::failed(hr))
            return hr;
    }
    return p::S_OK;
}

}  // namespace

const RegistrationScript& ShellRegistryScript(int resource)
{
    switch (resource) {
    case REGISTRY_SCRIPT_JOB_INPUT:
        return kJobInputScript;
    case REGISTRY_SCRIPT_WORKSTATION:
        return kWorkstationScript;
    case REGISTRY_SCRIPT_APPID:
        return kAppIdScript;
    default:
        return kNoRows;
    }
}

const RegistrationScript& ShellTypeLibraryScript(int resource)
{
    switch (resource) {
    case TYPE_LIBRARY_SHELL:
        return kShellTypeLibrary;
    case TYPE_LIBRARY_INPUT:
        return kInputTypeLibrary;
    default:
        return kNoRows;
    }
}

// The class keys come first, each emptied before its rows are written. The servers come last, so
// they are called only when the program's own entries are in place.
p::HRESULT RegisterShellServer(const std::filesystem::path& program)
{
    p::HRESULT hr = apply_class_script(p::guid_to_string(CLSID_ERipInputObj), kJobInputScript, program);
    if (p::succeeded(hr))
        hr = apply_class_script(kROPWorkstationClsid, kWorkstationScript, program);
    // The object map's classes are the two scripts above; their type library comes with them.
    if (p::succeeded(hr))
        hr = kShellTypeLibrary.register_rows(program);
    if (p::succeeded(hr))
        hr = kInputTypeLibrary.register_rows(program);
    if (p::succeeded(hr))
        hr = kAppIdScript.register_rows(program);
    // The category is tied to the workstation class, whose key was written above.
    if (p::succeeded(hr)) {
        CCoCategory category;
        hr = category.RegisterEx(kCategoryId, kCategoryDescription, SHELL_CLSID_ROP_WORKSTATION);
    }
    if (p::succeeded(hr))
        hr = self_register_servers(program, "DllRegisterServer");
    return hr;
}

// Starts with the steps that registration did last, the servers and the category, and then removes
// the rows. A server that fails to unregister therefore leaves the program's own entries in place.
p::HRESULT UnregisterShellServer(const std::filesystem::path& program)
{
    p::HRESULT hr = self_register_servers(program, "DllUnregisterServer");
    if (p::succeeded(hr)) {
        CCoCategory category;
        hr = category.UnRegisterEx(kCategoryId, kCategoryDescription, SHELL_CLSID_ROP_WORKSTATION);
    }
    if (p::succeeded(hr))
        hr = kJobInputScript.unregister_rows();
    if (p::succeeded(hr))
        hr = kWorkstationScript.unregister_rows();
    if (p::succeeded(hr))
        hr = kAppIdScript.unregister_rows();
    if (p::succeeded(hr))
        hr = kInputTypeLibrary.unregister_rows();
    if (p::succeeded(hr))
        hr = kShellTypeLibrary.unregister_rows();
    return hr;
}

std::string RegistrationErrorText(p::HRESULT status)
{
    // Going through uint32_t first prevents sign extension: 0x80070005 stays that value in 64 bits
    // instead of becoming 0xFFFFFFFF80070005.
    return p::format_message("Register/unregister error: (0%1!08x!) %2",
                             {static_cast<int64_t>(static_cast<uint32_t>(status)), p::hresult_text(status)});
}

}  // namespace vq::shell
