// Loadable modules: the "x.dll" of the design is the file "x.so" here.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vq::platform {

class Module {
public:
    // Loads the module at an absolute path (never searched for). Null on failure,
    // with the loader's reason in *error.
    static std::unique_ptr<Module> open(const std::filesystem::path& path, std::string* error = nullptr);

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    // Whether a library of that file name ("libz.so.1") is loaded in the process already;
    // nothing is loaded.
    static bool loaded(const char* fileName);

    void* symbol(const char* name) const;
    template <class Fn> Fn function(const char* name) const { return reinterpret_cast<Fn>(symbol(name)); }
    const std::filesystem::path& path() const { return path_; }

private:
    Module(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}

    void* handle_;
    std::filesystem::path path_;
};

// The regular files of a folder whose file name ends in `suffix`, sorted by file
// name (byte order) so that "the one found later" is the same on every machine.
// Empty when the folder cannot be read.
std::vector<std::filesystem::path> list_modules(const std::filesystem::path& folder,
                                                std::string_view suffix = ".so");

}  // namespace vq::platform
