// Calls by name through IDispatch, served from an interface's description.
#include "platform/com.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace vq::platform;

namespace {

// Declaration order fixes the vtable slots that interface_info<ICalc>() repeats: IUnknown takes 0
// to 2 and IDispatch 3 to 6, so Add is 7 and Split is 13. Adding or moving a method here means
// renumbering the rows there.
class ICalc : public IDispatch {
public:
    // RemoteObjectAndIdentity spells this IID out as the text it expects from GetClassID, so the
    // two must change together.
    static constexpr IID iid = {0x6A3C0001, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 1}};
    using Base = IDispatch;

    virtual HRESULT Add(int32_t a, int32_t b, int32_t* sum) = 0;
    // The 16-bit factor is narrower than the I4 the tests pass, which gives the conversion
    // something to refuse: 3 fits, 70000 does not.
    virtual HRESULT Scale(int16_t factor, double value, double* scaled) = 0;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT Fail(int32_t code) = 0;
    virtual HRESULT Describe(const VARIANT& value, BSTR* text) = 0;
    // Has both an out-parameter and a return value: a caller by name passes two arguments, the
    // second by reference, and receives fraction as the result of Invoke.
    virtual HRESULT Split(double value, int32_t* whole, double* fraction) = 0;
};

const GUID kCalcLibId = {0x6A3C0000, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 0}};

}  // namespace

// Stands outside the unnamed namespace because a specialisation must be declared in a scope that
// encloses vq::platform. It must also precede the first use of interface_info<ICalc>(), here the
// address taken for kCalcLib.
template <>
const InterfaceInfo& vq::platform::interface_info<ICalc>()
{
    // Each row gives name, DISPID, vtable slot and the parameters in declaration order. Both Name
    // rows have DISPID 3, so the flags given to Invoke choose between the getter in slot 9 and the
    // setter in slot 10. The table is built on the first call; kCalcLib holds only the function's
    // address and so does not depend on initialisation order.
    static const InterfaceInfo info{
        ICalc::iid,
        "ICalc",
        nullptr,
        true,
        {
            method<&ICalc::Add>("Add", 1, 7, {in(VT_I4), in(VT_I4), retval(VT_I4)}),
            method<&ICalc::Scale>("Scale", 2, 8, {in(VT_I2), in(VT_R8), retval(VT_R8)}),
            method<&ICalc::get_Name>("Name", 3, 9, {retval(VT_BSTR)}, MemberKind::Get),
            method<&ICalc::put_Name>("Name", 3, 10, {in(VT_BSTR)}, MemberKind::Put),
            method<&ICalc::Fail>("Fail", 4, 11, {in(VT_I4)}),
            method<&ICalc::Describe>("Describe", 5, 12, {in(VT_VARIANT), retval(VT_BSTR)}),
            method<&ICalc::Split>("Split", 6, 13, {in(VT_R8), out(VT_I4), retval(VT_R8)}),
        }};
    return info;
}

namespace {

// Calc takes its library as a reference template argument, which is why this is an object with
// static storage and not a local of the tests.
const TypeLibrary kCalcLib{kCalcLibId, "CalcLib", 1, 0, {&interface_info<ICalc>()}};
// Never registered: the objects built on it have no type information.
const TypeLibrary kMissingLib{{0x6A3C00FF, 0, 0, {}}, "MissingLib", 1, 0, {&interface_info<ICalc>()}};

// Lib names the library whose description serves the calls by name. Missing chooses the answer
// when that library is not registered: NotImplemented gives E_NOTIMPL, LoaderError gives
// TYPE_E_LIBNOTREGISTERED.
template <const TypeLibrary& Lib, WithoutLibrary Missing>
class Calc : public ObjectBase<Calc<Lib, Missing>, DispatchImpl<ICalc, Lib, Missing>, IRemoteObject> {
public:
    HRESULT Add(int32_t a, int32_t b, int32_t* sum) override
    {
        *sum = a + b;
        return S_OK;
    }
    HRESULT Scale(int16_t factor, double value, double* scaled) override
    {
        *scaled = factor * value;
        return S_OK;
    }
    // Allocates a new BSTR on each call and leaves it to the caller. Through Invoke it ends up in
    // the result VARIANT, whose VariantClear frees it.
    HRESULT get_Name(BSTR* name) override
    {
        *name = bstr_from_ansi(name_);
        return S_OK;
    }
    // Keeps a converted copy, so the BSTR remains the caller's and may be freed as soon as the
    // call returns, as Dispatch::call does.
    HRESULT put_Name(BSTR name) override
    {
        name_ = wide_to_ansi(bstr_view(name));
        return S_OK;
    }
    // Fails for every code, but only code 1 leaves an ErrorInfo first. That gives the tests both
    // sources of exception text: the object's own and the fallback.
    HRESULT Fail(int32_t code) override
    {
        if (code == 1)
            set_error_info(ErrorInfo{"Calc", "the calculator is out of paper"});
        return E_FAIL;
    }
    // Answers with the vt it receives, which shows whether the argument arrived unconverted.
    HRESULT Describe(const VARIANT& value, BSTR* text) override
    {
        *text = bstr_from_ansi("type " + std::to_string(value.vt));
        return S_OK;
    }
    // The cast truncates towards zero and the fraction keeps the sign: 2.25 gives 2 and 0.25,
    // -2.25 gives -2 and -0.25. The truncated value has to fit an int32_t.
    HRESULT Split(double value, int32_t* whole, double* fraction) override
    {
        *whole = static_cast<int32_t>(value);
        *fraction = value - *whole;
        return S_OK;
    }
    HRESULT GetClassName(BSTR* name) override { return remote_class_name("CCalc", name); }
    // There is no separate CLSID for the calculator; the interface's IID is handed in as the class
    // id.
    HRESULT GetClassID(BSTR* clsid) override { return remote_class_id(ICalc::iid, clsid); }

