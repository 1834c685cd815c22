// The device-access library a card plug-in images through ("cardport"): found in the
// plug-in's own folder or the program's library folder only, refused when another user
// could have changed it, its file version checked, then bound by name. A missing export
// is looked up again at each use, so the page that needs it reports it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/module.h"

namespace vq::plugin {

// The oldest library the plug-ins image with.
inline constexpr uint16_t REQUIRED_LIBRARY_MAJOR = 5;
inline constexpr uint16_t REQUIRED_LIBRARY_MINOR = 3;

constexpr bool LibraryVersionAccepted(uint16_t major, uint16_t minor, uint16_t minMajor = REQUIRED_LIBRARY_MAJOR,
                                      uint16_t minMinor = REQUIRED_LIBRARY_MINOR)
{
    return major > minMajor || (major == minMajor && minor >= minMinor);
}

// The folders looked in, in order: the plug-in's folder, then the program's "lib" folder
// beside its "bin" folder.
std::vector<std::filesystem::path> LibraryFolders(const std::filesystem::path& pluginFile);

// The first regular file `name`.so in `folders`; empty when there is none.
std::filesystem::path FindLibrary(const std::vector<std::filesystem::path>& folders, const std::string& name);

// Why a library file must not be loaded (another user can write it or its folder), or
// empty when it may.
std::string UnsafeLibraryReason(const std::filesystem::path& file);

class DeviceLibrary {
public:
    enum class Status { Loaded, NotFound, Unsafe, TooOld, NotLoadable, NoInit };

    // Finds, checks and loads `name`, refusing a version below `minimum` ({major, minor});
    // `message` says why when it is not Loaded.
    static Status Load(const std::filesystem::path& pluginFile, const std::string& name,
                       std::unique_ptr<DeviceLibrary>* library, std::string* message,
                       const uint16_t (&minimum)[2] = kRequiredLibrary);
    static constexpr uint16_t kRequiredLibrary[2] = {REQUIRED_LIBRARY_MAJOR, REQUIRED_LIBRARY_MINOR};

    // The export `name`, or null (looked up again at every call).
    void* Symbol(const char* name) const { return module_->symbol(name); }
    template <class Fn> Fn Function(const char* name) const { return reinterpret_cast<Fn>(Symbol(name)); }
    const std::filesystem::path& Path() const { return module_->path(); }
    const uint16_t* Version() const { return version_; }

private:
    explicit DeviceLibrary(std::unique_ptr<platform::Module> module) : module_(std::move(module)) {}
    std::unique_ptr<platform::Module> module_;
    uint16_t version_[4] = {};
};

}  // namespace vq::plugin
