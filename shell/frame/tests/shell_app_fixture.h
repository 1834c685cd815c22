// The application in this process with its temp folder, registry and run-time folder, for
// the frame's tests: RIP mode against the stand-in interpreter host, or stand-alone.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/qt_message_loop.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"
#include "shell/base/log_doc.h"
#include "shell/frame/main_frame.h"
#include "shell/widgets/message_box.h"
#include "shell/frame/shell_app.h"
#include "shell/frame/splash_wnd.h"
#include "shell/interp/testing/fake_psi_host.h"

namespace vq::shell::ui {

namespace fs = std::filesystem;
namespace p = vq::platform;

inline bool pump_until(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class ShellAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        here = fs::current_path();
        fs::create_directories(folder / "run");
        fs::permissions(folder / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("VQ_DATA_ROOT", folder.path().c_str(), 1);
        ::setenv("VQ_RUNTIME_DIR", (folder / "run").c_str(), 1);
        ::setenv("VQ_REGISTRY", (folder / "registry.db").c_str(), 1);
        p::registry_close_store();
        std::string error;
        ASSERT_EQ(p::registry_open_store(folder / "registry.db", &error), p::ERROR_SUCCESS) << error;
        SetCloseStepObserver([this](const std::string& step) { closed.push_back(step); });
    }

    void TearDown() override
    {
        if (app) {
            Close();
        }
        SetCloseStepObserver({});
        CMainFrame::SetInterpreterDeviceFactory({});
        // The splash is painted by Qt's pool threads: they end before the process does.
        QThreadPool::globalInstance()->waitForDone();
        fs::current_path(here);
        p::registry_close_store();
        for (const char* name : {"VQ_DATA_ROOT", "VQ_RUNTIME_DIR", "VQ_REGISTRY"})
            ::unsetenv(name);
    }

    // The program's plug-in folder beside the program, as the build lays it out.
    void WithPlugins() { fs::create_directory_symlink(fs::path(VQ_PLUGIN_DIR).parent_path(), folder / "plugin"); }
    // The page store's module beside the program.
    void WithPageStore() { fs::create_symlink(VQ_PAGE_STORE_MODULE, folder / "sheetbank.so"); }

    void WriteConfig(const std::string& cpsi, const std::string& shell = {})
    {
        std::ofstream(folder / "Shell.cfg") << "/Shell << " << shell << " /CPSI << " << cpsi << " >> >>\n";
    }

    // A RIP-mode host whose output device needs `deviceMemory` bytes of band memory.
    void WithHost(uint64_t deviceMemory)
    {
        host = std::make_unique<shell::test::FakePSIHost>();
        CMainFrame::SetInterpreterDeviceFactory([deviceMemory] {
            auto device = std::make_unique<shell::test::FakePSIDevice>();
            device->m_nMemory = deviceMemory;
            return std::unique_ptr<CPSIDevice>(std::move(device));
        });
    }

    void Start(std::vector<std::string> arguments = {})
    {
        app = std::make_unique<CShellApp>(folder / "shell", std::move(arguments), loop);
        ASSERT_TRUE(app->InitInstance());
        if (CSplashWnd* splash = CSplashWnd::Current())
            splash->Hide();
        ASSERT_NE(app->GetMainFrame(), nullptr);
    }

    // WM_CLOSE, as the window's close box sends it, then the frame's deletion and the exit.
    void Close()
    {
        bool destroyed = false;
        QObject::connect(app->GetMainFrame(), &CMainFrame::windowDestroyed, [&] { destroyed = true; });
        app->GetMainFrame()->PostClose();
        EXPECT_TRUE(pump_until([&] { return destroyed; }));
        app->DeleteMainFrame();
        app->ExitInstance();
        app.reset();
        host.reset();
    }

    std::string Log() const
    {
        std::string text;
        for (const std::string& line : app->GetDocument()->GetLines())
            text += line;
        return text;
    }

    CMainFrame& Frame() { return *app->GetMainFrame(); }

    fs::path here;
    p::test::TempDir folder;
    p::QtMessageLoop loop;
    ScriptedMessageBoxes boxes;
    std::unique_ptr<shell::test::FakePSIHost> host;
    std::unique_ptr<CShellApp> app;
    std::vector<std::string> closed;
};

}  // namespace vq::shell::ui
