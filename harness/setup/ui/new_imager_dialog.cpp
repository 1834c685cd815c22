/*
 * Collects what is needed to add a device, starting from the chosen driver. DoModal stores the
 * database and its harness, fills the driver list and selects the first entry. Choosing a driver
 * finds its plug-in, which decides whether types and an address apply, which settings dialog
 * exists and which parameters to start from. The handlers share plugin_, driver_ and deviceType_,
 * so those must be updated before the helpers that read them. The results are meant to be read
 * through the getters after IDOK.
 */
#include "harness/setup/ui/new_imager_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>

#include "harness/plugin.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_harness.h"
#include "harness/setup/device_page_model.h"
#include "harness/setup/dialog_result.h"
#include "harness/setup/setup_names.h"
#include "harness/setup/ui/dialog_widgets.h"
#include "harness/setup/ui/property_page.h"
#include "harness/setup/ui/interface_address_dialog.h"
#include "harness/ui/plugin_dialog.h"

namespace vq::harness {

namespace {

constexpr int ADDRESS_MAX = 32;
constexpr int SETTINGS_DIALOG = 1;

}  // namespace

CANewImager::CANewImager(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Add New Device");
    auto* grid = new QGridLayout(this);
    nameEdit_ = named(new QLineEdit, 1032);
    driverList_ = named(new QComboBox, 1019);
    typeLabel_ = named(new QLabel("Type:"), 1001);
    typeList_ = named(new QComboBox, 1010);
    addressLabel_ = named(new QLabel("Address:"), 1000);
    addressEdit_ = named(new QLineEdit, 1011);
    addressEdit_->setMaxLength(ADDRESS_MAX);
    addressButton_ = named(new QPushButton("Address.."), 1056);
    driverConfig_ = named(new QPushButton("Driver Config"), 1002);
    grid->addWidget(new QLabel("Name:"), 0, 0);
    grid->addWidget(nameEdit_, 0, 1);
    grid->addWidget(new QLabel("Driver:"), 1, 0);
    grid->addWidget(driverList_, 1, 1);
    grid->addWidget(driverConfig_, 1, 2);
    grid->addWidget(typeLabel_, 2, 0);
    grid->addWidget(typeList_, 2, 1);
    grid->addWidget(addressLabel_, 3, 0);
    grid->addWidget(addressEdit_, 3, 1);
    grid->addWidget(addressButton_, 3, 2);
    grid->addWidget(ok_cancel_buttons(this), 4, 0, 1, 3);

    connect(driverList_, &QComboBox::textActivated, this, [this] { OnDriverChosen(); });
    connect(typeList_, &QComboBox::textActivated, this, [this] { OnTypeChosen(); });
    connect(driverConfig_, &QPushButton::clicked, this, [this] { OnDriverConfig(); });
    connect(addressButton_, &QPushButton::clicked, this, [this] { OnAddress(); });
}

int CANewImager::DoModal(CAPluginConfigDB* configDB)
{
    configDB_ = configDB;
    // A null database is accepted: there is then no harness, and the driver list stays empty.
    harness_ = configDB ? configDB->GetHarness() : nullptr;
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CANewImager::OnInitDialog()
{
    QStringList drivers;
    if (harness_) {
        CAPluginEnumerate plugins(harness_);
        std::string name;
        while (plugins.NextPlugin(name))
            drivers.push_back(QString::fromStdString(name));
    }
    drivers.sort();
    driverList_->addItems(drivers);
    const bool any = !drivers.isEmpty();
    // plugin_ is still null on a first run, so this greys out Address.. as well as the type and
    // address fields. With no drivers the dialog stays that way.
    EnableMultipleDriver(0);
    driverConfig_->setEnabled(false);
    if (any) {
        driverList_->setCurrentIndex(0);
        // Selecting an entry from code does not emit textActivated, so the handler is called
        // directly.
        OnDriverChosen();
    }
}

void CANewImager::OnDriverChosen()
{
    driver_ = driverList_->currentText().toStdString();
    CAPluginEnumerate chosen(harness_, driver_);
    // Has to be set before the calls below, since the name, the type list and the button states
    // all depend on it.
    plugin_ = chosen.CurrentPlugin();
    typeList_->clear();
    if (plugin_ && plugin_->IsMultipleDevice()) {
        for (const std::string& type : DeviceTypeNames(*plugin_))
            typeList_->addItem(QString::fromStdString(type));
        typeList_->setCurrentIndex(0);
        // Sets deviceType_ from the first type, which the invented name and the Driver Config
        // state need.
        OnTypeChosen();
        EnableMultipleDriver(1);
    } else {
        // A single-device plug-in has no type, so one left from the previous driver is dropped and
        // the name is made from the driver instead.
        deviceType_.clear();
        InventDeviceName();
        EnableMultipleDriver(0);
        EnableDriverConfig(nullptr);
    }
    if (plugin_)
        params_ = plugin_->GetParams();
}

void CANewImager::OnTypeChosen()
{
    deviceType_ = typeList_->currentText().toStdString();
    InventDeviceName();
    EnableDriverConfig(deviceType_.c_str());
}

void CANewImager::EnableDriverConfig(const char* typeName)
{
    driverConfig_->setEnabled(plugin_ && plugin_->HasDialog(SETTINGS_DIALOG, typeName, nullptr));
}

void CANewImager::InventDeviceName()
{
    const bool multiple = plugin_ && plugin_->IsMultipleDevice();
    // The qualified call reaches the free function, which this method's name would otherwise hide.
    // The callback reports names already in the database; without a database no name counts as
    // taken.
    const std::string name = vq::harness::InventDeviceName(multiple ? deviceType_ : driver_, [this](const std::string& n) {
        return configDB_ && configDB_->FindDevice(n.c_str());
    });
    // A new name replaces whatever is in the edit, including text the user typed before changing
    // the driver or type. An empty result leaves the edit alone.
    if (!name.empty())
        nameEdit_->setText(QString::fromStdString(name));
}

void CANewImager::EnableMultipleDriver(int enable)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{addressEdit_, typeList_, typeLabel_, addressLabel_})
        widget->setEnabled(enable != 0);
    // Ignores the enable argument: this button depends only on the plug-in, so plugin_ must be
    // current.
    addressButton_->setEnabled(plugin_ && plugin_->HasInterfaceAddress());
}

