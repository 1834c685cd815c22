/*
 * Finds a device-access library on disk, vets it and binds it for the plug-in. Load runs the steps
 * in a fixed order: search the folders, check ownership and permissions, open, compare versions,
 * look for the init export, then pin the library in memory. The first step that fails ends the
 * load with its own status and message.
 */
#include "plugins/framework/device_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "devaccess/output_driver.h"
#include "platform/system_info.h"

namespace vq::plugin {

namespace fs = std::filesystem;

std::vector<fs::path> LibraryFolders(const fs::path& pluginFile)
{
    std::vector<fs::path> folders;
    folders.push_back(pluginFile.parent_path());
    // With the program in /opt/x/bin this adds /opt/x/lib; an unknown program folder leaves only
    // the plug-in's own.
    const fs::path program = platform::program_folder();
    if (!program.empty())
        folders.push_back(program.parent_path() / "lib");
    return folders;
}

fs::path FindLibrary(const std::vector<fs::path>& folders, const std::string& name)
{
    for (const fs::path& folder : folders) {
        std::error_code error;
        const fs::path file = folder / (name + ".so");
        // The error_code form does not throw, so a folder that is absent or unreadable counts as
        // no match and the search goes on.
        if (fs::is_regular_file(file, error))
            return file;
    }
    return {};
}

std::string UnsafeLibraryReason(const fs::path& file)
{
    // The folder is checked as well as the file, since whoever can write the folder can replace
    // the file in it.
    for (const fs::path& path : {file, file.parent_path()}) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return path.string() + " cannot be examined";
        if (st.st_mode & S_IWOTH)
            return path.string() + " is writable by other users";
        if (st.st_uid != 0 && st.st_uid != ::geteuid())
            return path.string() + " belongs to another user";
    }
    return {};
}

DeviceLibrary::Status DeviceLibrary::Load(const fs::path& pluginFile, const std::string& name,
                                          std::unique_ptr<DeviceLibrary>* library, std::string* message,
                                          const uint16_t (&minimum)[2])
{
    const fs::path file = FindLibrary(LibraryFolders(pluginFile), name);
    if (file.empty()) {
        *message = name + ".so was found neither beside the plug-in nor in the program's library folder";
        return Status::NotFound;
    }
    // This must come before the open, because loading a shared library already runs its
    // initialisers.
    if (std::string why = UnsafeLibraryReason(file); !why.empty()) {
        *message = "Refusing " + file.string() + ": " + why;
        return Status::Unsafe;
    }
    std::string error;
    std::unique_ptr<platform::Module> module = platform::Module::open(file, &error);
    if (!module) {
        *message = "Failed to load library (" + file.string() + ") - " + error;
        return Status::NotLoadable;
    }
    // From here the object owns the module, so each early return below releases it; the caller's
    // pointer is set only on success.
    std::unique_ptr<DeviceLibrary> loaded(new DeviceLibrary(std::move(module)));
    const auto version = loaded->Function<devaccess::GetFileVersionFn>("GetFileVersion");
    if (!version || version(loaded->version_) != 0) {
        *message = "Couldn't get version info from " + file.string();
        return Status::TooOld;
    }
    // With a minimum of 5.3, version 5.2 is refused while 5.3 and 6.0 pass.
    if (!LibraryVersionAccepted(loaded->version_[0], loaded->version_[1], minimum[0], minimum[1])) {
        char text[256];
        std::snprintf(text, sizeof text, "requires %s version %d.%d but found version %d.%d.", name.c_str(),
                      minimum[0], minimum[1], loaded->version_[0], loaded->version_[1]);
        *message = text;
        return Status::TooOld;
    }
    // Only the presence of the export is tested; it is not called here.
    if (!loaded->Symbol("InitDll32")) {
        *message = file.string() + " has no InitDll32";
        return Status::NoInit;
    }
    // A bound library hands callbacks to process-wide services (the device layer keeps its
    // back ends): it stays mapped until the process ends, even after the plug-in is gone.
    if (!::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
        *message = "Failed to keep library (" + file.string() + ") loaded";
        return Status::NotLoadable;
    }
    *library = std::move(loaded);
    return Status::Loaded;
}

}  // namespace vq::plugin
