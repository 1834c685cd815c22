/*
 * Checks CLogDoc, which splits appended text into lines, keeps them in memory up to a limit and
 * copies them to a log file. Settings come from Shell.cfg if it loads and from the registry
 * otherwise, so a test writes its settings before it makes the document. The tests then follow
 * text through memory, the file and GetLogData, whose positions count bytes since the log began.
 * Later tests load and save whole documents and change settings through OnConfigureLog. A fixed
 * day makes the file names predictable.
 */
#include "shell/base/log_doc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "registry_fixture.h"
#include "shell/base/tests/config_file_header.h"
#include "shell/base/config_file.h"
#include "shell/base/registry_settings.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;
using harness::test::read_text;
using harness::test::write_text;

using test::kConfigHeader;

// The clock handed to each document. tm_year counts from 1900 and tm_mon from 0, so this is 3
// December 2026 and the day's file is 261203.log.
std::tm day()
{
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 3;
    return t;
}

std::vector<std::string> lines_of(const CLogDoc& doc)
{
    return {doc.GetLines().begin(), doc.GetLines().end()};
}

// A private registry store and folder; "Shell.cfg" there only when a test writes it.
class LogDocTest : public harness::test::RegistryTest {
protected:
    fs::path base = folder.path();
    fs::path cfg = base / "Shell.cfg";

    // Wraps the keys in the /Shell dictionary. Strings stand in parentheses, where a doubled
    // backslash means one, so a C++ literal needs four for each separator.
    void write_config(const std::string& keys)
    {
        write_text(cfg, std::string(kConfigHeader) + "/Shell <<\r\n" + keys + ">>\r\n");
    }
    // The document gets the config path, the clock and the base folder under which its relative
    // log paths are resolved.
    std::unique_ptr<CLogDoc> make() { return std::make_unique<CLogDoc>(cfg.string(), day, base); }
};

TEST_F(LogDocTest, SegmentationOfTheTextOfOneOrMoreCalls)
{
    struct Case {
        std::vector<const char*> calls;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"abc", "def\n"}, {"abcdef\r\n"}},
        {{"a\r\n\r\nb"}, {"a\r\n", "b"}},
        {{"x\n", "\n"}, {"x\r\n", "\r\n"}},
        // Carriage returns at the start are skipped; one alone splits without ending the line.
        {{"\r\rabc", "\rd\re"}, {"abcd", "e"}},
        {{"a\rb", "c\n\n\nd"}, {"a", "bc\r\n", "d"}},
        {{"", nullptr, "\n\r\n"}, {"\r\n"}},
    };
    // Within one call a run of line breaks collapses into a single line end: "c\n\n\nd" gives
    // "bc\r\n" and "d". A call that starts with a line feed on a finished or empty log adds an
    // empty line, as "x\n" followed by "\n" shows. Text without a break stays open, and the next
    // call continues it.
    for (const Case& c : cases) {
        auto doc = make();
        size_t total = 0;
        for (const char* text : c.calls)
            EXPECT_EQ(doc->AppendText(text), 1);
        for (const std::string& line : c.lines)
            total += line.size();
        EXPECT_EQ(lines_of(*doc), c.lines) << c.calls.size() << " calls, first " << (c.calls[0] ? c.calls[0] : "");
        // Bytes are counted in the stored form, where each line end takes two: "abc" and "def\n"
        // are 7 characters of input but count 8.
        EXPECT_EQ(doc->GetTotalBytes(), total);
        EXPECT_EQ(doc->GetBytesInMemory(), static_cast<int64_t>(total));
    }
}

