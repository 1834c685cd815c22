#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "platform/page_identity.h"
#include "queue_fixture.h"
#include "shell/base/page_book.h"
#include "shell/base/untold_note.h"
#include "shell/output/output_strings.h"
#include "shell/output/testing/page_book_reader.h"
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
        completedQueue.Init(2, 3, IDS_QUEUE_COMPLETED, PAGE_STATUS_COMPLETED, 123, true);
        activeQueue.SetFolder(active.string() + "/", nullptr);
        heldQueue.SetFolder(held.string() + "/", nullptr);
        completed = dir / "Completed";
        fs::create_directories(completed);
        completedQueue.SetFolder(completed.string() + "/", nullptr);
        saveQueue.Init(4, 4, IDS_QUEUE_SAVE, PAGE_STATUS_SAVE, 123, true);
        save = dir / "Save";
        errors = dir / "Error";
        fs::create_directories(save);
        fs::create_directories(errors);
        saveQueue.SetFolder(save.string() + "/", nullptr);
        host.createPage = [this](const std::string& name, const std::string& folder) -> Page* {
            made.push_back(name);
            auto* page = new Page(name, folder, PAGE_STATUS_NEW, 0, "", "", 0, -1, nullptr, "");
            if (page->IsReady())
                return page;
            delete page;
            return nullptr;
        };
        // As the monitor does: Held tried first, a page it refuses left unsaid; else the line,
        // then the move.
        host.fileHeld = [this](Page* page, UntoldMark why, const std::string& line) -> std::string {
            whys.push_back(why);
            if (!fs::is_directory(held))
                return "Held is no folder";
            log.push_back(line);
            linesAtMove.push_back(log.size());
            return heldQueue.InsertPage(-1, page) >= 0 ? std::string() : page->GetErrorText() + "?";
        };
        host.queueChanged = [this](CPageQueueList& queue) { ++(&queue == &activeQueue ? activeChanges : saveChanges); };
        host.log = [this](const std::string& line) { log.push_back(line); };
    }
    void TearDown() override
    {
        activeQueue.RemoveAll();
        heldQueue.RemoveAll();
        completedQueue.RemoveAll();
        saveQueue.RemoveAll();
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
    int run()
    {
        const UntoldPlaces places{activeQueue, heldQueue, saveQueue, completedQueue, rotateFolder.string() + "/",
                                  errors.string() + "/"};
        return HoldUntoldPages(buffer.string() + "/", places, host);
    }
    // A page file carrying `identity` in its header, as the page store writes it.
    fs::path identityFile(const fs::path& folder, const std::string& name, const std::string& identity)
    {
        const fs::path path = pageFile(folder, name);
        const std::string field = platform::page_identity_field(identity);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(platform::FAX_PAGE_IDENTITY_AT));
        file.write(field.data(), static_cast<std::streamsize>(field.size()));
        file.close();
        EXPECT_EQ(platform::read_page_identity(path.string()), identity);
        return path;
    }

    fs::path buffer;
    fs::path completed;
    fs::path save;
    fs::path errors;
    CPageQueueList activeQueue;
    CPageQueueList heldQueue;
    CPageQueueList completedQueue;
    CPageQueueList saveQueue;
    UntoldPagesHost host;
    int activeChanges = 0;
    int saveChanges = 0;
    std::vector<std::string> log;
    // The files made into pages, the reasons given to Held, and the log's length at each
    // move into Held.
    std::vector<std::string> made;
    std::vector<UntoldMark> whys;
    std::vector<size_t> linesAtMove;
};

