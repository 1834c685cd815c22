// The INI reader and writer on any text: the text comes back byte for byte, every entry
// found can be read, and a value written reads back.
#include "platform/ini.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using vq::platform::IniDocument;

namespace {

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    IniDocument doc = IniDocument::parse(text);
    if (doc.text() != text)
        __builtin_trap();
    std::string first_section, first_key;
    for (const auto& section : doc.section_names()) {
        if (!doc.has_section(section))
            __builtin_trap();
        for (const auto& key : doc.key_names(section)) {
            if (!doc.value(section, key))
                __builtin_trap();
            if (first_key.empty()) {
                first_section = section;
                first_key = key;
            }
        }
        doc.section_lines(section);
    }

    // Writes: into an existing entry, a new key of an existing section, a new section.
    std::string value(text.substr(0, 40));
    struct {
        std::string section, key;
    } writes[] = {{first_section, first_key}, {first_section, "Fuzz Key"}, {"Fuzz Section", "K"}};
    for (const auto& w : writes) {
        if (!doc.set_value(w.section, w.key, value))
            continue;  // a name or value that could not be read back is refused
        IniDocument again = IniDocument::parse(doc.text());
        auto read = again.value(w.section, w.key);
        if (!read || *read != trimmed(value))
            __builtin_trap();
    }
    if (!first_section.empty()) {
        doc.remove_section(first_section);
        IniDocument::parse(doc.text());
    }
    return 0;
}
