/*
 * Checks the job status history both as records in memory and as the exact text it leaves on disk.
 * Tests build a CJobStatusHistory over a path in the fixture's directory, change it by job name,
 * then compare GetJob's answers with the raw file. A line holds the name, the status, the message,
 * the completion code in hex and a count; a backslash and a '0' character close the name and the
 * message. Opening a second history on the same path shows what a reload keeps, and ParseText is
 * given damaged text directly.
 */
#include "shell/output/job_status_history.h"

#include <gtest/gtest.h>

#include <string>

#include "output_fixture.h"
#include "queue_fixture.h"
#include "platform/system_info.h"

namespace vq::shell::test {
namespace {

void put(const fs::path& path, const std::string& text)
{
    harness::testing::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// file() only names a path and creates nothing. A test that needs earlier contents must put them
// there before it constructs the history, because the constructor is what loads them.
class JobStatusHistoryTest : public OutputTest {
protected:
    fs::path file() const { return dir / JOB_STATUS_HISTORY_FILE_NAME; }
};

TEST_F(JobStatusHistoryTest, TheFileLivesBesideTheProgram)
{
    // Not constructed: that would read the history beside the test program.
    EXPECT_EQ(std::string(JOB_STATUS_HISTORY_FILE_NAME), "JobStatusHistory.log");
    CJobStatusHistory memory{std::string()};
    EXPECT_TRUE(memory.SetStatus("job", 1, "m", false));
    EXPECT_EQ(memory.GetFileName(), "");
}

TEST_F(JobStatusHistoryTest, ALineLoadsAndIsWrittenBackIdentically)
{
    const std::string line = "abc\\0;5;msg\\0;ffffffff;2\r\n";
    put(file(), line);
    CJobStatusHistory history(file().string());
    // The limit after loading equals the number of records read, here 1, so the tests that add
    // jobs to a file raise it first with SetMaxEntries.
    EXPECT_EQ(history.GetMaxEntries(), 1);
    JobHistoryRecord record;
    ASSERT_EQ(history.GetJob("ABC", record), 1);
    EXPECT_EQ(record.status, 5);
    EXPECT_EQ(record.message, "msg");
    // The code is written as 32 bits of hex, so ffffffff comes back as -1, the value a job has
    // until SetCompletion gives it one.
    EXPECT_EQ(record.completionCode, -1);
    EXPECT_EQ(record.count, 2);
    ASSERT_TRUE(history.Save());
    EXPECT_EQ(text_of(file()), line);
    EXPECT_EQ(history.GetJob("abd", record), 0);
}

TEST_F(JobStatusHistoryTest, StatusAndCompletionMoveTheJobToTheEnd)
{
    CJobStatusHistory history(file().string());
    history.SetMaxEntries(10);
    EXPECT_TRUE(history.SetStatus("Job A", 100, "started", false));
    EXPECT_TRUE(history.SetStatus("Job B", 100, "started", false));
    EXPECT_TRUE(history.SetCompletion("Job B", 0x20003));
    // The last argument makes the call add one to the job's count: two calls with true give 2
    // below, while Job B, set with false, stays at 0. The name matches without regard to case, so
    // no second record appears.
    EXPECT_TRUE(history.SetStatus("job a", 107, "imaged; one copy", true));
    EXPECT_TRUE(history.SetStatus("JOB A", 107, "imaged; two copies", true));
    EXPECT_FALSE(history.SetStatus("", 1, "x", true));
    EXPECT_FALSE(history.SetCompletion("", 1));
    EXPECT_EQ(history.GetCount(), 2u);
    EXPECT_EQ(history.Find("job b"), 0u);
    EXPECT_EQ(history.Find("Job A"), 1u);
    // Find answers an index, and for an unknown name the number of records, here 2. Compare it
    // with GetCount before using it.
    EXPECT_EQ(history.Find("none"), 2u);

    JobHistoryRecord a;
    ASSERT_EQ(history.GetJob("Job A", a), 1);
    EXPECT_EQ(a.jobName, "Job A") << "the name as first given";
    EXPECT_EQ(a.status, 107);
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(a.completionCode, -1);
    JobHistoryRecord b;
    ASSERT_EQ(history.GetJob("Job B", b), 1);
    EXPECT_EQ(b.completionCode, 0x20003);
    EXPECT_EQ(b.status, 100) << "completion keeps the status";

    // A new status clears the completion code; a completion of an unknown job makes one.
    history.SetStatus("Job B", 101, "again", false);
    // Job B was moved behind Job A just before, so the new Job C makes the order A, B, C that the
    // file must show.
    history.SetCompletion("Job C", 5);
    ASSERT_EQ(history.GetJob("Job B", b), 1);
    EXPECT_EQ(b.completionCode, -1);
    JobHistoryRecord c;
    ASSERT_EQ(history.GetJob("Job C", c), 1);
    EXPECT_EQ(c.status, -1);
    EXPECT_EQ(c.completionCode, 5);

    // No Save was called: the setters write the file themselves. Status is decimal, so a missing
    // one reads -1, while a missing completion code reads ffffffff.
    EXPECT_EQ(text_of(file()), "Job A\\0;107;imaged; two copies\\0;ffffffff;2\r\n"
                               "Job B\\0;101;again\\0;ffffffff;0\r\n"
                               "Job C\\0;-1;\\0;5;0\r\n");

    CJobStatusHistory loaded(file().string());
    EXPECT_EQ(loaded.GetCount(), 3u);
    EXPECT_EQ(loaded.GetMaxEntries(), 3);
    JobHistoryRecord again;
    ASSERT_EQ(loaded.GetJob("job a", again), 1);
    EXPECT_EQ(again.message, "imaged; two copies") << "a ';' in a message survives";
}

TEST_F(JobStatusHistoryTest, SavingKeepsTheMostRecentlyChangedJobs)
{
    CJobStatusHistory history(file().string());
    history.SetMaxEntries(3);
    // With a limit of 3 the fourth job pushes out "one", the job changed longest ago, from memory
    // as well as from the file.
    for (const char* job : {"one", "two", "three", "four"})
        history.SetStatus(job, 1, "", false);
    EXPECT_EQ(history.GetCount(), 3u);
    EXPECT_EQ(text_of(file()), "two\\0;1;\\0;ffffffff;0\r\nthree\\0;1;\\0;ffffffff;0\r\nfour\\0;1;\\0;ffffffff;0\r\n");
}

TEST_F(JobStatusHistoryTest, RemovingChangesTheFileOnlyAtTheNextSave)
{
    CJobStatusHistory history(file().string());
    history.SetMaxEntries(5);
    history.SetStatus("one", 1, "", false);
    history.SetStatus("two", 2, "", false);
    EXPECT_EQ(history.RemoveJob("ONE"), 1);
    EXPECT_EQ(history.RemoveJob("ONE"), 0);
    EXPECT_EQ(history.RemoveJob(""), 0);
    EXPECT_NE(text_of(file()).find("one"), std::string::npos);
    history.Save();
    EXPECT_EQ(text_of(file()).find("one"), std::string::npos);
    // Unlike RemoveJob, Flush needs no Save after it: the records and the file's text are both
    // gone at once.
    history.Flush();
    EXPECT_EQ(history.GetCount(), 0u);
    EXPECT_EQ(text_of(file()), "");
}

TEST_F(JobStatusHistoryTest, LineBreaksInTextsDoNotLoseTheRecord)
{
    CJobStatusHistory history(file().string());
    history.SetMaxEntries(5);
    // A raw line break would end the record early, so each CR or LF becomes one space. The CR LF
    // in the name therefore gives two spaces in the lookup below.
    history.SetStatus("two\r\nlines", 3, "first\nsecond", false);
    CJobStatusHistory loaded(file().string());
    JobHistoryRecord record;
    ASSERT_EQ(loaded.GetJob("two  lines", record), 1);
    EXPECT_EQ(record.message, "first second");
}

TEST_F(JobStatusHistoryTest, TheReaderSkipsBrokenLines)
{
    using namespace std::string_literals;
    // The s suffix keeps the text whole: as a plain C string it would stop at the NUL inside
    // "n\0ul" and the last two lines would never be tested.
    const std::string text = "good\\0;1;m\\0;a;3\n"      // LF alone ends a line too
                             "\\0;1;m\\0;a;3\r\n"        // empty name
                             "nosep;1;m;a;3\r\n"         // no name end
                             "name\\0;1\r\n"             // no status end
                             "name\\0;1;m\\0a;3\r\n"     // no message end
                             "name\\0;1;m\\0;a\r\n"      // no code end
                             "n\0ul\\0;x;y\\0;zz;w\r\n"  // NULs and bad numbers
                             "last\\0;-5;\\0;;"s;        // no line end
    const auto records = CJobStatusHistory::ParseText(text);
    // Five of the eight lines are dropped one by one without ending the read. Unreadable numbers
    // do not drop a line but count as 0, and hex "a" gives 10.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].jobName, "good");
    EXPECT_EQ(records[0].completionCode, 10);
    EXPECT_EQ(records[1].jobName, std::string("n\0ul", 4));
    EXPECT_EQ(records[1].status, 0);
    EXPECT_EQ(records[1].completionCode, 0);
    EXPECT_EQ(records[2].jobName, "last");
    EXPECT_EQ(records[2].status, -5);

    // A name and a message of 1 MiB each must load uncut. The trailing run of the same length has
    // no separators, so it adds no record.
    const std::string huge(1 << 20, 'h');
    const auto big = CJobStatusHistory::ParseText(huge + "\\0;1;" + huge + "\\0;1;1\r\n" + huge);
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].message.size(), huge.size());
}

TEST_F(JobStatusHistoryTest, AFailedSaveKeepsTheOldFile)
{
    put(file(), "old\\0;1;\\0;ffffffff;0\r\n");
    CJobStatusHistory history(file().string());
    history.SetMaxEntries(5);
    {
        // The old record's line alone takes 23 bytes, so 8 cannot hold the new text. SetStatus
        // still answers true because it reports the record in memory; only Save reports the failed
        // write.
        FileSizeLimit limit(8);  // the new text cannot be written whole
        EXPECT_TRUE(history.SetStatus("new job", 2, "a message", false)) << "the record is kept in memory";
        EXPECT_FALSE(history.Save());
    }
    EXPECT_EQ(text_of(file()), "old\\0;1;\\0;ffffffff;0\r\n");
    EXPECT_EQ(history.GetCount(), 2u);
    // An unreadable file is an empty history.
    CJobStatusHistory none((dir / "missing" / "x.log").string());
    EXPECT_EQ(none.GetCount(), 0u);
}

}  // namespace
}  // namespace vq::shell::test
