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

constexpr const char* kWholeLog =
    "1. a: stored\r\n"
    "1. a: imaged again after a restart\r\n"
    "b\r\n2. b: imaged again: it was already on film, not filed\r\nc\r\n"
    "3. c: filmed before the restart, not imaged again\r\n4. d: kept in Held, not to be imaged again\r\n"
    "5. e: imaged again: its last film was cut short once its recorder had taken it\r\nf\r\n"
    "g\r\n6. h: imaged again after a restart\r\nh\r\n";
constexpr const char* kLogWithoutAgain =
    "1. a: stored\r\n"
    "b\r\nc\r\n"
    "3. c: filmed before the restart, not imaged again\r\n4. d: kept in Held, not to be imaged again\r\n"
    "f\r\n"
    "g\r\nh\r\n";

bool Has(const std::string& faults, const char* fault)
{
    return ("," + faults + ",").find("," + std::string(fault) + ",") != std::string::npos;
}

// A folder on another file system than /tmp's (/dev/shm), where there is one.
class Elsewhere {
public:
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
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct Row {
    const char* name;
    const char* faults;  // null: the shim not preloaded
    bool traced;         // the write trace counting and journalling the page buffer's steps
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class FaultShim : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        for (const char* folder : {"PageBuff/Active", "PageBuff/Held", "log", "journal"})
            fs::create_directories(folder_ / folder);
    }

    // The probe's exit code; its output in `output`.
    int RunProbe(const Row& row)
    {
        if (row.traced) {
            ::setenv("VQ_WRITE_STEPS", (folder_ / "PageBuff").c_str(), 1);
            ::setenv("VQ_POWER_CUT", ((folder_ / "journal").string() + ":" + (folder_ / "PageBuff").string()).c_str(),
                     1);
        }
        std::vector<std::string> line = {VQ_FAULT_SHIM_PROBE, folder_.path().string()};
        if (!elsewhere_.path().empty())
            line.push_back(elsewhere_.path().string());
        int code = -1;
        if (row.faults) {
            const FaultShimArmed armed(row.faults);
            code = pt::run_program(line, folder_ / "probe.out");
        } else {
            code = pt::run_program(line, folder_ / "probe.out");
        }
        ::unsetenv("VQ_WRITE_STEPS");
        ::unsetenv("VQ_POWER_CUT");
        output = pt::read_text(folder_ / "probe.out");
        return code;
    }

