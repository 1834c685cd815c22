#include "platform/named_mutex.h"

#include "platform/sync.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace vq::platform;
using vq::platform::test::run_child;
using vq::platform::test::TempDir;
using vq::platform::test::wait_child;

namespace {

class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("VQ_RUNTIME_DIR", (dir_ / "run").c_str(), 1); }
    TempDir dir_;
};

// Adds 1 to the number in a file, slowly, so that two unguarded writers would lose counts.
void bump(const std::filesystem::path& file)
{
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
    char text[32] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    int value = n > 0 ? std::atoi(text) : 0;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::string next = std::to_string(value + 1);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, next.data(), next.size(), 0) != static_cast<ssize_t>(next.size()))
        std::abort();
    ::close(fd);
}

TEST_F(NamedMutexTest, TwoProcessesTakeTurns)
{
    const auto counter = dir_ / "counter";
    constexpr int kRounds = 60;
    auto worker = [&] {
        auto mutex = NamedMutex::create("DorvanePrintMutex");
        if (!mutex)
            return 10;
        for (int i = 0; i < kRounds; ++i) {
            if (mutex->wait(10000) != WAIT_OBJECT_0)
                return 11;
            bump(counter);
            if (!mutex->release())
                return 12;
        }
        return 0;
    };
    pid_t a = run_child(worker);
    pid_t b = run_child(worker);
    EXPECT_EQ(wait_child(a), 0);
    EXPECT_EQ(wait_child(b), 0);
    std::ifstream in(counter);
    int total = 0;
    in >> total;
    EXPECT_EQ(total, 2 * kRounds);
}

TEST_F(NamedMutexTest, AWaiterTimesOutWhileAnotherProcessOwnsIt)
{
    auto mutex = NamedMutex::create("Global\\Recorder", true);
    ASSERT_TRUE(mutex);
    pid_t child = run_child([] {
        // "Global\" names the same mutex as the bare name.
        auto other = NamedMutex::create("Recorder");
        if (!other)
            return 10;
        if (other->wait(0) != WAIT_TIMEOUT || other->wait(50) != WAIT_TIMEOUT)
            return 11;
        return 0;
    });
    EXPECT_EQ(wait_child(child), 0);
    EXPECT_TRUE(mutex->release());
    pid_t later = run_child([] {
        auto other = NamedMutex::create("Recorder");
        return other && other->wait(2000) == WAIT_OBJECT_0 && other->release() ? 0 : 1;
    });
    EXPECT_EQ(wait_child(later), 0);
}

TEST_F(NamedMutexTest, AnOwnerThatEndsWithoutReleaseAbandonsIt)
{
    pid_t child = run_child([] {
        auto mutex = NamedMutex::create("Abandoned");
        return mutex && mutex->wait(10000) == WAIT_OBJECT_0 ? 0 : 1;  // and ends owning it
    });
    ASSERT_EQ(wait_child(child), 0);
    auto mutex = NamedMutex::create("Abandoned");
    ASSERT_TRUE(mutex);
    EXPECT_EQ(mutex->wait(1000), WAIT_ABANDONED);
    EXPECT_TRUE(mutex->release()) << "an abandoned wait owns the mutex";
    EXPECT_EQ(mutex->wait(1000), WAIT_OBJECT_0) << "released in good order this time";
    EXPECT_TRUE(mutex->release());

    // Closing the handle while owning it abandons it too.
    {
        auto closer = NamedMutex::create("Abandoned");
        ASSERT_EQ(closer->wait(0), WAIT_OBJECT_0);
    }
    EXPECT_EQ(mutex->wait(1000), WAIT_ABANDONED);
    EXPECT_TRUE(mutex->release());
}

TEST_F(NamedMutexTest, OwnershipBelongsToAThreadAndCounts)
{
    auto mutex = NamedMutex::create("Counted");
    ASSERT_TRUE(mutex);
    ASSERT_EQ(mutex->wait(0), WAIT_OBJECT_0);
    ASSERT_EQ(mutex->wait(0), WAIT_OBJECT_0);

    uint32_t other_wait = 0, other_release_error = 0;
    bool other_release = true;
    std::thread([&] {
        other_wait = mutex->wait(20);
        other_release = mutex->release(&other_release_error);
    }).join();
    EXPECT_EQ(other_wait, WAIT_TIMEOUT) << "another thread of the same handle must wait";
    EXPECT_FALSE(other_release);
    EXPECT_EQ(other_release_error, ERROR_NOT_OWNER);

    // A second handle in this process is kept out as another process would be.
    auto second = NamedMutex::create("Counted");
    EXPECT_EQ(second->wait(0), WAIT_TIMEOUT);
    EXPECT_TRUE(mutex->release());
    EXPECT_EQ(second->wait(0), WAIT_TIMEOUT) << "one wait is still outstanding";
    EXPECT_TRUE(mutex->release());
    uint32_t error = 0;
    EXPECT_FALSE(mutex->release(&error));
    EXPECT_EQ(error, ERROR_NOT_OWNER);

    std::thread waiter([&] { other_wait = second->wait(5000); second->release(); });
    waiter.join();
    EXPECT_EQ(other_wait, WAIT_OBJECT_0);
}

TEST_F(NamedMutexTest, NamesStayInsideTheRuntimeDirectory)
{
    auto odd = NamedMutex::create("../../escape/..");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->lock_file().parent_path(), dir_ / "run" / "mutex");
    uint32_t error = 0;
    EXPECT_FALSE(NamedMutex::create("", false, &error));
    EXPECT_EQ(error, ERROR_INVALID_NAME);
    EXPECT_FALSE(NamedMutex::create("a\\b", false, &error));
    EXPECT_EQ(error, ERROR_INVALID_NAME);
}

}  // namespace
