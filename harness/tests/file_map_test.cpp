#include "harness/file_map.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "page_files.h"
#include "platform/system_error.h"
#include "scripted_plugin_fixture.h"

namespace vq::harness {
namespace {

class FileMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bytes.resize(3 * 65536 + 100);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
        path = folder.path() / "page.bin";
        testing::write_file(path, bytes);
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(map.CreateFileMapping(fd), 1);
    }
    void TearDown() override
    {
        if (fd >= 0)
            ::close(fd);
    }

    test::TempFolder folder;
    std::filesystem::path path;
    std::vector<uint8_t> bytes;
    int fd = -1;
    CAFileMap map;
};

TEST_F(FileMapTest, RangesInsideOneViewShareIt)
{
    EXPECT_EQ(map.FileSize(), bytes.size());
    const uint8_t* a = nullptr;
    const uint8_t* b = nullptr;
    const int first = map.MapViewOfFile(&a, 70000, 1000);
    const int second = map.MapViewOfFile(&b, 71000, 500);
    ASSERT_GE(first, 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(map.ViewUseCount(first), 2);
    EXPECT_EQ(map.ViewCount(), 1u);
    EXPECT_EQ(std::memcmp(a, bytes.data() + 70000, 1000), 0);
    EXPECT_EQ(std::memcmp(b, bytes.data() + 71000, 500), 0);
    map.UnmapViewOfFile(first);
    map.UnmapViewOfFile(second);
    EXPECT_EQ(map.ViewUseCount(first), 0);
}

// Reader threads of one page share the file's map: views taken, read and given back at the
// same time (a ThreadSanitizer build checks the map's bookkeeping).
TEST_F(FileMapTest, ReaderThreadsShareOneMap)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t)
        readers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const uint64_t offset = (static_cast<uint64_t>(t) * 40000 + static_cast<uint64_t>(i) * 977) %
                                        (bytes.size() - 5000);
                const size_t size = 1000 + static_cast<size_t>((t * 131 + i * 17) % 4000);
                const uint8_t* at = nullptr;
                const int view = map.MapViewOfFile(&at, offset, size);
                if (view < 0 || std::memcmp(at, bytes.data() + offset, size) != 0)
                    ++wrong;
                if (view >= 0)
                    map.UnmapViewOfFile(view);
            }
        });
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(wrong.load(), 0);
    for (size_t v = 0; v < map.ViewCount(); ++v)
        EXPECT_EQ(map.ViewUseCount(static_cast<int>(v)), 0);
}

TEST_F(FileMapTest, AViewEndsAtTheEndOfTheFile)
{
    const uint8_t* tail = nullptr;
    const int view = map.MapViewOfFile(&tail, bytes.size() - 10, 10);
    ASSERT_GE(view, 0);
    EXPECT_EQ(std::memcmp(tail, bytes.data() + bytes.size() - 10, 10), 0);
}

TEST_F(FileMapTest, RangesOutsideTheFileAreRefusedBeforeMapping)
{
    struct Case {
        uint64_t offset;
        size_t size;
    } cases[] = {
        {bytes.size() - 10, 11},  // one byte past the end
        {bytes.size(), 1},        // starts at the end
        {uint64_t{1} << 40, 16},  // far away
        {100, SIZE_MAX},          // length that wraps
        {0, 0},                   // empty
    };
    for (const auto& c : cases) {
        const uint8_t* address = reinterpret_cast<const uint8_t*>(1);
        EXPECT_EQ(map.MapViewOfFile(&address, c.offset, c.size), -1) << c.offset << " " << c.size;
        EXPECT_EQ(address, nullptr);
        EXPECT_NE(map.GetLastError(), 0u);
    }
    EXPECT_EQ(map.ViewCount(), 0u);
}

TEST_F(FileMapTest, AnIdleViewIsReplacedAndABusyOneKept)
{
    const uint8_t* a = nullptr;
    const int busy = map.MapViewOfFile(&a, 0, 100);
    const uint8_t* b = nullptr;
    const int idle = map.MapViewOfFile(&b, 2 * 65536 + 10, 100);
    ASSERT_NE(busy, idle);
    map.UnmapViewOfFile(idle);
    const uint8_t* c = nullptr;
    const int reused = map.MapViewOfFile(&c, 65536 + 5, 100);
    EXPECT_EQ(reused, idle);
    EXPECT_EQ(map.ViewCount(), 2u);
    EXPECT_EQ(std::memcmp(c, bytes.data() + 65536 + 5, 100), 0);
    EXPECT_EQ(std::memcmp(a, bytes.data(), 100), 0);  // the busy view is still mapped
}

TEST(FileMapErrors, AnInvalidDescriptorIsRefused)
{
    CAFileMap map;
    EXPECT_EQ(map.CreateFileMapping(-1), 0);
    EXPECT_EQ(map.GetLastError(), platform::ERROR_INVALID_HANDLE);
    const uint8_t* address = nullptr;
    EXPECT_EQ(map.MapViewOfFile(&address, 0, 1), -1);
}

}  // namespace
}  // namespace vq::harness
