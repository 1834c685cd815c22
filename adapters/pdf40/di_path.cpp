/*
 * Builds slash-led paths in malloc'd memory and takes the slash off again.
 */
#include "adapters/pdf40/di_path.h"

#include <cstdlib>

namespace vq::pdf40 {

char* ToDIPath(const char* name, size_t length)
{
    if (!name || length == 0)
        return nullptr;
    auto* out = static_cast<char*>(std::malloc(length + 2));
    if (!out)
        return nullptr;
    // For "C:\jobs\a.pdf" the result is "/C/jobs/a.pdf"; for "\a.pdf" the skipped backslash keeps
    // the slash from doubling.
    size_t i = name[0] == '\\' ? 1 : 0, o = 0;
    out[o++] = '/';
    for (; i < length; ++i) {
        if (name[i] == ':')
            continue;
        out[o++] = name[i] == '\\' ? '/' : name[i];
    }
    out[o] = '\0';
    return out;
}

void ReleaseDIPath(char* path)
{
    std::free(path);
}

std::string FromDIPath(const std::string& path)
{
    return path.empty() || path.front() != '/' ? path : path.substr(1);
}

}  // namespace vq::pdf40
