// A published object for the gateway's tests: IObjectState through IDispatch, whose
// GetProperties answers by what it is asked, and whose advised sink can be fired.
#pragma once

#include <string>

#include "jobrelay/jobrelay_lib.h"
#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/remote_object.h"
#include "platform/com/rpc/com_rpc.h"

namespace vq::jobrelay::test {

class StateObject final
    : public platform::ObjectBase<StateObject, platform::DispatchImpl<IObjectState, JOBRELAYLib>,
                                  platform::IRemoteObject> {
public:
    HRESULT GetPropertyNames(VARIANT* pNames) override
    {
        platform::VariantInit(pNames);
        pNames->vt = platform::VT_BSTR;
        pNames->bstrVal = platform::bstr_from_ansi("State");
        return platform::S_OK;
    }
    // "fail": E_FAIL with a description; "missing": STG_E_FILENOTFOUND without one;
    // "child": an object nobody bound; anything else comes back as it is.
    HRESULT GetProperties(const VARIANT& aNames, VARIANT* pValues) override
    {
        platform::VariantInit(pValues);
        std::string asked = aNames.vt == platform::VT_BSTR ? platform::wide_to_ansi(platform::bstr_view(aNames.bstrVal)) : "";
        if (asked == "fail") {
            platform::set_error_info(platform::ErrorInfo{"StateObject", "  the state is broken \r\n"});
            return platform::E_FAIL;
        }
        if (asked == "missing")
            return platform::STG_E_FILENOTFOUND;
        if (asked == "child") {
            pValues->vt = platform::VT_DISPATCH;
            pValues->pdispVal = platform::make_com<StateObject>().detach();
            return platform::S_OK;
        }
        return platform::VariantCopy(pValues, &aNames);
    }
    HRESULT Advise(IUnknown* pSink, const VARIANT&, int32_t, int32_t* token) override
    {
        sink_ = platform::ComPtr<IUnknown>(pSink);
        *token = 7;
        return platform::S_OK;
    }
    HRESULT Unadvise(int32_t) override
    {
        sink_ = {};
        return platform::S_OK;
    }

    HRESULT GetClassName(BSTR* name) override { return platform::remote_class_name("CStateObject", name); }
    HRESULT GetClassID(BSTR* clsid) override { return platform::remote_class_id(kClass, clsid); }

    // Tells the advised sink; E_FAIL when none is advised.
    HRESULT fire(const VARIANT& names, const VARIANT& values)
    {
        if (!sink_)
            return platform::E_FAIL;
        if (platform::rpc::is_proxy(sink_.get())) {
            // A sink in another process is called by slot.
            platform::VARIANT args[2];
            platform::VariantInit(&args[0]);
            platform::VariantInit(&args[1]);
            platform::VariantCopy(&args[0], &names);
            platform::VariantCopy(&args[1], &values);
            HRESULT hr = platform::rpc::call_slot(sink_.get(), IObjectStateSink::iid, 3, args, 2);
            platform::VariantClear(&args[0]);
            platform::VariantClear(&args[1]);
            return hr;
        }
        platform::ComPtr<IObjectStateSink> sink;
        HRESULT hr = sink_->QueryInterface(IObjectStateSink::iid, sink.put_void());
        return platform::failed(hr) ? hr : sink->OnStateChange(names, values);
    }
    IUnknown* sink() const { return sink_.get(); }

    static constexpr CLSID kClass = {0x6A1D3C55, 0x0B7E, 0x4C2A, {0x9F, 0x11, 0x3D, 0x52, 0x8E, 0x60, 0x41, 0x07}};

private:
    platform::ComPtr<IUnknown> sink_;
};

// The name the gateway's tests publish a state object under.
inline constexpr char kStateObject[] = "clsid:6A1D3C55-0B7E-4C2A-9F11-3D528E604107:!State";

}  // namespace vq::jobrelay::test
