/*
 * Runs the script reader, the section functions and the library's exports on small scripts and
 * checks what they leave behind. Most tests write a script into the fixture's folder, call one
 * function, and compare its 1 or 0 with the unit files, the registry store, the captured stderr or
 * the commands the recording runner kept. Answers for the runner have to be set before the call,
 * and its list is cleared between two calls whose commands are compared apart. The last test uses
 * no fixture and starts real programs, to check the runner that the others replace.
 */
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "installaid/installaid.h"
#include "installaid/script_reader.h"
#include "installaid/sections.h"
#include "installer_fixture.h"
#include "platform/com/guid.h"
#include "platform/com/rpc/access_list.h"

namespace vq::installaid::test {
namespace {

// A missing file reads as empty text and not as an error, so a comparison with the expected unit
// shows it as a mismatch.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A section kind that keeps every line's fields, read as text.
class RecordingProcessor final : public SectionProcessor {
public:
    // `fields` is how many of the three texts a line asks for, from 1 to 3.
    RecordingProcessor(const std::string& script, std::initializer_list<const char*> sections, int fields = 3)
        : SectionProcessor(script, sections), fields_(fields)
    {
    }
    bool ProcessLine() override
    {
        std::string a, b, c;
        // Each "%s" is two characters, so one field cuts the format to "%s" and three keep it
        // whole.
        const int n = ReadFields(std::string("%s%s%s").substr(0, 2 * fields_), {&a, &b, &c});
        // The line is kept before its count is judged, so a test can also look at the line that
        // failed, with count 0.
        lines.push_back({n, {a, b, c}});
        SkipLine();
        return n > 0;
    }
    // `fields` has three entries whatever was read, so `count` is what tells an empty field from
    // one that was not there.
    struct Line {
        int count;
        std::vector<std::string> fields;
    };
    std::vector<Line> lines;

private:
    int fields_;
};

// --- The script reader -------------------------------------------------------------------

TEST_F(InstallerTest, ReaderTokensOfALine)
{
    const std::string script = Script({"[Main]", "  name , two words\t= last  "});
    ScriptReader reader(script);
    std::string text;
    // Blanks around a word are dropped and those inside it kept. A line end is a token of its own,
    // and the end of the file is given again each time it is asked for.
    const std::vector<std::pair<TokenKind, std::string>> expected = {
        {TOKEN_HEADER, "[Main]"}, {TOKEN_END_OF_LINE, ""}, {TOKEN_WORD, "name"},  {TOKEN_COMMA, ","},
        {TOKEN_WORD, "two words"}, {TOKEN_EQUALS, "="},    {TOKEN_WORD, "last"}, {TOKEN_END_OF_LINE, ""},
        {TOKEN_END_OF_FILE, ""},   {TOKEN_END_OF_FILE, ""},
    };
    for (const auto& [kind, word] : expected) {
        EXPECT_EQ(reader.NextToken(&text), kind);
        EXPECT_EQ(text, word);
    }
    reader.Rewind();
    EXPECT_EQ(reader.NextToken(&text), TOKEN_HEADER);
    // A token pushed back comes out next with its own text, ahead of what the script holds at that
    // place.
    reader.PushBack(TOKEN_WORD, "again");
    EXPECT_EQ(reader.NextToken(&text), TOKEN_WORD);
    EXPECT_EQ(text, "again");
}

TEST_F(InstallerTest, ReaderRefusesBrokenLinesAndOverlongTokens)
{
    // Each script begins with a correct header, so the error has to come from the part that `what`
    // names. The bytes are written directly because Script would add a line end of its own, and
    // the unclosed header must stop at the end of the file.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a carriage return without a line feed", "[S]\r\nword\rnext\r\n"},
        {"a field longer than its room", "[S]\r\n" + std::string(600, 'x') + "\r\n"},
        {"a header without its bracket", "[S]\r\nx\r\n[Open"},
        {"a header longer than its room", "[S]\r\nx\r\n[" + std::string(600, 'h') + "]\r\n"},
        {"a variable name longer than its room", "[S]\r\n%" + std::string(300, 'V') + "%\r\n"},
    };
    for (const auto& c : cases) {
        const std::filesystem::path path = folder.path() / "broken.inf";
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before the reader opens it.
        std::ofstream(path, std::ios::binary) << c.bytes;
        ScriptReader reader(path.string());
        std::string text;
        // Reads on to the end of the file because the broken token is not the first one.
        EXPECT_THROW(
            {
                while (reader.NextToken(&text) != TOKEN_END_OF_FILE) {
                }
            },
            ScriptError)
            << c.what;
    }
}

TEST_F(InstallerTest, EnvironmentReferencesExpandInsideWords)
{
    ::setenv("WINDIR", "/opt/win", 1);
    ::unsetenv("VQ_NOT_DEFINED");
    ::setenv("VQ_LONG_VALUE", std::string(600, 'v').c_str(), 1);
    // A variable that is not set expands to nothing, leaving "x". So does the empty name in "%%":
    // it gives no percent sign, and "a%%b" becomes "ab".
    const std::string script = Script({"[S]", "%WINDIR%\\Fonts, %VQ_NOT_DEFINED%x, a%%b", "%VQ_LONG_VALUE%tail"});
    RecordingProcessor processor(script, {"[S]"});
    // The second line's word is cut at the token's room and fails as a field too long.
    EXPECT_EQ(processor.RunFirstForm(), 0);
    ASSERT_EQ(processor.lines.size(), 2u);
    EXPECT_EQ(processor.lines[0].fields, (std::vector<std::string>{"/opt/win\\Fonts", "x", "ab"}));
    // The second line is recorded although its first field failed, so its count is 0.
    EXPECT_EQ(processor.lines[1].count, 0);
}

// --- Sections, fields and the loops --------------------------------------------------------

TEST_F(InstallerTest, SectionsMatchInExactCaseAndOnlyTheFirstIsRead)
{
    // "[services]" differs in case and is passed over; the later "[Services]" repeats a section
    // already read, so "second" is not seen.
    const std::string script =
        Script({"[services]", "lower", "[Other]", "other", "[Services]", "first", "[Services]", "second"});
    RecordingProcessor processor(script, {"[Missing]", "[Services]"});
    EXPECT_EQ(processor.RunFirstForm(), 1);
    // The index is the place in the list given to the constructor: "[Missing]" is 0 and
    // "[Services]" is 1.
    EXPECT_EQ(processor.found_index(), 1u);
    ASSERT_EQ(processor.lines.size(), 1u);
    EXPECT_EQ(processor.lines[0].fields[0], "first");

    // A section that is not in the script is nothing to do, so the result is 1 and no line is
    // processed.
    RecordingProcessor none(script, {"[SERVICES]"});
    EXPECT_EQ(none.RunFirstForm(), 1);
    EXPECT_TRUE(none.lines.empty());
}

TEST_F(InstallerTest, FieldsEmptyBetweenCommasAndBlankLinesSkipped)
{
    // The equals sign separates fields as a comma does. A comma at the start of a line adds no
    // empty field, and one at the end adds none either, so "one," counts 1.
    const std::string script = Script({"[S]", "", "   \t ", "a,,b", "x=y", ",lead", "one,", "[T]", "not read"});
    RecordingProcessor processor(script, {"[S]"});
    EXPECT_EQ(processor.RunFirstForm(), 1);
    ASSERT_EQ(processor.lines.size(), 4u);
    EXPECT_EQ(processor.lines[0].count, 3);
    EXPECT_EQ(processor.lines[0].fields, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(processor.lines[1].fields, (std::vector<std::string>{"x", "y", ""}));
    EXPECT_EQ(processor.lines[2].fields[0], "lead");
    EXPECT_EQ(processor.lines[3].count, 1);

    // The second form wants a word first.
    RecordingProcessor second(script, {"[S]"});
    EXPECT_EQ(second.RunSecondForm(), 0);
    // "a,,b" and "x=y" are processed; ",lead" begins with a comma, so the run ends before
    // ProcessLine sees it.
    EXPECT_EQ(second.lines.size(), 2u);
}

TEST_F(InstallerTest, NumbersAndOverlongFields)
{
    // The text fields stand on both sides of the limit: 256 characters are too many, 255 still
    // fit.
    const std::string script = Script({"[S]", "12,,x7,-3", std::string(256, 'f') + ",2", std::string(255, 'g')});
    struct Numbers final : SectionProcessor {
        using SectionProcessor::SectionProcessor;
        bool ProcessLine() override
        {
            // Starting from -1 shows that the zeros expected below were stored by ReadFields and
            // not left over.
            long a = -1, b = -1, c = -1, d = -1;
            std::string text;
            // Only the first line finds `values` empty and is read as four numbers; later lines
            // are read as a text and two numbers.
            if (values.empty()) {
                counts.push_back(ReadFields("%d%d%d%d", {&a, &b, &c, &d}));
                values = {a, b, c, d};
            } else {
                counts.push_back(ReadFields("%s%x%d", {&text, &a, &b}));
                texts.push_back(text);
            }
            SkipLine();
            // Returns true even when ReadFields gave 0, so the 0 of the run comes from the base
            // class, which notes the overlong field itself.
            return true;
        }
        std::vector<long> values;
        std::vector<int> counts;
        std::vector<std::string> texts;
    } processor(script, {"[S]"});
    // A text field of 256 characters fails its line; the loop ends with 0.
    EXPECT_EQ(processor.RunFirstForm(), 0);
    // An empty number field and "x7", which does not begin with a digit, both read as 0 and still
    // count as fields.
    EXPECT_EQ(processor.values, (std::vector<long>{12, 0, 0, -3}));
    // There is no third count: the line of 255 characters comes after the failure and is not
    // reached, so it gets a script of its own below.
    EXPECT_EQ(processor.counts, (std::vector<int>{4, 0}));

    RecordingProcessor fits(Script({"[S]", std::string(255, 'g')}, "fits.inf"), {"[S]"}, 1);
    EXPECT_EQ(fits.RunFirstForm(), 1);
    EXPECT_EQ(fits.lines.at(0).fields[0].size(), 255u);
}

TEST_F(InstallerTest, MissingScriptIsAbsentAndUnreadableScriptFails)
{
    const std::string missing = (folder.path() / "missing.inf").string();
    const std::string unreadable = folder.path().string();  // a folder opens, and cannot be read
    // A path that goes through a regular file cannot exist, and it counts as an absent script just
    // as a missing file does.
    const std::string notFolder = Script({"[Other]"}) + "/below.inf";
    // An installer may ship without a script, so each function reports 1 for these paths, while a
    // script that is there but cannot be read gives 0.
    for (const std::string& path : {missing, notFolder}) {
        EXPECT_EQ(add_remove_services(path.c_str(), 1, "/opt/vq"), 1) << path;
        EXPECT_EQ(add_remove_user_groups(path.c_str(), 1), 1) << path;
        EXPECT_EQ(set_account_permission(path.c_str()), 1) << path;
        EXPECT_EQ(add_remove_print_processors(path.c_str(), 1), 1) << path;
        EXPECT_EQ(check_version_of_files(path.c_str()), 1) << path;
        EXPECT_EQ(copy_print_drivers(path.c_str(), ""), 1) << path;
    }
    EXPECT_EQ(add_remove_services(unreadable.c_str(), 1, "/opt/vq"), 0);
    EXPECT_EQ(add_remove_user_groups(unreadable.c_str(), 1), 0);
    EXPECT_EQ(set_account_permission(unreadable.c_str()), 0);
    EXPECT_EQ(add_remove_print_processors(unreadable.c_str(), 1), 0);
    EXPECT_EQ(check_version_of_files(unreadable.c_str()), 0);
    EXPECT_EQ(copy_print_drivers(unreadable.c_str(), ""), 0);
    EXPECT_TRUE(runner.commands.empty());
}

// --- Services --------------------------------------------------------------------------------

TEST_F(InstallerTest, ServicesBecomeUnitsWithoutTheirPasswords)
{
    // The lines take the start types 2, 3 and 4 in turn. The percent sign comes from a variable
    // because "%%" in a script expands to nothing.
    const std::string script = Script({
        "[Services]",
        "VqSpool,Spool Service 100%VQ_PERCENT%,16,2,1,vqspool,,,.\\rip,Secret1",
        "VqHelper, Helper, 16, 3, 1, bin/helper x, Group, VqSpool\\MSSQLServer, LocalSystem, none",
        "VqOff,Off,16,4,1,off,,,,pw",
    });
    ::setenv("VQ_PERCENT", "%", 1);
    // The folder has a blank and no closing slash, so the units show both the slash that was added
    // and the quotes around the path.
    ASSERT_EQ(add_remove_services(script.c_str(), 1, "/opt/vq prog"), 1);
    EXPECT_EQ(ReadFile(units / "VqSpool.service"),
              "[Unit]\nDescription=Spool Service 100%%\n\n[Service]\nExecStart=\"/opt/vq prog/vqspool\"\nUser=rip\n"
              "\n[Install]\nWantedBy=multi-user.target\n");
    // "bin/helper x" is one path with a blank in it, not a program and an argument. LocalSystem
    // gives no User= line, and MSSQLServer keeps its plain name because the store has no Cluster
    // key.
    EXPECT_EQ(ReadFile(units / "VqHelper.service"),
              "[Unit]\nDescription=Helper\nAfter=VqSpool.service MSSQLServer.service\n"
              "Wants=VqSpool.service MSSQLServer.service\n\n[Service]\nExecStart=\"/opt/vq prog/bin/helper x\"\n"
              "\n[Install]\nWantedBy=multi-user.target\n");
    // Each service causes a reload. VqSpool is then enabled and VqOff disabled, while VqHelper is
    // new and on demand and needs nothing more.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"systemctl daemon-reload", "systemctl enable VqSpool.service",
                                                    "systemctl daemon-reload", "systemctl daemon-reload",
                                                    "systemctl disable VqOff.service"}));
    for (const auto& entry : std::filesystem::directory_iterator(units))
        EXPECT_EQ(ReadFile(entry.path()).find("Secret1"), std::string::npos);

    // An update of an on-demand service takes its enable back.
    runner.commands.clear();
    ASSERT_EQ(add_remove_services(Script({"[Services]", "VqSpool,Spool,16,3,1,vqspool,,,,pw"}).c_str(), 1, "/opt"), 1);
    // The line is the same service with start type 3, and its unit now exists, so the update
    // disables it where a first install would not.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"systemctl daemon-reload", "systemctl disable VqSpool.service"}));
    EXPECT_NE(ReadFile(units / "VqSpool.service").find("ExecStart=\"/opt/vqspool\""), std::string::npos);
}

