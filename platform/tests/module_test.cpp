#include "platform/module.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace vq::platform;
namespace fs = std::filesystem;

namespace {

fs::path make_temp_dir()
{
    fs::path dir = fs::temp_directory_path() / ("vq-module-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(Module, LoadsAModuleAndFindsItsFunction)
{
    std::string error;
    auto module = Module::open(fs::path(VQ_TEST_MODULE_DIR) / "test_module.so", &error);
    ASSERT_TRUE(module) << error;
    auto answer = module->function<int (*)(int)>("test_module_answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(20), 41);
    EXPECT_EQ(module->symbol("no_such_function"), nullptr);
}

// Asking never loads: the test module is loaded only while it is open.
TEST(Module, TellsWhetherALibraryIsLoadedWithoutLoadingIt)
{
    EXPECT_TRUE(Module::loaded("libc.so.6"));
    EXPECT_FALSE(Module::loaded("libvq-no-such-library.so"));
    const fs::path path = fs::path(VQ_TEST_MODULE_DIR) / "test_module.so";
    EXPECT_FALSE(Module::loaded(path.c_str()));
    {
        auto module = Module::open(path);
        ASSERT_TRUE(module);
        EXPECT_TRUE(Module::loaded(path.c_str()));
    }
    EXPECT_FALSE(Module::loaded(path.c_str()));
}

TEST(Module, RefusesRelativePathsAndReportsLoadFailures)
{
    std::string error;
    EXPECT_FALSE(Module::open("test_module.so", &error));
    EXPECT_NE(error.find("not absolute"), std::string::npos);

    fs::path dir = make_temp_dir();
    std::ofstream(dir / "broken.so") << "not an ELF file";
    error.clear();
    EXPECT_FALSE(Module::open(dir / "broken.so", &error));
    EXPECT_FALSE(error.empty());
    fs::remove_all(dir);
}

TEST(ListModules, TakesFilesEndingInTheSuffixSortedByName)
{
    fs::path dir = make_temp_dir();
    for (const char* name : {"zeta.so", "alpha.so", "Beta.so", "notes.txt", "so", "lib.so.1", "x.SO"})
        std::ofstream(dir / name) << "x";
    fs::create_directory(dir / "folder.so");

    std::vector<std::string> names;
    for (const auto& p : list_modules(dir))
        names.push_back(p.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"Beta.so", "alpha.so", "zeta.so"}));

    EXPECT_TRUE(list_modules(dir / "missing").empty());
    fs::remove_all(dir);
}
