// The in-process server's four exports.
#include <dlfcn.h>

#include <filesystem>

#include "platform/com/classes.h"
#include "platform/registry.h"
#include "quiltmaker/quiltmaker_lib.h"
#include "quiltmaker/stitcher_object.h"

namespace {

using namespace vq::platform;

// Passing the function's own address makes dladdr name the module that holds this code, not the
// host program. If the path cannot be made canonical, the name from dladdr is used as it is.
std::filesystem::path module_path()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&module_path), &info) || !info.dli_fname)
        return {};
    std::error_code error;
    const auto path = std::filesystem::canonical(info.dli_fname, error);
    return error ? std::filesystem::path(info.dli_fname) : path;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                            void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // The output pointer is already null here, so a caller asking for another class gets no stale
    // value.
    if (clsid != vq::shell::CLSID_Stitcher)
        return CLASS_E_CLASSNOTAVAILABLE;
    return make_com<ClassFactory<vq::quiltmaker::CStitcher>>()->QueryInterface(iid, object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    // S_FALSE is itself a success code, so a caller has to compare with S_OK.
    return module_lock_count() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    const std::filesystem::path path = module_path();
    // Without a path there is nothing to put in the module rows, so no row is written.
    if (path.empty())
        return E_UNEXPECTED;
    // The result is held in a variable so that the store is closed after a failed registration
    // too.
    const HRESULT hr = vq::quiltmaker::StitcherRegistration().register_rows(path);
    // The module's own connection to the store goes before the module may be unloaded.
    registry_close_store();
    return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    const HRESULT hr = vq::quiltmaker::StitcherRegistration().unregister_rows();
    registry_close_store();
    return hr;
}
