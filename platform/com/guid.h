// GUIDs (interface and class identifiers) and their registry text form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq::platform {

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    friend bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;

// "{F4BAD938-F4BF-11D1-A225-0060973AEA19}" (upper-case hex digits).
std::string guid_to_string(const GUID& guid);

// "F4BAD938-F4BF-11D1-A225-0060973AEA19": the form without braces that moniker names use.
std::string guid_to_plain_string(const GUID& guid);

// A new random GUID (version 4) from the kernel's random source.
GUID new_guid();

// The text form with its braces, hex digits in either case; nothing for any other text.
std::optional<GUID> guid_from_string(std::string_view text);

}  // namespace vq::platform
