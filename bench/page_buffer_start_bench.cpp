// A start of the output monitor over a page buffer of 10,000 pages: its lists read, its
// folders reconciled with them, the pages whose clients were not told held and the marks
// said, until the first Active page is ready to image; in wall time. The buffer is written
// once by the shell's own functions (pages filed by the monitor, lists saved by it, marks
// carried by its moves, notes by the store's writer), and each start runs on a fresh copy
// of it (hard links, as every write of the shell replaces a file whole, but the page book,
// which SQLite writes in place, copied), as a start settles what it finds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "page_files.h"
#include "platform/page_identity.h"
#include "platform/registry.h"
#include "shell/output/output_dlg.h"
#include "shell/output/page.h"
#include "shell/base/page_book.h"
#include "shell/output/page_marks.h"
#include "shell/output/page_queue_list.h"
#include "test_pages.h"

namespace {

namespace fs = std::filesystem;
using namespace vq::shell;

// Where the 10,000 pages wait: most in Active, Held and Completed, a few in Save and in the
// Error folder; one in a hundred has marks, one in five hundred an untold row.
struct Share {
    int queue;  // -1: the Error folder
    int pages;
};
constexpr Share kShares[] = {
    {QUEUE_ACTIVE, 4000}, {QUEUE_HELD, 2000}, {QUEUE_COMPLETED, 3900}, {QUEUE_ARCHIVE, 80}, {-1, 20},
};
constexpr int kPages = 10000;
constexpr int kMarkedEvery = 100;
constexpr int kUntoldEvery = 500;

std::vector<uint8_t> fax_page()
{
    static const std::vector<uint8_t> bytes = [] {
        vq::harness::testing::FaxFileOptions options;
        options.compression = 2000;
        options.jobName = "Bench job";
        return vq::harness::testing::make_fax_file(vq::kz::testing::make_random_page(64, 40, 1, 30), options);
    }();
    // Each with the identity the page store gives the file it writes.
    std::vector<uint8_t> page = bytes;
    const std::string field = vq::platform::page_identity_field(vq::platform::draw_page_identity());
    if (page.size() < vq::platform::FAX_PAGE_IDENTITY_AT + field.size())
        std::abort();
    std::copy(field.begin(), field.end(), page.begin() + vq::platform::FAX_PAGE_IDENTITY_AT);
    return page;
}

void link_tree(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        if (entry.is_directory())
            link_tree(entry.path(), target);
        else if (IsPageBookFile(entry.path().filename().c_str()))
            fs::copy_file(entry.path(), target);
        else
            fs::create_hard_link(entry.path(), target);
    }
}

// The buffer as written (kept), the folder each start runs in, removed at exit.
struct Buffer {
    fs::path dir;
    fs::path kept;
    fs::path root;
    size_t queued = 0;

    Buffer()
    {
        char pattern[] = "/tmp/vq-bench-start-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        dir = pattern;
        kept = dir / "kept";
        root = dir / "PageBuff";
        std::string error;
        if (vq::platform::registry_open_store(dir / "registry.db", &error) != 0)
            std::abort();
        const fs::path caller = fs::current_path();
        fs::current_path(dir);
        std::ofstream("Shell.cfg") << "%\n% Created by KRT VAV3 Shell - DO NOT MODIFY\n%\n/Shell << >> ";
        fs::create_directories(dir / "In");
        fs::create_directories(root);
        Write();
        fs::rename(root, kept);
        fs::current_path(caller);
    }

    void Write()
    {
        auto monitor = std::make_unique<COutputDlg>(nullptr);
        monitor->SetFreeSpaceSource([] { return uint64_t{1} << 40; });
        monitor->SetBufferDirectory(root.string());
        monitor->SetDisableOutput(1);
        monitor->Create();
        int n = 0;
        for (const Share& share : kShares)
            for (int i = 0; i < share.pages; ++i, ++n) {
                char name[32];
                std::snprintf(name, sizeof name, "page%05d.fax", n);
                vq::harness::testing::write_file(dir / "In" / name, fax_page());
                auto* page = new Page(name, (dir / "In").string(), PAGE_STATUS_NEW, 0, "imager", "setup", 0, -1,
                                      nullptr, "");
                page->SetCopies(2, n % 3 == 0 ? 1 : 0);
                if (n % kMarkedEvery == 0) {
                    PageMarks marks;
                    marks.film = share.queue == QUEUE_COMPLETED ? FilmMark::kOnFilm : FilmMark::kMayBeOnFilm;
                    marks.said = true;
                    page->SetMarks(marks);
                }
                if (share.queue < 0) {
                    // Filed into the Error folder, which no list names.
                    if (!page->MoveTo((root / "Error").string() + "/"))
                        std::abort();
                    delete page;
                    continue;
                }
                if (n % kUntoldEvery == 1) {
                    const std::string file = page->GetPath();
                    UntoldPage untold;
                    untold.page = "Untold " + std::to_string(n);
                    untold.lastFile = page->GetFileName();
                    untold.node = NodeOf(file);
                    untold.identity = vq::platform::read_page_identity(file);
                    const std::shared_ptr<PageBook> book = PageBook::Open(root.string());
                    if (!book || book->WriteUntold(std::move(untold)).empty())
                        std::abort();
                }
                if (monitor->AddPageToQueue(share.queue, page, -1, false) != 1)
                    std::abort();
                ++queued;
            }
        for (int queue : {QUEUE_ACTIVE, QUEUE_HELD, QUEUE_COMPLETED, QUEUE_ARCHIVE})
            monitor->SaveQueueList(queue);
        monitor.reset();
    }

    ~Buffer()
    {
        vq::platform::registry_close_store();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Buffer& buffer()
{
    static Buffer b;
    return b;
}

size_t queued_pages(COutputDlg& monitor)
{
    size_t count = 0;
    for (int queue = 0; queue < QUEUE_COUNT; ++queue)
        count += static_cast<size_t>(monitor.Queue(queue).GetCount());
    return count;
}

void BM_PageBufferStart(benchmark::State& state)
{
    Buffer& b = buffer();
    const fs::path caller = fs::current_path();
    fs::current_path(b.dir);
    for (auto _ : state) {
        std::error_code ec;
        fs::remove_all(b.root, ec);
        link_tree(b.kept, b.root);
        const auto start = std::chrono::steady_clock::now();
        auto monitor = std::make_unique<COutputDlg>(nullptr);
        monitor->SetFreeSpaceSource([] { return uint64_t{1} << 40; });
        monitor->SetBufferDirectory(b.root.string());
        monitor->Create();
        std::unique_ptr<Page> next(monitor->GetNextActivePage());
        const auto ready = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(ready - start).count());
        if (!next || queued_pages(*monitor) < b.queued) {
            state.SkipWithError("the start did not queue every page");
            break;
        }
        monitor.reset();
    }
    fs::current_path(caller);
    state.counters["pages"] = static_cast<double>(kPages);
}
BENCHMARK(BM_PageBufferStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
