// The property map object, its client and the safe-array access.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "shell/remote/property_map_client.h"
#include "shell/remote/property_map_object.h"
#include "shell/remote/safe_array_variant.h"
#include "shell/remote/tests/xml_test_support.h"

namespace vq::shell {
namespace {

using namespace vq::platform;
using namespace vq::shell::test;

namespace fs = std::filesystem;

// A VT_ARRAY | VT_VARIANT vector of copies of `elements`.
ComVariant vector_of(const std::vector<ComVariant>& elements)
{
    // The vector has one dimension and lower bound 0, so element i sits at index i. An empty
    // `elements` gives an array of zero elements, which is still an array and not a missing one.
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(elements.size()));
    for (size_t i = 0; i < elements.size(); ++i) {
        auto index = static_cast<int32_t>(i);
        EXPECT_EQ(SafeArrayPutElement(array, &index, &elements[i].get()), S_OK);
    }
    ComVariant v;
    // Type and pointer together hand the array to the variant, so this function must not destroy
    // it.
    v.get().vt = VT_ARRAY | VT_VARIANT;
    v.get().parray = array;
    return v;
}

// The type number comes first, so values that read alike still differ: the integer 7 gives "3:7"
// and the string "7" gives "8:7".
std::string as_text(const VARIANT& value)
{
    ComVariant text;
    // A value with no string form is reported by its type number, so a comparison shows it instead
    // of stopping here.
    if (failed(VariantChangeType(text.receive(), &value, 0, VT_BSTR)))
        return "<vt " + std::to_string(value.vt) + ">";
    return std::to_string(value.vt) + ":" + ansi(text);
}

// Lines come in the cache's own iteration order, so comparing them with a list checks order as
// well as content.
std::vector<std::string> cache_lines(const CPropertyMapClient::Cache& cache)
{
    std::vector<std::string> lines;
    for (const auto& [name, value] : cache)
        lines.push_back(ansi(name) + "=" + as_text(value.get()));
    return lines;
}

// A map that answers with fixed arrays and counts what it is asked.
class FakeMap final
    : public ObjectBase<FakeMap, DispatchImpl<DIPropertyMap, kPropertyMapLibrary, WithoutLibrary::LoaderError>,
                        IFastPropertyMap> {
public:
    FakeMap(bool fast, std::vector<ComVariant> names, std::vector<ComVariant> values)
        : fast_(fast), names_(std::move(names)), values_(std::move(values))
    {
    }
    IUnknown* find_interface(const IID& iid)
    {
        // The class implements IFastPropertyMap either way; refusing it here is what makes a
        // client take the path of GetNames followed by GetValues.
        if (!fast_ && iid == IFastPropertyMap::iid)
            return nullptr;
        return ObjectBase::find_interface(iid);
    }

    HRESULT GetValue(BSTR, VARIANT*) override
    {
        // Counted although it fails, so a test can prove that loading does not fetch values name
        // by name.
        ++one_value_calls;
        return E_NOTIMPL;
    }
    HRESULT Exists(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetValue(BSTR, const VARIANT&) override
    {
        ++set_value_calls;
        return set_value_result;
    }
    HRESULT Remove(BSTR) override { return E_NOTIMPL; }
    HRESULT RemoveAll() override { return E_NOTIMPL; }
    HRESULT get_Count(int32_t*) override { return E_NOTIMPL; }
    HRESULT GetValues(const VARIANT& names, VARIANT* values) override
    {
        ++get_values_calls;
        // Checks only that an array of variants with as many elements as there are names came in,
        // not what the names are. The type is tested first because `parray` means something only
        // for an array.
        names_passed = names.vt == (VT_ARRAY | VT_VARIANT) && names.parray->rgsabound[0].cElements == names_.size();
        *values = vector_of(values_).detach();
        return S_OK;
    }
    HRESULT GetNames(VARIANT* names) override
    {
        ++get_names_calls;
        *names = vector_of(names_).detach();
        return S_OK;
    }
    HRESULT SetAll(const VARIANT&, const VARIANT&) override { return E_NOTIMPL; }
    HRESULT GetAll(VARIANT* names, VARIANT* values) override
    {
        ++get_all_calls;
        *names = vector_of(names_).detach();
        *values = vector_of(values_).detach();
        return S_OK;
    }
    HRESULT GetCount(int32_t*) override { return E_NOTIMPL; }

    int one_value_calls = 0, set_value_calls = 0, get_values_calls = 0, get_names_calls = 0, get_all_calls = 0;
    bool names_passed = false;
    // A test sets this to an error to see what a client does when the write to the map fails.
    HRESULT set_value_result = S_OK;

private:
    bool fast_;
    std::vector<ComVariant> names_, values_;
};

// Gives each test a registry file of its own and COM started in the multithreaded apartment, and
// takes both away afterwards.
class PropertyMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time out of each other's folder;
        // tests within one process reuse the name, one after another.
        dir_ = fs::temp_directory_path() / ("vq_property_map_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        ::setenv("VQ_REGISTRY", (dir_ / "registry.db").c_str(), 1);
        ASSERT_TRUE(succeeded(co_initialize_ex(nullptr, COINIT_MULTITHREADED)));
    }
    void TearDown() override
    {
        // COM is shut down before the folder that holds its registry is deleted.
        co_uninitialize();
        fs::remove_all(dir_);
    }

    // An object of the class holding `entries`, made with or without IFastPropertyMap.
    ComPtr<IUnknown> object(bool fast, const std::vector<std::pair<const char*, ComVariant>>& entries)
    {
        ComPtr<PropertyMapObject> made = make_com<PropertyMapObject>(fast);
        for (const auto& [name, value] : entries) {
            CBStr key(name);
            EXPECT_EQ(made->SetValue(key.GetBSTR(), value), S_OK);
        }
        // Callers get a bare IUnknown, so whoever uses the object has to query for the interfaces
        // it offers. The returned reference keeps the object alive once `made` goes.
        ComPtr<IUnknown> unknown;
        EXPECT_EQ(made.query(&unknown), S_OK);
        return unknown;
    }

    fs::path dir_;
};

TEST_F(PropertyMap, ClassIsFoundByActivation)
{
    ComPtr<DIPropertyMap> map;
    ASSERT_EQ(co_create_instance(CLSID_PropertyMapObject, nullptr, CLSCTX_ALL, DIPropertyMap::iid, map.put_void()),
              S_OK);
    ComPtr<IFastPropertyMap> fast;
    EXPECT_EQ(map.query(&fast), S_OK);

    // By name through IDispatch, from the interface's description.
    OLECHAR* names[] = {const_cast<OLECHAR*>(u"SetValue")};
    DISPID id = 0;
    ASSERT_EQ(map->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 3);
    VARIANT args[2];  // last first
    // Invoke takes arguments in reverse, so the value 7 is args[0] and the name is args[1].
    // Detached variants no longer free themselves, hence the two VariantClear calls after the
    // call.
    args[0] = i4(7).detach();
    args[1] = text("Copies").detach();
    DISPPARAMS params{args, nullptr, 2, 0};
    ASSERT_EQ(map->Invoke(id, IID_IUnknown, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    VariantClear(&args[0]);
    VariantClear(&args[1]);
    ComVariant value;
    // Reading through the interface itself shows that the late-bound call reached the same object
    // with its arguments in the right order.
    ASSERT_EQ(map->GetValue(CBStr("Copies").GetBSTR(), value.receive()), S_OK);
    EXPECT_EQ(value.get().lVal, 7);
}

TEST_F(PropertyMap, InterfaceTablesPlaceTheMethodsInTheirSlots)
{
    const InterfaceInfo& map = interface_info<DIPropertyMap>();
    // After IDispatch's seven slots: SetValue third, GetValues seventh, GetNames eighth.
    EXPECT_EQ(find_method(map, u"SetValue")->slot, 9);
    EXPECT_EQ(find_method(map, u"GetValues")->slot, 13);
    EXPECT_EQ(find_method(map, u"GetNames")->slot, 14);
    EXPECT_TRUE(map.dual);
    const InterfaceInfo& fast = interface_info<IFastPropertyMap>();
    const MethodInfo* get_all = find_method(fast, u"GetAll");
    ASSERT_NE(get_all, nullptr);
    EXPECT_EQ(get_all->slot, 4);  // second after IUnknown's three

    // A call through the table, as a remote stub makes it.
    ComPtr<IUnknown> unknown = object(true, {{"a", i4(1)}});
    ComPtr<IFastPropertyMap> face;
    ASSERT_EQ(unknown.query(&face), S_OK);
    VARIANT args[2];
    for (VARIANT& v : args) {
        VariantInit(&v);
        v.vt = VT_VARIANT;
    }
    ASSERT_EQ(get_all->call(face.get(), args), S_OK);
    // Both wrappers are read after the raw variants are cleared, so they must hold copies of the
    // arrays and not borrow them.
    CSafeArrayVariant names(args[0]), values(args[1]);
    VariantClear(&args[0]);
    VariantClear(&args[1]);
    EXPECT_EQ(names.GetCount(), 1);
    EXPECT_EQ(values.GetCount(), 1);
}

TEST_F(PropertyMap, ObjectOrdersNamesByUtf16Units)
{
    ComPtr<IUnknown> unknown =
        object(false, {{"b", i4(1)}, {"a", i4(2)}, {"B", i4(3)}, {"\xef\xbc\xa1", i4(4)}, {"\xf0\x90\x90\x80", i4(5)}});
    CPropertyMapClient client(unknown.get(), true);
    // Capitals sort before small letters. The four-byte UTF-8 name is a surrogate pair in UTF-16,
    // its first unit between D800 and DBFF, while the three-byte name starting with ef is a single
    // unit of F000 or more. The pair therefore comes first, though order by UTF-8 bytes would put
    // it last.
    EXPECT_EQ(cache_lines(client.cache),
              (std::vector<std::string>{"B=3:3", "a=3:2", "b=3:1", "\xf0\x90\x90\x80=3:5", "\xef\xbc\xa1=3:4"}));
}

TEST_F(PropertyMap, FastAndTwoCallLoadingGiveTheSameCache)
{
    std::vector<std::pair<const char*, ComVariant>> entries = {
        {"JobID", text("J-1")}, {"CopyCount", i4(2)}, {"Ratio", ComVariant::from_r4(0.5f)},
        {"Done", ComVariant::from_bool(true)}, {"Empty", ComVariant()}};
    // The temporary pointer lets go of its object at the end of this statement, so the client has
    // to add its own reference, as `true` asks.
    CPropertyMapClient fast(object(true, entries).get(), true);
    CPropertyMapClient slow(object(false, entries).get(), true);
    EXPECT_EQ(cache_lines(fast.cache), cache_lines(slow.cache));
    EXPECT_EQ(fast.cache.size(), 5u);

    // One call with IFastPropertyMap, two without, never one per name.
    std::vector<ComVariant> names = {text("a"), text("b")}, values = {i4(1), i4(2)};
    ComPtr<FakeMap> with = make_com<FakeMap>(true, names, values);
    ComPtr<FakeMap> without = make_com<FakeMap>(false, names, values);
    // The fake reaches IUnknown through two bases, so the cast picks one. It does not grant the
    // fast interface: the client still has to query for it, and `without` refuses.
    CPropertyMapClient a(static_cast<IFastPropertyMap*>(with.get()), true);
    CPropertyMapClient b(static_cast<IFastPropertyMap*>(without.get()), true);
    EXPECT_EQ(cache_lines(a.cache), cache_lines(b.cache));
    EXPECT_EQ(with->get_all_calls, 1);
    EXPECT_EQ(with->get_names_calls + with->get_values_calls + with->one_value_calls, 0);
    EXPECT_EQ(without->get_names_calls, 1);
    EXPECT_EQ(without->get_values_calls, 1);
    EXPECT_TRUE(without->names_passed);
    EXPECT_EQ(without->get_all_calls + without->one_value_calls, 0);
}

TEST_F(PropertyMap, UnequalCountsAreRefused)
{
    ComPtr<FakeMap> map = make_com<FakeMap>(false, std::vector<ComVariant>{text("a"), text("b"), text("c")},
                                            std::vector<ComVariant>{i4(1), i4(2)});
    CPropertyMapClient client;
    // Three names against two values fail as a whole; the pairs that would have matched are not
    // kept either.
    EXPECT_EQ(raised([&] { client.Attach(static_cast<IFastPropertyMap*>(map.get()), true); }), E_INVALIDARG);
    EXPECT_TRUE(client.cache.empty());
}

TEST_F(PropertyMap, NamesThatAreNoStringsAndRepeatedNames)
{
    ComPtr<FakeMap> map = make_com<FakeMap>(true, std::vector<ComVariant>{i4(42), text("x"), text("x")},
                                            std::vector<ComVariant>{text("answer"), i4(1), i4(2)});
    CPropertyMapClient client(static_cast<IFastPropertyMap*>(map.get()), true);
    // The integer name 42 becomes the string "42", and of the two entries named "x" the later one,
    // 2, wins.
    EXPECT_EQ(cache_lines(client.cache), (std::vector<std::string>{"42=8:answer", "x=3:2"}));
}

TEST_F(PropertyMap, SetValueWritesThroughThenCaches)
{
    CPropertyMapClient client;
    EXPECT_TRUE(client.cache.empty());
    // Nothing has been attached, yet the writes need a target: the client supplies a map itself,
    // which DetachDispatch below hands out with both values in it.
    client.SetValue("Status", i4(5));
    client.SetValue("Status", i4(6));
    client.SetValue("JobID", text("J"));
    EXPECT_EQ(cache_lines(client.cache), (std::vector<std::string>{"JobID=8:J", "Status=3:6"}));
    ComPtr<IDispatch> handed;
    client.DetachDispatch(handed.put());
    CPropertyMapClient reader(handed.get(), true);
    EXPECT_EQ(cache_lines(reader.cache), (std::vector<std::string>{"JobID=8:J", "Status=3:6"}));

    ComPtr<FakeMap> failing = make_com<FakeMap>(true, std::vector<ComVariant>{}, std::vector<ComVariant>{});
    failing->set_value_result = RPC_E_DISCONNECTED;
    CPropertyMapClient client2(static_cast<IFastPropertyMap*>(failing.get()), true);
    // The map is written before the cache, so a failed write leaves the cache without the value
    // and the two cannot disagree.
    EXPECT_EQ(raised([&] { client2.SetValue("Status", i4(1)); }), RPC_E_DISCONNECTED);
    EXPECT_TRUE(client2.cache.empty());
}

TEST_F(PropertyMap, LookupOfAMissingNameAddsToTheCacheOnly)
{
    ComPtr<IUnknown> unknown = object(true, {{"a", i4(1)}});
    CPropertyMapClient client(unknown.get(), true);
    // Subscripting inserts an empty entry for an unknown name, so the cache grows to 2 while the
    // object still counts 1. Use a search that does not insert if the cache must stay as loaded.
    EXPECT_EQ(client.cache["missing"].vt(), VT_EMPTY);
    EXPECT_EQ(client.cache.size(), 2u);
    ComPtr<IFastPropertyMap> fast;
    ASSERT_EQ(unknown.query(&fast), S_OK);
    int32_t count = 0;
    ASSERT_EQ(fast->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1);
}

TEST_F(PropertyMap, DetachDispatch)
{
    CPropertyMapClient client;
    client.Release();
    // A non-null start value, never dereferenced, so the check below proves that detaching with
    // nothing attached writes null.
    IDispatch* out = reinterpret_cast<IDispatch*>(&client);
    client.DetachDispatch(&out);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(raised([&] { client.DetachDispatch(nullptr); }), E_INVALIDARG);

    ComPtr<IUnknown> unknown = object(true, {{"a", i4(1)}});
    client.Attach(unknown.get(), true);
    ComPtr<IDispatch> handed;
    client.DetachDispatch(handed.put());
    ComPtr<IUnknown> same;
    ASSERT_EQ(handed.query(&same), S_OK);
    // COM identity is compared through IUnknown, the one interface whose pointer must be the same
    // for every query on an object.
    EXPECT_EQ(same, unknown);
    EXPECT_TRUE(client.cache.empty());
    client.DetachDispatch(&out);
    EXPECT_EQ(out, nullptr);
}

TEST_F(PropertyMap, AttachTakesOrAddsAReference)
{
    ComPtr<PropertyMapObject> made = make_com<PropertyMapObject>();
    EXPECT_EQ(made->ref_count(), 1u);
    {
        CPropertyMapClient client(static_cast<IFastPropertyMap*>(made.get()), true);
        // At least 2, not exactly 2, because a client may hold more than one reference while
        // attached; what counts is that all are gone afterwards.
        EXPECT_GE(made->ref_count(), 2u);
    }
    EXPECT_EQ(made->ref_count(), 1u);
    made->AddRef();  // the reference the client takes over
    {
        // With `false` no reference is added: the count is 2 from the AddRef above, and the
        // client's end brings it back to 1.
        CPropertyMapClient client(static_cast<IFastPropertyMap*>(made.get()), false);
    }
    EXPECT_EQ(made->ref_count(), 1u);
    CPropertyMapClient client(static_cast<IFastPropertyMap*>(made.get()), true);
    EXPECT_EQ(raised([&] { client.Attach(nullptr, true); }), E_INVALIDARG);
    // The client is still in scope, so the count of 1 shows that even a refused Attach has let go
    // of the earlier map.
    EXPECT_EQ(made->ref_count(), 1u);
    CPropertyMapClient::Cache cache;
    EXPECT_EQ(raised([&] { LoadPropertyMapCache(nullptr, cache); }), E_INVALIDARG);
}

TEST_F(PropertyMap, SafeArrayVariant)
{
    CSafeArrayVariant array(vector_of({i4(10), i4(11), i4(12), i4(13), i4(14)}));
    EXPECT_EQ(array.GetCount(), 5);
    int32_t lower = -1, upper = -1;
    EXPECT_EQ(array.GetLowerBound(1, &lower), S_OK);
    EXPECT_EQ(array.GetUpperBound(1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 4);
    int32_t index = 3;
    ComVariant element;
    EXPECT_EQ(array.GetElement(&index, element.receive()), S_OK);
    EXPECT_EQ(element.get().lVal, 13);
    // One past the upper bound of 4.
    index = 5;
    EXPECT_EQ(raised([&] { array.GetElement(&index, element.receive()); }), DISP_E_BADINDEX);
    // Dimensions are numbered from 1 and a vector has just one, so 2 is refused.
    EXPECT_EQ(raised([&] { array.GetLowerBound(2, &lower); }), DISP_E_BADINDEX);
    {
        array.Lock();
        // The guard takes over the lock made above and adds none: the count is 1 inside the block
        // and 0 after it.
        CSafeArrayLock guard(&array);
        EXPECT_EQ(array.get().parray->cLocks, 1u);
    }
    EXPECT_EQ(array.get().parray->cLocks, 0u);
    CSafeArrayLock nothing(nullptr);

    CSafeArrayVariant empty(vector_of({}));
    // An array without elements counts 0, while a variant that holds no array raises an error.
    EXPECT_EQ(empty.GetCount(), 0);
    CSafeArrayVariant not_an_array(i4(1));
    EXPECT_EQ(raised([&] { not_an_array.GetCount(); }), E_INVALIDARG);
    EXPECT_EQ(raised([&] { not_an_array.Lock(); }), E_INVALIDARG);
}

}  // namespace
}  // namespace vq::shell
