/*
 * Fills the numbered places of a string-table text with the caller's strings, in one pass from
 * left to right. Inserted text goes straight to the result and is not scanned again, so a percent
 * sign inside a name stays as it is.
 */
#include "harness/setup/setup_texts.h"

#include <cctype>
#include <vector>

#include "harness/harness_module.h"

namespace vq::harness {

void FormatStrings(std::string& target, uint32_t id, std::initializer_list<const char*> inserts)
{
    const std::optional<std::string> text = load_harness_string(id);
    if (!text)
        return;
    std::vector<const char*> args;
    for (const char* insert : inserts) {
        if (!insert || args.size() == 20)
            break;
        args.push_back(insert);
    }
    std::string out;
    for (size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        if (c == '%' && i + 1 < text->size() && std::isdigit(static_cast<unsigned char>((*text)[i + 1]))) {
            // The longest number (one or two digits) that names an insertion.
            size_t digits = 1;
            int number = (*text)[i + 1] - '0';
            // With three insertions "%12" is the first one followed by a "2"; with twelve or more
            // it is the twelfth.
            if (i + 2 < text->size() && std::isdigit(static_cast<unsigned char>((*text)[i + 2]))) {
                const int two = number * 10 + ((*text)[i + 2] - '0');
                if (two >= 1 && two <= static_cast<int>(args.size())) {
                    number = two;
                    digits = 2;
                }
            }
            if (number >= 1 && number <= static_cast<int>(args.size())) {
                out += args[number - 1];
                i += digits;
                continue;
            }
        }
        out += c;
    }
    // Replaced only now, because an insertion may point into the target's own text.
    target = std::move(out);
}

}  // namespace vq::harness
