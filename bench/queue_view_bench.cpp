// The queue list view over a 10,000-page queue (offscreen), each figure laid out and
// painted before the clock stops: a full fill by the queue's refresh beside a plain
// QListWidget with uniform item sizes, as the view has, filled with the same names, and
// one page moved from the tail to the head, whose refresh inserts one row.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "page_files.h"
#include "shell/output/page_queue_list.h"
#include "shell/output/ui/page_queue_view.h"
#include "test_pages.h"

namespace {

namespace fs = std::filesystem;
using namespace vq::shell;

constexpr int kViewPages = 10000;

void qt_app()
{
    // Widgets and the application live until the process ends.
    static int argc = 1;
    static char name[] = "bench_queue";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    (void)app;
}

void settle()
{
    QApplication::processEvents();
}

// The folder of the view's pages, removed at exit.
struct TempFolder {
    fs::path path;
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "vq-queue-view-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A queue of 10,000 page files, each with a job name of its own, and its view.
struct ViewSet {
    fs::path folder;
    CPageQueueList queue;
    ui::CPageQueueView* view = nullptr;
    QStringList names;

    ViewSet()
    {
        qt_app();
        static TempFolder temp;
        folder = temp.path;
        queue.Init(0, 1, 0, 5, 0, true);
        queue.SetFolder(folder.string(), nullptr);
        const auto page = vq::kz::testing::make_random_page(64, 40, 1, 30);
        vq::harness::testing::FaxFileOptions options;
        options.compression = 2000;
        for (int i = 0; i < kViewPages; ++i) {
            char job[64];
            std::snprintf(job, sizeof job, "Brochure %04d spring catalogue p%d", i / 16, i % 16 + 1);
            options.jobName = job;
            char file[32];
            std::snprintf(file, sizeof file, "v%05d.fax~%08x", i, static_cast<unsigned>(0x700000 + i));
            vq::harness::testing::write_file(folder / file, vq::harness::testing::make_fax_file(page, options));
            auto* p = new Page(file, folder.string(), 100, 0, "Imager", "Setup", 0, -1, nullptr, "");
            if (queue.InsertPage(-1, p) < 0)
                std::abort();
            names << QString::fromStdString(p->GetName());
        }
        view = new ui::CPageQueueView(queue, nullptr);
        view->resize(240, 400);
        view->show();
        queue.Refresh();
        settle();
        if (view->count() != kViewPages)
            std::abort();
    }
};

ViewSet& view_set()
{
    // Left standing at exit: widgets outliving the application must not be destroyed.
    static ViewSet* set = new ViewSet;
    return *set;
}

void BM_QueueViewFill(benchmark::State& state)
{
    ViewSet& set = view_set();
    for (auto _ : state) {
        state.PauseTiming();
        set.view->Mirror({});
        settle();
        // Setting the list box again marks the queue changed, as a new view is.
        set.queue.SetListBox(set.view);
        state.ResumeTiming();
        set.queue.Refresh();
        settle();
    }
    if (set.view->count() != kViewPages)
        std::abort();
}
BENCHMARK(BM_QueueViewFill)->Unit(benchmark::kMillisecond);

void BM_QueueViewFillBaseline(benchmark::State& state)
{
    ViewSet& set = view_set();
    QListWidget list;
    list.setUniformItemSizes(true);
    list.resize(240, 400);
    list.show();
    for (auto _ : state) {
        state.PauseTiming();
        list.clear();
        settle();
        state.ResumeTiming();
        list.addItems(set.names);
        settle();
    }
    if (list.count() != kViewPages)
        std::abort();
}

BENCHMARK(BM_QueueViewFillBaseline)->Unit(benchmark::kMillisecond);

void BM_QueueViewInsertAtHead(benchmark::State& state)
{
    ViewSet& set = view_set();
    for (auto _ : state) {
        state.PauseTiming();
        // The last page goes to the head; it stays in its folder, so no file moves.
        Page* page = set.queue.RemoveAt(kViewPages - 1);
        set.queue.Refresh();
        settle();
        if (set.queue.InsertPage(0, page) != 0)
            std::abort();
        state.ResumeTiming();
        set.queue.Refresh();
        settle();
    }
    if (set.view->count() != kViewPages)
        std::abort();
}
BENCHMARK(BM_QueueViewInsertAtHead)->Unit(benchmark::kMicrosecond);

}  // namespace
