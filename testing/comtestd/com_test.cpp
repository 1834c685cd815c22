/*
 * Implements the COM object that the cross-process tests call, with the descriptions and proxies
 * of its two interfaces. A client's call enters a proxy method, which forwards it by member
 * pointer; the interface description gives the parameter types, and the matching ComTest method
 * does the work. Refusals go through one helper that leaves a text in the error info beside the
 * code. The object's lock guards its count, the object it keeps and its list of children. The
 * proxies are registered by a function of their own, which a process has to call before it relies
 * on them.
 */
#include "testing/comtestd/com_test.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/com/com_module.h"
#include "platform/com/rpc/access_list.h"
#include "platform/com/rpc/typed_proxy.h"

namespace vq::platform {
// Built once, on first use, and shared from then on. Each parameter list must follow the C++
// signature in order and type, with the retval last, because a call between processes is described
// by this table and not by the compiler.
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

// Covers plain typed parameters: Sum takes int16_t, int32_t, float and double, listed as VT_I2,
// VT_I4, VT_R4 and VT_R8, and returns a VT_R8. Split has three out parameters and no retval.
template <>
const InterfaceInfo& interface_info<testing::IComTestTyped>()
{
    using testing::IComTestTyped;
    static const InterfaceInfo info{
        IComTestTyped::iid,
        "IComTestTyped",
        nullptr,
        false,
        {
            method<&IComTestTyped::Sum>("Sum", 1, 3,
                                        {in(VT_I2), in(VT_I4), in(VT_R4), in(VT_R8), retval(VT_R8)}),
            method<&IComTestTyped::Split>("Split", 2, 4, {in(VT_BSTR), out(VT_BSTR), out(VT_VARIANT), out(VT_I4)}),
            method<&IComTestTyped::MakeChild>("MakeChild", 3, 5, {in(VT_BSTR), retval(VT_UNKNOWN)}),
            method<&IComTestTyped::ChildName>("ChildName", 4, 6, {in(VT_UNKNOWN), retval(VT_BSTR)}),
            method<&IComTestTyped::Refuse>("Refuse", 5, 7, {in(VT_I4), in(VT_BSTR)}),
        }};
    return info;
}
}  // namespace vq::platform

namespace vq::testing {

// Lists IComTest alone; IComTestTyped is described above but is not part of this library.
const TypeLibrary kComTestLibrary{{0x5E0C7A40, 0x2B6D, 0x4F88, {0x9C, 0x13, 0x7D, 0x2E, 0x4A, 0x9B, 0x0C, 0x61}},
                                  "ComTestLib",
                                  1,
                                  0,
                                  {&interface_info<IComTest>()}};

namespace {

// Stands in for the object on the client's side. Each override names its own method to forward, so
// a new interface method needs an override here and an entry in the description.
class ComTestProxy final : public rpc::ProxyFace<IComTest> {
public:
    using ProxyFace::ProxyFace;
    HRESULT Echo(const VARIANT& value, VARIANT* result) override { return forward<&IComTest::Echo>(value, result); }
    HRESULT Callback(IDispatch* target, BSTR text, VARIANT* result) override
    {
        return forward<&IComTest::Callback>(target, text, result);
    }
    HRESULT Increment(int32_t* count) override { return forward<&IComTest::Increment>(count); }
    HRESULT Keep(IUnknown* object) override { return forward<&IComTest::Keep>(object); }
    HRESULT Caller(BSTR* who) override { return forward<&IComTest::Caller>(who); }
    HRESULT Wait(int32_t milliseconds) override { return forward<&IComTest::Wait>(milliseconds); }
    HRESULT Fail(int32_t code, BSTR description) override { return forward<&IComTest::Fail>(code, description); }
};

class ComTestTypedProxy final : public rpc::ProxyFace<IComTestTyped> {
public:
    using ProxyFace::ProxyFace;
    HRESULT Sum(int16_t a, int32_t b, float c, double d, double* total) override
    {
        return forward<&IComTestTyped::Sum>(a, b, c, d, total);
    }
    HRESULT Split(BSTR text, BSTR* head, VARIANT* rest, int32_t* parts) override
    {
        return forward<&IComTestTyped::Split>(text, head, rest, parts);
    }
    HRESULT MakeChild(BSTR name, IUnknown** child) override { return forward<&IComTestTyped::MakeChild>(name, child); }
    HRESULT ChildName(IUnknown* child, BSTR* name) override { return forward<&IComTestTyped::ChildName>(child, name); }
    HRESULT Refuse(int32_t code, BSTR description) override
    {
        return forward<&IComTestTyped::Refuse>(code, description);
    }
};

// Sets the text before returning the code, so a method can fail in one statement. A client that
// reads the error info gets this description and not just the general text for the code.
HRESULT refuse(HRESULT code, const std::string& description)
{
    set_error_info(ErrorInfo{"VQ.ComTest", description});
    return code;
}

}  // namespace

void register_com_test_interface()
{
    rpc::register_proxy_face<ComTestProxy>();
    rpc::register_proxy_face<ComTestTypedProxy>();
}

// Each living object, children included, holds one module lock, which the destructor gives back.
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
    // VariantCopy clears its destination first, so result must arrive as an initialised VARIANT.
    return VariantCopy(result, &value);
}

