// A small published object, as the shell's are: IObjectState through IDispatch, and
// IRemoteObject naming its class.
#pragma once

#include <string>

#include "jobrelay/jobrelay_lib.h"
#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/remote_object.h"

namespace vq::jobrelay::test {

class PublishedObject final
    : public platform::ObjectBase<PublishedObject, platform::DispatchImpl<IObjectState, JOBRELAYLib>,
                                  platform::IRemoteObject> {
public:
    PublishedObject(std::string class_name, const CLSID& clsid, std::string clsid_text = {})
        : class_name_(std::move(class_name)), clsid_(clsid), clsid_text_(std::move(clsid_text))
    {
    }

    HRESULT GetPropertyNames(VARIANT* pNames) override
    {
        platform::VariantInit(pNames);
        return platform::S_OK;
    }
    HRESULT GetProperties(const VARIANT&, VARIANT* pValues) override
    {
        platform::VariantInit(pValues);
        return platform::S_OK;
    }
    // Every caller gets token 1 and the sink is neither stored nor referenced, so Unadvise has
    // nothing to look up and accepts any number.
    HRESULT Advise(IUnknown*, const VARIANT&, int32_t, int32_t* token) override
    {
        *token = 1;
        return platform::S_OK;
    }
    HRESULT Unadvise(int32_t) override { return platform::S_OK; }

    HRESULT GetClassName(BSTR* name) override { return platform::remote_class_name(class_name_.c_str(), name); }
    HRESULT GetClassID(BSTR* clsid) override
    {
        // A non-empty text wins over clsid_ and is handed out unchecked with S_OK. With "no class"
        // the call itself succeeds, and the error appears only when the caller parses the text.
        if (!clsid_text_.empty()) {
            *clsid = platform::bstr_from_ansi(clsid_text_);
            return platform::S_OK;
        }
        return platform::remote_class_id(clsid_, clsid);
    }

private:
    std::string class_name_;
    CLSID clsid_;
    std::string clsid_text_;
};

// {D4078B0F-2470-11D1-8AD7-00C04FD7C077}, the shell's controller.
inline constexpr CLSID kControllerClass = {0xD4078B0F, 0x2470, 0x11D1, {0x8A, 0xD7, 0x00, 0xC0, 0x4F, 0xD7, 0xC0, 0x77}};
// The controller's name as the shell's registry holds it.
inline constexpr char kControllerName[] = "clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!@press-7!RipControllerShell";

}  // namespace vq::jobrelay::test
