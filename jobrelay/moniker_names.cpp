/*
 * Builds the display names under which objects are bound, from a class id or its text, and reports
 * bad input as an HRESULT.
 */
#include "jobrelay/moniker_names.h"

#include "jobrelay/jobrelay_lib.h"
#include "platform/com/classes.h"
#include "platform/com/moniker.h"

namespace vq::jobrelay {

using namespace vq::platform;

HRESULT moniker_name(std::string_view host, const CLSID& clsid, std::string_view item, std::string* out)
{
    if (!out)
        return E_POINTER;
    *out = moniker_display_name(host, clsid, item);
    return S_OK;
}

HRESULT moniker_name_from_text(std::string_view host, const char* clsid_text, std::string_view item, std::string* out)
{
    if (!clsid_text || !out)
        return E_POINTER;
    CLSID clsid{};
    HRESULT hr = clsid_from_string(clsid_text, &clsid);
    // The caller gets a name even here, so a failure code does not mean that out was left unset.
    if (failed(hr)) {
        *out = item.empty() ? guid_to_string(new_guid()) : std::string(item);
        return hr;
    }
    return moniker_name(host, clsid, item, out);
}

const std::string& naming_registry_entry_name()
{
    // Built at the first call and shared afterwards. With no host the "!@" part is left out,
    // giving "clsid:<class id>:!NamingRegistry".
    static const std::string name = moniker_display_name({}, CLSID_CNamingRegistry, "NamingRegistry");
    return name;
}

}  // namespace vq::jobrelay
