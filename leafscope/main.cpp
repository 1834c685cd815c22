// leafscope: the page viewer. It shows the stored page its command line names (the whole
// command line is one path) and exports the scaling engine by name. While a viewer runs, a
// later start hands the page its command line names to it and ends.
#include <QApplication>

#include <filesystem>
#include <string>
#include <system_error>

#include "leafscope/page_selection.h"
#include "leafscope/ui/leafscope_app.h"
#include "leafscope/viewer_instance.h"

namespace {

// The running viewer answers at once: longer means it is going away.
constexpr uint32_t kHandOverMs = 10000;

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    vq::leafscope::CLeafscopeApp app;
    // Declared after the application, so that its thread has ended before the application goes.
    vq::leafscope::CViewerInstance instance;
    const bool serving = instance.Serve([&app](const std::string& handed) {
        QMetaObject::invokeMethod(&app, [&app, handed] { app.OnShellOpen(handed); }, Qt::QueuedConnection);
    });
    // Another viewer runs: it takes the page. When it cannot (it is ending), this one shows it.
    // A relative path names a page in this start's folder, not in the running viewer's.
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (!serving && vq::leafscope::CViewerInstance::HandOver(vq::leafscope::HandedOverPage(commandLine, folder),
                                                             kHandOverMs))
        return 0;
    app.InitInstance(commandLine);
    const int result = QApplication::exec();
    app.ExitInstance();
    return result;
}
