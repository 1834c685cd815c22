/*
 * Blanks line breaks in its own copy, keeping the length: "a\r\nb" gets two blanks.
 */
#include "shell/base/one_line.h"

#include <algorithm>

namespace vq::shell {

std::string OneLine(std::string text)
{
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return text;
}

}  // namespace vq::shell
