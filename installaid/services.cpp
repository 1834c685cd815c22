// "[Services]" as systemd units: one unit file per service in the unit folder, then
// systemctl daemon-reload and enable or disable by the start type.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "installaid/commands.h"
#include "installaid/installer_settings.h"
#include "installaid/script_reader.h"
#include "installaid/sections.h"
#include "platform/registry.h"
#include "platform/staged_file.h"
#include "platform/system_error.h"

namespace vq::installaid {

namespace {

// Activate compares these with a line's fourth field. Any other number, such as 3, counts as on
// demand.
constexpr long START_AUTOMATIC = 2;
constexpr long START_DISABLED = 4;
// The dependency list's room, as the services' own list has it.
constexpr size_t DEPENDENCY_ROOM = 256;

// A service name as a unit name: characters a unit name may not hold (and a leading dot)
// as \xNN, so no name leaves the unit folder.
std::string unit_name(std::string_view service)
{
    // A dot is escaped only in first place and a slash everywhere, so "../../escape" becomes
    // "\x2e.\x2f..\x2fescape.service": one file name, no path. The "$" that Dependencies puts in
    // comes out as \x24.
    std::string out;
    for (size_t i = 0; i < service.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(service[i]);
        if (std::isalnum(c) || c == ':' || c == '_' || c == '-' || (c == '.' && i > 0)) {
            out += static_cast<char>(c);
        } else {
            // The unsigned char keeps the number to two hex digits, so an escape is four
            // characters and a NUL, within the eight bytes.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out + ".service";
}

// A value a unit line can carry as it stands: no control characters, no line continuation.
bool unit_value(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    // systemd joins a line ending in a backslash to the next one, which would swallow the setting
    // that follows.
    return text.empty() || text.back() != '\\';
}

// systemd expands % specifiers in Description= and User=, so "100%" must be written as "100%%" to
// be read back as it was.
std::string specifiers_escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

// ExecStart's program, quoted so blanks and quotes in the path stay in it.
std::string quoted_command(std::string_view path)
{
    // Undoes in advance what systemd does to a command line: backslash escapes, % specifiers and $
    // variables. A path /opt/a$b 5% is written as "/opt/a$$b 5%%", quotes included.
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '%')
            out += '%';
        if (c == '$')
            out += '$';
        out += c;
    }
    return out + "\"";
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns false and leaves `value` untouched when the value cannot be read or is no string type.
// Stored strings carry their closing NUL, so the text is cut at the first one.
bool read_value(platform::RegKey key, const char* name, std::string* value)
{
    uint32_t type = platform::REG_NONE;
    std::vector<uint8_t> data;
    if (platform::reg_query_value(key, name, &type, &data) != platform::ERROR_SUCCESS ||
        (type != platform::REG_SZ && type != platform::REG_EXPAND_SZ))
        return false;
    value->assign(data.begin(), data.end());
    if (const size_t nul = value->find('\0'); nul != std::string::npos)
        value->resize(nul);
    return true;
}

// RunFirstForm of the base class finds the section and calls ProcessLine for its lines; a false
// result ends the section and makes the run return 0. Each line is handled on its own, apart from
// the cluster name, which is kept between lines.
class ServiceProcessor final : public SectionProcessor {
public:
    // A null script becomes an empty path, which the reader treats as an absent script. The folder
    // gets a closing slash because ProcessLine simply joins it to the program: "/opt/vq" and
    // "vqspool" give "/opt/vq/vqspool". An empty folder stays empty, so the program's path is used
    // as written.
    ServiceProcessor(const char* script, int mode, const char* folder)
        : SectionProcessor(script ? script : "", {"[Services]"}), mode_(mode), folder_(folder ? folder : "")
    {
        if (!folder_.empty() && folder_.back() != '/')
            folder_ += '/';
        units_ = unit_folder();
    }

    bool ProcessLine() override
    {
        std::string name, display, program, group, dependencies, account, password;
        long type = 0, start = 0, errorControl = 0;
        // Type, error control and group have no counterpart in the unit; they are read to keep the
        // later fields in their places.
        const int fields = ReadFields("%s%s%d%d%d%s%s%s%s%s", {&name, &display, &type, &start, &errorControl,
                                                                 &program, &group, &dependencies, &account, &password});
        // The password is not stored: a unit runs as its user without one.
        password.assign(password.size(), '\0');
        // Checked before the mode, so a removal line needs its ten fields too, although only the
        // name is used there.
        if (fields < 10) {
            std::fprintf(stderr, "installaid: [Services]: a line needs ten fields\n");
            return false;
        }
        const std::string unit = unit_name(name);
        const std::filesystem::path path = std::filesystem::path(units_) / unit;
        std::error_code ec;
        // symlink_status does not follow links, so a link under the unit's name counts as no unit:
        // Remove refuses it, and Activate treats the service as new. With `ec` a missing file is
        // an answer and not an exception.
        const bool exists = std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
        if (mode_ != 1)
            return Remove(name, unit, path, exists);

        // The order matters: the values are checked before anything is written, and the file is in
        // place before systemctl reads it. When Activate fails the file stays, so a later run of
        // the line takes the update path.
        int error = 0;
        std::string text;
        if (!UnitText(display, folder_ + program, dependencies, account, &text, &error) ||
            !WriteUnit(path, text, &error) || !Activate(unit, start, exists, &error)) {
            // The installer shows this; the line fails so a broken service is not taken as set up.
            std::fprintf(stderr, exists ? "Unable to update service configuration.\nService Name: %s,\nError %d\n"
                                        : "Unable to create service.\nService Name: %s,\nError %d\n",
                         name.c_str(), error);
            return false;
        }
        return true;
    }

private:
    bool UnitText(const std::string& display, const std::string& program, const std::string& dependencies,
                  const std::string& account, std::string* text, int* error)
    {
        // The prefix goes first, so ".\rip" gives "rip" and ".\LocalSystem" is still recognised.
        // LocalSystem leaves the user empty and the unit without a User= line, and systemd then
        // runs the service as root.
        std::string user = account;
        if (const size_t slash = user.rfind('\\'); slash != std::string::npos)
            user.erase(0, slash + 1);  // ".\name" and "DOMAIN\name": the local account name
        if (strcasecmp(user.c_str(), "LocalSystem") == 0)
            user.clear();
        // A line feed in one of these would start a new line in the unit and could add settings of
        // its own. The service name needs no such check, since unit_name escapes control
        // characters.
        if (!unit_value(display) || !unit_value(program) || !unit_value(user)) {
            *error = EINVAL;
            return false;
        }
        std::string wants;
        for (const std::string& dependency : Dependencies(dependencies))
            wants += (wants.empty() ? "" : " ") + unit_name(dependency);
        *text = "[Unit]\n";
        *text += "Description=" + specifiers_escaped(display) + "\n";
        // After= only orders the start and Wants= only asks for it, so both are needed. Wants= is
        // the weak form: this service still starts when a dependency is missing or fails.
        if (!wants.empty())
            *text += "After=" + wants + "\nWants=" + wants + "\n";
        *text += "\n[Service]\nExecStart=" + quoted_command(program) + "\n";
        if (!user.empty())
            *text += "User=" + specifiers_escaped(user) + "\n";
        *text += "\n[Install]\nWantedBy=multi-user.target\n";
        return true;
    }

    // The "\"-separated names; "MSSQLServer" names the cluster's SQL Server instance when
    // this computer is in a cluster.
    std::vector<std::string> Dependencies(const std::string& list)
    {
        // `used` counts the list as names that each end in a NUL, plus one closing NUL.
        // "VqSpool\MSSQLServer" takes 1 + 8 + 12 = 21, and adding "$VSQL" makes it 26.
        std::vector<std::string> names;
        size_t used = 1;  // the list's closing empty name
        // Empty pieces are dropped, so doubled or trailing backslashes add no name, and an empty
        // list passes once through the loop and gives none.
        for (size_t at = 0; at <= list.size();) {
            size_t end = list.find('\\', at);
            if (end == std::string::npos)
                end = list.size();
            if (end > at) {
                names.push_back(list.substr(at, end - at));
                used += end - at + 1;
            }
            at = end + 1;
        }
        for (std::string& name : names) {
            if (lower(name) != "mssqlserver")
                continue;
            // Looked up only when a line needs it and then kept, an empty answer included, because
            // the lookup opens the registry and may write to it.
            if (!clusterRead_) {
                cluster_ = cluster_sql_server_name();
                clusterRead_ = true;
            }
            // Without room for the suffix the name stays plain; the limit applies to the suffix
            // alone and never drops a dependency.
            if (!cluster_.empty() && used + 1 + cluster_.size() <= DEPENDENCY_ROOM) {
                name += "$" + cluster_;
                used += 1 + cluster_.size();
            }
        }
        return names;
    }

    // Writes a staged file and renames it over the unit, so a reader finds either the old text or
    // the whole new one. `*error` must be 0 on entry, because the code below takes 0 to mean that
    // no step has failed yet.
    static bool WriteUnit(const std::filesystem::path& path, const std::string& text, int* error)
    {
        std::string staged;
        const int fd = platform::create_staged_file(AT_FDCWD, path.string(), &staged);
        if (fd < 0) {
            *error = errno;
            return false;
        }
        ::fchmod(fd, 0644);
        bool written = true;
        // write may take only part of the text, so the loop goes on from `at`. An interrupted call
        // is repeated, and a call that writes nothing ends the loop as a failure.
        for (size_t at = 0; written && at < text.size();) {
            const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            written = n > 0;
            at += n > 0 ? static_cast<size_t>(n) : 0;
        }
        // The data is forced to disk before the rename, or a crash could leave the unit's name on
        // an incomplete file. errno is saved before close, which may change it.
        if (!written || ::fsync(fd) != 0)
            *error = errno;
        ::close(fd);
        if (written && *error == 0 && ::rename(staged.c_str(), path.c_str()) == 0)
            return true;
        if (*error == 0)
            *error = errno;
        ::unlink(staged.c_str());
        return false;
    }

    // Run gives the command's exit code, or a negative number when it could not be started; then
    // `spawnError` holds the errno. Either number ends up after "Error" in the installer's
    // message.
    static bool Systemctl(std::vector<std::string> argv, int* error)
    {
        argv.insert(argv.begin(), "systemctl");
        int spawnError = 0;
        const int code = command_runner().Run(argv, {}, &spawnError);
        if (code == 0)
            return true;
        *error = code < 0 ? spawnError : code;
        return false;
    }

    // systemd must reload first to know the new text. Then 2 enables, 4 disables, and 3 disables
    // only a unit that was there before; a new on-demand unit has no links to take away.
    static bool Activate(const std::string& unit, long start, bool existed, int* error)
    {
        if (!Systemctl({"daemon-reload"}, error))
            return false;
        if (start == START_AUTOMATIC)
            return Systemctl({"enable", unit}, error);
        // On demand: installed, not started at boot; an update takes a former enable back.
        if (start == START_DISABLED || existed)
            return Systemctl({"disable", unit}, error);
        return true;
    }

    static bool Remove(const std::string& name, const std::string& unit, const std::filesystem::path& path,
                       bool exists)
    {
        if (!exists) {
            std::fprintf(stderr, "installaid: no service %s to remove\n", name.c_str());
            return false;
        }
        // Only unlink decides the result: what systemctl reports goes into `error` and is not
        // looked at. The reload comes last, so that systemd forgets a file that is really gone.
        int error = 0;
        // Its links go first, while the unit can still be read; a unit never loaded has none.
        Systemctl({"disable", unit}, &error);
        if (::unlink(path.c_str()) != 0) {
            std::fprintf(stderr, "installaid: cannot remove service %s: %s\n", name.c_str(), std::strerror(errno));
            return false;
        }
        Systemctl({"daemon-reload"}, &error);
        return true;
    }

    int mode_;
    std::string folder_;
    std::string units_;
    // Tells "not looked up yet" from "looked up, no cluster", since `cluster_` is empty in both
    // cases.
    bool clusterRead_ = false;
    std::string cluster_;
};

}  // namespace

std::string cluster_sql_server_name()
{
    using namespace platform;
    RegKey cluster;
    // Full access is asked for because a name found below is written back to this key.
    if (reg_open_key(HKEY_LOCAL_MACHINE, "Cluster", KEY_ALL_ACCESS, &cluster) != ERROR_SUCCESS)
        return {};
    std::string name;
    if (!read_value(cluster, "VirtualServerName", &name) || name.empty()) {
        name.clear();
        RegKey resources;
        if (reg_open_key(cluster, "Resources", KEY_READ, &resources) == ERROR_SUCCESS) {
            std::string sub;
            // Stops at the first resource that yields a name; one that cannot be opened is passed
            // over.
            for (uint32_t i = 0; name.empty() && reg_enum_key(resources, i, &sub) == ERROR_SUCCESS; ++i) {
                RegKey resource, parameters;
                if (reg_open_key(resources, sub, KEY_READ, &resource) != ERROR_SUCCESS)
                    continue;
                std::string type;
                // Compares ten characters without regard to case, so "sql server 2000" matches.
                // Parameters is opened last in the chain, so it is closed exactly when it was
                // opened.
                if (read_value(resource, "Type", &type) && strncasecmp(type.c_str(), "SQL Server", 10) == 0 &&
                    reg_open_key(resource, "Parameters", KEY_READ, &parameters) == ERROR_SUCCESS) {
                    read_value(parameters, "VirtualServerName", &name);
                    reg_close_key(parameters);
                }
                reg_close_key(resource);
            }
            reg_close_key(resources);
        }
        // Kept so that the next call finds it without the search. The size counts the closing NUL,
        // and a failed write does not change the result.
        if (!name.empty())
            reg_set_value(cluster, "VirtualServerName", REG_SZ, name.c_str(), static_cast<uint32_t>(name.size() + 1));
    }
    reg_close_key(cluster);
    return name;
}

int add_remove_services(const char* script, int mode, const char* program_folder)
{
    ServiceProcessor processor(script, mode, program_folder);
    return processor.RunFirstForm();
}

}  // namespace vq::installaid
