/*
 * Runs Page against real files on disk: it encodes one small bitmap as fax, TIFF or PGB, opens the
 * result as a page and checks the values, status and error text the page took from it. The later
 * tests move, copy, renumber and delete the file through the page, then look at the folders
 * themselves, since the page's own path and the disk must agree. A counting token shows who holds
 * a reference to it, and a progress callback shows how far a copy got. The tests at the end use no
 * files and check only path strings and stitch commands.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "output_fixture.h"
#include "platform/com/unknown.h"
#include "shell/base/registry_settings.h"
#include "shell/output/page.h"
#include "shell/output/page_id.h"
#include "shell/output/page_marks.h"

namespace vq::shell::test {
namespace {

using harness::testing::FaxFileOptions;
using harness::testing::make_fax_file;
using harness::testing::make_pgb_file;

// An activity token that counts its references.
class Token : public platform::IUnknown {
public:
    // Offers no other interface and leaves the out pointer unwritten.
    platform::HRESULT QueryInterface(const platform::IID&, void**) override { return 0x80004002; }
    uint32_t AddRef() override { return ++refs; }
    // Only counts and never deletes, so a token can live on the stack and be read after its page
    // is gone.
    uint32_t Release() override { return --refs; }
    // Starts at 1 for the creator's own reference; a page holding the token as well shows as 2.
    uint32_t refs = 1;
};

class PageTest : public OutputTest {
protected:
    void SetUp() override
    {
        OutputTest::SetUp();
        // The header tests expect 200 and 120 back as image width and height, so this size and
        // those checks change together.
        page = make_marked_page(200, 120, 7);
    }
    // Splits the path because Page takes name and folder apart. An id of 0 leaves the page to find
    // its own, from the file name or the counter; any other id is kept. The rest stands for a
    // plain local page: no device, no flags, place -1, no activity token.
    Page open(const fs::path& path, uint32_t id = 0, int status = PAGE_STATUS_NEW)
    {
        return Page(path.filename().string(), path.parent_path().string(), status, id, "", "", 0, -1, nullptr, "");
    }
    // Encodes the fixture's bitmap with fixed header values that FaxPageTakesItsHeader reads back
    // one by one; a value changed here must be changed there.
    std::vector<uint8_t> fax(int32_t compression, const std::string& job = "Fax job")
    {
        FaxFileOptions o;
        o.compression = compression;
        o.jobName = job;
        o.pset = 12;
        o.pageNumber = 2;
        o.numberOfPages = 3;
        o.destinations = {"SiteA", "SiteB"};
        // Index 0 comes back as the left margin and index 2 as the top margin.
        o.margins[0] = 5;
        o.margins[2] = 7;
        return make_fax_file(page, o);
    }

    TestPage page;
};

TEST_F(PageTest, FaxPageTakesItsHeader)
{
    // The header must read the same whatever the compression of the body, so all checks run once
    // for each code.
    for (int32_t compression : {-1, 1000, 2000, 2001}) {
        SCOPED_TRACE(compression);
        // Opened with id 0, the page takes its id from the hex digits after the tilde: 0000002a
        // gives 0x2A.
        const fs::path path = write("Job7.fax~0000002a", fax(compression));
        Page p = open(path);
        EXPECT_EQ(p.GetStatus(), PAGE_STATUS_NEW);
        EXPECT_EQ(p.GetId(), 0x2Au);
        EXPECT_EQ(p.GetFileType(), PAGE_TYPE_FAX);
        EXPECT_EQ(p.GetFileSize(), fs::file_size(path));
        EXPECT_EQ(p.GetName(), "Fax job");
        EXPECT_EQ(p.GetJobID(), "2. Fax job");  // the reader's job name
        EXPECT_EQ(p.GetSetupNumber(), 12);
        EXPECT_EQ(p.GetNumberOfPages(), 3);
        EXPECT_EQ(p.GetCreator(), "tests");
        EXPECT_EQ(p.GetMux(), "mux");
        // tm_year counts from 1900 and tm_yday from 0, so 101 means 2001 and 178 the 179th day of
        // the year.
        EXPECT_EQ(p.GetCreated().tm_year, 101);
        EXPECT_EQ(p.GetCreated().tm_yday, 178);
        EXPECT_EQ(p.m_nImageWidth, 200);
        EXPECT_EQ(p.m_nImageHeight, 120);
        EXPECT_EQ(p.m_nLeftMargin, 5);
        EXPECT_EQ(p.m_nTopMargin, 7);
        EXPECT_DOUBLE_EQ(p.m_dXResolution, 2400.0);
        std::vector<std::string> destinations;
        // The count is returned and the names go into the vector, in the order of the header.
        EXPECT_EQ(p.GetDestinations(destinations), 2);
        EXPECT_EQ(destinations, (std::vector<std::string>{"SiteA", "SiteB"}));
        // Destinations match without regard to case: the header holds "SiteB".
        EXPECT_TRUE(p.HasDestination("siteb"));
        EXPECT_FALSE(p.HasDestination("SiteC"));
        EXPECT_TRUE(p.IsReady());
        fs::remove(path);
    }
}

TEST_F(PageTest, TiffAndPgbPagesTakeTheReadersValues)
{
    // Without a tilde the whole stem is read as hex, so 1A2B becomes id 0x1A2B.
    const fs::path tif = write("1A2B.tif", make_tiff_file(page, "Tiff job"));
    Page t = open(tif);
    EXPECT_EQ(t.GetFileType(), PAGE_TYPE_TIFF);
    EXPECT_EQ(t.GetId(), 0x1A2Bu);
    EXPECT_EQ(t.GetName(), "Tiff job");
    EXPECT_EQ(t.GetCreator(), "Unknown");
    EXPECT_EQ(t.GetMux(), "");
    EXPECT_EQ(t.m_nImageWidth, 200);
    EXPECT_EQ(t.m_nImageHeight, 120);
    std::vector<std::string> none{"x"};
    EXPECT_EQ(t.GetDestinations(none), 0);
    struct stat st {};
    ASSERT_EQ(::stat(tif.c_str(), &st), 0);
    // A TIFF page takes its creation time from the file's modification time, in local time, so the
    // expected value is built the same way.
    std::tm local{};
    localtime_r(&st.st_mtime, &local);
    EXPECT_EQ(t.GetCreated().tm_min, local.tm_min);
    EXPECT_EQ(t.GetLastWriteTime().seconds, static_cast<int64_t>(st.st_mtim.tv_sec));
    EXPECT_EQ(t.GetLastWriteTime().nanoseconds, static_cast<int64_t>(st.st_mtim.tv_nsec));

    const fs::path pgb = write("Plate.pgb", make_pgb_file(page));
    // "Plate" is no hex number, so the id comes from the stored counter: 9 is the last one used
    // and the page gets 10.
    ShellRegSetDWord(FILE_ID_SECTION, "Number", 9);
    Page g = open(pgb);
    EXPECT_EQ(g.GetFileType(), PAGE_TYPE_PGB);
    EXPECT_EQ(g.GetId(), 10u);  // from the counter
    EXPECT_EQ(g.m_nImageWidth, 200);
    EXPECT_FALSE(g.GetName().empty());
    EXPECT_TRUE(g.IsReady());
}

TEST_F(PageTest, AnIdGivenWithTheFileIsKept)
{
    const fs::path path = write("1A2B.tif", make_tiff_file(page));
    // The name alone would give 0x1A2B; the id handed in goes before it.
    EXPECT_EQ(open(path, 0x77).GetId(), 0x77u);
}

TEST_F(PageTest, BadFilesGiveAnUnusableStatusAndAText)
{
    Page missing = open(dir / "missing.fax");
    EXPECT_EQ(missing.GetStatus(), PAGE_STATUS_NOT_FOUND);
    EXPECT_EQ(missing.GetId(), 0u);
    EXPECT_EQ(missing.GetLastErrorCode(), 2u);
    // The text carries the error code as eight hex digits, here 2.
    EXPECT_NE(missing.GetErrorText().find("[0x00000002]"), std::string::npos) << missing.GetErrorText();
    EXPECT_FALSE(missing.IsReady());

    // The file exists and has plenty of bytes, so it is the content of the header that is refused
    // and not the opening of the file.
    std::vector<uint8_t> junk(5000, 'x');
    Page header = open(write("junk.fax", junk));
    EXPECT_EQ(header.GetStatus(), PAGE_STATUS_HEADER_ERROR);
    EXPECT_EQ(header.GetLastErrorCode(), 13u);
    EXPECT_EQ(header.GetErrorText(), "Invalid file format");
    EXPECT_EQ(header.GetStatusText(), "Header error");
    EXPECT_FALSE(header.IsReady());

    // An empty file and two cut short are header errors; a file whose header is complete but names
    // another length is busy instead, as the next test shows.
    for (size_t size : {size_t{0}, size_t{40}, size_t{300}}) {
        auto cut = fax(2000);
        cut.resize(size);
        Page truncated = open(write("cut.fax", cut), 1);
        EXPECT_EQ(truncated.GetStatus(), PAGE_STATUS_HEADER_ERROR) << size;
        EXPECT_FALSE(truncated.IsReady());
    }
}

TEST_F(PageTest, AFaxFileWhoseSizeIsNotItsLengthIsBusy)
{
    auto file = fax(2000);
    // The true length, kept before the size in the header is overwritten; the last step puts it
    // back.
    const uint32_t whole = static_cast<uint32_t>(file.size());
    // Size 0: the header as it is written before the body; another length: a body that is
    // not (or no longer) the one the header was finished for.
    for (const uint32_t size : {uint32_t{0}, whole + 1000, whole - 1}) {
        set_fax_size(file, size);
        const fs::path path = write("Receiving.fax", file);
        Page p = open(path, 5);
        EXPECT_EQ(p.GetStatus(), PAGE_STATUS_FILE_BUSY) << size;
        EXPECT_EQ(p.GetStatusText(), "File busy or file not found");
        EXPECT_FALSE(p.IsReady());
        // A busy page keeps its folder, unlike one with a read error, which loses it so that
        // deleting the page leaves the file alone.
        EXPECT_TRUE(p.HasFolder());
    }

    // The same file with its true size opens as new, which shows that the size alone made it busy.
    set_fax_size(file, whole);
    Page done = open(write("Received.fax", file), 6);
    EXPECT_EQ(done.GetStatus(), PAGE_STATUS_NEW);
    EXPECT_TRUE(done.IsReady());
}

TEST_F(PageTest, AFaxHeaderThatCannotBeReadAgainIsAReadError)
{
    // The reader holds the file open; with no descriptor left for the header's own read,
    // that read fails as a read of a file held elsewhere would.
    const fs::path path = write("Job.fax", fax(2000));
    // The same page once with descriptors to spare: the sanitizers' type checks of this
    // road are then known and need no descriptor of their own.
    EXPECT_EQ(Page(path.filename().string(), dir.string(), PAGE_STATUS_NEW, 8, "", "", 0, -1, nullptr, "").GetStatus(),
              PAGE_STATUS_NEW);
    std::vector<int> filler;
    // Opens descriptors until the process has none left; the cap ends the loop where the limit is
    // very high.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0 && filler.size() < 100000;)
        filler.push_back(fd);
    // errno must be read straight after the loop, before another call can change it. Only EMFILE
    // means that this process ran out; otherwise the test proves nothing and is skipped.
    if (errno != EMFILE || filler.empty()) {
        // Closed before the skip, because GTEST_SKIP returns from the test at once.
        for (int fd : filler)
            ::close(fd);
        GTEST_SKIP() << "descriptors cannot be used up";
    }
    ::close(filler.back());
    // Exactly one descriptor is free now: the reader takes it and the header's own read finds
    // none.
    filler.pop_back();
    Page p(path.filename().string(), dir.string(), PAGE_STATUS_NEW, 8, "", "", 0, -1, nullptr, "");
    // Given back before the checks, so that nothing after this line runs short of descriptors.
    for (int fd : filler)
        ::close(fd);
    EXPECT_EQ(p.GetStatus(), PAGE_STATUS_READ_ERROR);
    EXPECT_EQ(p.GetStatusText(), "Error reading file");
    EXPECT_EQ(p.GetLastErrorCode(), 4u);
    EXPECT_EQ(p.GetErrorText(), "Fax header read error: " + path.string() + " [4]");
    EXPECT_FALSE(p.HasFolder());  // deleting the page leaves the file alone
    EXPECT_EQ(p.GetFileSize(), 0u);
    EXPECT_FALSE(p.IsReady());
    // With no folder there is no file to delete, which counts as success; the file is still there
    // afterwards.
    EXPECT_EQ(p.DeleteFile(), 1);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(PageTest, StatusTextsAndUsability)
{
    struct Case {
        int status;
        const char* text;
        bool unusable;
    };
    // Unusable are 0, 2 and the three file errors from 1000 to 1002. A number outside the list,
    // such as 12 or -1, reads "Status unknown" but stays usable.
    const Case cases[] = {
        {0, "Page not found", true},         {1, "Receiving", false},
        {2, "Received incomplete", true},    {3, "Received", false},
        {4, "Held Queue", false},            {5, "Active Queue", false},
        {6, "Imaging", false},               {7, "Completed Queue", false},
        {8, "Error", false},                 {9, "Save Queue", false},
        {10, "Completed Not Imaged", false}, {11, "Deleted", false},
        {1000, "Header error", true},        {1001, "File busy or file not found", true},
        {1002, "Error reading file", true},  {-1, "Status unknown", false},
        {100, "Status unknown", false},      {12, "Status unknown", false},
    };
    // An empty page starts at -1, and the same value returns after a deletion.
    Page p;
    EXPECT_EQ(p.GetStatus(), -1);
    for (const Case& c : cases) {
        p.SetStatus(c.status);
        EXPECT_EQ(p.GetStatusText(), c.text) << c.status;
        EXPECT_EQ(p.IsUnusable(), c.unusable) << c.status;
    }
    // A note replaces the plain "Error" text of status 8; the table above ran without one.
    p.SetNote("Plate punch failed");
    p.SetStatus(8);
    EXPECT_EQ(p.GetStatusText(), "Plate punch failed");
}

TEST_F(PageTest, StatusTimeChangesOnlyWithTheStatus)
{
    Page p;
    p.SetStatus(5);
    // GetStatusTime gives a reference, so the test plants a time of its own. Two real stamps taken
    // this quickly could be equal and would prove nothing.
    p.GetStatusTime() = 1000;
    p.SetStatus(5);
    EXPECT_EQ(p.GetStatusTime(), 1000);
    p.SetStatus(7);
    EXPECT_NE(p.GetStatusTime(), 1000);
}

TEST_F(PageTest, MovesNeverReplaceAFile)
{
    const fs::path active = mkdir("Active");
    const fs::path held = mkdir("Held");
    // Takes both the plain name with the id and its first numbered variant, so the move has to go
    // on to "!2".
    for (const char* occupied : {"Job7.tif~0000002a", "Job7.tif~0000002a!1"})
        harness::testing::write_file(held / occupied, {1, 2, 3});

    const fs::path path = active / "Job7.tif";
    harness::testing::write_file(path, make_tiff_file(page));
    Page p = open(path, 0x2A);
    // The id suffix is added first and then a counter until a name is free: ~0000002a and
    // ~0000002a!1 are taken, so !2 is used.
    ASSERT_EQ(p.MoveTo(held.string()), 1);
    EXPECT_EQ(p.GetFileName(), "Job7.tif~0000002a!2");
    EXPECT_EQ(p.GetFolder(), held.string());
    EXPECT_EQ(p.GetPath(), (held / "Job7.tif~0000002a!2").string());
    EXPECT_FALSE(fs::exists(path));
    // The occupying files still have their three bytes, so neither was overwritten by the page.
    EXPECT_EQ(fs::file_size(held / "Job7.tif~0000002a"), 3u);
    EXPECT_EQ(fs::file_size(held / "Job7.tif~0000002a!1"), 3u);

    // Into the folder it is in: its name already carries the id, so nothing moves.
    ASSERT_EQ(p.MoveTo(held.string()), 1);
    EXPECT_EQ(p.GetFileName(), "Job7.tif~0000002a!2");
    EXPECT_TRUE(fs::exists(p.GetPath()));

    // A folder that does not exist: the page keeps describing its file.
    const std::string before = p.GetPath();
    // A failed move returns 0 and changes neither the file's place nor the path the page reports.
    EXPECT_EQ(p.MoveTo((dir / "nowhere").string()), 0);
    EXPECT_EQ(p.GetLastErrorCode(), 3u);
    EXPECT_EQ(p.GetPath(), before);
    EXPECT_FALSE(p.GetErrorText().empty());

    // A page that describes no file has nothing to move.
    Page loose;
    EXPECT_EQ(loose.MoveTo(held.string()), 0);
}

// A page's marks, named by its id, follow its file into another folder (under the free name
// it takes there), to a new id, and out with its deletion. What goes is what the page was
// told; a mark on disk it was not told of (its imaging's, which its filing ends) stays behind
// no filed page.
TEST_F(PageTest, MarksFollowTheFileThroughMovesRenumberingAndDeletion)
{
    const fs::path active = mkdir("Active");
    const fs::path held = mkdir("Held");
    // Occupies the first name, so the marks must record the name the file really got, "!1", and
    // not the one first tried.
    harness::testing::write_file(held / "Job7.tif~0000002a", {1, 2, 3});
    const fs::path path = active / "Job7.tif";
    harness::testing::write_file(path, make_tiff_file(page));
    Page p = open(path, 0x2A);
    // The marks are written to disk and also told to the page with SetMarks; the page carries
    // along only what it was told.
    ASSERT_TRUE(WritePageMarks(path.string(), {FilmMark::kMayBeOnFilm, UntoldMark::kNotTold, 0x2A}));
    p.SetMarks({FilmMark::kMayBeOnFilm, UntoldMark::kNotTold, 0x2A});
    // Lists every marks file of a folder as its own name, a space and the page file it belongs to,
    // so one comparison covers the number of files, their ids and their owners.
    auto files = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const MarksFile& file : ReadMarksFilesIn(folder.string()))
            names.push_back(fs::path(file.path).filename().string() + " " + file.fileName);
        return names;
    };

    ASSERT_EQ(p.MoveTo(held.string()), 1);
    EXPECT_EQ(p.GetFileName(), "Job7.tif~0000002a!1");
    EXPECT_TRUE(files(active).empty());
    EXPECT_EQ(files(held), std::vector<std::string>{".0000002A.marks Job7.tif~0000002a!1"});
    EXPECT_EQ(ReadPageMarks(p.GetPath(), 0x2A), (PageMarks{FilmMark::kMayBeOnFilm, UntoldMark::kNotTold, 0x2A}));

    // The marks file is named by the id in eight hex digits, so a new id needs a new file. The
    // exact list also fails if the one for 2A stays behind.
    ASSERT_TRUE(p.Renumber(0x2B));
    EXPECT_EQ(files(held), std::vector<std::string>{".0000002B.marks " + p.GetFileName()});
    EXPECT_EQ(ReadPageMarks(p.GetPath(), 0x2B), (PageMarks{FilmMark::kMayBeOnFilm, UntoldMark::kNotTold, 0x2B}));

    // Another page's marks under an id are not this page's to take or remove.
    ASSERT_TRUE(WritePageMarks((active / "other.tif").string(), {FilmMark::kFilmBegun, UntoldMark::kNone, 0x2B}));
    // The marks found under 2B name other.tif, so this page reads empty marks.
    EXPECT_EQ(ReadPageMarks((active / "Job7.tif").string(), 0x2B), PageMarks{});
    // Having nothing of its own to remove counts as success, and the other page's file stays.
    EXPECT_TRUE(RemovePageMarks((active / "Job7.tif").string(), 0x2B));
    EXPECT_EQ(files(active), std::vector<std::string>{".0000002B.marks other.tif"});

    ASSERT_EQ(p.DeleteFile(), 1);
    EXPECT_TRUE(files(held).empty());

    // Filed with nothing to tell: the mark of its imaging goes before the file moves.
    const fs::path filed = active / "Filed.tif";
    harness::testing::write_file(filed, make_tiff_file(page));
    Page f = open(filed, 0x2C);
    ASSERT_TRUE(WritePageMarks(filed.string(), {FilmMark::kFilmBegun, UntoldMark::kNone, 0x2C}));
    ASSERT_EQ(f.MoveTo(held.string()), 1);
    EXPECT_TRUE(files(held).empty());
    EXPECT_EQ(files(active), std::vector<std::string>{".0000002B.marks other.tif"});
}

TEST_F(PageTest, MoveToItsOwnPathSucceedsWithoutAMove)
{
    const fs::path path = write("Job7.tif~0000002a", make_tiff_file(page));
    Page p = open(path, 0x2A);
    // The name already ends in the id, so the target is the page's own path. Were its own file
    // taken for an occupant, the page would be renamed to "!1".
    ASSERT_EQ(p.MoveTo(dir.string()), 1);
    EXPECT_EQ(p.GetPath(), path.string());
    EXPECT_TRUE(fs::exists(path));
}

// What the copy callback shares with its test; it has to outlive the CopyTo call that gets its
// address.
struct CopyProgress {
    // May be null: the callback then only counts.
    std::atomic<int>* cancel;
    // Number of copied bytes from which the callback asks for the cancel.
    uint64_t cancelAt;
    int calls = 0;
    uint64_t lastTotal = 0;
};

// Asks for the cancel through the flag alone and always returns PROGRESS_CONTINUE, so a copy that
// stops did so because it looked at the flag.
uint32_t copy_progress(uint64_t total, uint64_t copied, void* context)
{
    auto* c = static_cast<CopyProgress*>(context);
    ++c->calls;
    c->lastTotal = total;
    if (c->cancel && copied >= c->cancelAt)
        c->cancel->store(1);
    return PROGRESS_CONTINUE;
}

TEST_F(PageTest, CopyTakesTheCopyAsThePagesFile)
{
    const fs::path out = mkdir("Out");
    const fs::path path = write("Job7.fax", fax(2000));
    Page p = open(path, 0x2A);
    std::atomic<int> cancel{0};
    CopyProgress progress{nullptr, 0};
    harness::testing::write_file(out / "Job7.fax~0000002a", {9});
    // CopyTo returns 0 for success and an error code otherwise, the reverse of MoveTo, where 1 is
    // success.
    ASSERT_EQ(p.CopyTo(out.string(), cancel, &copy_progress, &progress), 0u);
    // The page now describes the copy, under the next free name because the first was taken, while
    // the original stays where it was.
    EXPECT_EQ(p.GetPath(), (out / "Job7.fax~0000002a!1").string());
    EXPECT_EQ(harness::testing::read_file(p.GetPath()), harness::testing::read_file(path));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_GE(progress.calls, 2);
    EXPECT_EQ(progress.lastTotal, fs::file_size(path));
}

TEST_F(PageTest, ACopyCancelledHalfWayLeavesNothing)
{
    const fs::path out = mkdir("Out");
    // Opened while the file is still a proper fax; the filler bytes written next are no header.
    Page q = open(write("Job7.fax", fax(-1)), 0x2A);
    // The page's file grows to several blocks of the copy, so that the cancel lands
    // between two: copying reads no header.
    harness::testing::write_file(q.GetPath(), std::vector<uint8_t>(5 << 20, 0x5A));
    std::atomic<int> cancel{0};
    // 5 << 20 is 5242880 bytes, so the cancel is asked for once 2621440 of them are copied.
    CopyProgress progress{&cancel, (5u << 20) / 2};
    const std::string before = q.GetPath();
    EXPECT_EQ(q.CopyTo(out.string(), cancel, &copy_progress, &progress), ERROR_REQUEST_ABORTED);
    EXPECT_EQ(q.GetLastErrorCode(), ERROR_REQUEST_ABORTED);
    EXPECT_EQ(q.GetPath(), before);
    // The part already written must be gone, not left behind as a short page.
    EXPECT_TRUE(fs::is_empty(out));
    // More than one call shows that the copy was under way and not refused at the start.
    EXPECT_GT(progress.calls, 1);
}

TEST_F(PageTest, DeleteCountsAMissingFileAsDeleted)
{
    const fs::path path = write("Job7.tif", make_tiff_file(page));
    Page p = open(path, 0x2A);
    // A read-only file must still go: on POSIX, removing it needs write permission on the folder,
    // not on the file.
    fs::permissions(path, fs::perms::owner_read);
    ASSERT_EQ(p.DeleteFile(), 1);
    EXPECT_FALSE(fs::exists(path));
    // A deletion empties the page, so it no longer names a file or an id.
    EXPECT_EQ(p.GetStatus(), -1);
    EXPECT_EQ(p.GetId(), 0u);
    EXPECT_EQ(p.GetPath(), "");

    Page gone = open(write("Gone.tif", make_tiff_file(page)), 3);
    // Removed behind the page's back; the file is gone as wanted, so DeleteFile still reports
    // success.
    fs::remove(gone.GetPath());
    EXPECT_EQ(gone.DeleteFile(), 1);

    // A folder that refuses: the page stays as it was.
    const fs::path locked = mkdir("Locked");
    harness::testing::write_file(locked / "Kept.tif", make_tiff_file(page));
    Page kept = open(locked / "Kept.tif", 4);
    // Without write permission on the folder the file in it cannot be removed.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // Root passes over folder permissions, so the refusal can be checked only for other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(kept.DeleteFile(), 0);
        EXPECT_EQ(kept.GetLastErrorCode(), 5u);
        EXPECT_EQ(kept.GetId(), 4u);
    }
    // Restored so that the folder can be cleaned up afterwards.
    fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(PageTest, APageWithoutFolderDeletesNoFile)
{
    const fs::path path = write("Job7.tif", make_tiff_file(page));
    // The name is that of a real file but the folder is empty: DeleteFile answers 1 and only
    // empties the page.
    Page p(path.filename().string(), "", 100, 9, "", "", 0, -1, nullptr, "");
    EXPECT_FALSE(p.HasFolder());
    EXPECT_EQ(p.DeleteFile(), 1);
    EXPECT_EQ(p.GetStatus(), -1);
}

TEST_F(PageTest, SameJobAndSeparation)
{
    Page p;
    // GetImage gives a const reference; the cast lets the test set job values without a file that
    // carries them.
    harness::CAPageImage& image = const_cast<harness::CAPageImage&>(p.GetImage());
    image.SetJobNumber(7);
    image.SetJobName("Report (1)");
    image.SetColorName("Cyan");
    // Pages belong to one job if the numbers agree and the names agree up to the "(": "Report (1)"
    // and "Report (2)" share "Report ", but "Reports (2)" does not.
    EXPECT_TRUE(p.IsSameJob(7, "Report (1)"));
    EXPECT_TRUE(p.IsSameJob(7, "Report (2)"));
    EXPECT_FALSE(p.IsSameJob(8, "Report (1)"));
    EXPECT_FALSE(p.IsSameJob(7, "Reports (2)"));
    EXPECT_FALSE(p.IsSameJob(7, "Other"));
    image.SetJobName("(1)");
    EXPECT_FALSE(p.IsSameJob(7, "(2)"));  // the "(" must not be first

    image.SetJobName("Report (1)");
    EXPECT_TRUE(p.IsSeparation("Report (1)", 1));
    // A separation is found by its exact name, case included.
    EXPECT_FALSE(p.IsSeparation("report (1)", 1));
    EXPECT_FALSE(p.IsSeparation("Report (1)", 0));
    EXPECT_EQ(p.GetColorName(), "Cyan");
}

TEST_F(PageTest, RemotePagesAndCopiesWithoutTheirToken)
{
    const fs::path path = write("Job7.tif", make_tiff_file(page, "Remote"));
    // Declared outside the block, so that the count can still be read after the page is destroyed.
    Token token;
    {
        // The page takes a reference of its own, from 1 to 2.
        Page p(path.filename().string(), dir.string(), 100, 3, "Dev", "PSet  1", 0x20, 2, &token, "<x/>");
        EXPECT_EQ(token.refs, 2u);
        EXPECT_EQ(p.GetJobID(), "Remote");
        // The names of this page's job compare without case.
        EXPECT_TRUE(p.IsSameJob(0, "REMOTE"));
        EXPECT_FALSE(p.IsSameJob(0, "Other"));
        EXPECT_EQ(p.GetFlags(), 0x20);
        EXPECT_EQ(p.GetPlaceInJob(), 2);
        EXPECT_EQ(p.GetDevice(), "Dev");
        EXPECT_EQ(p.GetStitchCommand(), "<x/>");

        // The getter adds a reference for the caller, who must release it: 2 goes to 3 and back to
        // 2.
        platform::IUnknown* held = p.GetActivityToken();
        EXPECT_EQ(held, &token);
        EXPECT_EQ(token.refs, 3u);
        held->Release();

        // The caller owns the clone. Clones, assigned pages and sub pages take the page's values
        // but not its token.
        std::unique_ptr<Page> clone(p.Clone());
        EXPECT_EQ(clone->GetActivityToken(), nullptr);
        EXPECT_EQ(clone->GetPath(), p.GetPath());
        EXPECT_EQ(clone->GetId(), 3u);
        Page assigned;
        assigned = p;
        EXPECT_EQ(assigned.GetActivityToken(), nullptr);
        Page sub;
        // A plain page is its own single sub page at index 0; another index gives an empty page.
        EXPECT_EQ(p.GetSubPage(&sub, 0), &sub);
        EXPECT_EQ(sub.GetPath(), p.GetPath());
        EXPECT_EQ(sub.GetActivityToken(), nullptr);
        p.GetSubPage(&sub, 1);
        EXPECT_EQ(sub.GetPath(), "");
        EXPECT_EQ(p.SubPageCount(), 1);
        // None of the copies touched the count.
        EXPECT_EQ(token.refs, 2u);
        // Reset gives the reference back, 2 to 1. The destructor must not release it again, which
        // the check after the block proves.
        p.Reset();
        EXPECT_EQ(token.refs, 1u);
        EXPECT_EQ(p.GetPlaceInJob(), -1);
    }
    EXPECT_EQ(token.refs, 1u);
}

TEST(PagePaths, JoinAndSplit)
{
    // The path helpers use only their arguments here, so an empty page will do.
    Page p;
    EXPECT_EQ(p.JoinPath("", "a.tif"), "a.tif");
    EXPECT_EQ(p.JoinPath("/buf", "a.tif"), "/buf/a.tif");
    EXPECT_EQ(p.JoinPath("/buf/", "a.tif"), "/buf/a.tif");
    std::string folder;
    std::string name;
    p.SplitPath("/buf/Active/a.tif", folder, name);
    EXPECT_EQ(folder, "/buf/Active");
    EXPECT_EQ(name, "a.tif");
    // Both kinds of slash separate, and the split is at the last of either: the mixed folder is
    // kept as written.
    p.SplitPath("C:\\buf/x\\a.tif", folder, name);
    EXPECT_EQ(folder, "C:\\buf/x");
    EXPECT_EQ(name, "a.tif");
    p.SplitPath("a.tif", folder, name);
    EXPECT_EQ(folder, "");
    EXPECT_EQ(name, "a.tif");
    EXPECT_EQ(p.AddIdSuffix("a.tif", 0x2A), "a.tif~0000002a");
    // A name that already ends in this id is left alone; one that ends in another id keeps it and
    // gets the new one behind.
    EXPECT_EQ(p.AddIdSuffix("a.tif~0000002a", 0x2A), "a.tif~0000002a");
    EXPECT_EQ(p.AddIdSuffix("a.tif~0000002b", 0x2A), "a.tif~0000002b~0000002a");
    // Within 255 bytes: the stem gives up its end, never part of a character.
    std::string twoByte = "x";
    // With the "x" this makes a stem of 251 bytes in which each two-byte character starts at an
    // odd offset.
    for (int i = 0; i < 125; ++i)
        twoByte.append("\xC3\xA9");
    // The extension (4) and the suffix (9) leave 242 bytes for the stem. That would split a
    // character, so it ends at 241, the "x" and 120 whole characters.
    EXPECT_EQ(p.AddIdSuffix(twoByte + ".tif", 0x2A), twoByte.substr(0, 241).append(".tif~0000002a"));
    // No extension here: 255 less the 9 bytes of the suffix leaves 246.
    EXPECT_EQ(p.AddIdSuffix(std::string(250, 'n'), 0x2A), std::string(246, 'n').append("~0000002a"));
    EXPECT_STREQ(p.GetRuntimeClass()->className, "Page");
    EXPECT_EQ(p.GetRuntimeClass()->schema, 1u);
    // createObject hands over a new page that the caller must delete.
    std::unique_ptr<Page> made(p.GetRuntimeClass()->createObject());
    EXPECT_EQ(made->GetStatus(), -1);
}

TEST(PageStitch, CompletesTheCommandWithBothPaths)
{
    Page p;
    const std::string command =
        "<Stitch Operation=\"DoubleBurn\"><Component Path=\"x\"/><Component/><Result/></Stitch>";
    // The source path goes to the component that has none, while the one with Path "x" keeps it;
    // the output path goes to Result.
    const std::string done = p.CompleteStitchCommand(command, "/src.tif", "/out.tif");
    EXPECT_NE(done.find("<Component Path=\"/src.tif\""), std::string::npos) << done;
    EXPECT_NE(done.find("<Component Path=\"x\""), std::string::npos) << done;
    EXPECT_NE(done.find("<Result Path=\"/out.tif\""), std::string::npos) << done;
    // An operation it does not complete gives an empty string, and so does text that is not XML.
    EXPECT_EQ(p.CompleteStitchCommand("<Stitch Operation=\"Other\"/>", "a", "b"), "");
    EXPECT_EQ(p.CompleteStitchCommand("<not xml", "a", "b"), "");
}

}  // namespace
}  // namespace vq::shell::test
