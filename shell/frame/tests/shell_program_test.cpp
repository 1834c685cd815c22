// The real `shell` program, started offscreen with its own data root, registry store and
// runtime folder: stand-alone start with its banner and close order, a second start while
// the first runs, and the registration switches.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/plugin_archive.h"
#include "page_files.h"
#include "page_sinks.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_harness.h"
#include "platform/qt/qt_message_loop.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"
#include "shell/widgets/message_box.h"
#include "shell/frame/shell_app.h"
#include "shell/base/tests/stand_alone_program.h"
#include "shell/netsvc/net_command_server.h"
#include "shell/netsvc/tests/net_command_client.h"
#include "scripted_plugin_fixture.h"
#include "shell_registry_key.h"

namespace vq::shell::ui {
namespace {

namespace fs = std::filesystem;
namespace p = vq::platform;

using test::kShellKey;
using platform::test::read_text;
constexpr const char* kCassette = "Cassette  1";

std::vector<std::string> lines_of(const std::string& text, const std::string& prefix = {})
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line.substr(prefix.size()));
    }
    return lines;
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

bool wait_for(const std::function<bool()>& done, int ms = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

using vq::shell::test::ListensOn;
using vq::shell::test::NetService;
using vq::shell::test::free_port;

class ShellProgram : public ::testing::Test {
protected:
    void SetUp() override { UseRoot(folder.path()); }

    // Data root, runtime folder, registry store, log and program folder, all below `root`:
    // a test that starts the shell afresh for each of its cases gives each case a root.
    void UseRoot(const fs::path& root)
    {
        data = root;
        runtime = root / "run";
        logFolder = root / "log";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(logFolder);
        ::setenv("VQ_DATA_ROOT", root.c_str(), 1);
        ::setenv("VQ_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("VQ_REGISTRY", (root / "registry.db").c_str(), 1);
        ::setenv("VQ_DEBUG", "1", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        OpenRegistry();
        // The log goes to this test's folder under a fixed name.
        SetString("Log", "Log Directory", logFolder.string() + "/");
        SetString("Log", "Log File Name", "shell.log");
        SetDWord("Log", "Default File Name Mode", 2);
        program = ui::test::MakeStandAloneProgramFolder(VQ_SHELL_PROGRAM, root / "bin");
    }

    // The registry store of the current root, in this process (closed while a shell starts).
    void OpenRegistry()
    {
        p::registry_close_store();
        std::string error;
        ASSERT_EQ(p::registry_open_store(data / "registry.db", &error), p::ERROR_SUCCESS) << error;
    }

    void TearDown() override
    {
        for (pid_t pid : running) {
            ::kill(pid, SIGKILL);
            p::test::wait_child(pid);
        }
        p::registry_close_store();
        for (const char* name : {"VQ_DATA_ROOT", "VQ_RUNTIME_DIR", "VQ_REGISTRY", "VQ_DEBUG"})
            ::unsetenv(name);
    }

    // A value of the shell's key, or of its subkey `section` when that is not empty.
    void SetValue(const char* section, const char* name, uint32_t type, const void* bytes, size_t size)
    {
        std::string path = kShellKey;
        if (*section)
            path += std::string("\\") + section;
        p::RegKey key;
        ASSERT_EQ(p::reg_create_key(p::HKEY_LOCAL_MACHINE, path, p::KEY_ALL_ACCESS, &key, nullptr), p::ERROR_SUCCESS);
        p::reg_set_value(key, name, type, bytes, static_cast<uint32_t>(size));
        p::reg_close_key(key);
    }

    void SetString(const char* section, const char* name, const std::string& value)
    {
        SetValue(section, name, p::REG_SZ, value.c_str(), value.size() + 1);
    }

    void SetDWord(const char* section, const char* name, uint32_t value)
    {
        SetValue(section, name, p::REG_DWORD, &value, sizeof value);
    }

    void SetStrings(const char* section, const char* name, const std::vector<std::string>& list)
    {
        std::string bytes;
        for (const std::string& each : list)
            bytes += each + '\0';
        bytes += '\0';
        SetValue(section, name, p::REG_MULTI_SZ, bytes.data(), bytes.size());
    }

    // One imager, "Imager 1", on a plug-in of `plugins`, stored as the shell stores its
    // configuration; with a cassette of `cassetteLength` inches and media bookkeeping on
    // when that is not 0.
    void StoreDatabase(const fs::path& plugins = VQ_PLUGIN_DIR, const char* plugin = "Null Recorder",
                       float cassetteLength = 0)
    {
        harness::CAPluginHarness harness;
        ASSERT_TRUE(harness.Create(plugins.c_str()));
        harness::CAPluginConfigDB database(&harness);
        harness::CAImagerConfig* config = database.AddImageDevice("Imager 1", plugin, plugin, "a", "Film");
        ASSERT_NE(config, nullptr);
        if (cassetteLength > 0) {
            config->disableMM = 0;
            ASSERT_EQ(database.LoadMediaCassette("Imager 1", kCassette, "Slot A", cassetteLength), 1);
        }
        harness::CAPluginArchive archive;
        ASSERT_TRUE(archive.Create(p::HKEY_LOCAL_MACHINE, kShellKey, 1, 1) && archive.SubGroup("Plugin") &&
                    archive.DeleteGroup() && archive.SubGroup("Config") && database.Archive(archive));
    }

    // The length left on the imager's cassette as the registry store holds it; -1 when the
    // database or the cassette cannot be read.
    float StoredCassetteLength()
    {
        const fs::path plugins = program.parent_path() / "plugin" / "device";
        OpenRegistry();
        harness::CAPluginHarness harness;
        if (!harness.Create(plugins.c_str()))
            return -1;
        harness::CAPluginConfigDB database(&harness);
        harness::CAPluginArchive archive;
        if (!(archive.Create(p::HKEY_LOCAL_MACHINE, kShellKey, 0, 1) && archive.SubGroup("Plugin") &&
              archive.SubGroup("Config") && database.Archive(archive)))
            return -1;
        harness::CAImagerConfig* config = database.FindDevice("Imager 1");
        harness::CACassette* cassette = config ? config->LookupCassette(kCassette) : nullptr;
        return cassette ? cassette->length : -1;
    }

    // The scripted plug-in as "recorder.so", playing `script`, beside the build's modules
    // in the program's plug-in folder. Answers the folder.
    fs::path UseScriptedPlugin(const std::string& script)
    {
        const fs::path plugins = program.parent_path() / "plugin" / "device";
        harness::test::add_scripted_plugin(plugins, "recorder.so", script);
        return plugins;
    }

    // The stand-in and the output monitor alike load the pages of this folder at start.
    fs::path ActiveFolder()
    {
        const fs::path active = data / "PageBuff" / "Active";
        fs::create_directories(active);
        return active;
    }

    pid_t Start(const std::vector<std::string>& arguments, const fs::path& errors)
    {
        p::registry_close_store();
        pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 2);
            ::dup2(fd, 1);
            std::vector<char*> argv;
            std::string path = program.string();
            argv.push_back(path.data());
            std::vector<std::string> copies = arguments;
            for (std::string& a : copies)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        running.push_back(pid);
        return pid;
    }

    // The exit code, or -1 when the program did not end in time.
    int Wait(pid_t pid, int ms = 60000)
    {
        int status = 0;
        const bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ms);
        if (!ended)
            return -1;
        running.erase(std::remove(running.begin(), running.end(), pid), running.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int Run(const std::vector<std::string>& arguments)
    {
        return Wait(Start(arguments, folder / "run.err"));
    }

    std::string Log() const { return read_text(logFolder / "shell.log"); }

    bool ClassKeyExists(const std::string& key)
    {
        p::RegKey k;
        const bool found = p::reg_open_key(p::HKEY_CLASSES_ROOT, key, p::KEY_READ, &k) == p::ERROR_SUCCESS;
        if (found)
            p::reg_close_key(k);
        return found;
    }

    p::test::TempDir folder;
    fs::path data;     // the current root
    fs::path program;  // the shell in a program folder without the interpreter
    fs::path runtime;
    fs::path logFolder;
    std::vector<pid_t> running;
};

TEST_F(ShellProgram, StartsStandAloneAndClosesInOrderOnSigterm)
{
    StoreDatabase();
    const pid_t shell = Start({}, folder / "shell.err");
    ASSERT_TRUE(wait_for([&] { return Log().find("Output monitor") != std::string::npos; }))
        << read_text(folder / "shell.err");

    const std::vector<std::string> log = lines_of(Log());
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(std::regex_match(log[0], std::regex(R"(Rastrel  \d+\.\d+\.\d+\.\d+  \(BuildID: -?\d+\)  Started at .+)")))
        << log[0];
    // The stored database loaded: no complaint about the device configuration.
    EXPECT_EQ(Log().find("Device Configuration Invalid"), std::string::npos) << Log();

    ASSERT_EQ(::kill(shell, SIGTERM), 0);
    EXPECT_EQ(Wait(shell), 0);
    const std::vector<std::string> order = lines_of(read_text(folder / "shell.err"), "close: ");
    EXPECT_EQ(order, (std::vector<std::string>{"window position", "engine timer", "remote objects", "output monitor",
                                               "output timer", "engine handler", "device session"}));
}

TEST_F(ShellProgram, ASecondStartSaysAlreadyRunningAndLeavesTheFirstAlone)
{
    const pid_t first = Start({}, folder / "first.err");
    ASSERT_TRUE(wait_for([&] { return Log().find("Output monitor") != std::string::npos; }))
        << read_text(folder / "first.err");

    // The second start, in this process: on a platform that shows no window nobody would
    // answer a box, and none is shown.
    std::string error;
    ASSERT_EQ(p::registry_open_store(folder / "registry.db", &error), p::ERROR_SUCCESS) << error;
    const fs::path here = fs::current_path();
    {
        platform::QtMessageLoop loop;
        ScriptedMessageBoxes boxes;
        CShellApp second(folder / "shell", {}, loop);
        EXPECT_FALSE(second.InitInstance());
        second.ExitInstance();
        EXPECT_TRUE(boxes.Shown().empty());
        EXPECT_EQ(second.GetMainFrame(), nullptr);
    }
    fs::current_path(here);

    // Started by hand there or by COM, the second ends at once and says why on its error
    // output.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--embedding"}}) {
        SCOPED_TRACE(arguments.empty() ? "by hand" : "by COM");
        const pid_t second = Start(arguments, folder / "second.err");
        EXPECT_EQ(Wait(second), 1);
        EXPECT_NE(read_text(folder / "second.err").find("shell: Already running."), std::string::npos)
            << read_text(folder / "second.err");
    }

    EXPECT_EQ(::kill(first, 0), 0);
    ASSERT_EQ(::kill(first, SIGINT), 0);
    EXPECT_EQ(Wait(first), 0);
}

// The lines and checksum the null recorder reports for a page: its lines of `lineBytes`
// bytes (the page's rows, zero beyond), in the 32-bit words the harness hands on.
std::string recorder_figures(const kz::testing::TestPage& page, size_t lineBytes)
{
    const uint64_t hash = harness::testing::recorder_hash(page, lineBytes);
    char text[128];
    std::snprintf(text, sizeof text, "%d lines of %zu bytes, FNV-1a 0x%016llx", page.height, lineBytes,
                  static_cast<unsigned long long>(hash));
    return text;
}

// The stand-alone shell images the pages of the page buffer's Active folder on the null
// recorder, one after the other, as the output timer finds them: a Sqz fax, a G4 fax and a
// G4 TIFF page, each received line for line as stored.
TEST_F(ShellProgram, ImagesTheActivePagesOnTheNullRecorder)
{
    StoreDatabase();
    const fs::path active = folder / "PageBuff" / "Active";
    fs::create_directories(active);
    const kz::testing::TestPage pages[] = {kz::testing::make_text_page(200, 120, 1),
                                           kz::testing::make_text_page(333, 90, 2),
                                           kz::testing::make_text_page(256, 150, 3)};
    harness::testing::FaxFileOptions sqz;
    sqz.compression = 1000;
    sqz.jobName = "Sqz";
    harness::testing::write_file(active / "1.fax", harness::testing::make_fax_file(pages[0], sqz));
    harness::testing::FaxFileOptions g4;
    g4.compression = 2000;
    g4.jobName = "G4";
    harness::testing::write_file(active / "2.fax", harness::testing::make_fax_file(pages[1], g4));
    harness::testing::TiffImage tiff = harness::testing::tiff_image_from_page(pages[2]);
    tiff.pageName = "Tiff";
    ASSERT_TRUE(harness::testing::write_tiff_file(active / "3.tif", tiff, false));

    const pid_t shell = Start({}, folder / "shell.err");
    const std::regex figures(R"(null recorder: page \d+: (\d+ lines of (\d+) bytes, FNV-1a 0x[0-9a-f]+))");
    std::vector<std::string> received;
    const bool all = wait_for([&] {
        received.clear();
        for (const std::string& line : lines_of(Log())) {
            std::smatch m;
            if (std::regex_search(line, m, figures))
                received.push_back(m[1]);
        }
        return received.size() >= 3;
    });
    ASSERT_TRUE(all) << Log() << read_text(folder / "shell.err");
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const size_t bytes = std::stoul(received[i].substr(received[i].find(" of ") + 4));
        EXPECT_EQ(received[i], recorder_figures(pages[i], bytes));
    }
    // Each page's job ends with the page: the engine logs it completed.
    const std::string pageNames[] = {"Sqz", "G4", "Tiff"};
    EXPECT_TRUE(wait_for([&] {
        const std::vector<std::string> log = lines_of(Log());
        return std::all_of(std::begin(pageNames), std::end(pageNames), [&](const std::string& name) {
            return std::any_of(log.begin(), log.end(),
                               [&](const std::string& l) { return l.rfind(name + "\tCompleted\t", 0) == 0; });
        });
    }, 10000)) << Log();
    ASSERT_EQ(::kill(shell, SIGTERM), 0);
    EXPECT_EQ(Wait(shell), 0);
}

// The job-status lines the engine logged for a page, in order: "Imaging", "Aborted", ...
std::vector<std::string> page_log(const std::string& log, const std::string& page)
{
    std::vector<std::string> kinds;
    for (const std::string& line : lines_of(log, page + "\t"))
        kinds.push_back(line.substr(0, line.find('\t')));
    return kinds;
}

// The order in which pages started: the page name of each "Imaging" line.
std::vector<std::string> imaging_order(const std::string& log)
{
    std::vector<std::string> names;
    for (const std::string& line : lines_of(log)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos && line.compare(tab, 9, "\tImaging\t") == 0)
            names.push_back(line.substr(0, tab));
    }
    return names;
}

