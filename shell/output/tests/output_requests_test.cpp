// The output monitor's answers to remote clients over a populated page buffer: the codes it
// takes, page state, the band map of a page still arriving, header text and its
// capacities, id lists, names, moves and deletes; the text replies read back by
// Ghostscript.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "monitor_fixture.h"
#include "platform/tests/peer_tool.h"
#include "shell/base/registry_settings.h"
#include "shell/output/monitor_folder.h"
#include "shell/output/output_replies.h"
#include "shell/output/page_intake.h"

namespace vq::shell::test {
namespace {

using Ids_ = std::vector<uint32_t>;

// A page whose file the queue takes as larger than the test's disk would hold.
class SizedPage : public Page {
public:
    using Page::Page;
    // Writes the inherited size directly, so the page reports this number while the file on disk
    // stays a few bytes. The tests call it before the page is handed to the monitor.
    void SetFileSize(uint64_t size) { m_nFileSize = size; }
};

// Resumes the search one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". The header tests pass a leading line break in `what` to count keys at the start
// of a line only.
size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Each test fills a record, passes its address through Ask and reads the answer out of the same
// record. Many fields are preset to junk first, so a field the monitor leaves alone is told from
// one it sets.
class RequestTest : public MonitorTest {
protected:
    // The return value says only whether the monitor took the code, 1 or 0. Failures such as an
    // unknown page also return 1 and are told in the record, so a test has to look at both.
    uint32_t Ask(uint32_t code, void* record)
    {
        return monitor->HandleCommand(WM_SHELL_REQUEST, code, reinterpret_cast<intptr_t>(record));
    }
    void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
    {
        harness::testing::write_file(path, bytes);
    }
    // A band map of `bands` entries whose entries listed in `missing` (from 0) start with 0.
    static std::vector<uint8_t> BandMap(int bands, std::initializer_list<int> missing)
    {
        // An entry is four bytes and only its first one is set here: BandMap(2, {0}) gives 00 00
        // 00 00 01 00 00 00.
        std::vector<uint8_t> map(static_cast<size_t>(bands) * 4, 0);
        for (int n = 0; n < bands; ++n)
            map[static_cast<size_t>(n) * 4] = 1;
        // The indexes are not checked against `bands`; each has to be below it or the write leaves
        // the vector.
        for (int n : missing)
            map[static_cast<size_t>(n) * 4] = 0;
        return map;
    }
    // Eight lower-case digits padded with zeros, so 0x1a with ".map" gives "0000001a.map", the
    // name under which the band map tests lay out their files.
    static std::string Hex(uint32_t id, const char* extension)
    {
        char name[32];
        std::snprintf(name, sizeof name, "%08x%s", id, extension);
        return name;
    }
    // The monitor over a buffer whose intake leaves ".fax" files to the band map's tests.
    TestMonitor& MakeWithoutFaxIntake()
    {
        // The settings have to be on disk before Make builds the monitor. The stream is a
        // temporary, closed at the end of this statement, so the text is complete by then. The
        // path is relative and lands in the current directory.
        std::ofstream("Shell.cfg", std::ios::binary)
            << "%\r\n% Created by KRT VAV3 Shell - DO NOT MODIFY\r\n%\r\n/Shell << /ExcludeFiles [ (.map) (.tmp) (.fax) ] >> ";
        return Make();
    }
    // Returns the header text of a page as the monitor cuts it to `capacity`. The record's
    // capacity goes in as the room in the buffer and comes back as the length of the text, without
    // its closing zero.
    std::string Header(uint32_t id, int32_t capacity = 16384)
    {
        // One byte more than the monitor is told of, filled with a mark that shows a write past
        // the end. It also keeps the buffer non-empty when the capacity is 0.
        std::vector<char> text(static_cast<size_t>(capacity) + 1, '#');
        PageInfoRecord record;
        record.pageId = id;
        record.text = text.data();
        record.capacity = capacity;
        // EXPECT and not ASSERT, because the fatal assertions of GoogleTest return without a value
        // and compile only in functions returning void.
        EXPECT_EQ(Ask(REQ_PAGE_INFO, &record), 1u);
        EXPECT_EQ(text[static_cast<size_t>(capacity)], '#');  // nothing past the capacity
        return std::string(text.data(), static_cast<size_t>(record.capacity));
    }
};

TEST_F(RequestTest, TheMonitorTakesItsRequestsAndLeavesTheOthersToTheFrame)
{
    Make();
    // Every request of the monitor is handled, a null record too.
    for (uint32_t code : {REQ_PAGE_STATUS, REQ_BLOCK_MAP, REQ_PAGE_INFO, REQ_PAGE_LIST, REQ_QUEUE_IDENT,
                          REQ_FREE_DISK_SPACE, REQ_PAGE_NAME, REQ_QUEUE_PAGE_LIST, REQ_GET_QUEUE_ITEMS,
                          REQ_SET_DISABLE_OUTPUT, REQ_GET_DISABLE_OUTPUT, REQ_GET_DELETE_MODE, REQ_SET_DELETE_MODE,
                          REQ_MOVE_PAGE, REQ_DELETE_PAGE, REQ_ADD_MONITOR_FOLDERS, REQ_SITE_NAME, REQ_QUEUE_PAGES})
        EXPECT_EQ(Ask(code, nullptr), 1u) << code;
    // For these codes the answer is 0, which leaves them to the frame; 0 and 999 stand for codes
    // nobody defines here. The casts give the braced list the single element type a range-for
    // needs.
    for (uint32_t code : {uint32_t{REQ_STATUS_SERVER}, uint32_t{REQ_LOG_DATA}, uint32_t{REQ_REDIRECT_PAGE},
                          uint32_t{REQ_ABORT_IMAGING}, uint32_t{REQ_IMAGING_STATUS}, 0u, 999u})
        EXPECT_EQ(Ask(code, nullptr), 0u) << code;
    // The code is the low half of the word.
    EXPECT_EQ(monitor->HandleCommand(WM_SHELL_REQUEST, MakeWParam(REQ_PAGE_NAME, 7), 0), 1u);
    // Valid indexes run from 0 to QUEUE_COUNT - 1, so the count itself and -1 are the nearest
    // values outside and have to give null, not a neighbouring queue.
    EXPECT_NE(monitor->QueueFromIndex(QUEUE_HELD), nullptr);
    EXPECT_EQ(monitor->QueueFromIndex(QUEUE_COUNT), nullptr);
    EXPECT_EQ(monitor->QueueFromIndex(-1), nullptr);
    EXPECT_TRUE(monitor->IsQueue(monitor->QueueFromIndex(QUEUE_ARCHIVE)));
    // A list of the right type that the monitor does not hold: being a queue list is not enough
    // for IsQueue, it has to be one of the monitor's own.
    CPageQueueList other;
    EXPECT_FALSE(monitor->IsQueue(&other));
    EXPECT_FALSE(monitor->IsQueue(nullptr));
}

TEST_F(RequestTest, PageStatusNameAndSiteOfQueuedAndUnknownPages)
{
    // 140 characters are more than either reply holds, so both cuts show: the status record keeps
    // 15 of them as its host name and the site record 127.
    ASSERT_EQ(ShellRegSetString(nullptr, "Site Name", std::string(140, 's').c_str()), 1);
    Make();
    Page* page = NewPage("h.fax", "Held job");
    const uint32_t held = page->GetId();
    ASSERT_EQ(monitor->MovePage(QUEUE_HELD, page, -1, true), 1);  // with the queue's status

    PageStatusRecord status;
    status.pageId = held;
    ASSERT_EQ(Ask(REQ_PAGE_STATUS, &status), 1u);
    EXPECT_STREQ(status.bitmapName, "Held job");
    EXPECT_EQ(std::string(status.hostName), std::string(15, 's'));
    EXPECT_STREQ(status.statusMessage, "Held Queue");
    EXPECT_EQ(status.queueId, QUEUE_HELD);
    EXPECT_EQ(status.pageStatus, PAGE_STATUS_HELD);

    PageStatusRecord unknown;
    // Junk in the name field, so the empty string expected below proves that the request clears it
    // for a page it cannot find.
    std::memset(unknown.bitmapName, 'x', sizeof unknown.bitmapName);
    unknown.pageId = 0x7777;
    // An unknown page has no status time of its own and gets the time of the answer. Taking the
    // clock before and after brackets it, so a second that turns over in between does not fail the
    // test.
    const auto before = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_EQ(Ask(REQ_PAGE_STATUS, &unknown), 1u);
    EXPECT_STREQ(unknown.bitmapName, "");
    EXPECT_STREQ(unknown.statusMessage, "Page not found");
    EXPECT_EQ(unknown.queueId, -1);
    EXPECT_EQ(unknown.pageStatus, 0);
    EXPECT_GE(unknown.lastStatusTime, before);
    EXPECT_LE(unknown.lastStatusTime, static_cast<uint32_t>(std::time(nullptr)));

    PageNameRecord name;
    name.pageId = held;
    ASSERT_EQ(Ask(REQ_PAGE_NAME, &name), 1u);
    EXPECT_STREQ(name.name, "Held job");
    EXPECT_EQ(name.error, 0);
    EXPECT_STREQ(name.message, "");
    PageNameRecord none;
    none.pageId = 0x7777;
    ASSERT_EQ(Ask(REQ_PAGE_NAME, &none), 1u);
    EXPECT_STREQ(none.name, "");
    // The request is handled, yet the record carries error 1 and a message; a client that looked
    // at the return value alone would take the empty name for a real one.
    EXPECT_EQ(none.error, 1);
    EXPECT_STREQ(none.message, "Page not found");

    SiteNameRecord site;
    // A preset that the reply has to overwrite with 0.
    site.status = 5;
    ASSERT_EQ(Ask(REQ_SITE_NAME, &site), 1u);
    EXPECT_EQ(site.status, 0);
    EXPECT_EQ(std::string(site.name), std::string(127, 's'));
}

// A sender names its file and its job: neither forges a line of a reply or of the queue
// list, and the page keeps its place in its queue across a restart.
TEST_F(RequestTest, NamesWithLineBreaksStayOnTheirLineAndInTheirPlace)
{
    Make();
    const uint32_t first = Put(QUEUE_HELD, "first.fax", "First");
    // A TIFF page's name is its job name, any text.
    const std::string file = "two\nlines\r.tif";
    write("In/" + file, make_tiff_file(make_marked_page(64, 32, 5), "Brochure\r\n00000099\tForged\n"));
    auto* page = new Page(file, (dir / "In").string(), PAGE_STATUS_NEW, 0, "imager", "setup", 0, -1, nullptr, "");
    const uint32_t broken = page->GetId();
    ASSERT_EQ(monitor->AddPageToQueue(QUEUE_HELD, page, -1, true), 1);
    const uint32_t last = Put(QUEUE_HELD, "last.fax", "Last");
    // Each CR and each LF becomes one blank, so "\r\n" leaves two and the last "\n" one. The tab
    // stays, since it does not end a line.
    const std::string oneLine = "Brochure  00000099\tForged ";

    PageStatusRecord status;
    status.pageId = broken;
    ASSERT_EQ(Ask(REQ_PAGE_STATUS, &status), 1u);
    EXPECT_EQ(std::string(status.bitmapName), oneLine);
    PageNameRecord name;
    name.pageId = broken;
    ASSERT_EQ(Ask(REQ_PAGE_NAME, &name), 1u);
    EXPECT_EQ(std::string(name.name), oneLine);
    // Room for exactly the three pages of the queue; a name split into two entries would push the
    // last page out.
    QueuePageEntry entries[3];
    QueuePagesRecord pages;
    pages.queueId = QUEUE_HELD;
    pages.entries = entries;
    pages.capacity = 3;
    ASSERT_EQ(Ask(REQ_QUEUE_PAGES, &pages), 1u);
    ASSERT_EQ(pages.count, 3);
    EXPECT_EQ(entries[1].pageId, broken);
    EXPECT_EQ(std::string(entries[1].name), oneLine);

    const fs::path path = PathOf(broken);
    // The file in the page buffer still has the line break in its name. Without this the restart
    // below would prove nothing, as there would be no difficult name to read back.
    ASSERT_NE(path.filename().string().find('\n'), std::string::npos) << path;
    // The first monitor has to be gone before a second is built over the same folder. The second
    // knows the pages only from what the first left on disk, so equal ids, order and path show
    // that the broken name was read back whole.
    monitor.reset();
    Make();
    EXPECT_EQ(Ids(QUEUE_HELD), (Ids_{first, broken, last}));
    EXPECT_EQ(PathOf(broken), path);
    EXPECT_EQ(ListIds("Held"), (Ids_{first, broken, last}));
}

TEST_F(RequestTest, FreeSpaceIsTheLastShownInTwoHalves)
{
    // 5 * 2^32 + 12345 makes the two halves differ, high 5 and low 12345, so halves that were
    // swapped or cut off would show.
    freeSpace = (uint64_t{5} << 32) + 12345;
    Make();
    FreeDiskSpaceRecord record;
    ASSERT_EQ(Ask(REQ_FREE_DISK_SPACE, &record), 1u);
    EXPECT_EQ(record.low, 12345u);
    EXPECT_EQ(record.high, 5u);
}

TEST_F(RequestTest, BandMapStates)
{
    MakeWithoutFaxIntake();
    const fs::path folder = dir / "PageBuff";
    // A page already in a queue is complete, and the map written for it next, with its first band
    // missing, must not turn that into partial.
    const uint32_t queued = Put(QUEUE_ACTIVE, "q.fax");
    WriteBytes(folder / Hex(queued, ".map"), BandMap(4, {0}));  // a map left behind
    WriteBytes(folder / Hex(0x1a, ".map"), BandMap(10, {2, 9}));
    // Ten whole entries and two bytes of the next, 42 bytes in all, as a reader finds the map
    // while it is being written. Only the 40 bytes of whole entries count, so the answer equals
    // that for 0x1a.
    std::vector<uint8_t> growing = BandMap(10, {2, 9});
    growing.insert(growing.end(), {1, 0});  // the eleventh entry half written
    WriteBytes(folder / Hex(0x1b, ".map"), growing);
    WriteBytes(folder / Hex(0x1c, ".map"), BandMap(3, {}));
    // The finished file beside the map settles the state as complete. The intake was told to pass
    // over ".fax" files, so this one stays where it is written.
    WriteBytes(folder / Hex(0x1c, ".fax"), {0});
    // An empty map still means that a page has begun: the state is partial with no bytes, unlike
    // 0x1e, which has no file and gives none.
    WriteBytes(folder / Hex(0x1d, ".map"), {});

    // Capacities are in bytes of eight bands, and `bytes` is both the expected bitmap and, by its
    // length, the expected size. Bands fill a byte from the lowest bit, 1 for present. With bands
    // 2 and 9 of ten missing, the first byte is FF less 04, FB; in the second, band 8 is bit 0 and
    // set, band 9 is bit 1 and clear, and the six bits beyond the last band stay set, giving FD.
    struct Case {
        const char* what;
        uint32_t id;
        uint32_t capacity;
        bool buffer;
        int32_t state;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"queued, whatever map lies there", queued, 16, true, BLOCK_MAP_COMPLETE, {}},
        {"ten bands, the third and tenth missing", 0x1a, 16, true, BLOCK_MAP_PARTIAL, {0xFB, 0xFD}},
        {"an exact fit", 0x1a, 2, true, BLOCK_MAP_PARTIAL, {0xFB, 0xFD}},
        {"room for eight bands", 0x1a, 1, true, BLOCK_MAP_PARTIAL, {0xFB}},
        {"no room", 0x1a, 0, true, BLOCK_MAP_PARTIAL, {}},
        {"no buffer", 0x1a, 16, false, BLOCK_MAP_PARTIAL, {}},
        {"read to its last whole entry", 0x1b, 16, true, BLOCK_MAP_PARTIAL, {0xFB, 0xFD}},
        {"the finished page is there", 0x1c, 16, true, BLOCK_MAP_COMPLETE, {}},
        {"no band yet", 0x1d, 16, true, BLOCK_MAP_PARTIAL, {}},
        {"nothing of it", 0x1e, 16, true, BLOCK_MAP_NONE, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The extra byte holds a mark checked at the end of the loop, and gives the case without
        // room a valid address.
        std::vector<char> bitmap(c.capacity + 1, '#');
        BlockMapRecord record;
        record.pageId = c.id;
        record.data = c.buffer ? bitmap.data() : nullptr;
        // Goes in as the room in the buffer and comes back as the number of bytes written, 0 where
        // there is no buffer or the page is complete.
        record.size = c.capacity;
        ASSERT_EQ(Ask(REQ_BLOCK_MAP, &record), 1u);
        EXPECT_EQ(record.status, c.state);
        // Fatal, because the next line builds a range of record.size bytes and a wrong size would
        // read outside the buffer.
        ASSERT_EQ(record.size, c.bytes.size());
        EXPECT_EQ(std::vector<uint8_t>(bitmap.begin(), bitmap.begin() + record.size), c.bytes);
        EXPECT_EQ(bitmap[c.capacity], '#');
    }
}

TEST_F(RequestTest, ABandMapTheShellMayNotReadIsBusy)
{
    MakeWithoutFaxIntake();
    const fs::path map = dir / "PageBuff" / Hex(0x2a, ".map");
    WriteBytes(map, BandMap(8, {}));
    // The map exists but cannot be opened, which has to be told apart from a map that is not
    // there.
    fs::permissions(map, fs::perms::none);
    // Root reads every file: the request is asked with another user's rights.
    const bool root = ::geteuid() == 0;
    if (root) {
        // The other user gets the right to pass through both folders, so that only the mode of the
        // map itself stops the read. Otherwise the file could not even be reached and the test
        // would cover a different failure.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        fs::permissions(dir / "PageBuff", fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        // Only the effective user changes; the real one stays root, which is what allows the way
        // back after the request.
        ASSERT_EQ(::seteuid(65534), 0);
    }
    char bitmap[4] = {};
    BlockMapRecord record;
    record.pageId = 0x2a;
    record.data = bitmap;
    record.size = sizeof bitmap;
    // Kept in a variable so that root's rights return before anything is checked; the checks and
    // the clean-up then run as the user who began the test.
    const uint32_t handled = Ask(REQ_BLOCK_MAP, &record);
    if (root) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_EQ(handled, 1u);
    EXPECT_EQ(record.status, BLOCK_MAP_BUSY);
    // The size went in as 4 and has to come back as 0, so a client does not take its untouched
    // buffer for a bitmap.
    EXPECT_EQ(record.size, 0u);
}

TEST_F(RequestTest, HeaderTextKeysInOrderOnOneLineEach)
{
    Make();
    const uint32_t id = Put(QUEUE_HELD, "h.fax", "Brochure");
    const std::string text = Header(id);
    std::vector<std::string> keys;
    // A key counts only at the start of a line. The pattern ends at the blank after the key,
    // leaving the line's own break unread, which the next match needs as its first character. The
    // iterator refers to this object, so it has to be a named one that outlives the loop.
    const std::regex key("\n/([A-Za-z]+) ");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    EXPECT_EQ(keys, (std::vector<std::string>{"Size", "JobName", "PageNumber", "NumberOfPages", "Creator",
                                              "CreateTime", "ImageWidth", "ImageHeight", "DataWidth", "Compression",
                                              "ResolutionMultiplier", "XResolution", "YResolution", "LeftMargin",
                                              "RightMargin", "TopMargin", "BottomMargin", "Layer", "PSet",
                                              "ImageNegate", "Priority", "JobID", "CompressionType", "FileName",
                                              "Status", "StatusTime", "Device", "CreateTimeLocale"}))
        << text;
    // The expected size is that of the file in the page buffer, which is the one the header
    // describes.
    const std::string size = std::to_string(fs::file_size(PathOf(id)));
    // rfind with position 0 can match only at the very start, so this checks a prefix. The text
    // opens with a line break, which gives the first key the same shape as the others.
    EXPECT_EQ(text.rfind("\n/Size " + size + "\n/JobName 1. Brochure\n/PageNumber 1\n", 0), 0u) << text;
    // The G4 page reaches the plug-ins decoded: its compression code is that of raw lines.
    for (const char* line : {"\n/Compression -1\n", "\n/ResolutionMultiplier 1\n", "\n/XResolution 2400\n",
                             "\n/PSet 0\n", "\n/ImageNegate false\n", "\n/Priority 0\n", "\n/JobID 0\n",
                             "\n/CompressionType Fax Uncompressed\n", "\n/Device imager\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // The name alone, without the folder it lies in.
    EXPECT_NE(text.find("\n/FileName " + PathOf(id).filename().string() + "\n"), std::string::npos) << text;
}

TEST_F(RequestTest, HeaderValuesWithLineBreaksForgeNoKeys)
{
    Make();
    // A TIFF page's name is its job name, any text: a line break in it would start a key.
    write("In/t.tif", make_tiff_file(make_marked_page(64, 32, 5), "Brochure\r\n/JobID 99\n/Size 1"));
    // Device and setup carry breaks of their own, as they go into the header beside the job name.
    // Each break becomes one blank: "imager\nX" reads "imager X".
    auto* page = new Page("t.tif", (dir / "In").string(), PAGE_STATUS_NEW, 0, "imager\nX", "setup\r", 0, -1, nullptr, "");
    const uint32_t id = page->GetId();
    ASSERT_EQ(monitor->AddPageToQueue(QUEUE_HELD, page, -1, true), 1);
    const std::string text = Header(id);
    EXPECT_NE(text.find("\n/JobName Brochure  /JobID 99 /Size 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n/PSet setup \n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n/Device imager X\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n/CompressionType TIFF\n"), std::string::npos) << text;
    // The words "/JobID 99" remain in the text but inside the JobName line. With the line break in
    // the pattern only the page's own key is counted, so one means that nothing was forged.
    EXPECT_EQ(Occurrences(text, "\n/JobID "), 1u);
    EXPECT_EQ(Occurrences(text, "\n/Size "), 1u);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(RequestTest, HeaderTimesAreInTheCLocaleWhateverTheShellRunsIn)
{
    Make();
    const uint32_t id = Put(QUEUE_ACTIVE, "a.fax");
    // Copied into a string, because a later setlocale call may overwrite the text this one points
    // to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // A null result means that the locale is not installed and that nothing was changed, so there
    // is nothing to restore on this path.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        VQ_PEER_MISSING("the locale de_DE.UTF-8");
    }
    // Only the request runs under the German locale. The old one is back before the patterns are
    // tried, so they do not depend on it.
    const std::string text = Header(id);
    std::setlocale(LC_ALL, before.c_str());
    // In the C locale a date is written 12/31/99 and a time 23:59:59; the German one would put
    // dots into the date and fail the patterns below. CreateTimeLocale closes the header, so it is
    // matched up to the end of the text and not up to a line break.
    EXPECT_TRUE(std::regex_search(text, std::regex("\n/CreateTime \\d{4}:\\d\\d:\\d\\d \\d\\d:\\d\\d:\\d\\d\n"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\n/StatusTime \\d\\d:\\d\\d:\\d\\d \\d\\d/\\d\\d/\\d\\d\n")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\n/CreateTimeLocale \\d\\d:\\d\\d:\\d\\d \\d\\d/\\d\\d/\\d\\d$")))
        << text;
}

TEST_F(RequestTest, HeaderSizeOfFourGibibytesAndMoreIsWhole)
{
    Make();
    write("In/big.fax", harness::testing::make_fax_file(make_marked_page(64, 40, 3)));
    auto* page = new SizedPage("big.fax", (dir / "In").string(), PAGE_STATUS_NEW, 0, "imager", "setup", 0, -1,
                               nullptr, "");
    // 2^32 + 5 is 4294967301; kept in 32 bits it would come out as 5.
    page->SetFileSize((uint64_t{1} << 32) + 5);
    const uint32_t id = page->GetId();
    ASSERT_EQ(monitor->AddPageToQueue(QUEUE_HELD, page, -1, true), 1);
    EXPECT_EQ(Header(id).rfind("\n/Size 4294967301\n", 0), 0u);
}

TEST_F(RequestTest, JobDetailsGiveTheWholeFileSizePastThirtyTwoBits)
{
    Make();
    // The sizes catch different losses. 3 * 2^30 fits 32 bits without a sign but turns negative
    // with one, 2^32 + 5 would shrink to 5, and 5 * 2^40 would shrink to 0.
    for (const uint64_t size : {uint64_t{3} << 30, (uint64_t{1} << 32) + 5, uint64_t{5} << 40}) {
        // The size is part of the name, so each round brings in a file of its own.
        const std::string name = "big" + std::to_string(size) + ".fax";
        write("In/" + name, harness::testing::make_fax_file(make_marked_page(64, 40, 3)));
        auto* page = new SizedPage(name, (dir / "In").string(), PAGE_STATUS_NEW, 0, "imager", "setup", 0, -1,
                                   nullptr, "");
        page->SetFileSize(size);
        const uint32_t id = page->GetId();
        ASSERT_EQ(monitor->AddPageToQueue(QUEUE_HELD, page, -1, true), 1);
        std::vector<char> reply(4096);
        // Goes in as the size of the buffer and comes back as the length of the text, which is why
        // it is set afresh for every call and why the text is taken by length below.
        uint32_t length = static_cast<uint32_t>(reply.size());
        ASSERT_EQ(monitor->GetJobDetails(reply.data(), length, id), 1);
        const std::string text(reply.data(), length);
        EXPECT_NE(text.find("\n  /FileSize " + std::to_string(size) + " \r\n"), std::string::npos) << text;
    }
}

TEST_F(RequestTest, HeaderTextCutAtEveryCapacity)
{
    Make();
    const uint32_t id = Put(QUEUE_ACTIVE, "a.fax");
    // Asked with the default capacity, far more than a header needs, so this is the uncut text
    // that the cases are measured against.
    const std::string whole = Header(id);
    const auto length = static_cast<int32_t>(whole.size());
    // Makes sure that the cuts below fall inside a real text and that the small capacities lie
    // well away from its length.
    ASSERT_GT(length, 100);
    // The capacity includes the closing zero, so a capacity of n leaves room for n - 1 characters:
    // 2 gives one, the length itself loses the last one, and length + 1 is the first to give the
    // whole text. 0 and 1 give none.
    struct Case {
        int32_t capacity;
        std::string text;
    } cases[] = {{0, ""}, {1, ""}, {2, whole.substr(0, 1)}, {length, whole.substr(0, whole.size() - 1)},
                 {length + 1, whole}, {length + 50, whole}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        EXPECT_EQ(Header(id, c.capacity), c.text);
    }
    // An unknown page: length 0, the buffer cleared.
    char buffer[8];
    // Filled with junk so that the zeros expected in all eight bytes are seen to come from the
    // request.
    std::memset(buffer, 'x', sizeof buffer);
    PageInfoRecord unknown;
    unknown.pageId = 0x7777;
    unknown.text = buffer;
    unknown.capacity = sizeof buffer;
    ASSERT_EQ(Ask(REQ_PAGE_INFO, &unknown), 1u);
    EXPECT_EQ(unknown.capacity, 0);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));
    // A negative capacity counts as no room. Taken as an unsigned number it would be huge and the
    // eight bytes would be overrun.
    PageInfoRecord negative;
    negative.pageId = id;
    negative.text = buffer;
    negative.capacity = -4;
    ASSERT_EQ(Ask(REQ_PAGE_INFO, &negative), 1u);
    EXPECT_EQ(negative.capacity, 0);
}

TEST_F(RequestTest, IdListsByCaptionAndIndex)
{
    Make();
    // Declarators in one statement are initialised from left to right, so a1 enters the queue
    // before a2, and the lists below rely on that order.
    const uint32_t a1 = Put(QUEUE_ACTIVE, "a1.fax"), a2 = Put(QUEUE_ACTIVE, "a2.fax");
    const uint32_t h = Put(QUEUE_HELD, "h.fax");
    const uint32_t c = Put(QUEUE_COMPLETED, "c.fax");
    const uint32_t s = Put(QUEUE_ARCHIVE, "s.fax");
    // Takes a1 out of Active and into Imaging: by index, Active then holds a2 alone, while the
    // list over several queues starts with a1.
    ASSERT_EQ(monitor->StartImagingPage(a1), 1);

    struct Case {
        const char* name;
        int32_t capacity;
        Ids_ ids;
    } lists[] = {
        {nullptr, 16, {a1, a2, h, c}},  // Imaging, Active, Held, Completed; never Archive
        {"", 16, {a1, a2, h, c}},
        {"", 3, {a1, a2, h}},
        {"", 0, {}},
        {"&Held", 16, {h}},
        {"Held", 16, {}},  // the caption as it stands
        {"&Save", 16, {s}},
        {"Imaging", 16, {a1}},
    };
    for (const Case& list : lists) {
        SCOPED_TRACE(list.name ? list.name : "(null)");
        // One slot more than the request is told of, with a mark that has to survive.
        std::vector<uint32_t> ids(static_cast<size_t>(list.capacity) + 1, 0xEEEE);
        PageListRecord record;
        record.queueName = list.name;
        // A preset that an empty answer has to bring down to 0; left at 9, the range below would
        // run past the few ids there are.
        record.count = 9;
        record.ids = ids.data();
        record.capacity = list.capacity;
        ASSERT_EQ(Ask(REQ_PAGE_LIST, &record), 1u);
        EXPECT_EQ(Ids_(ids.begin(), ids.begin() + record.count), list.ids);
        EXPECT_EQ(ids[static_cast<size_t>(list.capacity)], 0xEEEEu);
    }

    struct QueueCase {
        int32_t queue;
        int32_t capacity;
        Ids_ ids;
    } queues[] = {{QUEUE_ARCHIVE, 4, {s}}, {QUEUE_IMAGING, 4, {a1}}, {QUEUE_ACTIVE, 4, {a2}},
                  {QUEUE_COUNT, 4, {}},    {-1, 4, {}},              {QUEUE_HELD, 0, {}}};
    // By index Archive can be asked for like the others. QUEUE_COUNT and -1 name no queue and give
    // an empty list, with the request still handled.
    for (const QueueCase& q : queues) {
        SCOPED_TRACE(q.queue);
        std::vector<uint32_t> ids(static_cast<size_t>(q.capacity) + 1, 0xEEEE);
        QueuePageListRecord record;
        record.queueId = q.queue;
        record.count = 9;
        record.ids = ids.data();
        record.capacity = q.capacity;
        ASSERT_EQ(Ask(REQ_QUEUE_PAGE_LIST, &record), 1u);
        EXPECT_EQ(Ids_(ids.begin(), ids.begin() + record.count), q.ids);
    }
}

TEST_F(RequestTest, QueuePagesFromAPositionAndUnknownQueues)
{
    Make();
    // Seventy characters are more than an entry's name holds; the second request below finds it
    // cut to 53 and still terminated.
    write("In/a.tif", make_tiff_file(make_marked_page(64, 32, 5), std::string(70, 'n')));
    auto* long_name = new Page("a.tif", (dir / "In").string(), PAGE_STATUS_NEW, 0, "imager", "setup", 0, -1, nullptr, "");
    const uint32_t a = long_name->GetId();
    ASSERT_EQ(monitor->AddPageToQueue(QUEUE_HELD, long_name, -1, true), 1);
    const uint32_t b = Put(QUEUE_HELD, "b.fax", "B");
    const uint32_t c = Put(QUEUE_HELD, "c.fax", "C");

    QueuePageEntry entries[3];
    QueuePagesRecord record;
    record.queueId = QUEUE_HELD;
    // Positions count from 0: start 1 with room for one entry skips the long name and gives b
    // alone, though c follows.
    record.start = 1;
    record.entries = entries;
    record.capacity = 1;
    record.tail.status = 9;
    ASSERT_EQ(Ask(REQ_QUEUE_PAGES, &record), 1u);
    EXPECT_EQ(record.tail.status, 0);
    ASSERT_EQ(record.count, 1);
    EXPECT_EQ(entries[0].pageId, b);
    EXPECT_STREQ(entries[0].name, "B");

    // The same record serves again with only the range changed. Its count is an output, so the 1
    // left by the first answer does not limit this one.
    record.start = 0;
    record.capacity = 3;
    ASSERT_EQ(Ask(REQ_QUEUE_PAGES, &record), 1u);
    ASSERT_EQ(record.count, 3);
    EXPECT_EQ((Ids_{entries[0].pageId, entries[1].pageId, entries[2].pageId}), (Ids_{a, b, c}));
    EXPECT_EQ(std::string(entries[0].name), std::string(53, 'n'));

    // Without a buffer the queue allocates one for its pages.
    QueuePagesRecord allocated;
    allocated.queueId = QUEUE_HELD;
    // Two of the three pages are skipped, so a count of one shows that the start also applies when
    // the queue makes the buffer.
    allocated.start = 2;
    ASSERT_EQ(Ask(REQ_QUEUE_PAGES, &allocated), 1u);
    ASSERT_NE(allocated.entries, nullptr);
    ASSERT_EQ(allocated.count, 1);
    EXPECT_EQ(allocated.entries[0].pageId, c);
    // The entries came from an array new and belong to the caller, who has to free them with the
    // matching delete.
    delete[] allocated.entries;

    // One index below the valid range and one just past it. Here the tail reports status 1 with
    // its message, unlike an empty queue, which would be status 0.
    for (int32_t queue : {-1, int32_t{QUEUE_COUNT}}) {
        QueuePagesRecord unknown;
        unknown.queueId = queue;
        unknown.entries = entries;
        unknown.capacity = 3;
        unknown.count = 7;
        std::memset(unknown.tail.message, 'x', sizeof unknown.tail.message);
        ASSERT_EQ(Ask(REQ_QUEUE_PAGES, &unknown), 1u);
        EXPECT_EQ(unknown.count, 0);
        EXPECT_EQ(unknown.tail.status, 1);
        EXPECT_STREQ(unknown.tail.message, "Unknown Queue");
    }
}

TEST_F(RequestTest, MovesKeepTheirOrderAndStopAtTheFirstRefusal)
{
    Make();
    // The initialisers run from left to right, so the three pages stand in Active as a1, a2, a3.
    const uint32_t a1 = Put(QUEUE_ACTIVE, "a1.fax"), a2 = Put(QUEUE_ACTIVE, "a2.fax"),
                   a3 = Put(QUEUE_ACTIVE, "a3.fax");
    const uint32_t h1 = Put(QUEUE_HELD, "h1.fax");
    const uint32_t imaging = Put(QUEUE_ACTIVE, "i.fax");
    const uint32_t missing = 0x7777;
    ASSERT_EQ(monitor->StartImagingPage(imaging), 1);

    // Takes the list by value because the request rewrites it in place: an id that was moved
    // stays, one that was not becomes 0. The pair hands back that rewritten list and the message.
    auto move = [&](Ids_ ids, int32_t queue, int32_t position) {
        MovePageRecord record;
        record.ids = ids.data();
        record.count = static_cast<int32_t>(ids.size());
        record.queueId = queue;
        record.position = position;
        // The status comes back as 0 even for a refused move; the zeros among the ids and the
        // message are what tell a client how far it got.
        record.tail.status = 9;
        EXPECT_EQ(Ask(REQ_MOVE_PAGE, &record), 1u);
        // The count keeps the length of the list and is not the number of pages moved.
        EXPECT_EQ(record.count, static_cast<int32_t>(ids.size()));
        EXPECT_EQ(record.tail.status, 0);
        return std::make_pair(ids, std::string(record.tail.message));
    };

    // 7, 8, 9 with 8 missing: 7 moves, the rest is 0.
    EXPECT_EQ(move({a1, missing, a2}, QUEUE_HELD, 0), std::make_pair(Ids_{a1, 0, 0}, std::string("Page not found")));
    // a1 went in at position 0, ahead of h1. The stop at the missing page takes nothing back, and
    // a2 behind it was not tried.
    EXPECT_EQ(Ids(QUEUE_HELD), (Ids_{a1, h1}));
    EXPECT_EQ(ListIds("Held"), (Ids_{a1, h1}));
    // The list of Active still names the page being imaged, ahead of those waiting, although by
    // index that page belongs to Imaging.
    EXPECT_EQ(ListIds("Active"), (Ids_{imaging, a2, a3}));

    // In their order at the position; a zero id is passed over.
    EXPECT_EQ(move({a3, 0, a2}, QUEUE_HELD, 1), std::make_pair(Ids_{a3, 0, a2}, std::string()));
    // From a1, h1: a3 goes in at 1 and a2 at 2, which leaves h1 last. Were every page put at 1,
    // the two would end up reversed.
    EXPECT_EQ(Ids(QUEUE_HELD), (Ids_{a1, a3, a2, h1}));
    EXPECT_EQ(ListIds("Held"), (Ids_{a1, a3, a2, h1}));
    EXPECT_EQ(ListIds("Active"), (Ids_{imaging}));

    // Within the target queue: a page taken from before the position lowers it.
    EXPECT_EQ(move({a1}, QUEUE_HELD, 3), std::make_pair(Ids_{a1}, std::string()));
    // Held was a1, a3, a2, h1. Taking a1 out from before position 3 lowers the target to 2, so it
    // lands between a2 and h1; at an unlowered 3 it would come last.
    EXPECT_EQ(Ids(QUEUE_HELD), (Ids_{a3, a2, a1, h1}));
    // A negative position means the end of the queue, -7 as well as -1, and the pages keep the
    // order of the list.
    EXPECT_EQ(move({a3, a2}, QUEUE_ARCHIVE, -7), std::make_pair(Ids_{a3, a2}, std::string()));
    EXPECT_EQ(Ids(QUEUE_ARCHIVE), (Ids_{a3, a2}));
    // The list of the Archive queue goes by the name "Save".
    EXPECT_EQ(ListIds("Save"), (Ids_{a3, a2}));

    // The imaging page stops the move; Imaging and unknown queues take nothing.
    EXPECT_EQ(move({h1, imaging, a1}, QUEUE_COMPLETED, -1),
              std::make_pair(Ids_{h1, 0, 0}, std::string("Page is busy imaging")));
    EXPECT_EQ(move({a1}, QUEUE_IMAGING, -1), std::make_pair(Ids_{0}, std::string("Cannot move pages to Imaging queue")));
    EXPECT_EQ(move({a1}, QUEUE_COUNT, -1), std::make_pair(Ids_{0}, std::string("Queue not found")));
    EXPECT_EQ(move({a1}, -1, -1), std::make_pair(Ids_{0}, std::string("Queue not found")));
    // After the refusals: the imaging page has not moved, h1 left before the stop, and a1 stayed
    // in Held through all four attempts.
    EXPECT_EQ(Ids(QUEUE_IMAGING), (Ids_{imaging}));
    EXPECT_EQ(Ids(QUEUE_HELD), (Ids_{a1}));
    EXPECT_EQ(Ids(QUEUE_COMPLETED), (Ids_{h1}));
    // The file travels with its page, into the folder of the queue it now stands in.
    EXPECT_EQ(PathOf(h1).parent_path(), Folder("Completed"));

    // An id listed twice is moved and counted once.
    EXPECT_EQ(move({a1, h1, a1, 0, h1}, QUEUE_ARCHIVE, -1), std::make_pair(Ids_{a1, h1, 0, 0, 0}, std::string()));
    // The second a1 and the second h1 come back as 0 with no message, so a repeat is no refusal.
    // Both pages stand once, behind the two already there.
    EXPECT_EQ(Ids(QUEUE_ARCHIVE), (Ids_{a3, a2, a1, h1}));
    EXPECT_EQ(ListIds("Save"), (Ids_{a3, a2, a1, h1}));
}

TEST_F(RequestTest, AMoveIntoAFolderThatTakesNoFileSaysWhyAndTheLogNamesThePage)
{
    Make(true, true);
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA"), b = Put(QUEUE_ACTIVE, "b.fax", "JobB");
    const fs::path fileA = PathOf(a);
    // Not even root moves a file into a folder that is a file.
    fs::remove_all(Folder("Held"));
    // With a plain file in place of the folder, a move into it fails whatever rights the user has,
    // so the test needs no special case for root.
    harness::testing::write_file(dir / "PageBuff" / "Held", std::vector<uint8_t>{1});
    Logs();

    Ids_ ids = {a, b};
    MovePageRecord record;
    record.ids = ids.data();
    record.count = 2;
    record.queueId = QUEUE_HELD;
    record.position = -1;
    ASSERT_EQ(Ask(REQ_MOVE_PAGE, &record), 1u);
    EXPECT_STREQ(record.tail.message, "Error adding to queue");
    // The failure on the first page ends the request like any refusal, so b comes back as 0
    // without having been tried; that is also why the log below tells of one page only.
    EXPECT_EQ(ids, (Ids_{0, 0}));
    // The page stays where it was, with its file.
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (Ids_{a, b}));
    EXPECT_EQ(ListIds("Active"), (Ids_{a, b}));
    // This path was noted before the request, so the check shows the file itself unmoved and not
    // just a record pointing somewhere.
    EXPECT_TRUE(fs::exists(fileA));
    const std::vector<std::string> lines = Logs();
    const std::string head = "JobA: not filed into Held: ";
    // Looks for a line that begins with the job name and the queue; the text after that head is
    // the reason.
    const auto notFiled = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(head, 0) == 0; });
    ASSERT_NE(notFiled, lines.end()) << ::testing::PrintToString(lines);
    // With the system's reason.
    EXPECT_GT(notFiled->size(), head.size() + 2) << *notFiled;
    EXPECT_EQ(Occurrences(::testing::PrintToString(lines), "not filed"), 1u) << ::testing::PrintToString(lines);
}