// The page whose file a note names is held wherever it waits to be imaged: queued in Active
// (its file moved there), in Rotate on its way or turned there, or where the page store put
// it. A page of its name whose file is another stays, whenever it was written: the same job
// sent again and told.
TEST_F(UntoldPagesTest, ThePageWhoseFileANoteNamesIsHeldWhereverItWaitsAndNoOtherOfItsName)
{
    Page* queued = makePage(pageFile(buffer, "queued_1.fax"));
    ASSERT_GE(activeQueue.InsertPage(-1, queued, -1), 0);
    const std::string name = queued->GetName();
    pageFile(rotateFolder, "turned_2~0000abcd_R90");
    pageFile(buffer, "stored_3.fax");
    std::vector<std::string> notes;
    for (const char* file : {"queued_1.fax", "turned_2.fax", "stored_3.fax"})
        notes.push_back(WriteUntoldRow(buffer, name, file));
    // Written after the notes, by the same job sent again.
    ASSERT_GE(activeQueue.InsertPage(-1, makePage(pageFile(buffer, "again_4.fax")), -1), 0);
    pageFile(buffer, "again_5.fax");

    EXPECT_EQ(run(), 3);

    const std::vector<std::string> names = heldNames();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(names[0].starts_with("queued_1.fax~")) << names[0];
    EXPECT_TRUE(names[1].starts_with("turned_2~0000abcd_R90")) << names[1];
    EXPECT_TRUE(names[2].starts_with("stored_3.fax")) << names[2];
    ASSERT_EQ(activeQueue.GetCount(), 1);
    EXPECT_TRUE(std::unique_ptr<Page>(activeQueue.ClonePageAt(0))->GetFileName().starts_with("again_4.fax~"));
    EXPECT_TRUE(fs::exists(buffer / "again_5.fax"));
    EXPECT_EQ(activeChanges, 1);
    ASSERT_EQ(log.size(), 3u);
    const char* files[] = {"queued_1.fax~", "turned_2~0000abcd_R90", "stored_3.fax"};
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_TRUE(log[i].starts_with(name + ": stored before the restart, but its client was not told; put into "
                                              "the Held queue (" + files[i]))
            << log[i];
    EXPECT_EQ(whys, std::vector<UntoldMark>(3, UntoldMark::kNotTold));
    // Each line is out before its page moves: a kill between leaves the page explained.
    EXPECT_EQ(linesAtMove, (std::vector<size_t>{1, 2, 3}));
    // Only the files the notes name are made into pages.
    EXPECT_EQ(made, (std::vector<std::string>{"turned_2~0000abcd_R90", "stored_3.fax"}));
    // The notes are gone: the next start holds nothing more.
    for (const std::string& note : notes)
        EXPECT_FALSE(IsUntold(buffer, note));
    log.clear();
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(log.empty());
}

// Two jobs of one client session stage their pages under one file name once the first has
// left the page buffer folder. The first page's client was told; the second's note holds
// the second only, wherever a kill left it: its file's node ties the note to it until the
// intake gives it its id, the id from then on, across a copy to another file system and a
// turn alike.
TEST_F(UntoldPagesTest, OfTwoPagesStagedUnderOneNameOnlyTheUntoldOneIsHeld)
{
    const std::string staged = "j000001p01sk.fax";
    enum class Where { kStaged, kIdNotedUnmoved, kActive, kActiveCopied, kTurned };
    const struct {
        const char* what;
        Where where;
    } cases[] = {
        {"still where the page store put it", Where::kStaged},
        {"its id noted, killed before it moved", Where::kIdNotedUnmoved},
        {"queued in Active", Where::kActive},
        {"queued in Active by a copy from another file system", Where::kActiveCopied},
        {"turned in Rotate", Where::kTurned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::path& folder : {buffer, active, held, rotateFolder})
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.is_regular_file())
                    fs::remove(entry.path());
        log.clear();

        // The first job's page, told: the intake found no note of it.
        auto told = std::unique_ptr<Page>(makePage(pageFile(buffer, staged)));
        const std::string name = told->GetName();
        EXPECT_FALSE(NoteUntoldPageId(buffer.string(), told->GetPath(), told->GetId()));
        ASSERT_TRUE(told->MoveTo(active.string() + "/"));
        const std::string toldFile = told->GetFileName();
        ASSERT_GE(activeQueue.InsertPage(-1, told.release(), -1), 0);

        // The second job's page, under the same name, never told.
        const fs::path file = pageFile(buffer, staged);
        const std::string note = WriteUntoldRow(buffer, name, staged, NodeOf(file.string()));
        ASSERT_FALSE(note.empty());
        if (c.where != Where::kStaged) {
            auto untold = std::unique_ptr<Page>(makePage(file));
            const uint32_t id = untold->GetId();
            ASSERT_TRUE(NoteUntoldPageId(buffer.string(), untold->GetPath(), id));
            // Tried again, the intake draws another id: the note keeps both.
            ASSERT_TRUE(NoteUntoldPageId(buffer.string(), untold->GetPath(), id + 1));
            if (c.where == Where::kTurned) {
                char turned[64];
                std::snprintf(turned, sizeof turned, "j000001p01sk~%08x_R90", id);
                pageFile(rotateFolder, turned);
                fs::remove(file);
            } else if (c.where == Where::kActive || c.where == Where::kActiveCopied) {
                ASSERT_TRUE(untold->MoveTo(active.string() + "/"));
                if (c.where == Where::kActiveCopied) {
                    const fs::path path = untold->GetPath();
                    fs::copy_file(path, path.string() + ".copy");
                    fs::remove(path);
                    fs::rename(path.string() + ".copy", path);
                }
                ASSERT_GE(activeQueue.InsertPage(-1, untold.release(), -1), 0);
            }
        }

        EXPECT_EQ(run(), 1);

        const std::vector<std::string> names = heldNames();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_NE(names[0], toldFile);
        ASSERT_EQ(activeQueue.GetCount(), 1);
        EXPECT_EQ(std::unique_ptr<Page>(activeQueue.ClonePageAt(0))->GetFileName(), toldFile);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], name + ": stored before the restart, but its client was not told; put into the Held "
                                 "queue (" + names[0] + ")\r\n");
        EXPECT_FALSE(IsUntold(buffer, note));
        activeQueue.RemoveAll();
        heldQueue.RemoveAll();
    }
}

