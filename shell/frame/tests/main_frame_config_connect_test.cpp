// The frame against the configuration-server and status-manager doubles run as programs on
// "other hosts" (reached over TLS by their hosts-table names): this computer's device
// entity found or not, the change notices that follow it, the device database loaded from
// the entity, the status agent's harness reports, Configure Rastrel, and the image
// library's registry values as vqreg reads them.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <spawn.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "harness/gauge_idl.h"
#include "harness/plugin_archive.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_harness.h"
#include "harness/stat_agent.h"
#include "page_files.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/system_info.h"
#include "platform/tests/test_support.h"
#include "shell/base/config_db_session.h"
#include "shell/base/ps_archive.h"
#include "shell/base/registry_settings.h"
#include "shell/base/shell_messages.h"
#include "shell/frame/shell_query_handler.h"
#include "shell/frame/config_server_dlg.h"
#include "shell/frame/tests/shell_app_fixture.h"
#include "shell/output/testing/fake_output_monitor.h"
#include "shell/remote/bench_idl.h"
#include "shell/remote/config_change_listener.h"
#include "testing/doubles/remote_fixture.h"
// After the fixture, whose names of the shell's test helpers it would otherwise hide.
#include "qt_test_support.h"
#include "shell_registry_key.h"

extern char** environ;

namespace vq::shell::ui {
namespace {

using shell::test::FakeOutputMonitor;
using test::when_modal;

constexpr const char* kRipType = "{F4BAD938-F4BF-11D1-A225-0060973AEA19}";
constexpr const char* kStandAloneType = "{F4BAD936-F4BF-11D1-A225-0060973AEA19}";
constexpr const char* kItemType = "{F4BAD931-F4BF-11D1-A225-0060973AEA19}";
constexpr const char* kEntityId = "{6A0B1C3D-0001-4E5F-8A9B-0C1D2E3F4A5B}";
constexpr const char* kImagerId = "{6A0B1C3D-0002-4E5F-8A9B-0C1D2E3F4A5B}";
constexpr const char* kOwnerId = "{6A0B1C3D-0003-4E5F-8A9B-0C1D2E3F4A5B}";
constexpr const char* kImager = "Imager1";
using test::kShellKey;

// The device database as the server keeps it: value-tree text, its values at the top level.
std::string database_text(const char* units, bool withImager)
{
    harness::CAPluginHarness harness;
    EXPECT_TRUE(harness.Create(VQ_PLUGIN_DIR));
    harness::CAPluginConfigDB database(&harness);
    database.SetUnitsString(units);
    if (withImager) {
        EXPECT_NE(database.AddImageDevice(kImager, "Null Recorder", "Null Recorder", "a", "Film"), nullptr);
    }
    std::string text;
    CPSArchive archive;
    archive.OpenText(&text, 1, 1);
    EXPECT_EQ(database.Archive(archive), 1);
    return text;
}

class FrameOnServers : public ShellAppTest {
protected:
    void SetUp() override
    {
        ShellAppTest::SetUp();
        remote = std::make_unique<doubles::test::RemoteDouble>("shellcfg");
        for (const p::CLSID& clsid : {CLSID_ConfigTypeMap, CLSID_ConfigObjectDirectory, CLSID_ConfigServer,
                                      harness::CLSID_StatusManager})
            remote->grant(clsid, p::rpc::kRightCreate | p::rpc::kRightCall);
        // The doubles' registry and run-time folder; the test's own data root.
        ::setenv("VQ_DATA_ROOT", folder.path().c_str(), 1);
        computer = p::computer_name();
    }
    void TearDown() override
    {
        if (app)
            Close();
        CMainFrame::SetOutputMonitorFactory({});
        if (statmgr > 0) {
            ::kill(statmgr, SIGKILL);
            ::waitpid(statmgr, nullptr, 0);
        }
        remote.reset();
        ShellAppTest::TearDown();
    }

