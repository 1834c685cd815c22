/*
 * Exercises a page queue that keeps its pages in memory and their files in a folder, next to a
 * list file that records their order. A page made from a file in another folder enters through
 * InsertPage, which moves the file in and takes the page over; the remove calls hand the page back
 * to the caller. Changes reach the owner as posted flags, and after one post the next waits for a
 * Refresh on the owner thread, so the tests drain the owner and refresh before they count posts.
 * Loading works in two steps: the queue announces records, and the owner's side takes them and
 * inserts the pages. Further tests cover the list box selection, saving, sorting by file time and
 * a queue of ten thousand pages.
 */
#include "shell/output/page_queue_list.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "queue_fixture.h"
#include "shell/output/output_strings.h"
#include "shell/output/queue_list_file.h"

namespace vq::shell::test {
namespace {

// These are bit flags: a load that leaves records to insert arrives as the single value kLoaded |
// kWaiting, not as two posts.
constexpr uintptr_t kChanged = CPageQueueList::QUEUE_PAGES_CHANGED;
constexpr uintptr_t kLoaded = CPageQueueList::QUEUE_LOADED;
constexpr uintptr_t kWaiting = CPageQueueList::QUEUE_RECORDS_WAITING;

// Sets access and modification time alike, to whole seconds. A failed ASSERT returns from this
// helper only; the calling test is marked failed but runs on.
void set_mtime(const fs::path& path, time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<std::string> names_of(CPageQueueList& queue)
{
    std::vector<std::string> names;
    for (int i = 0; i < queue.GetCount(); ++i)
        names.push_back(queue.GetFileNameAt(i));
    return names;
}

// The queue is declared after the owner it posts to, so it is destroyed first and its target
// outlives it.
class PageQueueListTest : public QueueTest {
protected:
    void SetUp() override
    {
        QueueTest::SetUp();
        // The role has to be set before the folder, because SetFolder starts the load and only a
        // persistent queue loads. The take() then discards whatever this posted, so a test sees
        // just its own notifications.
        initActive(queue);
        queue.SetFolder(active.string(), owner.target());
        owner.take();
    }
    // Inserts a new page file of the incoming folder; the queue's position.
    int add(const std::string& name, int position = -1)
    {
        Page* page = makePage(pageFile(incoming, name));
        const int at = queue.InsertPage(position, page);
        // Ownership passes only on success. With -1 the page still belongs to the caller, who has
        // to delete it; after any other result the queue holds this same pointer.
        if (at < 0)
            delete page;
        return at;
    }

    QueueOwner owner;
    CPageQueueList queue;
};

TEST_F(PageQueueListTest, InitGivesEachQueueItsRole)
{
    EXPECT_EQ(queue.GetCaption(), "&Active");
    EXPECT_EQ(queue.GetPageStatus(), PAGE_STATUS_ACTIVE);
    EXPECT_EQ(queue.GetQueueNumber(), 1);
    EXPECT_EQ(queue.GetFolder(), active.string() + "/");
    CPageQueueList archive;
    archive.Init(4, 5, IDS_QUEUE_SAVE, PAGE_STATUS_SAVE, 127, true);
    EXPECT_EQ(archive.GetCaption(), "&Save");
}

TEST_F(PageQueueListTest, InsertingMovesTheFileInAndIndexesThePage)
{
    ASSERT_EQ(add("ja.fax~00000011"), 0);
    // With one page queued, position 99 is clamped to the end and the result is 1, the place
    // really taken, not the one asked for.
    ASSERT_EQ(add("jb.fax~00000012", 99), 1) << "a position beyond the end appends";
    ASSERT_EQ(add("jc.fax~00000013", 0), 0);
    EXPECT_EQ(names_of(queue), (std::vector<std::string>{"jc.fax~00000013", "ja.fax~00000011", "jb.fax~00000012"}));
    EXPECT_TRUE(fs::exists(active / "ja.fax~00000011"));
    EXPECT_FALSE(fs::exists(incoming / "ja.fax~00000011"));
    EXPECT_EQ(queue.GetTotalBytes(), 3 * small_fax_page().size());

    // A clone belongs to the caller, hence the unique_ptr. The id 0x12 is the hexadecimal suffix
    // of jb.fax~00000012.
    std::unique_ptr<Page> copy(queue.CloneById(0x12));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetFileName(), "jb.fax~00000012");
    EXPECT_EQ(copy->GetStatus(), PAGE_STATUS_ACTIVE);
    EXPECT_EQ(copy->GetFolder(), active.string() + "/");
    // Id 0 matches no page, and with three pages queued index 3 is one past the end; both give
    // null.
    EXPECT_FALSE(queue.CloneById(0));
    EXPECT_FALSE(queue.ClonePageAt(3));

    // A file without an id suffix gets one as it moves in.
    Page* plain = makePage(pageFile(incoming, "plain.fax"));
    // The page has its id before the move, and the move writes that id into the file name as eight
    // hexadecimal digits. The pointer stays usable after the insert because the queue stores the
    // page itself.
    const uint32_t id = plain->GetId();
    ASSERT_EQ(queue.InsertPage(-1, plain, PAGE_STATUS_HELD, "a note"), 3);
    EXPECT_EQ(plain->GetStatus(), PAGE_STATUS_HELD);
    EXPECT_EQ(plain->GetNote(), "a note");
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "~%08x", id);
    EXPECT_EQ(plain->GetFileName(), std::string("plain.fax") + suffix);
}

TEST_F(PageQueueListTest, APageThatCannotComeInLeavesTheQueueAsItWas)
{
    ASSERT_EQ(add("ja.fax~00000011"), 0);
    // Draining and refreshing first matters: with a notification still pending, a wrong
    // announcement would be held back and the final check for an empty owner would prove nothing.
    owner.take();
    queue.Refresh();

    Page* missing = makePage(incoming / "gone.fax~00000020");
    EXPECT_EQ(queue.InsertPage(0, missing), -1);
    delete missing;
    EXPECT_EQ(queue.InsertPage(0, nullptr), -1);

    // The queue folder is gone: the move fails and the page keeps its file.
    CPageQueueList held_queue;
    held_queue.Init(3, 2, IDS_QUEUE_HELD, PAGE_STATUS_HELD, 123, true);
    held_queue.SetFolder((dir / "no-such-folder").string(), owner.target());
    Page* page = makePage(pageFile(incoming, "jb.fax~00000021"));
    EXPECT_EQ(held_queue.InsertPage(0, page), -1);
    EXPECT_EQ(page->GetPath(), (incoming / "jb.fax~00000021").string());
    // The failed move leaves its error code on the page, so the caller can still ask for the cause
    // after getting -1.
    EXPECT_NE(page->GetLastErrorCode(), 0u);
    delete page;

    EXPECT_EQ(queue.GetCount(), 1);
    EXPECT_EQ(held_queue.GetCount(), 0);
    EXPECT_TRUE(owner.take().empty()) << "nothing changed, nothing announced";
}

TEST_F(PageQueueListTest, OneNotificationPerBurstUntilTheOwnerRefreshes)
{
    add("ja.fax~00000011");
    add("jb.fax~00000012");
    // RemoveAt hands the page over, so the caller deletes it. Two inserts and this removal make
    // three changes but a single post.
    delete queue.RemoveAt(0);
    EXPECT_EQ(owner.take(), std::vector<uintptr_t>{kChanged});

    // The result tells whether the list box display changed, not whether something was pending.
    // This call still clears the pending state, which lets the next insert post again.
    EXPECT_FALSE(queue.Refresh()) << "no list box, nothing shown changed";
    EXPECT_FALSE(queue.Refresh()) << "nothing pending";
    add("jc.fax~00000013");
    EXPECT_EQ(owner.take(), std::vector<uintptr_t>{kChanged});

    // Off the owner thread a refresh only asks again.
    std::thread([&] { EXPECT_FALSE(queue.Refresh()); }).join();
    EXPECT_EQ(owner.take(), std::vector<uintptr_t>{kChanged});

    // Only this refresh, on the owner thread, ends the pending state; without it the post from
    // RemoveAll would be swallowed.
    queue.Refresh();
    queue.RemoveAll();
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(queue.GetTotalBytes(), 0u);
    EXPECT_TRUE(fs::exists(active / "jb.fax~00000012")) << "the files stay";
    EXPECT_EQ(owner.take(), std::vector<uintptr_t>{kChanged});
    queue.Refresh();
    queue.RemoveAll();
    EXPECT_TRUE(owner.take().empty()) << "an empty queue emptied is no change";

    // A post to an owner whose loop has ended is dropped.
    owner.end();
    EXPECT_EQ(add("jd.fax~00000014"), 0);
}

TEST_F(PageQueueListTest, RemovingByIdGivesThePageAndItsFormerPlace)
{
    add("ja.fax~00000011");
    add("jb.fax~00000012");
    add("jc.fax~00000013");
    // The 7 is a marker: a later -1 shows that the call wrote the index even though it found
    // nothing.
    int index = 7;
    std::unique_ptr<Page> b(queue.RemoveById(0x12, &index));
    ASSERT_TRUE(b);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(queue.RemoveById(0x12, &index), nullptr);
    EXPECT_EQ(index, -1);
    index = 7;
    EXPECT_EQ(queue.RemoveById(0, &index), nullptr);
    EXPECT_EQ(index, -1);
    // Two pages are left, at 0 and 1, so index 2 is out of range and gives null.
    EXPECT_EQ(queue.RemoveAt(2), nullptr);
    std::unique_ptr<Page> c(queue.RemoveAt(1));
    EXPECT_EQ(c->GetId(), 0x13u);
    EXPECT_EQ(queue.GetTotalBytes(), small_fax_page().size());
    // ContainsFile takes the id by reference and may change it, so it needs a variable and not a
    // literal.
    uint32_t id = 0x13;
    EXPECT_FALSE(queue.ContainsFile(id, "jc.fax~00000013")) << "the indices forgot it";
}

TEST_F(PageQueueListTest, IdsInfosAndCollections)
{
    for (int i = 0; i < 5; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%d.fax~%08x", i, 0x100 + i);
        add(name);
    }
    uint32_t ids[8] = {};
    int count = -1;
    // The last two arguments are the room in the array and the start index: from index 1 with room
    // for two come 0x101 and 0x102. From index 4 only one of the five pages remains, whatever the
    // room.
    queue.GetIds(ids, count, 2, 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ids[0], 0x101u);
    EXPECT_EQ(ids[1], 0x102u);
    queue.GetIds(ids, count, 8, 4);
    EXPECT_EQ(count, 1);

    // A null buffer makes GetPageInfos allocate the array, which the caller frees with delete[].
    // Starting at 3, a limit of 100 yields just the two entries that exist.
    PageInfoEntry* infos = nullptr;
    queue.GetPageInfos(3, infos, count, 100);
    ASSERT_NE(infos, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(infos[0].pageId, 0x103u);
    EXPECT_STREQ(infos[0].name, "Queue job");
    delete[] infos;

    std::vector<uint32_t> odd;
    uint32_t remainder = 1;
    // The callback captures nothing and gets its wanted remainder through the context pointer. Ids
    // 0x100 to 0x104 with remainder 1 leave 0x101 and 0x103, in queue order.
    queue.CollectIds(
        odd, [](const Page& page, void* context) { return page.GetId() % 2 == *static_cast<uint32_t*>(context); },
        &remainder);
    EXPECT_EQ(odd, (std::vector<uint32_t>{0x101, 0x103}));
}

TEST_F(PageQueueListTest, PageInfosCutNamesTo53Characters)
{
    // The display name comes from the page file's header: a TIFF page name of 70 characters.
    harness::testing::write_file(incoming / "long.tif~00000031",
                                 make_tiff_file(make_marked_page(64, 40, 3), std::string(70, 'N')));
    Page* page = makePage(incoming / "long.tif~00000031");
    // The page itself keeps the full 70 characters, so the cut checked below happens while the
    // entry is filled.
    ASSERT_EQ(page->GetName().size(), 70u);
    ASSERT_EQ(queue.InsertPage(0, page), 0);
    PageInfoEntry entry[1];
    // A buffer that is not null is filled in place and nothing is allocated, so there is no
    // delete[] here.
    PageInfoEntry* buffer = entry;
    int count = 0;
    queue.GetPageInfos(0, buffer, count, 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::string(entry[0].name), std::string(53, 'N'));
}

// The id is an in and out argument. The name is looked up first, without regard to case, and a hit
// sets the id to 0; a hit by id, or no hit, leaves it as passed. So 0x99 with a queued name comes
// back as 0, while 0x11 with an unknown name stays 0x11.
TEST_F(PageQueueListTest, ContainsFileCountsANameHitAsQueued)
{
    add("ja.fax~00000011");
    struct Case {
        uint32_t id;
        const char* name;
        bool queued;
        uint32_t idAfter;
    };
    const Case cases[] = {
        {0, "ja.fax~00000011", true, 0},
        {0x99, "JA.FAX~00000011", true, 0},  // a name hit on a page with an id still counts
        {0x11, "other.fax", true, 0x11},    // no name hit: by id
        {0, "other.fax", false, 0},
        {0x12, "other.fax", false, 0x12},
    };
    for (const Case& c : cases) {
        uint32_t id = c.id;
        EXPECT_EQ(queue.ContainsFile(id, c.name), c.queued) << c.name << " " << c.id;
        EXPECT_EQ(id, c.idAfter) << c.name;
    }
}

// The list box of a test: a fixed selection, and the pages it was last shown.
class FakeListBox : public QueueListBox {
public:
    std::vector<const Page*> SelectedItemData() const override { return selected; }
    bool Mirror(const std::vector<Page*>& pages) override
    {
        // Compares page pointers and their order, not page contents. Between two calls, shown may
        // still hold a page that has left the queue, and the selection test relies on that.
        const bool changed = shown != pages;
        shown = pages;
        return changed;
    }
    void ClearSelection() override { selected.clear(); }
    std::vector<const Page*> selected;
    std::vector<Page*> shown;
};

TEST_F(PageQueueListTest, SelectionIsReadOnTheOwnerThreadOnly)
{
    add("ja.fax~00000011");
    add("jb.fax~00000012");
    FakeListBox box;
    queue.SetListBox(&box);
    EXPECT_TRUE(queue.Refresh());
    ASSERT_EQ(box.shown.size(), 2u);
    EXPECT_FALSE(queue.Refresh());

    // Keeping the removed page alive means its address cannot be reused by another page while the
    // box still refers to it.
    std::unique_ptr<Page> gone(queue.RemoveAt(0));
    box.selected = {box.shown[1], nullptr, box.shown[0]};  // the first page left since
    std::vector<uint32_t> ids;
    queue.GetSelectedIds(ids);
    // Each selected entry keeps its slot, and an entry that is null or no longer queued becomes 0.
    // The paths below have no such placeholder: those entries are simply left out.
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x12, 0, 0}));
    std::vector<std::string> paths;
    queue.GetSelectedPaths(paths, false);
    EXPECT_EQ(paths, std::vector<std::string>{(active / "jb.fax~00000012").string()});

    std::thread([&] {
        std::vector<uint32_t> elsewhere;
        queue.GetSelectedIds(elsewhere);
        // Off the owner thread even jb, still queued and selected, reads as 0; only the number of
        // entries is kept.
        EXPECT_EQ(elsewhere, (std::vector<uint32_t>{0, 0, 0}));
    }).join();
    EXPECT_TRUE(queue.Refresh());
    EXPECT_EQ(box.shown.size(), 1u);
    // The box is local to this test while the queue lives on in the fixture, so it has to be
    // detached before it goes out of scope.
    queue.SetListBox(nullptr);
}