TEST_F(InstallerTest, ClusterNamesTheSqlServerDependency)
{
    // The disk resource has to be passed over by its type. The SQL resource is written in small
    // letters, so the match has to ignore case.
    SetMachineString("Cluster\\Resources\\Disk", "Type", "Physical Disk");
    SetMachineString("Cluster\\Resources\\Sql", "Type", "sql server 2000");
    SetMachineString("Cluster\\Resources\\Sql\\Parameters", "VirtualServerName", "VSQL");
    const std::string script = Script({"[Services]", "VqDb,Db,16,3,1,db,,mssqlserver,,pw"});
    ASSERT_EQ(add_remove_services(script.c_str(), 1, "/opt"), 1);
    // The name keeps the script's spelling, and the "$" before VSQL is escaped as \x24 in the unit
    // name.
    EXPECT_NE(ReadFile(units / "VqDb.service").find("Wants=mssqlserver\\x24VSQL.service\n"), std::string::npos);
    // The name found is kept in the Cluster key.
    std::string kept;
    ASSERT_TRUE(read_machine_string("Cluster", "VirtualServerName", &kept));
    EXPECT_EQ(kept, "VSQL");
}

TEST_F(InstallerTest, ServiceNamesStayInsideTheUnitFolder)
{
    const std::string script = Script({"[Services]", "../../escape,Evil,16,3,1,x,,,,pw", ".hidden,H,16,3,1,x,,,,pw"});
    ASSERT_EQ(add_remove_services(script.c_str(), 1, "/opt"), 1);
    // The first dot and both slashes are escaped and the other dots stay, so the name that tried
    // to climb two folders is a plain file in `units`.
    EXPECT_TRUE(std::filesystem::exists(units / "\\x2e.\\x2f..\\x2fescape.service"));
    EXPECT_TRUE(std::filesystem::exists(units / "\\x2ehidden.service"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "escape.service"));
}

