// The test server's class "VQ.ComTest": an echo, a callback, a counter and a few calls the
// cross-process tests lean on. Its interface has no registered type library in clients:
// they call it by slot, or by name through the server's own IDispatch.
#pragma once

#include <mutex>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

namespace vq::testing {

using namespace vq::platform;

// {5E0C7A41-2B6D-4F88-9C13-7D2E4A9B0C61}
inline constexpr CLSID CLSID_ComTest = {0x5E0C7A41, 0x2B6D, 0x4F88, {0x9C, 0x13, 0x7D, 0x2E, 0x4A, 0x9B, 0x0C, 0x61}};
inline constexpr char kComTestProgId[] = "VQ.ComTest";

// {5E0C7A42-2B6D-4F88-9C13-7D2E4A9B0C61}
class IComTest : public IDispatch {
public:
    static constexpr IID iid = {0x5E0C7A42, 0x2B6D, 0x4F88, {0x9C, 0x13, 0x7D, 0x2E, 0x4A, 0x9B, 0x0C, 0x61}};
    using Base = IDispatch;

    virtual HRESULT Echo(const VARIANT& value, VARIANT* result) = 0;             // slot 7
    virtual HRESULT Callback(IDispatch* target, BSTR text, VARIANT* result) = 0;  // slot 8: target.Notify(text)
    virtual HRESULT Increment(int32_t* count) = 0;                                // slot 9
    virtual HRESULT Keep(IUnknown* object) = 0;                                   // slot 10: held until replaced
    virtual HRESULT Caller(BSTR* who) = 0;                                        // slot 11: "principal:program"
    virtual HRESULT Wait(int32_t milliseconds) = 0;                               // slot 12
    virtual HRESULT Fail(int32_t code, BSTR description) = 0;                     // slot 13

protected:
    ~IComTest() = default;
};

enum ComTestSlot : uint16_t { kEcho = 7, kCallback, kIncrement, kKeep, kCaller, kWait, kFail };

extern const TypeLibrary kComTestLibrary;

// Registers the interface for remoting (by slot) in this process.
void register_com_test_interface();

class ComTest final : public ObjectBase<ComTest, DispatchImpl<IComTest, kComTestLibrary>> {
public:
    ComTest();
    ~ComTest() override;

    HRESULT Echo(const VARIANT& value, VARIANT* result) override;
    HRESULT Callback(IDispatch* target, BSTR text, VARIANT* result) override;
    HRESULT Increment(int32_t* count) override;
    HRESULT Keep(IUnknown* object) override;
    HRESULT Caller(BSTR* who) override;
    HRESULT Wait(int32_t milliseconds) override;
    HRESULT Fail(int32_t code, BSTR description) override;

private:
    std::mutex lock_;
    int32_t count_ = 0;
    ComPtr<IUnknown> kept_;
};

}  // namespace vq::testing

namespace vq::platform {
template <>
const InterfaceInfo& interface_info<testing::IComTest>();
}
