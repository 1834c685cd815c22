/*
 * Lets the operator pick a device and one of its setups from the configuration database. The
 * caller sets the database, runs DoModal and then reads the two names. DoModal fills the device
 * list, and each device choice refills the setup list through OnDeviceChosen.
 */
#include "harness/setup/ui/select_device_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>

#include "harness/imager_config.h"
#include "harness/plugin_config_db.h"
#include "harness/setup/dialog_result.h"
#include "harness/setup/ui/dialog_widgets.h"

namespace vq::harness {

namespace {

QStringList sorted(QStringList list)
{
    // The default sort heeds case: "Zeta" comes before "alpha".
    list.sort();
    return list;
}

}  // namespace

CASelectDeviceDialog::CASelectDeviceDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Choose Imager");
    auto* grid = new QGridLayout(this);
    devices_ = named(new QComboBox, 1055);
    setups_ = named(new QComboBox, 1056);
    grid->addWidget(new QLabel("Imager:"), 0, 0);
    grid->addWidget(devices_, 0, 1);
    grid->addWidget(new QLabel("Setup:"), 1, 0);
    grid->addWidget(setups_, 1, 1);
    grid->addWidget(ok_cancel_buttons(this), 2, 0, 1, 2);
    // textActivated comes only from the operator, so DoModal has to call OnDeviceChosen itself for
    // the first device.
    connect(devices_, &QComboBox::textActivated, this, [this] { OnDeviceChosen(); });
}

int CASelectDeviceDialog::DoModal()
{
    QStringList names;
    if (configDB_) {
        std::string name;
        CAImagerConfig* config = nullptr;
        // The loop relies on GetNextImagerAssoc moving the position on; 0 marks the end.
        for (ConfigPosition at = configDB_->GetStartImagerPosition(); at != 0;) {
            configDB_->GetNextImagerAssoc(at, name, config);
            names.push_back(QString::fromStdString(name));
        }
    }
    devices_->addItems(sorted(names));
    if (devices_->count() > 0) {
        devices_->setCurrentIndex(0);
        OnDeviceChosen();
    }
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CASelectDeviceDialog::OnDeviceChosen()
{
    // Cleared before the lookup, so an unknown device leaves no setups of the previous one behind.
    setups_->clear();
    const CAImagerConfig* device = configDB_ ? configDB_->FindDevice(devices_->currentText().toStdString().c_str())
                                             : nullptr;
    if (!device)
        return;
    QStringList names;
    std::string name;
    CAImagerSetup* setup = nullptr;
    for (ConfigPosition at = device->GetStartSetupPosition(); at != 0;) {
        device->GetNextSetupAssoc(at, name, setup);
        names.push_back(QString::fromStdString(name));
    }
    setups_->addItems(sorted(names));
    setups_->setCurrentIndex(0);
}

void CASelectDeviceDialog::accept()
{
    // The names are copied only on acceptance; a cancelled dialog leaves them as they were.
    deviceName_ = devices_->currentText().toStdString();
    setupName_ = setups_->currentText().toStdString();
    QDialog::accept();
}

}  // namespace vq::harness
