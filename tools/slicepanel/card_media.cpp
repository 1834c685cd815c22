/*
 * Sends one media command to the first card device that opens and turns its final status into a
 * text to show. poll_limit() is a default argument, so the registry is read again at each call
 * that gives no limit.
 */
#include "tools/slicepanel/card_media.h"

#include "platform/registry.h"
#include "platform/system_error.h"
#include "tools/devif/card_port.h"

namespace vq::slicepanel {

namespace p = vq::platform;

std::chrono::milliseconds poll_limit()
{
    uint32_t seconds = 120;
    p::RegKey key;
    if (p::reg_open_key(p::HKEY_CURRENT_USER, SETTINGS_KEY, p::KEY_READ, &key) == p::ERROR_SUCCESS) {
        uint32_t type = 0, value = 0, size = sizeof value;
        // A value of another type, or zero, leaves the default of 120 seconds.
        if (p::reg_query_value(key, "PollLimitSeconds", &type, &value, &size) == p::ERROR_SUCCESS &&
            type == p::REG_DWORD && value > 0)
            seconds = value;
        p::reg_close_key(key);
    }
    return std::chrono::seconds(seconds);
}

CardResult card_command(uint8_t command, std::chrono::milliseconds every, std::chrono::milliseconds limit)
{
    CardResult result;
    std::unique_ptr<devif::CardPort> card;
    for (const char* name : {"birchmontSB0", "pers0"}) {
        card = devif::CardPort::open(name, nullptr);
        if (card) {
            result.device = name;
            break;
        }
    }
    if (!card) {
        result.shown.push_back(CANT_OPEN);
        return result;
    }
    result.status = card->media_command(command, every, limit);
    const bool cut = command == devif::CMD_CUT;
    // Either of these two statuses counts as success; any other gives the failed text.
    const bool done = result.status == devif::STATUS_DONE || result.status == devif::STATUS_RESPONSE;
    result.shown.push_back(done ? (cut ? "Cut complete" : "Discharge complete") : (cut ? "Cut failed" : "Discharge failed"));
    return result;
}

}  // namespace vq::slicepanel
