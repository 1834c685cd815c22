// shell: the operator's program. It starts in RIP mode when the interpreter library loads,
// else stand-alone, and runs until its main window closes; SIGTERM and SIGINT close it as
// the window's close box does.
#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/message_target.h"
#include "platform/qt/qt_message_loop.h"
#include "platform/system_info.h"
#include "shell/frame/main_frame.h"
#include "shell/frame/shell_app.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void on_signal(int)
{
    const char byte = 1;
    // Nothing else is safe here; the loop reads the pipe.
    [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    vq::platform::QtMessageLoop loop;

    std::vector<std::string> arguments(argv + 1, argv + argc);
    // The program's own file: COM registers it as the local server of its classes.
    std::error_code ec;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        program = vq::platform::program_folder() / "shell";
    vq::shell::ui::CShellApp app(program, arguments, loop);

    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&app] {
        char bytes[16];
        while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (vq::shell::ui::CMainFrame* frame = app.GetMainFrame())
            frame->PostClose();
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    return app.Run();
}
