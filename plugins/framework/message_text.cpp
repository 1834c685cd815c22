/*
 * Holds text for the host in a fixed buffer that appends fill at the end and fetches drain from
 * the front. An append also raises a level in the record and in its owner, and a fetch that
 * empties the text resets the record's level. The owner is not owned by the record.
 */
#include "plugins/framework/message_text.h"

#include <algorithm>
#include <cstring>

namespace vq::plugin {

MessageText* NewMessageText(PluginContext* owner, uint32_t kind)
{
    if (!owner)
        return nullptr;
    // The braces zero the buffer, so the text starts empty and terminated.
    auto* record = new MessageText{};
    record->kind = kind;
    record->owner = owner;
    return record;
}

MessageText* NewHostMessageText(PluginContext* owner, const InitialiseParams* initialise)
{
    if (!initialise)
        return nullptr;
    return NewMessageText(owner, 0);
}

int AppendMessageText(MessageText* record, const char* text, int32_t level)
{
    if (!record)
        return -1;
    if (text) {
        const size_t used = strnlen(record->text, MESSAGE_TEXT_SIZE - 1);
        // With 1000 characters held, room is 23, and the terminator of a longer text lands on
        // index 1023.
        const size_t room = MESSAGE_TEXT_SIZE - 1 - used;
        const size_t n = strnlen(text, room);
        std::memcpy(record->text + used, text, n);
        record->text[used + n] = '\0';
    }
    // Reached for null text too, so a call can raise the level alone.
    record->pending = std::max(record->pending, level);
    if (PluginContext* owner = record->owner) {
        owner->pendingKind = std::max(owner->pendingKind, level);
        if (owner->hostLevel > 1)
            owner->messageFlag = 2;
    }
    return 0;
}

int AppendLogText(MessageText* record, const char* text)
{
    return AppendMessageText(record, text, MESSAGE_LOG);
}

int16_t FetchMessageText(MessageText* record, LibSelectParams* query)
{
    if (!record || !query || query->kind != 0 || !query->buffer || query->size == 0)
        return PLUGIN_NOT_HANDLED;
    const size_t length = strnlen(record->text, MESSAGE_TEXT_SIZE - 1);
    const size_t n = std::min<size_t>(length, query->size - 1);
    std::memcpy(query->buffer, record->text, n);
    query->buffer[n] = '\0';
    // The ranges may overlap, hence memmove. With 10 characters and a size of 8, 7 go out and 3
    // move to the front.
    std::memmove(record->text, record->text + n, length - n);
    record->text[length - n] = '\0';
    if (length > n) {
        // The caller's buffer was too small: what is left comes with the next fetch.
        if (record->owner)
            record->owner->pendingKind = std::max(record->owner->pendingKind, record->pending);
    } else {
        record->pending = MESSAGE_NONE;
    }
    return PLUGIN_HANDLED;
}

void FreeMessageText(MessageText* record)
{
    if (!record)
        return;
    // Writes through owner, so a caller whose context may be gone must null it first, as
    // ResetFramework does.
    if (record->owner)
        record->owner->pendingKind = MESSAGE_NONE;
    delete record;
}

}  // namespace vq::plugin