TEST_F(RequestTest, DeletesRefuseTheImagingPageAndGoOn)
{
    Make();
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax");
    const uint32_t h = Put(QUEUE_HELD, "h.fax");
    const uint32_t imaging = Put(QUEUE_ACTIVE, "i.fax");
    ASSERT_EQ(monitor->StartImagingPage(imaging), 1);
    // Noted while the page still exists, since after the delete its id no longer leads to a path.
    const fs::path heldFile = PathOf(h);

    // The imaging page and the unknown id come first on purpose: h and a can only go if the
    // request carries on after a refusal, which a move does not do.
    Ids_ ids = {imaging, 0x7777, h, 0, a};
    DeletePageRecord record;
    record.ids = ids.data();
    record.count = static_cast<int32_t>(ids.size());
    record.tail.status = 9;
    ASSERT_EQ(Ask(REQ_DELETE_PAGE, &record), 1u);
    EXPECT_EQ(record.count, 5);
    EXPECT_EQ(record.tail.status, 0);
    // The message is that of the first refusal; the unknown id after it does not replace it.
    EXPECT_STREQ(record.tail.message, "Page is being imaged, cannot delete");
    // The same convention as for moves: deleted pages keep their ids, the others become 0.
    EXPECT_EQ(ids, (Ids_{0, 0, h, 0, a}));
    EXPECT_FALSE(fs::exists(heldFile));
    EXPECT_TRUE(Ids(QUEUE_HELD).empty());
    EXPECT_TRUE(ListIds("Held").empty());
    EXPECT_EQ(Ids(QUEUE_IMAGING), (Ids_{imaging}));
    EXPECT_TRUE(fs::exists(PathOf(imaging)));
}

