// The harness's texts: its own string table, and the resource chain through which the
// texts that may be translated are found. The chain holds, newest first, the
// translation catalogue "harnesstexts.txt" beside the running program (when present
// and readable) and the harness module itself.
//
// Catalogue format ("harnesstexts.txt", UTF-8 text):
//   - one string per line: its decimal id (0 to 65535), one or more blanks (spaces or
//     tabs), then the text to the end of the line;
//   - in the text, \n \r \t and \\ stand for a line end, carriage return, tab and a
//     backslash; any other backslash is kept as it stands;
//   - empty lines, lines of blanks only and lines starting with '#' are ignored; a
//     trailing carriage return (CRLF files) is dropped;
//   - an id given twice, a line that does not start with an id and a file above 1 MiB
//     make the whole catalogue unusable: it is then left out of the chain and a log
//     line says why.
//   A string with an empty text counts as absent, as an empty string resource does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::harness {

// Resource type of a string table entry.
inline constexpr uint32_t RT_STRING = 6;

inline constexpr const char* HARNESS_TEXTS_FILE = "harnesstexts.txt";
inline constexpr size_t HARNESS_TEXTS_MAX_BYTES = 1u << 20;

// A module that holds resources (only string tables here).
class ResourceModule {
public:
    virtual ~ResourceModule() = default;
    virtual std::string_view name() const = 0;
    // The string with that id; nothing when the module has none or an empty one.
    virtual std::optional<std::string> load_string(uint32_t id) const = 0;
    // Whether the module holds a resource of that id and type.
    bool has_resource(uint32_t id, uint32_t type) const
    {
        return type == RT_STRING && load_string(id).has_value();
    }
};

// The harness module: its own string table, compiled in.
const ResourceModule& harness_module();

// A string of the harness module's own table, never a translation (device status texts
// and the plug-in device's log texts).
std::optional<std::string> load_harness_string(uint32_t id);

// The translation catalogue.
class TextCatalogue final : public ResourceModule {
public:
    // Nothing, with the reason in *error, when the text breaks the format above.
    static std::unique_ptr<TextCatalogue> parse(std::string_view text, std::string* error = nullptr);
    // Nothing when the file is missing (error left empty) or unusable (reason in *error).
    static std::unique_ptr<TextCatalogue> load(const std::filesystem::path& file, std::string* error = nullptr);

    std::string_view name() const override { return name_; }
    std::optional<std::string> load_string(uint32_t id) const override;
    size_t size() const { return strings_.size(); }

private:
    std::string name_ = HARNESS_TEXTS_FILE;
    std::map<uint32_t, std::string> strings_;
};

class ResourceChain {
public:
    ResourceChain() = default;

    // The chain of a program in `program_folder`: the harness module, then, searched
    // first, the catalogue in that folder when it loads.
    static ResourceChain for_program_folder(const std::filesystem::path& program_folder);

    // Adds a module at the front (searched first).
    void add(std::shared_ptr<const ResourceModule> module);
    bool empty() const { return modules_.empty(); }

    // Null for an empty chain; else the first module that holds the resource, or the
    // harness module when none does.
    const ResourceModule* findResourceModule(uint32_t id, uint32_t type) const;
    // The string as the module that findResourceModule names gives it.
    std::optional<std::string> load_string(uint32_t id) const;

private:
    std::vector<std::shared_ptr<const ResourceModule>> modules_;  // newest first
};

// The process's chain, built on first use from the running program's folder.
const ResourceChain& resource_chain();

// The chain's answer, as the process-wide helper.
const ResourceModule* findResourceModule(uint32_t id, uint32_t type);

}  // namespace vq::harness
