// CPropertyMapClient: the shell's client of a property map. It attaches to a map it is
// given, or makes its own, keeps a local cache of every name and value, writes values
// through to the map, and hands the map out again as IDispatch. Every failed COM call is
// raised as platform::ComError; nothing is caught inside.
#pragma once

#include <map>

#include "shell/base/bstr_string.h"
#include "shell/remote/com_variant.h"
#include "shell/remote/property_map.h"

namespace vq::shell {

class CPropertyMapClient {
public:
    // Names in the order of their UTF-16 code units. Callers read it directly; a lookup
    // with operator[] adds an empty entry here only, never to the map.
    using Cache = std::map<CBStr, ComVariant, BStrLess>;

    // Makes a new PropertyMapObject; its cache starts empty.
    CPropertyMapClient();
    // Attaches to `object` (see Attach).
    CPropertyMapClient(platform::IUnknown* object, bool add_ref);
    CPropertyMapClient(const CPropertyMapClient&) = delete;
    CPropertyMapClient& operator=(const CPropertyMapClient&) = delete;
    virtual ~CPropertyMapClient();

    // Release, then holds `object` (taking over the caller's reference unless `add_ref`)
    // and fills the cache from it. A null object raises E_INVALIDARG.
    void Attach(platform::IUnknown* object, bool add_ref);
    // Writes through to the map first; the cache changes only when that succeeded.
    void SetValue(const CBStr& name, const platform::VARIANT& value);
    // Hands the map out as IDispatch (the caller owns the reference) and lets go of it;
    // without a map, *dispatch becomes null and nothing changes.
    void DetachDispatch(platform::IDispatch** dispatch);
    // Empties the cache and lets go of the map.
    void Release();

    Cache cache;

private:
    platform::ComPtr<platform::IUnknown> source_;
    platform::ComPtr<DIPropertyMap> map_;
};

// Fills `cache` from `map`: one GetAll when the map answers IFastPropertyMap, else GetNames
// then GetValues. Names that are not strings are entered under their text; of a repeated
// name the last value wins. Failures are raised, leaving what was read so far.
void LoadPropertyMapCache(DIPropertyMap* map, CPropertyMapClient::Cache& cache);

}  // namespace vq::shell
