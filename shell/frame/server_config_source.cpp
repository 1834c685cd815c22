/*
 * Reads one named text from a device entity through its text interface, converting between narrow
 * strings and BSTRs.
 */
#include "shell/frame/server_config_source.h"

#include "platform/com/bstr.h"
#include "shell/remote/bench_idl.h"

namespace vq::shell::ui {

namespace p = vq::platform;

p::HRESULT CServerConfigSource::Read(const char* name, std::string& text)
{
    // Cleared first, so a failed read leaves no earlier value behind.
    text.clear();
    if (!entity_ || !name)
        return p::E_POINTER;
    p::ComPtr<DIEntityText> texts;
    p::HRESULT hr = entity_->QueryInterface(DIEntityText::iid, texts.put_void());
    if (p::failed(hr) || !texts)
        return p::failed(hr) ? hr : p::E_NOINTERFACE;
    p::BSTR key = p::bstr_from_ansi(name);
    p::BSTR value = nullptr;
    hr = texts->Read(key, &value);
    p::SysFreeString(key);
    if (p::succeeded(hr) && value)
        text = p::wide_to_ansi(p::bstr_view(value));
    // Freed on success and failure alike; SysFreeString accepts null.
    p::SysFreeString(value);
    return hr;
}

}  // namespace vq::shell::ui