TEST_F(LogDocTest, SettingsFromShellCfgOnlyWhenItLoads)
{
    ShellRegSetDWord("Log", "Log Max", 77);
    ShellRegSetDWord("Log", "Default File Name Mode", 2);
    ShellRegSetString("Log", "Font Name", "Courier");
    ShellRegSetDWord("Log", "Font Size", 14);
    // A nonzero value reads back as true, as the 5 does here.
    ShellRegSetDWord("Log", "Font Italic", 5);
    {
        auto doc = make();
        EXPECT_EQ(doc->GetMaxMemory(), 77);
        EXPECT_EQ(doc->GetNameMode(), 2);
        // Not set in the registry, so the default of 10 MiB applies (10 * 1024 * 1024), as the
        // default folder does on the next check.
        EXPECT_EQ(doc->GetMaxFileSize(), 10485760);
        EXPECT_EQ(doc->GetDirectory(), ".\\Log\\");
        std::string name;
        int size = 0, weight = 0;
        bool italic = false;
        EXPECT_TRUE(doc->GetFont(name, size, weight, italic));
        EXPECT_EQ(name, "Courier");
        EXPECT_EQ(size, 14);
        EXPECT_EQ(weight, 400);
        EXPECT_TRUE(italic);
    }
    // With the file, the registry is not read; a value of another kind keeps the default.
    write_config("  /LogMaxMem 4096 \r\n  /LogNameMode (2) \r\n  /LogDirectory (D:\\\\Logs) \r\n");
    auto doc = make();
    EXPECT_EQ(doc->GetMaxMemory(), 4096);
    // In parentheses the 2 is a string, not a number, so the mode is the default 1 and not the
    // registry's 2.
    EXPECT_EQ(doc->GetNameMode(), 1);
    EXPECT_EQ(doc->GetDirectory(), "D:\\Logs");
    std::string name;
    int size = 0, weight = 0;
    bool italic = true;
    // Without a font name in the file GetFont answers false, yet it still sets italic, which went
    // in as true.
    EXPECT_FALSE(doc->GetFont(name, size, weight, italic));
    EXPECT_FALSE(italic);
}

TEST_F(LogDocTest, MemoryLimitZeroDropsEveryLineAndTheCountersStillGrow)
{
    write_config("  /LogMaxMem 0 \r\n");
    auto doc = make();
    doc->AppendText("first\n");
    EXPECT_EQ(doc->GetLineCount(), 0);
    doc->AppendText("second\nthird");
    EXPECT_EQ(doc->GetLineCount(), 0);
    // "first\r\n" is 7 bytes, "second\r\n" 8 and the unfinished "third" 5. The open line is
    // dropped too, so dropped and total bytes agree at 20.
    EXPECT_EQ(doc->GetTotalBytes(), 7u + 8u + 5u);
    EXPECT_EQ(doc->GetDroppedBytes(), doc->GetTotalBytes());
    EXPECT_EQ(doc->GetBytesInMemory(), 0);
}

TEST_F(LogDocTest, SuffixesOfTheDaysFurtherFiles)
{
    const std::pair<unsigned, const char*> table[] = {{0, "a"},   {25, "z"},   {26, "aa"},  {51, "az"},
                                                      {52, "ba"}, {701, "zz"}, {702, "baa"}};
    // From 26 on, the table fits k - 26 written in base 26 with a as 0 and at least two letters:
    // 52 - 26 = 26 gives "ba" and 702 - 26 = 676 gives "baa". The suffix after "zz" is therefore
    // "baa", not "aaa".
    for (const auto& [k, suffix] : table)
        EXPECT_EQ(CLogDoc::FileSuffix(k), suffix) << k;
}

TEST_F(LogDocTest, FileNamesByMode)
{
    write_config("  /LogDirectory (.\\\\Logs) \r\n  /LogNameMode 1 \r\n");
    fs::create_directories(base / "Logs");
    write_text(base / "Logs/261203.log", "x");
    write_text(base / "Logs/261203a.log", "x");
    {
        auto doc = make();
        // A new document has no file; until SetPathName is called its text stays in memory.
        EXPECT_EQ(doc->GetPathName(), "");
        doc->SetPathName(nullptr);
        // Mode 1 looks for a name not yet in use: 261203.log and 261203a.log exist, so suffix b is
        // next.
        EXPECT_EQ(doc->GetPathName(), (base / "Logs/261203b.log").string());
        // A name without a folder goes into the configured one; one with a folder stands.
        doc->SetPathName("mine.txt");
        EXPECT_EQ(doc->GetPathName(), (base / "Logs/mine.txt").string());
        doc->SetPathName((base / "elsewhere.log").c_str());
        EXPECT_EQ(doc->GetPathName(), (base / "elsewhere.log").string());
    }
    // Mode 0 appends to the day's file.
    write_config("  /LogDirectory (.\\\\Logs\\\\) \r\n  /LogNameMode 0 \r\n");
    // BuildFileName returns the path in its configured form with backslashes, while GetPathName
    // gives the resolved one under base. The trailing separator of the directory is not doubled,
    // and the existing 261203.log is chosen without a suffix.
    EXPECT_EQ(make()->BuildFileName(""), ".\\Logs\\261203.log");
    // Mode 2: an empty configured name is named by date; a foldered one ignores the directory.
    write_config("  /LogDirectory (.\\\\Logs) \r\n  /LogNameMode 2 \r\n  /LogFilename () \r\n");
    // Unlike mode 1, this date name takes no suffix although the file exists.
    EXPECT_EQ(make()->BuildFileName(""), ".\\Logs\\261203.log");
    write_config("  /LogDirectory (.\\\\Logs) \r\n  /LogNameMode 2 \r\n  /LogFilename (Other\\\\run.log) \r\n");
    auto doc = make();
    EXPECT_EQ(doc->BuildFileName(""), "Other\\run.log");
    doc->SetPathName("");
    // An empty string has the name built from the settings, as a null pointer does.
    EXPECT_EQ(doc->GetPathName(), (base / "Other/run.log").string());
    // No folder and no name: the path stays.
    write_config("  /LogDirectory () \r\n  /LogNameMode 2 \r\n  /LogFilename () \r\n");
    auto bare = make();
    bare->SetPathName(nullptr);
    EXPECT_EQ(bare->GetPathName(), "");
}

