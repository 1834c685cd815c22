// The engine family member, from the first characters of the inquiry product id.
#pragma once

#include <string_view>

namespace vq::enginedoctor {

enum EngineType : int {
    ENGINE_SDP_ECO1630 = 0,
    ENGINE_SDP_A2400 = 1,
    ENGINE_SDP_A2500V = 2,
    ENGINE_PF_R3051VI = 3,
};

// Case-insensitive prefixes "SDP-Eco1630", "SDP-a2400", "SDP-a2500V", "PF-R3051Vi"; 0 else.
EngineType engine_type_from_product(std::string_view product_id);
// Types 2 and 3 keep 64-byte error-log entries and 16 KiB of system data.
bool engine_is_wide(EngineType type);

}  // namespace vq::enginedoctor
