/*
 * Tests how a buffer root becomes a tree of queue folders and how the page files found there reach
 * the queues. The plain tests check naming, path, compression and disk space rules alone; most
 * fixture tests lay out files under a root, run CBufferDirectory::Open and compare the disk, the
 * queues and what the host was told. The fixture is itself that host, so its lists of messages,
 * questions and log lines are the record. The files must be in place before Open, because the
 * checks look at what that one call did.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "queue_fixture.h"
#include "platform/staged_file.h"
#include "shell/base/registry_settings.h"
#include "shell/output/buffer_directory.h"
#include "shell/output/output_strings.h"

namespace vq::shell::test {
namespace {

TEST(QueueFolderNameTest, CaptionsBecomeFolderNames)
{
    // The text counts up to the first tab or line break, ampersands and spaces are dropped, and a
    // slash is added even to nothing. So "Mis c &&" gives "Misc/", while a caption that starts
    // with a tab leaves just "/".
    const struct {
        const char* caption;
        const char* folder;
    } cases[] = {
        {"&Active", "Active/"},  {"&Save", "Save/"},           {"&Active\tCtrl+A", "Active/"},
        {"Held\r\nx", "Held/"},  {"Mis c &&", "Misc/"},         {"", "/"},
        {"\tActive", "/"},       {"Rotate", "Rotate/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QueueFolderName(c.caption), c.folder) << c.caption;
}

TEST(BufferFoldersTest, DerivedFromTheCaptions)
{
    // The root comes without a closing slash and must get one before the names are joined to it.
    // The archive folder is named by its caption, Save, and not by its field.
    const BufferFolders folders = DeriveBufferFolders("/srv/pb", BufferCaptions::Default());
    EXPECT_EQ(folders.root, "/srv/pb/");
    EXPECT_EQ(folders.active, "/srv/pb/Active/");
    EXPECT_EQ(folders.held, "/srv/pb/Held/");
    EXPECT_EQ(folders.completed, "/srv/pb/Completed/");
    EXPECT_EQ(folders.archive, "/srv/pb/Save/");
    EXPECT_EQ(folders.misc, "/srv/pb/Misc/");
    EXPECT_EQ(folders.rotate, "/srv/pb/Rotate/");
    EXPECT_EQ(folders.error, "/srv/pb/Error/");
}

TEST(FaxCompressionTest, OnlyTheOutputRoadsCompressionsAreAccepted)
{
    // The refused values below include the direct neighbours 1001, 1999, 2004, 2999 and 3001, so a
    // plain range test from 1000 to 3000 would not pass. Of the negative numbers -1 is accepted,
    // but 0 is not.
    for (int accepted : {1000, -1, 2000, 2001, 2002, 2003, 3000})
        EXPECT_TRUE(IsAcceptedFaxCompression(accepted)) << accepted;
    for (int refused : {0, 1, 1001, 1999, 2004, 2999, 3001})
        EXPECT_FALSE(IsAcceptedFaxCompression(refused)) << refused;
}

// Serves as the host that the buffer directory calls back, so a test passes *this and then reads
// the members below.
class BufferDirectoryTest : public QueueTest, public BufferDirectoryHost {
protected:
    void SetUp() override
    {
        QueueTest::SetUp();
        ::setenv("VQ_DATA_ROOT", (dir / "data").c_str(), 1);
        queues[QUEUE_ACTIVE].Init(QUEUE_ACTIVE, 1, IDS_QUEUE_ACTIVE, PAGE_STATUS_ACTIVE, 123, true);
        queues[QUEUE_HELD].Init(QUEUE_HELD, 2, IDS_QUEUE_HELD, PAGE_STATUS_HELD, 123, true);
        queues[QUEUE_IMAGING].Init(QUEUE_IMAGING, 3, IDS_QUEUE_IMAGING, PAGE_STATUS_IMAGING, 0, false);
        queues[QUEUE_COMPLETED].Init(QUEUE_COMPLETED, 4, IDS_QUEUE_COMPLETED, PAGE_STATUS_COMPLETED, 127, true);
        queues[QUEUE_ARCHIVE].Init(QUEUE_ARCHIVE, 5, IDS_QUEUE_SAVE, PAGE_STATUS_SAVE, 127, true);
        root = dir / "Buffer";
    }
    void TearDown() override
    {
        // The queues are emptied while the base fixture still stands; its own TearDown comes last,
        // in the reverse of the order in SetUp.
        for (CPageQueueList& queue : queues) {
            queue.SetOwner(nullptr);
            queue.RemoveAll();
        }
        ::unsetenv("VQ_DATA_ROOT");
        QueueTest::TearDown();
    }

    // Pointers into the fixture's own array, so the queues a test inspects are the very ones that
    // Open fills.
    std::array<CPageQueueList*, 5> pointers()
    {
        return {&queues[0], &queues[1], &queues[2], &queues[3], &queues[4]};
    }

    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    // The caller receives a bare pointer and has to pass it on or delete it. A page that is not
    // ready is deleted here and reported as null, so no half-built page reaches a queue.
    Page* CreatePage(const std::string& fileName, const std::string& folder, const PageRecord& record) override
    {
        auto* page = new Page(fileName, folder, PAGE_STATUS_NEW, record.PageId, record.Device, record.Setup,
                              record.Flags, record.PlaceInJob, nullptr, "");
        if (!page->IsReady()) {
            delete page;
            return nullptr;
        }
        return page;
    }
    // Takes the page over whatever the outcome: a negative index means the queue refused it, and
    // then it is deleted here. A caller must not touch the page after false.
    bool AppendPage(int queueIndex, Page* page) override
    {
        if (queues[queueIndex].InsertPage(-1, page) >= 0)
            return true;
        delete page;
        return false;
    }
    void SetQueueNotify(int, bool) override {}
    // Counts per queue, so a queue loaded twice would show as 2 and one never loaded would have no
    // entry at all.
    void QueueLoaded(int queueIndex) override { ++loaded[queueIndex]; }
    void SaveQueueList(int queueIndex) override { queues[queueIndex].SaveList(); }
    bool HasWindow() override { return window; }
    // Agrees at once and keeps the number it was asked about, so a test can check both that the
    // question came and its count.
    bool ConfirmActivePages(int activeCount) override
    {
        questions.push_back(activeCount);
        return true;
    }
    void Log(const std::string& line) override { logged.push_back(line); }

    std::array<CPageQueueList, 5> queues;
    fs::path root;
    std::vector<std::string> messages;
    std::vector<int> questions;
    std::vector<std::string> logged;
    std::map<int, int> loaded;
    bool window = true;
};

TEST_F(BufferDirectoryTest, MakesTheTreeAndLoadsEveryQueue)
{
    fs::create_directories(root / "Held");
    pageFile(root / "Held", "held1.fax");
    pageFile(root / "Active" / "..", "stray.fax");  // the buffer root itself is no queue
    fs::create_directories(root / "Active");
    pageFile(root / "Active", "a1.fax");
    pageFile(root / "Active", "a2.fax");

    CBufferDirectory buffer(pointers(), *this, nullptr);
    const BufferFolders folders = buffer.Open(root.string());

    for (const std::string& folder : {folders.active, folders.held, folders.completed, folders.archive,
                                      folders.misc, folders.rotate, folders.error})
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    // Open also sets the rotation folder that GetRotationFolder returns, which is state outside
    // the buffer object.
    EXPECT_EQ(GetRotationFolder(), folders.rotate);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(queues[QUEUE_ACTIVE].GetCount(), 2);
    EXPECT_EQ(queues[QUEUE_HELD].GetCount(), 1);
    EXPECT_EQ(queues[QUEUE_COMPLETED].GetCount(), 0);
    // One question for the two pages in Active; the page in Held is not counted.
    EXPECT_EQ(questions, std::vector<int>{2});
    // Completed and Archive are reported as loaded although they hold no pages. The imaging queue
    // has no entry, as it has no folder among the seven above.
    EXPECT_EQ(loaded, (std::map<int, int>{{QUEUE_ACTIVE, 1}, {QUEUE_HELD, 1}, {QUEUE_COMPLETED, 1},
                                          {QUEUE_ARCHIVE, 1}}));
}

TEST_F(BufferDirectoryTest, ThePageBeingImagedIsNotLoadedTwice)
{
    fs::create_directories(root / "Active");
    const fs::path imaging = pageFile(root / "Active", "imaging.fax");
    pageFile(root / "Active", "next.fax");
    Page* page = makePage(imaging);
    // The imaging queue is pointed at Active, because the file of the page being imaged lies
    // there. Open then finds two files in that folder and must queue only next.fax.
    queues[QUEUE_IMAGING].SetFolder((root / "Active").string() + "/", nullptr);
    ASSERT_GE(queues[QUEUE_IMAGING].InsertPage(-1, page), 0);

    CBufferDirectory buffer(pointers(), *this, nullptr);
    buffer.Open(root.string());

    ASSERT_EQ(queues[QUEUE_ACTIVE].GetCount(), 1);
    EXPECT_EQ(queues[QUEUE_ACTIVE].GetFileNameAt(0), "next.fax");
    EXPECT_EQ(queues[QUEUE_IMAGING].GetCount(), 1);
}

// A move's copy that no note names, as a kill before its note or a power cut that lost the
// note's entry leaves it: where its page has a file of its own the copy goes and the move is
// said undone, naming the page; where it is the page's only file, a start keeps it, in its
// queue when it lies in a queue's folder, else in Error, and says so.
TEST_F(BufferDirectoryTest, AMovesLonelyCopyIsKeptWhenItIsThePagesOnlyFile)
{
    // Each row sets exactly one of keptAs and undone. The loop chooses its branch by keptAs alone
    // and then builds a string from undone, so a row with both null would hand std::string a null
    // pointer.
    const struct {
        const char* name;
        const char* copyFolder;
        const char* otherFile;  // "Folder/name" of another file of the page, or null
        const char* keptAs;     // "Folder/name" the copy takes, or null when it goes
        int queue;              // the queue that loads it, or -1
        const char* undone;     // the line of the move undone, the buffer folder as "ROOT/"
    } rows[] = {
        {"in Held, the page's only file", "Held", nullptr, "Held/page.fax~0000002a", QUEUE_HELD, nullptr},
        {"in Active, its name taken by another page", "Active", "Active/page.fax~0000002a!1", nullptr, -1,
         "Queue job: its move to Active was not finished before the restart; it stays in Active\r\n"},
        {"in Active, its source in the buffer folder", "Active", "page.fax", nullptr, -1,
         "Queue job: its move to Active was not finished before the restart; it stays in ROOT/\r\n"},
        {"in Held, its source in Active", "Held", "Active/page.fax~0000002a", nullptr, -1,
         "Queue job: its move to Held was not finished before the restart; it stays in Active\r\n"},
        {"in Completed, its name taken by another page's file", "Completed", "Completed/page.fax~0000002a",
         nullptr, -1, "Queue job: its move to Completed was not finished before the restart; it stays in Completed\r\n"},
        {"in Misc, the page's only file", "Misc", nullptr, "Error/page.fax~0000002a", -1, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows share one root and one set of queues. Without this clearing, a file left by the
        // row before would count as another file of the page and turn a kept copy into an undone
        // move.
        fs::remove_all(root);
        logged.clear();
        for (CPageQueueList& queue : queues)
            queue.RemoveAll();
        fs::create_directories(root / row.copyFolder);
        // The copy's name is made by the same function for the target path with the suffix
        // ".moving", so the test does not spell out the scheme; only its file name is used, in the
        // row's folder.
        const std::string copyName =
            fs::path(platform::writer_name((root / row.copyFolder / "page.fax~0000002a").string(), ".moving"))
                .filename()
                .string();
        const fs::path copy = pageFile(root / row.copyFolder, copyName);
        if (row.otherFile) {
            // For "page.fax" the parent is the buffer root itself, so this also covers the row
            // whose source lies outside the queue folders.
            fs::create_directories((root / row.otherFile).parent_path());
            pageFile((root / row.otherFile).parent_path(), fs::path(row.otherFile).filename().string());
        }

        CBufferDirectory buffer(pointers(), *this, nullptr);
        buffer.Open(root.string());

        // Holds for both outcomes: the copy is either deleted or renamed to the name in keptAs.
        EXPECT_FALSE(fs::exists(copy));
        if (!row.keptAs) {
            std::string undone = row.undone;
            // Only the four letters are replaced; the slash after them stays, so "ROOT/" becomes
            // the real root with its closing slash.
            if (const size_t at = undone.find("ROOT"); at != std::string::npos)
                undone.replace(at, 4, root.string());
            EXPECT_EQ(logged, std::vector<std::string>{undone});
            continue;
        }
        const fs::path kept = root / row.keptAs;
        EXPECT_TRUE(fs::exists(kept));
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0], "page.fax~0000002a: its move was cut short before the restart, with no other file of its "
                             "page left; kept as " + kept.string() + "\r\n");
        if (row.queue >= 0) {
            ASSERT_EQ(queues[row.queue].GetCount(), 1);
            EXPECT_EQ(queues[row.queue].GetFileNameAt(0), kept.filename().string());
        }
    }
}

// A move across file systems cut short before its copy took its name: the start undoes it,
// the page stays where it was, and the log says so, naming the page and both queues, whether
// its note was whole or cut short as it was written.
TEST_F(BufferDirectoryTest, AMoveAStartUndoesIsSaid)
{
    const struct {
        const char* name;
        size_t noteLength;  // of the note's text; 0 for all of it
    } rows[] = {{"its note whole", 0}, {"its note cut short", 9}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root);
        logged.clear();
        for (CPageQueueList& queue : queues)
            queue.RemoveAll();
        fs::create_directories(root / "Active");
        fs::create_directories(root / "Held");
        const fs::path source = pageFile(root / "Active", "page.fax~0000002a");
        const fs::path target = root / "Held" / "page.fax~0000002a";
        const std::string copyName = fs::path(platform::writer_name(target.string(), ".moving")).filename().string();
        const fs::path copy = pageFile(root / "Held", copyName);
        // Its note names a copy that never took its name: no file has that node at the target.
        std::string note = source.string() + '\0' + target.string() + '\0' + "1" + '\0';
        // Nine bytes end inside the source path, so a cut note names neither the target nor the
        // node, and the log line has to come out the same without them.
        if (row.noteLength)
            note.resize(row.noteLength);
        // The note shares the copy's name with another ending: the 7 characters of ".moving" are
        // taken off and ".move" is put on. The stream below is a temporary, so the note is written
        // out and closed before Open reads it.
        const fs::path notePath = root / "Held" / (copyName.substr(0, copyName.size() - 7) + ".move");
        std::ofstream(notePath, std::ios::binary) << note;

        CBufferDirectory buffer(pointers(), *this, nullptr);
        buffer.Open(root.string());

        EXPECT_TRUE(fs::exists(source));
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_FALSE(fs::exists(notePath));
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(logged, (std::vector<std::string>{
                              "Queue job: its move to Held was not finished before the restart; it stays in "
                              "Active\r\n"}));
        ASSERT_EQ(queues[QUEUE_ACTIVE].GetCount(), 1);
        EXPECT_EQ(queues[QUEUE_ACTIVE].GetFileNameAt(0), "page.fax~0000002a");
    }
}

TEST_F(BufferDirectoryTest, UnacceptedFaxCompressionGoesToMisc)
{
    fs::create_directories(root / "Active");
    std::vector<uint8_t> odd = small_fax_page();
    // The first 4096 bytes are copied into a string just to search them; the change itself is made
    // in the page's own bytes at the same offset.
    std::string header(odd.begin(), odd.begin() + 4096);
    const size_t at = header.find(" /Compression 2000");
    ASSERT_NE(at, std::string::npos);
    // Both texts are 18 characters long, so the value changes without moving any byte that follows
    // it.
    std::memcpy(odd.data() + at, " /Compression 1001", 18);
    harness::testing::write_file(root / "Active" / "odd.fax", odd);
    pageFile(root / "Active", "good.fax");

    CBufferDirectory buffer(pointers(), *this, nullptr);
    const BufferFolders folders = buffer.Open(root.string());

    ASSERT_EQ(queues[QUEUE_ACTIVE].GetCount(), 1);
    EXPECT_EQ(queues[QUEUE_ACTIVE].GetFileNameAt(0), "good.fax");
    EXPECT_FALSE(fs::exists(root / "Active" / "odd.fax"));
    int inMisc = 0;
    // Only the start of the name is compared, which leaves open what name the file takes in Misc.
    for (const auto& entry : fs::directory_iterator(folders.misc))
        inMisc += entry.path().filename().string().starts_with("odd") ? 1 : 0;
    EXPECT_EQ(inMisc, 1);
}

TEST_F(BufferDirectoryTest, NoWindowNoQuestionAndFailedFoldersAreReported)
{
    window = false;
    fs::create_directories(root);
    // A plain file under the folder's name makes its creation fail, which is the failure this test
    // needs.
    std::ofstream(root / "Misc") << "a file where the folder belongs";
    CBufferDirectory buffer(pointers(), *this, nullptr);
    buffer.Open(root.string());
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(messages, std::vector<std::string>{"Unable to create Misc page directory."});
    EXPECT_TRUE(fs::is_directory(root / "Error"));  // later folders are still made
}

TEST_F(BufferDirectoryTest, ConfiguredDirectoryComesFromTheFileBeforeTheRegistry)
{
    ASSERT_EQ(ShellRegSetString(nullptr, "Buffer Queue Directory", "/srv/registry"), 1);
    const fs::path config = dir / "Shell.cfg";
    // Shell.cfg does not exist yet, so the registry value is returned. Once the file is written
    // below, the default comes back although it has no directory entry: the file's presence
    // decides, and the registry is no longer asked.
    EXPECT_EQ(ReadBufferQueueDirectory(config.c_str()), "/srv/registry");
    std::ofstream(config) << "%\r\n% Created by KRT VAV3 Shell - DO NOT MODIFY\r\n%\r\n/Shell << /LogNameMode 2 >>\r\n";
    EXPECT_EQ(ReadBufferQueueDirectory(config.c_str()), ".\\PageBuff\\");

    // A relative Windows path is placed under VQ_DATA_ROOT, which SetUp points at dir / "data",
    // and its backslashes become slashes.
    EXPECT_EQ(ResolveBufferFolder(".\\PageBuff\\"), (dir / "data" / "PageBuff").string() + "/");
    EXPECT_EQ(ResolveBufferFolder("/srv/pages"), "/srv/pages/");
    // A name of 300 characters has to come through whole, with only the closing backslash turned
    // into a slash.
    const std::string longName(300, 'x');
    EXPECT_EQ(ResolveBufferFolder("/srv/" + longName + "\\"), "/srv/" + longName + "/");
}

TEST(FreeDiskSpaceTest, StatvfsOrZero)
{
    EXPECT_GT(GetFreeDiskSpace(fs::temp_directory_path().string()), 0u);
    // A path that cannot be looked up gives 0, so a caller cannot tell that failure from a full
    // disk by the result.
    EXPECT_EQ(GetFreeDiskSpace("/no/such/folder/at/all"), 0u);
}

}  // namespace
}  // namespace vq::shell::test