TEST_F(InstallerTest, FailedServiceCreateOrUpdateFailsTheLine)
{
    // `failing` holds the leading words of the command that is to fail. The last case leaves it
    // empty because the line feeds in its display name are refused before a file is written or a
    // command is run.
    const struct {
        const char* what;
        std::vector<std::string> failing;
        std::string line;
        const char* message;
    } cases[] = {
        {"reload fails on create", {"systemctl", "daemon-reload"}, "VqA,A,16,2,1,a,,,,pw", "Unable to create service."},
        {"enable fails on create", {"systemctl", "enable"}, "VqB,B,16,2,1,b,,,,pw", "Unable to create service."},
        {"a line break in the name shown", {}, "VqC,C\n[Service]\nExecStartPre=/bin/evil,16,2,1,c,,,,pw",
         "Unable to create service."},
    };
    for (const auto& c : cases) {
        // Each case has its own runner, so an answer set for one does not fail the next.
        RecordingRunner failing;
        if (!c.failing.empty())
            failing.Answer(c.failing, 5);
        set_command_runner(&failing);
        const std::string script = Script({"[Services]", c.line, "VqNext,N,16,2,1,n,,,,pw"});
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(add_remove_services(script.c_str(), 1, "/opt"), 0) << c.what;
        const std::string error = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        // VqNext is a correct line, so its missing unit shows that the failed line before it ended
        // the section.
        EXPECT_FALSE(std::filesystem::exists(units / "VqNext.service")) << c.what;
    }
    // `failing` is gone after the loop, so the fixture's runner must be set again before the next
    // call runs a command.
    set_command_runner(&runner);
    // An update that fails reads as one.
    ASSERT_EQ(add_remove_services(Script({"[Services]", "VqA,A,16,3,1,a,,,,pw"}).c_str(), 1, "/opt"), 1);
    runner.Answer({"systemctl"}, 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(add_remove_services(Script({"[Services]", "VqA,A,16,2,1,a,,,,pw"}).c_str(), 1, "/opt"), 0);
    // The number is the exit code that systemctl was told to give; the wording follows from the
    // unit having existed before the line was run.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Unable to update service configuration.\nService Name: VqA,\nError 1\n");
}

TEST_F(InstallerTest, RemovingServices)
{
    ASSERT_EQ(add_remove_services(Script({"[Services]", "VqOne,One,16,2,1,one,,,,pw"}).c_str(), 1, "/opt"), 1);
    runner.commands.clear();
    // VqOne is removed, VqGone has no unit and fails, and VqNever is not reached, so the result is
    // 0 although one service was removed.
    const std::string script = Script({"[Services]", "VqOne,One,16,2,1,one,,,,pw", "VqGone,Gone,16,2,1,g,,,,pw",
                                       "VqNever,N,16,2,1,n,,,,pw"});
    EXPECT_EQ(add_remove_services(script.c_str(), 0, "/opt"), 0);
    EXPECT_FALSE(std::filesystem::exists(units / "VqOne.service"));
    // The unit is disabled while its file is still there, and systemd reloads after the file is
    // gone.
    EXPECT_EQ(Commands(), (std::vector<std::string>{"systemctl disable VqOne.service", "systemctl daemon-reload"}));
    // Removing a service that is not there fails.
    EXPECT_EQ(add_remove_services(script.c_str(), 2, "/opt"), 0);
    // Four fields are too few, whatever the service.
    EXPECT_EQ(add_remove_services(Script({"[Services]", "VqOne,One,16,2"}).c_str(), 1, "/opt"), 0);
}

// --- User groups ---------------------------------------------------------------------------

TEST_F(InstallerTest, GroupsAndUsers)
{
    // The numbers are exit codes of the real commands: getent gives 2 for a name it does not find,
    // and useradd gives 9 for a name already in use.
    runner.Answer({"getent", "group", "--", "Existing"}, 0);
    runner.Answer({"getent"}, 2);
    runner.Answer({"useradd", "--", "old"}, 9);
    // A group line sets the group that the user lines after it join. "first" comes before any
    // group and joins none, and "old" exists already but is still added to Existing.
    const std::string script = Script({
        "[User Group]",
        "user = first, made before any group",
        "GROUP = Existing, already there, unused",
        "User=old",
        "group=Administrators",
        "User = new, New One, Pa:ss word, /home/new, logon.cmd",
    });
    ASSERT_EQ(add_remove_user_groups(script.c_str(), 1), 1);
    // "Administrators" becomes sudo, the default when the store names no group. A user line gives
    // name, comment, password and home folder, and an empty or missing one leaves out its option
    // or command.
    EXPECT_EQ(Commands(), (std::vector<std::string>{
                              "useradd -c made before any group -- first",
                              "getent group -- Existing",
                              "useradd -- old",
                              "usermod -aG Existing -- old",
                              "getent group -- sudo",
                              "groupadd -- sudo",
                              "useradd -c New One -d /home/new -- new",
                              "chpasswd",
                              "usermod -aG sudo -- new",
                          }));
    // The password goes to chpasswd on its input and so appears in no argument list. Only the
    // first colon separates; the one in "Pa:ss word" belongs to the password.
    EXPECT_EQ(runner.commands[7].input, "new:Pa:ss word\n");
    // The configured group stands for the administrators.
    SetMachineString(INSTALLER_KEY, "AdministratorsGroup", "wheel");
    runner.commands.clear();
    ASSERT_EQ(add_remove_user_groups(Script({"[User Group GLOBAL]", "Group=administrators"}).c_str(), 1), 1);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"getent group -- wheel", "groupadd -- wheel"}));
}

