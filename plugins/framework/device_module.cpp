/*
 * Turns the page machine's state into a name for printing, and a card's status byte into the next
 * step for the machine that read it.
 */
#include "plugins/framework/device_module.h"

#include "plugins/framework/debug_log.h"
#include "plugins/framework/error_report.h"

namespace vq::plugin {

const char* OutputStateName(int32_t state)
{
    static const char* const kNames[] = {
        "OUTPUT_IDLE",    "OUTPUT_FILLING",    "OUTPUT_STARTED",    "OUTPUT_DONE",
        "OUTPUT_CUTTING", "OUTPUT_ADVANCING", "OUTPUT_ENDING_JOB", "OUTPUT_WEIRD_FEED_STATE",
    };
    // The names are indexed by state value, so they must keep the enum's order; the range test
    // guards both ends.
    return state >= 0 && state < OUTPUT_ILLEGAL ? kNames[state] : "OUTPUT_ILLEGAL";
}

CardStep DispatchCardStatus(PluginContext* context, uint8_t status, int origin)
{
    switch (status) {
    case CARD_BUSY: return CardStep::Poll;
    case CARD_DONE: return CardStep::Continue;
    case CARD_RESPONSE_WAITING: return CardStep::ReadResponse;
    case CARD_NOT_SUPPORTED:
        DebugPrint(1, "Attempt to run an unsuppported NX5 command\r\n");
        return CardStep::Unsupported;
    // Nothing is reported here: the caller must fetch the device's own error first.
    case CARD_DEVICE_ERROR: return CardStep::DeviceError;
    case CARD_TIMEOUT: ReportPluginError(context, 0, 1, origin); return CardStep::Failed;
    case CARD_ERROR: ReportPluginError(context, 0, 2, origin); return CardStep::Failed;
    // Any unlisted byte, 0 included, ends here as error 0/3.
    default:
        DebugPrint(1, "Bad card status 0x%02x\r\n", status);
        ReportPluginError(context, 0, 3, origin);
        return CardStep::Failed;
    }
}

}  // namespace vq::plugin
