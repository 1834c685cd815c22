// Names of the Win32 error codes 0 to 1900 for the page store's messages: each code's
// ERROR_ constant without the prefix, blanks for underscores ("FILE NOT FOUND").
#pragma once

#include <cstdint>

namespace vq::sheetbank {

// The name of `code`, or "Unknown Error Code".
const char* Win32ErrorName(uint32_t code);

}  // namespace vq::sheetbank
