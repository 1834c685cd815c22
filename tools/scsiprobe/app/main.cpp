// scsiprobe: watches one SCSI recorder ("DorvaneScsiPrinter0" unless the command line
// names another) and starts a copy of itself for each further recorder.
#include "tools/devif/backends.h"
#include "tools/scsiprobe/ui/recorder_status_dialog.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    vq::devif::register_backends();
    const auto options = vq::scsiprobe::parse_command_line(vq::scsiprobe::join_arguments(argc, argv));
    auto dialog = vq::scsiprobe::ui::make_scsiprobe(options, argv[0]);
    dialog->show();
    dialog->start();
    return dialog->exec();
}
