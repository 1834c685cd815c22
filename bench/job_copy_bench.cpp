// The copy thread's copy of a 512 MiB page file into the buffer queue (the page buffer's
// copy with the job threads' progress routine and cancel flag), beside cp of the same file
// in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "platform/tests/test_support.h"
#include "shell/output/file_ops.h"
#include "shell/remote/rop_rotation.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kPage = 512u << 20;

struct Files {
    Files()
    {
        std::vector<char> block(1u << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131u + 7u);
        std::ofstream out(source, std::ios::binary);
        for (size_t written = 0; written < kPage; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    vq::platform::test::TempDir dir;
    std::string source = (dir.path() / "page.tif").string();
    std::string target = (dir.path() / "copy.tif").string();
};

Files& files()
{
    static Files made;
    return made;
}

void BM_CopyThreadCopy(benchmark::State& state)
{
    Files& f = files();
    std::atomic<int> cancel{0};
    vq::shell::RopProgressInfo info{nullptr, 5};
    for (auto _ : state) {
        fs::remove(f.target);
        if (vq::shell::copy_file_no_replace(f.source, f.target, &cancel, vq::shell::RopCopyProgressRoutine, &info) != 0)
            state.SkipWithError("copy failed");
    }
    fs::remove(f.target);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}
BENCHMARK(BM_CopyThreadCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Cp(benchmark::State& state)
{
    Files& f = files();
    for (auto _ : state) {
        fs::remove(f.target);
        pid_t pid = 0;
        const char* argv[] = {"cp", f.source.c_str(), f.target.c_str(), nullptr};
        int status = 0;
        if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || status != 0)
            state.SkipWithError("cp failed");
    }
    fs::remove(f.target);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