// A note of an earlier version names the page only: the page of its name whose file was
// written after it is held; one written before was told, and stays.
TEST_F(UntoldPagesTest, ANoteThatNamesNoFileHoldsThePageOfItsNameWrittenAfterIt)
{
    Page* told = queueInActive("told.fax");
    const std::string name = told->GetName();
    // Written well before the note: its client was told.
    const timespec past[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, told->GetPath().c_str(), past, 0), 0);
    const std::string note = WriteUntoldRow(buffer, name);
    pageFile(buffer, "stored.fax");

    EXPECT_EQ(run(), 1);

    EXPECT_EQ(made, (std::vector<std::string>{"stored.fax"}));
    const std::vector<std::string> names = heldNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("stored.fax")) << names[0];
    ASSERT_EQ(activeQueue.GetCount(), 1);
    EXPECT_EQ(std::unique_ptr<Page>(activeQueue.ClonePageAt(0))->GetFileName(), "told.fax");
    EXPECT_FALSE(IsUntold(buffer, note));
}

// A note marked as its line was being written to the client: the client may have read it,
// and the held line and the page's reason say so.
TEST_F(UntoldPagesTest, APageWhoseLineWasBeingWrittenIsHeldAsMaybeTold)
{
    Page* queued = queueInActive("queued.fax");
    const std::string name = queued->GetName();
    const std::string note = WriteUntoldRow(buffer, name, "queued.fax");
    ASSERT_TRUE(MarkRowTelling(buffer, note));

    EXPECT_EQ(run(), 1);

    // The file as Held lists it, as the "not told" line names it.
    const std::vector<std::string> names = heldNames();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("queued.fax~")) << names[0];
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], name +
                          ": stored before the restart; its client may not have read that it was, as the restart came "
                          "while it was told; put into the Held queue (" + names[0] + ")\r\n");
    EXPECT_EQ(whys, (std::vector<UntoldMark>{UntoldMark::kMayNotHaveRead}));
    EXPECT_EQ(heldQueue.GetCount(), 1);
    EXPECT_FALSE(IsUntold(buffer, note));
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
    std::vector<std::string> notes;
    for (const char* file : {"queued.fax", "turning.fax", "stored.fax"})
        notes.push_back(WriteUntoldRow(buffer, name, file));
    fs::remove_all(held);
    std::ofstream(held) << "in the way";

    EXPECT_EQ(run(), 0);

    EXPECT_EQ(activeQueue.GetCount(), 0);
    EXPECT_EQ(heldQueue.GetCount(), 0);
    EXPECT_EQ(activeChanges, 1);
    for (const std::string& note : notes)
        EXPECT_TRUE(IsUntold(buffer, note));
    // Every file waits unqueued in the Active folder, where no intake takes it.
    EXPECT_FALSE(fs::exists(rotateFolder / "turning.fax"));
    EXPECT_FALSE(fs::exists(buffer / "stored.fax"));
    size_t inActive = 0;
    for (const auto& entry : fs::directory_iterator(active))
        inActive += entry.path().filename().string().find(".fax") != std::string::npos;
    EXPECT_EQ(inActive, 3u);
    // Said once, as what happened: refused, never first put into Held.
    ASSERT_EQ(log.size(), 3u);
    for (const std::string& line : log) {
        EXPECT_TRUE(line.starts_with(name + ": the Held queue refused it (Held is no folder); kept from film, "
                                            "unqueued as " + active.string() + "/"))
            << line;
        EXPECT_TRUE(line.ends_with(", for a later start to hold\r\n")) << line;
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
    for (const std::string& note : notes)
        EXPECT_FALSE(IsUntold(buffer, note));
}