TEST_F(PageQueueListTest, SavingWritesTheExtraPageFirstAndReplacesTheFileWhole)
{
    add("ja.fax~00000011");
    add("jb.fax~00000012");
    // This page is never inserted: SaveList only writes its record ahead of the queue's own two,
    // giving three, and the test still deletes it.
    Page* imaging = makePage(pageFile(held, "i.fax~00000010"));
    ASSERT_TRUE(queue.SaveList(imaging));
    CPageRecordArray records;
    ASSERT_EQ(queue.ReadList(records), 1);
    ASSERT_EQ(records.GetCount(), 3);
    EXPECT_EQ(records.GetAt(0)->FileName, "i.fax~00000010");
    EXPECT_EQ(records.GetAt(0)->PageId, 0x10u);
    EXPECT_EQ(records.GetAt(2)->FileName, "jb.fax~00000012");
    delete imaging;

    // The disk takes no more: the save fails and the old list stays.
    const fs::path list = active / QUEUE_LIST_FILE_NAME;
    const std::string before = text_of(list);
    // Makes the queue differ from the saved list, so a save that did get through would show up as
    // changed text.
    delete queue.RemoveAt(0);
    {
        // The block ends the limit's lifetime before the list is read back and compared.
        FileSizeLimit limit(10);
        EXPECT_FALSE(queue.SaveList());
    }
    EXPECT_EQ(text_of(list), before);
    for (const auto& entry : fs::directory_iterator(active))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << "no temporary file left";
}

