#include "platform/mapped_file.h"

#include "platform/system_error.h"
#include "platform/tests/test_support.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace vq::platform;
using vq::platform::test::TempDir;

namespace {

// A file whose byte at offset i is (i * 7 + i / 65536) & 0xFF, so views at different
// granules differ.
std::filesystem::path make_file(const TempDir& dir, size_t size)
{
    auto path = dir / "pages.bin";
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 65536) & 0xFF);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::write(fd, data.data(), size), static_cast<ssize_t>(size));
    ::close(fd);
    return path;
}

uint8_t expected(uint64_t i)
{
    return static_cast<uint8_t>((i * 7 + i / 65536) & 0xFF);
}

TEST(MappedFile, ReadViewsAtGranularOffsets)
{
    TempDir dir;
    const size_t size = 3 * ALLOCATION_GRANULARITY + 1000;
    auto mapping = FileMapping::open(make_file(dir, size), MapAccess::Read);
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->size(), size);

    uint32_t error = 0;
    MappedView whole = mapping->map_view(0, 0, MapAccess::Read, &error);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole.size(), size);
    MappedView tail = mapping->map_view(3 * ALLOCATION_GRANULARITY, 0, MapAccess::Read);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail.size(), 1000u);
    EXPECT_EQ(tail.data()[999], expected(size - 1));
    MappedView middle = mapping->map_view(ALLOCATION_GRANULARITY, 5000, MapAccess::Read);
    ASSERT_TRUE(middle);
    for (size_t i : {size_t{0}, size_t{1}, size_t{4999}})
        EXPECT_EQ(middle.data()[i], expected(ALLOCATION_GRANULARITY + i));

    struct {
        const char* what;
        uint64_t offset;
        size_t size;
        MapAccess access;
        uint32_t error;
    } refused[] = {
        {"an offset off the granularity", 4096, 10, MapAccess::Read, ERROR_MAPPED_ALIGNMENT},
        {"a range past the end", 3 * ALLOCATION_GRANULARITY, 1001, MapAccess::Read, ERROR_ACCESS_DENIED},
        {"an offset past the end", 4 * ALLOCATION_GRANULARITY, 0, MapAccess::Read, ERROR_ACCESS_DENIED},
        {"a huge range", 0, SIZE_MAX, MapAccess::Read, ERROR_ACCESS_DENIED},
        {"writing through a read mapping", 0, 10, MapAccess::ReadWrite, ERROR_ACCESS_DENIED},
    };
    for (const auto& r : refused) {
        MappedView v = mapping->map_view(r.offset, r.size, r.access, &error);
        EXPECT_FALSE(v) << r.what;
        EXPECT_EQ(error, r.error) << r.what;
    }

    // Views live on after their mapping.
    mapping.reset();
    EXPECT_EQ(middle.data()[100], expected(ALLOCATION_GRANULARITY + 100));
}

TEST(MappedFile, ReadWriteMappingsGrowTheFileAndWriteThrough)
{
    TempDir dir;
    auto path = make_file(dir, 1000);
    uint32_t error = 0;
    EXPECT_FALSE(FileMapping::open(path, MapAccess::Read, 2 * ALLOCATION_GRANULARITY, &error));
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);

    auto mapping = FileMapping::open(path, MapAccess::ReadWrite, 2 * ALLOCATION_GRANULARITY);
    ASSERT_TRUE(mapping);
    EXPECT_EQ(std::filesystem::file_size(path), 2 * ALLOCATION_GRANULARITY);
    MappedView view = mapping->map_view(ALLOCATION_GRANULARITY, 16, MapAccess::ReadWrite);
    ASSERT_TRUE(view);
    std::memcpy(view.data(), "written", 7);
    EXPECT_EQ(view.flush(), ERROR_SUCCESS);
    int fd = ::open(path.c_str(), O_RDONLY);
    char back[7];
    ASSERT_EQ(::pread(fd, back, 7, ALLOCATION_GRANULARITY), 7);
    ::close(fd);
    EXPECT_EQ(std::string(back, 7), "written");

    // An empty file cannot be mapped as it is.
    auto empty = dir / "empty.bin";
    ::close(::open(empty.c_str(), O_RDWR | O_CREAT, 0600));
    EXPECT_FALSE(FileMapping::open(empty, MapAccess::Read, 0, &error));
    EXPECT_EQ(error, ERROR_FILE_INVALID);
    EXPECT_FALSE(FileMapping::open(dir / "missing.bin", MapAccess::Read, 0, &error));
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

TEST(MappedFile, AViewOfAFileCutShortIsRefused)
{
    TempDir dir;
    auto path = make_file(dir, 4 * ALLOCATION_GRANULARITY);
    auto mapping = FileMapping::open(path, MapAccess::Read);
    ASSERT_TRUE(mapping);
    std::filesystem::resize_file(path, ALLOCATION_GRANULARITY + 10);
    uint32_t error = 0;
    EXPECT_FALSE(mapping->map_view(ALLOCATION_GRANULARITY, 0, MapAccess::Read, &error))
        << "its pages past the end would fault when touched";
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    MappedView still = mapping->map_view(ALLOCATION_GRANULARITY, 10, MapAccess::Read);
    ASSERT_TRUE(still);
    EXPECT_EQ(still.data()[9], expected(ALLOCATION_GRANULARITY + 9));
}

}  // namespace
