// slicepanel: cut and collect, or discharge to the on-line processor, through the card.
#include "tools/devif/backends.h"
#include "tools/slicepanel/ui/slicepanel_dialog.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    vq::devif::register_backends();
    vq::slicepanel::ui::SlicepanelDialog dialog;
    dialog.exec();
    return 0;
}
