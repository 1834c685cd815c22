// enginedoctor: the engine diagnostic tool. Reports the system, the SCSI recorders and the
// interface cards into its log, runs the engine's self-tests, reads its error log, system
// data and inquiry pages, downloads firmware and system data, and opens card 0's console.
#include <QApplication>

#include "platform/qt/termination_signals.h"
#include "tools/devif/backends.h"
#include "tools/enginedoctor/ui/main_frame.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("enginedoctor");
    vq::devif::register_backends();
    vq::enginedoctor::StartOptions options;
    options.program_path = QCoreApplication::applicationFilePath().toStdString();
    vq::enginedoctor::ui::CMainFrame frame(options);
    frame.show();
    // A signal closes the window as its close box does, so the settings are written.
    vq::platform::on_termination_signals([&frame] { frame.close(); });
    return app.exec();
}
