/*
 * Gives the queue tests their small page file, their folders and pages, and their means of
 * watching a queue. The bytes of one generated fax page are shared by pageFile() calls, which
 * write them under whatever name a test needs; makePage() turns such a path into a Page.
 * insertRecords() takes the records a queue hands over and offers it a page for each. QueueOwner
 * collects posted change codes until take() pumps its loop.
 */
#include "queue_fixture.h"

#include <sys/resource.h>

#include <csignal>

#include "shell/output/output_strings.h"

namespace vq::shell::test {

const std::vector<uint8_t>& small_fax_page()
{
    static const std::vector<uint8_t> bytes = [] {
        harness::testing::FaxFileOptions options;
        options.compression = 2000;
        options.jobName = "Queue job";
        return harness::testing::make_fax_file(make_marked_page(64, 40, 3), options);
    }();
    return bytes;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes)
{
    // The current limits are read first so that the hard limit goes back unchanged; the destructor
    // can then raise the soft limit again without privileges.
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    saved_ = limit.rlim_cur;
    // Ignored before the limit drops, so that no write in between can end the process by the
    // signal.
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = saved_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Restored last, once the limit is back, for the same reason.
    std::signal(SIGXFSZ, savedHandler_);
}

QueueOwner::QueueOwner()
    : target_(loop_, [this](platform::Message& message) -> intptr_t {
          if (message.id == CPageQueueList::WM_QUEUE_CHANGED)
              codes_.push_back(message.wparam);
          return 0;
      })
{
}

std::vector<uintptr_t> QueueOwner::take()
{
    loop_.pump();
    return std::exchange(codes_, {});
}

void QueueTest::SetUp()
{
    OutputTest::SetUp();
    active = mkdir("PageBuff/Active");
    held = mkdir("PageBuff/Held");
    incoming = mkdir("In");
}

fs::path QueueTest::pageFile(const fs::path& folder, const std::string& name)
{
    const fs::path path = folder / name;
    harness::testing::write_file(path, small_fax_page());
    return path;
}

Page* QueueTest::makePage(const fs::path& path, const std::string& device, const std::string& setup)
{
    return new Page(path.filename().string(), path.parent_path().string(), PAGE_STATUS_NEW, 0, device, setup, 0, -1,
                    nullptr, "");
}

void QueueTest::initActive(CPageQueueList& queue)
{
    queue.Init(0, 1, IDS_QUEUE_ACTIVE, PAGE_STATUS_ACTIVE, 123, true);
}

void QueueTest::insertRecords(CPageQueueList& queue, const fs::path& folder, int* refused)
{
    CPageRecordArray records;
    queue.TakeNewRecords(records);
    for (int i = 0; i < records.GetCount(); ++i) {
        const PageRecord& r = *records.GetAt(i);
        auto* page = new Page(r.FileName, folder.string(), PAGE_STATUS_NEW, r.PageId, r.Device, r.Setup, r.Flags,
                              r.PlaceInJob, nullptr, r.Text);
        // A negative index means the queue refused the page, which then still belongs to this
        // loop.
        if (queue.InsertPage(-1, page) < 0) {
            delete page;
            if (refused)
                ++*refused;
        }
    }
}

}  // namespace vq::shell::test
