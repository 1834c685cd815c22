// The output monitor's page status (322) and band map (323) requests, each of which first
// rescans the monitored folder, against a folder of 1,000 files waiting for room in the
// queues, beside a plain readdir and stat of the same folder in the same run.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "page_files.h"
#include "platform/registry.h"
#include "shell/base/shell_messages.h"
#include "shell/netsvc/shell_requests.h"
#include "shell/output/output_dlg.h"
#include "shell/output/page.h"
#include "test_pages.h"

namespace {

namespace fs = std::filesystem;
using namespace vq::shell;

constexpr int kWaiting = 1000;
constexpr uint32_t kMapId = 0x00abcdef;

// A page buffer whose monitored folder (the buffer's root) holds 1,000 files the intake
// keeps waiting (no room for active pages), one queued page and a band map; removed at exit.
struct Buffer {
    fs::path dir;
    std::unique_ptr<COutputDlg> monitor;
    uint32_t queued = 0;

    Buffer()
    {
        char pattern[] = "/tmp/vq-bench-replies-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        dir = pattern;
        std::string error;
        if (vq::platform::registry_open_store(dir / "registry.db", &error) != 0)
            std::abort();
        const fs::path caller = fs::current_path();
        fs::current_path(dir);
        std::ofstream("Shell.cfg") << "%\n% Created by KRT VAV3 Shell - DO NOT MODIFY\n%\n"
                                      "/Shell << /BufferMaxActiveFiles 0 >> ";
        fs::create_directories(dir / "In");
        fs::create_directories(dir / "Rotate");
        SetRotationFolder((dir / "Rotate").string());
        const fs::path root = dir / "PageBuff";
        fs::create_directories(root);
        for (int i = 0; i < kWaiting; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "waiting%04d.tif", i);
            std::ofstream(root / name, std::ios::binary) << "II*\0";
        }
        std::ofstream map(root / "00abcdef.map", std::ios::binary);
        for (int band = 0; band < 200; ++band)
            map.write(band % 7 ? "\1\0\0\0" : "\0\0\0\0", 4);
        map.close();
        monitor = std::make_unique<COutputDlg>(nullptr);
        monitor->SetFreeSpaceSource([] { return uint64_t{1} << 40; });
        monitor->SetBufferDirectory(root.string());
        monitor->Create();
        fs::current_path(caller);

        vq::harness::testing::FaxFileOptions options;
        options.compression = 2000;
        vq::harness::testing::write_file(
            dir / "In" / "held.fax",
            vq::harness::testing::make_fax_file(vq::kz::testing::make_random_page(64, 40, 1, 30), options));
        auto* page = new Page("held.fax", (dir / "In").string(), PAGE_STATUS_NEW, 0, "imager", "setup", 0, -1, nullptr,
                              "");
        queued = page->GetId();
        if (monitor->AddPageToQueue(QUEUE_HELD, page, -1, true) != 1)
            std::abort();
    }
    ~Buffer()
    {
        monitor.reset();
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

void BM_PageStatus(benchmark::State& state)
{
    Buffer& b = buffer();
    for (auto _ : state) {
        PageStatusRecord record;
        record.pageId = b.queued;
        b.monitor->HandleCommand(WM_SHELL_REQUEST, REQ_PAGE_STATUS, reinterpret_cast<intptr_t>(&record));
        if (record.queueId != QUEUE_HELD)
            state.SkipWithError("the queued page was not found");
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_PageStatus)->Unit(benchmark::kMicrosecond);

void BM_BlockMap(benchmark::State& state)
{
    Buffer& b = buffer();
    char bitmap[64];
    for (auto _ : state) {
        BlockMapRecord record;
        record.pageId = kMapId;
        record.data = bitmap;
        record.size = sizeof bitmap;
        b.monitor->HandleCommand(WM_SHELL_REQUEST, REQ_BLOCK_MAP, reinterpret_cast<intptr_t>(&record));
        if (record.status != BLOCK_MAP_PARTIAL || record.size != 25)
            state.SkipWithError("the band map was not read");
        benchmark::DoNotOptimize(bitmap);
    }
}
BENCHMARK(BM_BlockMap)->Unit(benchmark::kMicrosecond);

// The least a rescan does: every entry of the folder read and stated.
void BM_ReaddirStatBaseline(benchmark::State& state)
{
    const std::string root = (buffer().dir / "PageBuff").string();
    for (auto _ : state) {
        DIR* folder = ::opendir(root.c_str());
        int files = 0;
        while (const dirent* entry = ::readdir(folder)) {
            struct stat info {};
            if (::fstatat(::dirfd(folder), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode))
                ++files;
        }
        ::closedir(folder);
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(BM_ReaddirStatBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
