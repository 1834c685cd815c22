// The control module's four exports.
#include <dlfcn.h>

#include <filesystem>

#include "platform/com/classes.h"
#include "platform/registry.h"
#include "tintscope/property_pages.h"
#include "tintscope/tintscope_ctrl.h"
#include "tintscope/tintscope_lib.h"

namespace {

using namespace vq::platform;

// DllRegisterServer's and DllUnregisterServer's failures.
constexpr HRESULT SELFREG_E_TYPELIB = make_hresult(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = make_hresult(0x80040201);

// Finds the module's own file by asking the dynamic linker which loaded object holds this
// function's address. When that lookup fails the path is empty, which DllRegisterServer checks
// for.
std::filesystem::path module_path()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&module_path), &info) || !info.dli_fname)
        return {};
    // canonical follows symbolic links and makes the path absolute. Passing an error code keeps a
    // file system failure from throwing, and the linker's own name is used instead.
    std::error_code error;
    const auto path = std::filesystem::canonical(info.dli_fname, error);
    return error ? std::filesystem::path(info.dli_fname) : path;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                            void** object)
{
    // The out pointer is cleared before the class is looked up, so a caller with an unknown clsid
    // gets CLASS_E_CLASSNOTAVAILABLE and a null object.
    if (!object)
        return E_POINTER;
    *object = nullptr;
    using namespace vq::tintscope;
    if (clsid == CLSID_tintscope)
        return make_com<ClassFactory<CtintscopeCtrl>>()->QueryInterface(iid, object);
    if (clsid == CLSID_tintscopePropPage)
        return make_com<ClassFactory<GeneralPageObject>>()->QueryInterface(iid, object);
    if (clsid == CLSID_CLayerPpg)
        return make_com<ClassFactory<LayerPageObject>>()->QueryInterface(iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return module_lock_count() == 0 ? S_OK : S_FALSE;
}

// The type library goes first and the classes only if that succeeded, so SELFREG_E_CLASS tells the
// caller that the type library step is already done. An empty module path fails as
// SELFREG_E_TYPELIB with nothing attempted.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    const std::filesystem::path path = module_path();
    HRESULT hr = SELFREG_E_TYPELIB;
    if (!path.empty() && succeeded(vq::tintscope::TypeLibraryRows().register_rows(path)))
        hr = succeeded(vq::tintscope::ClassRows().register_rows(path)) ? S_OK : SELFREG_E_CLASS;
    // The module's own connection to the store goes before the module may be unloaded.
    registry_close_store();
    return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    HRESULT hr = SELFREG_E_TYPELIB;
    if (succeeded(vq::tintscope::TypeLibraryRows().unregister_rows()))
        hr = succeeded(vq::tintscope::ClassRows().unregister_rows()) ? S_OK : SELFREG_E_CLASS;
    registry_close_store();
    return hr;
}