TEST_F(PageQueueListTest, LoadingKeepsTheListedOrderAndAppendsUnlistedFilesOldestFirst)
{
    CPageQueueList loaded;
    initActive(loaded);
    // Listed: b then a; gone.fax is listed but missing; c and d are not listed.
    // (List names match files without regard to case, as the queues always matched them.)
    pageFile(active, "ja.fax~00000011");
    pageFile(active, "jb.fax~00000012");
    // The later name gets the older time, so the expected d before c can only come from the file
    // times, not from the names.
    set_mtime(pageFile(active, "jc.fax~00000013"), 2000000000);
    set_mtime(pageFile(active, "jd.fax~00000014"), 1000000000);
    // Neither this directory nor the leftover temporary list written below may turn into a page;
    // the list of names checked after the load would show them.
    mkdir("PageBuff/Active/sub");
    std::string text;
    for (const char* name : {"jb.fax~00000012", "gone.fax~00000015", "ja.fax~00000011"})
        AppendQueueListLine(text, {name, 1700000000, 0, "Dev", "Setup", 0, 1, 0, "Name"});
    harness::testing::write_file(active / QUEUE_LIST_FILE_NAME, std::vector<uint8_t>(text.begin(), text.end()));
    harness::testing::write_file(active / "Queue.Lst.tmp.99.0", {'x'});

    loaded.SetFolder(active.string(), owner.target());
    EXPECT_EQ(owner.take(), std::vector<uintptr_t>{kLoaded | kWaiting});
    CPageRecordArray records;
    int refused = 0;
    // Takes the announced records and inserts a page for each. The refused count is 1 because
    // gone.fax has a line but no file behind it.
    insertRecords(loaded, active, &refused);
    EXPECT_EQ(refused, 1) << "the listed file that is gone";
    EXPECT_EQ(names_of(loaded),
              (std::vector<std::string>{"jb.fax~00000012", "ja.fax~00000011", "jd.fax~00000014", "jc.fax~00000013"}));
    EXPECT_EQ(loaded.GetItem(0)->GetDevice(), "Dev");

    // Loaded again: the queued files are known; a page whose file went is dropped; only
    // the listed line of the missing file waits again.
    owner.take();
    // Clears the pending state, so the second load is able to post its own notification.
    loaded.Refresh();
    fs::remove(active / "jd.fax~00000014");
    loaded.Load(true);
    EXPECT_EQ(owner.take(), std::vector<uintptr_t>{kLoaded | kWaiting});
    ASSERT_TRUE(loaded.TakeNewRecords(records));
    ASSERT_EQ(records.GetCount(), 1);
    EXPECT_EQ(records.GetAt(0)->FileName, "gone.fax~00000015");
    EXPECT_EQ(names_of(loaded), (std::vector<std::string>{"jb.fax~00000012", "ja.fax~00000011", "jc.fax~00000013"}));
}

