// The control's persisted properties and their two forms: the stream (little-endian
// words in the exchange order) and the property bag (values by name). Loading reads into
// a copy, so malformed data leaves the caller's values as they were.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vq::tintscope {

inline constexpr uint32_t kVersion10 = 0x10000;
inline constexpr uint32_t kVersion11 = 0x10001;
inline constexpr uint32_t kVersion12 = 0x10002;

inline constexpr std::array<int32_t, 8> kDefaultLayerColors = {0x000000, 0xFFFF00, 0xFF00FF, 0x00FFFF,
                                                                0xCCCCCC, 0x999999, 0x666666, 0x333333};
inline constexpr int32_t kDefaultBackColor = 0x808080;

struct PersistedProps {
    uint32_t version = kVersion12;
    int32_t backColor = kDefaultBackColor;
    int32_t displayMode = 1;
    int32_t viewScaleMode = 0;
    int16_t viewWidth = 50;
    int16_t detailHeight = 50;
    // ViewLeft, ViewTop, Detail1Left, Detail1Top, Detail2Left, Detail2Top
    std::array<int32_t, 6> positions{};
    std::array<int32_t, 8> colors = kDefaultLayerColors;
    bool negate = false;
    std::optional<std::vector<uint8_t>> barInfo;
    std::string spotColorPath;
};

// Property-bag values: longs (shorts and BOOLs too), texts and byte blocks.
using BagValue = std::variant<int32_t, std::string, std::vector<uint8_t>>;
using PropertyBag = std::map<std::string, BagValue>;

std::vector<uint8_t> SaveStream(const PersistedProps& props);
// `current` gives the defaults of what the data does not hold; nullopt when malformed.
std::optional<PersistedProps> LoadStream(const uint8_t* data, size_t size, const PersistedProps& current);

PropertyBag SaveBag(const PersistedProps& props);
std::optional<PersistedProps> LoadBag(const PropertyBag& bag, const PersistedProps& current);

}  // namespace vq::tintscope
