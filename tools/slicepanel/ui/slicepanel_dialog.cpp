/*
 * Turns button clicks into card commands: the two command buttons call run() with their command
 * byte, and run() shows the device used and then the result texts one by one. Close goes through
 * reject(), the path the Escape key takes in a dialog.
 */
#include "tools/slicepanel/ui/slicepanel_dialog.h"

#include "tools/devif/card_port.h"
#include "tools/slicepanel/card_media.h"

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vq::slicepanel::ui {

SlicepanelDialog::SlicepanelDialog(QWidget* parent) : ServiceDialog("slicepanel", parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menu_bar());
    auto* cut = new QPushButton("Cut and Collect", this);
    auto* discharge = new QPushButton("Discharge to Online Processor", this);
    auto* close = new QPushButton("Close", this);
    device_ = new QLabel(this);
    cut->setObjectName("cut");
    discharge->setObjectName("discharge");
    close->setObjectName("close");
    device_->setObjectName("device");
    cut->setDefault(true);
    for (QWidget* w : std::initializer_list<QWidget*>{cut, discharge, close, device_})
        layout->addWidget(w);
    connect(cut, &QPushButton::clicked, this, [this] { run(devif::CMD_CUT); });
    connect(discharge, &QPushButton::clicked, this, [this] { run(devif::CMD_DISCHARGE); });
    connect(close, &QPushButton::clicked, this, &SlicepanelDialog::reject);
}

void SlicepanelDialog::run(uint8_t command)
{
    // Returns after the polling has ended, so the texts describe a finished command.
    const CardResult result = card_command(command);
    // When no device opened the line is cleared, so a card named by an earlier command does not
    // stay there.
    device_->setText(result.device.empty() ? QString() : "Card: " + QString::fromStdString(result.device));
    for (const auto& t : result.shown)
        tell(QString::fromStdString(t));
}

}  // namespace vq::slicepanel::ui
