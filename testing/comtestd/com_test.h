// The test server's class "VQ.ComTest": an echo, a callback, a counter and a few calls the
// cross-process tests lean on. Its interface has no registered type library in clients:
// they call it by slot, through a typed proxy, or by name through the server's own
// IDispatch. A second, custom interface (no IDispatch) is called through typed proxies.
#pragma once

#include <mutex>
#include <vector>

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
    virtual HRESULT Caller(BSTR* who) = 0;                                        // slot 11: "principal[/client]:program"
    virtual HRESULT Wait(int32_t milliseconds) = 0;                               // slot 12
    virtual HRESULT Fail(int32_t code, BSTR description) = 0;                     // slot 13

protected:
    ~IComTest() = default;
};

enum ComTestSlot : uint16_t { kEcho = 7, kCallback, kIncrement, kKeep, kCaller, kWait, kFail };

// {5E0C7A43-2B6D-4F88-9C13-7D2E4A9B0C61}
class IComTestTyped : public IUnknown {
public:
    static constexpr IID iid = {0x5E0C7A43, 0x2B6D, 0x4F88, {0x9C, 0x13, 0x7D, 0x2E, 0x4A, 0x9B, 0x0C, 0x61}};
    using Base = IUnknown;

    virtual HRESULT Sum(int16_t a, int32_t b, float c, double d, double* total) = 0;  // slot 3
    // The text before the first space, the rest (VT_EMPTY when none) and how many parts.
    virtual HRESULT Split(BSTR text, BSTR* head, VARIANT* rest, int32_t* parts) = 0;  // slot 4
    // A new object of this server, named; kept by this one while it lives (at most 1000).
    virtual HRESULT MakeChild(BSTR name, IUnknown** child) = 0;  // slot 5
    // The name of an object MakeChild made here; E_INVALIDARG for any other.
    virtual HRESULT ChildName(IUnknown* child, BSTR* name) = 0;  // slot 6
    virtual HRESULT Refuse(int32_t code, BSTR description) = 0;  // slot 7

protected:
    ~IComTestTyped() = default;
};

extern const TypeLibrary kComTestLibrary;

// Registers the interfaces for remoting (by slot) and their typed proxies in this process.
void register_com_test_interface();

class ComTest final : public ObjectBase<ComTest, DispatchImpl<IComTest, kComTestLibrary>, IComTestTyped> {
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

    HRESULT Sum(int16_t a, int32_t b, float c, double d, double* total) override;
    HRESULT Split(BSTR text, BSTR* head, VARIANT* rest, int32_t* parts) override;
    HRESULT MakeChild(BSTR name, IUnknown** child) override;
    HRESULT ChildName(IUnknown* child, BSTR* name) override;
    HRESULT Refuse(int32_t code, BSTR description) override;

private:
    static constexpr size_t kMaxChildren = 1000;

    std::mutex lock_;
    int32_t count_ = 0;
    ComPtr<IUnknown> kept_;
    std::string name_;
    std::vector<ComPtr<ComTest>> children_;
};

}  // namespace vq::testing

namespace vq::platform {
template <>
const InterfaceInfo& interface_info<testing::IComTest>();
template <>
const InterfaceInfo& interface_info<testing::IComTestTyped>();
}
