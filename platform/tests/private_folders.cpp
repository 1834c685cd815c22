// Linked into a test program, gives its tests a registry store, data root, runtime folder
// and home of their own: several suites run on one machine at once and would otherwise meet
// in the shared runtime folder (published class objects, sockets).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "platform/tests/test_support.h"

namespace {

class PrivateFolders : public ::testing::Environment {
public:
    void SetUp() override
    {
        char name[] = "/tmp/vq-tests-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
        ::setenv("VQ_REGISTRY", (dir_ / "registry.db").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", (dir_ / "data").c_str(), 1);
        ::setenv("VQ_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        home_ = std::make_unique<vq::platform::test::PrivateHome>(dir_ / "home");
    }
    void TearDown() override
    {
        home_.reset();
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path dir_;
    std::unique_ptr<vq::platform::test::PrivateHome> home_;
};

[[maybe_unused]] ::testing::Environment* const kPrivateFolders =
    ::testing::AddGlobalTestEnvironment(new PrivateFolders);

}  // namespace
