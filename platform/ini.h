// INI files with the semantics of Win32's profile functions that the system's callers rely
// on: sections and keys found without regard to case; the first section and the first key
// of a name win; values trimmed of blanks, and of one pair of enclosing quotes when read
// singly; defaults when the file, section or key is missing; lists of sections and keys.
// Writing changes only the line concerned and keeps comments, blank lines, unknown and
// malformed lines, order and line ends; the file is replaced atomically (a temporary file
// renamed over it), and writers of one file are serialised, across processes too.
// A line is a section "[name]", an entry "key=value", a comment (';' first), blank, or
// malformed (anything else); malformed lines are kept as they are and skipped when reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq::platform {

// A parsed INI text.
class IniDocument {
public:
    static IniDocument parse(std::string_view text);
    // The text, byte for byte as parsed apart from the changes made since.
    std::string text() const;

    // The value of a key, trimmed (quotes kept); nothing when the section or key is missing.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    bool has_section(std::string_view section) const;
    std::vector<std::string> section_names() const;
    std::vector<std::string> key_names(std::string_view section) const;
    // "key=value" of every entry of the section, in file order.
    std::vector<std::string> section_lines(std::string_view section) const;

    // False (and no change) for a section, key or value that could not be read back as
    // written: line breaks anywhere, ']' in a section, '=' in a key, a key that starts
    // with ';' or '[', an empty name.
    bool set_value(std::string_view section, std::string_view key, std::string_view value);
    bool remove_key(std::string_view section, std::string_view key);
    bool remove_section(std::string_view section);

private:
    enum class Kind { Blank, Comment, Section, Entry, Malformed };
    struct Line {
        std::string text;  // without its line end
        std::string end;   // "\r\n", "\n", or "" for a last line without one
        Kind kind = Kind::Blank;
        std::string name;  // section name or key, trimmed
        size_t value_pos = 0;
    };
    static Line classify(std::string text, std::string end);
    // [first, last) of a section's lines after its header; nothing when it is missing.
    std::optional<std::pair<size_t, size_t>> find_section(std::string_view section) const;
    std::optional<size_t> find_key(std::pair<size_t, size_t> range, std::string_view key) const;
    std::string line_end() const;

    std::string bom_;
    std::vector<Line> lines_;
};

// The Win32 profile functions. A null section or key asks for the list of section names or
// of the section's keys: each name followed by '\0', then one more '\0'. Results count the
// characters copied without the last '\0'; a buffer too small for a value gives its first
// size - 1 characters (result size - 1), for a list its first size - 2 (result size - 2).
uint32_t get_private_profile_string(const char* section, const char* key, const char* default_value,
                                    char* buffer, uint32_t size, const std::filesystem::path& file);
// The value read as a decimal (or 0x hexadecimal) integer with an optional sign, as far as
// it goes (0 when it does not begin with a number); the default when the key is missing
// or empty.
uint32_t get_private_profile_int(const char* section, const char* key, int32_t default_value,
                                 const std::filesystem::path& file);
// Every "key=value" of a section, as a list.
uint32_t get_private_profile_section(const char* section, char* buffer, uint32_t size,
                                     const std::filesystem::path& file);
// Sets a value (creating the file, section and key as needed); a null value removes the
// key, a null key the whole section. False on failure, with errno (the last error) saying
// why: EFBIG or ENOSPC for a write that did not fit, EACCES for a read-only file or
// folder, EINVAL for a name or value that cannot be written; the file is then as it was.
bool write_private_profile_string(const char* section, const char* key, const char* value,
                                  const std::filesystem::path& file);

// The same reads for callers that want strings.
std::string profile_string(std::string_view section, std::string_view key, std::string_view default_value,
                           const std::filesystem::path& file);

}  // namespace vq::platform
