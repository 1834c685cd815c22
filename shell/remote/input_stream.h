// CInputStream: one named input stream of the input channel: its Name, Setup and handler
// class name, its open state, and the handler that serves it. Opening hands the handler
// its channel and stream; while open the stream holds a reference to itself.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "shell/remote/input_interfaces.h"

namespace vq::shell {

class CInputStream final : public IInputStream2, public IPersistStorage {
public:
    // Adds a reference to each; the count starts at 0.
    CInputStream(IInputStreamHandler* handler, IInputStreamChannel* channel);

    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetTypeInfo(uint32_t index, platform::LCID locale, platform::ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const IID& reserved, platform::OLECHAR** names, uint32_t count, platform::LCID locale,
                          platform::DISPID* ids) override;
    HRESULT Invoke(platform::DISPID member, const IID& reserved, platform::LCID locale, uint16_t flags,
                   platform::DISPPARAMS* params, platform::VARIANT* result, platform::EXCEPINFO* exception,
                   uint32_t* argError) override;

    HRESULT get_Name(BSTR* name) override { return GetText(m_name, name); }
    HRESULT put_Name(BSTR name) override { return PutText(m_name, name); }
    HRESULT get_Text2(BSTR* text) override { return GetText(m_text2, text); }
    HRESULT put_Text2(BSTR text) override { return PutText(m_text2, text); }
    HRESULT get_Setup(BSTR* setup) override { return GetText(m_setup, setup); }
    HRESULT put_Setup(BSTR setup) override { return PutText(m_setup, setup); }
    HRESULT IsEnabled(int16_t* enabled) override;
    HRESULT SetState(int32_t state) override;
    HRESULT GetHandler(IInputStreamHandler** handler) override;
    HRESULT put_HandlerName(BSTR name) override { return PutText(m_handlerName, name); }
    HRESULT get_HandlerName(BSTR* name) override { return GetText(m_handlerName, name); }

    // IPersistStorage: only IsDirty answers.
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override;
    HRESULT InitNew(IUnknown* storage) override;
    HRESULT Load(IUnknown* storage) override;
    HRESULT Save(IUnknown* storage, int32_t sameAsLoad) override;
    HRESULT SaveCompleted(IUnknown* storage) override;
    HRESULT HandsOffStorage() override;

private:
    using Text = std::optional<std::u16string>;
    ~CInputStream();
    HRESULT GetText(const Text& field, BSTR* out);
    HRESULT PutText(Text& field, BSTR value);

    std::atomic<uint32_t> m_nRefs{0};
    bool m_bOpen = false;  // under m_stateLock
    // Texts are written by the channel's callers and read by the session's, on different
    // threads.
    mutable std::mutex m_textLock;
    Text m_name;
    Text m_text2;
    Text m_setup;
    Text m_handlerName;
    std::atomic<bool> m_bChanged{false};
    IInputStreamHandler* m_pHandler;
    IInputStreamChannel* m_pChannel;
    std::recursive_mutex m_stateLock;  // a handler may ask the stream from Attach
};

}  // namespace vq::shell
