/*
 * Parses and formats numbers for the page edits without consulting the locale. Each parser trims
 * blanks, checks the characters itself and then lets from_chars convert, requiring it to consume
 * the whole text. A refusal is an empty optional, so callers can tell it from a typed 0.
 */
#include "harness/setup/page_numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vq::harness {

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<int32_t> ParseWhole(std::string_view text, bool allowSign)
{
    text = trimmed(text);
    std::string_view digits = text;
    // A plus sign is left in place and then fails the digit test, as does a minus when signs are
    // not allowed.
    if (allowSign && !digits.empty() && digits.front() == '-')
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    for (char c : digits)
        if (!is_digit(c))
            return std::nullopt;
    int32_t value = 0;
    // The sign is still part of the text here, so "-2147483648" fits while "2147483648" is out of
    // range.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<float> ParseDecimal(std::string_view text)
{
    text = trimmed(text);
    std::string_view body = text;
    if (!body.empty() && (body.front() == '-' || body.front() == '+'))
        body.remove_prefix(1);
    bool digit = false;
    bool point = false;
    for (char c : body) {
        if (is_digit(c)) {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    // Refuses texts such as "", "-" and ".", which pass the character loop without a digit.
    if (!digit)
        return std::nullopt;
    // from_chars does not accept a leading plus.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // Parsed as double so that the range is checked before the value is narrowed to float.
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        std::fabs(value) > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return static_cast<float>(value);
}

std::string FormatWhole(int64_t value)
{
    return std::to_string(value);
}

}  // namespace vq::harness
