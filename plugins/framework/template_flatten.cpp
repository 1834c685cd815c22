/*
 * Packs a settings template, whose items point at strings elsewhere, into one block holding the
 * items, a shared empty string and the names. The caller sizes the buffer with StioTemplateSize
 * before FlattenStioTemplate fills it; both count items up to DICT_TYPE_END, so the template must
 * have that item.
 */
#include "plugins/framework/settings_template.h"

#include <cstring>

namespace vq::plugin {

namespace {

const char kEmpty[] = "";

size_t ItemCount(const dictstruction* items)
{
    size_t n = 0;
    if (items)
        while (items[n].type != DICT_TYPE_END)
            ++n;
    return n;
}

}  // namespace

uint32_t StioTemplateSize(const dictstruction* items)
{
    const size_t n = ItemCount(items);
    if (n == 0)
        return 0;
    // Names "/A" and "/BC" need three items plus 1 + 3 + 4 = 8 bytes.
    size_t size = sizeof(dictstruction) * (n + 1) + 1;
    for (size_t i = 0; i < n; ++i)
        size += std::strlen(items[i].name ? items[i].name : kEmpty) + 1;
    return static_cast<uint32_t>(size);
}

int FlattenStioTemplate(void* buffer, const dictstruction* items)
{
    const size_t n = ItemCount(items);
    if (n == 0 || !buffer)
        return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    char* empty = reinterpret_cast<char*>(out + sizeof(dictstruction) * (n + 1));
    *empty = '\0';
    char* names = empty + 1;
    // Runs to `n` inclusive so that the end item is copied too. The stored pointers are absolute,
    // so the block is valid only at this address.
    for (size_t i = 0; i <= n; ++i) {
        dictstruction item = items[i];
        item.text1 = empty;
        item.text2 = empty;
        if (i < n) {
            const char* name = item.name ? item.name : kEmpty;
            const size_t length = std::strlen(name) + 1;
            std::memcpy(names, name, length);
            item.name = names;
            names += length;
        } else {
            item.name = empty;
        }
        // Copied bytewise, so `buffer` needs no particular alignment.
        std::memcpy(out + i * sizeof(dictstruction), &item, sizeof item);
    }
    return 0;
}

}  // namespace vq::plugin