// A device error at the end of a page, in the real shell on a scripted plug-in. An error
// the operator must clear raises the abort alarm: the alarm's Disable (pressed here by a
// disable request through the network service while it is open) or, with the alarm off,
// the alarm's own answer returns the page to the head of Active and disables output, so
// the next page waits; Redo Page returns it and images it again at once. A fatal error
// never reaches the alarm: the engine cancels the page (filed in Completed) and disables
// output itself.
TEST_F(ShellProgram, ADeviceErrorEndsInTheAbortAlarmOrDisablesOutput)
{
    struct Case {
        const char* what;
        uint16_t status;      // the plug-in's status word after its first band
        bool alarmOnAbort;
        int press;            // setdisableoutput's value while the alarm is open; -1 none
        const char* outcome;  // the first page's first outcome in the log
        bool disabled;
        bool redone;          // the first page imaged again before the second
    };
    const Case cases[] = {
        {"operator error, alarm answered Disable", 0x3011, true, 1, "Aborted", true, true},
        {"operator error, alarm answered Redo Page", 0x3011, true, 0, "Aborted", false, true},
        {"operator error, alarm off", 0x3011, false, -1, "Aborted", true, true},
        {"fatal error", 0x4001, true, -1, "Cancelled", true, false},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseRoot(folder / ("case" + std::to_string(++run)));
        char rule[64];
        std::snprintf(rule, sizeof rule, "on 3 1 set status 0x%04X\n", c.status);
        const fs::path plugins = UseScriptedPlugin(
            std::string("device Recorder kind=0x8220 xres=2400 yres=2400 cfgx=2400 cfgy=2400 width=14 length=0 "
                        "cassettes=1\n") +
            rule);
        StoreDatabase(plugins, "Recorder", 100000.0f);
        SetDWord("Alarm", "Alarm on Abort", c.alarmOnAbort ? 1 : 0);
        SetDWord("Alarm", "Audible Alarm", 0);
        SetDWord("", "Start Server", 1);
        const uint16_t port = free_port();
        SetDWord("Net Api", "Sheetlink Port", port);
        const fs::path active = ActiveFolder();
        for (const char* name : {"First", "Second"}) {
            harness::testing::FaxFileOptions g4;
            g4.compression = 2000;
            g4.jobName = name;
            harness::testing::write_file(active / (std::string(name) + ".fax"),
                                         harness::testing::make_fax_file(kz::testing::make_text_page(96, 40, 4), g4));
        }

        const pid_t shell = Start({}, data / "shell.err");
        ASSERT_TRUE(wait_for([&] { return ListensOn(shell, port); }, 30000))
            << "port " << port << " was taken by another program\n"
            << Log() << read_text(data / "shell.err");
        NetService net;
        ASSERT_TRUE(net.Connect(port)) << Log() << read_text(data / "shell.err");
        if (c.press >= 0) {
            ASSERT_TRUE(wait_for([&] { return net.ImagingStatus() == 0x20010; })) << Log();
            ASSERT_TRUE(net.Call("setdisableoutput", {c.press}));
        }
        ASSERT_TRUE(wait_for([&] {
            const std::vector<std::string> kinds = page_log(Log(), "First");
            return kinds.size() >= 2 && kinds[1] == c.outcome;
        })) << Log();
        // No alarm waits for an answer: the frame is idle, with output disabled or not.
        ASSERT_TRUE(wait_for([&] { return net.ImagingStatus() != 0x20010 && net.OutputDisabled() == c.disabled; }))
            << Log();
        if (c.disabled) {
            // Three ticks of the output timer that found output disabled: the next page waits.
            const size_t ticks = count_of(read_text(data / "shell.err"), "Output timer: output disabled");
            ASSERT_TRUE(wait_for([&] {
                return count_of(read_text(data / "shell.err"), "Output timer: output disabled") >= ticks + 3;
            })) << read_text(data / "shell.err");
            EXPECT_EQ(net.OutputDisabled(), 1);
            EXPECT_TRUE(page_log(Log(), "Second").empty()) << Log();
            if (c.redone) {
                EXPECT_TRUE(fs::exists(active / "First.fax"));
            }
            ASSERT_TRUE(net.Call("setdisableoutput", {0}));
        }
        ASSERT_TRUE(wait_for([&] {
            const std::vector<std::string> kinds = page_log(Log(), "Second");
            return !kinds.empty() && kinds.back() == "Completed";
        })) << Log();
        const std::string log = Log();
        EXPECT_EQ(imaging_order(log), c.redone ? (std::vector<std::string>{"First", "First", "Second"})
                                               : (std::vector<std::string>{"First", "Second"}))
            << log;
        if (c.redone) {
            EXPECT_EQ(page_log(log, "First"), (std::vector<std::string>{"Imaging", c.outcome, "Imaging", "Completed"}));
        } else {
            EXPECT_EQ(page_log(log, "First"), (std::vector<std::string>{"Imaging", c.outcome}));
        }
        EXPECT_EQ(net.OutputDisabled(), 0);
        net.client.reset();
        ASSERT_EQ(::kill(shell, SIGTERM), 0);
        EXPECT_EQ(Wait(shell), 0) << read_text(data / "shell.err");
    }
}