TEST_F(InstallerTest, AFailedLineEndsItsSectionOnly)
{
    runner.Answer({"useradd", "--", "bad"}, 3);
    // The failed useradd skips "notReached", yet the GLOBAL section still runs and adds "fine".
    // One failed section is enough to make the whole result 0.
    const std::string script = Script({
        "[User Group]",
        "User = bad",
        "User = notReached",
        "[User Group LOCAL]",
        "Machine = x",
        "[User Group GLOBAL]",
        "User = fine",
        "Group no equals",
    });
    EXPECT_EQ(add_remove_user_groups(script.c_str(), 1), 0);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"useradd -- bad", "useradd -- fine"}));

    // Cleared first, so that the ENOSYS found afterwards can only come from this call.
    errno = 0;
    EXPECT_EQ(add_remove_user_groups(script.c_str(), 0), 0);
    EXPECT_EQ(errno, ENOSYS);

    // A password with a line break would give chpasswd a second line.
    runner.commands.clear();
    const std::filesystem::path path = folder.path() / "lf.inf";
    // The password is "pw", a lone line feed and "root:x", since only CR LF ends a line. The line
    // is refused before useradd, so no account is left half made.
    std::ofstream(path, std::ios::binary) << "[User Group]\r\nUser = u,,pw\nroot:x\r\n";
    EXPECT_EQ(add_remove_user_groups(path.c_str(), 1), 0);
    EXPECT_TRUE(runner.commands.empty());
}