void CANewImager::OnDriverConfig()
{
    if (!plugin_)
        return;
    address_ = addressEdit_->text().toStdString();
    CAPluginDialog dialog(plugin_, this, SETTINGS_DIALOG, deviceType_.c_str(), address_.c_str());
    // The dialog works on its own parameters, copied back only on IDOK, so Cancel leaves params_
    // unchanged.
    dialog.GetParams() = params_;
    dialog.DoDataExchange(false);
    if (dialog.DoModal() == IDOK)
        params_ = dialog.GetParams();
}

void CANewImager::OnAddress()
{
    address_ = addressEdit_->text().toStdString();
    CAInterfaceAddressDialog dialog(this);
    dialog.Model().address = address_;
    dialog.Model().muxType = muxType_;
    // An empty host is passed as a single space.
    dialog.Model().host = muxInput_.empty() ? " " : muxInput_;
    dialog.Model().muxName = muxName_;
    dialog.SetPlugin(harness_ ? harness_->GetPlugin(driver_) : nullptr);
    if (dialog.DoModal() != IDOK)
        return;
    // Keeps the address within the edit's limit: of 40 characters the first 32 remain. Nothing is
    // copied back on Cancel, because the model may have changed by then.
    address_ = dialog.Model().address.substr(0, ADDRESS_MAX);
    muxName_ = dialog.Model().muxName;
    muxType_ = dialog.Model().muxType;
    muxInput_ = dialog.Model().host;
    addressEdit_->setText(QString::fromStdString(address_));
}

void CANewImager::accept()
{
    name_ = nameEdit_->text().toStdString();
    address_ = addressEdit_->text().toStdString();
    driver_ = driverList_->currentText().toStdString();
    // The type list is empty for a single-device plug-in, which makes the type empty too.
    deviceType_ = typeList_->currentText().toStdString();
    // Only multi-device plug-ins check the address. A refusal returns before QDialog::accept, so
    // the dialog stays open with the focus on the address.
    if (plugin_ && plugin_->IsMultipleDevice() && !plugin_->ValidateAddress(address_.c_str())) {
        show_setup_error(this, RefusalText(this, addressEdit_));
        activateWindow();
        addressEdit_->setFocus();
        return;
    }
    QDialog::accept();
}

}  // namespace vq::harness