TEST_F(PageQueueListTest, AQueueThatIsNotPersistentIsNotLoaded)
{
    CPageQueueList imaging;
    imaging.Init(2, 3, IDS_QUEUE_IMAGING, PAGE_STATUS_IMAGING, 0, false);
    // The file gives a load something to find, so the absence of records comes from the false
    // passed to Init and not from an empty folder.
    pageFile(held, "x.fax~00000001");
    imaging.SetFolder(held.string(), owner.target());
    CPageRecordArray records;
    EXPECT_FALSE(imaging.TakeNewRecords(records));
    EXPECT_TRUE(owner.take().empty());
}

// The ordering as repeated bubble passes make it, through RemoveAt and InsertPage.
bool bubble_by_file_time(CPageQueueList& queue, int start)
{
    auto time_of = [&](int i, timespec& t) {
        struct stat st {};
        if (::stat(queue.GetItem(i)->GetPath().c_str(), &st) != 0)
            return false;
        t = st.st_mtim;
        return true;
    };
    bool any = false;
    // Passes repeat until one moves nothing. That ends because a pair is exchanged only when the
    // first time is strictly greater.
    for (bool moved = true; moved;) {
        moved = false;
        for (int i = start; i + 1 < queue.GetCount(); ++i) {
            timespec a{}, b{};
            // A page without a readable time is compared with neither neighbour, so it acts as a
            // wall: times 3, unreadable, 1 stay as they are although 3 is later than 1.
            if (!time_of(i, a) || !time_of(i + 1, b))
                continue;
            // Equal times do not count as out of order, which keeps pages of the same time in
            // their former sequence.
            if (a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec)) {
                // Taking out page i shifts its neighbour down to i, so inserting at i + 1 puts the
                // page directly behind it.
                Page* page = queue.RemoveAt(i);
                queue.InsertPage(i + 1, page);
                moved = any = true;
            }
        }
    }
    return any;
}

