#include "harness/plugin_harness.h"

#include <cctype>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness/harness_log.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "platform/system_info.h"

namespace vq::harness {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string with_slash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// A group no one but `owner` can be in: the user-private group that Debian gives every
// user (umask 002 then makes every new file group-writable, harmlessly).
bool private_group_of(gid_t gid, uid_t owner)
{
    // getgrent and getpwent walk shared state.
    static std::mutex lock;
    std::lock_guard guard(lock);
    const passwd* user = ::getpwuid(owner);
    if (!user || user->pw_gid != gid)
        return false;
    const std::string name = user->pw_name;
    if (const group* entry = ::getgrgid(gid)) {
        for (char** member = entry->gr_mem; member && *member; ++member)
            if (name != *member)
                return false;
    }
    bool alone = true;
    ::setpwent();
    while (const passwd* other = ::getpwent())
        if (other->pw_gid == gid && other->pw_uid != owner)
            alone = false;
    ::endpwent();
    return alone;
}

// Code loaded from a place that another user can change runs as that user's code:
// refuse a file or folder that is world-writable, group-writable by a group others can
// be in, or owned by someone other than this user or root.
bool writable_by_others(const fs::path& path, std::string& why)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = "cannot be examined";
        return true;
    }
    if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !private_group_of(st.st_gid, st.st_uid))) {
        why = "is writable by other users";
        return true;
    }
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        why = "belongs to another user";
        return true;
    }
    return false;
}

// The module's name must end in the suffix, and its first ".so" must be that end (a
// backup such as "x.so.old" or "x.so.1.so" is not a plug-in); upper case does not count.
bool is_module_name(const std::string& name)
{
    const std::string suffix = PLUGIN_MODULE_SUFFIX;
    const size_t at = name.find(suffix);
    return at != std::string::npos && at + suffix.size() == name.size();
}

}  // namespace

CAPluginHarness::~CAPluginHarness()
{
    plugins_.clear();
}

std::unique_ptr<CAPlugin> CAPluginHarness::NewPlugin()
{
    return std::make_unique<CAPlugin>();
}

int CAPluginHarness::Create(const char* folder, const char* baseFolder)
{
    const std::string given = folder ? folder : DEFAULT_PLUGIN_FOLDER;
    // The program's folder, not the current directory: the shell makes them the same,
    // but a library must not load code from wherever its caller happens to stand.
    fs::path path = platform::resolve_design_path(given, platform::program_folder());

    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) {
        std::string bare = path.string();
        while (bare.size() > 1 && bare.back() == '/')
            bare.pop_back();
        const fs::path withSuffix = bare + PLUGIN_MODULE_SUFFIX;
        status = fs::status(withSuffix, ec);
        if (!fs::exists(status)) {
            lastError_ = fs::is_directory(fs::path(bare).parent_path(), ec) ? platform::ERROR_FILE_NOT_FOUND
                                                                           : platform::ERROR_PATH_NOT_FOUND;
            return 0;
        }
        path = withSuffix;
    }

    const bool isFolder = fs::is_directory(status);
    const fs::path folderPath = isFolder ? path : path.parent_path();
    pluginFolder_ = with_slash(folderPath.lexically_normal().string());
    baseFolder_ = baseFolder ? std::string(baseFolder)
                             : with_slash((fs::path(pluginFolder_) / "..").lexically_normal().string());

    std::string why;
    if (writable_by_others(pluginFolder_, why)) {
        harness_log("Plug-in folder " + pluginFolder_ + " " + why + "; no plug-in loaded from it");
        lastError_ = platform::ERROR_ACCESS_DENIED;
        return 0;
    }

    std::vector<fs::path> matches;
    if (isFolder)
        matches = platform::list_modules(pluginFolder_, PLUGIN_MODULE_SUFFIX);
    else
        matches.push_back(path);
    if (matches.empty()) {
        lastError_ = platform::ERROR_FILE_NOT_FOUND;
        return 0;
    }

    for (const auto& match : matches) {
        const std::string name = match.filename().string();
        if (!is_module_name(name))
            continue;
        const fs::path file = fs::path(pluginFolder_) / name;
        if (writable_by_others(file, why)) {
            harness_log("Plug-in " + file.string() + " " + why + "; not loaded");
            continue;
        }
        const fs::path real = fs::canonical(file, ec);
        if (!ec && real.parent_path() != folderPath.lexically_normal() &&
            writable_by_others(real.parent_path(), why)) {
            harness_log("Plug-in " + file.string() + " lies in " + real.parent_path().string() + ", which " +
                        why + "; not loaded");
            continue;
        }

        std::unique_ptr<CAPlugin> plugin = NewPlugin();
        if (!plugin->Create(file, baseFolder_.c_str()))
            continue;
        const std::string key = lower(plugin->GetDevName());
        auto it = plugins_.find(key);
        if (it == plugins_.end()) {
            plugins_.emplace(key, std::move(plugin));
            continue;
        }
        harness_log("Plug-in " + plugin->GetName() + " has the device name " + plugin->GetDevName() + " of " +
                    it->second->GetName() + ", which it replaces");
        it->second = std::move(plugin);  // the earlier one is shut down and unloaded
    }
    return 1;
}

