// drumwatch: flushes the drum of recorder 0 and reports its remaining media.
#include "tools/devif/backends.h"
#include "tools/drumwatch/ui/drumwatch_dialog.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    vq::devif::register_backends();
    vq::drumwatch::ui::DrumwatchDialog dialog;
    dialog.exec();
    return 0;
}
