/*
 * Strips line ends from texts and copies bounded texts into fixed fields; both functions take a
 * null pointer as an empty text.
 */
#include "shell/netsvc/rezedi/nlString.h"

#include <cstring>

namespace vq::rezedi {

std::string TrimLineEnds(const char* text)
{
    std::string line = text ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

void CopyText(char* field, size_t max, const char* text)
{
    size_t length = text ? strnlen(text, max) : 0;
    if (length)
        std::memcpy(field, text, length);
    field[length] = '\0';
}

}  // namespace vq::rezedi
