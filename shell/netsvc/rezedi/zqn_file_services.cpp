// The file built-ins: `handle` names the file or routine behind a service, `read` and
// `write` move bytes of a file, a service's routine or a returned file by its handle. A
// path a client names is taken only when the server's path check accepts it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/netsvc/rezedi/nlString.h"
#include "shell/netsvc/rezedi/zqn_server_internal.h"

namespace vq::rezedi {

namespace {

// More than a client takes in one reply is never read.
inline constexpr int32_t kLargestRead = kLargestReply - static_cast<int32_t>(kReplyHeaderSize);
// A path the check refuses reads as one that cannot be opened.
inline constexpr int32_t kCannotOpen = -2;

// Position counts from the start for whence 0, the current place for 1 and the end for 2. Other
// values are refused before they can index the table.
bool Seek(FILE* file, int32_t position, int32_t whence)
{
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence < 0 || whence > 2)
        return false;
    return std::fseek(file, position, kWhence[whence]) == 0;
}

}  // namespace

// Finds a name by which the client can fetch `file` through `read`: the local path itself, a new
// handle for a remote file, or the service's read routine with one leading blank. When handedOver
// comes back true, `c.handles` owns `file` and the caller must not delete it.
std::optional<std::string> ReplyFileName(RezediConnection& c, const RezediServiceEntry& entry, RezediFile* file,
                                         bool& handedOver)
{
    handedOver = false;
    if (file->LocalPath())
        return *file->LocalPath();
    if (file->Remote()) {
        // The counter runs from 0 to 255 and then starts again, so after 255 the next handle ends
        // in 0.
        c.handleCounter = (c.handleCounter + 1) % 256;
        // BuiltinRead drops one blank and looks for a service first; the second blank keeps a
        // handle such as "  abc5" apart from a service "abc5".
        std::string name = "  " + std::string(entry.name) + std::to_string(c.handleCounter);
        // Slots that BuiltinRead emptied are used again before the list grows.
        for (auto& pair : c.handles)
            if (pair.first.empty()) {
                pair = {name, std::unique_ptr<RezediFile>(file)};
                handedOver = true;
                return name;
            }
        c.handles.emplace_back(name, std::unique_ptr<RezediFile>(file));
        handedOver = true;
        return name;
    }
    if (entry.read)
        return std::string(1, ' ').append(entry.name);
    return std::nullopt;
}

// Names where the client may write a service's input (args[1] not 0) or read its output (args[1]
// 0). A status of 0 without a list means that the service has neither routine nor file for that
// direction.
int32_t BuiltinHandle(RezediRequestContext* ctx)
{
    RezediConnection& c = *ctx->connection;
    const RezediServer& server = *c.server;
    const int32_t function = ctx->args[0];
    // The low 16 bits choose the service, so 0x10002 means entry 2; negative numbers are refused
    // first.
    if (function < 0 || static_cast<size_t>(function & 0xFFFF) >= server.services.size())
        return -1;
    const RezediServiceEntry& entry = server.services[static_cast<size_t>(function & 0xFFFF)];
    std::string handle;
    if (ctx->args[1] != 0) {
        c.inputOverride.reset();
        if (entry.write) {
            handle.assign(1, ' ').append(entry.name);
        } else if (entry.inputFileName) {
            // BuiltinWrite appends, so what an earlier request left in the file would otherwise
            // stay in front of the new input.
            std::remove(entry.inputFileName);
            handle = entry.inputFileName;
        }
        if (ctx->strings[0])
            c.inputOverride = ctx->strings[0];
        if (handle.empty())
            return 0;
        // The client's own file name is kept just for a file handle and a client on this host; a
        // routine or another host drops it.
        if (handle[0] == ' ' || server.localHost != ctx->clientHost)
            c.inputOverride.reset();
    } else {
        if (!entry.read)
            return 0;
        handle.assign(1, ' ').append(entry.name);
    }
    StringList list;
    list.Add(handle);
    return ReplyList(ctx, list.Data());
}

