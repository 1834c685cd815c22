// The page queues at 10,000 small G4 fax pages, each figure beside a baseline in the same
// run: loading a queue (list file read, folder scanned, merged) beside listing and stating
// the same files with std::filesystem and reading the list file's lines; moving 1,000
// pages between two 10,000-page queues with one save per queue beside renaming the same
// files and writing both lists once with plain stdio; ordering a queue by file time
// beside stating each file once.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "page_files.h"
#include "shell/output/page_queue_list.h"
#include "shell/output/queue_list_file.h"
#include "test_pages.h"

namespace {

namespace fs = std::filesystem;
using namespace vq::shell;

constexpr int kPages = 10000;
constexpr int kMoved = 1000;

const std::vector<uint8_t>& fax_page()
{
    static const std::vector<uint8_t> bytes = [] {
        vq::harness::testing::FaxFileOptions options;
        options.compression = 2000;
        options.jobName = "Bench job";
        return vq::harness::testing::make_fax_file(vq::kz::testing::make_random_page(64, 40, 1, 30), options);
    }();
    return bytes;
}

std::string page_name(int set, int i)
{
    char name[48];
    std::snprintf(name, sizeof name, "page%d-%05d.fax~%08x", set, i, static_cast<unsigned>(set * 0x100000 + i + 1));
    return name;
}

// A folder of page files, removed at exit.
struct Folder {
    fs::path path;
    std::vector<std::string> names;

