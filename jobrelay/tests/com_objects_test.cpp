/*
 * Tests the naming service, the naming registry object and the type library's tables, on objects
 * activated through COM and on objects made directly. The fixture sets up the type library and the
 * classes; the calls then end in the process-wide Registry, which carries its bindings from one
 * test to the next unless it is emptied. One test leaves the fixture out to see IDispatch refuse,
 * and the last one compares the interface tables entry by entry.
 */
#include <gtest/gtest.h>

#include "jobrelay/class_objects.h"
#include "jobrelay/moniker_names.h"
#include "jobrelay/naming_registry.h"
#include "jobrelay/ns_access.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "published_object.h"

namespace vq::jobrelay {
namespace {

using namespace vq::platform;
using test::kControllerClass;
using test::PublishedObject;

// Frees its BSTR at the end of the scope. Out-parameters write straight into `p`, which would lose
// a string already there, so a result goes into a Bstr that starts null.
struct Bstr {
    BSTR p = nullptr;
    explicit Bstr(std::string_view text) : p(bstr_from_ansi(text)) {}
    Bstr() = default;
    ~Bstr() { SysFreeString(p); }
    std::string text() const { return wide_to_ansi(bstr_view(p)); }
};

// Expects a one-dimensional array of VARIANTs and does not check for it. An element that is not a
// string becomes "?", which fails the comparison instead of reading the wrong member of the union.
std::vector<std::string> names_of(const VARIANT& v)
{
    std::vector<std::string> names;
    auto* e = static_cast<VARIANT*>(v.parray->pvData);
    for (uint32_t i = 0; i < v.parray->rgsabound[0].cElements; ++i)
        names.push_back(e[i].vt == VT_BSTR ? wide_to_ansi(bstr_view(e[i].bstrVal)) : "?");
    return names;
}

// The broker's classes served through COM, the type library registered, the process's
// registry emptied after each test.
class BrokerObjects : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(classes_.register_all(), S_OK); }
    void TearDown() override
    {
        Registry::instance().unbind_all();
        // A test's hook may hold references to its local variables, so it must not outlive the
        // test.
        Registry::instance().set_quit_hook(nullptr);
    }

    ComPtr<INsAccess> ns_access()
    {
        ComPtr<INsAccess> access;
        EXPECT_EQ(co_create_instance(CLSID_CNsAccess, nullptr, CLSCTX_SERVER, INsAccess::iid, access.put_void()), S_OK);
        return access;
    }

    // Members are destroyed in reverse order, so library_ outlives classes_.
    TypeLibraryRegistration library_{JOBRELAYLib};
    ClassObjects classes_;
};