// Takes position, whence, count and text mode from args[0] to args[3]. Data goes back with status
// 0 and its length as the value; otherwise the status is the result itself, 0 at the end of the
// data.
int32_t BuiltinRead(RezediRequestContext* ctx)
{
    RezediConnection& c = *ctx->connection;
    const char* name = ctx->strings[0];
    const int32_t count = ctx->args[2] < kLargestRead ? ctx->args[2] : kLargestRead;
    if (!name || count < 0)
        return -1;
    // One byte is asked for when count is 0, since malloc(0) may return null and would pass for a
    // lack of memory.
    char* buffer = static_cast<char*>(std::malloc(count > 0 ? static_cast<size_t>(count) : 1));
    if (!buffer)
        return -1;
    int32_t result = -1;
    if (name[0] == ' ') {
        if (const RezediServiceEntry* entry = c.server->Service(name + 1)) {
            result = entry->read ? entry->read(buffer, count) : -1;
        } else {
            for (auto& pair : c.handles) {
                if (pair.first.empty() || pair.first != name)
                    continue;
                result = pair.second->Read(buffer, count);
                // The end or an error retires the handle: the file is destroyed and the slot freed
                // for ReplyFileName, so a further read by that name gives -1.
                if (result < 1) {
                    pair.second.reset();
                    pair.first.clear();
                }
                break;
            }
        }
    } else if (!c.server->PathAllowed(name)) {
        result = kCannotOpen;
    } else if (FILE* file = std::fopen(name, ctx->args[3] ? "r" : "rb")) {
        result = Seek(file, ctx->args[0], ctx->args[1])
                     ? static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), file))
                     : kCannotOpen;
        std::fclose(file);
    } else {
        result = kCannotOpen;
    }
    if (result < 1) {
        std::free(buffer);
        ctx->ReplyValue = result < 0 ? result : 0;
        return result;
    }
    // A read routine's own count is capped so that the reply stays inside the buffer.
    if (result > count)
        result = count;
    ctx->ReplyString = buffer;
    ctx->replyLength = result;
    ctx->ReplyValue = result;
    // The reply still points into the buffer after this returns, so the context takes it over
    // instead of it being freed here.
    ctx->freeAfterReply = buffer;
    return 0;
}

// Needs the control right, and reports the bytes written as the value. Handles kept in `c.handles`
// are not looked up here; a blank in front means a service's write routine.
int32_t BuiltinWrite(RezediRequestContext* ctx)
{
    RezediConnection& c = *ctx->connection;
    const char* name = ctx->strings[0];
    if (!(ctx->access & kAccessControl)) {
        ctx->ReplyValue = -1;
        return -1;
    }
    if (!name)
        return -1;
    const char* bytes = reinterpret_cast<const char*>(ctx->bstring);
    const int32_t count = bytes ? ctx->bstringLength : 0;
    if (name[0] == ' ') {
        const RezediServiceEntry* entry = c.server->Service(name + 1);
        ctx->ReplyValue = entry && entry->write ? entry->write(bytes ? bytes : "", count) : 0;
        return 0;
    }
    FILE* file = c.server->PathAllowed(name) ? std::fopen(name, ctx->args[2] ? "a" : "ab") : nullptr;
    if (!file) {
        ctx->ReplyValue = kCannotOpen;
        return kCannotOpen;
    }
    size_t written = 0;
    // In append mode the bytes go to the end of the file wherever Seek leaves the position; a
    // failed seek writes nothing and reports 0.
    if (Seek(file, ctx->args[0], ctx->args[1]) && count > 0)
        written = std::fwrite(bytes, 1, static_cast<size_t>(count), file);
    // Buffered bytes may reach the disk only at the close, so a failed close makes the count 0.
    if (std::fclose(file) != 0)
        written = 0;
    ctx->ReplyValue = static_cast<int32_t>(written);
    return 0;
}

}  // namespace vq::rezedi