// --- Account permissions ---------------------------------------------------------------------

class PermissionTest : public InstallerTest {
protected:
    // kClass belongs to this AppID and kOther to a different one, so a change that reaches kOther
    // has gone too far.
    static constexpr const char* kAppId = "{6F1C8E3A-2B44-4D7A-9C11-3A5E7B9D0F21}";
    static constexpr const char* kClass = "{0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}";
    static constexpr const char* kOther = "{1B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0}";

    void SetUp() override
    {
        // The base must run first because it opens the store that the lines below write to.
        InstallerTest::SetUp();
        SetMachineString(std::string("CLSID\\") + kClass, "AppID", kAppId, platform::HKEY_CLASSES_ROOT);
        SetMachineString(std::string("CLSID\\") + kOther, "AppID", "{00000000-0000-0000-0000-000000000001}",
                         platform::HKEY_CLASSES_ROOT);
        // This entry lets a script say "SHELL" and mean kAppId.
        SetMachineString("AppID\\SHELL.EXE", "AppID", kAppId, platform::HKEY_CLASSES_ROOT);
        clsid = *platform::guid_from_string(kClass);
    }
    int Run(std::initializer_list<std::string_view> lines)
    {
        std::vector<std::string_view> all = {"[Account Permission]"};
        all.insert(all.end(), lines.begin(), lines.end());
        const std::filesystem::path path = folder.path() / "permission.inf";
        std::ofstream out(path, std::ios::binary);
        for (std::string_view line : all)
            out << line << "\r\n";
        // The stream is still in scope when the script is read, so without this close its last
        // lines could be missing from the file.
        out.close();
        return set_account_permission(path.c_str());
    }
    platform::CLSID clsid{};
};

