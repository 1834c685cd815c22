// Every card module through imagepage on the simulated card: with its recorder out of media
// at the first start of a page, a page the module fails leaves no film, and a page the module
// retries through and films is no failure, never both; an End Page the card refuses after
// the raster fails the page, and so does any command of the page's set-up the card refuses,
// in the recorder's words; out of media at the job's end, the job's end failed and says so. A
// recorder that stays busy is a wait said while it lasts (at End Page once it passes the few
// seconds a page's end takes), and a second cancel (or SIGTERM after Ctrl-C) ends the page's
// abort on it within seconds.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness/page_file_factory.h"
#include "platform/registry.h"
#include "plugins/devices/testing/child_program.h"
#include "plugins/devices/testing/road_fixture.h"

namespace vq::devtest::test {
namespace {

struct CardModuleRow {
    const char* module;
    const char* type;
    float dpi;
    const char* name;  // the row's test name
    // The commands of the page's set-up the card takes within its page, from Start Page to
    // the page's size (queries aside: the card answers them whatever it refuses) ...
    std::vector<uint8_t> setUp;
    // ... and what the page fails with when the recorder refuses one of them ("??": the
    // command's opcode in hexadecimal).
    const char* refused;
    // What a refused End Page fails the page with.
    const char* endPageRefused;
    // Set-up commands sent before the card's page begins: the card films a page whatever
    // it refused before it.
    std::vector<uint8_t> beforePage = {};
};

void PrintTo(const CardModuleRow& row, std::ostream* out)
{
    *out << row.name;
}

const CardModuleRow kRows[] = {
    {"halyard", "Primesetter 74", 1200, "halyard", {0xF0, 0x09, 0x02, 0x82, 0xF4, 0xF5, 0x85, 0x86, 0x81},
     "Command not supported", "Command not supported"},
    {"gunwale", "Screen FT-R 5055 (PIF)", 1000, "gunwale", {0xF0, 0x09, 0x02, 0xF5, 0x82, 0xF4, 0x85, 0x86, 0x81},
     "Not Supported", "Not Supported"},
    {"cutwater", "cutwater 200", 1016, "cutwater", {0xF0, 0x09, 0x02, 0xF4, 0x83, 0x82, 0x85, 0x86, 0x81},
     "failed: command 0x?? refused", "[E]Command refused"},
    {"bollard", "6294", 300, "bollard", {0xF3, 0x09, 0x02, 0x4F, 0x4B, 0xF4, 0x82, 0x85, 0x86, 0x81},
     "Positioning error", "Command refused"},
    {"tiderow", "DT-R 3100", 1200, "tiderow", {0xF0, 0x09, 0x02, 0x82, 0xF4, 0x85, 0x86, 0x81},
     "Error on Recorder (E)", "E101 Error on recorder"},
    {"ballast", "Marlin 46", 1016, "ballast", {0xF0, 0x09, 0xF5, 0x02, 0x82, 0xF4, 0x85, 0x86, 0x81},
     "Command Error", "Command error"},
    {"kestrel", "kestrel 74", 2032, "kestrel", {0xF0, 0x09, 0x02, 0xF5, 0x82, 0xF4, 0xC1, 0x81}, "Cmd Rejected", "Command rejected"},
    {"marram", "Avantra 20", 1200, "marram", {0xF0, 0x09, 0x02, 0x05, 0x82, 0xF4, 0x85, 0x86, 0x81}, "Cmd failed",
     "Cmd failed"},
    {"quillon", "quillon 300", 423, "quillon", {0xF0, 0x09, 0x02, 0xF4, 0x82, 0x85, 0x86, 0x81}, "Command Rejected",
     "Command Rejected"},
    // No Start Page: the interface begins a page with its raster.
    {"quillon", "quillon LI2 Only", 423, "quillon_LI2", {0x85, 0x86, 0x81}, "Command Rejected", "Command Rejected", {0xF5, 0x02}},
};

int RunImagepage(const std::string& arguments, std::string* output)
{
    std::string command = IMAGEPAGE;
    command += " ";
    command += arguments;
    command += " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the text has a byte below a space: what the operator reads is words only.
bool HasControlBytes(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// The texts of imagepage's error notices and of the plug-in's "Error:" log lines, a line
// ending of the log aside.
std::vector<std::string> ErrorTexts(const std::string& output)
{
    std::vector<std::string> texts;
    for (const char* mark : {"  error: 0x", "%$Error: "}) {
        for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
            const size_t begin = at + std::strlen(mark);
            size_t end = output.find('\n', begin);
            if (end == std::string::npos)
                end = output.size();
            if (end > begin && output[end - 1] == '\r')
                --end;
            texts.push_back(output.substr(begin, end - begin));
        }
    }
    return texts;
}

// One page of a row through imagepage.
class CardModuleRoad : public RoadFixture {
protected:
    explicit CardModuleRoad(const CardModuleRow& row) : RoadFixture(row.module), row(row) {}

    // The card with its faults and one page stored for the row's type.
    fs::path StoreOnePage(const std::string& faults, const kz::testing::TestPage& page, int job = 51)
    {
        // marram's and quillon's set-up needs no wait on the simulated recorder.
        WriteSettingsFile("[General]\nmarram Wait=1\n");
        UseCard("pci", module + "/" + row.type, faults);
        const fs::path stored = Store(page, "tiff", job, row.dpi);
        platform::registry_close_store();
        return stored;
    }

    // One page through imagepage on the row's type with the card's faults: imagepage's exit
    // status, whether the page was filmed as it is, and what imagepage printed.
    int ImageOnePage(const std::string& faults, bool* filmed, std::string* output)
    {
        auto page = kz::testing::make_text_page(512, 200, 7);
        page.clear_padding();
        const fs::path stored = StoreOnePage(faults, page);
        const int status =
            RunImagepage("--plugin " + module + " --type '" + row.type + "' '" + stored.string() + "'", output);
        *filmed = false;
        for (const Film& film : NewFilms())
            *filmed = *filmed || (!film.path.empty() && film.rows == PageRows(page));
        return status;
    }

    const CardModuleRow& row;
};

class CardMediaOut : public CardModuleRoad, public ::testing::WithParamInterface<CardModuleRow> {
protected:
    CardMediaOut() : CardModuleRoad(GetParam()) {}
};

TEST_P(CardMediaOut, FailsWithoutFilmOrFilmsWithoutFailing)
{
    bool filmed = false;
    std::string output;
    const int status = ImageOnePage("media-out page=1", &filmed, &output);
    ASSERT_GE(status, 0) << output;
    EXPECT_NE(filmed, status != 0) << (filmed ? "filmed and failed\n" : "neither filmed nor failed\n") << output;
    EXPECT_NE(output.find(status == 0 ? "Every page ended without error." : "A page failed."), std::string::npos)
        << output;
    // The error is told once: its clearing is no notice of its own.
    EXPECT_EQ(output.find(": 0x0000 "), std::string::npos) << output;
}

// The page's raster is on the card when End Page goes: refused, nothing is filmed, so the
// page fails whatever the module makes of other refused commands.
TEST_P(CardMediaOut, ARefusedEndPageFailsThePage)
{
    bool filmed = false;
    std::string output;
    const int status = ImageOnePage("refuse command=0xF1 page=1", &filmed, &output);
    EXPECT_NE(status, 0) << output;
    EXPECT_FALSE(filmed) << output;
    EXPECT_NE(output.find("A page failed."), std::string::npos) << output;
    EXPECT_EQ(output.find("Every page ended without error."), std::string::npos) << output;
    EXPECT_NE(output.find("  error: 0x3FFE " + std::string(GetParam().endPageRefused) + "\n"), std::string::npos)
        << output;
    for (const std::string& text : ErrorTexts(output))
        EXPECT_FALSE(HasControlBytes(text)) << ::testing::PrintToString(text);
}

// The recorder out of media at the job's end (its End Job command): the page is on film,
// but the job's end did not do its work, and imagepage says so.
TEST_P(CardMediaOut, MediaOutAtTheJobsEndFailsTheJobsEnd)
{
    bool filmed = false;
    std::string output;
    EXPECT_EQ(ImageOnePage("media-out command=0xF2", &filmed, &output), 3) << output;
    EXPECT_TRUE(filmed) << output;
    EXPECT_NE(output.find("Every page was imaged, but the job's end failed."), std::string::npos) << output;
    EXPECT_EQ(output.find("Every page ended without error."), std::string::npos) << output;
    // Said, not only counted: a notice of the job's end after the page's.
    const size_t pageEnd = output.find("  end page: ");
    ASSERT_NE(pageEnd, std::string::npos) << output;
    EXPECT_TRUE(output.find("  warning: 0x", pageEnd) != std::string::npos ||
                output.find("  error: 0x", pageEnd) != std::string::npos)
        << output;
}

// Every type the rows name images its page without a fault.
TEST_P(CardMediaOut, FilmsThePage)
{
    bool filmed = false;
    std::string output;
    EXPECT_EQ(ImageOnePage("", &filmed, &output), 0) << output;
    EXPECT_TRUE(filmed) << output;
    EXPECT_NE(output.find("Every page ended without error."), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Modules, CardMediaOut, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

class CardBusyWait : public CardModuleRoad, public ::testing::WithParamInterface<CardModuleRow> {
protected:
    CardBusyWait() : CardModuleRoad(GetParam()) {}
};

// The card answers busy where a row says, for longer than any test runs: imagepage says the
// wait with the recorder's name, and the signals end the run within seconds where the abort
// of a page would wait a minute for the recorder.
TEST_P(CardBusyWait, IsSaidAndASecondCancelEndsTheAbort)
{
    // Busy from the page's size on: the last command of the set-up, the card's page begun.
    char midPage[64];
    std::snprintf(midPage, sizeof midPage, "busy count=100000000 command=0x%02X page=1", row.setUp.back());
    const struct {
        const char* name;
        const char* faults;
        const char* waiter;         // who waits, as the host's log says it
        std::vector<int> signals;   // sent once the wait is said, the second once the page is aborted
        int exit;
        const char* cancelled;
    } cases[] = {
        {"set-up, Ctrl-C twice", "busy count=100000000 page=1", "The page", {SIGINT, SIGINT}, 1,
         "cancelled: the page is aborted"},
        {"set-up, Ctrl-C then SIGTERM", "busy count=100000000 page=1", "The page", {SIGINT, SIGTERM}, 1,
         "cancelled: the page is aborted"},
        {"page's size, Ctrl-C twice", midPage, "The page", {SIGINT, SIGINT}, 1, "cancelled: the page is aborted"},
        {"job's end, Ctrl-C", "busy count=100000000 command=0xF2", "The job's end", {SIGINT}, 4,
         "cancelled: the job's end is aborted"},
        {"job's end, SIGTERM", "busy count=100000000 command=0xF2", "The job's end", {SIGTERM}, 4,
         "cancelled: the job's end is aborted"},
    };
    int job = 61;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = kz::testing::make_text_page(512, 200, 7);
        page.clear_padding();
        const fs::path stored = StoreOnePage(c.faults, page, job++);
        Program imaging({IMAGEPAGE, "--plugin", module, "--type", row.type, stored.string()});
        ASSERT_TRUE(imaging.started());
        const std::string said = std::string(c.waiter) + " waits for the recorder: Recorder busy: " + row.type;
        ASSERT_TRUE(imaging.wait_for(said, std::chrono::seconds(60))) << imaging.output();
        EXPECT_TRUE(imaging.wait_for("  warning: 0x0FFE Recorder busy: " + std::string(row.type) + " takes no command\n",
                                     std::chrono::seconds(10)))
            << imaging.output();
        ASSERT_TRUE(imaging.signal(c.signals[0]));
        ASSERT_TRUE(imaging.wait_for(c.cancelled, std::chrono::seconds(20))) << imaging.output();
        if (c.signals.size() > 1) {
            // The page's abort waits on the recorder: said, not silent.
            ASSERT_TRUE(imaging.wait_for("The page's abort waits for the recorder: Recorder busy", std::chrono::seconds(20)))
                << imaging.output();
            ASSERT_TRUE(imaging.signal(c.signals[1]));
        }
        // Well within the minute an operator's abort gives the recorder.
        EXPECT_EQ(imaging.finish(std::chrono::seconds(25)), c.exit) << imaging.output();
        if (c.signals.size() > 1) {
            EXPECT_NE(imaging.output().find("cancelled again: the abort is not waited for"), std::string::npos)
                << imaging.output();
            EXPECT_NE(imaging.output().find("the recorder was left in its abort"), std::string::npos)
                << imaging.output();
        }
        NewFilms();
    }
}

// The card busy at End Page, its raster on the card: the recorder is at work on the page and
// is given the few seconds a page's end takes unsaid; longer, the wait is said, and cleared
// as the card takes End Page and films the page.
TEST_P(CardBusyWait, AtEndPageIsSaidOnceItLastsAndCleared)
{
    const struct {
        const char* faults;  // End Page and its polls, a second apart
        bool said;
    } cases[] = {
        {"busy count=2 command=0xF1 page=1", false},
        {"busy count=6 command=0xF1 page=1", true},
    };
    const std::string said = "The page waits for the recorder: Recorder busy: " + std::string(row.type);
    const std::string warned = "  warning: 0x0FFE Recorder busy: " + std::string(row.type) + " takes no command\n";
    int job = 71;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        auto page = kz::testing::make_text_page(512, 200, 7);
        page.clear_padding();
        const fs::path stored = StoreOnePage(c.faults, page, job++);
        Program imaging({IMAGEPAGE, "--plugin", module, "--type", row.type, stored.string()});
        ASSERT_TRUE(imaging.started());
        if (c.said) {
            ASSERT_TRUE(imaging.wait_for(said, std::chrono::seconds(60))) << imaging.output();
            EXPECT_TRUE(imaging.wait_for(warned, std::chrono::seconds(10))) << imaging.output();
            EXPECT_TRUE(imaging.wait_for("The recorder took its command after ", std::chrono::seconds(30)))
                << imaging.output();
        }
        EXPECT_EQ(imaging.finish(std::chrono::seconds(60)), 0) << imaging.output();
        const std::string output = imaging.output();
        EXPECT_NE(output.find("Every page ended without error."), std::string::npos) << output;
        if (!c.said) {
            EXPECT_EQ(output.find("Recorder busy"), std::string::npos) << output;
        }
        bool filmed = false;
        for (const Film& film : NewFilms())
            filmed = filmed || (!film.path.empty() && film.rows == PageRows(page));
        EXPECT_TRUE(filmed) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, CardBusyWait, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A row's set-up command the card refuses.
struct RefusedCommand {
    const CardModuleRow* row;
    uint8_t command;
    bool beforePage;
};

void PrintTo(const RefusedCommand& c, std::ostream* out)
{
    char command[8];
    std::snprintf(command, sizeof command, "0x%02X", c.command);
    *out << c.row->name << " " << command;
}

std::vector<RefusedCommand> RefusedCommands()
{
    std::vector<RefusedCommand> cases;
    for (const CardModuleRow& row : kRows) {
        for (const uint8_t command : row.beforePage)
            cases.push_back({&row, command, true});
        for (const uint8_t command : row.setUp)
            cases.push_back({&row, command, false});
    }
    return cases;
}

class RefusedSetUpCommand : public CardModuleRoad, public ::testing::WithParamInterface<RefusedCommand> {
protected:
    RefusedSetUpCommand() : CardModuleRoad(*GetParam().row) {}
};

// A set-up command the card refuses fails the page in the recorder's words and leaves no
// film: a module either fails it at once, or passes it over and ends the page with End
// Page, which the recorder answers with its failure. Never a page ended without error that
// no film holds.
TEST_P(RefusedSetUpCommand, FailsThePageInTheRecordersWordsWithoutFilm)
{
    const uint8_t command = GetParam().command;
    char fault[40];
    std::snprintf(fault, sizeof fault, "refuse command=0x%02X page=1", command);
    bool filmed = false;
    std::string output;
    const int status = ImageOnePage(fault, &filmed, &output);
    if (GetParam().beforePage) {
        EXPECT_EQ(status, 0) << output;
        EXPECT_TRUE(filmed) << output;
        EXPECT_NE(output.find("Every page ended without error."), std::string::npos) << output;
        return;
    }
    EXPECT_NE(status, 0) << output;
    EXPECT_FALSE(filmed) << output;
    EXPECT_NE(output.find("A page failed."), std::string::npos) << output;
    EXPECT_EQ(output.find("Every page ended without error."), std::string::npos) << output;
    std::string words = row.refused;
    if (const size_t at = words.find("??"); at != std::string::npos) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", command);
        words.replace(at, 2, hex);
    }
    EXPECT_NE(output.find("  error: 0x3FFE " + words + "\n"), std::string::npos) << output;
    const std::vector<std::string> texts = ErrorTexts(output);
    EXPECT_FALSE(texts.empty()) << output;
    for (const std::string& text : texts)
        EXPECT_FALSE(HasControlBytes(text)) << ::testing::PrintToString(text);
}

INSTANTIATE_TEST_SUITE_P(Modules, RefusedSetUpCommand, ::testing::ValuesIn(RefusedCommands()), [](const auto& info) {
    char command[8];
    std::snprintf(command, sizeof command, "_0x%02X", info.param.command);
    return std::string(info.param.row->name) + command;
});

}  // namespace
}  // namespace vq::devtest::test
