// Classes: class factories, the in-process classes a program links in or finds as an
// InprocServer32 module, the class objects it runs, and what the registry's
// HKEY_CLASSES_ROOT says of a class (ProgIDs, user type names).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/com_module.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace vq::platform {

// {00000001-0000-0000-C000-000000000046}
class IClassFactory : public IUnknown {
public:
    static constexpr IID iid = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    using Base = IUnknown;

    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
    virtual HRESULT LockServer(int32_t lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Server contexts.
inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr uint32_t CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr uint32_t CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr uint32_t CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER;

// How a running class object may be used.
inline constexpr uint32_t REGCLS_SINGLEUSE = 0;
inline constexpr uint32_t REGCLS_MULTIPLEUSE = 1;
inline constexpr uint32_t REGCLS_MULTI_SEPARATE = 2;

// A factory that makes a new T for each request; LockServer counts module locks.
template <class T>
class ClassFactory final : public ObjectBase<ClassFactory<T>, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        ComPtr<T> made = make_com<T>();
        return made->QueryInterface(iid, object);
    }
    HRESULT LockServer(int32_t lock) override
    {
        lock ? module_lock() : module_unlock();
        return S_OK;
    }
};

// The factory of a singleton: every request gets the one object it holds.
class SingletonFactory final : public ObjectBase<SingletonFactory, IClassFactory> {
public:
    explicit SingletonFactory(IUnknown* object) : object_(object) {}
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(int32_t lock) override;

private:
    ComPtr<IUnknown> object_;
};

// IClassFactory for an object that is its own factory: CreateInstance answers with the
// object itself. Self derives from it among its faces.
template <class Self>
class SelfFactory : public IClassFactory {
public:
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return static_cast<Self*>(this)->QueryInterface(iid, object);
    }
    HRESULT LockServer(int32_t) override { return S_OK; }

protected:
    ~SelfFactory() = default;
};

// The class object of a class linked into the program (DllGetClassObject's form).
using GetClassObject = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);

// Makes a linked-in class known for in-process activation; a static object of the program.
class InprocClassRegistration {
public:
    InprocClassRegistration(const CLSID& clsid, GetClassObject get);
    InprocClassRegistration(const InprocClassRegistration&) = delete;
    InprocClassRegistration& operator=(const InprocClassRegistration&) = delete;
    ~InprocClassRegistration();

private:
    CLSID clsid_;
};

// The class object of an in-process class: one linked in, else the module its
// InprocServer32 key names (its DllGetClassObject). REGDB_E_CLASSNOTREG for neither.
HRESULT get_inproc_class_object(const CLSID& clsid, const IID& iid, void** object);

// CoRegisterClassObject: `object` (one reference kept) serves `clsid` in `context` until
// revoked. A multiple-use class object registered for local servers serves this process's
// in-process requests too; a single-use one serves one request.
HRESULT co_register_class_object(const CLSID& clsid, IUnknown* object, uint32_t context, uint32_t flags,
                                 uint32_t* cookie);
// CO_E_OBJNOTREG for a cookie not registered.
HRESULT co_revoke_class_object(uint32_t cookie);
// The running class object of `clsid` for any of `context`; REGDB_E_CLASSNOTREG for none.
HRESULT get_running_class_object(const CLSID& clsid, uint32_t context, const IID& iid, void** object);

// Classes served by other processes of this user are reached through the cross-process
// layer, which installs these when it is linked in: `create` makes an object in the local
// server of a class (REGDB_E_CLASSNOTREG when none is known), `publish` tells it that a
// class object registered for local servers starts (true) or stops serving.
using LocalServerCreate = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);
using LocalClassPublish = void (*)(uint32_t cookie, const CLSID& clsid, bool serving);
void set_local_server_hooks(LocalServerCreate create, LocalClassPublish publish);
LocalServerCreate local_server_create();
// And objects on other hosts (named by the hosts table), when that layer is linked in.
using RemoteHostCreate = HRESULT (*)(std::u16string_view host, const CLSID& clsid, const IID& iid, void** object);
void set_remote_host_hook(RemoteHostCreate create);
RemoteHostCreate remote_host_create();

// OleRun: in-process objects are running already.
HRESULT ole_run(IUnknown* object);

// CLSIDFromString: a class id in braces, or a ProgID; CO_E_CLASSSTRING for anything else.
HRESULT clsid_from_string(std::string_view text, CLSID* clsid);
// CLSIDFromProgID: HKEY_CLASSES_ROOT\<ProgID>\CLSID, or the class of its CurVer.
HRESULT clsid_from_progid(std::string_view progid, CLSID* clsid);
// ProgIDFromCLSID: HKEY_CLASSES_ROOT\CLSID\{...}\ProgID.
HRESULT progid_from_clsid(const CLSID& clsid, std::string* progid);

inline constexpr uint32_t USERCLASSTYPE_FULL = 1;
inline constexpr uint32_t USERCLASSTYPE_SHORT = 2;
inline constexpr uint32_t USERCLASSTYPE_APPNAME = 3;

// OleRegGetUserType: the class's name (its CLSID key's default value; the short and
// application forms from AuxUserType\2 and \3, else the full one), in memory from
// CoTaskMemAlloc. REGDB_E_CLASSNOTREG without the class's key, REGDB_E_READREGDB without
// a name.
HRESULT ole_reg_get_user_type(const CLSID& clsid, uint32_t form, OLECHAR** name);

// A string value of a key below HKEY_CLASSES_ROOT ("" names the default value); false
// when the key or value is missing or is not text.
bool read_classes_string(std::string_view key, std::string_view name, std::string* value);

}  // namespace vq::platform
