/*
 * Fills the fixed-size text fields of message records, hands long messages out in pieces, draws
 * sender ids from one process-wide counter and offers requests to receivers in turn.
 */
#include "shell/base/shell_messages.h"

#include <algorithm>
#include <cstring>

namespace vq::shell {

void CopyRecordText(char* field, size_t size, const std::string& text)
{
    if (!field || size == 0)
        return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

void TakeMessagePiece(std::string& rest, NextMessageRecord* record)
{
    // One byte is kept for the terminator, so a 300-character message goes out as 127, 127 and 46
    // characters.
    const size_t n = std::min(rest.size(), sizeof record->text - 1);
    CopyRecordText(record->text, rest.substr(0, n));
    rest.erase(0, n);
    record->status = rest.empty() ? DEVICE_READY : DEVICE_MESSAGE_CONTINUES;
}

HandlerId NewHandlerId()
{
    static std::atomic<HandlerId> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

intptr_t OfferRequest(uint32_t message, uintptr_t wparam, intptr_t lparam, std::span<const RequestReceiver> receivers)
{
    for (const RequestReceiver& receiver : receivers)
        if (receiver && receiver(message, wparam, lparam))
            return 0;
    return -1;
}

}  // namespace vq::shell
