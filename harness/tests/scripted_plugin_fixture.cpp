#include "scripted_plugin_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vq::harness::test {

namespace fs = std::filesystem;

TempFolder::TempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "vq-harness-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace, ec);
    fs::remove_all(path_, ec);
}

std::string write_text(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return file.string();
}

std::string read_text(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path add_scripted_plugin(const fs::path& folder, const std::string& file_name, const std::string& script)
{
    const fs::path target = folder / file_name;
    fs::copy_file(VQ_SCRIPTED_PLUGIN, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    if (!script.empty())
        write_text(target.string() + ".script", script);
    return target;
}

PluginProbe::PluginProbe(const fs::path& module)
{
    std::string error;
    module_ = platform::Module::open(fs::absolute(module), &error);
    if (!module_)
        throw std::runtime_error("cannot load " + module.string() + ": " + error);
}

std::string PluginProbe::trace() const
{
    auto fn = module_->function<const char* (*)()>("TestPluginTrace");
    return fn ? fn() : "";
}

std::vector<std::string> PluginProbe::calls() const
{
    std::vector<std::string> lines;
    std::stringstream in(trace());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void PluginProbe::clear() const
{
    if (auto fn = module_->function<void (*)()>("TestPluginClearTrace"))
        fn();
}

std::vector<uint8_t> PluginProbe::recorded() const
{
    auto fn = module_->function<const uint8_t* (*)(size_t*)>("TestPluginRecorded");
    if (!fn)
        return {};
    size_t size = 0;
    const uint8_t* data = fn(&size);
    return std::vector<uint8_t>(data, data + size);
}

void PluginProbe::script(const std::string& lines) const
{
    if (auto fn = module_->function<void (*)(const char*)>("TestPluginScript"))
        fn(lines.c_str());
}

}  // namespace vq::harness::test
