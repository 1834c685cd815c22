#include "testing/comtestd/com_test.h"

#include <chrono>
#include <thread>

#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"

namespace vq::platform {
template <>
const InterfaceInfo& interface_info<testing::IComTest>()
{
    using testing::IComTest;
    static const InterfaceInfo info{
        IComTest::iid,
        "IComTest",
        nullptr,
        true,
        {
            method<&IComTest::Echo>("Echo", 1, 7, {in(VT_VARIANT), retval(VT_VARIANT)}),
            method<&IComTest::Callback>("Callback", 2, 8, {in(VT_DISPATCH), in(VT_BSTR), retval(VT_VARIANT)}),
            method<&IComTest::Increment>("Increment", 3, 9, {retval(VT_I4)}),
            method<&IComTest::Keep>("Keep", 4, 10, {in(VT_UNKNOWN)}),
            method<&IComTest::Caller>("Caller", 5, 11, {retval(VT_BSTR)}),
            method<&IComTest::Wait>("Wait", 6, 12, {in(VT_I4)}),
            method<&IComTest::Fail>("Fail", 7, 13, {in(VT_I4), in(VT_BSTR)}),
        }};
    return info;
}
}  // namespace vq::platform

namespace vq::testing {

const TypeLibrary kComTestLibrary{{0x5E0C7A40, 0x2B6D, 0x4F88, {0x9C, 0x13, 0x7D, 0x2E, 0x4A, 0x9B, 0x0C, 0x61}},
                                  "ComTestLib",
                                  1,
                                  0,
                                  {&interface_info<IComTest>()}};

void register_com_test_interface()
{
    rpc::register_remote_interface(interface_info<IComTest>());
}

ComTest::ComTest()
{
    module_lock();
}

ComTest::~ComTest()
{
    module_unlock();
}

HRESULT ComTest::Echo(const VARIANT& value, VARIANT* result)
{
    return VariantCopy(result, &value);
}

HRESULT ComTest::Callback(IDispatch* target, BSTR text, VARIANT* result)
{
    if (!target)
        return E_POINTER;
    std::u16string name = u"Notify";
    OLECHAR* names[] = {name.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = target->GetIDsOfNames(IID{}, names, 1, 0, &id);
    if (failed(hr))
        return hr;
    VARIANT arg;
    arg.vt = VT_BSTR;
    arg.bstrVal = text;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    return target->Invoke(id, IID{}, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

HRESULT ComTest::Increment(int32_t* count)
{
    std::lock_guard guard(lock_);
    *count = ++count_;
    return S_OK;
}

HRESULT ComTest::Keep(IUnknown* object)
{
    ComPtr<IUnknown> previous;
    std::lock_guard guard(lock_);
    previous = std::exchange(kept_, ComPtr<IUnknown>(object));
    return S_OK;
}

HRESULT ComTest::Caller(BSTR* who)
{
    const rpc::CallContext* context = rpc::current_call_context();
    if (!context)
        return E_UNEXPECTED;
    *who = bstr_from_ansi(context->principal + ":" + context->program);
    return S_OK;
}

HRESULT ComTest::Wait(int32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return S_OK;
}

HRESULT ComTest::Fail(int32_t code, BSTR description)
{
    set_error_info(ErrorInfo{"VQ.ComTest", wide_to_ansi(bstr_view(description))});
    return code;
}

}  // namespace vq::testing
