// Rip > Reset and File > Exit while the real interpreter runs a job that never reaches a
// check point: the frame in this process in RIP mode over the interpreter module and its
// engine, with a short interrupt time-out. The status window names the stop until the
// engine has stopped, and the log says once why it stopped.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>

#include <fstream>
#include <sstream>

#include "shell/frame/frame_menus.h"
#include "shell/frame/rip_status_wnd.h"
#include "shell/frame/tests/shell_app_fixture.h"
#include "shell/interp/module_folder.h"

namespace vq::shell::ui {
namespace {

constexpr int kFileMenu = 0;
constexpr int kRipMenu = 3;
constexpr const char* kRunaway = "%!PS\n(%%[ looping ]%%) = flush {} loop\n";

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class RipResetTest : public ShellAppTest {
protected:
    // The interpreter module stays loaded once bound: one folder of it for the process.
    static void SetUpTestSuite()
    {
        modules = new p::test::TempDir;
        // Copies: the module and its engine find their folder through their own path.
        const fs::path build = VQ_INTERPRETER_DIR;
        for (const char* name : {"cpsi3011.so", "psengine"})
            fs::copy_file(build / name, *modules / name);
        fs::copy(build / "sys", *modules / "sys", fs::copy_options::recursive);
        std::ifstream in(*modules / "sys" / "PSParam");
        std::stringstream params;
        params << in.rdbuf();
        in.close();
        std::string text = params.str();
        const size_t at = text.find("/InterruptTimeout ");
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, text.find('\n', at) - at, "/InterruptTimeout 2");
        fs::remove(*modules / "sys" / "PSParam");
        std::ofstream(*modules / "sys" / "PSParam") << text;
    }
    static void TearDownTestSuite()
    {
        delete modules;
        modules = nullptr;
    }

    void SetUp() override
    {
        ShellAppTest::SetUp();
        SetInterpreterModuleFolder(modules->path());
    }

    void TearDown() override
    {
        ShellAppTest::TearDown();
        SetInterpreterModuleFolder({});
    }

    static inline p::test::TempDir* modules = nullptr;

    // The shell in RIP mode, its status window, and the runaway job in its loop.
    void StartRunaway()
    {
        WithPlugins();
        WithPageStore();
        WriteConfig("/BufferedMode true");
        Start();
        ASSERT_TRUE(Frame().IsRipMode()) << Log();
        ASSERT_TRUE(pump_until([&] { return Frame().GetInputChannel() != nullptr; })) << Log();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* status = qobject_cast<CRipStatusWnd*>(widget))
                window = status;
        ASSERT_NE(window, nullptr);
        const fs::path job = folder / "runaway.ps";
        std::ofstream(job) << kRunaway;
        Frame().PrintFiles({job.string()});
        ASSERT_TRUE(pump_until([&] { return Log().find("%%[ looping ]%%") != std::string::npos; })) << Log();
        ASSERT_GE(Frame().GetInterpreterJob(), 0);
    }

    // The menu item of that command, as the operator chooses it.
    void Choose(int menu, int id)
    {
        QMenu* popup = Frame().GetMenu(menu);
        ASSERT_NE(popup, nullptr) << menu;
        Q_EMIT popup->aboutToShow();
        for (QAction* action : popup->actions())
            if (action->data().toInt() == id) {
                ASSERT_TRUE(action->isEnabled()) << action->text().toStdString();
                action->trigger();
                return;
            }
        FAIL() << "no item " << id << " in menu " << menu;
    }

    QString Interpreting() const
    {
        return static_cast<QLabel*>(window->Control(IDC_RS_INTERPRETING))->text();
    }

    QPointer<CRipStatusWnd> window;
};

TEST_F(RipResetTest, ResetSaysResettingUntilTheRunawayJobHasStoppedAndLogsTheOperatorsReset)
{
    StartRunaway();
    ASSERT_EQ(Interpreting(), "Idle");
    Choose(kRipMenu, ID_RESET_IMAGER);
    ASSERT_TRUE(pump_until([&] { return Interpreting() == "Resetting"; }));
    // Back to Idle only once the job has ended.
    ASSERT_TRUE(pump_until([&] { return Interpreting() != "Resetting"; }, 60000)) << Log();
    EXPECT_LT(Frame().GetInterpreterJob(), 0);
    EXPECT_EQ(Interpreting(), "Idle");
    ASSERT_TRUE(pump_until([&] { return Log().find("interpreter stopped") != std::string::npos; })) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("%%[ Error: interpreter stopped (reset by the operator); job flushed ]%%"), std::string::npos)
        << log;
    EXPECT_EQ(Occurrences(log, "interpreter stopped"), 1u) << log;

    // The next reset without a job says nothing of a stop: nothing is stopping.
    Choose(kRipMenu, ID_RESET_IMAGER);
    QApplication::processEvents();
    EXPECT_EQ(Interpreting(), "Idle");
}

// The close waits for the running job; the operator, tired of waiting, resets it. The
// window says "Closing" until it goes.
TEST_F(RipResetTest, ExitSaysClosingUntilTheWindowGoes)
{
    StartRunaway();
    bool destroyed = false;
    QObject::connect(&Frame(), &CMainFrame::windowDestroyed, [&] { destroyed = true; });
    Choose(kFileMenu, ID_APP_EXIT);
    ASSERT_TRUE(pump_until([&] { return window && Interpreting() == "Closing"; }));
    Choose(kRipMenu, ID_RESET_IMAGER);
    std::vector<QString> shown;
    ASSERT_TRUE(pump_until(
        [&] {
            if (window && (shown.empty() || shown.back() != Interpreting()))
                shown.push_back(Interpreting());
            return destroyed;
        },
        60000))
        << Log();
    EXPECT_EQ(shown, std::vector<QString>{"Closing"});
    const std::string log = Log();
    EXPECT_NE(log.find("%%[ Error: interpreter stopped (reset by the operator); job flushed ]%%"), std::string::npos)
        << log;
    EXPECT_EQ(Occurrences(log, "interpreter stopped"), 1u) << log;
    app->DeleteMainFrame();
    app->ExitInstance();
    app.reset();
}

}  // namespace
}  // namespace vq::shell::ui
