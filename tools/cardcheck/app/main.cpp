// cardcheck: the card diagnostic tool. Reports the boards, cabling, firmware, recorders and
// USB interfaces into its colour-coded log ("NX5DebugOut.log" in the current folder), opens
// the cards' consoles and edits the plug-ins' settings file. No working-set trimmer runs:
// this platform's memory manager needs none.
#include <QApplication>

#include "platform/qt/termination_signals.h"
#include "tools/cardcheck/ui/main_frame.h"
#include "tools/devif/backends.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("cardcheck");
    vq::devif::register_backends();
    vq::cardcheck::ReportOptions options;
    options.program_path = QCoreApplication::applicationFilePath().toStdString();
    vq::cardcheck::ui::CMainFrame frame(options);
    frame.show();
    // A signal closes the window as its close box does, so the settings are written.
    vq::platform::on_termination_signals([&frame] { frame.close(); });
    return app.exec();
}
