// jbigkit as the independent peer of our JBIG coder, with our parameter set: DL 0, D 0, P 1,
// MX 0, MY 0, order 0 (one plane, no resolution reduction, no template changes).
#pragma once

#include "test_pages.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vq::kz::testing {

// jbigkit's BIE of the page with stripes of l0 lines and the given options (0 in ours;
// JBG_SDRST only to make test data).
std::vector<uint8_t> jbigkit_encode(const TestPage& page, unsigned long l0, int options = 0);

// jbigkit's decoding of a whole BIE (lines of ceil(width / 8) bytes), or nothing when
// jbigkit refuses it.
std::optional<TestPage> jbigkit_decode(const std::vector<uint8_t>& bie);

// The PSCD of each stripe of a BIE (after the 20-byte BIH), without the markers, and the
// marker byte (0x02 or 0x03) that ended each.
struct Stripes {
    std::vector<std::vector<uint8_t>> pscd;
    std::vector<uint8_t> markers;
};
Stripes split_stripes(const std::vector<uint8_t>& bie);

}  // namespace vq::kz::testing
