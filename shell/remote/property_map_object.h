// PropertyMapObject: the shell's own property map, an in-process class that answers
// DIPropertyMap and IFastPropertyMap. It is registered for activation by class id while
// the program runs. Names are ordered by their UTF-16 code units, case-sensitive.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "shell/remote/com_variant.h"
#include "shell/remote/property_map.h"

namespace vq::shell {

class PropertyMapObject final
    : public platform::ObjectBase<PropertyMapObject,
                                  platform::DispatchImpl<DIPropertyMap, kPropertyMapLibrary,
                                                         platform::WithoutLibrary::LoaderError>,
                                  IFastPropertyMap> {
public:
    // Without `with_fast` the object does not answer IFastPropertyMap, as older maps do not.
    explicit PropertyMapObject(bool with_fast = true) : with_fast_(with_fast) {}

    platform::IUnknown* find_interface(const platform::IID& iid);

    platform::HRESULT GetValue(platform::BSTR name, platform::VARIANT* value) override;
    platform::HRESULT Exists(platform::BSTR name, platform::VARIANT_BOOL* present) override;
    platform::HRESULT SetValue(platform::BSTR name, const platform::VARIANT& value) override;
    platform::HRESULT Remove(platform::BSTR name) override;
    platform::HRESULT RemoveAll() override;
    platform::HRESULT get_Count(int32_t* count) override;
    platform::HRESULT GetValues(const platform::VARIANT& names, platform::VARIANT* values) override;
    platform::HRESULT GetNames(platform::VARIANT* names) override;

    platform::HRESULT SetAll(const platform::VARIANT& names, const platform::VARIANT& values) override;
    platform::HRESULT GetAll(platform::VARIANT* names, platform::VARIANT* values) override;
    platform::HRESULT GetCount(int32_t* count) override;

private:
    using Map = std::map<std::u16string, ComVariant>;

    platform::HRESULT NamesLocked(platform::VARIANT* names);

    const bool with_fast_;
    std::mutex lock_;
    Map values_;
};

// Nothing to do at run time: the class registers itself when the program starts. Code
// that makes the class by its id calls this so that a static link keeps the registration.
void link_property_map_class();

}  // namespace vq::shell