TEST_F(PermissionTest, PermitDenyRemoveAndDefaultChangeTheClassLists)
{
    using platform::rpc::access_rights;
    // The same grant given twice leaves one entry, and the later ACCESS line adds its right to
    // that entry. Names, rights and verbs match in either case.
    EXPECT_EQ(Run({"SHELL,LAUNCH,operator,PERMIT", "SHELL,launch,operator,permit", "Shell,ACCESS,operator,PERMIT"}),
              1);
    ASSERT_EQ(platform::rpc::access_list(clsid).size(), 1u);
    EXPECT_EQ(access_rights(clsid, "operator"), platform::rpc::kRightCreate | platform::rpc::kRightCall);
    EXPECT_EQ(platform::rpc::access_list(*platform::guid_from_string(kOther)).size(), 0u);

    // Denying takes back only the right that is named, so operator can still create; the
    // application is named here by its AppID.
    EXPECT_EQ(Run({std::string(kAppId) + ",ACCESS,operator,DENY"}), 1);
    EXPECT_EQ(access_rights(clsid, "operator"), platform::rpc::kRightCreate);
    // These three lines succeed and leave the list with its one entry.
    EXPECT_EQ(Run({"SHELL,ACCESS,nobody,REMOVE", "SHELL,LAUNCH,SYSTEM,PERMIT", "SHELL,ACCESS,Interactive,DENY"}), 1);
    EXPECT_EQ(platform::rpc::access_list(clsid).size(), 1u);

    // DEFAULT drops the whole list, whoever the line names: "x" holds no entry here.
    EXPECT_EQ(Run({"SHELL,LAUNCH,x,DEFAULT"}), 1);
    EXPECT_TRUE(platform::rpc::access_list(clsid).empty());
    // With no list left, DEFAULT has nothing to put back.
    EXPECT_EQ(Run({"SHELL,LAUNCH,x,DEFAULT"}), 0);

    // Each line has one fault: an unknown application, verb or right, a missing field, an AppID
    // that no class in the store names, and an account that does not exist.
    const struct {
        const char* line;
    } failing[] = {{"MISSING,LAUNCH,operator,PERMIT"}, {"SHELL,LAUNCH,operator,ALLOW"}, {"SHELL,OWN,operator,PERMIT"},
                   {"SHELL,LAUNCH,operator"}, {"{00000000-0000-0000-0000-0000000000FF},LAUNCH,operator,PERMIT"},
                   {"SHELL,ACCESS,no-such-account-here,REMOVE"}};
    for (const auto& f : failing)
        EXPECT_EQ(Run({f.line}), 0) << f.line;
}

