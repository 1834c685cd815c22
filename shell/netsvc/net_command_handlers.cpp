// The handlers of the command services: each builds its record, asks the shell once
// and writes the reply into the connection's reply buffer, never past its end.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "shell/netsvc/net_command_server.h"
#include "shell/netsvc/page_id_list.h"
#include "shell/netsvc/shell_requests.h"

namespace vq::shell {

using namespace rezedi;

namespace {

// At nine characters an id ("%08x "), a full page list takes 1819 * 9 = 16371 characters of the
// reply.
inline constexpr int kPageListCapacity = 1819;
// Shared by queuepagelist and queuepages as the size of the array offered to the shell and as the
// upper bound for the count it returns.
inline constexpr int kQueueListCapacity = 255;
// Covers the id line as well as the shell's text; PageInfo takes the length of that line off
// before it offers the rest.
inline constexpr int kPageInfoCapacity = 16382;
inline constexpr int kLogCapacity = 16355;
// IdsDoneReply adds no further id once its text has reached this length, however large the reply
// buffer is.
inline constexpr size_t kIdListLimit = 16383;
// Made here rather than by the shell, and negative like its -1, so one `result < 0` test in a
// handler catches these cases together.
inline constexpr int32_t kResultNoWindow = -2;
inline constexpr int32_t kResultNoMemory = -3;

// The shell's answer: 0 handled, -1 nobody did, -2 no window, -3 no memory.
intptr_t AskShell(RezediRequestContext* ctx, uint32_t code, void* record)
{
    // A context without a server and a server without a window end the same way, with -2.
    auto* self = static_cast<CNetCommandServer*>(ctx->userData);
    platform::MessageTarget* window = self ? self->NotifyWindow() : nullptr;
    if (!window)
        return kResultNoWindow;
    // The shell gets the address of a record in the handler's frame and fills it in place, so a
    // handler may read the record only after this returns. A send that brings back no result
    // counts as no window.
    auto result = window->send(WM_SHELL_REQUEST, code, reinterpret_cast<intptr_t>(record));
    return result ? *result : kResultNoWindow;
}

// Sets the status and the message together, so that a reply never pairs an error code with text
// the shell left in the record. The text is the internal error unless the caller names another, as
// the access checks do.
void Fail(StatusTail& tail, intptr_t result, const char* text = kInternalError)
{
    tail.status = static_cast<int32_t>(result);
    CopyRecordText(tail.message, text);
}

// The handlers that change something (statusserver, movepage, deletepage, redirectpage, the two
// set commands and abortimaging) test this before they ask the shell; the reading ones do not.
bool MayControl(const RezediRequestContext* ctx) { return (ctx->access & kAccessControl) != 0; }

// The reply text in the connection's reply buffer, cut at its end.
class ReplyText {
public:
    // Needs a buffer of at least one byte: the NUL is written at once, and Room() subtracts one
    // from an unsigned capacity.
    explicit ReplyText(RezediRequestContext* ctx)
        : ctx_(ctx), buffer_(ctx->replyBuffer), capacity_(static_cast<size_t>(ctx->replyBufferSize))
    {
        buffer_[0] = '\0';
    }
    size_t Length() const { return length_; }
    // The byte for the closing NUL is not counted: with a capacity of 100 and 40 characters
    // written, 59 are left.
    size_t Room() const { return capacity_ - 1 - length_; }
    char* End() { return buffer_ + length_; }

