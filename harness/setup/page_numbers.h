// Numbers as the property pages read them from their edits and write them back: the C
// locale whatever the process's, plain decimal notation only (no exponent, no hex, no
// NaN or infinity) and within 32 bits, so a malformed text is refused before it can
// reach a record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq::harness {

// A whole number of digits (an optional leading minus when `allowSign`), surrounding
// blanks ignored; nullopt when malformed or outside int32.
std::optional<int32_t> ParseWhole(std::string_view text, bool allowSign = false);
// A decimal number such as "-12", "0.25" or ".5"; nullopt when malformed or when its
// magnitude exceeds the int32 range (no page length is that large).
std::optional<float> ParseDecimal(std::string_view text);
// "%d".
std::string FormatWhole(int64_t value);

}  // namespace vq::harness
