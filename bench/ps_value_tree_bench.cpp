// Reading and writing a configuration database's text (the size of a device backup
// file with many imagers and setups) through the value tree.
#include <benchmark/benchmark.h>

#include <string>

#include "shell/psvalue/ps_value_tree.h"

using vq::shell::CPSValueTree;
using vq::shell::PSValue;

namespace {

std::string DatabaseText(int imagers)
{
    CPSValueTree tree;
    PSValue* config = tree.GetContainer("Config", vq::shell::kPSDictionary);
    tree.SetInt("Version", 3, config);
    PSValue* devices = tree.GetContainer("Devices", vq::shell::kPSDictionary, config);
    for (int i = 0; i < imagers; ++i) {
        std::string name = "Imager " + std::to_string(i);
        PSValue* imager = tree.GetContainer(name.c_str(), vq::shell::kPSDictionary, devices);
        for (int k = 0; k < 40; ++k) {
            std::string key = "Value" + std::to_string(k);
            tree.SetInt(key.c_str(), k * 1000 + i, imager);
            tree.SetReal((key + "R").c_str(), static_cast<float>(k) * 0.125f, imager);
            tree.SetString((key + "S").c_str(), "C:\\Rip\\Setups\\Film (positive)\n", imager);
        }
        PSValue* list = tree.NewArray("Cassettes", imager);
        for (int k = 0; k < 8; ++k)
            tree.SetInt(nullptr, k, list, k);
    }
    return tree.ToString();
}

void BM_ReadDatabaseText(benchmark::State& state)
{
    std::string text = DatabaseText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CPSValueTree tree(text.c_str());
        benchmark::DoNotOptimize(tree.GetRoot());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadDatabaseText)->Arg(10)->Arg(100);

void BM_WriteDatabaseText(benchmark::State& state)
{
    std::string text = DatabaseText(static_cast<int>(state.range(0)));
    CPSValueTree tree(text.c_str());
    for (auto _ : state) {
        std::string out = tree.ToString();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WriteDatabaseText)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