// An engine type the shell has no handler for: the shell runs without an engine, which
// never reports ready, so the output timer starts nothing and the pages stay in Active,
// stand-alone and in Rop mode alike (there each page's remote job would hear "Invalid/unknown
// device specified."; these pages have none, so the page is put back and nothing is logged).
TEST_F(ShellProgram, WithoutAnEngineThePagesStayInActive)
{
    int run = 0;
    for (const bool rop : {false, true}) {
        SCOPED_TRACE(rop ? "Rop" : "stand-alone");
        UseRoot(folder / ("case" + std::to_string(++run)));
        StoreDatabase();
        SetStrings("", "Engine 1", {"Typesetter", "Typesetter"});
        if (rop) {
            const fs::path config = program.parent_path() / "Shell.cfg";
            fs::remove(config);  // a link to the build's, if there is one
            // With the file present the shell takes its log settings from it too.
            std::ofstream(config) << "/Shell <<\r\n  /Rop true \r\n  /LogDirectory (" << logFolder.string()
                                  << "/) \r\n  /LogFilename (shell.log) \r\n  /LogNameMode 2 \r\n>>\r\n";
        }
        const fs::path active = ActiveFolder();
        harness::testing::FaxFileOptions g4;
        g4.compression = 2000;
        g4.jobName = "Waiting";
        harness::testing::write_file(active / "1.fax",
                                     harness::testing::make_fax_file(kz::testing::make_text_page(64, 32, 8), g4));

        const pid_t shell = Start({}, data / "shell.err");
        ASSERT_TRUE(wait_for([&] {
            const std::string log = Log();
            return log.find("Unknown engine type: Typesetter") != std::string::npos &&
                   log.find("Output monitor") != std::string::npos;
        })) << Log() << read_text(data / "shell.err");
        // Three ticks of the output timer that found the page and no engine.
        ASSERT_TRUE(wait_for([&] {
            return count_of(read_text(data / "shell.err"), "waits: no engine is ready") >= 3;
        })) << read_text(data / "shell.err");
        const std::string log = Log();
        EXPECT_TRUE(imaging_order(log).empty()) << log;
        // In Rop mode the banner names the shell's version record, not the program file's.
        EXPECT_EQ(std::regex_search(log, std::regex(R"(^Rastrel  \d+\.\d+\.\d+\.\d+  )")), !rop) << log;
        EXPECT_EQ(log.find("\tAborted\t"), std::string::npos) << log;
        EXPECT_TRUE(fs::exists(active / "1.fax"));
        EXPECT_EQ(::kill(shell, 0), 0);
        ASSERT_EQ(::kill(shell, SIGTERM), 0);
        EXPECT_EQ(Wait(shell), 0);
    }
}

