/*
 * Checks the text form of a queue's list and the record array it is read into. A queue saved with
 * known pages must equal a golden file byte for byte, and that file must parse back into the same
 * records and be written again unchanged. A table of odd lines fixes how the parser fills gaps.
 * The remaining tests use CPageRecordArray directly: adding, removing, searching and sorting, and
 * then MergeRecords, which joins a saved list with the files found by a scan.
 */
#include "shell/output/queue_list_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "queue_fixture.h"
#include "shell/output/page_queue_list.h"

namespace vq::shell::test {
namespace {

std::string golden(const char* name)
{
    const auto bytes = harness::testing::read_file(fs::path(VQ_OUTPUT_TEST_DATA) / name);
    return std::string(bytes.begin(), bytes.end());
}

class QueueListFileTest : public QueueTest {};

// The golden list: written by hand from the line format, read by other programs.
TEST_F(QueueListFileTest, TheWrittenListIsTheGoldenFile)
{
    CPageQueueList queue;
    initActive(queue);
    queue.SetFolder(active.string(), nullptr);
    // makePage() passes id 0, so the id in the list comes from the hexadecimal suffix after '~':
    // 0000002a is read back as 0x2a in the next test.
    Page* a = makePage(pageFile(incoming, "ja.fax~0000002a"), "Imager 1", "Film");
    a->SetFlags(0x1f);
    ASSERT_EQ(queue.InsertPage(-1, a), 0);
    // A fixed time, assigned through the returned reference, because a clock value could not match
    // a fixed file.
    a->GetStatusTime() = 1700000000;
    // Texts from jobs may hold the separators: they are written as blanks.
    Page* b = makePage(pageFile(incoming, "jb.fax~000000ff"), "Dev\tice", "Set\r\nup");
    ASSERT_EQ(queue.InsertPage(-1, b), 1);
    b->GetStatusTime() = 0;
    // This page is never inserted, so the test keeps owning it. SaveList gets it separately and
    // writes its line ahead of the queue's two pages.
    std::unique_ptr<Page> imaging(makePage(pageFile(held, "imaging.fax~7fffffff"), "Imager 2", ""));
    // With the id 7fffffff this covers the edges of the number fields: flags are signed and must
    // come back as -1.
    imaging->SetFlags(-1);
    imaging->GetStatusTime() = 1234567890;

    ASSERT_TRUE(queue.SaveList(imaging.get()));
    EXPECT_EQ(text_of(active / QUEUE_LIST_FILE_NAME), golden("queue_list_golden.lst"));
}

TEST_F(QueueListFileTest, TheGoldenFileReadsBack)
{
    CPageRecordArray records;
    const std::string text = golden("queue_list_golden.lst");
    // 99 is the time for lines that have none. All three lines have one, so it must not show up:
    // the third keeps its written 0.
    ParseQueueList(text, records, 99);
    ASSERT_EQ(records.GetCount(), 3);
    const PageRecord& first = *records.GetAt(0);
    EXPECT_EQ(first.FileName, "imaging.fax~7fffffff");
    EXPECT_EQ(first.Time, 1234567890);
    EXPECT_EQ(first.PageId, 0x7fffffffu);
    EXPECT_EQ(first.Device, "Imager 2");
    EXPECT_EQ(first.Setup, "");
    EXPECT_EQ(first.Flags, -1);
    // The name comes out of the page file itself, where small_fax_page() stored it as the job
    // name.
    EXPECT_EQ(first.Name, "Queue job");
    // The line format has no field for the place in the job, so a parsed record has -1.
    EXPECT_EQ(first.PlaceInJob, -1);
    const PageRecord& second = *records.GetAt(1);
    EXPECT_EQ(second.FileName, "ja.fax~0000002a");
    EXPECT_EQ(second.PageId, 0x2au);
    EXPECT_EQ(second.Device, "Imager 1");
    EXPECT_EQ(second.Setup, "Film");
    EXPECT_EQ(second.Flags, 0x1f);
    EXPECT_EQ(second.Time, 1700000000);
    const PageRecord& third = *records.GetAt(2);
    EXPECT_EQ(third.Device, "Dev ice");
    // Each separator becomes one blank, so the CR LF pair in "Set\r\nup" leaves two.
    EXPECT_EQ(third.Setup, "Set  up");
    EXPECT_EQ(third.Time, 0);

    // Written again from the records, the bytes are the same.
    std::string again;
    for (int i = 0; i < records.GetCount(); ++i) {
        const PageRecord& r = *records.GetAt(i);
        AppendQueueListLine(again, {r.FileName, r.Time, r.PageId, r.Device, r.Setup, r.CopiesDone, r.Copies, r.Flags,
                                    r.Name});
    }
    EXPECT_EQ(again, text);
}

TEST_F(QueueListFileTest, TheReaderTakesWhatALineHas)
{
    // The columns after `count` describe the first record of the text; with a count of 0 they are
    // not looked at.
    struct Case {
        const char* what;
        std::string text;
        int count;
        const char* name;
        int32_t time;
        uint32_t id;
        const char* device;
        int32_t copiesDone;
        int32_t copies;
        int32_t flags;
        const char* display;
    };
    using namespace std::string_literals;
    // An empty or absent time takes the default 77, but an unreadable one such as "x" becomes 0.
    // Ids are hexadecimal, so "1F" gives 0x1f. Fields past the ninth are dropped, and a line with
    // an empty first field gives no record, whatever follows it. Texts holding a NUL need the s
    // suffix, since a plain literal would be cut at the NUL when it becomes a string.
    const Case cases[] = {
        {"only a file name", "page.fax\r\n", 1, "page.fax", 77, 0, "", 0, 0, 0, ""},
        {"no line end", "page.fax\t5", 1, "page.fax", 5, 0, "", 0, 0, 0, ""},
        {"an empty time", "p\t\t1F", 1, "p", 77, 0x1f, "", 0, 0, 0, ""},
        {"unreadable numbers", "p\tx\tzz\td\ts\t-\t+\tq\tn\r\n", 1, "p", 0, 0, "d", 0, 0, 0, "n"},
        {"more than nine fields", "p\t1\t2\td\ts\t3\t4\t5\tname\textra\tmore\r\nq\r\n", 2, "p", 1, 2, "d", 3, 4, 5,
         "name"},
        {"an empty first field", "\t1\t2\r\n\r\n\n\rp\r\n", 1, "p", 77, 0, "", 0, 0, 0, ""},
        {"NUL ends a line", "p\t9\0q\t8"s, 2, "p", 9, 0, "", 0, 0, 0, ""},
        {"LF alone ends a line", "p\t1\nq\t2\n", 2, "p", 1, 0, "", 0, 0, 0, ""},
        {"nothing", "", 0, "", 0, 0, "", 0, 0, 0, ""},
        {"only separators", "\r\n\t\t\t\r\n\0\0"s, 0, "", 0, 0, "", 0, 0, 0, ""},
        {"a huge field", "p\t1\t2\t" + std::string(1 << 20, 'd') + "\t\t\t\t\t" + std::string(1 << 20, '9') + "\r\n", 1, "p",
         1, 2, "", 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        CPageRecordArray records;
        ParseQueueList(c.text, records, 77);
        ASSERT_EQ(records.GetCount(), c.count) << c.what;
        // There is no first record to compare, and GetAt(0) would give null.
        if (c.count == 0)
            continue;
        const PageRecord& r = *records.GetAt(0);
        EXPECT_EQ(r.FileName, c.name) << c.what;
        EXPECT_EQ(r.Time, c.time) << c.what;
        EXPECT_EQ(r.PageId, c.id) << c.what;
        // The huge line has a device of 1 << 20 = 1048576 characters, which the table leaves empty
        // and the other branch checks in full.
        if (r.Device.size() < 100) {
            EXPECT_EQ(r.Device, c.device) << c.what;
        } else {
            EXPECT_EQ(r.Device, std::string(1 << 20, 'd'));
        }
        EXPECT_EQ(r.CopiesDone, c.copiesDone) << c.what;
        EXPECT_EQ(r.Copies, c.copies) << c.what;
        EXPECT_EQ(r.Flags, c.flags) << c.what;
        // The ninth field of the huge line is a name just as long; its column is empty too, so the
        // comparison is for short names.
        if (r.Name.size() < 100) {
            EXPECT_EQ(r.Name, c.display) << c.what;
        }
    }
}

TEST(PageRecordArrayTest, GrowsByFiveAndRefusesEmptyNames)
{
    CPageRecordArray records;
    // Adding returns the index of the new record, or -1 when the name is empty and nothing was
    // added.
    EXPECT_EQ(records.AddScanned("", 1), -1);
    EXPECT_EQ(records.AddListed("", 1, 2, "", "", 0, 0, 0, ""), -1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(records.AddScanned("f" + std::to_string(i), i), i);
    // Six records need a second step of five, hence 10.
    EXPECT_EQ(records.GetCapacity(), 10);
    EXPECT_EQ(records.GetAt(6), nullptr);
    EXPECT_EQ(records.GetAt(-1), nullptr);
    // RemoveAt hands the record over to the caller and closes the gap: five records stay, so index
    // 5 is now past the end and gives null.
    std::unique_ptr<PageRecord> taken(records.RemoveAt(0));
    EXPECT_EQ(taken->FileName, "f0");
    EXPECT_EQ(records.RemoveAt(5), nullptr);
    EXPECT_EQ(records.GetCount(), 5);
}

TEST(PageRecordArrayTest, FindsAndDeletesByNameIgnoringCase)
{
    CPageRecordArray records;
    for (const char* name : {"Delta", "alpha", "Charlie", "bravo"})
        records.AddScanned(name, 0);
    EXPECT_TRUE(records.Contains("CHARLIE"));
    EXPECT_FALSE(records.Contains(""));
    // The cast picks the overload. The const char* one works on the unsorted array, while the
    // std::string one below bisects and so needs SortByName() first.
    EXPECT_FALSE(records.DeleteByName(static_cast<const char*>("")));
    EXPECT_TRUE(records.DeleteByName(static_cast<const char*>("ALPHA")));
    records.SortByName();
    EXPECT_TRUE(records.IsSortedByName());
    // With "alpha" deleted, "bravo" comes before "Charlie" only when case is ignored; by plain
    // character codes the capital would be first.
    EXPECT_EQ(records.GetAt(0)->FileName, "bravo");
    EXPECT_EQ(records.GetAt(2)->FileName, "Delta");
    EXPECT_TRUE(records.DeleteByName(std::string("delta")));  // by bisection
    EXPECT_FALSE(records.DeleteByName(std::string("echo")));
    EXPECT_TRUE(records.Contains("Bravo"));
    EXPECT_EQ(records.GetCount(), 2);
    // Sorting by time ends the order by name, so a bisecting search needs a new SortByName() after
    // it.
    records.SortByTime();
    EXPECT_FALSE(records.IsSortedByName());
}

TEST(PageRecordArrayTest, MergingKeepsTheListAndAppendsTheRestOldestFirst)
{
    CPageRecordArray listed;
    CPageRecordArray scanned;
    listed.AddListed("b", 50, 2, "", "", 0, 0, 0, "");
    listed.AddListed("gone", 10, 3, "", "", 0, 0, 0, "");
    listed.AddListed("A", 60, 1, "", "", 0, 0, 0, "");
    // Times far apart in both directions: a difference would overflow.
    scanned.AddScanned("a", 5);
    scanned.AddScanned("late", INT32_MAX);
    scanned.AddScanned("early", INT32_MIN);
    scanned.AddScanned("B", 7);
    scanned.AddScanned("mid", 0);
    // "a" and "B" match the listed "A" and "b" without regard to case, so those lines keep their
    // place and spelling. "gone" has no file but stays listed. The other three follow by time:
    // INT32_MIN, 0, INT32_MAX.
    CPageQueueList::MergeRecords(listed, scanned);
    std::vector<std::string> names;
    for (int i = 0; i < listed.GetCount(); ++i)
        names.push_back(listed.GetAt(i)->FileName);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "gone", "A", "early", "mid", "late"}));
    // The scanned array ends empty, for matched records as well as appended ones.
    EXPECT_EQ(scanned.GetCount(), 0);
}

// A file whose name holds a TAB, CR or LF is listed with blanks: its line takes the file
// back, unless a file truly carries the blanked name.
TEST(PageRecordArrayTest, MergingGivesListedNamesWithBlanksTheirFilesBack)
{
    CPageRecordArray listed;
    CPageRecordArray scanned;
    listed.AddListed("two lines .fax", 50, 2, "", "", 0, 0, 0, "");
    listed.AddListed("tab bed.fax", 60, 3, "", "", 0, 0, 0, "");
    listed.AddListed("plain.fax", 70, 4, "", "", 0, 0, 0, "");
    scanned.AddScanned("plain.fax", 1);
    scanned.AddScanned("two\nlines\r.fax", 2);
    scanned.AddScanned("tab\tbed.fax", 3);
    scanned.AddScanned("tab bed.fax", 4);
    // "two\nlines\r.fax" with each separator as a blank is "two lines .fax", so that line takes
    // the real name and keeps id 2. "tab bed.fax" exists under exactly that name and keeps its
    // line, so the file with the TAB is appended as a new record with id 0.
    CPageQueueList::MergeRecords(listed, scanned);
    std::vector<std::pair<std::string, uint32_t>> lines;
    for (int i = 0; i < listed.GetCount(); ++i)
        lines.emplace_back(listed.GetAt(i)->FileName, listed.GetAt(i)->PageId);
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, uint32_t>>{{"two\nlines\r.fax", 2},
                                                                    {"tab bed.fax", 3},
                                                                    {"plain.fax", 4},
                                                                    {"tab\tbed.fax", 0}}));
}

}  // namespace
}  // namespace vq::shell::test