TEST_F(RequestTest, AddedMonitorFoldersAreCopiedToTheEnd)
{
    Make();
    // The intake may have folders of its own already, so the new ones are looked for behind that
    // many.
    const size_t before = monitor->GetFolderIntake()->GetPoints().size();
    // For this code the record is the vector itself. It is compared with the intake's folders
    // afterwards, so it also has to come through the request unchanged.
    std::vector<CMonitorFolder> added(2);
    added[0].Directory = "/nowhere/one/";
    added[1].Directory = "/nowhere/two/";
    ASSERT_EQ(Ask(REQ_ADD_MONITOR_FOLDERS, &added), 1u);
    const std::vector<CMonitorFolder> points = monitor->GetFolderIntake()->GetPoints();
    ASSERT_EQ(points.size(), before + 2);
    EXPECT_EQ(points[before], added[0]);
    EXPECT_EQ(points[before + 1], added[1]);
}

// Ghostscript reads the text replies as PostScript and prints what it found.
std::string GhostscriptReads(const fs::path& reply, const std::string& program)
{
    const fs::path script = reply.parent_path() / "read.ps";
    // The brackets gather whatever the reply leaves on the stack into the array r, which `program`
    // then takes apart. The stream closes at the end of the statement, so Ghostscript finds the
    // script complete.
    std::ofstream(script) << "[ (" << reply.string() << ") run ] /r exch def\n" << program << "\nquit\n";
    // NOSAFER lets the script open the reply file. Errors are sent into the same output, so a
    // reply that is not valid PostScript shows up in the failed comparison and not as an empty
    // result.
    const std::string command = "gs -q -dNODISPLAY -dNOSAFER -dBATCH -dNOPAUSE " + script.string() + " 2>&1";
    std::string out;
    // If the command cannot be started the result stays empty, which matches none of the expected
    // texts.
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[512];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            out.append(chunk, n);
        ::pclose(pipe);
    }
    return out;
}