// On the null recorder with media bookkeeping on: a page with three copies is output three
// times, each copy at once after the one before (the output timer starts each page once),
// then the next page; the cassette length after the job is the one the registry store
// holds once the shell has ended.
TEST_F(ShellProgram, CopiesFollowAtOnceAndTheCassetteLengthIsStored)
{
    StoreDatabase(VQ_PLUGIN_DIR, "Null Recorder", 100.0f);
    const fs::path active = ActiveFolder();
    harness::testing::TiffImage copies = harness::testing::tiff_image_from_page(kz::testing::make_text_page(256, 600, 5));
    copies.pageName = "Copies";
    copies.targetPrinter = "Device=Imager 1;Setup=a;Copies=3";
    ASSERT_TRUE(harness::testing::write_tiff_file(active / "1.tif", copies, false));
    harness::testing::FaxFileOptions g4;
    g4.compression = 2000;
    g4.jobName = "Single";
    harness::testing::write_file(active / "2.fax",
                                 harness::testing::make_fax_file(kz::testing::make_text_page(200, 480, 6), g4));

    const pid_t shell = Start({}, data / "shell.err");
    ASSERT_TRUE(wait_for([&] { return page_log(Log(), "Single") == std::vector<std::string>{"Imaging", "Completed"}; }))
        << Log() << read_text(data / "shell.err");
    const std::string log = Log();
    EXPECT_EQ(imaging_order(log), (std::vector<std::string>{"Copies", "Copies", "Copies", "Single"})) << log;
    // Each copy is imaged; the page is completed once, with its last copy.
    EXPECT_EQ(page_log(log, "Copies"), (std::vector<std::string>{"Imaging", "Imaging", "Imaging", "Completed"}));
    const std::vector<std::string> recorded = lines_of(log, "null recorder: page ");
    EXPECT_EQ(recorded.size(), 4u) << log;
    // The timer started two pages; the engine's end of each copy started the next.
    const std::vector<std::string> started = lines_of(read_text(data / "shell.err"), "QJ Idle time: ");
    EXPECT_EQ(started.size(), 2u) << read_text(data / "shell.err");

    ASSERT_EQ(::kill(shell, SIGTERM), 0);
    EXPECT_EQ(Wait(shell), 0);
    // Three copies of 600 lines and a page of 480 at 2400 lines an inch, no feed between.
    EXPECT_NEAR(StoredCassetteLength(), 100.0f - (3 * 600 + 480) / 2400.0f, 0.001f);
}

