// Test helpers around the scripted plug-in module: a private folder of module copies,
// each with its own script, and a probe that reads what a copy was asked.
#pragma once

#include <filesystem>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/module.h"

namespace vq::harness::test {

// A fresh folder below the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Copies the scripted module into `folder` as `file_name` with `script` beside it
// ("<file>.script"); returns the copy's path.
std::filesystem::path add_scripted_plugin(const std::filesystem::path& folder, const std::string& file_name,
                                          const std::string& script = {});

// The test hooks of one module copy (the same loaded instance the harness uses).
class PluginProbe {
public:
    explicit PluginProbe(const std::filesystem::path& module);

    std::string trace() const;
    // The trace, one call per element.
    std::vector<std::string> calls() const;
    // Clears the trace and the recorded lines.
    void clear() const;
    // The band lines kept by a plug-in whose script says "record".
    std::vector<uint8_t> recorded() const;
    void script(const std::string& lines) const;

private:
    std::unique_ptr<platform::Module> module_;
};

// Writes the file whole; its path as text.
std::string write_text(const std::filesystem::path& file, const std::string& text);
// The file's bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path& file);

}  // namespace vq::harness::test
