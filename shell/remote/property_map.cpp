/*
 * Describes the two property map interfaces as data: for each method its name, member id, table
 * slot and parameter types. Both descriptions are then gathered in one type library, whose
 * initialisation calls the two functions and keeps the addresses they return. The entries repeat
 * the declarations in the header, so the two must change together.
 */
#include "shell/remote/property_map.h"

using namespace vq::platform;
using vq::shell::DIPropertyMap;
using vq::shell::IFastPropertyMap;

// DIPropertyMap's own methods follow IDispatch's seven slots; IFastPropertyMap's follow
// IUnknown's three. Remote calls find their slots and parameters here.
template <>
const InterfaceInfo& vq::platform::interface_info<DIPropertyMap>()
{
    // Slots count from zero, so the seven IDispatch methods take 0 to 6 and GetValue, with member
    // id 1, sits in slot 7; GetNames, with id 8, in slot 14. A method inserted in the class moves
    // those declared after it, and their slots here must move too.
    static const InterfaceInfo info{
        DIPropertyMap::iid,
        "DIPropertyMap",
        nullptr,
        true,
        {
            method<&DIPropertyMap::GetValue>("GetValue", 1, 7, {in(VT_BSTR), retval(VT_VARIANT)}),
            method<&DIPropertyMap::Exists>("Exists", 2, 8, {in(VT_BSTR), retval(VT_BOOL)}),
            method<&DIPropertyMap::SetValue>("SetValue", 3, 9, {in(VT_BSTR), in(VT_VARIANT)}),
            method<&DIPropertyMap::Remove>("Remove", 4, 10, {in(VT_BSTR)}),
            method<&DIPropertyMap::RemoveAll>("RemoveAll", 5, 11, {}),
            method<&DIPropertyMap::get_Count>("Count", 6, 12, {retval(VT_I4)}, MemberKind::Get),
            method<&DIPropertyMap::GetValues>("GetValues", 7, 13, {in(VT_VARIANT), retval(VT_VARIANT)}),
            method<&DIPropertyMap::GetNames>("GetNames", 8, 14, {retval(VT_VARIANT)}),
        }};
    return info;
}

template <>
const InterfaceInfo& vq::platform::interface_info<IFastPropertyMap>()
{
    // Three IUnknown slots come first, so id 1 is slot 3. GetAll has two results, hence two out
    // parameters and no retval.
    static const InterfaceInfo info{
        IFastPropertyMap::iid,
        "IFastPropertyMap",
        nullptr,
        false,
        {
            method<&IFastPropertyMap::SetAll>("SetAll", 1, 3, {in(VT_VARIANT), in(VT_VARIANT)}),
            method<&IFastPropertyMap::GetAll>("GetAll", 2, 4, {out(VT_VARIANT), out(VT_VARIANT)}),
            method<&IFastPropertyMap::GetCount>("GetCount", 3, 5, {retval(VT_I4)}),
        }};
    return info;
}

namespace vq::shell {

// {9E1C2A40-5B7D-4E21-9C3A-6F0B8D2E4A11}
const TypeLibrary kPropertyMapLibrary{{0x9E1C2A40, 0x5B7D, 0x4E21, {0x9C, 0x3A, 0x6F, 0x0B, 0x8D, 0x2E, 0x4A, 0x11}},
                                      "PropertyMapLib",
                                      1,
                                      0,
                                      {&interface_info<DIPropertyMap>(), &interface_info<IFastPropertyMap>()}};

}  // namespace vq::shell