TEST_F(PermissionTest, RunAsSetsOrDeletesTheValueWithoutThePassword)
{
    const std::string key = std::string("AppID\\") + kAppId;
    // False means that the key or the value is missing. The bytes are returned as stored, closing
    // NUL included, so the lengths below count it.
    const auto runAs = [&](std::string* value) {
        platform::RegKey k;
        if (platform::reg_open_key(platform::HKEY_CLASSES_ROOT, key, platform::KEY_READ, &k) != 0)
            return false;
        std::vector<uint8_t> data;
        uint32_t type = 0;
        const bool found = platform::reg_query_value(k, "RunAs", &type, &data) == 0;
        platform::reg_close_key(k);
        value->assign(data.begin(), data.end());
        return found;
    };
    std::string value;
    EXPECT_EQ(Run({"SHELL,RUNAS,Interactive User,x"}), 1);
    ASSERT_TRUE(runAs(&value));
    // Sixteen characters and the closing NUL make 17; "rip" below is stored as 4 bytes in the same
    // way.
    EXPECT_EQ(value, std::string("Interactive User", 17));
    EXPECT_EQ(Run({"SHELL,RUNAS,rip,Secret2"}), 1);
    ASSERT_TRUE(runAs(&value));
    EXPECT_EQ(value, std::string("rip", 4));
    EXPECT_EQ(Run({"SHELL,RUNAS,launching user,x"}), 1);
    EXPECT_FALSE(runAs(&value));
    // The value is gone: deleting it again fails; an empty account does nothing.
    EXPECT_EQ(Run({"SHELL,RUNAS,Launching User,x"}), 0);
    EXPECT_EQ(Run({"SHELL,RUNAS,,x"}), 1);
    // There is no key for this AppID, which counts as nothing to delete. That differs from the
    // failure above, where the key exists and only its value is gone.
    EXPECT_EQ(Run({"{00000000-0000-0000-0000-0000000000EE},RUNAS,Launching User,x"}), 1);
}

// --- Print processors, file versions, print drivers ----------------------------------------

// A 64-bit ELF file carrying a version note of a.b.c.d.
std::string ElfWithVersion(uint32_t most, uint32_t least)
{
    // The explicit length keeps the NULs inside the text. The two names start at 1 and 11, which
    // are the offsets written into the section headers below.
    const std::string names = std::string("\0.shstrtab\0.note.vq.version\0", 29);
    // The ELF header and three section headers take 64 bytes each, 256 in all. Section 0 stays
    // zero, section 1 holds the names and section 2 the note.
    std::string file(64 + 3 * 64, '\0');
    // Writes the lowest byte first, as the \x01 in the file's sixth byte promises; the \x02 before
    // it marks the file as 64-bit.
    const auto put = [&](size_t at, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file[at + i] = static_cast<char>(value >> (8 * i));
    };
    file.replace(0, 6, "\x7f" "ELF\x02\x01");
    // The header's fields say where the section headers start (64), how long each is (64), how
    // many there are (3) and which one holds the names (1).
    put(40, 64, 8);
    put(58, 64, 2);
    put(60, 3, 2);
    put(62, 1, 2);
    const size_t namesAt = file.size();
    file += names;
    put(64 + 64, 1, 4);
    put(64 + 64 + 24, namesAt, 8);
    put(64 + 64 + 32, names.size(), 8);
    // Twelve bytes of header, the owner's name of nine bytes padded to twelve, and eight bytes of
    // version make 32.
    std::string note(12 + 12 + 8, '\0');
    const uint32_t words[] = {9, 8, 1};
    std::memcpy(note.data(), words, sizeof words);
    std::memcpy(note.data() + 12, "Veltrane", 9);
    std::memcpy(note.data() + 24, &most, 4);
    std::memcpy(note.data() + 28, &least, 4);
    put(64 + 128, 11, 4);
    // The note is appended only on return, so the size at this point, 256 + 29 = 285, is where it
    // will begin.
    put(64 + 128 + 24, file.size(), 8);
    put(64 + 128 + 32, note.size(), 8);
    return file + note;
}

