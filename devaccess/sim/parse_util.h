// Small helpers of the simulator's line parsers.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vq::devsim::detail {

// Dropping '\r' as well lets a script with CRLF line ends parse like one with LF.
inline std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// ASCII letters in lower case; other bytes as they are.
inline std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A run of blanks is one separator, so no word is empty. The views point into the text of s and
// must not outlive it.
inline std::vector<std::string_view> words(std::string_view s)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t')
            ++j;
        if (j > i)
            out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// A decimal or 0x-prefixed hexadecimal number up to `max`.
inline bool number(std::string_view s, uint64_t max, uint64_t* value)
{
    int base = 10;
    // The size test asks for a digit after the prefix; a bare "0x" is read as decimal, stops at
    // the 'x' and is refused.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // from_chars stops at the first byte it cannot use, so the end is checked too: "12a" is
    // refused, not read as 12. On failure *value is left alone.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v > max)
        return false;
    *value = v;
    return true;
}

}  // namespace vq::devsim::detail