// A note cut short by a kill names no page, and one whose page was never stored names no
// file: each goes without holding anything.
TEST_F(UntoldPagesTest, NotesOfPagesNotThereHoldNothingAndGo)
{
    // Left by an earlier build, read into the book as it opens.
    const fs::path cut = buffer / (std::string(UNTOLD_NOTE_PREFIX) + "1.1");
    std::ofstream(cut) << "1. k01(Gr";
    queueInActive("other.fax");
    const std::string unstored = WriteUntoldRow(buffer, "2. never(Gray)", "never_2.fax");

    EXPECT_EQ(run(), 0);

    EXPECT_EQ(activeQueue.GetCount(), 1);
    EXPECT_EQ(heldQueue.GetCount(), 0);
    EXPECT_EQ(activeChanges, 0);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(fs::exists(cut));
    EXPECT_FALSE(IsUntold(buffer, unstored));
}

// A page filmed while its client never read "Stored" (a client that hung) is past holding:
// the start names it, as the job sent again will be filmed again, and its note goes. A note
// of no page goes unsaid.
TEST_F(UntoldPagesTest, APageFilmedWhoseClientWasNotToldIsNamedOnce)
{
    Page* filmed = makePage(pageFile(buffer, "filmed.fax"));
    const std::string name = filmed->GetName();
    const std::string note = WriteUntoldRow(buffer, name, "filmed.fax", NodeOf(filmed->GetPath()));
    ASSERT_TRUE(NoteUntoldPageId(buffer.string(), filmed->GetPath(), filmed->GetId()));
    ASSERT_TRUE(filmed->MoveTo(completed.string() + "/"));
    ASSERT_GE(completedQueue.InsertPage(-1, filmed, -1), 0);
    // Another page of the same name and file, told and filmed: its note is long gone.
    Page* told = makePage(pageFile(buffer, "filmed.fax"));
    ASSERT_TRUE(told->MoveTo(completed.string() + "/"));
    ASSERT_GE(completedQueue.InsertPage(-1, told, -1), 0);
    const std::string gone = WriteUntoldRow(buffer, "2. never(Gray)", "never_2.fax");

    EXPECT_EQ(run(), 0);

    ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[0], name + ": filmed before the restart, but its client may not know it was stored; a job sent "
                             "again will be filmed again (" + filmed->GetFileName() + ")\r\n");
    EXPECT_EQ(completedQueue.GetCount(), 2);
    EXPECT_EQ(heldQueue.GetCount(), 0);
    EXPECT_FALSE(IsUntold(buffer, note));
    EXPECT_FALSE(IsUntold(buffer, gone));
    log.clear();
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(log.empty());
}

// A page whose file carries an identity is its note's by that alone, wherever it went and
// whatever id or name it took: the registry's counters started again (a told page of the
// same job and staged file holds the id the untold one was given), renumbered under an id
// its note never learnt, put into Save by the operator, kept in the Error folder when a
// queue refused it, or with a note that grew past 4,096 bytes.
TEST_F(UntoldPagesTest, APageIsKnownByItsIdentityWhereverItWent)
{
    const std::string untoldIdentity = "00c0ffee00000001";
    enum class Where { kCountersAgain, kRenumbered, kSave, kErrorFolder, kLongNote };
    const struct {
        const char* what;
        Where where;
    } cases[] = {
        {"counters started again: a told page holds its id", Where::kCountersAgain},
        {"renumbered under an id its note never learnt", Where::kRenumbered},
        {"moved into Save by the operator", Where::kSave},
        {"kept in the Error folder", Where::kErrorFolder},
        {"its note longer than 4,096 bytes", Where::kLongNote},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const fs::path& folder : {buffer, active, held, save, errors})
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.is_regular_file())
                    fs::remove(entry.path());
        log.clear();
        activeChanges = saveChanges = 0;
        const uint32_t id = 0x1234;
        const std::string staged = "j000001p01sk.fax";

        // The told page: the same job name, staged file and (after the counters started
        // again) id, another identity.
        auto told = std::make_unique<Page>(identityFile(active, "j000001p01sk~00001234.fax", "00000000000000aa")
                                               .filename()
                                               .string(),
                                           active.string(), PAGE_STATUS_NEW, id, "", "", 0, -1, nullptr, "");
        const std::string name = told->GetName();
        const std::string toldFile = told->GetFileName();
        ASSERT_GE(activeQueue.InsertPage(-1, told.release(), -1), 0);

        const fs::path folder = c.where == Where::kSave          ? save
                                : c.where == Where::kErrorFolder ? errors
                                : c.where == Where::kRenumbered  ? active
                                                                 : buffer;
        const std::string file = c.where == Where::kRenumbered ? "j000001p01sk~0000beef.fax" : staged;
        const fs::path untold = identityFile(folder, file, untoldIdentity);
        const std::string note = WriteUntoldRow(buffer, name, staged, {}, untoldIdentity);
        ASSERT_TRUE(AddUntoldRowId(buffer, note, id));
        if (c.where == Where::kLongNote) {
            for (uint32_t more = 1; more <= 400; ++more)
                ASSERT_TRUE(AddUntoldRowId(buffer, note, id + more));
            ASSERT_EQ(UntoldRows(buffer).at(0).ids.size(), 401u);
        }
        if (c.where == Where::kSave || c.where == Where::kRenumbered) {
            CPageQueueList& queue = c.where == Where::kSave ? saveQueue : activeQueue;
            ASSERT_GE(queue.InsertPage(-1, makePage(untold), -1), 0);
        }

        EXPECT_EQ(run(), 1);

        const std::vector<std::string> names = heldNames();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(names[0].starts_with(c.where == Where::kRenumbered ? "j000001p01sk~0000beef" : "j000001p01sk.fax"))
            << names[0];
        ASSERT_EQ(activeQueue.GetCount(), 1);
        EXPECT_EQ(std::unique_ptr<Page>(activeQueue.ClonePageAt(0))->GetFileName(), toldFile);
        EXPECT_EQ(saveQueue.GetCount(), 0);
        EXPECT_EQ(saveChanges, c.where == Where::kSave ? 1 : 0);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0].starts_with(name + ": stored before the restart, but its client was not told; put into "
                                              "the Held queue ("))
            << log[0];
        EXPECT_FALSE(IsUntold(buffer, note));
        activeQueue.RemoveAll();
        heldQueue.RemoveAll();
    }
}

