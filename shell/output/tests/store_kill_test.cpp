// The page store killed while it writes a page into the monitored page buffer, then the
// output monitor's intake over that folder: no part of a page is ever queued, and the next
// page stored whole is. The page store runs in a child, this test program itself, which
// loads the page store's module and stores one page through its PLUGIN as the harness calls
// it, killing itself at the step it is given. A page store started again clears away what
// the killed ones left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "monitor_fixture.h"
#include "page_files.h"
#include "platform/module.h"
#include "platform/staged_file.h"
#include "queue_fixture.h"
#include "shell/base/page_book.h"
#include "plugins/framework/plugin_protocol.h"
#include "plugins/sheetbank/store_settings.h"
#include "platform/tests/test_support.h"

extern char** environ;

namespace vq::shell::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFolderVariable = "VQ_STORE_KILL_FOLDER";
constexpr const char* kStepVariable = "VQ_STORE_KILL_STEP";
constexpr const char* kFormatVariable = "VQ_STORE_KILL_FORMAT";
constexpr const char* kJobVariable = "VQ_STORE_KILL_JOB";
constexpr int kWidth = 512;
constexpr int kHeight = 400;
constexpr int kBand = 16;

template <size_t N>
void set_text(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The page store's side. Step "bands": killed after half of the page's bands; "close":
// killed after D_CLOSE, the file's finishing deferred by /QZXPostProcWhen "Never"; any
// other: the page stored whole and the job ended.
TEST(StoreKillChild, Store)
{
    const char* folder = std::getenv(kFolderVariable);
    if (!folder)
        GTEST_SKIP() << "run by StoreKillTest as its page store";
    const std::string step = std::getenv(kStepVariable) ? std::getenv(kStepVariable) : "";
    std::string error;
    auto module = platform::Module::open(VQ_PAGE_STORE_MODULE, &error);
    ASSERT_TRUE(module) << error;
    const auto entry = module->function<plugin::PluginEntry>(plugin::PLUGIN_ENTRY_NAME);
    ASSERT_TRUE(entry);

    plugin::PluginContext context{};
    plugin::InitialiseParams init{plugin::HOST_INTERFACE_LEVEL};
    ASSERT_EQ(entry(plugin::D_INITIALISE, &context, &init), 0);
    sheetbank::StoreSettings settings{};
    plugin::StioParams stio{0, 0, &settings};
    ASSERT_EQ(entry(plugin::D_GETSTIODATA, &context, &stio), 0);
    set_text(settings.Folder, folder);
    set_text(settings.Format, std::getenv(kFormatVariable));
    set_text(settings.Compress, "CCITT Group 4");
    set_text(settings.PostProcWhen, "Never");
    settings.PostProcEnable = 0;

    plugin::PageRecord page{};
    page.PageHeaderVersion = plugin::PAGE_HEADER_VERSION;
    page.ImageWidth = kWidth;
    page.ImageHeight = kHeight;
    page.DataWidth = kWidth;
    page.XResolution = page.YResolution = 1200;
    page.JobNumber = std::atoi(std::getenv(kJobVariable));
    set_text(page.JobName, "Stored page");
    set_text(page.ColorName, "Black");
    page.ColorType = 1;
    page.ColorBits[0] = 1;
    page.CtCopies = 1;
    page.PluginParams = &settings;
    context.pageRecord = &page;
    context.linesPerBand = kBand;
    ASSERT_EQ(entry(plugin::D_OPEN, &context, nullptr), 0);
    ASSERT_EQ(context.errorCode, 0u);

    std::vector<uint32_t> band(static_cast<size_t>(kWidth / 32 * kBand));
    for (size_t i = 0; i < band.size(); ++i)
        band[i] = i % 3 == 0 ? 0xF0F0F0F0u : 0x0000FFFFu;
    for (int y = 0; y < kHeight; y += kBand) {
        if (step == "bands" && y >= kHeight / 2)
            ::kill(::getpid(), SIGKILL);
        plugin::OutputParams output{};
        output.band = band.data();
        output.lines = kBand;
        ASSERT_EQ(entry(plugin::D_OUTPUT, &context, &output), 0);
        context.linesDelivered += kBand;
    }
    plugin::CloseParams close{0};
    ASSERT_EQ(entry(plugin::D_CLOSE, &context, &close), 0);
    if (step == "close")
        ::kill(::getpid(), SIGKILL);
    ASSERT_EQ(entry(plugin::D_OPEN_ENDJOB, &context, nullptr), 0);
    plugin::WaitOnCloseParams wait{0, 16, 0, 1};
    for (int i = 0; i < 1000 && wait.callAgain; ++i)
        ASSERT_EQ(entry(plugin::D_WAIT_ON_CLOSE, &context, &wait), 0);
    plugin::CloseEndJobParams endJob{0};
    ASSERT_EQ(entry(plugin::D_CLOSE_ENDJOB, &context, &endJob), 0);
    EXPECT_EQ(context.errorCode, 0u);
    entry(plugin::D_SHUTDOWN, &context, nullptr);
}

class StoreKillTest : public MonitorTest {
protected:
    // The page store child over the page buffer to `step`; its wait status.
    int store(const std::string& step, const std::string& format, int job)
    {
        std::vector<std::string> variables;
        for (char** e = environ; *e; ++e)
            variables.emplace_back(*e);
        const auto variable = [](const char* name, const std::string& value) {
            std::string assignment = name;
            assignment += '=';
            assignment += value;
            return assignment;
        };
        variables.push_back(variable(kFolderVariable, (dir / "PageBuff").string()));
        variables.push_back(variable(kStepVariable, step));
        variables.push_back(variable(kFormatVariable, format));
        variables.push_back(variable(kJobVariable, std::to_string(job)));
        variables.push_back("VQ_REGISTRY=" + (dir / "store-registry.db").string());
        std::vector<char*> envp;
        for (std::string& v : variables)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=StoreKillChild.Store";
        std::array<char*, 3> argv = {self.data(), filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string logPath = (dir / "store.log").string();
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int result = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0)
            return -1;
        int status = -1;
        ::waitpid(pid, &status, 0);
        return status;
    }
    // The names in the page buffer itself: the pages' own, and the page store's (its staging
    // files and the second names of its reservations).
    void count(size_t& named, size_t& staged)
    {
        named = staged = 0;
        for (const auto& entry : fs::directory_iterator(dir / "PageBuff")) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && !IsPageBookFile(name.c_str()))
                ++(platform::is_staging_name(name) || platform::is_reservation_name(name) ? staged : named);
        }
    }
};

