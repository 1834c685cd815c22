// A private temporary folder per test, removed with everything in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vq::leafscope {

class TempDirTest : public ::testing::Test {
protected:
    TempDirTest()
    {
        char name[] = "/tmp/vq-leafscope-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        dir = name;
    }
    ~TempDirTest() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::filesystem::path dir;
};

}  // namespace vq::leafscope
