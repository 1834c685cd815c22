// trimpanel's discharge of an FT-R recorder's media: test unit ready (once more after a
// unit attention), then reserve and discharge, each only after the one before succeeded,
// and release once reserved. Returns the texts the operator is shown.
#pragma once

#include "tools/devif/recorder_port.h"

#include <string>
#include <vector>

namespace vq::trimpanel {

inline constexpr const char* RECORDER = "DorvaneScsiPrinter0";
inline constexpr const char* PLACEMENT_KEY = "Software\\Dorvane, Inc.\\trimpanel\\Placement";

// The buffer-less controls' one way to the driver: an invalid handle is refused with
// "IssueScsiClassIoctl: SCSI handle not open" (added to *shown) and the result 1.
uint32_t IssueScsiClassIoctl(devif::RecorderPort& recorder, uint32_t code, std::vector<std::string>* shown);

std::vector<std::string> discharge_media(devif::RecorderPort& recorder);
std::vector<std::string> discharge_media(const std::string& device = RECORDER);

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
bool read_placement(Rect* rect);
void write_placement(const Rect& rect);

}  // namespace vq::trimpanel