TEST_F(StoreKillTest, APageStoreKilledMidPageOrBeforeItsFinishLeavesNothingTheIntakeTakes)
{
    fs::create_directories(dir / "PageBuff");
    // Fax pages as the page store used to leave them: the header written before the body
    // (Size 0), and a body cut short of its Size.
    std::vector<uint8_t> sizeless = small_fax_page();
    set_fax_size(sizeless, 0);
    harness::testing::write_file(dir / "PageBuff" / "sizeless.fax", sizeless);
    std::vector<uint8_t> cut = small_fax_page();
    cut.resize(cut.size() - 16);
    harness::testing::write_file(dir / "PageBuff" / "cut.fax", cut);

    struct Kill {
        const char* step;
        const char* format;
    } kills[] = {{"bands", "ZQN FAX file format"},
                 {"close", "ZQN FAX file format"},
                 {"bands", "TIF - multiple strips"},
                 {"close", "TIF - multiple strips"}};
    // The first dies before the monitor runs, the others while it watches; each page store
    // clears away what the one before left, so the intake is made to look at each leftover.
    TestMonitor* m = nullptr;
    int job = 1;
    for (const Kill& k : kills) {
        SCOPED_TRACE(std::string(k.step) + " " + k.format);
        const int status = store(k.step, k.format, job++);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        const bool atStart = !m;
        if (atStart)
            m = &Make();
        else
            m->RescanMonitorFolders(0, 1);
        // Its reserved name, empty, with its second name, and its staging file: a monitor
        // that starts after the kill removes them (their writer is gone); one that watches
        // passes them over.
        size_t named = 0, staged = 0;
        count(named, staged);
        EXPECT_EQ(named, atStart ? 2u : 1u + 2u);
        EXPECT_EQ(staged, atStart ? 0u : 2u);
        EXPECT_EQ(m->Queue(QUEUE_ACTIVE).GetCount(), 0);
    }

    const int status = store("", "ZQN FAX file format", 99);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(eventually([&] { return m->Queue(QUEUE_ACTIVE).GetCount() > 0; }));
    m->RescanMonitorFolders(0, 1);
    EXPECT_EQ(m->Queue(QUEUE_ACTIVE).GetCount(), 1);
    EXPECT_EQ(m->Queue(QUEUE_HELD).GetCount(), 0);
    std::unique_ptr<Page> whole(m->Queue(QUEUE_ACTIVE).ClonePageAt(0));
    EXPECT_EQ(whole->GetFileType(), PAGE_TYPE_FAX);
    EXPECT_EQ(fs::path(whole->GetPath()).filename().string().rfind("j000099p01sk.fax", 0), 0u) << whole->GetPath();
    EXPECT_EQ(whole->GetImage().GetImageHeight(), kHeight);
    // The page store, started again, cleared away what the last killed one left.
    size_t named = 0, staged = 0;
    count(named, staged);
    EXPECT_EQ(named, 2u);
    EXPECT_EQ(staged, 0u);
    for (const char* aside : {"Misc", "Error", "Rotate"}) {
        if (fs::exists(Folder(aside))) {
            EXPECT_TRUE(fs::is_empty(Folder(aside))) << aside;
        }
    }
}

}  // namespace
}  // namespace vq::shell::test
