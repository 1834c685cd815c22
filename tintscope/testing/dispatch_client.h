// What a container of the preview control uses of it: calls by name through IDispatch
// (the control's own helpers) and a sink of _DtintscopeEvents that hands each
// UpdateJobInfo to a function.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "tintscope/dispatch_by_name.h"
#include "tintscope/tintscope_lib.h"

namespace vq::tintscope::testing {

struct JobEvent {
    std::string name;
    int which;
    int width;
    int height;
    float xRes;
    float yRes;
};

class JobInfoSink final : public platform::ObjectBase<JobInfoSink, platform::IDispatch> {
public:
    explicit JobInfoSink(std::function<void(const JobEvent&)> report) : report_(std::move(report)) {}

    platform::IUnknown* find_interface(const platform::IID& iid)
    {
        if (iid == DIID__DtintscopeEvents)
            return static_cast<platform::IDispatch*>(this);
        return ObjectBase::find_interface(iid);
    }
    platform::HRESULT GetTypeInfoCount(uint32_t*) override { return platform::E_NOTIMPL; }
    platform::HRESULT GetTypeInfo(uint32_t, platform::LCID, platform::ITypeInfo**) override
    {
        return platform::E_NOTIMPL;
    }
    platform::HRESULT GetIDsOfNames(const platform::IID&, platform::OLECHAR**, uint32_t, platform::LCID,
                                    platform::DISPID*) override
    {
        return platform::E_NOTIMPL;
    }
    // UpdateJobInfo(string, long, long, long, float, float), its arguments last first.
    platform::HRESULT Invoke(platform::DISPID member, const platform::IID&, platform::LCID, uint16_t,
                             platform::DISPPARAMS* params, platform::VARIANT*, platform::EXCEPINFO*, uint32_t*) override
    {
        using namespace platform;
        if (member != kDispidUpdateJobInfo || !params || params->cArgs != 6)
            return DISP_E_MEMBERNOTFOUND;
        const VARIANT* a = params->rgvarg;
        if (a[5].vt != VT_BSTR || a[4].vt != VT_I4 || a[3].vt != VT_I4 || a[2].vt != VT_I4 || a[1].vt != VT_R4 ||
            a[0].vt != VT_R4)
            return DISP_E_TYPEMISMATCH;
        report_({wide_to_ansi(bstr_view(a[5].bstrVal)), a[4].lVal, a[3].lVal, a[2].lVal, a[1].fltVal, a[0].fltVal});
        return S_OK;
    }

private:
    std::function<void(const JobEvent&)> report_;
};

// The calls by name are the control's own helpers.
using tintscope::CallByName;
using tintscope::Value;

}  // namespace vq::tintscope::testing
