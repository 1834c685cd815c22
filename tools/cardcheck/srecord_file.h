// S-record firmware files: every line must be a well-formed record with a matching count
// and checksum before a byte of the file goes to a card or a recorder.
#pragma once

#include <string>
#include <string_view>

namespace vq::cardcheck {

// True when `text` holds S-records only (lines ended by LF, CR or CR LF; blank lines
// allowed), at least one of them. Otherwise false with the first fault, as "line N: ...".
bool check_srecords(std::string_view text, std::string* reason);

// True when the file name's extension is ".srec" in any case.
bool is_srecord_name(std::string_view file_name);

}  // namespace vq::cardcheck