    // Appends formatted text and cuts it at the end of the buffer. The format attribute counts the
    // hidden `this` as argument 1, hence 2 and 3.
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(buffer_ + length_, capacity_ - length_, format, args);
        va_end(args);
        // vsnprintf returns the length it wanted, not what it wrote. With capacity 10 and length
        // 6, a text of five characters returns 5 but only 3 fit, so the length becomes 9 and the
        // NUL sits in the last byte. A negative return leaves the length alone.
        if (n > 0)
            length_ += std::min(static_cast<size_t>(n), Room());
    }
    // For data that may hold NULs, which "%s" would stop at. It cuts at Room() like Add and closes
    // with a NUL, so both can be mixed in one reply.
    void AddBytes(const char* data, size_t size)
    {
        size = std::min(size, Room());
        std::memcpy(buffer_ + length_, data, size);
        length_ += size;
        buffer_[length_] = '\0';
    }
    // Takes the text written at End() by someone else.
    void Resync() { length_ = strnlen(buffer_, capacity_ - 1), buffer_[length_] = '\0'; }
    // Sends the text and its NUL.
    int32_t Finish(int32_t value)
    {
        // The length includes the NUL, so an empty text goes out as one byte. The command's status
        // travels in ReplyValue; the 0 returned says that there is a reply, where PageStatus and
        // BlockMap return 2 to give none.
        ctx_->ReplyString = buffer_;
        ctx_->replyLength = static_cast<int32_t>(length_ + 1);
        ctx_->ReplyValue = value;
        return 0;
    }

private:
    // Borrowed from the connection: the reply points into its buffer and so outlives this object.
    RezediRequestContext* ctx_;
    char* buffer_;
    size_t capacity_;
    // Stays at or below capacity_ - 1, with a NUL at buffer_[length_] between calls; Room() and
    // End() depend on it.
    size_t length_ = 0;
};

// A list entry goes in only whole and with room left for the closing "\n" + message.
bool Fits(const ReplyText& text, size_t entry, const char* message)
{
    // An id of 9 characters before a 14-character message needs 9 + 1 + 14 = 24 bytes. Without
    // this test Add would cut an id in the middle, and a peer would read the stump as another
    // page.
    return entry + 1 + std::strlen(message) <= text.Room();
}

// Gives the page's own status as ReplyValue, so there is no place in the reply for a failed ask;
// that is why failure returns 2 and writes nothing.
int32_t PageStatus(RezediRequestContext* ctx)
{
    PageStatusRecord record;
    record.pageId = static_cast<uint32_t>(ctx->args[0]);
    if (AskShell(ctx, REQ_PAGE_STATUS, &record) < 0)
        return 2;
    ReplyText text(ctx);
    text.Add("%08lx\n%s\n%s\n%lx\n%s", static_cast<unsigned long>(record.pageId), record.bitmapName, record.hostName,
             static_cast<unsigned long>(record.lastStatusTime), record.statusMessage);
    return text.Finish(record.pageStatus);
}

// Unlike PageStatus this replies even when the ask failed: ReplyValue carries the shell's result,
// and the page's status is a line of the text instead.
int32_t PageStatusQueue(RezediRequestContext* ctx)
{
    // Value-initialised because the fields are printed even when nobody filled them.
    PageStatusRecord record{};
    record.pageId = static_cast<uint32_t>(ctx->args[0]);
    intptr_t result = AskShell(ctx, REQ_PAGE_STATUS, &record);
    ReplyText text(ctx);
    text.Add("%08lx\n%s\n%s\n%d\n%ld\n%lx\n%s", static_cast<unsigned long>(record.pageId), record.bitmapName,
             record.hostName, record.queueId, static_cast<long>(record.pageStatus),
             static_cast<unsigned long>(record.lastStatusTime), record.statusMessage);
    return text.Finish(static_cast<int32_t>(result));
}

// Lets the shell write its text straight into the reply buffer behind the id line, then picks the
// length up again and adds the message. The buffer has to hold at least kPageInfoCapacity bytes,
// since the space offered is reckoned from that constant.
int32_t PageInfo(RezediRequestContext* ctx)
{
    PageInfoRecord record;
    record.pageId = static_cast<uint32_t>(ctx->args[0]);
    ReplyText text(ctx);
    text.Add("%lx\n", static_cast<unsigned long>(record.pageId));
    record.text = text.End();
    // The shell sets the record's capacity to the length of its text: the end kept is ours.
    const int32_t capacity = kPageInfoCapacity - static_cast<int32_t>(text.Length());
    // Page id 0x1a makes the line "1a\n" of 3 characters, which leaves 16382 - 3 = 16379 for the
    // shell's text and its NUL.
    record.capacity = capacity;
    intptr_t result = AskShell(ctx, REQ_PAGE_INFO, &record);
    if (result < 0) {
        // The NUL set next at the end of the id line drops whatever the shell wrote before it
        // failed, so the reply is the id, an empty text and the error.
        Fail(record.tail, result);
        *text.End() = '\0';
    }
    // The shell's text ends within its capacity, whatever it wrote.
    record.text[capacity - 1] = '\0';
    // The text went in without ReplyText knowing; its length has to be measured before Add can go
    // on behind it.
    text.Resync();
    text.Add("\n%s", record.tail.message);
    return text.Finish(record.tail.status);
}

// The count line, the ids and the message of pagelist and queuepagelist.
int32_t IdListReply(RezediRequestContext* ctx, const char* countFormat, const char* idFormat, int32_t count,
                    const uint32_t* ids, const StatusTail& tail)
{
    // The count line is written before the ids, so it keeps the full count even when the list
    // stops early because the buffer is full.
    ReplyText text(ctx);
    text.Add(countFormat, count);
    for (int32_t i = 0; i < count; ++i) {
        // "%08x " gives nine characters for a 32-bit id, so an entry and its NUL fit.
        char entry[16];
        int n = std::snprintf(entry, sizeof entry, idFormat, ids[i]);
        // Stops at the first id that does not fit, which keeps the closing newline and the message
        // whole.
        if (!Fits(text, static_cast<size_t>(n), tail.message))
            break;
        text.Add("%s", entry);
    }
    text.Add("\n%s", tail.message);
    return text.Finish(tail.status);
}

// Offers the shell an array of kPageListCapacity ids to fill and prints as many as it reports. The
// queue name is passed on as it came and may be null, which the help text gives as all queues.
int32_t PageList(RezediRequestContext* ctx)
{
    PageListRecord record;
    std::vector<uint32_t> ids;
    intptr_t result;
    // Running out of memory becomes a result like any other, so that it takes the same failure
    // path as an ask the shell refused.
    try {
        ids.assign(kPageListCapacity, 0);
        record.queueName = ctx->strings[0];
        record.ids = ids.data();
        record.capacity = kPageListCapacity;
        result = AskShell(ctx, REQ_PAGE_LIST, &record);
    } catch (const std::bad_alloc&) {
        result = kResultNoMemory;
    }
    // A failed ask lists nothing. The zero count matters after a failed allocation too, because
    // ids is then empty and must not be read.
    if (result < 0) {
        Fail(record.tail, result);
        record.count = 0;
    }
    // The count comes back from the shell and bounds the loop over ids: 5000 becomes 1819 and -1
    // becomes 0, so the loop never runs past the array.
    record.count = std::clamp(record.count, 0, kPageListCapacity);
    return IdListReply(ctx, "%d\n", "%08x ", record.count, ids.data(), record.tail);
}

// The same course as PageList, but for one queue given by its id and with room for 255 pages.
int32_t QueuePageList(RezediRequestContext* ctx)
{
    QueuePageListRecord record;
    std::vector<uint32_t> ids;
    intptr_t result;
    try {
        ids.assign(kQueueListCapacity, 0);
        record.queueId = ctx->args[0];
        record.ids = ids.data();
        record.capacity = kQueueListCapacity;
        result = AskShell(ctx, REQ_QUEUE_PAGE_LIST, &record);
    } catch (const std::bad_alloc&) {
        result = kResultNoMemory;
    }
    if (result < 0) {
        Fail(record.tail, result);
        record.count = 0;
    }
    record.count = std::clamp(record.count, 0, kQueueListCapacity);
    return IdListReply(ctx, "%d\n", "%08x ", record.count, ids.data(), record.tail);
}

// Lists ids with their page names from a starting position. The queue and the start are set before
// the allocation, so that the reply to a failure still has a start to print.
int32_t QueuePages(RezediRequestContext* ctx)
{
    QueuePagesRecord record;
    std::vector<QueuePageEntry> entries;
    intptr_t result;
    record.queueId = ctx->args[0];
    record.start = ctx->args[1];
    try {
        entries.resize(kQueueListCapacity);
        record.entries = entries.data();
        record.capacity = kQueueListCapacity;
        result = AskShell(ctx, REQ_QUEUE_PAGES, &record);
    } catch (const std::bad_alloc&) {
        result = kResultNoMemory;
    }
    if (result < 0) {
        Fail(record.tail, result);
        record.count = 0;
    }
    record.count = std::clamp(record.count, 0, kQueueListCapacity);
    ReplyText text(ctx);
    text.Add("%ld\n%ld\n", static_cast<long>(record.start), static_cast<long>(record.count));
    for (int32_t i = 0; i < record.count; ++i) {
        auto& e = entries[static_cast<size_t>(i)];
        // The name was filled in by the shell and is printed with "%s", so it is closed here
        // whatever it holds.
        e.name[sizeof e.name - 1] = '\0';
        char line[80];
        int n = std::snprintf(line, sizeof line, "%08x %s\n", e.pageId, e.name);
        // As in the id lists, a line goes in whole or the list ends, and the message keeps its
        // place.
        if (!Fits(text, static_cast<size_t>(n), record.tail.message))
            break;
        text.Add("%s", line);
    }
    text.Add("\n%s", record.tail.message);
    return text.Finish(record.tail.status);
}

// The shell writes the map directly into the reply buffer. ReplyText stays out of it: it would put
// a NUL over the first byte, and its length rules are for text.
int32_t BlockMap(RezediRequestContext* ctx)
{
    BlockMapRecord record;
    record.pageId = static_cast<uint32_t>(ctx->args[0]);
    record.data = ctx->replyBuffer;
    // Goes in as the space available and comes back as the size of the map.
    record.size = static_cast<uint32_t>(ctx->replyBufferSize);
    if (AskShell(ctx, REQ_BLOCK_MAP, &record) < 0)
        return 2;
    // A map of size zero sets neither ReplyString nor replyLength; only the status is passed on.
    if (record.size != 0) {
        ctx->ReplyString = ctx->replyBuffer;
        // The size is the shell's word, so the reply is held to the buffer's own length.
        ctx->replyLength = static_cast<int32_t>(std::min<uint32_t>(record.size, uint32_t(ctx->replyBufferSize)));
    }
    ctx->ReplyValue = record.status;
    return 0;
}

// Replies with the record's message alone.
int32_t MessageReply(RezediRequestContext* ctx, const StatusTail& tail)
{
    ReplyText text(ctx);
    text.Add("%s", tail.message);
    return text.Finish(tail.status);
}

int32_t StatusServer(RezediRequestContext* ctx)
{
    StatusServerRecord record;
    // Refused before the record is filled, so nothing the caller sent gets as far as the shell.
    if (!MayControl(ctx)) {
        Fail(record.tail, kResultAccessDenied, kAccessDenied);
        return MessageReply(ctx, record.tail);
    }
    // A missing host name is passed on as an empty string, never as a null pointer.
    CopyRecordText(record.host, ctx->strings[0] ? ctx->strings[0] : "");
    record.port = ctx->args[0];
    record.mask = ctx->args[1];
    intptr_t result = AskShell(ctx, REQ_STATUS_SERVER, &record);
    if (result < 0)
        Fail(record.tail, result);
    return MessageReply(ctx, record.tail);
}

// The pages a move or delete reached: the shell clears the id of every page it left alone.
int32_t CountDone(const std::vector<uint32_t>& ids)
{
    // For ids {0x10, 0, 0x12} the answer is 2.
    return static_cast<int32_t>(std::count_if(ids.begin(), ids.end(), [](uint32_t id) { return id != 0; }));
}

// The reply of movepage, deletepage and redirectpage.
int32_t IdsDoneReply(RezediRequestContext* ctx, int32_t count, const uint32_t* ids, size_t idCount,
                     const StatusTail& tail)
{
    // Prints the count it is given and the ids that are not zero. The early exits pass a null list
    // with idCount 0, which is fine because the loop then never touches it.
    ReplyText text(ctx);
    text.Add("%d\n", count);
    for (size_t i = 0; i < idCount; ++i) {
        if (ids[i] == 0)
            continue;
        // The 9 is the length of one "%08x " entry. The limit is tested before adding, so the text
        // can pass it once: at 16382 characters another id still goes in and makes 16391, and the
        // next one stops.
        if (text.Length() >= kIdListLimit || !Fits(text, 9, tail.message))
            break;
        text.Add("%08x ", ids[i]);
    }
    text.Add("\n%s", tail.message);
    return text.Finish(tail.status);
}

// Parses the ids, lets the shell work on that same array and reports the ids it left standing. If
// the shell refuses three ids' middle one, 10, 11 and 12 in hex, the reply is "2", then "00000010
// 00000012 ", then the message.
int32_t MovePage(RezediRequestContext* ctx)
{
    MovePageRecord record;
    // Nothing to move is answered before the access check, with the caller's own count echoed: -1
    // comes back as "-1".
    if (ctx->args[2] <= 0)
        return IdsDoneReply(ctx, ctx->args[2], nullptr, 0, record.tail);
    if (!MayControl(ctx)) {
        Fail(record.tail, kResultAccessDenied, kAccessDenied);
        return IdsDoneReply(ctx, 0, nullptr, 0, record.tail);
    }
    std::vector<uint32_t> ids;
    intptr_t result;
    try {
        ids = ParsePageIds(ctx->strings[0], ctx->args[2], false);
        // The shell clears entries through this pointer and CountDone reads them afterwards, so
        // the vector must not grow or shrink in between.
        record.ids = ids.data();
        // The number of ids parsed, not the number the caller announced in args[2].
        record.count = static_cast<int32_t>(ids.size());
        record.position = ctx->args[1];
        record.queueId = ctx->args[0];
        result = AskShell(ctx, REQ_MOVE_PAGE, &record);
    } catch (const std::bad_alloc&) {
        result = kResultNoMemory;
    }
    // A failed ask reports no pages, whatever the array holds by then.
    if (result < 0) {
        Fail(record.tail, result);
        return IdsDoneReply(ctx, 0, nullptr, 0, record.tail);
    }
    return IdsDoneReply(ctx, CountDone(ids), ids.data(), ids.size(), record.tail);
}

// Runs like MovePage without a target queue: the count is in args[0], the shell zeroes the ids it
// did not delete, and the rest are counted and listed.
int32_t DeletePage(RezediRequestContext* ctx)
{
    DeletePageRecord record;
    if (ctx->args[0] <= 0)
        return IdsDoneReply(ctx, ctx->args[0], nullptr, 0, record.tail);
    if (!MayControl(ctx)) {
        Fail(record.tail, kResultAccessDenied, kAccessDenied);
        return IdsDoneReply(ctx, 0, nullptr, 0, record.tail);
    }
    std::vector<uint32_t> ids;
    intptr_t result;
    try {
        ids = ParsePageIds(ctx->strings[0], ctx->args[0], false);
        record.ids = ids.data();
        record.count = static_cast<int32_t>(ids.size());
        result = AskShell(ctx, REQ_DELETE_PAGE, &record);
    } catch (const std::bad_alloc&) {
        result = kResultNoMemory;
    }
    if (result < 0) {
        Fail(record.tail, result);
        return IdsDoneReply(ctx, 0, nullptr, 0, record.tail);
    }
    return IdsDoneReply(ctx, CountDone(ids), ids.data(), ids.size(), record.tail);
}

// Here the record owns the id list, and the count sent back is the size of that list after the
// ask. CountDone is not used, so a zero id would be counted though IdsDoneReply does not print it.
int32_t RedirectPage(RezediRequestContext* ctx)
{
    RedirectPageRecord record;
    // A count of zero or less is answered with 0, not echoed as MovePage and DeletePage do.
    if (ctx->args[0] <= 0)
        return IdsDoneReply(ctx, 0, nullptr, 0, record.tail);
    if (!MayControl(ctx)) {
        Fail(record.tail, kResultAccessDenied, kAccessDenied);
        return IdsDoneReply(ctx, 0, nullptr, 0, record.tail);
    }
    intptr_t result;
    try {
        record.ids = ParsePageIds(ctx->strings[0], ctx->args[0], true);
        record.commType = ctx->args[1];
        // Without a second string the destination is empty, which the help text gives as leaving
        // the choice to the dispatcher.
        record.destination = ctx->strings[1] ? ctx->strings[1] : "";
        result = AskShell(ctx, REQ_REDIRECT_PAGE, &record);
    } catch (const std::bad_alloc&) {
        result = kResultNoMemory;
    }
    if (result < 0) {
        Fail(record.tail, result);
        return IdsDoneReply(ctx, 0, nullptr, 0, record.tail);
    }
    return IdsDoneReply(ctx, static_cast<int32_t>(record.ids.size()), record.ids.data(), record.ids.size(),
                        record.tail);
}

// setdisableoutput, setdeletemode: a value in, the message back.
int32_t SetFlag(RezediRequestContext* ctx, uint32_t code, int32_t value)
{
    // A flag record keeps its status and text in fields of its own, so they are moved into a
    // StatusTail for MessageReply; an access refusal or a failed ask fills that tail directly.
    FlagRecord record;
    StatusTail tail;
    if (!MayControl(ctx)) {
        Fail(tail, kResultAccessDenied, kAccessDenied);
        return MessageReply(ctx, tail);
    }
    record.value = value;
    intptr_t result = AskShell(ctx, code, &record);
    if (result < 0) {
        Fail(tail, result);
    } else {
        tail.status = static_cast<int32_t>(record.status);
        CopyRecordText(tail.message, record.text);
    }
    return MessageReply(ctx, tail);
}

// Needs no control access. A failed ask replaces only the status and the text; the value line is
// still printed from the record, so the reply keeps its shape.
int32_t GetFlag(RezediRequestContext* ctx, uint32_t code)
{
    FlagRecord record;
    intptr_t result = AskShell(ctx, code, &record);
    if (result < 0) {
        record.status = static_cast<uint32_t>(result);
        CopyRecordText(record.text, kInternalError);
    }
    ReplyText text(ctx);
    text.Add("%d\n%s", record.value, record.text);
    return text.Finish(static_cast<int32_t>(record.status));
}

int32_t SetDisableOutput(RezediRequestContext* ctx)
{
    // Reduced to 0 or 1 before it reaches the shell: -5 is sent as 1. The delete mode below goes
    // through unchanged.
    return SetFlag(ctx, REQ_SET_DISABLE_OUTPUT, ctx->args[0] != 0 ? 1 : 0);
}
int32_t GetDisableOutput(RezediRequestContext* ctx) { return GetFlag(ctx, REQ_GET_DISABLE_OUTPUT); }
int32_t SetDeleteMode(RezediRequestContext* ctx) { return SetFlag(ctx, REQ_SET_DELETE_MODE, ctx->args[0]); }
int32_t GetDeleteMode(RezediRequestContext* ctx) { return GetFlag(ctx, REQ_GET_DELETE_MODE); }

// Like SetFlag, copies the record's own error code and text into a tail, so that success, refusal
// and failure leave by the same reply.
int32_t AbortImaging(RezediRequestContext* ctx)
{
    AbortRecord record;
    StatusTail tail;
    if (!MayControl(ctx)) {
        Fail(tail, kResultAccessDenied, kAccessDenied);
        return MessageReply(ctx, tail);
    }
    record.pageId = static_cast<uint32_t>(ctx->args[0]);
    // Zero aborts and anything else cancels, in the sense of the help text.
    record.cancel = ctx->args[1] != 0 ? 1 : 0;
    intptr_t result = AskShell(ctx, REQ_ABORT_IMAGING, &record);
    if (result < 0) {
        Fail(tail, result);
    } else {
        tail.status = static_cast<int32_t>(record.errorCode);
        CopyRecordText(tail.message, record.errorText);
    }
    return MessageReply(ctx, tail);
}

// The status and the text are replaced when the ask failed, but the five lines are always sent, so
// a peer can split the reply the same way in both cases.
int32_t QueueIdent(RezediRequestContext* ctx)
{
    QueueIdentRecord record;
    record.index = ctx->args[0];
    intptr_t result = AskShell(ctx, REQ_QUEUE_IDENT, &record);
    if (result < 0) {
        record.status = static_cast<uint32_t>(result);
        CopyRecordText(record.text, kInternalError);
    }
    ReplyText text(ctx);
    text.Add("%d\n%d\n%d\n%s\n%s", record.index, record.identity, record.kind, record.name, record.text);
    return text.Finish(static_cast<int32_t>(record.status));
}

int32_t FreeDiskSpace(RezediRequestContext* ctx)
{
    FreeDiskSpaceRecord record;
    intptr_t result = AskShell(ctx, REQ_FREE_DISK_SPACE, &record);
    ReplyText text(ctx);
    // Replies at once with zero bytes and the error, so the record's sizes are never read after a
    // failed ask.
    if (result < 0) {
        text.Add("%lu\n%s", 0ul, kInternalError);
        return text.Finish(static_cast<int32_t>(result));
    }
    // Peers read a 32-bit count: more than that reads as the largest, not as the rest.
    unsigned long bytes = record.high != 0 ? 0xFFFFFFFFul : record.low;
    // With high 1 and low 0x40000000 (5 GiB) the line reads 4294967295 and not 1073741824.
    text.Add("%lu\n%s", bytes, "");
    return text.Finish(0);
}

// The shell's result becomes ReplyValue as it is, on success too; a positive answer reaches the
// peer, where ImageProgress would send 0.
int32_t GetQueueItems(RezediRequestContext* ctx)
{
    QueueItemsRecord record;
    record.queueId = ctx->args[0];
    intptr_t result = AskShell(ctx, REQ_GET_QUEUE_ITEMS, &record);
    ReplyText text(ctx);
    text.Add("%d\n%d\n%lu\n%s", record.queueId, record.items, static_cast<unsigned long>(record.bytesUsed),
             result < 0 ? kInternalError : "");
    return text.Finish(static_cast<int32_t>(result));
}

int32_t MediaFootage(RezediRequestContext* ctx)
{
    MediaRecord record;
    intptr_t result = AskShell(ctx, REQ_MEDIA_FOOTAGE, &record);
    if (result < 0) {
        record.status = static_cast<uint32_t>(result);
        CopyRecordText(record.text, kInternalError);
    }
    // Closed after the ask, because the shell may have filled the text to its last byte and "%s"
    // needs an end.
    record.text[sizeof record.text - 1] = '\0';
    ReplyText text(ctx);
    text.Add("%0.2f\n%0.2f\n%0.2f\n%s", record.supply, record.exposed, record.takeUp, record.text);
    return text.Finish(static_cast<int32_t>(record.status));
}

int32_t ImageProgress(RezediRequestContext* ctx)
{
    ImageProgressRecord record;
    intptr_t result = AskShell(ctx, REQ_IMAGE_PROGRESS, &record);
    ReplyText text(ctx);
    // The step through uint32_t stops a negative value from widening to 64 bits: -1 prints as
    // 4294967295, a number that a 32-bit peer can read.
    text.Add("%lu\n%lu\n%lu\n%s", static_cast<unsigned long>(static_cast<uint32_t>(record.done)),
             static_cast<unsigned long>(static_cast<uint32_t>(record.total)),
             static_cast<unsigned long>(record.status), result < 0 ? kInternalError : "");
    // Only failures reach ReplyValue; whatever else the shell returned is sent as 0.
    return text.Finish(result < 0 ? static_cast<int32_t>(result) : 0);
}

// The progress numbers print unsigned as in ImageProgress, but the device status goes through
// int32_t so that its top bit shows as a sign: 0xFFFFFFFF prints as -1.
int32_t ImagingStatus(RezediRequestContext* ctx)
{
    ImagingStatusRecord record;
    intptr_t result = AskShell(ctx, REQ_IMAGING_STATUS, &record);
    ReplyText text(ctx);
    text.Add("%08lx\n%ld\n%lu\n%lu\n%lu\n%s", static_cast<unsigned long>(record.pageId),
             static_cast<long>(static_cast<int32_t>(record.deviceStatus)),
             static_cast<unsigned long>(static_cast<uint32_t>(record.progress.done)),
             static_cast<unsigned long>(static_cast<uint32_t>(record.progress.total)),
             static_cast<unsigned long>(record.progress.status), result < 0 ? kInternalError : "");
    return text.Finish(result < 0 ? static_cast<int32_t>(result) : 0);
}

// engineonline, engineerror: the state and the message.
int32_t EngineState(RezediRequestContext* ctx, uint32_t code, uint32_t initial)
{
    JobStatusRecord record;
    // What the peer gets when the shell handles the request without setting a code: 1 for
    // engineonline, 0 for engineerror.
    record.code = initial;
    intptr_t result = AskShell(ctx, code, &record);
    if (result < 0) {
        // The code is also the ReplyValue, so a failed ask shows there as a negative state.
        record.code = static_cast<uint32_t>(result);
        CopyRecordText(record.text, kInternalError);
    }
    record.text[sizeof record.text - 1] = '\0';
    ReplyText text(ctx);
    text.Add("%s", record.text);
    return text.Finish(static_cast<int32_t>(record.code));
}

int32_t EngineOnline(RezediRequestContext* ctx) { return EngineState(ctx, REQ_ENGINE_ONLINE, 1); }
int32_t EngineError(RezediRequestContext* ctx) { return EngineState(ctx, REQ_ENGINE_ERROR, 0); }

// Sends a header of three numbers, a piece of the log and the message. The log is fetched into a
// separate array, because how much of it fits is known only once the shell has given the sizes and
// the message.
int32_t LogData(RezediRequestContext* ctx)
{
    LogDataRecord record;
    std::vector<char> data;
    intptr_t result;
    record.start = static_cast<uint32_t>(ctx->args[0]);
    try {
        // One byte more than the shell is offered, all zero, so the data is followed by a NUL even
        // when the shell fills it.
        data.assign(kLogCapacity + 1, 0);
        record.count = kLogCapacity;
        record.data = data.data();
        result = AskShell(ctx, REQ_LOG_DATA, &record);
    } catch (const std::bad_alloc&) {
        result = kResultNoMemory;
    }
    if (result < 0) {
        Fail(record.tail, result);
        record.count = 0;
    }
    // Holds the count to what the array contains before it is compared with the room in the reply.
    record.count = std::min<uint32_t>(record.count, kLogCapacity);
    // Whatever the counts, the message and the NUL still fit: the log is cut first.
    char head[48];
    int headLength = std::snprintf(head, sizeof head, "%lu\n%lu\n%lu\n", static_cast<unsigned long>(record.start),
                                   static_cast<unsigned long>(record.count), static_cast<unsigned long>(record.logSize));
    // Taken off are the NUL, the header, the newline before the message and the message. A buffer
    // of 16384 with a 15-character header and a 14-character message leaves 16384 - 1 - 15 - 1 -
    // 14 = 16353, so a log piece of 16355 loses two bytes.
    size_t room = static_cast<size_t>(ctx->replyBufferSize) - 1 - static_cast<size_t>(headLength) - 1 -
                  std::strlen(record.tail.message);
    if (record.count > room) {
        record.count = static_cast<uint32_t>(room);
        // The header names the count and has to be printed again after the cut. The new count is
        // smaller and never has more digits, so the header cannot grow and the room worked out
        // above still holds.
        std::snprintf(head, sizeof head, "%lu\n%lu\n%lu\n", static_cast<unsigned long>(record.start),
                      static_cast<unsigned long>(record.count), static_cast<unsigned long>(record.logSize));
    }
    ReplyText text(ctx);
    text.Add("%s", head);
    text.AddBytes(data.data(), record.count);
    // The log may hold NULs: the length counts what was written, not the text.
    text.Add("\n%s", record.tail.message);
    return text.Finish(record.tail.status);
}

int32_t Noop(RezediRequestContext* ctx)
{
    // The one reply without text: no buffer is touched, and the peer gets a null string of length
    // 0 instead of a lone NUL.
    ctx->ReplyValue = 0;
    ctx->replyLength = 0;
    ctx->ReplyString = nullptr;
    return 0;
}

}  // namespace

