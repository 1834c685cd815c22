// Remote clients' page and queue requests built from the input, each record's buffers of
// exactly the sizes it states, through the output monitor's HandleCommand over a small
// page buffer (one page imaging): no read or write outside a buffer, texts ending within
// their fields, counts within their capacities.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "page_files.h"
#include "platform/registry.h"
#include "shell/base/shell_messages.h"
#include "shell/netsvc/shell_requests.h"
#include "shell/output/output_dlg.h"
#include "shell/output/page.h"
#include "shell/output/page_queue_list.h"
#include "test_pages.h"

namespace {

namespace fs = std::filesystem;
using namespace vq::shell;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() << 8 | u8()); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) << 16 | u16(); }
    std::vector<uint8_t> bytes(size_t n)
    {
        n = std::min(n, size_ - std::min(at_, size_));
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The page buffer of the whole run, refilled whenever requests have emptied it.
class Buffer {
public:
    Buffer()
    {
        char pattern[] = "/tmp/vq-fuzz-requests-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        dir_ = pattern;
        std::string error;
        if (vq::platform::registry_open_store(dir_ / "registry.db", &error) != 0)
            std::abort();
        // No "Shell.cfg" where the monitor starts: it runs on its built-in settings. The
        // inputs' paths are the caller's, so the folder is left again.
        const fs::path caller = fs::current_path();
        fs::current_path(dir_);
        fs::create_directories(dir_ / "In");
        fs::create_directories(dir_ / "Rotate");
        SetRotationFolder((dir_ / "Rotate").string());
        monitor_ = std::make_unique<COutputDlg>(nullptr);
        monitor_->SetFreeSpaceSource([] { return uint64_t{5} << 32; });
        monitor_->SetBufferDirectory((dir_ / "PageBuff").string());
        monitor_->Create();
        fs::current_path(caller);
    }

    COutputDlg& monitor() { return *monitor_; }
    fs::path root() const { return dir_ / "PageBuff"; }

    void Refill()
    {
        const int queues[] = {QUEUE_ACTIVE, QUEUE_ACTIVE, QUEUE_HELD, QUEUE_COMPLETED, QUEUE_ARCHIVE};
        for (int queue : queues)
            if (monitor_->Queue(queue).GetCount() < 2)
                Add(queue);
        if (monitor_->Queue(QUEUE_IMAGING).GetCount() == 0) {
            std::unique_ptr<Page> next(monitor_->Queue(QUEUE_ACTIVE).ClonePageAt(0));
            if (next)
                monitor_->StartImagingPage(next->GetId());
        }
    }

    std::vector<uint32_t> Ids()
    {
        std::vector<uint32_t> ids;
        for (int q = 0; q < QUEUE_COUNT; ++q) {
            std::vector<uint32_t> queue(64);
            int count = 0;
            monitor_->Queue(q).GetIds(queue.data(), count, static_cast<int>(queue.size()), 0);
            ids.insert(ids.end(), queue.begin(), queue.begin() + count);
        }
        return ids;
    }

private:
    void Add(int queue)
    {
        vq::harness::testing::FaxFileOptions options;
        options.compression = 2000;
        options.jobName = "Fuzz (1)";
        const std::string name = "page" + std::to_string(++made_) + ".fax";
        vq::harness::testing::write_file(
            dir_ / "In" / name, vq::harness::testing::make_fax_file(vq::kz::testing::make_random_page(64, 40, made_, 30),
                                                                    options));
        monitor_->AddPageToQueue(queue, new Page(name, (dir_ / "In").string(), PAGE_STATUS_NEW, 0, "imager", "setup", 0,
                                                 -1, nullptr, ""),
                                 -1, true);
    }

    fs::path dir_;
    std::unique_ptr<COutputDlg> monitor_;
    uint32_t made_ = 0;
};

Buffer& buffer()
{
    static Buffer* b = new Buffer();  // lives for the run: its threads watch the folder
    return *b;
}

void CheckText(const char* field, size_t size)
{
    if (!std::memchr(field, '\0', size))
        std::abort();
}

uint32_t PickId(Input& in, const std::vector<uint32_t>& ids)
{
    const uint8_t pick = in.u8();
    if (pick < 0xC0 && !ids.empty())
        return ids[pick % ids.size()];
    return pick == 0xFF ? in.u32() : pick;
}

int32_t Capacity(Input& in)
{
    // Small, exact, zero or negative.
    return static_cast<int16_t>(in.u16()) % 2048;
}

uint32_t Send(uint32_t code, void* record)
{
    return buffer().monitor().HandleCommand(WM_SHELL_REQUEST, code, reinterpret_cast<intptr_t>(record));
}

void OneRequest(Input& in, const std::vector<uint32_t>& ids)
{
    static const uint32_t kCodes[] = {REQ_PAGE_STATUS, REQ_BLOCK_MAP,       REQ_PAGE_INFO,      REQ_PAGE_LIST,
                                      REQ_FREE_DISK_SPACE, REQ_PAGE_NAME,   REQ_QUEUE_PAGE_LIST, REQ_GET_QUEUE_ITEMS,
                                      REQ_MOVE_PAGE,   REQ_DELETE_PAGE,     REQ_SITE_NAME,      REQ_QUEUE_PAGES};
    const uint8_t selector = in.u8();
    const bool null = (selector & 0x80) != 0;
    const uint32_t code = kCodes[(selector & 0x7F) % std::size(kCodes)];
    if (null) {
        if (Send(code, nullptr) != 1)
            std::abort();
        return;
    }
    switch (code) {
    case REQ_PAGE_STATUS: {
        PageStatusRecord r;
        r.pageId = PickId(in, ids);
        Send(code, &r);
        CheckText(r.bitmapName, sizeof r.bitmapName);
        CheckText(r.hostName, sizeof r.hostName);
        CheckText(r.statusMessage, sizeof r.statusMessage);
        break;
    }
    case REQ_BLOCK_MAP: {
        BlockMapRecord r;
        r.pageId = PickId(in, ids);
        if (in.u8() & 1) {
            // A map for the page, its entries from the input.
            char name[32];
            std::snprintf(name, sizeof name, "%08x.map", r.pageId);
            vq::harness::testing::write_file(buffer().root() / name, in.bytes(in.u8()));
        }
        const uint32_t size = in.u16() % 1024;
        std::vector<char> bitmap(size);
        r.data = bitmap.data();
        r.size = size;
        Send(code, &r);
        if (r.size > size || (r.status != BLOCK_MAP_PARTIAL && r.size != 0))
            std::abort();
        break;
    }
    case REQ_PAGE_INFO: {
        PageInfoRecord r;
        r.pageId = PickId(in, ids);
        const int32_t capacity = Capacity(in);
        std::vector<char> text(static_cast<size_t>(std::max(capacity, 0)));
        r.text = text.data();
        r.capacity = capacity;
        Send(code, &r);
        if (r.capacity < 0 || (capacity > 0 && (r.capacity >= capacity || text[static_cast<size_t>(r.capacity)] != 0)))
            std::abort();
        if (capacity > 0 && std::memchr(text.data(), '\r', static_cast<size_t>(r.capacity)))
            std::abort();
        break;
    }
    case REQ_PAGE_LIST: {
        static const char* const kNames[] = {nullptr, "", "&Active", "&Held", "&Completed", "&Save", "Imaging", "held"};
        PageListRecord r;
        r.queueName = kNames[in.u8() % std::size(kNames)];
        const int32_t capacity = Capacity(in);
        std::vector<uint32_t> out(static_cast<size_t>(std::max(capacity, 0)));
        r.ids = out.data();
        r.capacity = capacity;
        Send(code, &r);
        if (r.count < 0 || r.count > std::max(capacity, 0))
            std::abort();
        break;
    }
    case REQ_QUEUE_PAGE_LIST: {
        QueuePageListRecord r;
        r.queueId = static_cast<int8_t>(in.u8());
        const int32_t capacity = Capacity(in);
        std::vector<uint32_t> out(static_cast<size_t>(std::max(capacity, 0)));
        r.ids = out.data();
        r.capacity = capacity;
        Send(code, &r);
        if (r.count < 0 || r.count > std::max(capacity, 0))
            std::abort();
        break;
    }
    case REQ_QUEUE_PAGES: {
        QueuePagesRecord r;
        r.queueId = static_cast<int8_t>(in.u8());
        r.start = static_cast<int8_t>(in.u8());
        const uint8_t how = in.u8();
        const int32_t capacity = Capacity(in);
        std::vector<QueuePageEntry> out(static_cast<size_t>(std::max(capacity, 0)));
        // No buffer (an empty one is none): the queue allocates one for the sender.
        const bool allocated = (how & 1) || out.empty();
        r.entries = allocated ? nullptr : out.data();
        r.capacity = capacity;
        Send(code, &r);
        if (!allocated && (r.count < 0 || r.count > capacity))
            std::abort();
        for (int32_t i = 0; r.entries && i < r.count; ++i)
            CheckText(r.entries[i].name, sizeof r.entries[i].name);
        CheckText(r.tail.message, sizeof r.tail.message);
        if (allocated)
            delete[] r.entries;
        break;
    }
    case REQ_PAGE_NAME: {
        PageNameRecord r;
        r.pageId = PickId(in, ids);
        Send(code, &r);
        CheckText(r.name, sizeof r.name);
        CheckText(r.message, sizeof r.message);
        break;
    }
    case REQ_SITE_NAME: {
        SiteNameRecord r;
        Send(code, &r);
        CheckText(r.name, sizeof r.name);
        break;
    }
    case REQ_FREE_DISK_SPACE: {
        FreeDiskSpaceRecord r;
        Send(code, &r);
        break;
    }
    case REQ_GET_QUEUE_ITEMS: {
        QueueItemsRecord r;
        r.queueId = static_cast<int8_t>(in.u8());
        Send(code, &r);
        break;
    }
    case REQ_MOVE_PAGE:
    case REQ_DELETE_PAGE: {
        std::vector<uint32_t> list(in.u8() % 12);
        for (uint32_t& id : list)
            id = PickId(in, ids);
        const std::vector<uint32_t> given = list;
        int32_t count = static_cast<int32_t>(list.size());
        StatusTail* tail = nullptr;
        MovePageRecord move;
        DeletePageRecord remove;
        if (code == REQ_MOVE_PAGE) {
            move.ids = list.data();
            move.count = count;
            move.position = static_cast<int8_t>(in.u8());
            move.queueId = static_cast<int8_t>(in.u8()) % 7;
            Send(code, &move);
            count = move.count;
            tail = &move.tail;
        } else {
            remove.ids = list.data();
            remove.count = count;
            Send(code, &remove);
            count = remove.count;
            tail = &remove.tail;
        }
        // The count stays; an id is either the one given or 0.
        if (count != static_cast<int32_t>(given.size()) || tail->status != 0)
            std::abort();
        for (size_t i = 0; i < given.size(); ++i)
            if (list[i] != 0 && list[i] != given[i])
                std::abort();
        CheckText(tail->message, sizeof tail->message);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Buffer& b = buffer();
    b.Refill();
    const std::vector<uint32_t> ids = b.Ids();
    Input in(data, size);
    // A code outside the monitor's requests is left to the frame.
    if (size > 0 && data[0] == 0xEE) {
        const uint32_t code = in.u8() | static_cast<uint32_t>(in.u16()) << 8;
        const bool ours = LowHalf(code) >= REQ_PAGE_STATUS && LowHalf(code) <= REQ_QUEUE_PAGES;
        if (!ours && b.monitor().HandleCommand(WM_SHELL_REQUEST, code, 0) != 0)
            std::abort();
    }
    for (int n = 0; n < 8 && !in.empty(); ++n)
        OneRequest(in, ids);
    return 0;
}
