#include "platform/module.h"

#include <algorithm>
#include <dlfcn.h>

namespace vq::platform {

std::unique_ptr<Module> Module::open(const std::filesystem::path& path, std::string* error)
{
    if (!path.is_absolute()) {
        if (error)
            *error = "module path is not absolute: " + path.string();
        return nullptr;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) {
            const char* reason = ::dlerror();
            *error = reason ? reason : "cannot load " + path.string();
        }
        return nullptr;
    }
    return std::unique_ptr<Module>(new Module(handle, path));
}

bool Module::loaded(const char* fileName)
{
    void* handle = ::dlopen(fileName, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return false;
    ::dlclose(handle);
    return true;
}

Module::~Module()
{
    ::dlclose(handle_);
}

void* Module::symbol(const char* name) const
{
    return ::dlsym(handle_, name);
}

std::vector<std::filesystem::path> list_modules(const std::filesystem::path& folder, std::string_view suffix)
{
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::error_code type_ec;
        if (it->is_regular_file(type_ec))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    return found;
}

}  // namespace vq::platform
