// Message texts with numbered inserts, as the system's string tables write them:
// "%1 [0x%2!08x!]", "%1\%2: Save failed!".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace vq::platform {

// One insert: a text or a number.
using MessageArg = std::variant<std::string_view, int64_t>;

// Replaces %1 .. %99 by the arguments, a number by its printf form in "!...!" after the
// insert ("%2!08x!"; a plain insert is decimal) and a text as it is. "%%", "%.", "%!"
// give the character, "%n" CR LF, "%r" CR, "%t" a tab, "%0" ends the text. An insert
// without an argument, or a form that is not a printf form of one number, is copied
// as it stands.
std::string format_message(std::string_view format, std::initializer_list<MessageArg> args);

}  // namespace vq::platform
