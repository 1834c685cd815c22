// trimpanel: discharges the media of an FT-R recorder (recorder 0).
#include "tools/devif/backends.h"
#include "tools/trimpanel/ui/trimpanel_dialog.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    vq::devif::register_backends();
    vq::trimpanel::ui::TrimpanelDialog dialog;
    dialog.exec();
    return 0;
}