// The switches in either form and any case; RegServer wins over UnregServer. The stitcher
// and the preview control of the program's folder come and go with the shell's own rows.
TEST_F(ShellProgram, RegistersAndUnregistersTheServerOnTheRegistryStore)
{
    const std::string clsid = "CLSID\\{0ADAC4B0-3863-11d2-AD58-00A024C8B4B4}";
    const std::string workstation = "CLSID\\{DFBFCA7A-6AEA-11d3-AABF-00A0C9AB18AC}";
    const std::string appId = "AppID\\{A3F77340-3863-11d2-AD58-00A024C8B4B4}";
    struct Case {
        std::vector<std::string> arguments;
        bool registered;
    };
    const Case cases[] = {
        {{"-RegServer"}, true},      {{"/unregserver"}, false}, {{"/REGSERVER"}, true},
        {{"-UnRegServer"}, false},   {{"/UnregServer", "-regserver"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        ASSERT_EQ(Run(c.arguments), 0) << read_text(folder / "run.err");
        std::string error;
        ASSERT_EQ(p::registry_open_store(folder / "registry.db", &error), p::ERROR_SUCCESS) << error;
        for (const std::string& key : {clsid + "\\LocalServer32", workstation + "\\Programmable", appId,
                                       std::string("ERipInputObj.ERipInputObj\\CurVer"),
                                       std::string("qzx.ROPWorkstation.1\\CLSID"), std::string("AppID\\shell.EXE"),
                                       // The in-process servers beside the shell, by their own entry points.
                                       std::string("quiltmaker.Stitcher\\CurVer"),
                                       std::string("TINTSCOPE.tintscopeCtrl.1\\CLSID"),
                                       workstation + "\\Implemented Categories\\{43D56C8E-9118-11D2-AA92-00A0C9960140}"})
            EXPECT_EQ(ClassKeyExists(key), c.registered) << key;
        // The shared keys stay.
        EXPECT_TRUE(ClassKeyExists("CLSID"));
        EXPECT_TRUE(ClassKeyExists("AppID"));
        if (c.registered) {
            p::RegKey key;
            ASSERT_EQ(p::reg_open_key(p::HKEY_CLASSES_ROOT, clsid + "\\LocalServer32", p::KEY_READ, &key),
                      p::ERROR_SUCCESS);
            std::vector<uint8_t> data;
            uint32_t type = 0;
            ASSERT_EQ(p::reg_query_value(key, "", &type, &data), p::ERROR_SUCCESS);
            p::reg_close_key(key);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data())), program.string());
        }
        p::registry_close_store();
    }
    // No window was made: nothing was logged.
    EXPECT_FALSE(fs::exists(logFolder / "shell.log"));
}

}  // namespace
}  // namespace vq::shell::ui