// Each row holds the command's name, how many args and strings it takes, a short description, the
// help text, the message for a failed declaration and the handler. The two numbers must cover what
// the handler reads: movepage has 3 and 1 for args[0] to args[2] and strings[0]. The help text
// spells out the reply's lines, so it changes together with the handler's format. More rows than
// kNetCommandServices do not compile; fewer leave empty rows at the end.
const NetCommandService kNetCommandTable[kNetCommandServices] = {
    {"pagestatus", 1, 0, "Get status of page",
     "set args[0] to page id\nreturns page status code in ReplyValue\nreturns page id(unsigned long hex)\\npage "
     "bitmap name\\nhostname\\npage last status time_t(unsigned long hex)\\nstatusmsg in ReplyString",
     "Unable to declare pagestatus service", PageStatus},
    {"pagestatusqueue", 1, 0, "Get status of page with queue",
     "set args[0] to page id\nreturns command status code in ReplyValue\nreturns page id(unsigned long hex)\\npage "
     "bitmap name\\nhostname\\nqueue id(decimal)\\npage status(long decimal)\\npage last status time_t(unsigned "
     "long hex)\\npage statusmsg in ReplyString",
     "Unable to declare pagestatus service", PageStatusQueue},
    {"pageinfo", 1, 0, "Get information for page id",
     "set args[0] to page id\nreturns command status in ReplyValue\nreturns page id(unsigned long hex)\\npage "
     "header info\\ncommand status message in ReplyString",
     "Unable to declare page info service", PageInfo},
    {"pagelist", 0, 1, "Get list of page ids in queue",
     "set strings[0] to queue name (NULL or empty string is all queues)\nreturns command status in "
     "ReplyValue\nreturns number of pages(ascii decimal)\\npage id list(unsigned long hex)\\ncommand status message "
     "in ReplyString",
     "Unable to declare page list service", PageList},
    {"queuepagelist", 1, 0, "Get list of page ids in queue",
     "set args[0] to queue id\nreturns command status in ReplyValue\nreturns number of pages(decimal)\\npage id "
     "list(unsigned long hex)\\ncommand status message in ReplyString",
     "Unable to declare page list service", QueuePageList},
    {"queuepages", 2, 0, "Get list of page ids and page namesin queue",
     "set args[0] to queue id\nset args[1] to starting positionreturns command status in ReplyValue\nreturns first "
     "page(decimal)\\nnumber of pages(decimal)\\npage id(unsigned long hex) page name\\ncommand status message in "
     "ReplyString",
     "Unable to declare pages list service", QueuePages},
    {"blockmap", 1, 0, "Get block map for page",
     "set args[0] to page id\nreturns status in ReplyValue\nreturns block map in ReplyString",
     "Unable to declare block map service", BlockMap},
    {"statusserver", 2, 1, "Set server to report all status changes",
     "Set args[0] to status server port\nSet args[1] to status mask\nSet strings[0] to status server host "
     "name\nreturns command status in ReplyValue\nreturns command status msg in ReplyString",
     "Unable to declare set status server service", StatusServer},
    {"movepage", 3, 1, "Move page(s) to designated queue",
     "set args[0] to queue id\nset args[1] to position in queue (-1 == end of queue)set args[2] to number of pages "
     "to moveset strings[0] to list of page ids(ascii hex)\nreturns command status in ReplyValue\nreturns number "
     "of pages moved(ascii decimal)\\nlist of page ids(unsigned long hex) moved\\ncommand status message in "
     "ReplyString",
     "Unable to declare move page service", MovePage},
    {"deletepage", 1, 1, "Delete page(s)",
     "set args[0] to number of pages to delete\nset strings[0] to ascii hex list of page ids\nreturns command "
     "status in ReplyValue\nreturns number of pages(decimal) deleted\\nlist of page ids(unsigned long hex) "
     "deleted\\ncommand status message in ReplyString",
     "Unable to declare delete page service", DeletePage},
    {"redirectpage", 2, 2, "Redirect page(s)",
     "set args[0] to number of pages to redirect\nset args[1] to redirect COMM_TYP desired\nset strings[0] to ascii "
     "hex list of page ids\nset strings[1] to redirect destination, empty = get destination from "
     "Dispather\nreturns command status in ReplyValue\nreturns number of pages(decimal) redirected\\nlist of page "
     "ids(unsigned long hex) redirected\\ncommand status message in ReplyString",
     "Unable to declare redirect page service", RedirectPage},
    {"setdisableoutput", 1, 0, "Set disable output state",
     "set args[0] to 1 to disable or 0 to enable output\nreturns command status in ReplyValue\nreturns command "
     "status message in ReplyString",
     "Unable to declare set disable output service", SetDisableOutput},
    {"getdisableoutput", 0, 0, "Get disable output state",
     "returns command status in ReplyValue\nreturns disable output state(decimal)\\ncommand status message in "
     "ReplyString",
     "Unable to declare get disable output service", GetDisableOutput},
    {"setdeletemode", 1, 0, "Set delete mode",
     "set args[0] to delete mode\nreturns command status in ReplyValue\nreturns command status message in "
     "ReplyString",
     "Unable to declare set delete mode service", SetDeleteMode},
    {"getdeletemode", 0, 0, "Get delete mode",
     "returns command status in ReplyValue\nreturns delete mode(decimal)\\ncommand status message in ReplyString",
     "Unable to declare get delete mode service", GetDeleteMode},
    {"abortimaging", 2, 0, "Abort imaging",
     "set args[0] to page id\nset args[1] to 0 to abort or 1 to cancel\nreturns command status in "
     "ReplyValue\nreturns command status message in ReplyString",
     "Unable to declare abort imaging service", AbortImaging},
    {"queueident", 1, 0, "Get queue identity",
     "set args[0] to number of queue to identify\nreturns command status in ReplyValue\nreturns queue "
     "number(decimal)\\nqueue id(decimal)\\nqueue type(decimal)\\nqueue name\\ncommand status message in "
     "ReplyString",
     "Unable to declare get queue identify service", QueueIdent},
    {"freediskspace", 0, 0, "Get free disk space",
     "returns command status in ReplyValue\nreturns free disk space in bytes(unsigned long decimal)\\ncommand "
     "status message in ReplyString",
     "Unable to declare free disk space service", FreeDiskSpace},
    {"getqueueitems", 1, 0, "Get number of items and size of queue",
     "set args[0] to queue id\nreturns command status in ReplyValue\nreturns queue id(decimal)\\nnumber of items in "
     "queue(decimal\\nnumber of bytes used by items(unsigned long decimal)\\ncommand status message in ReplyString",
     "Unable to declare get queue items service", GetQueueItems},
    {"media footage", 0, 0, "Get media footage",
     "returns command status in ReplyValue\nreturns supply footage(float)\\nexposed footage(float)\\ntakeup "
     "footage(float)\\ncommand status message in ReplyString",
     "Unable to declare media footage service", MediaFootage},
    {"imageprogress", 0, 0, "Get imaging progress info",
     "returns command status in ReplyValue\nreturns current position in image(unsigned long decimal)\\ntotal size "
     "of image(unsigned long decimal)\\nnumber of seconds since imaging started(unsigned long decimal)\\ncommand "
     "status message in ReplyString",
     "Unable to declare imaging progress service", ImageProgress},
    {"imagingstatus", 0, 0, "Get imaging status info",
     "returns command status in ReplyValue\\nreturns page id (unsigned long hex)\\nimaging status (long "
     "decimal)\\ncurrent position in image(unsigned long decimal)\\ntotal size of image(unsigned long "
     "decimal)\\nnumber of seconds since imaging started(unsigned long decimal)\\ncommand status message in "
     "ReplyString",
     "Unable to declare imaging status service", ImagingStatus},
    {"engineonline", 0, 0, "Get engine online status",
     "returns online status in ReplyValue\nreturns status message in ReplyString",
     "Unable to declare engine online service", EngineOnline},
    {"engineerror", 0, 0, "Get last engine message",
     "returns engine status in ReplyValue\nreturns engine message in ReplyString",
     "Unable to declare engine error service", EngineError},
    {"logdata", 1, 0, "Get output controller log",
     "set args[0] to starting position in log\nreturns command status in ReplyValue\nreturns starting "
     "position(unsigned long decimal)\\nnumber of log data bytes returned\\ncurrent size of log\\nlog "
     "data\\ncommand status message in ReplyString",
     "Unable to declare logdata service", LogData},
    {"noop", 0, 0, "no opeartion", "returns 0 in ReplyValue", "Unable to declare noop service", Noop},
};

}  // namespace vq::shell
