/*
 * Answers shell requests from in-memory page queues and preset state. LoadPages fills the queues
 * from a text fixture through AddPage; OnShellRequest then casts the untyped record to the type
 * its code implies, reads or changes the state and writes the answer back into the same record.
 * Requests arrive through FakeShellWindow, whose message target works on a thread of its own, so
 * the state is shared between threads under one lock. A test that touches the fields while the
 * window runs must hold that lock too.
 */
#include "testing/netcmdd/fake_shell.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace vq::testing {

using namespace vq::shell;

namespace {

// The queues' captions as the output monitor has them.
const char* const kQueueNames[FakeShell::kQueues] = {"&Active", "&Completed", "Imaging", "&Held", "&Save"};
// The queues a page list names for an empty name, in its order; Archive only by name.
const int kListedQueues[] = {2, 0, 3, 1};
// An index into the queues, not a kind: the kind of this queue in the table below is 3.
constexpr int kImagingQueue = 2;
// Queue kinds as the output monitor numbers them.
const int32_t kQueueKinds[FakeShell::kQueues] = {1, 4, 3, 2, 5};

bool ValidQueue(int32_t queue) { return queue >= 0 && queue < FakeShell::kQueues; }

}  // namespace

// A line holds queue, id, name, host, status, time and bytes, split at whitespace, with id and
// time in hex: "0 1a plate host 2 5f 900" puts page 0x1a into queue 0. Names and hosts therefore
// cannot contain spaces. A malformed line or a queue outside 0 to 4 ends the load with false, but
// the pages of earlier lines stay queued.
bool FakeShell::LoadPages(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        int queue = 0;
        FakePage page;
        fields >> queue >> std::hex >> page.id >> page.name >> page.host >> std::dec >> page.status >> std::hex >>
            page.time >> std::dec >> page.bytes;
        if (!fields || !ValidQueue(queue))
            return false;
        AddPage(queue, page);
    }
    return true;
}

// Takes the lock itself, so a caller must not already hold it: std::mutex is not recursive. The
// queue must be 0 to 4.
void FakeShell::AddPage(int queue, FakePage page)
{
    std::lock_guard guard(lock);
    queues[queue].push_back(std::move(page));
}

// Goes through the queues in index order, so an id present twice resolves to the lower queue. The
// caller holds the lock, and the pointer is good only until that queue's vector changes. On a miss
// `queue` is left as it was.
FakePage* FakeShell::Find(uint32_t id, int* queue)
{
    for (int q = 0; q < kQueues; ++q)
        for (auto& page : queues[q])
            if (page.id == id) {
                if (queue)
                    *queue = q;
                return &page;
            }
    return nullptr;
}

