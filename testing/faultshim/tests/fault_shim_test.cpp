// The fault shim preloaded into a program that writes as the shell writes (fault_shim_probe,
// with the shell's own marks, notes, moves and write trace): each fault happens to the files
// it names and to no other, the program sees every step succeed, and nothing happens unarmed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tests/test_support.h"
#include "testing/faultshim/fault_shim.h"

namespace vq::test {
namespace {

namespace fs = std::filesystem;
namespace pt = vq::platform::test;

// The commas put round both sides make only a whole entry match, at the start, middle or end of
// the list. An empty list becomes ",," and matches no fault.
bool Has(const std::string& faults, const char* fault)
{
    return ("," + faults + ",").find("," + std::string(fault) + ",") != std::string::npos;
}

// The page's name here is the job of the probe's records 1 and 3. The probe writes its logs before
// its records, so the page is already aborted when they are made.
constexpr const char* kAborted = "7. i(Gray)\tAborted\t\t20:20:41 12/17/26\r\n";
constexpr const char* kFilmedUntold = "8. k: filmed before the restart, but its client may not know it was stored (k.tif)\r\n";

// The probe's log as the faults leave it: the "imaged again" lines whole, dropped or naming
// another page (a plate's: its sibling plate, unless its number changed), and the line of a
// page filmed while its client was not told kept or not.
std::string ExpectedLog(const std::string& faults)
{
    const bool dropped = Has(faults, kAgainLineDropped);
    const bool misnamed = Has(faults, kAgainLineMisnamed);
    // Dropping wins over misnaming, since a line that is not there has no number. Misnamed alone,
    // "5. e" becomes "1. e" and "1. a" becomes "2. a".
    auto again = [&](const char* number, const char* rest, const char* other) {
        return dropped ? std::string() : std::string(misnamed ? other : number) + rest;
    };
    // K is the last of the plates, so its sibling is C again. A changed number already names
    // another page, and then the plate stays K.
    const char* const plateAgain = Has(faults, kAgainLineSiblingPlate) && !misnamed
                                       ? ". p(C): imaged again after a restart\r\n"
                                       : ". p(K): imaged again after a restart\r\n";
    // The probe splits the line of "5. e" over two writes and that of "6. h" over the parts of one
    // writev, and puts "b" and "c" in the same write as the line of "2. b". So a fault has to act
    // on whole lines, whatever writes they come in, and leave their neighbours as they are.
    return std::string("1. a: stored\r\n") + again("1", ". a: imaged again after a restart\r\n", "2") + "b\r\n" +
           again("2", ". b: imaged again: it was already on film, not filed\r\n", "1") + "c\r\n" +
           "3. c: filmed before the restart, not imaged again\r\n4. d: kept in Held, not to be imaged again\r\n" +
           again("5", ". e: imaged again: its last film was cut short once its recorder had taken it\r\n", "1") +
           "f\r\n" + kAborted + (Has(faults, kFilmedUntoldLineDropped) ? "" : kFilmedUntold) +
           again("9", plateAgain, "1") + "9. p(C): stored\r\ng\r\n" +
           again("6", ". h: imaged again after a restart\r\n", "1") + "h\r\n";
}


// A folder on another file system than /tmp's (/dev/shm), where there is one.
class Elsewhere {
public:
    // A rename cannot cross file systems, so a move from here reaches Held by another way than a
    // rename. The path stays empty when /dev/shm is missing, is on the same device as /tmp or
    // takes no folder, and the steps across are then left out. mkdtemp comes last in the
    // condition, so no folder is made in vain, and it fills in the X's in place, which is why the
    // name is a writable array.
    Elsewhere()
    {
        char name[] = "/dev/shm/vq-fault-shim-XXXXXX";
        struct stat shm {}, tmp {};
        if (::stat("/dev/shm", &shm) == 0 && ::stat("/tmp", &tmp) == 0 && shm.st_dev != tmp.st_dev &&
            ::mkdtemp(name))
            path_ = name;
    }
    ~Elsewhere()
    {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// One run of the test. Null and "" differ: with "" the shim is loaded and nothing is armed, which
// shows that loading it alone changes nothing.
struct Row {
    const char* name;
    const char* faults;  // null: the shim not preloaded
    bool traced;         // the write trace counting and journalling the page buffer's steps
};

// GoogleTest finds this by its name and prints the row's name in messages instead of the struct's
// bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class FaultShim : public ::testing::TestWithParam<Row> {
protected:
    // The probe makes film and run/com itself but expects these folders to be there.
    void SetUp() override
    {
        for (const char* folder : {"PageBuff/Active", "PageBuff/Held", "log", "journal"})
            fs::create_directories(folder_ / folder);
    }

    // The probe's exit code; its output in `output`.
    int RunProbe(const Row& row)
    {
        // The probe takes these settings from the environment it inherits, so they are set here in
        // the test's own process and unset after the run, to keep them from later tests. The
        // hold's length is set for rows without close-held too, so that only the fault itself can
        // make the removal slow.
        if (row.traced) {
            ::setenv("VQ_WRITE_STEPS", (folder_ / "PageBuff").c_str(), 1);
            ::setenv("VQ_POWER_CUT", ((folder_ / "journal").string() + ":" + (folder_ / "PageBuff").string()).c_str(),
                     1);
        }
        ::setenv("VQ_FAULT_SHIM_HOLD_MS", std::to_string(kHoldMs).c_str(), 1);
        std::vector<std::string> line = {VQ_FAULT_SHIM_PROBE, folder_.path().string()};
        if (!elsewhere_.path().empty())
            line.push_back(elsewhere_.path().string());
        int code = -1;
        if (row.faults) {
            // Has to live across run_program, as the program gets the environment of the moment it
            // is started.
            const FaultShimArmed armed(row.faults);
            code = pt::run_program(line, folder_ / "probe.out");
        } else {
            code = pt::run_program(line, folder_ / "probe.out");
        }
        ::unsetenv("VQ_WRITE_STEPS");
        ::unsetenv("VQ_POWER_CUT");
        ::unsetenv("VQ_FAULT_SHIM_HOLD_MS");
        // Replaces the output of a former run. The shim's messages on the standard error are
        // looked for in this text as well.
        output = pt::read_text(folder_ / "probe.out");
        return code;
    }

    // What the probe saw of its untold rows after their steps, by name.
    std::map<std::string, std::string> Notes() const
    {
        // Splits each line at the first space after the name: "note row told telling" gives
        // notes["told"] = "telling". A name with no state on its own line is passed over, as the
        // next space then lies beyond the line's end.
        std::map<std::string, std::string> notes;
        constexpr std::string_view kLine = "note row ";
        for (size_t at = output.find(kLine); at != std::string::npos; at = output.find(kLine, at + 1)) {
            const size_t name = at + kLine.size();
            const size_t space = output.find(' ', name);
            const size_t end = output.find('\n', name);
            if (space < end)
                notes[output.substr(name, space - name)] = output.substr(space + 1, end - space - 1);
        }
        return notes;
    }

    bool Exists(const std::string& path) const { return fs::exists(folder_ / path); }

    // How long the probe's removal of its COM socket took.
    long long SocketRemovalMs() const
    {
        // -1 when the probe printed no such line; otherwise atoll stops at the " ms" after the
        // number.
        constexpr std::string_view kLine = "socket removed in ";
        const size_t at = output.find(kLine);
        return at == std::string::npos ? -1 : std::atoll(output.c_str() + at + kLine.size());
    }

    // Long enough to stand out from a plain unlink, and far below the shim's own 45 seconds so
    // that the tests stay quick.
    static constexpr long kHoldMs = 1500;

    pt::TempDir folder_;
    Elsewhere elsewhere_;
    std::string output;
};

// Runs the probe twice in the same folder. The first run is checked in full, against what the
// row's faults should leave on disk; the second only for the marks it finds from the first.
TEST_P(FaultShim, PutsItsFaultsIntoTheFilesTheyNameAndTheCallerSeesSuccess)
{
    const Row row = GetParam();
    const std::string faults = row.faults ? row.faults : "";
    ASSERT_EQ(RunProbe(row), 0) << output;
    // The probe prints this word only for a step whose caller saw an error, so a fault that showed
    // itself to the program would be caught here.
    EXPECT_EQ(output.find("failed"), std::string::npos) << output;
    EXPECT_NE(output.find("preload \""), std::string::npos) << output;
    // The program's own children start without it.
    EXPECT_EQ(output.find("vq_fault_shim.so"), std::string::npos) << output;
    // The newline after the list makes it match in full and in the row's order. Without faults,
    // preloaded or not, the message must be missing.
    EXPECT_EQ(output.find("vq_fault_shim: armed: " + faults + "\n") != std::string::npos, !faults.empty()) << output;

    // Holds for every row, as the folder is new and no run came before.
    EXPECT_NE(output.find("earlier marks lost\n"), std::string::npos) << output;
    EXPECT_NE(output.find(Has(faults, kMarksUnwritten) ? "marks read none\n" : "marks read back\n"), std::string::npos)
        << output;
    EXPECT_TRUE(Exists("PageBuff/Active/.other"));
    // No temporary name may be left over, even where a write was made not to happen.
    for (const auto& entry : fs::directory_iterator(folder_ / "PageBuff/Active"))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();

    const bool unwritten = Has(faults, kNotesUnwritten);
    const bool kept = Has(faults, kNotesKept);
    const std::map<std::string, std::string> notes = Notes();
    // Stops here if a line is missing, since at() below would throw.
    ASSERT_EQ(notes.size(), 2u) << output;
    // The probe marks both rows as being told and then takes away only "told". With both faults
    // armed the unwritten one decides, as there is no row left to keep.
    EXPECT_EQ(notes.at("kept"), unwritten ? "gone" : "telling");
    EXPECT_EQ(notes.at("told"), unwritten ? "gone" : kept ? "telling" : "gone");
    EXPECT_FALSE(Exists("PageBuff/.other"));

    EXPECT_EQ(pt::read_text(folder_ / "log/shell.log"), ExpectedLog(faults));
    // Gets the same writes as shell.log, so a fault that went by the text alone and not by the
    // file's name would show here.
    EXPECT_EQ(pt::read_text(folder_ / "log/other.log"), ExpectedLog(""));

    // The aborted page's whole film loses its record; its failed one and another page's stay.
    EXPECT_EQ(pt::read_text(folder_ / "film/BirchmontSB0-000001.txt"),
              Has(faults, kAbortedFilmLost) ? "" : "job=7. i(Gray)\npage=1\nstatus=ok\n");
    // Differs from the lost record only in its job, and the next one only in its status, so both
    // have to match before a record is lost.
    EXPECT_EQ(pt::read_text(folder_ / "film/BirchmontSB0-000002.txt"), "job=1. a(Gray)\npage=1\nstatus=ok\n");
    EXPECT_EQ(pt::read_text(folder_ / "film/BirchmontSB0-000003.txt"), "job=7. i(Gray)\npage=1\nstatus=failed: cut\n");

    // The hold only delays the removal; the socket is gone in the end either way.
    EXPECT_FALSE(Exists("run/com/4242.sock"));
    EXPECT_EQ(SocketRemovalMs() >= kHoldMs, Has(faults, kCloseHeld)) << output;

    // With the fault, renamed.p is in neither folder: the move took it from the buffer and the
    // shim then removed it from Held. copied.p keeps its source, because a copy leaves that alone.
    const bool held = Has(faults, kHeldFileRemoved);
    for (const char* moved : {"renamed.p", "active.p", ".hidden.p"})
        EXPECT_FALSE(Exists(std::string("PageBuff/") + moved)) << moved;
    EXPECT_TRUE(Exists("PageBuff/copied.p"));
    EXPECT_EQ(Exists("PageBuff/Held/renamed.p"), !held);
    EXPECT_EQ(Exists("PageBuff/Held/copied.p"), !held);
    // These three stay in every row: one went to Active, one is hidden, and Queue.Lst is the
    // queue's list and no page.
    EXPECT_TRUE(Exists("PageBuff/Active/active.p"));
    EXPECT_TRUE(Exists("PageBuff/Held/.hidden.p"));
    EXPECT_TRUE(Exists("PageBuff/Held/Queue.Lst"));
    if (!elsewhere_.path().empty()) {
        EXPECT_EQ(Exists("PageBuff/Held/across.p"), !held);
        // The move takes its source away even when the file in Held is removed, as the program
        // believes that it arrived.
        EXPECT_FALSE(fs::exists(elsewhere_.path() / "across.p"));
    }

    // The trace has to go on counting with the shim loaded, and to count nothing when it is not
    // asked for.
    EXPECT_EQ(output.find("steps 0\n") == std::string::npos, row.traced) << output;

    // Run again (its moves find their files gone): the marks of the run before are there
    // unless they were never written.
    fs::remove(folder_ / "probe.out");
    // Some steps fail this time and are not looked at: copied.p, for one, is still there, so
    // making it with O_EXCL fails.
    RunProbe(row);
    EXPECT_NE(output.find(Has(faults, kMarksUnwritten) ? "earlier marks lost\n" : "earlier marks found\n"),
              std::string::npos)
        << output;
}

// Each fault has a row of its own because some hide others when armed together: a dropped line
// cannot be seen to be misnamed, nor an unwritten row to be kept.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultShim,
    ::testing::Values(Row{"NotPreloaded", nullptr, false}, Row{"PreloadedWithNone", "", false},
                      Row{"MarksUnwritten", kMarksUnwritten, false}, Row{"NotesUnwritten", kNotesUnwritten, false},
                      Row{"NotesKept", kNotesKept, false}, Row{"AgainLineDropped", kAgainLineDropped, false},
                      Row{"HeldFileRemoved", kHeldFileRemoved, false},
                      Row{"AgainLineMisnamed", kAgainLineMisnamed, false},
                      Row{"AgainLineSiblingPlate", kAgainLineSiblingPlate, false},
                      Row{"AbortedFilmLost", kAbortedFilmLost, false},
                      Row{"FilmedUntoldLineDropped", kFilmedUntoldLineDropped, false},
                      Row{"CloseHeld", kCloseHeld, false},
                      Row{"EveryFaultUnderTheWriteTrace",
                          "marks-unwritten,notes-unwritten,notes-kept,again-line-dropped,held-file-removed,"
                          "again-line-misnamed,again-line-sibling-plate,aborted-film-lost,"
                          "filmed-untold-line-dropped,close-held",
                          true},
                      Row{"NotesKeptUnderTheWriteTrace", kNotesKept, true}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(FaultShimStart, ANameThatIsNoFaultEndsTheProgramWithAMessage)
{
    const pt::TempDir folder;
    int code = -1;
    {
        // The wrong name comes after a right one, so the whole list has to be checked and not just
        // its first entry.
        const FaultShimArmed armed(std::string(kNotesKept) + ",notes-lost");
        code = pt::run_program({VQ_FAULT_SHIM_PROBE, folder.path().string()}, folder / "probe.out");
    }
    // The probe itself returns 2 only for a wrong number of arguments, and it is given a right one
    // here; the message below tells the two apart.
    EXPECT_EQ(code, 2);
    EXPECT_NE(pt::read_text(folder / "probe.out").find("vq_fault_shim: \"notes-lost\" is no fault"), std::string::npos)
        << pt::read_text(folder / "probe.out");
}

TEST(FaultShimArmed, SetsWhatAChildNeedsAndGivesTheFormerValuesBack)
{
    const char* names[] = {"LD_PRELOAD", "VQ_FAULT_SHIM", "ASAN_OPTIONS"};
    // The test changes its own process's environment, so the values it was started with are copied
    // first and put back at the end for the tests after it.
    std::map<std::string, std::optional<std::string>> before;
    for (const char* name : names)
        before[name] = std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
    ::unsetenv("LD_PRELOAD");
    ::setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
    {
        const FaultShimArmed armed(kHeldFileRemoved);
        // No colon in front, as nothing was preloaded before; ASAN_OPTIONS had a value, which is
        // kept and joined to the new one by a colon.
        EXPECT_EQ(std::string(std::getenv("LD_PRELOAD")), fault_shim_path());
        EXPECT_EQ(std::string(std::getenv("VQ_FAULT_SHIM")), kHeldFileRemoved);
        EXPECT_EQ(std::string(std::getenv("ASAN_OPTIONS")), "detect_leaks=1:verify_asan_link_order=0");
    }
    // A variable that was not set has to be unset again and not left as an empty string.
    EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
    EXPECT_EQ(std::getenv("VQ_FAULT_SHIM"), nullptr);
    EXPECT_EQ(std::string(std::getenv("ASAN_OPTIONS")), "detect_leaks=1");
    EXPECT_TRUE(fs::exists(fault_shim_path())) << fault_shim_path();
    for (const auto& [name, value] : before)
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
}

}  // namespace
}  // namespace vq::test