TEST_F(InstallerTest, FileVersionsAgainstTheirMinimum)
{
    const auto file = [&](const char* name, std::string bytes) {
        const std::filesystem::path path = folder.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    };
    const std::string newer = file("newer.so", ElfWithVersion(0x00020000, 0x00000001));
    const std::string older = file("older.so", ElfWithVersion(0x00010009, 0x00090009));
    const std::string plain = file("plain.so", "not a program");
    // Parts left out of a minimum count as 0, so 2.0 means 2.0.0.0. A line without its third field
    // fails, as does a minimum that is no number, and a file without a version fails even against
    // 0.0.
    const struct {
        std::string line;
        int result;
    } cases[] = {
        {newer + ",2.0,unused", 1},     {older + ",2.0,unused", 0},     {newer + ",2.0.0.1,x", 1},
        {newer + ",2.0.0.2,x", 0},      {older + ",1.9.9.9,x", 1},      {older + ",1,x", 1},
        {newer + ",2.0", 0},            {newer + ",none,x", 0},         {plain + ",0.0,x", 0},
        {folder.path().string() + "/missing,0,x", 0},
        {folder.path().string() + ",0,x", 0},  // a folder, whose size is no file's
        {"/dev/null,0,x", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_version_of_files(Script({"[File Version]", c.line}).c_str()), c.result) << c.line;
}

TEST_F(InstallerTest, PrintProcessorsAndDrivers)
{
    ::setenv("PROCESSOR_ARCHITECTURE", "x86_64", 1);
    // The line is for another architecture than the variable names, so it is passed over and
    // counts as done.
    EXPECT_EQ(add_remove_print_processors(Script({"[Print Processors]", "alpha,,Windows NT Alpha,p.dll,P"}).c_str(), 1),
              1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(add_remove_print_processors(Script({"[Print Processors]", "x86_64,,Linux,p.so,P"}).c_str(), 1), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("print processors are not supported on this platform"),
              std::string::npos);
    EXPECT_EQ(add_remove_print_processors(Script({"[Print Processors]", ",,env,p.so,P"}).c_str(), 0), 0);
    // The missing file name is refused even for an architecture that would be passed over, so the
    // fields are checked first.
    EXPECT_EQ(add_remove_print_processors(Script({"[Print Processors]", "alpha,,env,,P"}).c_str(), 1), 0);
    ::unsetenv("PROCESSOR_ARCHITECTURE");

    EXPECT_EQ(copy_print_drivers(Script({"[Print Drivers]", "i386\\,w32x86", "%VQ_NOT_DEFINED%,w32x86"}).c_str(), ""), 1);
    EXPECT_EQ(copy_print_drivers(Script({"[Print Drivers]", "i386\\,w32x86", "=w32x86"}).c_str(), "/cd"), 0);
}

// --- The exports and the spawn backend -----------------------------------------------------

TEST_F(InstallerTest, LibraryExportsItsSixEntriesWithCLinkage)
{
    // RTLD_NOW resolves every function at load, so a library with one that cannot be found fails
    // here and not at a later call.
    void* library = ::dlopen(INSTALLAID_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << ::dlerror();
    // dlsym looks for the names as they stand, so a function with C++ linkage would not be found.
    for (const char* name : {"AddRemoveServices", "AddRemoveUserGroupSection", "AddRemovePrintProcessors",
                             "CheckVersionOfFiles", "CopyPrintDrivers", "SetAccountPermission"})
        EXPECT_TRUE(::dlsym(library, name)) << name;
    using UserGroups = int (*)(const char*, int);
    const auto userGroups = reinterpret_cast<UserGroups>(::dlsym(library, "AddRemoveUserGroupSection"));
    errno = 0;
    // The mode is refused before the script is looked at: with mode 1 a missing script would give
    // 1.
    EXPECT_EQ(userGroups("/nonexistent.inf", 0), 0);
    EXPECT_EQ(errno, ENOSYS);
    ::dlclose(library);
    EXPECT_EQ(CheckVersionOfFiles(Script({"[File Version]", "/nonexistent,1.0,x"}).c_str()), 0);
    // A null script and a null folder are taken as empty, so this is an absent script with nothing
    // to do.
    EXPECT_EQ(AddRemoveServices(nullptr, 1, nullptr), 1);
}

TEST(SpawnRunner, RunsArgumentVectorsWithInputAndNoShell)
{
    SpawnRunner spawn;
    int error = 0;
    EXPECT_EQ(spawn.Run({"true"}, {}, &error), 0);
    EXPECT_EQ(spawn.Run({"false"}, {}, &error), 1);
    // grep matches the whole line only if "$(x)" and ";" arrive unchanged, which a shell in
    // between would prevent.
    EXPECT_EQ(spawn.Run({"grep", "-qx", "name:a b;$(x)"}, "name:a b;$(x)\n", &error), 0);
    EXPECT_EQ(spawn.Run({"grep", "-qx", "name:a"}, "other\n", &error), 1);
    // A command that does not read its input ends without harm.
    EXPECT_EQ(spawn.Run({"true"}, std::string(1 << 20, 'x'), &error), 0);
    // -1 with an errno stands for a program that was never started, which keeps it apart from an
    // exit code.
    EXPECT_EQ(spawn.Run({"vq-no-such-program"}, {}, &error), -1);
    EXPECT_EQ(error, ENOENT);
    // An empty argument list names no program and is refused in the same way.
    EXPECT_EQ(spawn.Run({}, {}, &error), -1);
}

}  // namespace
}  // namespace vq::installaid::test