TEST_F(LogDocTest, TextGoesToTheFileOncePerCall)
{
    write_config("  /LogDirectory (.\\\\Log) \r\n");
    auto doc = make();
    // No path is set yet, and setting one later does not write out earlier lines: the file checked
    // below starts with "one".
    doc->AppendText("kept in memory only\n");
    doc->SetPathName(nullptr);
    const fs::path file = base / "Log/261203.log";
    EXPECT_EQ(doc->GetPathName(), file.string());
    // The folder is missing: the first text makes it.
    doc->AppendText("one\n");
    doc->AppendText("two\r\nthree");
    doc->AppendText(" more\n");
    // The modified flag stands for text that did not reach the file, so it stays clear while
    // writes succeed.
    EXPECT_FALSE(doc->IsModified());
    // The file gets the same line ends as memory, and "three" and " more" join into one line
    // although they came in two calls.
    EXPECT_EQ(read_text(file), "one\r\ntwo\r\nthree more\r\n");
    EXPECT_EQ(doc->GetLineCount(), 4);

    // A full disk stops the file, not the log: every line still reaches memory.
    if (fs::exists("/dev/full")) {
        // This Linux device can be opened, but writes to it fail with "no space left".
        doc->SetPathName("/dev/full");
        doc->AppendText("x\ny\nz\n");
        EXPECT_TRUE(doc->IsModified());
        // Four lines from before plus x, y and z. A failed write adds no message line, unlike a
        // failed open, which the next test covers.
        EXPECT_EQ(doc->GetLineCount(), 7);
        EXPECT_EQ(doc->GetLine(6), "z\r\n");
    }
}

// A log folder that cannot be made: the text still reaches memory, the document is marked,
// and the log says why once for that file.
TEST_F(LogDocTest, ALogFileThatCannotBeOpenedIsSaidOnceInTheLog)
{
    // A plain file in the folder's place makes the open fail with "Not a directory" even for root,
    // which a permission bit would not.
    write_text(base / "blocker", "a file, not a folder");
    auto doc = make();
    doc->SetPathName((base / "blocker/Log/run.log").c_str());
    doc->AppendText("one\n");
    doc->AppendText("two\n");
    EXPECT_TRUE(doc->IsModified());
    // The message comes right after the line whose write first failed; the second failure on the
    // same file adds none.
    const std::vector<std::string> said = {
        "one\r\n", "The log file " + (base / "blocker/Log/run.log").string() + " cannot be written: Not a directory\r\n",
        "two\r\n"};
    EXPECT_EQ(lines_of(*doc), said);

    // Each log file is judged anew.
    doc->SetPathName((base / "run.log").c_str());
    doc->AppendText("three\n");
    EXPECT_FALSE(doc->IsModified());
    doc->SetPathName((base / "blocker/other.log").c_str());
    doc->AppendText("four\n");
    // The three lines above, then "three", "four" and a new message, which is why index 5 holds
    // the message.
    EXPECT_EQ(doc->GetLineCount(), 6);
    EXPECT_EQ(doc->GetLine(5).rfind("The log file ", 0), 0u) << doc->GetLine(5);
}

