/*
 * Binds a client to a property map and mirrors the map's content in a local cache. Attaching drops
 * the old map, takes hold of the new object, asks it for DIPropertyMap and reads everything once;
 * later changes made to the map by others do not reach the cache. Writes go to the map and then to
 * the cache, and detaching gives the map away and leaves the client empty.
 */
#include "shell/remote/property_map_client.h"

#include "shell/remote/property_map_object.h"
#include "shell/remote/safe_array_variant.h"

namespace vq::shell {

using namespace vq::platform;

CPropertyMapClient::CPropertyMapClient()
{
    link_property_map_class();
    check_hr(co_create_instance(CLSID_PropertyMapObject, nullptr, CLSCTX_ALL, DIPropertyMap::iid, map_.put_void()));
}

CPropertyMapClient::CPropertyMapClient(IUnknown* object, bool add_ref)
{
    Attach(object, add_ref);
}

CPropertyMapClient::~CPropertyMapClient()
{
    Release();
}

void CPropertyMapClient::Attach(IUnknown* object, bool add_ref)
{
    Release();
    if (!object)
        raise_com_error(E_INVALIDARG);
    // The reference is owned before anything can fail, so when the query or the load raises, it is
    // still released later by this client's members.
    source_ = add_ref ? ComPtr<IUnknown>(object) : ComPtr<IUnknown>::attach(object);
    check_hr(source_.query(&map_));
    LoadPropertyMapCache(map_.get(), cache);
}

void CPropertyMapClient::SetValue(const CBStr& name, const VARIANT& value)
{
    // Copied before the map is called, so a copy that fails leaves both the map and the cache as
    // they were.
    ComVariant copy(value);
    check_hr(map_ ? map_->SetValue(name.GetBSTR(), copy.get()) : E_POINTER);
    cache[name] = std::move(copy);
}

void CPropertyMapClient::DetachDispatch(IDispatch** dispatch)
{
    if (!dispatch)
        raise_com_error(E_INVALIDARG);
    if (!map_) {
        *dispatch = nullptr;
        return;
    }
    // The caller's reference is taken before Release drops the client's own, which keeps the map
    // alive in between. If the query fails, the raise skips Release and the client stays attached.
    check_hr(map_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch)));
    Release();
}

void CPropertyMapClient::Release()
{
    cache.clear();
    source_.reset();
    map_.reset();
}

void LoadPropertyMapCache(DIPropertyMap* map, CPropertyMapClient::Cache& cache)
{
    cache.clear();
    if (!map)
        raise_com_error(E_INVALIDARG);
    CSafeArrayVariant names, values;
    ComPtr<IFastPropertyMap> fast;
    if (succeeded(ComPtr<DIPropertyMap>(map).query(&fast))) {
        HRESULT hr = fast->GetAll(names.receive(), values.receive());
        fast.reset();
        check_hr(hr);
    } else {
        check_hr(map->GetNames(names.receive()));
        // The names just received are handed back as the question, so value i belongs to name i
        // even if the map changed between the two calls.
        check_hr(map->GetValues(names.get(), values.receive()));
    }
    int32_t count = names.GetCount();
    // Names and values are paired by position only, so unequal lengths cannot be matched up.
    if (values.GetCount() != count)
        raise_com_error(E_INVALIDARG);
    // Elements are read as VARIANTs: an array of anything else is refused before a read.
    for (CSafeArrayVariant* array : {&names, &values}) {
        VARTYPE vt = VT_EMPTY;
        check_hr(SafeArrayGetVartype(array->array(), &vt));
        if (vt != VT_VARIANT)
            raise_com_error(DISP_E_BADVARTYPE);
    }
    int32_t name_lower = 0, value_lower = 0;
    names.GetLowerBound(1, &name_lower);
    values.GetLowerBound(1, &value_lower);
    // Each array counts from its own lower bound: with names from 0 and values from 1, pair 2 is
    // names[2] and values[3].
    for (int32_t i = 0; i < count; ++i) {
        ComVariant name, value;
        int32_t name_index = name_lower + i, value_index = value_lower + i;
        names.GetElement(&name_index, name.receive());
        values.GetElement(&value_index, value.receive());
        CBStr key = name.vt() == VT_BSTR ? CBStr(name.get().bstrVal, true) : CBStr(name.get());
        cache[key] = std::move(value);
    }
}

}  // namespace vq::shell
