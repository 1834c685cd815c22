// shell: the operator's program. It starts in RIP mode when the interpreter library loads,
// else stand-alone, and runs until its main window closes; SIGTERM and SIGINT close it as
// the window's close box does.
#include <QApplication>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/message_target.h"
#include "platform/qt/qt_message_loop.h"
#include "platform/qt/termination_signals.h"
#include "platform/system_info.h"
#include "shell/frame/main_frame.h"
#include "shell/frame/shell_app.h"

int main(int argc, char** argv)
{
    // First of all, before the slow start of the windows: a client arriving meanwhile waits
    // for this shell.
    vq::shell::ui::ClassStartLocks starting = vq::shell::ui::HoldClassStarts({argv + 1, argv + argc});
    QApplication application(argc, argv);
    vq::platform::QtMessageLoop loop;

    std::vector<std::string> arguments(argv + 1, argv + argc);
    // The program's own file: COM registers it as the local server of its classes.
    std::error_code ec;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        program = vq::platform::program_folder() / "shell";
    vq::shell::ui::CShellApp app(program, arguments, loop);
    app.KeepStartLocks(std::move(starting));

    const bool watched = vq::platform::on_termination_signals([&app] {
        if (vq::shell::ui::CMainFrame* frame = app.GetMainFrame())
            frame->PostClose();
    });
    if (!watched)
        return 1;

    return app.Run();
}