    // Held as UTF-8 and converted to and from UTF-16 at the interface.
    std::string name_ = "calc";
};

using RegisteredCalc = Calc<kCalcLib, WithoutLibrary::NotImplemented>;

// Supplies a registered library, an object built on it and helpers that hide how arguments are
// packed for Invoke.
class Dispatch : public ::testing::Test {
protected:
    // By the time SetUp runs, registration_ has been constructed, so the object finds its library.
    // An initialiser on object_ itself would run too early, since object_ is declared before
    // registration_.
    void SetUp() override { object_ = make_com<RegisteredCalc>(); }

    // Uses EXPECT because ASSERT cannot return from a function with a value. After a failed lookup
    // the caller gets whatever was left in id, and the message names the text looked up.
    DISPID id_of(const char16_t* name)
    {
        OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
        DISPID id = 0;
        EXPECT_EQ(object_->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id), S_OK) << wide_to_ansi(name);
        return id;
    }

    // Invoke with the arguments in reading order (they travel last first).
    HRESULT call(DISPID id, uint16_t flags, std::vector<VARIANT> args, VARIANT* result, uint32_t* arg_error = nullptr,
                 EXCEPINFO* exception = nullptr)
    {
        // Copies the VARIANTs bit for bit, without duplicating strings, so the BSTRs in args are
        // the same ones that the loop below frees. {7, " -2 "} travels as {" -2 ", 7}.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params{reversed.data(), nullptr, static_cast<uint32_t>(reversed.size()), 0};
        DISPID named = DISPID_PROPERTYPUT;
        // COM passes the value of a property put as a named argument with DISPID_PROPERTYPUT. The
        // flags are compared whole, so a combination with other bits would not add the name. The
        // variable named lives until Invoke has returned.
        if (flags == DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
        }
        HRESULT hr = object_->Invoke(id, IID_IUnknown, 0, flags, &params, result, exception, arg_error);
        // Invoke leaves the arguments to its caller, so they are cleared whether it succeeded or
        // not. Clearing a VT_BYREF one does not touch the variable it points to.
        for (VARIANT& v : reversed)
            VariantClear(&v);
        return hr;
    }

    ComPtr<RegisteredCalc> object_;
    TypeLibraryRegistration registration_{kCalcLib};
};

