/*
 * Describes the control to COM automation and to the registry. The interface table ties each
 * automation name and DISPID to a method of _Dtintscope; TINTSCOPELib points at that table, and a
 * static object registers the library while the module's globals are initialised. Separately, two
 * functions build the registry rows for the type library and for the classes, each once on its
 * first call, and hand out a reference to the kept script. The identifiers come from the header's
 * constants, but the version is also spelled out as text in the rows, so the two must change
 * together.
 */
#include "tintscope/tintscope_lib.h"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/com/guid.h"
#include "platform/registry.h"

namespace vq::platform {

// This specialisation has to stand before TINTSCOPELib, whose initialiser uses it. Each entry
// gives the name, the DISPID, the vtable slot, the parameters and, for properties, the accessor
// kind; a getter and its setter share name and DISPID but have separate slots.
template <>
const InterfaceInfo& interface_info<vq::tintscope::_Dtintscope>()
{
    using I = vq::tintscope::_Dtintscope;
    // Slots 0 to 6 belong to IUnknown (3) and IDispatch (4), so the interface's own methods start
    // at 7; 46 accessors and 15 methods end at 7 + 61 - 1 = 67. Slots must follow the declaration
    // order in the header, where Detail2Top precedes Detail1Top and SpotLayer4Color precedes
    // SpotLayer3Color. The negative DISPIDs are the standard ones for BackColor and AboutBox,
    // which containers look up by number.
    static const InterfaceInfo info{
        I::iid,
        "_Dtintscope",
        nullptr,
        false,
        {
            method<&I::get_ViewLeft>("ViewLeft", 1, 7, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_ViewLeft>("ViewLeft", 1, 8, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_ViewTop>("ViewTop", 2, 9, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_ViewTop>("ViewTop", 2, 10, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_Detail1Left>("Detail1Left", 3, 11, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_Detail1Left>("Detail1Left", 3, 12, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_Detail2Left>("Detail2Left", 4, 13, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_Detail2Left>("Detail2Left", 4, 14, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_Detail2Top>("Detail2Top", 5, 15, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_Detail2Top>("Detail2Top", 5, 16, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_Detail1Top>("Detail1Top", 6, 17, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_Detail1Top>("Detail1Top", 6, 18, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_DetailHeight>("DetailHeight", 7, 19, {retval(VT_I2)}, MemberKind::Get),
            method<&I::put_DetailHeight>("DetailHeight", 7, 20, {in(VT_I2)}, MemberKind::Put),
            method<&I::get_ViewWidth>("ViewWidth", 8, 21, {retval(VT_I2)}, MemberKind::Get),
            method<&I::put_ViewWidth>("ViewWidth", 8, 22, {in(VT_I2)}, MemberKind::Put),
            method<&I::get_DisplayMode>("DisplayMode", 9, 23, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_DisplayMode>("DisplayMode", 9, 24, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_ViewScaleMode>("ViewScaleMode", 10, 25, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_ViewScaleMode>("ViewScaleMode", 10, 26, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_BlackLayerColor>("BlackLayerColor", 11, 27, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_BlackLayerColor>("BlackLayerColor", 11, 28, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_CyanLayerColor>("CyanLayerColor", 12, 29, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_CyanLayerColor>("CyanLayerColor", 12, 30, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_MagentaLayerColor>("MagentaLayerColor", 13, 31, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_MagentaLayerColor>("MagentaLayerColor", 13, 32, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_YellowLayerColor>("YellowLayerColor", 14, 33, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_YellowLayerColor>("YellowLayerColor", 14, 34, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_SpotLayer1Color>("SpotLayer1Color", 15, 35, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_SpotLayer1Color>("SpotLayer1Color", 15, 36, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_SpotLayer2Color>("SpotLayer2Color", 16, 37, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_SpotLayer2Color>("SpotLayer2Color", 16, 38, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_SpotLayer4Color>("SpotLayer4Color", 17, 39, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_SpotLayer4Color>("SpotLayer4Color", 17, 40, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_SpotLayer3Color>("SpotLayer3Color", 18, 41, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_SpotLayer3Color>("SpotLayer3Color", 18, 42, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_ProductID>("ProductID", 19, 43, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_ProductID>("ProductID", 19, 44, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_BackColor>("BackColor", -501, 45, {retval(VT_I4)}, MemberKind::Get),
            method<&I::put_BackColor>("BackColor", -501, 46, {in(VT_I4)}, MemberKind::Put),
            method<&I::get_Negate>("Negate", 20, 47, {retval(VT_BOOL)}, MemberKind::Get),
            method<&I::put_Negate>("Negate", 20, 48, {in(VT_BOOL)}, MemberKind::Put),
            method<&I::get_InfoBar>("InfoBar", 21, 49, {retval(VT_BOOL)}, MemberKind::Get),
            method<&I::put_InfoBar>("InfoBar", 21, 50, {in(VT_BOOL)}, MemberKind::Put),
            method<&I::get_SpotColorPath>("SpotColorPath", 22, 51, {retval(VT_BSTR)}, MemberKind::Get),
            method<&I::put_SpotColorPath>("SpotColorPath", 22, 52, {in(VT_BSTR)}, MemberKind::Put),
            method<&I::DeleteAllLayers>("DeleteAllLayers", 23, 53, {}),
            method<&I::OpenByFileNames>("OpenByFileNames", 24, 54, {in(VT_BSTR), retval(VT_BOOL)}),
            method<&I::AddLayerByName>("AddLayerByName", 25, 55, {in(VT_BSTR), in(VT_I4), in(VT_I4), retval(VT_BOOL)}),
            method<&I::ArrangeLayers>("ArrangeLayers", 26, 56, {in(VT_I4), in(VT_VARIANT), retval(VT_BOOL)}),
            method<&I::GetEnableLayer>("GetEnableLayer", 27, 57, {in(VT_I4), retval(VT_BOOL)}),
            method<&I::SetEnableLayer>("SetEnableLayer", 28, 58, {in(VT_I4), in(VT_BOOL)}),
            method<&I::GetLayerColor>("GetLayerColor", 29, 59, {in(VT_I4), retval(VT_I4)}),
            method<&I::SetLayerColor>("SetLayerColor", 30, 60, {in(VT_I4), in(VT_I4)}),
            method<&I::GetLayerFileName>("GetLayerFileName", 31, 61, {in(VT_I4), in(VT_I4), retval(VT_BSTR)}),
            method<&I::SetLayerFileName>("SetLayerFileName", 32, 62, {in(VT_I4), in(VT_I4), in(VT_BSTR)}),
            method<&I::GetLayerName>("GetLayerName", 33, 63, {in(VT_I4), in(VT_I4), retval(VT_BSTR)}),
            method<&I::GetLayerMask>("GetLayerMask", 34, 64, {in(VT_I4), retval(VT_I4)}),
            method<&I::OpenByFileLayer>("OpenByFileLayer", 35, 65, {in(VT_BSTR), in(VT_BSTR), retval(VT_BOOL)}),
            method<&I::GetColorName>("GetColorName", 36, 66, {in(VT_I4), in(VT_I4), retval(VT_BSTR)}),
            method<&I::AboutBox>("AboutBox", -552, 67, {}),
        }};
    // The static outlives the call, so TINTSCOPELib can keep the address of what is returned here.
    return info;
}

}  // namespace vq::platform

namespace vq::tintscope {

using namespace vq::platform;

// The header's extern declaration gives this const external linkage; without it the name would be
// local to this source file. It must stay above type_library, because globals in one source file
// are initialised in the order of their definitions.
const TypeLibrary TINTSCOPELib{LIBID_TINTSCOPELib,
                               "tintscope ActiveX Control module",
                               kLibMajor,
                               kLibMinor,
                               {&interface_info<_Dtintscope>()}};

namespace {

// The descriptions serve IDispatch for as long as the code is loaded.
const TypeLibraryRegistration type_library{TINTSCOPELib};

// Appends one row. The strings are taken by value and moved in, so temporaries built by the
// callers aren't copied again. The type is REG_SZ unless the caller names another.
void Row(std::vector<RegistrationRow>& rows, std::string key, std::string name, std::string data,
         uint32_t type = REG_SZ)
{
    rows.push_back({std::move(key), std::move(name), std::move(data), type, true});
}

}  // namespace

// The lambda runs once, on the first call, and C++ makes that initialisation thread-safe. Callers
// share the one script by reference.
const RegistrationScript& TypeLibraryRows()
{
    static const RegistrationScript script([] {
        const std::string libid = guid_to_string(LIBID_TINTSCOPELib);
        // The version is part of the key, so it has to agree with kLibMajor and kLibMinor and with
        // the Version rows below.
        const std::string lib = "TypeLib\\" + libid + "\\1.2";
        std::vector<RegistrationRow> r;
        Row(r, lib, "", "tintscope ActiveX Control module");
        // The 0 is the language-neutral locale and win32 the platform whose library file is named.
        Row(r, lib + "\\0\\win32", "", "%MODULE%");
        // Flag 2 is LIBFLAG_FCONTROL: the library describes controls, so browsers meant for
        // nonvisual objects should leave it out.
        Row(r, lib + "\\FLAGS", "", "2");
        Row(r, lib + "\\HELPDIR", "", "");
        // Both pairs must deduce to the same type for the braced list to compile; the names decay
        // to const char*.
        for (const auto& [iid, name] :
             {std::pair{_Dtintscope::iid, "_Dtintscope"}, std::pair{DIID__DtintscopeEvents, "_DtintscopeEvents"}}) {
            const std::string key = "Interface\\" + guid_to_string(iid);
            Row(r, key, "", name);
            // This is OLE Automation's own proxy for dispatch interfaces, so calls between
            // apartments are marshalled without a proxy from this module.
            Row(r, key + "\\ProxyStubClsid32", "", "{00020420-0000-0000-C000-000000000046}");
            // The library id and the version together lead from the interface to the TypeLib key
            // above; a mismatch would leave the interface without its description.
            Row(r, key + "\\TypeLib", "", libid);
            Row(r, key + "\\TypeLib", "Version", "1.2");
        }
        return r;
    }());
    return script;
}

const RegistrationScript& ClassRows()
{
    static const RegistrationScript script([] {
        const std::string clsid = guid_to_string(CLSID_tintscope);
        const std::string key = "CLSID\\" + clsid;
        std::vector<RegistrationRow> r;
        Row(r, kProgId, "", "tintscope Control");
        // ProgID and class point at each other: this row serves lookup of the class by name, and
        // the ProgID row under the class serves the reverse.
        Row(r, std::string(kProgId) + "\\CLSID", "", clsid);
        Row(r, key, "", "tintscope Control");
        Row(r, key + "\\ProgID", "", kProgId);
        Row(r, key + "\\InprocServer32", "", "%MODULE%");
        // Apartment has COM create the object in the calling thread's single-threaded apartment,
        // which suits an object with a window, as windows are tied to their thread.
        Row(r, key + "\\InprocServer32", "ThreadingModel", "Apartment");
        // The presence of this key marks the class as a control, so the row has type REG_NONE
        // instead of the default.
        Row(r, key + "\\Control", "", "", REG_NONE);
        // The number after the comma is the resource id of the toolbox bitmap in the module.
        Row(r, key + "\\ToolboxBitmap32", "", "%MODULE%, 1");
        // This is the fallback for drawing aspects without a subkey of their own; the next row
        // covers aspect 1, the content aspect.
        Row(r, key + "\\MiscStatus", "", "0");
        // The OLEMISC bits as decimal text: recompose on resize 0x1, can't link inside 0x10,
        // inside out 0x80, activate when visible 0x100, simple frame 0x10000 and set client site
        // first 0x20000. Their sum is 196608 + 401 = 197009.
        Row(r, key + "\\MiscStatus\\1", "", "197009");  // 0x30191
        Row(r, key + "\\TypeLib", "", guid_to_string(LIBID_TINTSCOPELib));
        Row(r, key + "\\Version", "", "1.2");
        // The property pages are COM classes of their own, so they can be created by class id.
        // They get the ProgID and server rows, but none of the control's Control, MiscStatus or
        // TypeLib rows. A further page needs one more tuple here.
        for (const auto& [page, progId, typeName] :
             {std::tuple{CLSID_tintscopePropPage, "TINTSCOPE.tintscopePropPage.1", "tintscope Property Page"},
              std::tuple{CLSID_CLayerPpg, "TINTSCOPE.CLayerPpg", "tintscope Layer Property Page"}}) {
            const std::string pageKey = "CLSID\\" + guid_to_string(page);
            Row(r, progId, "", typeName);
            Row(r, std::string(progId) + "\\CLSID", "", guid_to_string(page));
            Row(r, pageKey, "", typeName);
            Row(r, pageKey + "\\ProgID", "", progId);
            Row(r, pageKey + "\\InprocServer32", "", "%MODULE%");
            // The pages make windows too, so they use the same threading model as the control.
            Row(r, pageKey + "\\InprocServer32", "ThreadingModel", "Apartment");
        }
        return r;
    }());
    return script;
}

}  // namespace vq::tintscope