    // configserverd on "config.test" with this computer's entity (when `registered`), its
    // owner, an imager's entity and the device database `configDB`.
    void StartConfigServer(bool registered, const std::string& configDB = database_text("Millimeters", true))
    {
        std::ofstream(remote->dir() / "configdb.ps") << configDB;
        std::ofstream fixture(remote->dir() / "fixture.txt");
        fixture << "type " << kRipType << "\ntype " << kStandAloneType << "\ntype " << kItemType << "\n";
        fixture << "entity Owner " << kItemType << " " << kOwnerId << " 0 1\n";
        fixture << "entity " << kImager << " " << kItemType << " " << kImagerId << " 0 1\n";
        if (registered) {
            fixture << "entity " << computer << " " << kStandAloneType << " " << kEntityId << " 3 1\n";
            fixture << "text " << computer << " ConfigDB configdb.ps\n";
            fixture << "related " << computer << " Owner\n";
        }
        fixture.close();
        remote->start(VQ_CONFIGSERVERD, {"--tls-port", "0", "--fixture", (remote->dir() / "fixture.txt").string()},
                      "config.test", true);
    }
    // statmgrd on "statmgr.test", beside the configuration server.
    void StartStatusManager()
    {
        const fs::path out = remote->dir() / "statmgr.out";
        std::vector<std::string> args{VQ_STATMGRD, "--tls-port", "0", "--log", StatusLog().string()};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string registry = ::getenv("VQ_REGISTRY");
        ::setenv("VQ_REGISTRY", (remote->dir() / "server.db").c_str(), 1);
        ASSERT_EQ(posix_spawn(&statmgr, VQ_STATMGRD, &actions, nullptr, argv.data(), environ), 0);
        ::setenv("VQ_REGISTRY", registry.c_str(), 1);
        posix_spawn_file_actions_destroy(&actions);
        unsigned port = 0;
        ASSERT_TRUE(pump_until([&] {
            std::ifstream in(out);
            std::string word;
            return in >> word >> port && word == "listening";
        }));
        doubles::test::RemoteDouble::set_text(p::rpc::kHostsKey, "statmgr.test", "127.0.0.1:" + std::to_string(port));
    }
    fs::path StatusLog() const { return remote->dir() / "statmgr.log"; }
    // The status manager's calls so far that contain `text`.
    size_t StatusCalls(const std::string& text) const
    {
        size_t n = 0;
        std::istringstream in(platform::test::read_text(StatusLog()));
        for (std::string line; std::getline(in, line);)
            n += line.find(text) != std::string::npos;
        return n;
    }

    // The program's plug-in folder of its own, holding links to the build's modules: the
    // device session keeps its backup there.
    void WithPlugins()
    {
        const fs::path device = folder / "plugin" / "device";
        fs::create_directories(device);
        for (const auto& entry : fs::directory_iterator(VQ_PLUGIN_DIR))
            if (entry.path().extension() == ".so")
                fs::create_symlink(entry.path(), device / entry.path().filename());
    }

    // The stand-in output monitor, whose calls the test reads.
    void WithMonitor()
    {
        CMainFrame::SetOutputMonitorFactory([this](p::MessageTarget* owner) {
            auto made = std::make_unique<FakeOutputMonitor>(owner);
            monitor = made.get();
            return std::unique_ptr<COutputDlg>(std::move(made));
        });
    }
    // How often the monitor was told of a change with `mask` so far.
    size_t MonitorTold(uint32_t mask)
    {
        const std::string head = "OnConfigChanged(";
        for (const std::string& c : monitor->TakeCalls())
            if (c.rfind(head, 0) == 0)
                ++told[static_cast<uint32_t>(std::stoul(c.substr(head.size())))];
        return told[mask];
    }

    bool LogHas(const std::string& text, int ms = 30000)
    {
        return pump_until([&] { return Log().find(text) != std::string::npos; }, ms);
    }
    bool Connected(int ms = 30000) { return LogHas("Connected to Configuration Server on config.test\r\n", ms); }

    std::string Units()
    {
        CShellConfigDB* database = nullptr;
        if (!Frame().GetDeviceSession() || Frame().GetDeviceSession()->Lock(&database, false, 0) != p::S_OK)
            return "?";
        std::string units = database->GetUnitsString() + (database->FindDevice(kImager) ? "+imager" : "");
        Frame().GetDeviceSession()->Unlock(database, false);
        return units;
    }

