// marram's device types: the SelectSet, AccuSet, Avantra, BlockBuster, ProSet and Phoenix
// film and plate recorders, and the families the machines and dialog treat alike.
#pragma once

#include <cstdint>
#include <string_view>

#include "plugins/framework/plugin_protocol.h"

namespace vq::marram {

enum MarramType : uint32_t {
    TYPE_SELECTSET_5000 = 0,
    TYPE_ACCUSET_1000 = 2,
    TYPE_ACCUSET_1500 = 3,
    TYPE_AVANTRA_20 = 4,
    TYPE_BLOCKBUSTER = 7,
    TYPE_AVANTRA_36 = 8,
    TYPE_AVANTRA_44 = 9,
    TYPE_PROSET_9400 = 10,
    TYPE_PROSET_9700 = 11,
    TYPE_PROSET_9800 = 12,
    TYPE_PROSET_9836 = 14,
    TYPE_PHOENIX_2000 = 15,
    TYPE_PHOENIX_NEWS = 17,
    TYPE_ACCUSET_800 = 18,
    TYPE_AVANTRA_44XT = 19,
};
inline constexpr uint32_t MARRAM_TYPE_COUNT = 20;

// Two film spindles: the Avantra types and the BlockBuster.
bool IsSpindleFamily(uint32_t type);
// Side punch and punch profiles: the Phoenix types.
bool IsPunchProfileFamily(uint32_t type);
// A single-beam engine command: ProSet 9700, 9800, 9550 and 9836.
bool IsSingleBeamFamily(uint32_t type);
// The ProSet 9400 and 9700 take no wrong-reading command.
bool TakesWrongReading(uint32_t type);

const char* TypeName(uint32_t type);
// The card targets a type accepts beside 'A'.
std::string_view AcceptedTargets(uint32_t type);

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex);

}  // namespace vq::marram
