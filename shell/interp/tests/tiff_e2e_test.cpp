// Image jobs end to end: TIFF files made by libtiff's tools, submitted to the real host
// (through the test driver psrun) and stored by the real page store in buffered mode; the
// stored page equals libtiff's decode of the file, turned and mirrored as the setup asks.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"
#include "shell/interp/cpsi_tiff_filter.h"
#include "shell/interp/tests/tiff_fixture.h"

namespace vq::shell::test {
namespace {

namespace fs = std::filesystem;
using vq::platform::test::read_text;
using vq::platform::test::run_program;

const fs::path kProgram = VQ_PROGRAM_DIR;


class TiffJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tiff-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        store = base / "store";
        log = base / "log.txt";
        registry = base / "registry.db";
        setenv("VQ_RUNTIME_DIR", base.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(base, ec);
        unsetenv("VQ_RUNTIME_DIR");
    }

    // The files through psrun into the page store at 300 dpi; psrun's exit code.
    int Store(const std::vector<fs::path>& files, std::vector<std::string> options = {})
    {
        std::error_code ec;
        fs::remove_all(store, ec);
        fs::create_directories(store);
        fs::remove(log, ec);
        std::vector<std::string> args = {(kProgram / "psrun").string(), "--store", store.string(), "--resolution",
                                         "300", "--registry", registry.string()};
        args.insert(args.end(), options.begin(), options.end());
        for (const fs::path& file : files)
            args.push_back(file.string());
        return run_program(args, log);
    }

    std::vector<fs::path> Stored() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(store))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    fs::path Image(const Bitmap& b, int dpi, const char* name)
    {
        const fs::path file = base / name;
        EXPECT_TRUE(MakeTiff(b, file, dpi));
        return file;
    }

    // "AllowVirtualMemory" in the kept registry store: -1 absent; `set` -1 deletes it.
    int Switch(int set = -2)
    {
        std::string error;
        EXPECT_EQ(platform::registry_open_store(registry, &error), platform::ERROR_SUCCESS) << error;
        platform::RegKey key{};
        int value = -1;
        if (platform::reg_create_key(platform::HKEY_LOCAL_MACHINE, CPSITiffFilter::ImageRotationKey(),
                                     platform::KEY_ALL_ACCESS, &key) == platform::ERROR_SUCCESS) {
            if (set == -1) {
                platform::reg_delete_value(key, CPSITiffFilter::kAllowVirtualMemory);
            } else if (set >= 0) {
                const uint32_t data = static_cast<uint32_t>(set);
                platform::reg_set_value(key, CPSITiffFilter::kAllowVirtualMemory, platform::REG_DWORD, &data,
                                        sizeof data);
            }
            uint32_t type = 0, data = 0, size = sizeof data;
            if (platform::reg_query_value(key, CPSITiffFilter::kAllowVirtualMemory, &type, &data, &size) ==
                platform::ERROR_SUCCESS)
                value = static_cast<int>(data);
            platform::reg_close_key(key);
        }
        platform::registry_close_store();
        return value;
    }

    fs::path base, store, log, registry;
};

// Quarter turns of the setup go counter-clockwise as the page is seen (the image's lines
// are decoded top line first); a mirrored image is turned the other way, then flipped.
TEST_F(TiffJobTest, StoredPagesAreTheImageTurnedAsTheSetupAsks)
{
    const struct {
        const char* what;
        uint32_t effects;
        float cassetteWidth, cassetteHeight;
        int width, height, dpi;
        int clockwise;  // -1: not turned, and the log says so
        bool mirror;
    } cases[] = {
        {"as it is", 0, 0, 0, 300, 200, 300, 0, false},
        {"turned by 90 and mirrored", 0x102, 0, 0, 300, 200, 300, 90, true},
        {"rotate-to-fit by 90 on a narrow cassette", 8, 0.5f, 1.5f, 300, 150, 300, 270, false},
        {"rotate-to-fit by 270 on a narrow cassette", 16, 0.5f, 1.5f, 300, 150, 300, 90, false},
        {"rotate-to-fit of an image that fits", 8, 2, 2, 300, 150, 300, -1, false},
        {"no resolution: pixel for pixel at the setup's", 0, 0, 0, 256, 100, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = Image(Pattern(c.width, c.height), c.dpi, "image.tif");
        std::vector<std::string> options = {"--image-effects", std::to_string(c.effects)};
        if (c.cassetteWidth > 0)
            options.insert(options.end(),
                           {"--cassette", std::to_string(c.cassetteWidth), std::to_string(c.cassetteHeight)});
        ASSERT_EQ(Store({file}, options), 0) << read_text(log);
        const std::vector<fs::path> files = Stored();
        ASSERT_EQ(files.size(), 1u) << read_text(log);
        float resolution = 0;
        const Bitmap stored = ReadTiff(files[0], &resolution);
        const Bitmap expected = Turned(ReadTiff(file), c.clockwise < 0 ? 0 : c.clockwise, c.mirror);
        ASSERT_EQ(stored.width, expected.width);
        ASSERT_EQ(stored.height, expected.height);
        EXPECT_TRUE(stored.ink == expected.ink) << files[0];
        EXPECT_EQ(resolution, 300.0f);
        const std::string output = read_text(log);
        EXPECT_EQ(output.find(std::string("[log] ") + CPSITiffFilter::kNotFitted) != std::string::npos,
                  c.clockwise < 0)
            << output;
    }
}

// The decoder may use virtual memory while it decodes; the value is put back after.
TEST_F(TiffJobTest, AllowVirtualMemoryIsPutBackAfterTheJob)
{
    const fs::path file = Image(Pattern(200, 100), 300, "image.tif");
    const struct {
        int before, after;  // -1: absent
    } cases[] = {{0, 0}, {-1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        Switch(c.before);
        ASSERT_EQ(Store({file}), 0) << read_text(log);
        EXPECT_EQ(Stored().size(), 1u);
        EXPECT_EQ(Switch(), c.after);
    }
}

// A file with a damaged strip fails its job with the decoder's error and stores no page;
// the job after it runs.
TEST_F(TiffJobTest, ADamagedStripFailsItsJobAndTheNextJobRuns)
{
    const Bitmap image = Pattern(200, 300);
    const fs::path damaged = Image(image, 300, "damaged.tif"), good = Image(image, 300, "good.tif");
    ASSERT_TRUE(DamageStrip(damaged));
    EXPECT_EQ(Store({damaged, good}), 1);
    const std::string output = read_text(log);
    EXPECT_NE(output.find("[failed] " + damaged.string()), std::string::npos) << output;
    EXPECT_EQ(output.find("[failed] " + good.string()), std::string::npos) << output;
    EXPECT_NE(output.find("[log] CPSITiffFilter: File read error\n"), std::string::npos) << output;
    const std::vector<fs::path> files = Stored();
    ASSERT_EQ(files.size(), 1u) << output;
    EXPECT_TRUE(ReadTiff(files[0]).ink == image.ink);
}

}  // namespace
}  // namespace vq::shell::test
