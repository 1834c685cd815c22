/*
 * Checks asynchronous file writes against real files, pipes and /dev/full. Each test opens or
 * adopts a descriptor with a limit on outstanding writes, hands in a buffer with an Overlapped
 * record, and learns the outcome from that record through result or from the whole file through
 * flush. With FileWrites::at_once a regular file finishes the write inside the call, while a pipe
 * still queues it. Reading the bytes back through plain system calls keeps the checks independent
 * of the class under test.
 */
#include "platform/async_file.h"

#include "platform/system_error.h"
#include "platform/tests/test_support.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace vq::platform;
using vq::platform::test::TempDir;

namespace {

TEST(AsyncFile, QueuedWritesLandAtTheirOffsetsAndReportEach)
{
    TempDir dir;
    auto path = dir / "page.raw";
    uint32_t error = 0;
    auto file = AsyncFile::open(path, O_WRONLY | O_CREAT | O_TRUNC, 3, &error);
    ASSERT_TRUE(file) << error;

    // Eight 4 KiB blocks written last block first, each with its own record.
    constexpr int kBlocks = 8;
    constexpr uint32_t kSize = 4096;
    std::vector<std::string> blocks;
    Overlapped records[kBlocks];
    for (int i = 0; i < kBlocks; ++i)
        blocks.emplace_back(kSize, static_cast<char>('A' + i));
    // Writing backwards shows that the record's offset decides the place and not the order of the
    // calls: block 7 goes first, to byte 28672. Eight writes against a limit of three also make
    // the loop depend on earlier writes finishing.
    for (int i = kBlocks - 1; i >= 0; --i) {
        records[i].offset = uint64_t{kSize} * i;
        EXPECT_EQ(file->write(blocks[i].data(), kSize, records[i]), ERROR_IO_PENDING);
        EXPECT_LE(file->outstanding(), 3u);
    }
    std::vector<WaitableObject*> events;
    for (auto& r : records)
        events.push_back(&r.event);
    // All eight events must be set within ten seconds; after that, result is asked without waiting
    // and must already have the final answer.
    ASSERT_EQ(wait_for_multiple_objects(events, true, 10000), WAIT_OBJECT_0);
    for (auto& r : records) {
        uint32_t bytes = 0;
        EXPECT_EQ(file->result(r, &bytes, false), ERROR_SUCCESS);
        EXPECT_EQ(bytes, kSize);
    }
    EXPECT_EQ(file->flush(), ERROR_SUCCESS);

    int fd = ::open(path.c_str(), O_RDONLY);
    std::string back(kBlocks * kSize, '\0');
    ASSERT_EQ(::read(fd, back.data(), back.size()), static_cast<ssize_t>(back.size()));
    ::close(fd);
    for (int i = 0; i < kBlocks; ++i)
        EXPECT_EQ(back.substr(i * kSize, kSize), blocks[i]) << "block " << i;
}

TEST(AsyncFile, NoMoreThanTheLimitIsOutstanding)
{
    // A pipe nobody reads yet: the first write fills it and stays unfinished.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    auto file = AsyncFile::adopt(p[1], 2);
    // This is more than a Linux pipe holds by default (64 KiB), so the first write cannot finish
    // until the test starts reading.
    const std::string big(256 * 1024, 'x');
    Overlapped first, second, third;
    ASSERT_EQ(file->write(big.data(), static_cast<uint32_t>(big.size()), first), ERROR_IO_PENDING);
    ASSERT_EQ(file->write("2", 1, second), ERROR_IO_PENDING);
    uint32_t bytes = 0;
    EXPECT_EQ(file->result(first, &bytes, false), ERROR_IO_INCOMPLETE);
    EXPECT_EQ(file->write("again", 5, first), ERROR_INVALID_PARAMETER) << "its record is still in use";

    std::atomic<bool> queued{false};
    std::thread writer([&] {
        file->write("3", 1, third);
        queued = true;
    });
    // Seeing the thread counted as waiting proves that it has reached the write. Without this, the
    // check of queued could pass merely because the thread had not started.
    EXPECT_TRUE(test::wait_until([&] { return file->waiting() == 1; }, std::chrono::seconds(20)));
    EXPECT_FALSE(queued) << "a third write was let in while two were outstanding";
    EXPECT_EQ(file->outstanding(), 2u);

    std::string drained;
    char chunk[65536];
    // Reading is what lets the first write finish and the third one in, so it must come before the
    // join, which would otherwise wait forever. The total is 262144 bytes plus the "2" and the
    // "3".
    while (drained.size() < big.size() + 2) {
        ssize_t n = ::read(p[0], chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        drained.append(chunk, static_cast<size_t>(n));
    }
    writer.join();
    EXPECT_TRUE(queued);
    EXPECT_EQ(file->result(third, &bytes, true), ERROR_SUCCESS);
    EXPECT_EQ(drained.substr(big.size()), "23") << "a stream gets the writes in their order";
    file.reset();
    ::close(p[0]);
}

TEST(AsyncFile, AWriteErrorIsReportedNeverLost)
{
    // Every write to /dev/full fails with "no space".
    auto file = AsyncFile::open("/dev/full", O_WRONLY, 2);
    ASSERT_TRUE(file);
    Overlapped asked, ignored;
    ASSERT_EQ(file->write("page", 4, asked), ERROR_IO_PENDING);
    // The 99 shows that a failed write sets the count to 0 and does not leave it alone.
    uint32_t bytes = 99;
    EXPECT_EQ(file->result(asked, &bytes, true), ERROR_DISK_FULL);
    EXPECT_EQ(bytes, 0u);
    ASSERT_EQ(file->write("page", 4, ignored), ERROR_IO_PENDING);
    // Nobody asks the second record; the file still reports the failure.
    EXPECT_EQ(file->flush(), ERROR_DISK_FULL);
    EXPECT_EQ(file->flush(), ERROR_SUCCESS) << "each failure is reported once";

    // A descriptor that cannot be written reports its own error.
    TempDir dir;
    ::close(::open((dir / "ro").c_str(), O_CREAT | O_WRONLY, 0600));
    // The kernel refuses a write to a descriptor opened for reading with EBADF, which surfaces as
    // ERROR_INVALID_HANDLE. The write is still queued first, so only result tells of it.
    auto read_only = AsyncFile::open(dir / "ro", O_RDONLY, 1);
    Overlapped r;
    ASSERT_EQ(read_only->write("x", 1, r), ERROR_IO_PENDING);
    EXPECT_EQ(read_only->result(r, nullptr, true), ERROR_INVALID_HANDLE);
}

TEST(AsyncFile, ARegularFileCanTakeItsWritesAtOnceAndAStreamStillQueues)
{
    TempDir dir;
    auto file = AsyncFile::open(dir / "page.raw", O_RDWR | O_CREAT, 1, nullptr, FileWrites::at_once);
    ASSERT_TRUE(file);
    const std::string block(70000, 'p');
    Overlapped first, second;
    second.offset = block.size();
    ASSERT_EQ(file->write(block.data(), static_cast<uint32_t>(block.size()), first), ERROR_SUCCESS);
    // A write done inside the call still completes its record, so code that waits on the event or
    // asks for the result works the same in both modes.
    EXPECT_TRUE(first.event.is_set());
    EXPECT_EQ(file->outstanding(), 0u);
    uint32_t bytes = 0;
    EXPECT_EQ(file->result(first, &bytes, false), ERROR_SUCCESS);
    EXPECT_EQ(bytes, block.size());
    ASSERT_EQ(file->write("end", 3, second), ERROR_SUCCESS);
    std::string back(block.size() + 3, '\0');
    EXPECT_EQ(::pread(file->fd(), back.data(), back.size(), 0), static_cast<ssize_t>(back.size()))
        << "the bytes are in the file before any flush";
    EXPECT_EQ(back, block + "end");
    EXPECT_EQ(file->flush(), ERROR_SUCCESS);

    // A pipe may block for as long as its reader wants: its writes stay queued.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    auto stream = AsyncFile::adopt(p[1], 1, FileWrites::at_once);
    Overlapped queued;
    ASSERT_EQ(stream->write("abc", 3, queued), ERROR_IO_PENDING);
    char got[3] = {};
    ASSERT_EQ(::read(p[0], got, 3), 3);
    EXPECT_EQ(stream->result(queued, &bytes, true), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 3u);
    stream.reset();
    ::close(p[0]);
}

TEST(AsyncFile, AWriteFailingAtOnceReturnsItsErrorAndTheFileKeepsIt)
{
    TempDir dir;
    ::close(::open((dir / "ro").c_str(), O_CREAT | O_WRONLY, 0600));
    auto file = AsyncFile::open(dir / "ro", O_RDONLY, 1, nullptr, FileWrites::at_once);
    ASSERT_TRUE(file);
    Overlapped r;
    EXPECT_EQ(file->write("x", 1, r), ERROR_INVALID_HANDLE);
    uint32_t bytes = 99;
    // Neither the write's return value nor result takes the failure off the file: the first flush
    // below still reports it, and the second finds nothing.
    EXPECT_EQ(file->result(r, &bytes, false), ERROR_INVALID_HANDLE);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(file->flush(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(file->flush(), ERROR_SUCCESS) << "each failure is reported once";
}

}  // namespace
