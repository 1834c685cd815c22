/*
 * Exercises CMapFile, which gives a file's mapped bytes the interface of an ordinary file, on real
 * files in the fixture's directory. Read, Write, Seek and GetBufferPtr share one position that has
 * to stay within the mapped length. Some failures come back as results and others as exceptions,
 * and the tests fix which is which. Where the result on disk matters, the mapping is closed or
 * destroyed first and the file is then examined by other means, because a new length reaches the
 * file only at Close.
 */
#include "shell/output/map_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "output_fixture.h"
#include "platform/system_error.h"

namespace vq::shell::test {
namespace {

namespace p = vq::platform;

class MapFileTest : public OutputTest {
protected:
    fs::path make(const std::string& name, size_t size, char fill = 'x')
    {
        // The parentheses select the constructor that takes a count and a fill value; braces would
        // be read as a list of two bytes.
        return write(name, std::vector<uint8_t>(size, static_cast<uint8_t>(fill)));
    }
};

TEST_F(MapFileTest, AnEmptyFileMapsWithLengthZeroAndReadsNothing)
{
    const fs::path path = make("empty", 0);
    CMapFile file;
    // mmap refuses a length of zero, so an empty file needs a path of its own: Open succeeds, and
    // every read then finds nothing.
    ASSERT_TRUE(file.Open(path.string(), CMapFile::modeRead | CMapFile::shareDenyNone));
    EXPECT_EQ(file.GetLength(), 0u);
    char buffer[4];
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    void* start = nullptr;
    void* end = nullptr;
    EXPECT_EQ(file.GetBufferPtr(CMapFile::bufferRead, 10, &start, &end), 0u);
    file.Close();
}

TEST_F(MapFileTest, OpenFailsByResultWithTheSystemError)
{
    CMapFile file;
    CFileException error;
    // With an exception object passed in, Open returns false and fills it. Without one, as in the
    // later tests for growth and huge files, the failure is thrown.
    EXPECT_FALSE(file.Open((dir / "missing").string(), CMapFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(error.m_lOsError, p::ERROR_FILE_NOT_FOUND);
}

TEST_F(MapFileTest, ReadsSeeksAndHandsOutTheBuffer)
{
    const fs::path path = write("text", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'});
    CMapFile file;
    ASSERT_TRUE(file.Open(path.string(), CMapFile::modeRead));
    char buffer[4] = {};
    EXPECT_EQ(file.Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // Two back from the end of 10 bytes is 8, so the following request for 4 bytes gets only the 2
    // that remain, without an error.
    EXPECT_EQ(file.Seek(-2, CMapFile::end), 8);
    EXPECT_EQ(file.Read(buffer, 4), 2u);
    EXPECT_EQ(std::string(buffer, 2), "ij");
    EXPECT_EQ(file.Read(buffer, 4), 0u);
    EXPECT_EQ(file.Seek(10, CMapFile::begin), 10) << "the end itself is a position";
    EXPECT_EQ(file.Seek(-6, CMapFile::current), 4);
    // An unknown origin is answered with -1, whereas a position outside the file throws, so a
    // caller must handle both.
    EXPECT_EQ(file.Seek(0, 7), -1) << "an unknown origin";

    // Position 10, the end, is allowed, so 11 is the first bad value above and -1 the first below.
    for (int64_t bad : {int64_t{-1}, int64_t{11}, INT64_MAX}) {
        try {
            file.Seek(bad, CMapFile::begin);
            ADD_FAILURE() << bad;
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_cause, CFileException::badSeek);
        }
    }
    EXPECT_EQ(file.GetPosition(), 4u) << "a bad seek leaves the position";

    void* start = nullptr;
    void* end = nullptr;
    // bufferCheck only looks: from position 4 it hands out "efg" as a start and a past-the-end
    // pointer and leaves the position alone. bufferRead below moves it, from 4 to 10, giving 6 of
    // the 100 bytes asked for.
    EXPECT_EQ(file.GetBufferPtr(CMapFile::bufferCheck, 3, &start, &end), 3u);
    EXPECT_EQ(std::string(static_cast<char*>(start), static_cast<char*>(end)), "efg");
    EXPECT_EQ(file.GetPosition(), 4u);
    EXPECT_EQ(file.GetBufferPtr(CMapFile::bufferRead, 100, &start, &end), 6u);
    EXPECT_EQ(file.GetPosition(), 10u);
    EXPECT_EQ(file.GetBufferPtr(CMapFile::bufferCommit, 0, nullptr, nullptr), 1u);
}

TEST_F(MapFileTest, AShortWriteCopiesWhatFitsAndRaisesDiskFull)
{
    const fs::path path = make("eight", 8, '.');
    {
        CMapFile file;
        ASSERT_TRUE(file.Open(path.string(), CMapFile::modeReadWrite));
        try {
            // Only 8 of the 10 bytes fit. They are copied before the exception is raised, so a
            // caller that catches diskFull finds the file changed and the position at its end.
            file.Write("0123456789", 10);
            ADD_FAILURE() << "no exception";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_cause, CFileException::diskFull);
            EXPECT_EQ(e.m_lOsError, p::ERROR_DISK_FULL);
        }
        EXPECT_EQ(file.GetPosition(), 8u);
    }
    const auto bytes = harness::testing::read_file(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "01234567");
}

TEST_F(MapFileTest, SetLengthCutsTheFileAtClose)
{
    const fs::path path = make("page", 4096);
    CMapFile file;
    ASSERT_TRUE(file.Open(path.string(), CMapFile::modeReadWrite));
    EXPECT_EQ(file.GetLength(), 4096u);
    std::string hundred(100, 'h');
    file.Write(hundred.data(), hundred.size());
    // GetLength shows 100 at once, but the file on disk is cut only by Close.
    file.SetLength(100);
    EXPECT_EQ(file.GetLength(), 100u);
    // One byte more than the 4096 mapped is refused: SetLength can shorten the file but not grow
    // it past its mapping.
    EXPECT_THROW(file.SetLength(4097), CNotSupportedException);
    file.Close();
    EXPECT_EQ(fs::file_size(path), 100u);
    const auto bytes = harness::testing::read_file(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), hundred);
}

TEST_F(MapFileTest, AMappingLargerThanTheFileGrowsTheFileAndKeepsThatSize)
{
    const fs::path path = make("small", 10);
    {
        CMapFile file;
        // 3 * 4096 + 5 is 12293 bytes, so the view ends five bytes into a fourth block while the
        // file starts with 10. Touching a mapped page that lies wholly past the end of its file
        // raises SIGBUS, so the file has to be extended first.
        ASSERT_TRUE(file.Open(path.string(), CMapFile::modeReadWrite, nullptr, 3 * 4096 + 5));
        EXPECT_EQ(file.GetLength(), 3u * 4096 + 5);
        // Every byte of the view is backed by the file: writing at the far end must not fault.
        file.Seek(-1, CMapFile::end);
        file.Write("z", 1);
        file.Close();
    }
    EXPECT_EQ(fs::file_size(path), 3u * 4096 + 5);
    const auto bytes = harness::testing::read_file(path);
    EXPECT_EQ(bytes.back(), 'z');
}

TEST_F(MapFileTest, AReadOnlyMappingRefusesWritesAndGrowth)
{
    const fs::path path = make("ro", 16);
    CMapFile file;
    ASSERT_TRUE(file.Open(path.string(), CMapFile::modeRead));
    try {
        // Storing into a read-only mapping would fault and end the process, so Write has to refuse
        // before it copies.
        file.Write("a", 1);
        ADD_FAILURE() << "a read-only view was written";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::accessDenied);
    }
    file.Close();
    CMapFile grown;
    // Growing means changing the file, which modeRead does not permit; the size check after it
    // shows the 16 bytes untouched.
    EXPECT_THROW(grown.Open(path.string(), CMapFile::modeRead, nullptr, 4096), CFileException);
    EXPECT_EQ(fs::file_size(path), 16u);
}

TEST_F(MapFileTest, AShortViewNeverReachesPastItsEnd)
{
    const fs::path path = make("long", 8192);
    CMapFile file;
    ASSERT_TRUE(file.Open(path.string(), CMapFile::modeReadWrite, nullptr, 100));
    EXPECT_EQ(file.GetLength(), 100u);
    file.SetLength(5000);  // within the file, beyond the view
    // The upper bound is what matters here: whatever SetLength makes of 5000, length and reads
    // must stay within the 100 bytes of the view.
    EXPECT_LE(file.GetLength(), 100u);
    char buffer[200];
    EXPECT_LE(file.Read(buffer, sizeof buffer), 100u);
}

TEST_F(MapFileTest, MapsAFileOpenedElsewhereOnItsOwnDescriptor)
{
    const fs::path path = write("shared", {'1', '2', '3'});
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        // The inner block destroys the mapping before the descriptor is checked, so a destructor
        // that closed it would be caught.
        CMapFile file(fd, path.string(), CMapFile::modeRead, 0);
        EXPECT_EQ(file.GetFileName(), path.string());
        char buffer[3];
        EXPECT_EQ(file.Read(buffer, 3), 3u);
        EXPECT_EQ(std::string(buffer, 3), "123");
    }
    // F_GETFD gives 0 for an open descriptor without the close-on-exec flag and -1 for a closed
    // one.
    EXPECT_EQ(::fcntl(fd, F_GETFD), 0) << "the caller's descriptor stays open";
    ::close(fd);
    EXPECT_THROW(CMapFile(-1, "bad", CMapFile::modeRead, 0), CFileException);
}

TEST_F(MapFileTest, LockingAndDuplicatingAreNotSupported)
{
    const fs::path path = make("x", 4);
    CMapFile file;
    ASSERT_TRUE(file.Open(path.string(), CMapFile::modeRead));
    EXPECT_THROW(file.LockRange(0, 1), CNotSupportedException);
    EXPECT_THROW(file.UnlockRange(0, 1), CNotSupportedException);
    EXPECT_THROW(file.Duplicate(), CNotSupportedException);
}

TEST_F(MapFileTest, FilesOfTwoGigabytesAreNotMapped)
{
    const fs::path path = make("huge", 0);
    // The file is exactly MAX_MAPPED_LENGTH long, so the limit itself is already too large.
    // Extending by truncate writes no data, which keeps the test quick.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(CMapFile::MAX_MAPPED_LENGTH)), 0);  // sparse
    CMapFile file;
    try {
        file.Open(path.string(), CMapFile::modeRead);
        ADD_FAILURE() << "mapped";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_lOsError, p::ERROR_MORE_DATA);
    }
}

}  // namespace
}  // namespace vq::shell::test
