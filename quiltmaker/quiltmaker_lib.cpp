/*
 * Describes the stitcher's two COM interfaces, gathers the descriptions in a type library and
 * lists the registry rows of the class. Each interface_info specialization owns one static
 * description. The library object keeps pointers to both, and the file-local registration object
 * hands the library over while the module loads. The registry rows are separate from this: they
 * are built on the first call of StitcherRegistration and kept from then on. The ids, names and
 * version in the rows repeat those of the library, so the two have to change together.
 */
#include "quiltmaker/quiltmaker_lib.h"

#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/registry.h"

namespace vq::platform {

using vq::shell::DIStitcher;
using vq::shell::IStitcherProgress;

// An interface argument that arrives by name travels as VT_UNKNOWN.
template <>
struct dispatch_detail::Slot<IStitcherProgress*> : dispatch_detail::InterfaceSlot<IStitcherProgress> {
    using InterfaceSlot::InterfaceSlot;
};

// The specialization has to stand above the library object below, because that object's
// initializer calls it. The numbers 7 to 9 match the vtable places after the seven methods of
// IUnknown and IDispatch.
template <>
const InterfaceInfo& interface_info<DIStitcher>()
{
    // A function-local static is built once, on the first call, even with several threads calling.
    // Its address stays the same, which the library relies on when it stores a pointer to it.
    static const InterfaceInfo info{
        DIStitcher::iid,
        "DIStitcher",
        nullptr,
        true,
        {
            method<&DIStitcher::Stitch>("Stitch", 1, 7, {in(VT_BSTR), retval(VT_BSTR)}),
            method<&DIStitcher::Advise>("Advise", 2, 8, {in(VT_UNKNOWN), retval(VT_I4)}),
            method<&DIStitcher::Unadvise>("Unadvise", 3, 9, {in(VT_I4)}),
        }};
    return info;
}

template <>
const InterfaceInfo& interface_info<IStitcherProgress>()
{
    // The single method has place 3, directly after the three methods of IUnknown, whereas
    // DIStitcher starts at 7.
    static const InterfaceInfo info{IStitcherProgress::iid,
                                    "IStitcherProgress",
                                    nullptr,
                                    false,
                                    {
                                        method<&IStitcherProgress::OnProgress>("OnProgress", 1, 3,
                                                                               {in(VT_I4), in(VT_I4)}),
                                    }};
    return info;
}

}  // namespace vq::platform

namespace vq::quiltmaker {

using namespace vq::platform;

// Each & applies to the reference that the call returns, so initializing the library runs both
// functions and builds their descriptions first. The library must stay above type_library, as
// objects of one source file are initialized in the order they are defined.
const TypeLibrary QUILTMAKERLib{LIBID_QUILTMAKERLib,
                                "quiltmaker 1.0 Type Library",
                                1,
                                0,
                                {&interface_info<shell::DIStitcher>(), &interface_info<shell::IStitcherProgress>()}};

namespace {

// The descriptions serve IDispatch for as long as the code is loaded.
const TypeLibraryRegistration type_library{QUILTMAKERLib};

}  // namespace

const RegistrationScript& StitcherRegistration()
{
    static const RegistrationScript script([] {
        const std::string clsid = guid_to_string(shell::CLSID_Stitcher);
        const std::string libid = guid_to_string(LIBID_QUILTMAKERLib);
        const std::string key = "CLSID\\" + clsid;
        std::vector<RegistrationRow> r;
        // Rows go into the list in call order, so a parent key comes before its subkeys.
        auto row = [&](std::string k, std::string name, std::string data, uint32_t type = REG_SZ) {
            r.push_back({std::move(k), std::move(name), std::move(data), type, true});
        };
        // Both program names carry the CLSID, and the name without a version also points to the
        // versioned one through CurVer. A new version has to change CurVer and the ProgID row
        // under the class key as well.
        row("quiltmaker.Stitcher.1", "", "Stitcher Class");
        row("quiltmaker.Stitcher.1\\CLSID", "", clsid);
        row("quiltmaker.Stitcher", "", "Stitcher Class");
        row("quiltmaker.Stitcher\\CLSID", "", clsid);
        row("quiltmaker.Stitcher\\CurVer", "", "quiltmaker.Stitcher.1");
        row(key, "", "Stitcher Class");
        row(key + "\\ProgID", "", "quiltmaker.Stitcher.1");
        row(key + "\\VersionIndependentProgID", "", "quiltmaker.Stitcher");
        row(key + "\\Programmable", "", "", REG_NONE);
        row(key + "\\InprocServer32", "", "%MODULE%");
        row(key + "\\InprocServer32", "ThreadingModel", "Apartment");
        row(key + "\\TypeLib", "", libid);
        // The 1.0 in these paths is the library's major 1 and minor 0, and must agree with the
        // Version value of the interface rows.
        row("TypeLib\\" + libid + "\\1.0", "", "quiltmaker 1.0 Type Library");
        row("TypeLib\\" + libid + "\\1.0\\0\\win32", "", "%MODULE%");
        row("TypeLib\\" + libid + "\\1.0\\FLAGS", "", "0");
        // Each interface key leads back to the library by its id. An interface added to the
        // library needs an entry in this list too.
        for (const auto& [iid, name] : {std::pair{shell::DIStitcher::iid, "DIStitcher"},
                                        std::pair{shell::IStitcherProgress::iid, "IStitcherProgress"}}) {
            const std::string ik = "Interface\\" + guid_to_string(iid);
            row(ik, "", name);
            row(ik + "\\TypeLib", "", libid);
            row(ik + "\\TypeLib", "Version", "1.0");
        }
        return r;
    }());
    return script;
}

}  // namespace vq::quiltmaker
