// The message text a plug-in hands the harness: text accumulates here, the plug-in
// raises the call block's pending-message kind, and the harness fetches the text with
// D_LIB_SELECT after the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::plugin {

inline constexpr size_t MESSAGE_TEXT_SIZE = 1024;

struct MessageText {
    uint32_t kind;                  // 0: the host text fetched with D_LIB_SELECT
    PluginContext* owner;
    int32_t pending;                // the highest kind raised since the last fetch
    char text[MESSAGE_TEXT_SIZE];   // always terminated; at most 1023 characters
};

// A record of `kind` for `owner`; null without an owner.
MessageText* NewMessageText(PluginContext* owner, uint32_t kind);
// The host record (kind 0), made from the D_INITIALISE record; null when it is absent.
MessageText* NewHostMessageText(PluginContext* owner, const InitialiseParams* initialise);
// Appends `text`, keeping the whole below MESSAGE_TEXT_SIZE (the rest is cut), and
// raises the owner's pending kind to `level`. 0, or -1 without a record.
int AppendMessageText(MessageText* record, const char* text, int32_t level);
// AppendMessageText at MESSAGE_LOG.
int AppendLogText(MessageText* record, const char* text);
// The D_LIB_SELECT handler: -1 without a record or with a kind other than 0; else the
// text goes into the caller's buffer (terminated, cut to its size) and leaves the
// record. A rest that did not fit stays and is raised again.
int16_t FetchMessageText(MessageText* record, LibSelectParams* query);
// Clears the owner's pending kind and frees the record.
void FreeMessageText(MessageText* record);

}  // namespace vq::plugin
