// The image details yardarm sends for each page (mode page 0x1D, 87 bytes, behind an 8-byte
// block descriptor of 512-byte blocks: a 95-byte list), with the numbers in it: the
// resolution values, the centred or plain origins and the eject length after the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devaccess/cdbport/scsi_records.h"

namespace vq::yardarm {

inline constexpr size_t DETAILS_PAGE_SIZE = 87;
inline constexpr size_t DETAILS_LIST_SIZE = 95;
inline constexpr uint8_t DETAILS_PAGE_CODE = 0x1D;

// The value the recorder takes for a resolution in dots per inch.
uint32_t ResolutionValue(int32_t dpi, const cdbport::RecorderCapabilities& caps);

struct PageDetails {
    int32_t xResolution = 0, yResolution = 0;
    int32_t pw = 0, ph = 0;
    int32_t exposure = 0;
    int32_t job = 0, page = 0;
    int32_t feedFudgeFactor = 0;
    bool punches = false, centering = false;
    int32_t fsPivot = 0, ssPivot = 0;  // micrometres
    int32_t minimumFeed = 0;           // millimetres
    std::string mediaName;
};

struct Origins {
    int64_t slowScan = 0, fastScan = 0;
};
// The origins in the recorder's units times its divisor; empty when a centred image would
// begin before the medium (half of it is longer than the slow-scan pivot).
std::optional<Origins> PageOrigins(const PageDetails& d, const cdbport::RecorderCapabilities& caps);

// The feed after the page in the recorder's units times its divisor, at least the minimum.
uint32_t EjectLength(const PageDetails& d, const cdbport::RecorderCapabilities& caps);

// The 95-byte list; empty when the origins cannot be placed.
std::vector<uint8_t> ImageDetailsList(const PageDetails& d, const cdbport::RecorderCapabilities& caps);

// The module's abort download: page 0x3E behind the same block descriptor (15 bytes).
std::vector<uint8_t> AbortDownloadList();

}  // namespace vq::yardarm