    Folder(const fs::path& root, const std::string& leaf, int set)
    {
        path = root / leaf;
        fs::create_directories(path);
        for (int i = 0; i < kPages; ++i) {
            names.push_back(page_name(set, i));
            vq::harness::testing::write_file(path / names.back(), fax_page());
        }
    }
};

struct Buffer {
    fs::path root;
    Buffer()
    {
        std::string pattern = (fs::temp_directory_path() / "vq-queue-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
    }
    ~Buffer()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Buffer& buffer()
{
    static Buffer b;
    return b;
}

std::unique_ptr<CPageQueueList> make_queue(const fs::path& folder, int index)
{
    auto queue = std::make_unique<CPageQueueList>();
    queue->Init(index, index + 1, 0, 5, 0, true);
    queue->SetFolder(folder.string(), nullptr);
    CPageRecordArray records;
    queue->TakeNewRecords(records);
    for (int i = 0; i < records.GetCount(); ++i) {
        auto* page = new Page(records.GetAt(i)->FileName, folder.string(), 100, 0, "Imager", "Setup", 0, -1,
                              nullptr, "");
        if (queue->InsertPage(-1, page) < 0)
            std::abort();
    }
    return queue;
}

// --- Load ---------------------------------------------------------------------------------

struct LoadSet {
    Folder folder{buffer().root, "load", 1};
    LoadSet()
    {
        auto queue = make_queue(folder.path, 0);
        if (queue->GetCount() != kPages || !queue->SaveList())
            std::abort();
    }
};

LoadSet& load_set()
{
    static LoadSet set;
    return set;
}

void BM_QueueLoad(benchmark::State& state)
{
    const std::string folder = load_set().folder.path.string();
    for (auto _ : state) {
        CPageQueueList queue;
        queue.Init(0, 1, 0, 5, 0, true);
        queue.SetFolder(folder, nullptr);
        CPageRecordArray records;
        queue.TakeNewRecords(records);
        if (records.GetCount() != kPages)
            std::abort();
        benchmark::DoNotOptimize(records.GetAt(0));
    }
}
BENCHMARK(BM_QueueLoad)->Unit(benchmark::kMillisecond);

void BM_QueueLoadBaseline(benchmark::State& state)
{
    const fs::path folder = load_set().folder.path;
    for (auto _ : state) {
        std::vector<std::pair<std::string, fs::file_time_type>> files;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file())
                files.emplace_back(entry.path().filename().string(), entry.last_write_time());
        std::ifstream list(folder / QUEUE_LIST_FILE_NAME);
        std::vector<std::string> lines;
        for (std::string line; std::getline(list, line);)
            lines.push_back(line);
        if (lines.size() != kPages || files.size() != kPages + 1)
            std::abort();
        benchmark::DoNotOptimize(files.data());
    }
}
BENCHMARK(BM_QueueLoadBaseline)->Unit(benchmark::kMillisecond);

// --- Moving pages between two queues ------------------------------------------------------

struct MoveSet {
    Folder a{buffer().root, "moveA", 2};
    Folder b{buffer().root, "moveB", 3};
    std::unique_ptr<CPageQueueList> qa = make_queue(a.path, 0);
    std::unique_ptr<CPageQueueList> qb = make_queue(b.path, 3);
    bool forward = true;
};

MoveSet& move_set()
{
    static MoveSet set;
    return set;
}

void BM_QueueMove(benchmark::State& state)
{
    MoveSet& set = move_set();
    for (auto _ : state) {
        CPageQueueList& from = set.forward ? *set.qa : *set.qb;
        CPageQueueList& to = set.forward ? *set.qb : *set.qa;
        for (int i = 0; i < kMoved; ++i)
            if (to.InsertPage(0, from.RemoveAt(0)) < 0)
                std::abort();
        if (!from.SaveList() || !to.SaveList())
            std::abort();
        set.forward = !set.forward;
    }
}
BENCHMARK(BM_QueueMove)->Unit(benchmark::kMillisecond);

struct PlainSet {
    Folder a{buffer().root, "plainA", 4};
    Folder b{buffer().root, "plainB", 5};
    std::deque<std::string> la{a.names.begin(), a.names.end()};
    std::deque<std::string> lb{b.names.begin(), b.names.end()};
    bool forward = true;
};

PlainSet& plain_set()
{
    static PlainSet set;
    return set;
}

void write_plain_list(const fs::path& folder, const std::deque<std::string>& names)
{
    FILE* f = std::fopen((folder / QUEUE_LIST_FILE_NAME).c_str(), "wb");
    if (!f)
        std::abort();
    for (const std::string& name : names)
        std::fprintf(f, "%s\t%ld\t%08X\t%s\t%s\t%d\t%d\t%x\t%s\r\n", name.c_str(), 1700000000L, 0x1234u, "Imager",
                     "Setup", 0, 1, 0, "Bench job");
    std::fclose(f);
}

void BM_QueueMoveBaseline(benchmark::State& state)
{
    PlainSet& set = plain_set();
    for (auto _ : state) {
        const fs::path& fromDir = set.forward ? set.a.path : set.b.path;
        const fs::path& toDir = set.forward ? set.b.path : set.a.path;
        auto& from = set.forward ? set.la : set.lb;
        auto& to = set.forward ? set.lb : set.la;
        for (int i = 0; i < kMoved; ++i) {
            if (std::rename((fromDir / from.front()).c_str(), (toDir / from.front()).c_str()) != 0)
                std::abort();
            to.push_front(std::move(from.front()));
            from.pop_front();
        }
        write_plain_list(fromDir, from);
        write_plain_list(toDir, to);
        set.forward = !set.forward;
    }
}
BENCHMARK(BM_QueueMoveBaseline)->Unit(benchmark::kMillisecond);

// --- Ordering by file time ----------------------------------------------------------------

void BM_QueueSortByFileTime(benchmark::State& state)
{
    MoveSet& set = move_set();
    for (auto _ : state)
        benchmark::DoNotOptimize(set.qa->SortByFileTime(0));
}
BENCHMARK(BM_QueueSortByFileTime)->Unit(benchmark::kMillisecond);

void BM_QueueSortByFileTimeBaseline(benchmark::State& state)
{
    MoveSet& set = move_set();
    for (auto _ : state) {
        struct stat st {};
        int64_t sum = 0;
        for (int i = 0; i < set.qa->GetCount(); ++i)
            if (::stat(set.qa->GetItem(i)->GetPath().c_str(), &st) == 0)
                sum += st.st_mtim.tv_nsec;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_QueueSortByFileTimeBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