    // The paths of the notes the probe wrote, by name.
    std::map<std::string, fs::path> Notes() const
    {
        std::map<std::string, fs::path> notes;
        constexpr std::string_view kLine = "note file ";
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

    pt::TempDir folder_;
    Elsewhere elsewhere_;
    std::string output;
};

TEST_P(FaultShim, PutsItsFaultsIntoTheFilesTheyNameAndTheCallerSeesSuccess)
{
    const Row row = GetParam();
    const std::string faults = row.faults ? row.faults : "";
    ASSERT_EQ(RunProbe(row), 0) << output;
    EXPECT_EQ(output.find("failed"), std::string::npos) << output;
    EXPECT_NE(output.find("preload \""), std::string::npos) << output;
    // The program's own children start without it.
    EXPECT_EQ(output.find("vq_fault_shim.so"), std::string::npos) << output;
    EXPECT_EQ(output.find("vq_fault_shim: armed: " + faults + "\n") != std::string::npos, !faults.empty()) << output;

    const bool marks = Has(faults, kMarksUnwritten);
    EXPECT_EQ(Exists("PageBuff/Active/.0000ABCD.marks"), !marks);
    EXPECT_TRUE(Exists("PageBuff/Active/.other"));
    for (const auto& entry : fs::directory_iterator(folder_ / "PageBuff/Active"))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();

    const bool unwritten = Has(faults, kNotesUnwritten);
    const bool kept = Has(faults, kNotesKept);
    const std::map<std::string, fs::path> notes = Notes();
    ASSERT_EQ(notes.size(), 3u) << output;
    EXPECT_EQ(fs::exists(notes.at("kept")), !unwritten);
    if (!unwritten) {
        EXPECT_EQ(pt::read_text(notes.at("kept")), "page kept\nfile page.p\ntelling\n");
    }
    EXPECT_EQ(fs::exists(notes.at("unlinked")), !unwritten && kept);
    EXPECT_EQ(fs::exists(notes.at("removed")), !unwritten && kept);
    EXPECT_FALSE(Exists("PageBuff/.other"));

    EXPECT_EQ(pt::read_text(folder_ / "log/shell.log"), Has(faults, kAgainLineDropped) ? kLogWithoutAgain : kWholeLog);
    EXPECT_EQ(pt::read_text(folder_ / "log/other.log"), kWholeLog);

    const bool held = Has(faults, kHeldFileRemoved);
    for (const char* moved : {"renamed.p", "active.p", ".hidden.p"})
        EXPECT_FALSE(Exists(std::string("PageBuff/") + moved)) << moved;
    EXPECT_TRUE(Exists("PageBuff/copied.p"));
    EXPECT_EQ(Exists("PageBuff/Held/renamed.p"), !held);
    EXPECT_EQ(Exists("PageBuff/Held/copied.p"), !held);
    EXPECT_TRUE(Exists("PageBuff/Active/active.p"));
    EXPECT_TRUE(Exists("PageBuff/Held/.hidden.p"));
    EXPECT_TRUE(Exists("PageBuff/Held/Queue.Lst"));
    if (!elsewhere_.path().empty()) {
        EXPECT_EQ(Exists("PageBuff/Held/across.p"), !held);
        EXPECT_FALSE(fs::exists(elsewhere_.path() / "across.p"));
    }

    EXPECT_EQ(output.find("steps 0\n") == std::string::npos, row.traced) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultShim,
    ::testing::Values(Row{"NotPreloaded", nullptr, false}, Row{"PreloadedWithNone", "", false},
                      Row{"MarksUnwritten", kMarksUnwritten, false}, Row{"NotesUnwritten", kNotesUnwritten, false},
                      Row{"NotesKept", kNotesKept, false}, Row{"AgainLineDropped", kAgainLineDropped, false},
                      Row{"HeldFileRemoved", kHeldFileRemoved, false},
                      Row{"EveryFaultUnderTheWriteTrace",
                          "marks-unwritten,notes-unwritten,notes-kept,again-line-dropped,held-file-removed", true},
                      Row{"NotesKeptUnderTheWriteTrace", kNotesKept, true}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(FaultShimStart, ANameThatIsNoFaultEndsTheProgramWithAMessage)
{
    const pt::TempDir folder;
    int code = -1;
    {
        const FaultShimArmed armed(std::string(kNotesKept) + ",notes-lost");
        code = pt::run_program({VQ_FAULT_SHIM_PROBE, folder.path().string()}, folder / "probe.out");
    }
    EXPECT_EQ(code, 2);
    EXPECT_NE(pt::read_text(folder / "probe.out").find("vq_fault_shim: \"notes-lost\" is no fault"), std::string::npos)
        << pt::read_text(folder / "probe.out");
}

TEST(FaultShimArmed, SetsWhatAChildNeedsAndGivesTheFormerValuesBack)
{
    const char* names[] = {"LD_PRELOAD", "VQ_FAULT_SHIM", "ASAN_OPTIONS"};
    std::map<std::string, std::optional<std::string>> before;
    for (const char* name : names)
        before[name] = std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
    ::unsetenv("LD_PRELOAD");
    ::setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
    {
        const FaultShimArmed armed(kHeldFileRemoved);
        EXPECT_EQ(std::string(std::getenv("LD_PRELOAD")), fault_shim_path());
        EXPECT_EQ(std::string(std::getenv("VQ_FAULT_SHIM")), kHeldFileRemoved);
        EXPECT_EQ(std::string(std::getenv("ASAN_OPTIONS")), "detect_leaks=1:verify_asan_link_order=0");
    }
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