CAPlugin* CAPluginHarness::GetPlugin(const std::string& name) const
{
    auto it = plugins_.find(lower(name));
    return it == plugins_.end() ? nullptr : it->second.get();
}

PluginPosition CAPluginHarness::GetStartPluginPosition() const
{
    return plugins_.empty() ? 0 : 1;
}

void CAPluginHarness::GetNextPluginAssoc(PluginPosition& position, std::string& name, CAPlugin*& plugin) const
{
    if (position == 0 || position > plugins_.size()) {
        position = 0;
        name.clear();
        plugin = nullptr;
        return;
    }
    auto it = std::next(plugins_.begin(), static_cast<std::ptrdiff_t>(position - 1));
    plugin = it->second.get();
    name = plugin->GetDevName();
    position = position < plugins_.size() ? position + 1 : 0;
}

CAPluginEnumerate::CAPluginEnumerate(const CAPluginHarness* harness) : harness_(harness)
{
    Reset();
}

CAPluginEnumerate::CAPluginEnumerate(CAPlugin* plugin) : plugin_(plugin)
{
    Reset();
}

CAPluginEnumerate::CAPluginEnumerate(const CAPluginHarness* harness, const std::string& pluginName)
    : harness_(harness)
{
    position_ = harness ? harness->GetStartPluginPosition() : 0;
    plugin_ = harness ? harness->GetPlugin(pluginName) : nullptr;
    TakeType(0);
    nextType_ = 0;
}

void CAPluginEnumerate::Reset()
{
    nextType_ = 0;
    if (harness_) {
        plugin_ = nullptr;
        position_ = harness_->GetStartPluginPosition();
        capabilities_ = {};
        config_ = {};
    } else {
        TakeType(0);  // a single-device plug-in has its records at once
    }
}

void CAPluginEnumerate::TakeType(size_t index)
{
    if (plugin_ && index < plugin_->Capabilities().size() && index < plugin_->Configs().size()) {
        capabilities_ = plugin_->Capabilities()[index];
        config_ = plugin_->Configs()[index];
    } else {
        capabilities_ = {};
        config_ = {};
    }
}

int CAPluginEnumerate::NextPlugin(std::string& name)
{
    if (!harness_ || position_ == 0)
        return 0;
    harness_->GetNextPluginAssoc(position_, name, plugin_);
    if (!plugin_)
        return 0;
    TakeType(0);
    nextType_ = 1;
    return 1;
}

int CAPluginEnumerate::NextDeviceType()
{
    if (!plugin_ || !plugin_->IsMultipleDevice() || nextType_ >= plugin_->Capabilities().size())
        return 0;
    TakeType(nextType_++);
    return 1;
}

}  // namespace vq::harness