TEST_F(PageQueueListTest, SortingByFileTimeGivesTheOrderOfTheBubblePasses)
{
    // The fixed seed makes each run draw the same times and the same removed files, so a failing
    // round can be repeated.
    std::mt19937 random(5);
    for (int round = 0; round < 6; ++round) {
        CPageQueueList fast;
        CPageQueueList slow;
        initActive(fast);
        initActive(slow);
        // Both queues get files of the same names, so each needs a folder of its own.
        const fs::path a = mkdir("sort/a" + std::to_string(round));
        const fs::path b = mkdir("sort/b" + std::to_string(round));
        fast.SetFolder(a.string(), nullptr);
        slow.SetFolder(b.string(), nullptr);
        const int count = 12 + round;
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "s%02d.fax~%08x", i, 0x200 + i);
            // Five possible times for at least twelve pages force ties, which shows whether the
            // sort keeps equal pages in order.
            const time_t when = 1600000000 + static_cast<time_t>(random() % 5);  // many equal times
            for (CPageQueueList* q : {&fast, &slow}) {
                // The file is written again for each queue because the insert moves it out of the
                // incoming folder. For the same reason its time is set before the insert.
                Page* page = makePage(pageFile(incoming, name));
                set_mtime(incoming / name, when);
                ASSERT_GE(q->InsertPage(-1, page, PAGE_STATUS_HELD), 0);
            }
        }
        // Pages whose file cannot be read keep their place and part the others.
        for (int i = 0; i < count; ++i)
            if (random() % 5 == 0)
                for (CPageQueueList* q : {&fast, &slow})
                    fs::remove(q->GetItem(i)->GetPath());
        // The start index runs through 0, 1 and 2 over the rounds; pages before it take no part in
        // the ordering.
        const int start = round % 3;
        EXPECT_EQ(fast.SortByFileTime(start), bubble_by_file_time(slow, start));
        EXPECT_EQ(names_of(fast), names_of(slow)) << round;
        // The pages came in as PAGE_STATUS_HELD, but the bubble passes insert moved pages again
        // without naming a status. Whatever that does to a page, the sort has to do to the same
        // pages.
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(fast.GetItem(i)->GetStatus(), slow.GetItem(i)->GetStatus()) << round << " " << i;
        // Lookups follow the new order.
        std::unique_ptr<Page> last(fast.RemoveById(fast.GetItem(count - 1)->GetId()));
        EXPECT_EQ(last->GetFileName(), slow.GetFileNameAt(count - 1));
    }
}

}  // namespace
}  // namespace vq::shell::test

