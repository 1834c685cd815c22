/*
 * Keeps one reference-counted client per process and uses it to create configuration server
 * objects on the client's current host. Create and GetInstance hand out references under g_lock,
 * and the last Release deletes the client under the same lock. Each lookup makes a fresh server
 * object through CreateOnConfigHost, asks it one question and lets it go. Failures travel as
 * exceptions raised by Check, so what is held across a call sits in owning types or is freed
 * before the check.
 */
#include "shell/remote/config_server_client.h"

#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "shell/remote/safe_array_variant.h"

namespace vq::shell {

using platform::ComPtr;
using platform::HRESULT;
using platform::IDispatch;
using platform::IUnknown;

namespace {

constexpr const char* kClientSource = "ConfigServerClient";
constexpr HRESULT kInvalidData = platform::make_hresult(0x8007000D);

// Reports a failing call with the line it was made on, and raises it.
void Check(HRESULT hr, int line)
{
    if (platform::failed(hr))
        platform::throw_com_error(hr, kClientSource, line);
}

// Owns a BSTR for the length of a call. A temporary lives to the end of the full expression, so
// Text(key).get() stays valid while the server call runs. Copying is deleted because two owners
// would free the same string.
class Text {
public:
    explicit Text(const std::string& text) : b_(platform::bstr_from_ansi(text)) {}
    ~Text() { platform::SysFreeString(b_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    platform::BSTR get() const { return b_; }

private:
    platform::BSTR b_;
};

std::mutex g_lock;
CConfigServerClient* g_client = nullptr;

}  // namespace

ComPtr<IUnknown> CreateOnConfigHost(const std::string& host, const platform::CLSID& clsid, const platform::IID& iid)
{
    // server.pwszName points into this string, so it has to live until the creation call returns.
    const std::u16string name = platform::ansi_to_wide(host);
    platform::COSERVERINFO server{};
    server.pwszName = name.c_str();
    platform::MULTI_QI qi{&iid, nullptr, platform::S_OK};
    const HRESULT hr = platform::co_create_instance_ex(clsid, nullptr, kConfigServerContext,
                                                      host.empty() ? nullptr : &server, 1, &qi);
    // Two results count: the call itself can succeed while the one interface asked for reports its
    // own failure in qi.hr.
    Check(platform::failed(hr) ? hr : qi.hr, __LINE__);
    // Takes over the reference the call returned, without adding another.
    return ComPtr<IUnknown>::attach(qi.pItf);
}

CConfigServerClient* CConfigServerClient::Create(const std::string& serverHost)
{
    std::lock_guard guard(g_lock);
    if (!g_client) {
        g_client = new (std::nothrow) CConfigServerClient(serverHost);
        if (!g_client)
            return nullptr;
    } else {
        // g_lock is already held here, so the order is g_lock first, then hostLock_. The new host
        // applies to objects created from now on; those already made stay where they are.
        std::lock_guard host(g_client->hostLock_);
        g_client->host_ = serverHost;
    }
    // The count starts at 0, so a fresh client leaves here with 1, the caller's own reference.
    g_client->AddRef();
    return g_client;
}

CConfigServerClient* CConfigServerClient::GetInstance()
{
    std::lock_guard guard(g_lock);
    // Adding the reference under g_lock keeps Release from deleting the client between the test
    // and the count.
    if (g_client)
        g_client->AddRef();
    return g_client;
}

// Takes no lock, so a caller outside g_lock must already hold a reference.
long CConfigServerClient::AddRef() { return ++references_; }

long CConfigServerClient::Release()
{
    // Covers both the decrement and the delete, so GetInstance sees either a client that still has
    // references or null. The lock is not a member and outlives the object.
    std::lock_guard guard(g_lock);
    const long count = --references_;
    if (count == 0) {
        if (g_client == this)
            g_client = nullptr;
        delete this;
    }
    return count;
}

std::string CConfigServerClient::GetServerHost()
{
    std::lock_guard host(hostLock_);
    return host_;
}

ComPtr<IUnknown> CConfigServerClient::CreateServerObject(const platform::CLSID& clsid, const platform::IID& iid)
{
    return CreateOnConfigHost(GetServerHost(), clsid, iid);
}

// Casts without asking the object, which is right only when it was created with T's own interface
// id; each Create call below must name the same interface twice. The reference moves along
// unchanged.
template <class T>
static ComPtr<T> As(ComPtr<IUnknown> object)
{
    return ComPtr<T>::attach(static_cast<T*>(object.detach()));
}

ComPtr<DIMapAccess> CConfigServerClient::CreateTypeMap()
{
    return As<DIMapAccess>(CreateServerObject(CLSID_ConfigTypeMap, DIMapAccess::iid));
}

ComPtr<DIMapAccess> CConfigServerClient::CreateObjectMap()
{
    return As<DIMapAccess>(CreateServerObject(CLSID_ConfigObjectDirectory, DIMapAccess::iid));
}

ComPtr<DIEntitySearch> CConfigServerClient::CreateEntitySearch()
{
    // The same class as in CreateObjectMap, asked for its search interface; each call makes
    // another object.
    return As<DIEntitySearch>(CreateServerObject(CLSID_ConfigObjectDirectory, DIEntitySearch::iid));
}

ComPtr<DIAdvisory> CConfigServerClient::CreateAdvisory()
{
    return As<DIAdvisory>(CreateServerObject(CLSID_ConfigServer, DIAdvisory::iid));
}

ComPtr<IDispatch> CConfigServerClient::LookupType(const std::string& key)
{
    ComPtr<DIMapAccess> map = CreateTypeMap();
    ComPtr<IDispatch> type;
    Check(map->Lookup(Text(key).get(), type.put()), __LINE__);
    return type;
}

ComPtr<IDispatch> CConfigServerClient::LookupObject(const std::string& key)
{
    ComPtr<DIMapAccess> map = CreateObjectMap();
    ComPtr<IDispatch> object;
    Check(map->Lookup(Text(key).get(), object.put()), __LINE__);
    return object;
}

ComPtr<IDispatch> CConfigServerClient::GetTypeByIID(const platform::IID& iid)
{
    // The key is the id as text in braces, so IID_ConfigItemType is looked up as
    // {F4BAD931-F4BF-11D1-A225-0060973AEA19}.
    return LookupType(platform::guid_to_string(iid));
}

ComPtr<IDispatch> CConfigServerClient::FindFirstEntity(const std::string& name, ComPtr<IDispatch> type)
{
    ComPtr<DIEntitySearch> search = CreateEntitySearch();
    CSafeArrayVariant found;
    Check(search->Search(Text(name).get(), type.get(), -1, found.receive()), __LINE__);
    // An empty variant means no match, while an array without elements is a malformed answer; the
    // two raise different errors.
    if (found.get().vt == platform::VT_EMPTY)
        Check(platform::E_FAIL, __LINE__);
    if (!found.array())
        Check(platform::E_POINTER, __LINE__);
    const int32_t count = found.GetCount();
    if (count < 1)
        Check(platform::E_POINTER, __LINE__);
    if (count > 1)
        Check(kInvalidData, __LINE__);
    int32_t first = 0;
    // The array need not start at 0, so the first element is fetched at its real lower bound.
    found.GetLowerBound(1, &first);
    platform::VARIANT element;
    platform::VariantInit(&element);
    found.GetElement(&first, &element);
    ComPtr<IDispatch> entity;
    // Stays in place when the element is not an object pointer, so that case fails the check
    // below.
    HRESULT hr = platform::E_POINTER;
    if ((element.vt == platform::VT_DISPATCH || element.vt == platform::VT_UNKNOWN) && element.punkVal)
        hr = element.punkVal->QueryInterface(platform::IID_IDispatch, entity.put_void());
    // The query has added its own reference by now. Clearing before the check also keeps a raised
    // error from leaking the element.
    platform::VariantClear(&element);
    if (platform::failed(hr) || !entity)
        Check(platform::E_POINTER, __LINE__);
    return entity;
}

ComPtr<IDispatch> CConfigServerClient::FindEntity(const std::string& name, const platform::IID& iid)
{
    return FindFirstEntity(name, GetTypeByIID(iid));
}

// Tests each item before going below it. If start holds A, which is not recognised but contains a
// recognised B, and then a recognised C, the result is B's name. An item that is no DIType has no
// children and ends the recursion.
std::string CConfigServerClient::FindDescendantName(DIType* type, IUnknown* start)
{
    ComPtr<DIType> node;
    if (!start || platform::failed(start->QueryInterface(DIType::iid, node.put_void())) || !node)
        return {};
    CSafeArrayVariant items;
    Check(node->Items(items.receive()), __LINE__);
    if (!items.array())
        return {};
    // These starting bounds describe an empty range, so the loop does not run if the calls leave
    // them alone.
    int32_t lower = 0, upper = -1;
    items.GetLowerBound(1, &lower);
    items.GetUpperBound(1, &upper);
    for (int32_t i = lower; i <= upper; ++i) {
        platform::VARIANT element;
        platform::VariantInit(&element);
        items.GetElement(&i, &element);
        ComPtr<IDispatch> item;
        if ((element.vt == platform::VT_DISPATCH || element.vt == platform::VT_UNKNOWN) && element.punkVal)
            element.punkVal->QueryInterface(platform::IID_IDispatch, item.put_void());
        platform::VariantClear(&element);
        if (!item)
            continue;
        platform::VARIANT_BOOL recognised = platform::VARIANT_FALSE;
        Check(type->Recognizes(item.get(), &recognised), __LINE__);
        if (recognised == platform::VARIANT_TRUE) {
            ComPtr<DIEntity> entity;
            Check(item->QueryInterface(DIEntity::iid, entity.put_void()), __LINE__);
            platform::BSTR name = nullptr;
            Check(entity->Name(&name), __LINE__);
            std::string text = name ? platform::wide_to_ansi(platform::bstr_view(name)) : std::string();
            platform::SysFreeString(name);
            return text;
        }
        std::string below = FindDescendantName(type, item.get());
        // Empty means nothing was found below this item, so the search moves on to the next one.
        if (!below.empty())
            return below;
    }
    return {};
}

std::string CConfigServerClient::GetEntityItems(IUnknown* entity)
{
    // The item type is fetched from the server on each call and then serves as the test for the
    // walk below the entity.
    ComPtr<IDispatch> found = GetTypeByIID(IID_ConfigItemType);
    ComPtr<DIType> type;
    Check(found->QueryInterface(DIType::iid, type.put_void()), __LINE__);
    return FindDescendantName(type.get(), entity);
}

}  // namespace vq::shell
