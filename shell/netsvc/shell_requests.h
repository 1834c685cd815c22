// The records the network command service sends to the shell with WM_SHELL_REQUEST,
// beside those the shell's message header already has (flags, queue identity, abort,
// media, progress, imaging and engine status). Each lives on the sender's stack for
// the one synchronous send; the shell fills it before the send returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/message_target.h"
#include "shell/base/shell_messages.h"

namespace vq::shell {

// Command status and message at the end of most records.
struct StatusTail {
    int32_t status = 0;
    char message[RECORD_TEXT_SIZE] = {};
};
static_assert(sizeof(StatusTail) == 132);

// REQ_PAGE_STATUS (322).
struct PageStatusRecord {
    uint32_t pageId = 0;
    char bitmapName[128] = {};
    char hostName[16] = {};
    char statusMessage[128] = {};
    int32_t queueId = 0;
    int32_t pageStatus = 0;
    uint32_t lastStatusTime = 0;
};
static_assert(offsetof(PageStatusRecord, hostName) == 132 && offsetof(PageStatusRecord, statusMessage) == 148 &&
              offsetof(PageStatusRecord, queueId) == 276 && offsetof(PageStatusRecord, lastStatusTime) == 284 &&
              sizeof(PageStatusRecord) == 288);

// REQ_PAGE_INFO (325): the shell writes the page header as text at `text`, at most
// `capacity` bytes with its terminator, and sets `capacity` to the text's length (0 for an
// unknown page).
struct PageInfoRecord {
    uint32_t pageId = 0;
    char* text = nullptr;
    int32_t capacity = 0;
    StatusTail tail;
};
static_assert(offsetof(PageInfoRecord, text) == 8 && offsetof(PageInfoRecord, capacity) == 16 &&
              offsetof(PageInfoRecord, tail) == 20);

// REQ_PAGE_LIST (326): the name is a queue's caption as it stands ("&Active"); a null or
// empty name asks for every queue but Archive.
struct PageListRecord {
    const char* queueName = nullptr;
    int32_t count = 0;
    uint32_t* ids = nullptr;
    int32_t capacity = 0;
    StatusTail tail;
};
static_assert(offsetof(PageListRecord, count) == 8 && offsetof(PageListRecord, ids) == 16 &&
              offsetof(PageListRecord, capacity) == 24 && offsetof(PageListRecord, tail) == 28);

// REQ_QUEUE_PAGE_LIST (334).
struct QueuePageListRecord {
    int32_t queueId = 0;
    int32_t count = 0;
    uint32_t* ids = nullptr;
    int32_t capacity = 0;
    StatusTail tail;
};
static_assert(offsetof(QueuePageListRecord, ids) == 8 && offsetof(QueuePageListRecord, capacity) == 16 &&
              offsetof(QueuePageListRecord, tail) == 20);

// One entry of REQ_QUEUE_PAGES.
struct QueuePageEntry {
    uint32_t pageId = 0;
    char name[56] = {};
};
static_assert(sizeof(QueuePageEntry) == 60);

// REQ_QUEUE_PAGES (365): without `entries` the shell allocates them (new[]) for every page
// of the queue and the sender deletes them.
struct QueuePagesRecord {
    int32_t queueId = 0;
    int32_t start = 0;
    int32_t count = 0;
    QueuePageEntry* entries = nullptr;
    int32_t capacity = 0;
    StatusTail tail;
};
static_assert(offsetof(QueuePagesRecord, entries) == 16 && offsetof(QueuePagesRecord, capacity) == 24 &&
              offsetof(QueuePagesRecord, tail) == 28);

// REQ_BLOCK_MAP (323): the arrival state of a page a sender writes into a monitored
// folder; when partial, one bit per band (set: arrived) at `data`, at most `size` bytes,
// and `size` set to the bytes filled (0 in every other state).
inline constexpr int32_t BLOCK_MAP_NONE = 0;
inline constexpr int32_t BLOCK_MAP_BUSY = 1;
inline constexpr int32_t BLOCK_MAP_PARTIAL = 2;
inline constexpr int32_t BLOCK_MAP_COMPLETE = 3;

struct BlockMapRecord {
    uint32_t pageId = 0;
    int32_t status = -1;
    char* data = nullptr;
    uint32_t size = 0;
};
static_assert(offsetof(BlockMapRecord, data) == 8 && offsetof(BlockMapRecord, size) == 16);

// REQ_STATUS_SERVER (324).
struct StatusServerRecord {
    char host[128] = {};
    int32_t port = 0;
    int32_t mask = 0;
    StatusTail tail;
};
static_assert(offsetof(StatusServerRecord, port) == 128 && offsetof(StatusServerRecord, tail) == 136);

// REQ_MOVE_PAGE (354): position -1 = end; `count` stays the number of ids given and every
// id not moved is set to 0.
struct MovePageRecord {
    uint32_t* ids = nullptr;
    int32_t count = 0;
    int32_t position = 0;
    int32_t queueId = 0;
    StatusTail tail;
};
static_assert(offsetof(MovePageRecord, count) == 8 && offsetof(MovePageRecord, tail) == 20);

// REQ_DELETE_PAGE (355): as REQ_MOVE_PAGE, every id not deleted is set to 0.
struct DeletePageRecord {
    uint32_t* ids = nullptr;
    int32_t count = 0;
    StatusTail tail;
};
static_assert(offsetof(DeletePageRecord, count) == 8 && offsetof(DeletePageRecord, tail) == 12);

// REQ_REDIRECT_PAGE (375): owns its ids and destination.
struct RedirectPageRecord {
    std::vector<uint32_t> ids;
    int32_t commType = 0;
    std::string destination;  // empty: the dispatcher's
    StatusTail tail;
};

// REQ_PAGE_NAME (333): the page's display name, or error 1 and the message.
struct PageNameRecord {
    uint32_t pageId = 0;
    char name[260] = {};
    int32_t error = 0;
    char message[RECORD_TEXT_SIZE] = {};
};
static_assert(offsetof(PageNameRecord, error) == 264 && offsetof(PageNameRecord, message) == 268 &&
              sizeof(PageNameRecord) == 396);

// REQ_SITE_NAME (362): the output site's name.
struct SiteNameRecord {
    int32_t status = 0;
    char name[128] = {};
};
static_assert(offsetof(SiteNameRecord, name) == 4 && sizeof(SiteNameRecord) == 132);

// REQ_FREE_DISK_SPACE (332): free bytes of the page disk, low word first.
struct FreeDiskSpaceRecord {
    uint32_t low = 0;
    uint32_t high = 0;
};
static_assert(sizeof(FreeDiskSpaceRecord) == 8);

// REQ_GET_QUEUE_ITEMS (335).
struct QueueItemsRecord {
    int32_t queueId = 0;
    int32_t items = 0;
    uint32_t bytesUsed = 0;
};
static_assert(sizeof(QueueItemsRecord) == 12);

// REQ_LOG_DATA (358): count in is the capacity of `data`, out the bytes written.
struct LogDataRecord {
    uint32_t start = 0;
    uint32_t count = 0;
    uint32_t logSize = 0;
    char* data = nullptr;
    StatusTail tail;
};
static_assert(offsetof(LogDataRecord, data) == 16 && offsetof(LogDataRecord, tail) == 24);

// What answers WM_SHELL_REQUEST: the main frame, or a stand-in. Runs on the window's
// thread; 0 when some part of the shell handled the code, -1 when none did.
class ShellRequestSink {
public:
    virtual ~ShellRequestSink() = default;
    virtual intptr_t OnShellRequest(uint32_t code, void* record) = 0;
};

// A window's handler that passes WM_SHELL_REQUEST to the sink; other messages get 0.
intptr_t RouteShellRequest(ShellRequestSink& sink, const platform::Message& message);

// The application's main window, for services created without one; null when none.
platform::MessageTarget* ApplicationMainWindow();
void SetApplicationMainWindow(platform::MessageTarget* window);

}  // namespace vq::shell
