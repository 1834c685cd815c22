#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "queue_fixture.h"
#include "shell/base/untold_note.h"
#include "shell/output/output_strings.h"
#include "shell/output/untold_pages.h"

namespace vq::shell::test {
namespace {

class UntoldPagesTest : public QueueTest {
protected:
    void SetUp() override
    {
        QueueTest::SetUp();
        buffer = dir / "PageBuff";
        initActive(activeQueue);
        heldQueue.Init(3, 2, IDS_QUEUE_HELD, PAGE_STATUS_HELD, 123, true);
        activeQueue.SetFolder(active.string() + "/", nullptr);
        heldQueue.SetFolder(held.string() + "/", nullptr);
        host.createPage = [this](const std::string& name, const std::string& folder) -> Page* {
            auto* page = new Page(name, folder, PAGE_STATUS_NEW, 0, "", "", 0, -1, nullptr, "");
            if (page->IsReady())
                return page;
            delete page;
            return nullptr;
        };
        host.fileHeld = [this](Page* page) { return heldQueue.InsertPage(-1, page) >= 0; };
        host.activeChanged = [this] { ++activeChanges; };
        host.log = [this](const std::string& line) { log.push_back(line); };
    }
    void TearDown() override
    {
        activeQueue.RemoveAll();
        heldQueue.RemoveAll();
        QueueTest::TearDown();
    }
    // A page file in Active, queued there.
    Page* queueInActive(const std::string& name)
    {
        Page* page = makePage(pageFile(active, name));
        EXPECT_GE(activeQueue.InsertPage(-1, page, -1), 0);
        return page;
    }
    // The files' names in the Held queue, in order.
    std::vector<std::string> heldNames()
    {
        std::vector<std::string> names;
        for (int i = 0; i < heldQueue.GetCount(); ++i)
            names.push_back(std::unique_ptr<Page>(heldQueue.ClonePageAt(i))->GetFileName());
        return names;
    }
    int run() { return HoldUntoldPages(buffer.string() + "/", rotateFolder.string() + "/", activeQueue, host); }

    fs::path buffer;
    CPageQueueList activeQueue;
    CPageQueueList heldQueue;
    UntoldPagesHost host;
    int activeChanges = 0;
    std::vector<std::string> log;
};

// The page a note names is held wherever it waits to be imaged: queued in Active, in Rotate
// on its way, or where the page store put it; a page of that name written before the note was
// told, and stays.
TEST_F(UntoldPagesTest, APageANoteNamesIsHeldWhereverItWaitsAndAnEarlierOneOfItsNameStays)
{
    Page* told = queueInActive("told.fax");
    const std::string name = told->GetName();
    // Written well before the note: its client was told.
    const timespec past[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, told->GetPath().c_str(), past, 0), 0);
    const std::string note = WriteUntoldNote(buffer.string(), name);
    ASSERT_FALSE(note.empty());
    const std::string otherNote = WriteUntoldNote(buffer.string(), "1. other(Gray)");
    queueInActive("queued.fax");
    pageFile(rotateFolder, "turning.fax");
    pageFile(buffer, "stored.fax");

    EXPECT_EQ(run(), 3);

    const std::vector<std::string> names = heldNames();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(names[0].starts_with("queued.fax")) << names[0];
    EXPECT_TRUE(names[1].starts_with("turning.fax")) << names[1];
    EXPECT_TRUE(names[2].starts_with("stored.fax")) << names[2];
    ASSERT_EQ(activeQueue.GetCount(), 1);
    EXPECT_EQ(std::unique_ptr<Page>(activeQueue.ClonePageAt(0))->GetFileName(), "told.fax");
    EXPECT_EQ(activeChanges, 1);
    ASSERT_EQ(log.size(), 3u);
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i], name + ": stored before the restart, but its client was not told; put into the Held queue (" +
                              names[i] + ")\r\n");
    // The notes are gone: the next start holds nothing more.
    EXPECT_FALSE(fs::exists(note));
    EXPECT_FALSE(fs::exists(otherNote));
    log.clear();
    pageFile(buffer, "later.fax");
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(log.empty());
}

// A note cut short by a kill names no page, and one whose page was never stored names no
// file: each goes without holding anything.
TEST_F(UntoldPagesTest, NotesOfPagesNotThereHoldNothingAndGo)
{
    queueInActive("other.fax");
    const fs::path cut = buffer / (std::string(UNTOLD_NOTE_PREFIX) + "1.1");
    std::ofstream(cut) << "1. k01(Gr";
    const std::string unstored = WriteUntoldNote(buffer.string(), "2. never(Gray)");

    EXPECT_EQ(run(), 0);

    EXPECT_EQ(activeQueue.GetCount(), 1);
    EXPECT_EQ(heldQueue.GetCount(), 0);
    EXPECT_EQ(activeChanges, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(fs::exists(cut));
    EXPECT_FALSE(fs::exists(unstored));
}

}  // namespace
}  // namespace vq::shell::test