    std::unique_ptr<doubles::test::RemoteDouble> remote;
    pid_t statmgr = -1;
    std::string computer;
    FakeOutputMonitor* monitor = nullptr;
    std::map<uint32_t, size_t> told;
};

// Unreachable at start-up, nothing is fetched; once the ping finds the server the frame
// finds its entity, follows it, reports to the status manager, loads the database from the
// entity and tells the output monitor.
TEST_F(FrameOnServers, TheServerUnreachableThenReachable)
{
    WithPlugins();
    WithMonitor();
    StartConfigServer(true);
    StartStatusManager();
    ASSERT_TRUE(remote->command("reachable 0"));
    WriteConfig("", "/ConfigurationServer (config.test) /StatMgrHostName (statmgr.test)");
    Start();
    ASSERT_NE(monitor, nullptr);
    EXPECT_FALSE(Frame().IsConfigServerReachable());
    EXPECT_EQ(Frame().GetEntityId(), "");
    EXPECT_EQ(Frame().GetChangeListener(), nullptr);
    EXPECT_EQ(Units(), "Inches");
    // The output monitor's face has no entity to give, and that is no error.
    EXPECT_EQ(Frame().ConnectConfigServer(), nullptr);
    EXPECT_EQ(Log().find("Configuration Server on"), std::string::npos) << Log();
    // The session's harness reports from start-up, under the stand-alone names. The frame
    // registers it once; an agent that connects after that registration was queued
    // registers its devices once more.
    ASSERT_TRUE(pump_until([&] { return StatusCalls("\"call\":\"RegisterDevice\"") >= 1; })) << Log();
    const size_t registered =
        StatusCalls("\"name\":\"" + computer + "\",\"type\":\"Rastrel_Image\",\"category\":\"ROP\"");
    EXPECT_GE(registered, 1u);
    EXPECT_LE(registered, 2u) << platform::test::read_text(StatusLog());

    // The ping's next cycle, 10 s on.
    ASSERT_TRUE(remote->command("reachable 1"));
    ASSERT_TRUE(Connected(40000)) << Log();
    EXPECT_TRUE(Frame().IsConfigServerReachable());
    EXPECT_EQ(Frame().GetEntityId(), kEntityId);
    // The entity's owner names the application.
    EXPECT_EQ(Frame().GetProductWord(), "Owner");
    EXPECT_EQ(Frame().GetModeWord(), "ROP");
    ASSERT_NE(Frame().GetChangeListener(), nullptr);
    EXPECT_TRUE(Frame().GetChangeListener()->IsConnected());
    // The monitor and the frame for the entity, the frame for the imager.
    EXPECT_EQ(Frame().GetChangeListener()->GetSubscriptionCount(), 3u);
    EXPECT_EQ(Units(), "Millimeters+imager");
    EXPECT_TRUE(pump_until([&] { return MonitorTold(0xC0) == 1; }));
    p::ComPtr<DIEntityConfig> config = Frame().ConnectConfigServer();
    ASSERT_NE(config, nullptr);
    int32_t limit = 0;
    EXPECT_EQ(config->PageLimit(&limit), p::S_OK);
    EXPECT_EQ(limit, 3);
    // The agent made at start-up stays the one.
    EXPECT_EQ(StatusCalls("\"call\":\"RegisterClient\""), 1u);
}

// Not on the server: logged, and the frame listens for the notice that makes it look
// again; once the entity is there a notice connects it.
TEST_F(FrameOnServers, NotFoundThenTheEntityAddedAndANotice)
{
    WithPlugins();
    WithMonitor();
    StartConfigServer(false);
    ASSERT_TRUE(remote->command("none-found array"));
    WriteConfig("", "/ConfigurationServer (config.test)");
    Start();
    const std::string application = QCoreApplication::applicationName().toStdString();
    ASSERT_TRUE(LogHas(application + " \"" + computer + "\": Device not found on configuration server\r\n")) << Log();
    ASSERT_NE(Frame().GetChangeListener(), nullptr);
    EXPECT_EQ(Frame().GetChangeListener()->GetSubscriptionCount(), 1u);
    EXPECT_EQ(Frame().GetEntityId(), "");

    ASSERT_TRUE(remote->command("add " + computer + " " + kStandAloneType + " " + kEntityId));
    ASSERT_TRUE(remote->command("text " + computer + " ConfigDB " + (remote->dir() / "configdb.ps").string()));
    ASSERT_TRUE(remote->command(std::string("fire 0x04 ") + kEntityId));
    ASSERT_TRUE(Connected()) << Log();
    EXPECT_EQ(Frame().GetEntityId(), kEntityId);
    EXPECT_EQ(Frame().GetChangeListener()->GetSubscriptionCount(), 3u);
    EXPECT_TRUE(pump_until([&] { return Units() == "Millimeters+imager"; })) << Units();
    EXPECT_TRUE(pump_until([&] { return MonitorTold(0xC0) == 1; }));
}

// Several entities of this computer's name, and a search failing otherwise: logged, no
// entity; only the first keeps listening for a notice.
TEST_F(FrameOnServers, SeveralEntitiesOrAFailingSearch)
{
    WithPlugins();
    StartConfigServer(true);
    WriteConfig("", "/ConfigurationServer (config.test)");
    struct Case {
        std::vector<std::string> commands;
        bool named;  // the line starts with the application's and the computer's names
        std::string line;
        bool listening;
    };
    const Case cases[] = {
        {{"duplicate " + computer}, true, "Multiple entries found on configuration server\r\n", true},
        {{"remove " + computer, "none-found empty"},
         false,
         "Configuration Server on config.test error: Unspecified error (0x80004005)\r\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        for (const std::string& command : c.commands)
            ASSERT_TRUE(remote->command(command));
        Start();
        const std::string application = QCoreApplication::applicationName().toStdString();
        ASSERT_TRUE(LogHas((c.named ? application + " \"" + computer + "\": " : "") + c.line)) << Log();
        EXPECT_EQ(Frame().GetEntityId(), "");
        EXPECT_EQ(Frame().GetChangeListener() != nullptr, c.listening);
        EXPECT_EQ(Log().find("Connected to"), std::string::npos);
        Close();
    }
}

// A server whose certificate our authority did not sign is no server: its ping fails, and
// told it is reachable the frame's connection fails on it.
TEST_F(FrameOnServers, AServerFailingAuthenticationIsAConnectionError)
{
    WithPlugins();
    remote->on_server([&] {
        const fs::path certs = remote->dir() / "certs";
        doubles::test::RemoteDouble::set_text(p::net::kTlsKey, "Certificate", (certs / "stranger.pem").string());
        doubles::test::RemoteDouble::set_text(p::net::kTlsKey, "Key", (certs / "stranger.key").string());
    });
    StartConfigServer(true);
    WriteConfig("", "/ConfigurationServer (config.test)");
    Start();
    Frame().GetTarget().post(WM_CONFIG_SERVER_STATE, 0, 1);
    ASSERT_TRUE(LogHas("Configuration Server on config.test error: ")) << Log();
    EXPECT_EQ(Frame().GetEntityId(), "");
    EXPECT_EQ(Frame().GetChangeListener(), nullptr);
    EXPECT_EQ(Log().find("Connected to"), std::string::npos);
}

// Device notices reload the database: the entity's own and an imager's; an entity notice
// connects again and tells the monitor again.
TEST_F(FrameOnServers, ChangeNoticesReloadAndReconnect)
{
    WithPlugins();
    WithMonitor();
    StartConfigServer(true);
    WriteConfig("", "/ConfigurationServer (config.test)");
    Start();
    ASSERT_TRUE(Connected()) << Log();
    ASSERT_TRUE(pump_until([&] { return Units() == "Millimeters+imager" && MonitorTold(0xC0) == 1; }));
    auto connections = [&] {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find("Connected to"); at != std::string::npos; at = log.find("Connected to", at + 1))
            ++n;
        return n;
    };
    // A second reachable notice changes nothing; an unreachable one forgets the entity
    // until the next reachable one connects again.
    Frame().GetTarget().send(WM_CONFIG_SERVER_STATE, 0, 1);
    EXPECT_EQ(connections(), 1u);
    EXPECT_EQ(Frame().GetEntityId(), kEntityId);
    Frame().GetTarget().send(WM_CONFIG_SERVER_STATE, 0, 0);
    EXPECT_FALSE(Frame().IsConfigServerReachable());
    EXPECT_EQ(Frame().GetEntityId(), "");
    Frame().GetTarget().send(WM_CONFIG_SERVER_STATE, 0, 1);
    EXPECT_EQ(connections(), 2u);
    EXPECT_EQ(Frame().GetEntityId(), kEntityId);
    EXPECT_TRUE(pump_until([&] { return MonitorTold(0xC0) == 2; }));

    struct Notice {
        const char* units;
        const char* id;
    };
    for (const Notice& n : {Notice{"Centimeters", kEntityId}, Notice{"Meters", kImagerId}}) {
        SCOPED_TRACE(n.id);
        const fs::path file = remote->dir() / (std::string(n.units) + ".ps");
        std::ofstream(file) << database_text(n.units, true);
        ASSERT_TRUE(remote->command("text " + computer + " ConfigDB " + file.string()));
        ASSERT_TRUE(remote->command(std::string("fire 0x100 ") + n.id));
        EXPECT_TRUE(pump_until([&] { return Units() == std::string(n.units) + "+imager"; })) << Units();
    }
    // The monitor's own notices go to it as they come.
    ASSERT_TRUE(remote->command(std::string("fire 0x40 ") + kEntityId));
    EXPECT_TRUE(pump_until([&] { return MonitorTold(0x40) == 1; }));
    // A notice for another entity is not the frame's.
    ASSERT_TRUE(remote->command("fire 0x108 {6A0B1C3D-0009-4E5F-8A9B-0C1D2E3F4A5B}"));
    ASSERT_TRUE(remote->command(std::string("fire 0x08 ") + kEntityId));
    EXPECT_TRUE(pump_until([&] { return MonitorTold(0xC0) == 3; }));
    EXPECT_EQ(connections(), 3u);
    EXPECT_EQ(Frame().GetEntityId(), kEntityId);
    EXPECT_EQ(Frame().GetChangeListener()->GetSubscriptionCount(), 3u);
    EXPECT_EQ(Units(), "Meters+imager");
}

// A page imaged stand-alone on the null recorder: the status manager hears the job and
// its page from the session's harness.
TEST_F(FrameOnServers, TheStatusManagerHearsTheJobOfAPageImagedStandAlone)
{
    WithPlugins();
    StartStatusManager();
    {
        harness::CAPluginHarness harness;
        ASSERT_TRUE(harness.Create(VQ_PLUGIN_DIR));
        harness::CAPluginConfigDB database(&harness);
        ASSERT_NE(database.AddImageDevice("Imager 1", "Null Recorder", "Null Recorder", "a", "Film"), nullptr);
        harness::CAPluginArchive archive;
        ASSERT_TRUE(archive.Create(p::HKEY_LOCAL_MACHINE, kShellKey, 1, 1) && archive.SubGroup("Plugin") &&
                    archive.SubGroup("Config") && database.Archive(archive));
    }
    const fs::path active = folder / "PageBuff" / "Active";
    fs::create_directories(active);
    harness::testing::FaxFileOptions options;
    options.compression = 2000;
    options.jobName = "Brochure";
    harness::testing::write_file(active / "1.fax",
                                 harness::testing::make_fax_file(kz::testing::make_text_page(200, 120, 1), options));
    WriteConfig("", "/StatMgrHostName (statmgr.test)");
    Start();
    ASSERT_TRUE(pump_until([&] { return StatusCalls("\"call\":\"ReportJob\"") >= 1; }, 60000))
        << Log() << platform::test::read_text(StatusLog());
    EXPECT_GE(StatusCalls("\"job\":\"1. Brochure\""), 1u) << platform::test::read_text(StatusLog());
    EXPECT_EQ(StatusCalls("\"call\":\"RegisterClient\""), 1u);
}

// Configure Rastrel: the same names in other letters change nothing; a new name goes to
// "Shell.cfg" and the registry, reopens the server and, with an agent running, warns that
// the status manager changes on restart; the remote-management box is written and warns.
TEST_F(FrameOnServers, ConfigureRastrelComparesNamesWithoutCase)
{
    WithPlugins();
    StartConfigServer(true);
    StartStatusManager();
    WriteConfig("", "/ConfigurationServer (config.test) /StatMgrHostName (config.test)");
    Start();
    ASSERT_TRUE(Connected()) << Log();
    auto run = [&](const char* name, bool remoteManagement) {
        when_modal<CConfigServerDlg>([&](CConfigServerDlg* d) {
            EXPECT_EQ(d->windowTitle(), "Configure Rastrel");
            d->findChild<QLineEdit*>("397")->setText(name);
            d->findChild<QCheckBox*>("558")->setChecked(remoteManagement);
            d->findChild<QPushButton*>("1")->click();
        });
        Frame().OnConfigureRastrel();
    };
    const bool rop = app->GetQueryHandler()->m_bRop != 0;
    run("CONFIG.Test", rop);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_EQ(Frame().GetConfigServer(), "config.test");
    EXPECT_EQ(Frame().GetEntityId(), kEntityId);

    run("statmgr.test", !rop);
    EXPECT_EQ(Frame().GetConfigServer(), "statmgr.test");
    // The old server's entity is gone with its client; the status manager keeps its host.
    EXPECT_EQ(Frame().GetEntityId(), "");
    EXPECT_EQ(Frame().GetStatMgrHost(), "config.test");
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[0].text, "Warning: Must restart program for new Status Manager host to become effective!");
    EXPECT_EQ(boxes.Shown()[1].text, "Rastrel must be restarted for these changes to take effect!");
    const std::string cfg = platform::test::read_text(folder / "Shell.cfg");
    EXPECT_NE(cfg.find("/ConfigurationServer (statmgr.test)"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("/StatMgrHostName (statmgr.test)"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find(rop ? "/Rop false" : "/Rop true"), std::string::npos) << cfg;
    std::string server, host;
    EXPECT_TRUE(ShellRegGetString("", "Configuration Server", server));
    EXPECT_TRUE(ShellRegGetString("", "StatMgr Host Name", host));
    EXPECT_EQ(server, "statmgr.test");
    EXPECT_EQ(host, "statmgr.test");
}

// The image library's values as another program reads the registry store: the defaults
// where nothing was, the value set before kept.
TEST_F(FrameOnServers, TheImageRotationValuesAsVqregReadsThem)
{
    const std::string key = "HKLM\\SOFTWARE\\Veltrane\\VAD\\1.0\\ImageRotation";
    const std::string registry = ::getenv("VQ_REGISTRY");
    auto vqreg = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {VQ_VQREG, "--file", registry});
        std::string command;
        for (const std::string& a : args)
            command += "'" + a + "' ";
        p::registry_close_store();
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe))
                out += buffer;
            EXPECT_EQ(::pclose(pipe), 0) << command;
        }
        return out;
    };
    vqreg({"add", key, "-v", "TIFFStripSizeKB", "-t", "REG_DWORD", "-d", "64"});
    WithPlugins();
    Start();
    Close();
    const std::string values = vqreg({"query", key});
    for (const char* line : {"UseVeltrane    REG_DWORD    0x1\n", "UseVeltraneDCMP    REG_DWORD    0x1\n",
                             "UseVeltraneROT    REG_DWORD    0x0\n", "TIFFStripSizeKB    REG_DWORD    0x40\n",
                             "AllowVirtualMemory    REG_DWORD    0x0\n"})
        EXPECT_NE(values.find(line), std::string::npos) << line << values;
}

}  // namespace
}  // namespace vq::shell::ui