// The return value only says whether the code has a handler: 0 for handled codes, even when the
// page or queue is unknown, and -1 otherwise. Such failures are told inside the record. The code
// is noted before the switch, so unhandled ones show up in `requests` as well.
intptr_t FakeShell::OnShellRequest(uint32_t code, void* record)
{
    std::lock_guard guard(lock);
    requests.push_back(code);
    switch (code) {
    case REQ_PAGE_STATUS: {
        auto& r = *static_cast<PageStatusRecord*>(record);
        int queue = 0;
        if (FakePage* page = Find(r.pageId, &queue)) {
            CopyRecordText(r.bitmapName, page->name);
            CopyRecordText(r.hostName, page->host);
            CopyRecordText(r.statusMessage, "Page status " + std::to_string(page->status));
            r.queueId = queue;
            r.pageStatus = page->status;
            r.lastStatusTime = page->time;
        } else {
            r.bitmapName[0] = '\0';
            CopyRecordText(r.statusMessage, "Page not found");
            r.queueId = -1;
            r.pageStatus = 0;
            r.lastStatusTime = static_cast<uint32_t>(std::time(nullptr));
        }
        return 0;
    }
    case REQ_PAGE_INFO: {
        // The text cut at the capacity, the capacity set to its length (0: unknown page).
        auto& r = *static_cast<PageInfoRecord*>(record);
        std::string header;
        if (FakePage* page = Find(r.pageId))
            header = "\n/Name " + page->name + "\n/Host " + page->host + "\n/Size " + std::to_string(page->bytes);
        if (r.capacity <= 0) {
            r.capacity = 0;
            return 0;
        }
        // One byte is kept back for the terminator: a capacity of 10 takes at most 9 characters.
        // The memset below zeroes the rest, which terminates the text; for an unknown page the
        // header is empty and the whole buffer is cleared.
        const size_t n = std::min(header.size(), static_cast<size_t>(r.capacity) - 1);
        std::memcpy(r.text, header.data(), n);
        std::memset(r.text + n, 0, static_cast<size_t>(r.capacity) - n);
        r.capacity = static_cast<int32_t>(n);
        return 0;
    }
    case REQ_PAGE_LIST: {
        // Captions match exactly; an unknown name lists nothing.
        auto& r = *static_cast<PageListRecord*>(record);
        r.count = 0;
        const bool all = !r.queueName || !*r.queueName;
        auto list = [&](int q) {
            for (auto& page : queues[q])
                if (r.count < r.capacity)
                    r.ids[r.count++] = page.id;
        };
        // With no name given, this yields the imaging pages first, then active, held and
        // completed. Once the capacity is reached, further pages are dropped silently, so count
        // never exceeds it.
        for (int q : kListedQueues)
            if (all || std::strcmp(r.queueName, kQueueNames[q]) == 0)
                list(q);
        if (!all && std::strcmp(r.queueName, kQueueNames[4]) == 0)
            list(4);
        return 0;
    }
    case REQ_QUEUE_PAGE_LIST: {
        auto& r = *static_cast<QueuePageListRecord*>(record);
        r.count = 0;
        if (!ValidQueue(r.queueId))
            return 0;  // an empty list
        for (auto& page : queues[r.queueId])
            if (r.count < r.capacity)
                r.ids[r.count++] = page.id;
        return 0;
    }
    case REQ_QUEUE_PAGES: {
        auto& r = *static_cast<QueuePagesRecord*>(record);
        r.count = 0;
        if (!ValidQueue(r.queueId)) {
            r.tail.status = 1;
            CopyRecordText(r.tail.message, "Unknown Queue");
            return 0;
        }
        auto& queue = queues[r.queueId];
        // A negative start reads from the first page, and one past the end gives count 0. With
        // four pages, start 2 and capacity 3, entries 2 and 3 are returned and count is 2.
        for (size_t i = static_cast<size_t>(std::max(r.start, 0)); i < queue.size() && r.count < r.capacity; ++i) {
            r.entries[r.count].pageId = queue[i].id;
            CopyRecordText(r.entries[r.count].name, queue[i].name);
            ++r.count;
        }
        return 0;
    }
    case REQ_BLOCK_MAP: {
        auto& r = *static_cast<BlockMapRecord*>(record);
        if (!Find(r.pageId)) {
            r.size = 0;
            return 0;
        }
        // Four bytes per band: the page id's bytes, then 0xFF.
        const unsigned char map[8] = {uint8_t(r.pageId), uint8_t(r.pageId >> 8), uint8_t(r.pageId >> 16),
                                      uint8_t(r.pageId >> 24), 0xFF, 0, 0xFF, 0};
        // The caller's size is its buffer's capacity on entry and the bytes written on return, at
        // most 8. Page 0x1a gives 1A 00 00 00 FF 00 FF 00.
        uint32_t size = std::min<uint32_t>(r.size, sizeof map);
        std::memcpy(r.data, map, size);
        r.size = size;
        r.status = 0;
        return 0;
    }
    case REQ_STATUS_SERVER:
        return 0;
    case REQ_MOVE_PAGE: {
        // The count stays; every id from the one the move stopped at on is 0.
        auto& r = *static_cast<MovePageRecord*>(record);
        r.tail.status = 0;
        int32_t stop = 0;
        if (!ValidQueue(r.queueId)) {
            CopyRecordText(r.tail.message, "Queue not found");
        } else if (r.queueId == kImagingQueue) {
            CopyRecordText(r.tail.message, std::string("Cannot move pages to ") + kQueueNames[r.queueId] + " queue");
        } else {
            // Any negative position means append, and stays -1 for the whole loop.
            int32_t position = r.position < 0 ? -1 : r.position;
            for (stop = 0; stop < r.count; ++stop) {
                if (r.ids[stop] == 0)
                    continue;
                int from = 0;
                FakePage* page = Find(r.ids[stop], &from);
                if (page && from == kImagingQueue) {
                    CopyRecordText(r.tail.message, "Page is busy imaging");
                    break;
                }
                if (!page) {
                    CopyRecordText(r.tail.message, "Page not found");
                    break;
                }
                // A copy is needed because the erase below invalidates the pointer into the queue.
                FakePage moved = *page;
                auto& source = queues[from];
                auto it = std::find_if(source.begin(), source.end(), [&](auto& p) { return p.id == moved.id; });
                // Removing a page ahead of the target slot shifts that slot down by one. Moving A
                // in [A, B, C] to position 2 lowers it to 1, and the insert gives [B, A, C], with
                // A still just before C.
                if (from == r.queueId && position > 0 && it - source.begin() < position)
                    --position;
                source.erase(it);
                auto& target = queues[r.queueId];
                size_t at = position < 0 ? target.size() : std::min(target.size(), static_cast<size_t>(position));
                target.insert(target.begin() + static_cast<ptrdiff_t>(at), moved);
                // The next id goes behind this one, so the moved pages keep the order of the
                // request.
                if (position >= 0)
                    ++position;
            }
        }
        // For ids {A, X, B} with X unknown, A is moved, stop is 1 and the caller gets {A, 0, 0}. A
        // refused target queue leaves stop at 0, so all ids are cleared.
        for (int32_t i = stop; i < r.count; ++i)
            r.ids[i] = 0;
        return 0;
    }
    case REQ_DELETE_PAGE: {
        // The count stays; the imaging page is refused and the loop goes on.
        auto& r = *static_cast<DeletePageRecord*>(record);
        r.tail.status = 0;
        // Ids still nonzero afterwards were deleted; unknown and refused ones are zeroed. With [A,
        // B] in the imaging queue, a request for both returns {0, B}, as only the front page is
        // protected.
        for (int32_t i = 0; i < r.count; ++i) {
            int from = 0;
            if (r.ids[i] == 0)
                continue;
            if (!Find(r.ids[i], &from)) {
                r.ids[i] = 0;
                continue;
            }
            if (from == kImagingQueue && queues[from].front().id == r.ids[i]) {
                CopyRecordText(r.tail.message, "Page is being imaged, cannot delete");
                r.ids[i] = 0;
                continue;
            }
            auto& source = queues[from];
            // Find succeeded under the same lock, so the search cannot reach end(), which erase
            // would not accept.
            source.erase(std::find_if(source.begin(), source.end(), [&](auto& p) { return p.id == r.ids[i]; }));
        }
        return 0;
    }
    case REQ_QUEUE_IDENT: {
        auto& r = *static_cast<QueueIdentRecord*>(record);
        if (ValidQueue(r.index)) {
            r.identity = r.index;
            r.kind = kQueueKinds[r.index];
            CopyRecordText(r.name, kQueueNames[r.index]);
        } else {
            r.identity = 5;
            r.kind = 0;
            r.name[0] = '\0';
            r.status = 0;
            CopyRecordText(r.text, "Queue does not exist");
        }
        return 0;
    }
    case REQ_FREE_DISK_SPACE: {
        auto& r = *static_cast<FreeDiskSpaceRecord*>(record);
        // The 64-bit count is split into halves: the default of 5 GiB is 0x140000000, giving low
        // 0x40000000 and high 1.
        r.low = static_cast<uint32_t>(freeBytes);
        r.high = static_cast<uint32_t>(freeBytes >> 32);
        return 0;
    }
    case REQ_GET_QUEUE_ITEMS: {
        auto& r = *static_cast<QueueItemsRecord*>(record);
        r.items = 0;
        r.bytesUsed = 0;
        if (ValidQueue(r.queueId))
            for (auto& page : queues[r.queueId]) {
                ++r.items;
                r.bytesUsed += page.bytes;
            }
        return 0;
    }
    case REQ_SET_DISABLE_OUTPUT:
    case REQ_GET_DISABLE_OUTPUT:
    case REQ_SET_DELETE_MODE:
    case REQ_GET_DELETE_MODE: {
        auto& r = *static_cast<FlagRecord*>(record);
        // The four codes share one record: a set stores its value and leaves it in place, a get
        // overwrites it.
        if (code == REQ_SET_DISABLE_OUTPUT)
            disableOutput = r.value;
        else if (code == REQ_SET_DELETE_MODE)
            deleteMode = r.value;
        else
            r.value = code == REQ_GET_DISABLE_OUTPUT ? disableOutput : deleteMode;
        r.status = 0;
        r.text[0] = '\0';
        return 0;
    }
    case REQ_MEDIA_FOOTAGE: {
        auto& r = *static_cast<MediaRecord*>(record);
        r.supply = footage[0];
        r.exposed = footage[1];
        r.takeUp = footage[2];
        r.status = 0;
        CopyRecordText(r.text, sizeof r.text, "Media ok");
        return 0;
    }
    case REQ_ENGINE_ONLINE: {
        auto& r = *static_cast<JobStatusRecord*>(record);
        r.code = static_cast<uint32_t>(online);
        CopyRecordText(r.text, onlineText);
        return 0;
    }
    case REQ_ENGINE_ERROR: {
        auto& r = *static_cast<JobStatusRecord*>(record);
        r.code = engineStatus;
        CopyRecordText(r.text, engineText);
        return 0;
    }
    case REQ_IMAGE_PROGRESS: {
        auto& r = *static_cast<ImageProgressRecord*>(record);
        r.done = progress[0];
        r.total = progress[1];
        r.status = static_cast<uint32_t>(progress[2]);
        return 0;
    }
    case REQ_IMAGING_STATUS: {
        auto& r = *static_cast<ImagingStatusRecord*>(record);
        // The front of the imaging queue counts as the page in work; 0 stands for an empty queue.
        r.pageId = queues[2].empty() ? 0 : queues[2].front().id;
        r.deviceStatus = engineState == 1   ? DEVICE_IMAGING
                         : engineState == 2 ? DEVICE_ABORTED
                         : engineState == 3 ? DEVICE_ABORTING
                                            : DEVICE_COMPLETED;
        r.progress.done = progress[0];
        r.progress.total = progress[1];
        r.progress.status = static_cast<uint32_t>(progress[2]);
        return 0;
    }
    case REQ_ABORT_IMAGING: {
        auto& r = *static_cast<AbortRecord*>(record);
        // Only the id is recorded for tests to check; the queues and engineState do not change.
        aborted.push_back(r.pageId);
        r.errorCode = 0;
        CopyRecordText(r.errorText, r.cancel ? "Imaging cancelled" : "Imaging aborted");
        return 0;
    }
    case REQ_LOG_DATA: {
        auto& r = *static_cast<LogDataRecord*>(record);
        r.logSize = static_cast<uint32_t>(log.size());
        // Clamping start first keeps the subtraction below from wrapping. With a 10-byte log,
        // start 8 and count 5, two bytes are copied; a start past the end copies none. logSize
        // reports the full length either way.
        uint32_t start = std::min<uint32_t>(r.start, r.logSize);
        uint32_t count = std::min<uint32_t>(r.count, r.logSize - start);
        std::memcpy(r.data, log.data() + start, count);
        r.count = count;
        return 0;
    }
    default:
        return -1;  // 375 and everything else reach no handler
    }
}

// The handler keeps a reference, so the shell must outlive the window. thread_ is declared before
// target_ and so is ready when its loop is taken here.
FakeShellWindow::FakeShellWindow(FakeShell& shell)
    : target_(std::make_unique<platform::MessageTarget>(
          thread_.loop(), [&shell](platform::Message& m) { return RouteShellRequest(shell, m); }))
{
}

FakeShellWindow::~FakeShellWindow() { Close(); }

void FakeShellWindow::Close()
{
    // Runs again from the destructor after an explicit Close, so stopping the thread must tolerate
    // a second call.
    thread_.stop();
}

}  // namespace vq::testing
