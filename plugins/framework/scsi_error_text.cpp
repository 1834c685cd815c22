/*
 * Recognises SCSI failure numbers in their full and short forms and turns them into words,
 * widening short ones with FullCode before decoding.
 */
#include "plugins/framework/scsi_error_text.h"

#include "platform/scsi_generic.h"

namespace vq::plugin {

namespace {

uint32_t FullCode(uint32_t number)
{
    return (number & 0xFF000000) == 0xE0000000 ? number : 0xE0000000 | number;
}

}  // namespace

bool IsScsiDriverCode(uint32_t number)
{
    if ((number & 0xFF000000) == 0xE0000000)
        return true;
    if (number > 0xFFFFFF)
        return false;
    // The top four of the 24 bits select the kind. 0x052000 gives 0 and passes as a sense key; a
    // small number such as 5 is refused.
    switch (number >> 20) {
    case 0: return number >= 0x10000;  // a sense key
    case 1:                            // transport
    case 3: return true;               // system
    default: return false;
    }
}

bool IsIllegalRequest(uint32_t number)
{
    if (!IsScsiDriverCode(number))
        return false;
    const uint32_t code = FullCode(number);
    // The sense key is bits 16 to 19: 0x052000 widens to 0xE0052000, whose key is 5.
    return (code & 0xFFF00000) == platform::SCSI_ERROR_CHECK && ((code >> 16) & 0xF) == 5;
}

std::string ScsiErrorText(uint32_t number)
{
    if (!IsScsiDriverCode(number))
        return "";
    return platform::scsi_failure_words(FullCode(number));
}

}  // namespace vq::plugin