TEST_F(RequestTest, JobDetailsAndPageIdsReadBackByGhostscript)
{
    // The shell returns a non-zero status if gs cannot be found or run.
    if (std::system("gs --version > /dev/null 2>&1") != 0) {
        VQ_PEER_MISSING("Ghostscript (gs)");
    }
    Make();
    Ids_ held;
    for (int i = 0; i < 5; ++i)
        held.push_back(Put(QUEUE_HELD, "h" + std::to_string(i) + ".fax", "Job (one)"));

    std::vector<char> reply(4096);
    uint32_t length = static_cast<uint32_t>(reply.size());
    ASSERT_EQ(monitor->GetJobDetails(reply.data(), length, held[1]), 1);
    const fs::path details = dir / "details.ps";
    // Exactly the bytes of the reply, in binary and without a terminator, so Ghostscript judges
    // what a client would receive.
    std::ofstream(details, std::ios::binary).write(reply.data(), length);
    Page page;
    // Fetched for its job name: the monitor's own page supplies the expected text, so the test
    // does not have to repeat how names are formed.
    ASSERT_EQ(monitor->FindPage(held[1], page), 1);
    // Element 0 is the name of the reply and element 1 the dictionary of values; each dup keeps
    // the dictionary for the next get. The operator == prints PostScript syntax, hence the slash
    // before jobdetails, and = the plain text. 2400.0 shows that the resolution reads back as a
    // real number.
    EXPECT_EQ(GhostscriptReads(details, "r 0 get == r 1 get dup /JobName get = dup /FileSize get = "
                                        "dup /ImageNegate get = /XResolution get =="),
              "/jobdetails\n" + std::string(page.GetImage().GetJobName()) + "\n" + std::to_string(fs::file_size(PathOf(held[1]))) + "\nfalse\n2400.0\n");

    // A file size past 32 bits reads back whole.
    write("In/big.fax", harness::testing::make_fax_file(make_marked_page(64, 40, 3)));
    auto* big = new SizedPage("big.fax", (dir / "In").string(), PAGE_STATUS_NEW, 0, "imager", "setup", 0, -1,
                              nullptr, "");
    big->SetFileSize(uint64_t{5} << 40);
    const uint32_t bigId = big->GetId();
    // Goes to Completed so that Held keeps just its five pages for the id lists below.
    ASSERT_EQ(monitor->AddPageToQueue(QUEUE_COMPLETED, big, -1, true), 1);
    // The last call left the length of its text here; without the reset this call would be told of
    // that little room.
    length = static_cast<uint32_t>(reply.size());
    ASSERT_EQ(monitor->GetJobDetails(reply.data(), length, bigId), 1);
    const fs::path bigDetails = dir / "big.ps";
    std::ofstream(bigDetails, std::ios::binary).write(reply.data(), length);
    EXPECT_EQ(GhostscriptReads(bigDetails, "r 1 get /FileSize get =="), "5497558138880\n");

    // 25 bytes hold two ids: "partial"; from the third page on, the rest under the key.
    length = 25;
    ASSERT_EQ(monitor->GetPageIDs(reply.data(), length, "Held", QUEUE_HELD, 0), 1);
    const fs::path partial = dir / "partial.ps";
    std::ofstream(partial, std::ios::binary).write(reply.data(), length);
    // Prints the key and then the array of ids, each on a line of its own.
    EXPECT_EQ(GhostscriptReads(partial, "r { == } forall"),
              "/partial\n[" + std::to_string(held[0]) + " " + std::to_string(held[1]) + "]\n");
    // Back to the full buffer after the 25 bytes, so that this time the ids fit.
    length = static_cast<uint32_t>(reply.size());
    // Starting at 2 passes over the two ids already received. The answer is then complete and
    // carries the given key "Held" in place of "partial", which is how a client knows that it may
    // stop asking.
    ASSERT_EQ(monitor->GetPageIDs(reply.data(), length, "Held", QUEUE_HELD, 2), 1);
    const fs::path rest = dir / "rest.ps";
    std::ofstream(rest, std::ios::binary).write(reply.data(), length);
    EXPECT_EQ(GhostscriptReads(rest, "r { == } forall"), "/Held\n[" + std::to_string(held[2]) + " " +
                                                               std::to_string(held[3]) + " " +
                                                               std::to_string(held[4]) + "]\n");
}

}  // namespace
}  // namespace vq::shell::test