VARIANT i4(int32_t value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// The result owns a new BSTR. As an argument of call() it is freed there; anywhere else it needs a
// VariantClear.
VARIANT text(const char* value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = bstr_from_ansi(value);
    return v;
}

TEST_F(Dispatch, NamesInAnyCase)
{
    EXPECT_EQ(id_of(u"Add"), 1);
    EXPECT_EQ(id_of(u"ADD"), 1);
    EXPECT_EQ(id_of(u"scale"), 2);
    EXPECT_EQ(id_of(u"nAmE"), 3);

    OLECHAR* unknown[] = {const_cast<OLECHAR*>(u"Subtract")};
    DISPID id = 0;
    // One unknown name fails the call and still writes DISPID_UNKNOWN over the 0 set above.
    EXPECT_EQ(object_->GetIDsOfNames(IID_IUnknown, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    OLECHAR* with_parameter[] = {const_cast<OLECHAR*>(u"Add"), const_cast<OLECHAR*>(u"a")};
    DISPID ids[2] = {};
    // The description lists no parameter names, so "a" cannot be found. The member before it is
    // resolved all the same: each name has its own slot in ids, while the result reports that one
    // is missing.
    EXPECT_EQ(object_->GetIDsOfNames(IID_IUnknown, with_parameter, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);

    uint32_t count = 0;
    EXPECT_EQ(object_->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(object_->GetTypeInfo(1, 0, info.put()), DISP_E_BADINDEX);
    ASSERT_EQ(object_->GetTypeInfo(0, 0, info.put()), S_OK);
    EXPECT_STREQ(info->GetInterfaceInfo().name, "ICalc");
}

TEST_F(Dispatch, InvokeConvertsArgumentsAndReturnsTheResult)
{
    VARIANT result;
    VariantInit(&result);
    // Arguments travel last first: 7 - 2 would show a swap.
    ASSERT_EQ(call(1, DISPATCH_METHOD, {i4(7), text(" -2 ")}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    // The text is trimmed and converted to the I4 that Add declares: 7 + -2 = 5.
    EXPECT_EQ(result.lVal, 5);

    // An I4 fills a short parameter.
    ASSERT_EQ(call(2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {i4(3), text("1.5")}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_R8);
    // 3 * 1.5 is exact in binary, so comparing doubles with EXPECT_EQ is sound here.
    EXPECT_EQ(result.dblVal, 4.5);

    ASSERT_EQ(call(3, DISPATCH_PROPERTYPUT, {text("renamed")}, nullptr), S_OK);
    ASSERT_EQ(call(3, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(bstr_view(result.bstrVal), u"renamed");

    // A VARIANT parameter takes the argument as it stands.
    ASSERT_EQ(call(5, DISPATCH_METHOD, {i4(1)}, &result), S_OK);
    EXPECT_EQ(bstr_view(result.bstrVal), u"type 3");

    // An out-parameter is written where its by-reference argument points.
    int32_t whole = 0;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    ref.byref = &whole;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R8;
    value.dblVal = 2.25;
    // Two arguments serve three parameters, since the last one is the return value. 2.25 splits
    // into 2, written to whole through ref, and 0.25 in result.
    ASSERT_EQ(call(6, DISPATCH_METHOD, {value, ref}, &result), S_OK);
    EXPECT_EQ(whole, 2);
    EXPECT_EQ(result.dblVal, 0.25);
    VariantClear(&result);
}

TEST_F(Dispatch, WrongCallsGetClearResults)
{
    VARIANT result;
    VariantInit(&result);
    struct Case {
        const char* what;
        DISPID id;
        uint16_t flags;
        std::vector<VARIANT> args;
        HRESULT expected;
        // Index of the refused argument in the reversed array, so with two arguments the first in
        // reading order has index 1. 77 is what the loop sets beforehand and means that Invoke did
        // not write an index.
        uint32_t arg_error;
    } cases[] = {
        {"unknown member", 99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, 77},
        {"a put of a method", 1, DISPATCH_PROPERTYPUT, {i4(1)}, DISP_E_MEMBERNOTFOUND, 77},
        {"too few", 1, DISPATCH_METHOD, {i4(1)}, DISP_E_BADPARAMCOUNT, 77},
        {"too many", 1, DISPATCH_METHOD, {i4(1), i4(2), i4(3)}, DISP_E_BADPARAMCOUNT, 77},
        // The first argument in reading order is the last in the array.
        {"second is no number", 1, DISPATCH_METHOD, {i4(1), text("two")}, DISP_E_TYPEMISMATCH, 0},
        {"first is no number", 1, DISPATCH_METHOD, {text("one"), i4(2)}, DISP_E_TYPEMISMATCH, 1},
        {"short overflows", 2, DISPATCH_METHOD, {i4(70000), i4(1)}, DISP_E_TYPEMISMATCH, 1},
        {"out without a reference", 6, DISPATCH_METHOD, {i4(1), i4(1)}, DISP_E_TYPEMISMATCH, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t arg_error = 77;
        // Each case can run only once: call() frees the BSTRs to which c.args still points
        // afterwards.
        EXPECT_EQ(call(c.id, c.flags, c.args, &result, &arg_error), c.expected);
        EXPECT_EQ(arg_error, c.arg_error);
        EXPECT_EQ(result.vt, VT_EMPTY);
    }
    // Packed by hand because call() names nothing but the value of a put. One argument is also too
    // few for Add, so the expected result shows that names are refused before arguments are
    // counted.
    DISPID named = 5;
    DISPPARAMS with_name{nullptr, &named, 0, 1};
    VARIANT arg = i4(1);
    with_name.rgvarg = &arg;
    with_name.cArgs = 1;
    EXPECT_EQ(object_->Invoke(1, IID_IUnknown, 0, DISPATCH_METHOD, &with_name, &result, nullptr, nullptr),
              DISP_E_NONAMEDARGS);
    EXPECT_EQ(object_->Invoke(1, IID_IUnknown, 0, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr),
              E_INVALIDARG);
}

TEST_F(Dispatch, AFailureBecomesAnException)
{
    EXCEPINFO exception{};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(call(4, DISPATCH_METHOD, {i4(1)}, &result, nullptr, &exception), DISP_E_EXCEPTION);
    // DISP_E_EXCEPTION is the answer of Invoke itself; the HRESULT the method returned travels in
    // scode.
    EXPECT_EQ(exception.scode, E_FAIL);
    EXPECT_EQ(bstr_view(exception.bstrSource), u"Calc");
    EXPECT_EQ(bstr_view(exception.bstrDescription), u"the calculator is out of paper");
    // Frees the strings before the structure is used again, since the next call writes new
    // pointers into it.
    clear_excepinfo(&exception);
    // Without error information: the interface and the result's text.
    ASSERT_EQ(call(4, DISPATCH_METHOD, {i4(0)}, &result, nullptr, &exception), DISP_E_EXCEPTION);
    // Getting the interface name here also shows that the ErrorInfo of the first call was used up
    // and does not leak into the second.
    EXPECT_EQ(bstr_view(exception.bstrSource), u"ICalc");
    EXPECT_EQ(bstr_view(exception.bstrDescription), u"Unspecified error");
    clear_excepinfo(&exception);
    // A caller that passes no EXCEPINFO still learns that the method failed.
    EXPECT_EQ(call(4, DISPATCH_METHOD, {i4(0)}, &result), DISP_E_EXCEPTION);
}

// Does without the Dispatch fixture, whose registration_ would keep kCalcLib registered while the
// last part needs to see it absent.
TEST(DispatchWithoutLibrary, AnswersAsTheObjectChose)
{
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    OLECHAR* names[] = {const_cast<OLECHAR*>(u"Add")};
    DISPID id = 0;
    uint32_t count = 0;
    ComPtr<ITypeInfo> info;

    auto plain = make_com<Calc<kMissingLib, WithoutLibrary::NotImplemented>>();
    EXPECT_EQ(plain->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(plain->GetTypeInfo(0, 0, info.put()), E_NOTIMPL);
    EXPECT_EQ(plain->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id), E_NOTIMPL);
    EXPECT_EQ(plain->Invoke(1, IID_IUnknown, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), E_NOTIMPL);

    auto loader = make_com<Calc<kMissingLib, WithoutLibrary::LoaderError>>();
    // With LoaderError the object still claims one type description; the failure appears only when
    // that description is needed.
    EXPECT_EQ(loader->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(loader->GetTypeInfo(0, 0, info.put()), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(loader->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(loader->Invoke(1, IID_IUnknown, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
              TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(loader->GetTypeInfoCount(nullptr), E_POINTER);

    // A library registered later serves objects made after it.
    EXPECT_FALSE(type_library_registered(kCalcLibId));
    {
        // The block limits the registration. On leaving it, served goes first and the registration
        // after it, in reverse order of construction.
        TypeLibraryRegistration registration(kCalcLib);
        EXPECT_TRUE(type_library_registered(kCalcLibId));
        auto served = make_com<Calc<kCalcLib, WithoutLibrary::NotImplemented>>();
        EXPECT_EQ(served->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id), S_OK);
    }
    EXPECT_FALSE(type_library_registered(kCalcLibId));
}

TEST_F(Dispatch, RemoteObjectAndIdentity)
{
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(object_.query(&dispatch), S_OK);
    // IDispatch is a base of ICalc, so the query must return the ICalc face itself and not a
    // separate dispatch object.
    EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<void*>(static_cast<ICalc*>(object_.get())));
    ComPtr<IRemoteObject> remote;
    ASSERT_EQ(object_.query(&remote), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(remote->GetClassName(&name), S_OK);
    EXPECT_EQ(bstr_view(name), u"CCalc");
    // GetClassID stores a new pointer in the same variable, so the first string has to be freed
    // before that.
    SysFreeString(name);
    ASSERT_EQ(remote->GetClassID(&name), S_OK);
    EXPECT_EQ(bstr_view(name), u"{6A3C0001-1111-4222-8333-000000000001}");
    SysFreeString(name);
    EXPECT_EQ(remote->GetClassName(nullptr), E_POINTER);
    EXPECT_EQ(remote->GetClassID(nullptr), E_POINTER);

    // IRemoteObject's own description calls it by name.
    OLECHAR* names[] = {const_cast<OLECHAR*>(u"getclassname")};
    DISPID id = 0;
    // These functions take the description directly, so no type library has to be registered for
    // IRemoteObject.
    ASSERT_EQ(dispatch_ids_of_names(interface_info<IRemoteObject>(), names, 1, &id), S_OK);
    EXPECT_EQ(id, 0x65);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(dispatch_invoke(interface_info<IRemoteObject>(), remote.get(), id, DISPATCH_METHOD, &none, &result,
                              nullptr, nullptr),
              S_OK);
    EXPECT_EQ(bstr_view(result.bstrVal), u"CCalc");
    VariantClear(&result);
}

}  // namespace
