/*
 * Builds the table of registry values that registers the broker with COM and hands out the same
 * script on each call. One helper appends rows in writing order, while a table of classes and a
 * table of interfaces drive the repeated groups. 4 application rows, 3 x 5 class rows, 5 type
 * library rows and 6 x 6 interface rows make up the 60. A class or interface added to its table
 * gets its whole group.
 */
#include "jobrelay/registration_rows.h"

#include <string>
#include <vector>

#include "jobrelay/jobrelay_lib.h"
#include "platform/com/guid.h"
#include "platform/registry.h"

namespace vq::jobrelay {

using namespace vq::platform;

namespace {

struct ClassRow {
    CLSID clsid;
    const char* prog_id;
};

struct InterfaceRow {
    IID iid;
    const char* name;
    const char* methods;
};

std::vector<RegistrationRow> rows()
{
    const std::string app_id = guid_to_string(detail::jobrelay_guid(0xD4078B2B));
    const std::string library = guid_to_string(LIBID_JOBRELAYLib);
    const std::string dispatch_proxy = "{00020424-0000-0000-C000-000000000046}";
    const ClassRow classes[] = {
        {CLSID_CObjectStateSink, "Jobrelay.ObjectStateSink"},
        {CLSID_CNamingRegistry, "Jobrelay.NamingRegistry"},
        {CLSID_CNsAccess, "Jobrelay.NsAccess"},
    };
    const InterfaceRow interfaces[] = {
        {IRemoteObject::iid, "IRemoteObject", "5"}, {IRemoteStub::iid, "IRemoteStub", "9"},
        {IObjectStateSink::iid, "IObjectStateSink", "4"}, {IObjectState::iid, "IObjectState", "11"},
        {INamingRegistry::iid, "INamingRegistry", "8"}, {INsAccess::iid, "INsAccess", "13"},
    };

    // Every row goes on unregistration: the values written beside a key's default go
    // with the key.
    std::vector<RegistrationRow> r;
    auto row = [&](std::string key, std::string name, std::string data, uint32_t type = REG_SZ) {
        r.push_back({std::move(key), std::move(name), std::move(data), type, true});
    };
    // Leads from the executable's name to the application id; the classes name the same id in
    // their AppID value.
    row("AppID\\Jobrelay.exe", "AppId", app_id);
    row("AppID\\" + app_id, "", "Jobrelay");
    row("AppID\\" + app_id, "xLocalService", "Jobrelay");
    row("AppID\\" + app_id, "ServiceParameters", "-Service");
    for (const ClassRow& c : classes) {
        const std::string key = "CLSID\\" + guid_to_string(c.clsid);
        // For CNsAccess this gives "Jobrelay.NsAccess.1", while VersionIndependentProgID keeps the
        // bare name.
        const std::string versioned = std::string(c.prog_id) + ".1";
        row(key, "", versioned);
        row(key, "AppID", app_id);
        row(key + "\\LocalServer32", "", "%MODULE%");
        row(key + "\\ProgID", "", versioned);
        row(key + "\\VersionIndependentProgID", "", c.prog_id);
    }
    const std::string lib_key = "TypeLib\\" + library;
    row(lib_key, "", "", REG_NONE);
    row(lib_key + "\\1.0", "", "Jobrelay 1.0 Type Library");
    row(lib_key + "\\1.0\\0", "", "", REG_NONE);
    row(lib_key + "\\1.0\\0\\win32", "", "%MODULE%");
    row(lib_key + "\\1.0\\FLAGS", "", "0");
    for (const InterfaceRow& i : interfaces) {
        const std::string key = "Interface\\" + guid_to_string(i.iid);
        row(key, "", i.name);
        row(key + "\\NumMethods", "", i.methods);
        // This id is OLE Automation's type library marshaler. It takes the interface's layout from
        // the library, so calls between processes depend on the TypeLib rows below.
        row(key + "\\ProxyStubClsid", "", dispatch_proxy);
        row(key + "\\ProxyStubClsid32", "", dispatch_proxy);
        row(key + "\\TypeLib", "", library);
        row(key + "\\TypeLib", "Version", "1.0");
    }
    return r;
}

}  // namespace

const RegistrationScript& broker_registration()
{
    // Built by the first call, and only once even when several threads make it together.
    static const RegistrationScript script(rows());
    return script;
}

}  // namespace vq::jobrelay