TEST_F(BrokerObjects, BindAnswersSFalseThenAlreadyExists)
{
    auto access = ns_access();
    ComPtr<IUnknown> object(static_cast<IRemoteObject*>(new PublishedObject("CRipConfig", kControllerClass)));
    Bstr name("clsid:4CD65235-3396-11D1-ACD8-00A024C8B4B4:!@press-7!RipConfig");
    // Starts as a non-null value, so the null expected below proves that Bind wrote to it.
    IUnknown* node = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(access->Bind(name.p, object.get(), &node), S_FALSE);
    EXPECT_EQ(node, nullptr);
    // A taken name is refused even for the very same object; Rebind accepts it.
    EXPECT_EQ(access->Bind(name.p, object.get(), &node), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(access->Rebind(name.p, object.get(), &node), S_OK);

    ComPtr<IUnknown> found;
    ASSERT_EQ(access->FindObject(name.p, found.put()), S_OK);
    // Asked for through IID_IUnknown, because only that pointer is sure to be equal for one
    // object; `object` came from a cast to IRemoteObject.
    ComPtr<IUnknown> identity;
    object->QueryInterface(IID_IUnknown, identity.put_void());
    EXPECT_EQ(found, identity);
    Bstr other("other");
    EXPECT_EQ(access->FindObject(other.p, found.put()), STG_E_FILENOTFOUND);
    EXPECT_EQ(access->Unbind(other.p), STG_E_FILENOTFOUND);

    EXPECT_EQ(access->RootNode(found.put()), E_NOTIMPL);
    EXPECT_EQ(access->FindNode(name.p, found.put()), E_NOTIMPL);

    // Only objects that can be called by name are published.
    class Plain final : public ObjectBase<Plain, IUnknown> {};
    ComPtr<IUnknown> plain(new Plain);
    // "other" is still unbound, so the refusal comes from the object and not from the name.
    EXPECT_EQ(access->Bind(other.p, plain.get(), &node), E_NOINTERFACE);
    EXPECT_EQ(access->Rebind(other.p, plain.get(), &node), E_NOINTERFACE);
}

TEST_F(BrokerObjects, ListRightAfterStartHoldsTheRegistryOnly)
{
    // Start-up binds the registry's own entry.
    ComPtr<IUnknown> entry;
    ASSERT_EQ(co_create_instance(CLSID_CNamingRegistry, nullptr, CLSCTX_SERVER, IID_IUnknown, entry.put_void()), S_OK);
    // No entry is bound yet, so rebind first makes one itself and then puts this object in its
    // place. The name still occurs once, and the list below has one element.
    ASSERT_EQ(Registry::instance().rebind(naming_registry_entry_name(), entry.get()), S_OK);

    ComPtr<INamingRegistry> registry;
    ASSERT_EQ(entry.query(&registry), S_OK);
    VARIANT names;
    ASSERT_EQ(registry->ListBoundObjects(&names), S_OK);
    EXPECT_EQ(names.vt, VT_ARRAY | VT_VARIANT);
    // Starts at -1, so the 0 expected below must come from the call.
    int32_t low = -1;
    SafeArrayGetLBound(names.parray, 1, &low);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(names_of(names), (std::vector<std::string>{naming_registry_entry_name()}));
    VariantClear(&names);
    EXPECT_EQ(registry->ListBoundObjects(nullptr), E_POINTER);
}

TEST_F(BrokerObjects, PublishingAndWithdrawingThroughNsAccessEndsTheBroker)
{
    int quits = 0;
    Registry::instance().set_quit_hook([&] { ++quits; });
    auto access = ns_access();
    ComPtr<IUnknown> object(static_cast<IRemoteObject*>(new PublishedObject("CRipControllerShell", kControllerClass)));
    Bstr name("clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!@press-7!RipControllerShell");
    IUnknown* node = nullptr;
    ASSERT_EQ(access->Rebind(name.p, object.get(), &node), S_OK);
    // One is the shell's name, the other the registry's own entry, which rebind added by itself.
    EXPECT_EQ(Registry::instance().list().size(), 2u);
    ASSERT_EQ(access->Unbind(name.p), S_OK);
    // Unbinding the shell's name left only the entry published, so unbind emptied the list, entry
    // included, and then ran the hook.
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(Registry::instance().list().empty());
}

TEST_F(BrokerObjects, NamingRegistryAnswers)
{
    // Made directly and not activated, yet it answers from the process-wide Registry, as the "cfg"
    // lookup shows.
    auto registry = make_com<CNamingRegistry>();
    Bstr text;
    ASSERT_EQ(registry->GetClassName(&text.p), S_OK);
    EXPECT_EQ(text.text(), "CNamingRegistry");
    Bstr id;
    ASSERT_EQ(registry->GetClassID(&id.p), S_OK);
    EXPECT_EQ(id.text(), "{D4078B05-2470-11D1-8AD7-00C04FD7C077}");
    EXPECT_EQ(registry->GetClassName(nullptr), E_POINTER);
    EXPECT_EQ(registry->GetClassID(nullptr), E_POINTER);

    ComPtr<IUnknown> object(static_cast<IRemoteObject*>(new PublishedObject("CRipConfig", kControllerClass)));
    Registry::instance().rebind("cfg", object.get());
    Bstr alias("cfg"), missing("nothing");
    Bstr class_name;
    ASSERT_EQ(registry->GetRemoteClassName(alias.p, &class_name.p), S_OK);
    EXPECT_EQ(class_name.text(), "CRipConfig");
    Bstr none;
    EXPECT_EQ(registry->GetRemoteClassName(missing.p, &none.p), STG_E_FILENOTFOUND);
    // The failed call left the out-parameter null, so `none` can be passed again without losing a
    // string.
    EXPECT_EQ(none.p, nullptr);
    EXPECT_EQ(registry->GetRemoteClassName(nullptr, &none.p), E_POINTER);
    EXPECT_EQ(registry->GetRemoteClassName(alias.p, nullptr), E_POINTER);

    // Answers for the interfaces it implements only.
    ComPtr<INsAccess> access;
    EXPECT_EQ(registry.query(&access), E_NOINTERFACE);
}

TEST_F(BrokerObjects, CallsByNameGoThroughTheTypeLibrary)
{
    ComPtr<IDispatch> dispatch;
    auto registry = make_com<CNamingRegistry>();
    ASSERT_EQ(registry.query(&dispatch), S_OK);
    uint32_t count = 0;
    ASSERT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    // The count above is 1, so index 0 is the only valid one.
    EXPECT_EQ(dispatch->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    ASSERT_EQ(dispatch->GetTypeInfo(0, 0, &info), S_OK);
    // GetTypeInfo hands over a reference that the caller has to release.
    info->Release();

    // GetIDsOfNames takes pointers to non-const characters, so the name needs a writable buffer
    // and cannot be passed as a literal.
    std::u16string method = u"ListBoundObjects";
    OLECHAR* names[] = {method.data()};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_IUnknown, names, 1, 2048, &id), S_OK);
    EXPECT_EQ(id, 2);
    // The object is bound into the very list it reports. The entry comes first in the result below
    // because rebind adds it before it appends "x".
    Registry::instance().rebind("x", dispatch.get());
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(dispatch->Invoke(id, IID_IUnknown, 2048, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(names_of(result), (std::vector<std::string>{naming_registry_entry_name(), "x"}));
    VariantClear(&result);
}

// Without the fixture there is no `library_` to describe the interfaces, so the four IDispatch
// methods are expected to answer E_NOTIMPL for both classes.
TEST(BrokerObjectsWithoutLibrary, DispatchIsNotImplemented)
{
    auto registry = make_com<CNamingRegistry>();
    auto access = make_com<CNsAccess>();
    for (IDispatch* d : {static_cast<IDispatch*>(registry.get()), static_cast<IDispatch*>(access.get())}) {
        uint32_t count = 0;
        EXPECT_EQ(d->GetTypeInfoCount(&count), E_NOTIMPL);
        ITypeInfo* info = nullptr;
        EXPECT_EQ(d->GetTypeInfo(0, 0, &info), E_NOTIMPL);
        std::u16string method = u"Unbind";
        OLECHAR* names[] = {method.data()};
        DISPID id = 0;
        EXPECT_EQ(d->GetIDsOfNames(IID_IUnknown, names, 1, 2048, &id), E_NOTIMPL);
        // 6 is the id of Unbind in INsAccess. With null parameters, the refusal has to come before
        // they are used.
        EXPECT_EQ(d->Invoke(6, IID_IUnknown, 2048, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    }
}

// `slot` is the method's place in the vtable, counted from 0 and including the inherited methods.
struct Row {
    const char* name;
    DISPID id;
    uint16_t slot;
};

struct Described {
    const InterfaceInfo* info;
    const char* iid;
    bool dual;
    const InterfaceInfo* base;
    std::vector<Row> methods;
};

// IUnknown takes slots 0 to 2, so a plain interface starts at 3; a dual one also has IDispatch's
// four methods and starts at 7. IRemoteAccessProfile builds on IObjectState, which ends at slot
// 10, so its own method has slot 11. The order of the rows matters, as row i is checked against
// interface i.
TEST(JobrelayLib, DescribesEveryInterfaceInLibraryOrder)
{
    EXPECT_EQ(guid_to_string(JOBRELAYLib.libid), "{D4078AFA-2470-11D1-8AD7-00C04FD7C077}");
    EXPECT_EQ(JOBRELAYLib.major, 1);
    EXPECT_EQ(JOBRELAYLib.minor, 0);
    EXPECT_STREQ(JOBRELAYLib.name, "Jobrelay 1.0 Type Library");
    const Described expected[] = {
        {&interface_info<IObjectStateSink>(), "{D4078AFD-2470-11D1-8AD7-00C04FD7C077}", false, nullptr,
         {{"OnStateChange", 1, 3}}},
        {&interface_info<IRemoteStub>(), "{D4078AFC-2470-11D1-8AD7-00C04FD7C077}", false, nullptr,
         {{"SetRemoteClassName", 1, 3},
          {"GetRemoteClassName", 2, 4},
          {"SetRemoteObjectName", 3, 5},
          {"GetRemoteObjectName", 4, 6},
          {"SetSessionID", 5, 7},
          {"GetSessionID", 6, 8}}},
        {&interface_info<INamingRegistry>(), "{D4078B01-2470-11D1-8AD7-00C04FD7C077}", true, nullptr,
         {{"GetRemoteClassName", 1, 7}, {"ListBoundObjects", 2, 8}}},
        {&interface_info<IRemoteObject>(), "{D4078B03-2470-11D1-8AD7-00C04FD7C077}", false, nullptr,
         {{"GetClassName", 101, 3}, {"GetClassID", 102, 4}}},
        {&interface_info<INsAccess>(), "{D4078B02-2470-11D1-8AD7-00C04FD7C077}", true, nullptr,
         {{"RootNode", 1, 7},
          {"FindNode", 2, 8},
          {"FindObject", 3, 9},
          {"Bind", 4, 10},
          {"Rebind", 5, 11},
          {"Unbind", 6, 12}}},
        {&interface_info<IRemoteAccessProfile>(), "{D4078B0D-2470-11D1-8AD7-00C04FD7C077}", true,
         &interface_info<IObjectState>(), {{"SetAccessProperties", 1, 11}}},
        {&interface_info<IObjectState>(), "{D4078AFE-2470-11D1-8AD7-00C04FD7C077}", true, nullptr,
         {{"GetPropertyNames", 111, 7}, {"GetProperties", 112, 8}, {"Advise", 113, 9}, {"Unadvise", 114, 10}}},
        {&interface_info<IRemoteAccess>(), "{D4078B10-2470-11D1-8AD7-00C04FD7C077}", true, nullptr,
         {{"LogOn", 1, 7},
          {"LogOff", 2, 8},
          {"GetProductList", 3, 9},
          {"GetProductAccessProfile", 4, 10},
          {"GetUserList", 5, 11},
          {"GetUserAccessProfile", 6, 12}}},
    };
    // An ASSERT and not an EXPECT, because the loop uses one index for both lists and must not run
    // past the shorter one.
    ASSERT_EQ(JOBRELAYLib.interfaces.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Described& e = expected[i];
        const InterfaceInfo* info = JOBRELAYLib.interfaces[i];
        // Compares addresses: the library has to list the very object that interface_info returns,
        // not an equal copy.
        EXPECT_EQ(info, e.info) << i;
        EXPECT_EQ(guid_to_string(info->iid), e.iid) << info->name;
        EXPECT_EQ(info->dual, e.dual) << info->name;
        EXPECT_EQ(info->base, e.base) << info->name;
        ASSERT_EQ(info->methods.size(), e.methods.size()) << info->name;
        for (size_t m = 0; m < e.methods.size(); ++m) {
            EXPECT_STREQ(info->methods[m].name, e.methods[m].name) << info->name;
            EXPECT_EQ(info->methods[m].id, e.methods[m].id) << e.methods[m].name;
            EXPECT_EQ(info->methods[m].slot, e.methods[m].slot) << e.methods[m].name;
        }
    }
    // The loop covers interfaces only, so these class ids are checked by themselves.
    EXPECT_EQ(guid_to_string(CLSID_CObjectStateSink), "{D4078B00-2470-11D1-8AD7-00C04FD7C077}");
    EXPECT_EQ(guid_to_string(CLSID_CNsAccess), "{D4078B0A-2470-11D1-8AD7-00C04FD7C077}");
    EXPECT_EQ(guid_to_string(CLSID_CRemoteAccessProfile), "{D4078B28-2470-11D1-8AD7-00C04FD7C077}");
    EXPECT_EQ(guid_to_string(CLSID_CRemoteAccess), "{D4078B2D-2470-11D1-8AD7-00C04FD7C077}");
}

}  // namespace
}  // namespace vq::jobrelay