// Calls Notify on the client's object by name, so any IDispatch that knows the name will do. lock_
// is not held here, so the target may call back into this object without blocking itself.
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
    // The argument only borrows the caller's string, so it must not be cleared afterwards.
    arg.bstrVal = text;
    DISPPARAMS params{&arg, nullptr, 1, 0};
    return target->Invoke(id, IID{}, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

HRESULT ComTest::Increment(int32_t* count)
{
    // Changing the count is kept for those who control the object.
    if (!rpc::caller_has_right(CLSID_ComTest, rpc::kRightControl))
        return E_ACCESSDENIED;
    // Counting and reading under one lock gives each caller a number of its own, starting with 1
    // if the count starts at 0.
    std::lock_guard guard(lock_);
    *count = ++count_;
    return S_OK;
}

HRESULT ComTest::Keep(IUnknown* object)
{
    // Declared before the guard so that it is destroyed after it: the old object is released with
    // the lock already free. That release may run foreign code or reach another process. Passing
    // null simply lets go of what was kept.
    ComPtr<IUnknown> previous;
    std::lock_guard guard(lock_);
    previous = std::exchange(kept_, ComPtr<IUnknown>(object));
    return S_OK;
}

HRESULT ComTest::Caller(BSTR* who)
{
    const rpc::CallContext* context = rpc::current_call_context();
    // There is a call context only while a remote call is being served, so a direct call within
    // the process can end here.
    if (!context)
        return E_UNEXPECTED;
    // The slash comes only with a client: principal/client:program, otherwise principal:program.
    const std::string client = context->client.empty() ? "" : "/" + context->client;
    *who = bstr_from_ansi(context->principal + client + ":" + context->program);
    return S_OK;
}

HRESULT ComTest::Wait(int32_t milliseconds)
{
    // Holds up the serving thread but not lock_, so other calls on the object can go on meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return S_OK;
}

// The caller chooses both the code and the text, so a test can check that the two come back
// unchanged.
HRESULT ComTest::Fail(int32_t code, BSTR description)
{
    return refuse(code, wide_to_ansi(bstr_view(description)));
}

// c is widened before it is added, so the total is formed in double: 1, 2, 0.5 and 0.25 give 3.75.
HRESULT ComTest::Sum(int16_t a, int32_t b, float c, double d, double* total)
{
    *total = a + b + static_cast<double>(c) + d;
    return S_OK;
}

HRESULT ComTest::Split(BSTR text, BSTR* head, VARIANT* rest, int32_t* parts)
{
    std::u16string_view view = bstr_view(text);
    if (view.empty())
        return refuse(E_INVALIDARG, "nothing to split");
    // Only the first space counts: "one two three" gives "one", "two three" and 2 parts. Without a
    // space find returns npos, min takes the whole text as head, rest stays empty and parts is 1.
    auto space = view.find(u' ');
    *head = SysAllocStringLen(view.data(), static_cast<uint32_t>(std::min(space, view.size())));
    VariantInit(rest);
    *parts = 1;
    if (space != std::u16string_view::npos) {
        auto tail = view.substr(space + 1);
        rest->vt = VT_BSTR;
        rest->bstrVal = SysAllocStringLen(tail.data(), static_cast<uint32_t>(tail.size()));
        *parts = 2;
    }
    return S_OK;
}

// The child gets its name before it enters the list, so ChildName cannot meet one without. The
// limit test and the insertion share one lock, or two callers could both take the last place.
// QueryInterface then gives the caller a reference of its own.
HRESULT ComTest::MakeChild(BSTR name, IUnknown** child)
{
    std::string text = wide_to_ansi(bstr_view(name));
    if (text.empty())
        return refuse(E_INVALIDARG, "a child needs a name");
    ComPtr<ComTest> made = make_com<ComTest>();
    made->name_ = text;
    {
        std::lock_guard guard(lock_);
        if (children_.size() >= kMaxChildren)
            return refuse(E_OUTOFMEMORY, "too many children");
        children_.push_back(made);
    }
    return made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(child));
}

HRESULT ComTest::ChildName(IUnknown* child, BSTR* name)
{
    std::lock_guard guard(lock_);
    // The very pointer handed out: an object of ours comes back as itself.
    for (const auto& c : children_) {
        // Identity is compared through IUnknown, the interface MakeChild handed out. Only direct
        // children are searched, so a child's own child is refused, as is a null pointer.
        if (c->find_interface(IID_IUnknown) == child) {
            *name = bstr_from_ansi(c->name_);
            return S_OK;
        }
    }
    return refuse(E_INVALIDARG, "not a child of this object");
}

// Does what Fail does, but is reached through the typed interface, so error texts can be checked
// on that path too.
HRESULT ComTest::Refuse(int32_t code, BSTR description)
{
    return refuse(code, wide_to_ansi(bstr_view(description)));
}

}  // namespace vq::testing
