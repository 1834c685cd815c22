// A private temporary folder per test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vq::sheetbank::test {

class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp writes the generated suffix over the X characters, so the template has to be a
        // writable array and not a string literal.
        char name[] = "/tmp/vq-sheetbank-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        path_ = name;
    }
    ~TempFolder()
    {
        // With an error_code a failed removal is ignored here; the throwing overload could end the
        // process from a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace vq::sheetbank::test
