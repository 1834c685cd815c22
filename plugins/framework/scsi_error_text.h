// The operator's words for a failure of a SCSI recorder as the printer class driver
// reports it: a CHECK CONDITION as 0xE0000000 | key << 16 | ASC << 8 | ASCQ, a transport
// failure as 0xE010xxxx and a system error as 0xE030xxxx. cdbport's command exports hand
// the same codes on without their top byte (0x0KAAQQ); both forms are read here.
#pragma once

#include <cstdint>
#include <string>

namespace vq::plugin {

// Whether `number` is such a driver code, in either form.
bool IsScsiDriverCode(uint32_t number);
// Whether it is a CHECK CONDITION of the sense key ILLEGAL REQUEST: the recorder refuses the
// command itself, and asking again changes nothing.
bool IsIllegalRequest(uint32_t number);

// The standard meaning of the sense ("Medium not present", "Write error"), the sense key's
// name with the code where the standard gives the ASC no meaning, or what the transport
// or the system said; "" for a number that is no driver code.
std::string ScsiErrorText(uint32_t number);

}  // namespace vq::plugin
