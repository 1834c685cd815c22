#include "shell/app/shell_strings.h"

namespace vq::shell {

namespace {

struct StringEntry {
    unsigned id;
    const char* text;
};

constexpr StringEntry kStrings[] = {
    {IDS_UNKNOWN_SYSTEM_ERROR, "Unknown System Error 0x%1!08x!"},
    {IDS_SYSTEM_ERROR, "%1 [0x%2!08x!]"},
};

}  // namespace

const char* shell_string(unsigned id)
{
    for (const StringEntry& e : kStrings)
        if (e.id == id)
            return e.text;
    return nullptr;
}

}  // namespace vq::shell
