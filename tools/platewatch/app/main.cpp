// platewatch: the platesetter monitor. Relays the output plug-in lanyard's device commands
// to the platesetter's serial line over the pipe "\\.\PIPE\Pwtch" and shows the device's
// state. Started by lanyard from the program folder's Utilities/, which is then its
// current folder and holds its log "SerialMon.txt". One instance per user.
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

#include "platform/named_mutex.h"
#include "platform/qt/qt_message_loop.h"
#include "platform/qt/termination_signals.h"
#include "platform/sync.h"
#include "tools/platewatch/ui/main_frame.h"

int main(int argc, char** argv)
{
    using namespace vq::platform;
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Dorvane, Inc.");
    QApplication::setApplicationName("platewatch");

    auto instance = NamedMutex::create("platewatch");
    const uint32_t got = instance ? instance->wait(1000) : WAIT_FAILED;
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
        const char* text = "Another instance of the platewatch is already running";
        std::fprintf(stderr, "%s\n", text);
        // Nobody could answer a box on a platform without a screen.
        if (QGuiApplication::platformName() != "offscreen")
            QMessageBox::warning(nullptr, "platewatch", text);
        return 1;
    }

    int code = 0;
    {
        QtMessageLoop loop;
        vq::platewatch::ui::CMainFrame frame(loop);
        frame.show();
        // A signal closes the window as Exit does, so the log gets its "Monitoring Ends".
        on_termination_signals([&frame] { frame.close(); });
        code = app.exec();
    }
    instance->release();
    return code;
}
