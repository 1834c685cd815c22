// dinghy's device types: the 2000, 4000, 8000 and 8200 recorders.
#pragma once

#include <cstdint>
#include <string_view>

#include "plugins/framework/plugin_protocol.h"

namespace vq::dinghy {

inline constexpr uint32_t DINGHY_TYPE_COUNT = 4;
enum DinghyType : int {
    TYPE_NONE = -1,
    TYPE_2000 = 0,
    TYPE_4000 = 1,
    TYPE_8000 = 2,
    TYPE_8200 = 3,
};

const char* TypeName(uint32_t typeIndex);
// The type a name gives (without regard to case); TYPE_NONE for none of the four.
int TypeOfName(std::string_view name);
// The maximum length of a type in millimetres (its length word).
int32_t LengthWord(uint32_t typeIndex);

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex);

}  // namespace vq::dinghy
