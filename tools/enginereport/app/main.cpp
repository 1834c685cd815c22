// enginereport: watches one platemaking recorder, with laser power, remaining length and
// dryer; its texts from "enginereport.texts" beside the program when that file is there.
#include "tools/devif/backends.h"
#include "tools/enginereport/ui/enginereport_window.h"

#include <QApplication>
#include <QMessageBox>

#include <filesystem>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    vq::devif::register_backends();
    vq::enginereport::EngineTexts texts;
    std::error_code ec;
    const auto table = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "enginereport.texts";
    std::string error;
    if (!ec && std::filesystem::exists(table, ec) && !texts.load(table, &error))
        QMessageBox::warning(nullptr, "enginereport", QString::fromStdString(error));
    const auto options = vq::scsiprobe::parse_command_line(vq::scsiprobe::join_arguments(argc, argv));
    auto dialog = vq::enginereport::ui::make_enginereport(options, argv[0], texts);
    dialog->show();
    dialog->start();
    return dialog->exec();
}
