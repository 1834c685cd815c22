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
            made.push_back(name);
            auto* page = new Page(name, folder, PAGE_STATUS_NEW, 0, "", "", 0, -1, nullptr, "");
            if (page->IsReady())
                return page;
            delete page;
            return nullptr;
        };
        host.fileHeld = [this](Page* page) {
            linesAtMove.push_back(log.size());
            return heldQueue.InsertPage(-1, page) >= 0;
        };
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
    // The files made into pages, and the log's length at each move into Held.
    std::vector<std::string> made;
    std::vector<size_t> linesAtMove;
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
    const char* files[] = {"queued.fax", "turning.fax", "stored.fax"};
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i], name + ": stored before the restart, but its client was not told; put into the Held queue (" +
                              files[i] + ")\r\n");
    // Each line is out before its page moves: a kill between leaves the page explained.
    EXPECT_EQ(linesAtMove, (std::vector<size_t>{1, 2, 3}));
    // Only the files the note names are made into pages.
    EXPECT_EQ(made, (std::vector<std::string>{"turning.fax", "stored.fax"}));
    // The notes are gone: the next start holds nothing more.
    EXPECT_FALSE(fs::exists(note));
    EXPECT_FALSE(fs::exists(otherNote));
    log.clear();
    pageFile(buffer, "later.fax");
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(log.empty());
}

// The other files waiting in Rotate and in the page buffer folder are read for their names
// only: none is made into a page (a recipe's would take its components out of Held).
TEST_F(UntoldPagesTest, OnlyTheFileANoteNamesIsMadeIntoAPage)
{
    const fs::path noted = pageFile(buffer, "noted.fax");
    const std::string name = std::unique_ptr<Page>(makePage(noted))->GetName();
    pageFile(rotateFolder, "other.fax");
    pageFile(buffer, "another.fax");
    // Written after the files: an earlier page of its name counts as told.
    const timespec past[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    for (const char* file : {"other.fax", "another.fax"})
        ASSERT_EQ(::utimensat(AT_FDCWD, ((std::string(file) == "other.fax" ? rotateFolder : buffer) / file).c_str(),
                              past, 0),
                  0);
    ASSERT_FALSE(WriteUntoldNote(buffer.string(), name).empty());
    ASSERT_EQ(::utimensat(AT_FDCWD, noted.c_str(), nullptr, 0), 0);

    EXPECT_EQ(run(), 1);

    EXPECT_EQ(made, (std::vector<std::string>{"noted.fax"}));
    EXPECT_TRUE(fs::exists(rotateFolder / "other.fax"));
    EXPECT_TRUE(fs::exists(buffer / "another.fax"));
}

// A note marked as its line was being written to the client: the client may have read it,
// and the held line says so.
TEST_F(UntoldPagesTest, APageWhoseLineWasBeingWrittenIsHeldAsMaybeTold)
{
    Page* queued = queueInActive("queued.fax");
    const std::string name = queued->GetName();
    const timespec past[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, queued->GetPath().c_str(), past, 0), 0);
    const std::string note = WriteUntoldNote(buffer.string(), name);
    ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), past, 0), 0);
    ASSERT_TRUE(MarkUntoldNoteTelling(note));
    const std::vector<UntoldNote> read = ReadUntoldNotes(buffer.string());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(read[0].telling);
    EXPECT_EQ(read[0].page, name);
    // Marked, the note keeps the time its page is told apart by.
    EXPECT_EQ(read[0].written.tv_sec, 1000000000);

    EXPECT_EQ(run(), 1);

    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], name +
                          ": stored before the restart; its client may not have read that it was, as the restart came "
                          "while it was told; put into the Held queue (queued.fax)\r\n");
    EXPECT_EQ(heldQueue.GetCount(), 1);
    EXPECT_FALSE(fs::exists(note));
}

// Held refusing (its folder a file in its way): each page a note names is kept from film,
// unqueued in the Active folder, with a line saying why, and its note stays; once Held takes
// pages again, the next start holds them.
TEST_F(UntoldPagesTest, APageHeldRefusesKeepsItsNoteAndIsKeptFromFilm)
{
    Page* queued = queueInActive("queued.fax");
    const std::string name = queued->GetName();
    pageFile(rotateFolder, "turning.fax");
    pageFile(buffer, "stored.fax");
    const std::string note = WriteUntoldNote(buffer.string(), name);
    for (const auto& [folder, file] : {std::pair{active, "queued.fax"}, {rotateFolder, "turning.fax"},
                                       {buffer, "stored.fax"}})
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / file).c_str(), nullptr, 0), 0);
    fs::remove_all(held);
    std::ofstream(held) << "in the way";

    EXPECT_EQ(run(), 0);

    EXPECT_EQ(activeQueue.GetCount(), 0);
    EXPECT_EQ(heldQueue.GetCount(), 0);
    EXPECT_EQ(activeChanges, 1);
    EXPECT_TRUE(fs::exists(note));
    // Every file waits unqueued in the Active folder, where no intake takes it.
    EXPECT_FALSE(fs::exists(rotateFolder / "turning.fax"));
    EXPECT_FALSE(fs::exists(buffer / "stored.fax"));
    size_t inActive = 0;
    for (const auto& entry : fs::directory_iterator(active))
        inActive += entry.path().filename().string().find(".fax") != std::string::npos;
    EXPECT_EQ(inActive, 3u);
    ASSERT_EQ(log.size(), 6u);
    for (size_t i = 1; i < log.size(); i += 2) {
        EXPECT_TRUE(log[i].starts_with(name + ": the Held queue refused it (")) << log[i];
        EXPECT_NE(log[i].find("); kept from film, unqueued as " + active.string() + "/"), std::string::npos) << log[i];
    }

    // Mended; the next start finds them in the Active folder and holds them.
    fs::remove(held);
    fs::create_directories(held);
    log.clear();
    for (const auto& entry : fs::directory_iterator(active))
        if (entry.path().filename().string().find(".fax") != std::string::npos)
            queueInActive(entry.path().filename().string());
    EXPECT_EQ(run(), 3);
    EXPECT_EQ(heldQueue.GetCount(), 3);
    EXPECT_EQ(activeQueue.GetCount(), 0);
    EXPECT_FALSE(fs::exists(note));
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