// A page filmed in this run while its client was never told is named by the next start from
// its note, whatever became of it since: deleted once on film, or moved into Save. It is
// held no more, and named once.
TEST_F(UntoldPagesTest, APageFilmedWhileItsClientWasNotToldIsNamedWhateverBecameOfIt)
{
    for (const bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "deleted once on film" : "moved into Save");
        log.clear();
        const std::string identity = deleted ? "0000000000000d01" : "0000000000000d02";
        Page* page = makePage(identityFile(buffer, "filmed.fax", identity));
        const std::string name = page->GetName();
        const std::string note = WriteUntoldRow(buffer, name, "filmed.fax", {}, identity);
        ASSERT_TRUE(NoteUntoldPageFilmed(buffer.string(), identity));
        ASSERT_TRUE(NoteUntoldPageFilmed(buffer.string(), identity));  // said once
        if (deleted) {
            ASSERT_EQ(page->DeleteFile(), 1);
            delete page;
        } else {
            ASSERT_TRUE(page->MoveTo(save.string() + "/"));
            ASSERT_GE(saveQueue.InsertPage(-1, page, -1), 0);
        }

        EXPECT_EQ(run(), 0);

        ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
        EXPECT_EQ(log[0], name + ": filmed before the restart, but its client may not know it was stored; a job "
                                 "sent again will be filmed again (filmed.fax)\r\n");
        EXPECT_EQ(heldQueue.GetCount(), 0);
        EXPECT_EQ(saveQueue.GetCount(), deleted ? 0 : 1);
        EXPECT_FALSE(IsUntold(buffer, note));
        log.clear();
        EXPECT_EQ(run(), 0);
        EXPECT_TRUE(log.empty());
    }
}

// A note the start cannot read may name a page yet: it is said and kept, never removed.
TEST_F(UntoldPagesTest, ANoteThatCannotBeReadIsSaidAndKept)
{
    Page* page = queueInActive("waiting.fax");
    const fs::path unread = buffer / (std::string(UNTOLD_NOTE_PREFIX) + "1.1");
    fs::create_directories(unread);

    for (int start = 0; start < 2; ++start) {
        log.clear();
        EXPECT_EQ(run(), 0);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], unread.string() + ": a note of a page whose client may not have been told it was stored "
                                            "cannot be read (no regular file); kept\r\n");
        EXPECT_TRUE(fs::exists(unread));
        ASSERT_EQ(activeQueue.GetCount(), 1);
        EXPECT_EQ(std::unique_ptr<Page>(activeQueue.ClonePageAt(0))->GetPath(), page->GetPath());
    }
}

}  // namespace
}  // namespace vq::shell::test
