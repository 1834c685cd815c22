// What the page-file writers take from the settings, the job and the page besides the
// image description.
#pragma once

#include <cstdint>
#include <string>

namespace vq::sheetbank {

// Classic TIFF offsets and the fax header's Size are 32-bit.
inline constexpr uint64_t PAGE_FILE_OFFSET_LIMIT = 0xFFFFFFFFull;

struct PageFileSettings {
    std::string compress;             // `/QZXCompress`
    std::string viewFormat = "None";  // `/QZXViewFormat`
    std::string jobName;              // the instance's cleaned job name
    int32_t jobNumber = 0;
    std::string hostJobId;            // `/QZXHostJobID`
    std::string separationName;       // the colour name
    char separationLetter = '?';
    int32_t pageNumber = 1;           // within the job, from 1
    int32_t fileIndex = 0;            // within the job, from 0
    int32_t filesInJob = 0;           // 0 while not known
    std::string majorDevice;          // `/QZXMajorDevice`
    std::string minorDevice;          // `/QZXMinorDevice`
    int32_t firstColorBits = 1;       // the page's first `ColorBits` value; -6 indexed colour
    std::string creator;              // the computer name; empty: this host's
    std::string pageIdentity;         // the page's (platform/page_identity.h); empty: none
    // The largest position a page file may reach (tests inject a small one).
    uint64_t offsetLimit = PAGE_FILE_OFFSET_LIMIT;
};

}  // namespace vq::sheetbank