TEST_F(LogDocTest, TheFileOneByteOverTheLimitLosesItsOldestTenthToALineBreak)
{
    auto doc = make();
    ASSERT_EQ(doc->GetMaxFileSize(), 10485760);
    std::string content;
    // Lines carry 0 to 96 dots, so the cut does not fall at a regular place in a line.
    for (int i = 0; content.size() < 10485761; ++i)
        content += "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), '.') + "\r\n";
    // Exactly one byte above the limit, the smallest size that must be trimmed.
    content.resize(10485761);
    const fs::path file = base / "big.log";
    write_text(file, content);
    doc->SetPathName(file.c_str());
    doc->TrimLogFile();
    // Works out the expected cut separately: skip a tenth of the limit (10485760 / 10), go on to
    // the next line break, then past the whole run of breaks. What remains starts at the beginning
    // of a line.
    size_t cut = 1048576;
    while (content[cut] != '\r' && content[cut] != '\n')
        ++cut;
    while (content[cut] == '\r' || content[cut] == '\n')
        ++cut;
    const std::string after = read_text(file);
    EXPECT_EQ(after.size(), content.size() - cut);
    EXPECT_TRUE(after == content.substr(cut));
    // Within the limit now: nothing more is cut.
    doc->TrimLogFile();
    EXPECT_EQ(fs::file_size(file), after.size());

    // A file with no line break after the cut becomes empty.
    write_text(file, std::string(10485761, 'x'));
    // The search for a break runs to the end of the file, so nothing is left to keep.
    doc->TrimLogFile();
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(LogDocTest, LogDataByAbsolutePosition)
{
    write_config("  /LogMaxMem 20 \r\n");
    auto doc = make();
    doc->AppendText("0123456789\n");  // 12 bytes, dropped later
    doc->AppendText("abcdefgh\n");  // 10
    doc->AppendText("ABCDEFGH\n");  // 10: the first line goes
    ASSERT_EQ(doc->GetDroppedBytes(), 12u);
    char buffer[64];
    uint64_t start = 0;
    uint32_t count = 99;
    // The return value is the position at the end of the log, 12 + 10 + 10 = 32, not the number of
    // bytes copied. The start asked for, 0, lies in dropped text and is raised to 12, the first
    // position still held; count then tells that 20 bytes were copied.
    EXPECT_EQ(doc->GetLogData(buffer, sizeof buffer, &start, &count), 32u);
    EXPECT_EQ(start, 12u);
    EXPECT_EQ(count, 20u);
    EXPECT_EQ(std::string(buffer), "abcdefgh\r\nABCDEFGH\r\n");

    start = 15;
    EXPECT_EQ(doc->GetLogData(buffer, sizeof buffer, &start, &count), 32u);
    // A start inside a line is taken as it is: 15 is 3 bytes into the line at 12, so the text
    // begins with "defgh".
    EXPECT_EQ(start, 15u);
    EXPECT_EQ(std::string(buffer, count), "defgh\r\nABCDEFGH\r\n");

    // The buffer must hold a whole line and its zero.
    start = 0;
    // The next line takes 10 bytes and the closing zero one more, so a buffer of 10 gets nothing
    // rather than part of a line, and 11 is just enough.
    EXPECT_EQ(doc->GetLogData(buffer, 10, &start, &count), 32u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(doc->GetLogData(buffer, 11, &start, &count), 32u);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(std::string(buffer), "abcdefgh\r\n");
    // With no buffer the call still reports the end position, so a caller can ask how far the log
    // has come.
    EXPECT_EQ(doc->GetLogData(nullptr, 0, &start, &count), 32u);
    EXPECT_EQ(count, 0u);
}

// A log that has run long enough to have written nearly 4 GiB before this text.
class LongRunningLogDoc : public CLogDoc {
public:
    LongRunningLogDoc(std::string config, fs::path base, uint64_t before)
        : CLogDoc(std::move(config), day, std::move(base))
    {
        // Makes the log look as if this many bytes had been written and dropped already. Both
        // counters go on from here, so it must run before any text is added.
        StartPositionsAt(before);
    }
};

TEST_F(LogDocTest, PositionsKeepCountingPastFourGigabytes)
{
    // Two lines in memory at most: the first line goes as the text crosses 2^32.
    write_config("  /LogMaxMem 40 \r\n");
    // Ten bytes below 2^32, so the first line of 22 bytes ends at 2^32 + 12. A 32-bit counter
    // would show 12 there.
    const uint64_t before = (uint64_t{1} << 32) - 10;
    LongRunningLogDoc doc(cfg.string(), base, before);
    doc.AppendText("0123456789abcdefghij\n");  // 22 bytes from 2^32 - 10
    doc.AppendText("second line\n");          // 13
    // 22 + 13 + 6 = 41 bytes is one over the limit of 40, so the oldest line goes and 19 bytes
    // stay.
    doc.AppendText("tail\n");                 // 6: the first line is dropped
    const uint64_t dropped = before + 22;
    EXPECT_EQ(doc.GetDroppedBytes(), dropped);
    EXPECT_EQ(doc.GetTotalBytes(), dropped + 13 + 6);
    EXPECT_GT(doc.GetDroppedBytes(), uint64_t{1} << 32);

    struct Case {
        uint64_t start;       // asked for
        uint64_t startAfter;  // raised to the first position held
        std::string text;
    };
    const Case cases[] = {
        {5, dropped, "second line\r\ntail\r\n"},
        {before + 3, dropped, "second line\r\ntail\r\n"},
        {dropped + 7, dropped + 7, "line\r\ntail\r\n"},
        {dropped + 13, dropped + 13, "tail\r\n"},
        {dropped + 19, dropped + 19, ""},
    };
    // Starts below the first held position are raised to it, whether tiny or just under 2^32.
    // dropped + 7 skips "second ", dropped + 13 is the start of "tail", and dropped + 19 is the
    // end of the log, where the answer is empty but not an error.
    for (const Case& c : cases) {
        char buffer[64] = {};
        uint64_t start = c.start;
        uint32_t count = 0;
        EXPECT_EQ(doc.GetLogData(buffer, sizeof buffer, &start, &count), dropped + 19) << c.start;
        EXPECT_EQ(start, c.startAfter) << c.start;
        EXPECT_EQ(std::string(buffer, count), c.text) << c.start;
    }
}

TEST_F(LogDocTest, SerializeLoadsLinesAndSavesThemBack)
{
    const fs::path file = base / "old.log";
    write_text(file, "\r\n\nfirst\nsecond\r\r\n\nthird");
    auto doc = make();
    doc->AppendText("replaced\n");
    ASSERT_TRUE(doc->OnOpenDocument(file.c_str()));
    // Loading skips breaks at the start, folds runs of them into one, and ends the last line
    // although the file does not. The line "replaced" is gone.
    EXPECT_EQ(lines_of(*doc), (std::vector<std::string>{"first\r\n", "second\r\n", "third\r\n"}));
    // Counting starts afresh with the loaded text: 7 + 8 + 7 bytes, whatever the file's own size
    // was.
    EXPECT_EQ(doc->GetTotalBytes(), 22u);
    EXPECT_EQ(doc->GetPathName(), file.string());
    const fs::path saved = base / "saved.log";
    ASSERT_TRUE(doc->OnSaveDocument(saved.c_str()));
    EXPECT_EQ(read_text(saved), "first\r\nsecond\r\nthird\r\n");
    auto again = make();
    ASSERT_TRUE(again->OnOpenDocument(saved.c_str()));
    EXPECT_EQ(lines_of(*again), lines_of(*doc));

    // Loading starts at the archive's position and leaves it at the end.
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::lseek(fd, 10, SEEK_SET);
    // With false in the second field Serialize reads from the descriptor. Offset 10 is the "e" of
    // "second": three break bytes, "first\n" up to offset 8, then "s" at 9.
    LogArchive archive{fd, false};
    // Serialize is called directly here, without OnOpenDocument, so the test empties the document
    // itself.
    again->DeleteContents();
    again->Serialize(archive);
    EXPECT_EQ(lines_of(*again), (std::vector<std::string>{"econd\r\n", "third\r\n"}));
    // The descriptor is still open after loading and remains the caller's to close.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(fs::file_size(file)));
    ::close(fd);
    // A file that is not there loses nothing of the log.
    EXPECT_FALSE(again->OnOpenDocument((base / "missing.log").c_str()));
    EXPECT_EQ(lines_of(*again), (std::vector<std::string>{"econd\r\n", "third\r\n"}));
}

struct RecordingView : CLogDocView {
    int initial = 0, updates = 0;
    void OnInitialUpdate() override { ++initial; }
    void OnUpdate(CLogDocView*, intptr_t) override { ++updates; }
};

TEST_F(LogDocTest, ConfigureLogStoresWhatChangedInShellCfg)
{
    write_config("  /Custom 5 \r\n  /LogDirectory (.\\\\Log) \r\n");
    fs::create_directory(base / "Log");
    auto doc = make();
    RecordingView view;
    doc->AddView(&view);
    doc->SetPathName(nullptr);
    doc->AppendText("a\nb\nc\n");
    ConfigureLogValues shown;
    // The callback gets the current settings, edits them in place and returns true to accept.
    // Sizes are in KB here, but settings and getters use bytes, so 2048 becomes 2097152.
    ASSERT_TRUE(doc->OnConfigureLog([&](ConfigureLogValues& v) {
        shown = v;
        v.directory = ".\\Other";
        v.maxMemoryKB = 0;
        v.maxFileSizeKB = 2048;
        v.fontName = "Mono";
        v.fontHeight = 12;
        return true;
    }));
    // The copy taken before the edits shows what a user would see, defaults included, such as 1024
    // KB of memory.
    EXPECT_EQ(shown.directory, ".\\Log");
    EXPECT_EQ(shown.maxMemoryKB, 1024u);
    EXPECT_EQ(shown.maxFileSizeKB, 10240u);
    EXPECT_EQ(shown.nameMode, 1);
    EXPECT_EQ(shown.fontWeight, 400);
    // A new folder starts a new document.
    EXPECT_EQ(doc->GetLineCount(), 0);
    EXPECT_EQ(doc->GetTotalBytes(), 0u);
    // The name is built again in the new folder; nothing is there yet, so it needs no suffix.
    EXPECT_EQ(doc->GetPathName(), (base / "Other/261203.log").string());
    EXPECT_EQ(doc->GetMaxMemory(), 0);
    EXPECT_EQ(doc->GetMaxFileSize(), 2097152);
    // The view gets one initial update for the new document, although several settings changed at
    // once.
    EXPECT_EQ(view.initial, 1);

    // Reads the file back from disk, so the checks cover what was stored and not just the
    // document's own copy.
    CConfigFile file;
    ASSERT_TRUE(file.Load(cfg.c_str()));
    PSValue* shell = file.FindPath("Shell");
    int32_t value = 0;
    std::string text;
    // A key the log does not use must survive the rewrite of the file.
    EXPECT_TRUE(file.GetInt("Custom", value, shell));
    EXPECT_TRUE(file.GetString("LogDirectory", text, shell));
    EXPECT_EQ(text, ".\\Other");
    EXPECT_TRUE(file.GetInt("LogMaxMem", value, shell));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(file.GetInt("LogFileMaxSize", value, shell));
    EXPECT_EQ(value, 2097152);
    EXPECT_TRUE(file.GetString("LogFont", text, shell));
    EXPECT_EQ(text, "Mono");
    std::string unused;
    EXPECT_FALSE(file.GetString("LogFontWeight", unused, shell));  // unchanged, not written

    // Cancelled: nothing changes.
    EXPECT_FALSE(doc->OnConfigureLog([](ConfigureLogValues& v) {
        v.maxMemoryKB = 5;
        return false;
    }));
    EXPECT_EQ(doc->GetMaxMemory(), 0);
    // The document holds a bare pointer, and the view, declared later, is destroyed first.
    doc->RemoveView(&view);
}

TEST_F(LogDocTest, ConfigureLogFallsBackToTheRegistry)
{
    auto doc = make();
    doc->AppendText("0123456789\nabc\n");
    ASSERT_TRUE(doc->OnConfigureLog([](ConfigureLogValues& v) {
        v.maxMemoryKB = 4;
        v.fontItalic = true;
        v.fontWeight = 700;
        return true;
    }));
    // With no Shell.cfg the values go to the registry, and saving does not create the file.
    EXPECT_FALSE(fs::exists(cfg));
    uint32_t word = 0;
    EXPECT_EQ(ShellRegGetDWord("Log", "Log Max", word, 0), 1);
    EXPECT_EQ(word, 4096u);
    EXPECT_EQ(ShellRegGetDWord("Log", "Font Italic", word, 0), 1);
    EXPECT_EQ(word, 1u);
    EXPECT_EQ(ShellRegGetDWord("Log", "Font Weight", word, 0), 1);
    EXPECT_EQ(word, 700u);
    // Unchanged values are not written.
    EXPECT_EQ(ShellRegGetDWord("Log", "Log File Max", word, 0), 0);
    EXPECT_EQ(doc->GetMaxMemory(), 4096);
    // The folder did not change, so the document keeps its lines, unlike in the test before.
    EXPECT_EQ(doc->GetLineCount(), 2);
    // Sizes above what the 32-bit setting holds are held to its largest value.
    doc->OnConfigureLog([](ConfigureLogValues& v) {
        v.maxFileSizeKB = 1073741823;
        return true;
    });
    // 1073741823 KB is 1099511626752 bytes, far above INT32_MAX; 2097151 KB is the largest size
    // that still fits.
    EXPECT_EQ(doc->GetMaxFileSize(), INT32_MAX);
}

}  // namespace
}  // namespace vq::shell
