// "[Account Permission]": RunAs of an AppID in HKEY_CLASSES_ROOT, and its launch and access
// permissions as the access lists of the classes that name it (LAUNCH: create, ACCESS: call).
// Local servers start as our user, so a RunAs password is not kept; local peers of our user
// hold every right, so "SYSTEM" and "INTERACTIVE" need no entry.
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <vector>

#include "installaid/script_reader.h"
#include "installaid/sections.h"
#include "platform/com/guid.h"
#include "platform/com/rpc/access_list.h"
#include "platform/registry.h"
#include "platform/system_error.h"

namespace vq::installaid {

namespace {

using namespace platform;

// Compares the whole word without regard to case, so "RunAs" in a script matches "RUNAS".
bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Writes to `value` only on success. Line relies on this: it passes its own appId as the target
// and still prints the old name when the lookup fails.
bool read_string(RegKey root, const std::string& path, const char* name, std::string* value)
{
    RegKey key;
    if (reg_open_key(root, path, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
    const uint32_t result = reg_query_value(key, name, &type, &data);
    reg_close_key(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    value->assign(data.begin(), data.end());
    // The stored data may include its terminator; left in, it would end up inside the key paths
    // and GUID texts built from the value.
    if (const size_t nul = value->find('\0'); nul != std::string::npos)
        value->resize(nul);
    return true;
}

// Carries out the section line by line. ProcessLine splits a line into four fields and Line finds
// the AppID and hands over to RunAs, which changes the registry, or to Permission, which changes
// the access lists of the classes.
class PermissionProcessor final : public SectionProcessor {
public:
    // A std::string must not be built from null, so a null script becomes an empty one.
    explicit PermissionProcessor(const char* script) : SectionProcessor(script ? script : "", {"[Account Permission]"})
    {
    }

    bool ProcessLine() override
    {
        std::string application, kind, account, setting;
        const int fields = ReadFields("%s%s%s%s", {&application, &kind, &account, &setting});
        // A line with fewer than four fields counts as failed and changes nothing.
        const bool done = fields >= 4 && Line(application, kind, account, setting);
        // A RUNAS setting is a password: gone once the line is read.
        setting.assign(setting.size(), '\0');
        return done;
    }

private:
    bool Line(std::string appId, const std::string& kind, const std::string& account, const std::string& setting)
    {
        // A name in braces is taken as the AppID itself. Anything else is a program's name:
        // "Server" is looked up under AppID\Server.EXE, and the "AppID" value found there takes
        // its place.
        if (!appId.starts_with('{') && !read_string(HKEY_CLASSES_ROOT, "AppID\\" + appId + ".EXE", "AppID", &appId)) {
            std::fprintf(stderr, "installaid: [Account Permission]: no AppID for %s.EXE\n", appId.c_str());
            return false;
        }
        // The value looked up may come without braces, while the key needs them.
        const std::string key = appId.starts_with('{') ? "APPID\\" + appId : "APPID\\{" + appId + "}";
        if (same(kind, "RUNAS"))
            return RunAs(key, account);
        if (same(kind, "LAUNCH"))
            return Permission(appId, account, setting, net::kRightCreate);
        if (same(kind, "ACCESS"))
            return Permission(appId, account, setting, net::kRightCall);
        std::fprintf(stderr, "installaid: [Account Permission]: unknown kind %s\n", kind.c_str());
        return false;
    }

    static bool RunAs(const std::string& key, const std::string& account)
    {
        // With no account named there is nothing to set, which counts as done.
        if (account.empty())
            return true;
        RegKey k;
        if (same(account, "LAUNCHING USER")) {
            // Running as the launching user means having no "RunAs" value, so a key that does not
            // exist is already as wanted.
            if (reg_open_key(HKEY_CLASSES_ROOT, key, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
                return true;
            const uint32_t result = reg_delete_value(k, "RunAs");
            reg_close_key(k);
            return result == ERROR_SUCCESS;
        }
        // Opens the key or makes it, so an AppID without a key of its own can be given an account.
        if (reg_create_key(HKEY_CLASSES_ROOT, key, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
            return false;
        // The size includes the terminator, as REG_SZ data is stored with it.
        const uint32_t result =
            reg_set_value(k, "RunAs", REG_SZ, account.c_str(), static_cast<uint32_t>(account.size() + 1));
        reg_close_key(k);
        return result == ERROR_SUCCESS;
    }

    // The classes whose "AppID" value names this AppID.
    static std::vector<CLSID> Classes(const std::string& appId)
    {
        std::vector<CLSID> classes;
        RegKey root;
        if (reg_open_key(HKEY_CLASSES_ROOT, "CLSID", KEY_READ, &root) != ERROR_SUCCESS)
            return classes;
        // The value is compared as text, so the AppID is brought into the braced form first.
        const std::string braced = appId.starts_with('{') ? appId : "{" + appId + "}";
        std::string name, value;
        // Walks the subkeys by index until one can't be read. The loop must not add or remove keys
        // under CLSID, which would shift the indexes.
        for (uint32_t i = 0; reg_enum_key(root, i, &name) == ERROR_SUCCESS; ++i) {
            // When the read fails, `value` still holds the text of an earlier class; the order of
            // the two tests keeps it from being compared.
            if (!read_string(root, name, "AppID", &value) || strcasecmp(value.c_str(), braced.c_str()) != 0)
                continue;
            // A subkey whose name is not a GUID is passed over.
            if (const auto clsid = guid_from_string(name))
                classes.push_back(*clsid);
        }
        reg_close_key(root);
        return classes;
    }

    // An account the system can look up: a local user or group, or a principal (a
    // certificate subject) one of the classes' lists names.
    static bool Known(const std::string& principal, const std::vector<CLSID>& classes)
    {
        char buffer[4096];
        passwd user{};
        passwd* foundUser = nullptr;
        // A name that does not exist is no error to getpwnam_r: it returns 0 and leaves the result
        // null, so both have to be tested. The group lookup below works alike.
        if (getpwnam_r(principal.c_str(), &user, buffer, sizeof buffer, &foundUser) == 0 && foundUser)
            return true;
        group members{};
        group* foundGroup = nullptr;
        if (getgrnam_r(principal.c_str(), &members, buffer, sizeof buffer, &foundGroup) == 0 && foundGroup)
            return true;
        // A principal that is no local account still counts when one of the lists names it, so
        // that REMOVE can reach it.
        for (const CLSID& clsid : classes)
            for (const rpc::AccessEntry& entry : rpc::access_list(clsid))
                if (entry.principal == principal)
                    return true;
        return false;
    }

    // Grants or takes one right, create or call, in the lists of the classes with this AppID. A
    // class is changed at once, so when a later one fails the earlier ones keep their new rights.
    static bool Permission(const std::string& appId, const std::string& principal, const std::string& setting,
                           uint32_t right)
    {
        const std::vector<CLSID> classes = Classes(appId);
        // The permissions live with the classes, so an AppID that no class names has nowhere to
        // put them.
        if (classes.empty()) {
            std::fprintf(stderr, "installaid: [Account Permission]: no class has the AppID %s\n", appId.c_str());
            return false;
        }
        // DEFAULT takes the right from the principals listed and ignores the account field, which
        // is why it comes before the test for an empty one. Other rights stay: after LAUNCH with
        // DEFAULT, an entry with create and call keeps call. It fails when no class had an entry.
        if (same(setting, "DEFAULT")) {
            bool listed = false;
            for (const CLSID& clsid : classes)
                for (const rpc::AccessEntry& entry : rpc::access_list(clsid)) {
                    listed = true;
                    if (rpc::set_access_rights(clsid, entry.principal, entry.rights & ~right) != S_OK)
                        return false;
                }
            return listed;
        }
        const bool permit = same(setting, "PERMIT");
        // An unknown word is refused before a list is touched; otherwise it would fall through
        // below and take the right away.
        if (!permit && !same(setting, "DENY") && !same(setting, "REMOVE")) {
            std::fprintf(stderr, "installaid: [Account Permission]: unknown setting %s\n", setting.c_str());
            return false;
        }
        if (principal.empty())
            return false;
        // Reported as done without an entry, even for DENY and REMOVE.
        if (same(principal, "SYSTEM") || same(principal, "INTERACTIVE"))
            return true;
        // Taking a right from a name nobody knows would change nothing, so it is reported as a
        // failure.
        if (same(setting, "REMOVE") && !Known(principal, classes)) {
            std::fprintf(stderr, "installaid: [Account Permission]: no account %s\n", principal.c_str());
            return false;
        }
        // A list holds only what is granted: a right not on it is refused, so DENY is REMOVE.
        for (const CLSID& clsid : classes) {
            // The rights are read first because set_access_rights gets the complete set: with call
            // held, PERMIT for create writes both, and REMOVE for create writes call alone.
            const uint32_t held = rpc::access_rights(clsid, principal);
            if (rpc::set_access_rights(clsid, principal, permit ? held | right : held & ~right) != S_OK)
                return false;
        }
        return true;
    }
};

}  // namespace

// Runs the section for one script; the processor lives for this call, and the result is that of
// RunFirstForm.
int set_account_permission(const char* script)
{
    PermissionProcessor processor(script);
    return processor.RunFirstForm();
}

}  // namespace vq::installaid
