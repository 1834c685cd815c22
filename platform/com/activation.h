// Making objects of a class: CoCreateInstance and its kin. Here a class is found as an
// in-process class (linked in or an InprocServer32 module), then as a class object this
// process runs, then (for CLSCTX_LOCAL_SERVER) as a local server through the cross-process
// layer. Remote servers are not reached from here: such a class gives REGDB_E_CLASSNOTREG.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/classes.h"

namespace vq::platform {

struct COSERVERINFO {
    uint32_t dwReserved1;
    const OLECHAR* pwszName;  // the host; null, "", "." or this computer's name is this one
    void* pAuthInfo;
    uint32_t dwReserved2;
};

struct MULTI_QI {
    const IID* pIID;
    IUnknown* pItf;
    HRESULT hr;
};

// Whether a host name names this computer (without regard to case).
bool is_local_host(std::u16string_view host);

HRESULT co_get_class_object(const CLSID& clsid, uint32_t context, COSERVERINFO* server, const IID& iid,
                            void** object);
HRESULT co_create_instance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** object);
// One object, asked for every interface in `results`: S_OK when all were answered,
// CO_S_NOTALLINTERFACES when some, E_NOINTERFACE when none; each entry carries its own result.
HRESULT co_create_instance_ex(const CLSID& clsid, IUnknown* outer, uint32_t context, COSERVERINFO* server,
                              uint32_t count, MULTI_QI* results);

}  // namespace vq::platform
