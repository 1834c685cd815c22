// The registry store: single calls, and a whole configuration tree replaced in one
// transaction (what a configuration commit does).
#include "platform/registry.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace vq::platform;

namespace {

struct Store {
    Store()
    {
        char name[] = "/tmp/vq-bench-XXXXXX";
        dir = ::mkdtemp(name);
        registry_open_store(dir / "registry.db");
    }
    ~Store()
    {
        registry_close_store();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

void BM_QueryValue(benchmark::State& state)
{
    Store store;
    RegKey key;
    reg_create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bench", KEY_ALL_ACCESS, &key);
    uint32_t value = 42;
    reg_set_value(key, "UseVeltraneROT", REG_DWORD, &value, 4);
    for (auto _ : state) {
        uint32_t out = 0, size = 4, type = 0;
        benchmark::DoNotOptimize(reg_query_value(key, "usevELTRANErot", &type, &out, &size));
    }
    reg_close_key(key);
}
BENCHMARK(BM_QueryValue);

void BM_SetValue(benchmark::State& state)
{
    Store store;
    RegKey key;
    reg_create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bench", KEY_ALL_ACCESS, &key);
    uint32_t value = 0;
    for (auto _ : state) {
        ++value;
        benchmark::DoNotOptimize(reg_set_value(key, "Counter", REG_DWORD, &value, 4));
    }
    reg_close_key(key);
}
BENCHMARK(BM_SetValue);

// Deletes and rewrites a tree of `devices` keys with 30 values each in one transaction.
void BM_ReplaceTreeInOneTransaction(benchmark::State& state)
{
    Store store;
    const int devices = static_cast<int>(state.range(0));
    for (auto _ : state) {
        RegTransaction t;
        t.begin();
        RegKey shell;
        reg_create_key_transacted(HKEY_LOCAL_MACHINE, "SOFTWARE\\Veltrane Quenbry\\Shell", KEY_ALL_ACCESS, &shell, t);
        reg_delete_tree(shell, "Main");
        for (int d = 0; d < devices; ++d) {
            RegKey device;
            reg_create_key(shell, "Main\\Config\\Devices\\Imager " + std::to_string(d), KEY_ALL_ACCESS, &device);
            for (uint32_t v = 0; v < 30; ++v)
                reg_set_value(device, "Value" + std::to_string(v), REG_DWORD, &v, 4);
            reg_close_key(device);
        }
        reg_close_key(shell);
        t.commit();
    }
    state.SetItemsProcessed(state.iterations() * devices * 30);
}
BENCHMARK(BM_ReplaceTreeInOneTransaction)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