namespace vq::shell::test {
namespace {

TEST_F(PageQueueListTest, TenThousandPagesKeepTheirOrderAndLookups)
{
    constexpr int kListed = 10000;
    constexpr int kUnlisted = 50;
    auto name_of = [](int i) {
        char name[40];
        std::snprintf(name, sizeof name, "tp%05d.fax~%08x", i, 0x10000 + i);
        return std::string(name);
    };
    // Listed in reverse order of their names; the unlisted files are older the later they are named.
    std::string text;
    // File i has position 9999 - i in the list, so an order taken from the names would not pass.
    for (int i = kListed - 1; i >= 0; --i) {
        pageFile(active, name_of(i));
        AppendQueueListLine(text, {name_of(i), 1700000000, static_cast<uint32_t>(0x10000 + i), "", "", 0, 1, 0, ""});
    }
    for (int i = 0; i < kUnlisted; ++i)
        set_mtime(pageFile(active, name_of(kListed + i)), 1600000000 - i);
    harness::testing::write_file(active / QUEUE_LIST_FILE_NAME, std::vector<uint8_t>(text.begin(), text.end()));

    CPageQueueList big;
    initActive(big);
    big.SetFolder(active.string(), owner.target());
    int refused = 0;
    insertRecords(big, active, &refused);
    ASSERT_EQ(refused, 0);
    ASSERT_EQ(big.GetCount(), kListed + kUnlisted);
    // Samples about every thousandth position, enough to notice a shift without comparing ten
    // thousand names.
    for (int i = 0; i < kListed; i += 997)
        EXPECT_EQ(big.GetFileNameAt(i), name_of(kListed - 1 - i));
    for (int i = 0; i < kUnlisted; ++i)
        EXPECT_EQ(big.GetFileNameAt(kListed + i), name_of(kListed + kUnlisted - 1 - i));

    // Changes at the head keep every lookup right.
    Page* head = makePage(pageFile(incoming, "head.fax~0000beef"));
    ASSERT_EQ(big.InsertPage(0, head), 0);
    int index = -1;
    std::unique_ptr<Page> taken(big.RemoveById(0x10000 + 5000, &index));
    ASSERT_TRUE(taken);
    // Page 5000 was at 9999 - 5000 = 4999, and the page inserted at the head pushed it to 5000.
    EXPECT_EQ(index, 1 + (kListed - 1 - 5000));
    uint32_t id = 0;
    EXPECT_TRUE(big.ContainsFile(id, "HEAD.FAX~0000BEEF"));
    EXPECT_FALSE(big.ContainsFile(id, taken->GetFileName()));
    // The first unlisted name has the latest time and so stands last; finding it by id shows that
    // lookups hold at the far end after the insert and the removal.
    std::unique_ptr<Page> last(big.CloneById(0x10000 + kListed));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->GetFileName(), name_of(kListed));

    ASSERT_TRUE(big.SaveList());
    CPageRecordArray records;
    ASSERT_EQ(big.ReadList(records), 1);
    ASSERT_EQ(records.GetCount(), big.GetCount());
    for (int i = 0; i < records.GetCount(); i += 499)
        EXPECT_EQ(records.GetAt(i)->FileName, big.GetFileNameAt(i));
}

}  // namespace
}  // namespace vq::shell::test
