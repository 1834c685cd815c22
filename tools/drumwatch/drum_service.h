// drumwatch's two operations on recorder 0 of the dinghy family: flush the exposed media
// off the drum (the ejected length from the drum-flush values the SCSI back end stores) and
// report the media remaining. Each returns the texts the operator is shown, in order.
#pragma once

#include "devaccess/cdbport/scsi_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vq::drumwatch {

inline constexpr const char* RECORDER = "DorvaneScsiPrinter0";
inline constexpr const char* IMPOSITION_KEY = "Software\\Dorvane\\Dinghy\\1.0";
inline constexpr const char* JOB_MAP_KEY = "Software\\Dorvane\\Dinghy\\Job Map";
inline constexpr uint32_t FILM_ALLOWANCE = 70;

// The mode select lists of a flush: the recorder set-up (66 bytes) for that ejected
// length, and the image details of the blank blocks (62 bytes).
std::vector<uint8_t> flush_setup_list(uint32_t ejected_length);
std::vector<uint8_t> flush_details_list();

// Warnings the status record gives, and whether it says the recorder is not loaded (only a
// record of 23 or at least 25 bytes is looked at).
std::vector<std::string> load_warnings(const cdbport::ScannerStatusRecord& status);
bool not_loaded(const cdbport::ScannerStatusRecord& status);

// "Media Remaining: %.2f feet; %.2f meters" for a length in millimetres.
std::string remaining_text(uint32_t millimetres);

std::vector<std::string> flush_drum(const std::string& device = RECORDER);
std::vector<std::string> check_remaining_media(const std::string& device = RECORDER);

}  // namespace vq::drumwatch
