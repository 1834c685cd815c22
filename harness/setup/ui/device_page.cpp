/*
 * Shows one device on a property page and writes the edits back. DevicePageModel lies between the
 * controls and the device: ShowValues copies its view into the widgets, ReadControls collects
 * their contents for Store, and UpdateProperties chooses the direction. Typed text stays in the
 * controls until a save, while the unit choice and the results of the two dialogs are written at
 * once. Handlers that change data behind the controls call ShowValues afterwards, so that a later
 * save does not read old text back.
 */
#include "harness/setup/ui/device_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "harness/imager_config.h"
#include "harness/plugin_config_db.h"
#include "harness/setup/dialog_result.h"
#include "harness/setup/ui/dialog_widgets.h"
#include "harness/setup/ui/interface_address_dialog.h"
#include "harness/setup/ui/page_controls.h"
#include "harness/ui/plugin_dialog.h"

namespace vq::harness {

namespace {

// Suggestions only: the band combo is editable, so other sizes can be typed.
const std::vector<std::string> kBands = {"256", "384", "512", "768", "1024"};
const std::vector<std::string> kDeviceUnits = {"Inches", "Millimeters", "Picas", "Points"};

}  // namespace

CADevPropertyDevice::CADevPropertyDevice(CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags,
                                         QWidget* parent)
    : CADevPropertyPage(device, configDB, flags, parent)
{
    setObjectName("CADevPropertyDevice");
    model_ = std::make_unique<DevicePageModel>(*device_, *configDB_);
    buffer_ = named(new QSpinBox, IDC_DEV_BUFFER_SPIN);
    buffer_->setRange(4, 64);
    // The spin box's inner edit gets an id of its own; the page reads and writes the buffer size
    // through this edit.
    named(buffer_->findChild<QLineEdit*>(), IDC_DEV_BUFFER);
    address_ = named(new QLineEdit, IDC_DEV_ADDRESS);
    location_ = named(new QLineEdit, IDC_DEV_LOCATION);
    driver_ = named(new QLineEdit, IDC_DEV_DRIVER);
    driver_->setReadOnly(true);
    type_ = named(new QComboBox, IDC_DEV_TYPE);
    band_ = named(new QComboBox, IDC_DEV_BAND);
    band_->setEditable(true);
    // Without this, pressing Enter would append the typed size to the list.
    band_->setInsertPolicy(QComboBox::NoInsert);
    disabled_ = named(new QCheckBox("Disable Device"), IDC_DEV_DISABLE);
    units_ = named(new QComboBox, IDC_DEV_UNITS);
    engine_ = named(new QLabel, IDC_DEV_ENGINE);
    maxWidth_ = named(new QLabel, IDC_DEV_MAX_WIDTH);
    maxHeight_ = named(new QLabel, IDC_DEV_MAX_HEIGHT);
    typeLabel_ = named(new QLabel("Type:"), IDC_DEV_TYPE_LABEL);
    addressLabel_ = named(new QLabel("Address:"), IDC_DEV_ADDRESS_LABEL);
    driverConfig_ = named(new QPushButton("Driver Config"), IDC_DEV_DRIVER_CONFIG);
    addressButton_ = named(new QPushButton("Address.."), IDC_DEV_ADDRESS_BUTTON);
    // Push buttons in a QDialog are auto-default, so with focus one of these would take Enter from
    // the window's OK button.
    for (QPushButton* button : {driverConfig_, addressButton_})
        button->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    int row = 0;
    grid->addWidget(new QLabel("Driver:"), row, 0);
    grid->addWidget(driver_, row, 1);
    grid->addWidget(driverConfig_, row++, 2);
    grid->addWidget(typeLabel_, row, 0);
    grid->addWidget(type_, row++, 1);
    grid->addWidget(addressLabel_, row, 0);
    grid->addWidget(address_, row, 1);
    grid->addWidget(addressButton_, row++, 2);
    grid->addWidget(new QLabel("Location:"), row, 0);
    grid->addWidget(location_, row++, 1);
    grid->addWidget(new QLabel("Engine:"), row, 0);
    grid->addWidget(engine_, row++, 1);
    grid->addWidget(new QLabel("Max. width:"), row, 0);
    grid->addWidget(maxWidth_, row, 1);
    grid->addWidget(units_, row++, 2);
    grid->addWidget(new QLabel("Max. height:"), row, 0);
    grid->addWidget(maxHeight_, row++, 1);
    grid->addWidget(new QLabel("Buffer (MB):"), row, 0);
    grid->addWidget(buffer_, row++, 1);
    grid->addWidget(new QLabel("Band (KB):"), row, 0);
    grid->addWidget(band_, row++, 1);
    grid->addWidget(disabled_, row++, 0, 1, 2);
    grid->setRowStretch(row, 1);

    // The signals used here, activated, textEdited and clicked, come from user actions and not
    // from setting a value in code, so ShowValues can fill the controls without reporting a
    // change.
    connect(type_, &QComboBox::activated, this, [this] { OnTypeChosen(); });
    connect(units_, &QComboBox::activated, this, [this] { OnUnitsChosen(); });
    connect(driverConfig_, &QPushButton::clicked, this, [this] { OnDriverConfig(); });
    connect(addressButton_, &QPushButton::clicked, this, [this] { OnAddress(); });
    for (QLineEdit* edit : {buffer_->findChild<QLineEdit*>(), address_, driver_, location_, band_->lineEdit()})
        connect(edit, &QLineEdit::textEdited, this, [this] { NotifyModified(); });
    connect(band_, &QComboBox::activated, this, [this] { NotifyModified(); });
    connect(disabled_, &QCheckBox::clicked, this, [this] { NotifyModified(); });

    // These two lists are fixed and filled once; ShowValues refills only the type list.
    FillCombo(units_, kDeviceUnits, configDB_->GetUnitsString());
    FillCombo(band_, kBands, std::to_string(device_->bandSize));
    ShowValues();
    SetReady();
}

CADevPropertyDevice::~CADevPropertyDevice() = default;

// Replaces the contents of the value controls with the model's view; text typed but not stored
// gives way to what Show returns. The units combo is left alone.
void CADevPropertyDevice::ShowValues()
{
    // The state returned here is handed back at the end, so this works both in the constructor,
    // ahead of SetReady, and later.
    const bool ready = HoldReady();
    const DeviceView view = model_->Show();
    const DeviceValues& v = view.values;
    driver_->setText(QString::fromStdString(v.driver));
    location_->setText(QString::fromStdString(v.location));
    address_->setText(QString::fromStdString(v.address));
    disabled_->setChecked(v.disabled);
    buffer_->findChild<QLineEdit*>()->setText(QString::fromStdString(v.bufferSize));
    // The text was set on the inner edit, so the spin box must parse it now and take it as its
    // value, or correct it to one within 4 to 64.
    buffer_->interpretText();
    SelectText(band_, v.bandSize);
    engine_->setText(QString::fromStdString(view.engineType));
    maxWidth_->setText(QString::fromStdString(view.maxWidth));
    maxHeight_->setText(QString::fromStdString(view.maxHeight));
    driverConfig_->setEnabled(view.driverConfig);
    disabled_->setEnabled(view.disableEnabled);
    FillCombo(type_, view.deviceTypes, v.deviceType);
    // Without multiDevice the list just filled is replaced by the current type alone, and type and
    // address are greyed with their labels.
    if (!view.multiDevice)
        FillCombo(type_, {v.deviceType}, v.deviceType);
    for (QWidget* w : {static_cast<QWidget*>(type_), static_cast<QWidget*>(address_),
                       static_cast<QWidget*>(typeLabel_), static_cast<QWidget*>(addressLabel_)})
        w->setEnabled(view.multiDevice);
    addressButton_->setEnabled(view.addressButton);
    RestoreReady(ready);
}

// Takes the texts as they stand and leaves checking to the model's Store. Units are missing
// because OnUnitsChosen has already put them in the database.
DeviceValues CADevPropertyDevice::ReadControls() const
{
    DeviceValues v;
    v.bufferSize = buffer_->findChild<QLineEdit*>()->text().toStdString();
    v.address = address_->text().toStdString();
    v.location = location_->text().toStdString();
    v.driver = driver_->text().toStdString();
    v.deviceType = Text(type_);
    v.bandSize = Text(band_);
    v.disabled = disabled_->isChecked();
    return v;
}

// Zero reloads the controls, anything else saves them. Store gives 0 when it accepts the values;
// another result goes to Refuse, whose return value becomes the answer. The window takes 0 as a
// refusal and keeps the page open.
int CADevPropertyDevice::UpdateProperties(int save)
{
    if (!save) {
        ShowValues();
        return 1;
    }
    const int refused = model_->Store(ReadControls());
    return refused ? Refuse(refused) : 1;
}

void CADevPropertyDevice::OnTypeChosen()
{
    // The model must learn the choice first, since ShowValues refills this combo from the model
    // and would lose it.
    model_->ChooseType(Text(type_));
    ShowValues();
    NotifyModified();
}

void CADevPropertyDevice::OnUnitsChosen()
{
    // Units belong to the database, not to the device, and must be set before the view is built
    // again.
    configDB_->SetUnitsString(Text(units_));
    ShowValues();
    NotifyModified();
}

void CADevPropertyDevice::OnDriverConfig()
{
    CAPlugin* plugin = model_->Plugin();
    if (!plugin)
        return;
    CAPluginDialog dialog(plugin, this, SETTINGS_DIALOG_KIND, device_->deviceType.c_str(),
                          device_->deviceAddress.c_str());
    // The parameters have to be in the dialog before DoDataExchange runs. They return to the
    // device only on OK, and then directly, without waiting for a save.
    dialog.GetParams() = device_->GetParams();
    dialog.DoDataExchange(false);
    if (dialog.DoModal() == IDOK) {
        device_->SetParams(dialog.GetParams());
        NotifyModified();
    }
}

void CADevPropertyDevice::OnAddress()
{
    CAInterfaceAddressDialog dialog(this);
    // Starts from the text in the field, so an address typed but not yet stored is carried over.
    // The mux values have no control on this page and come from the device.
    dialog.Model().address = address_->text().toStdString();
    dialog.Model().muxName = device_->muxName;
    dialog.Model().muxType = device_->muxType;
    // An empty host is passed as a single space.
    dialog.Model().host = device_->muxInput.empty() ? " " : device_->muxInput;
    dialog.SetPlugin(model_->Plugin());
    if (dialog.DoModal() != IDOK)
        return;
    device_->deviceAddress = dialog.Model().address;
    device_->muxName = dialog.Model().muxName;
    device_->muxType = dialog.Model().muxType;
    device_->muxInput = dialog.Model().host;
    // Puts the new address into its field; otherwise the next save would write the old text over
    // it.
    ShowValues();
    NotifyModified();
}

}  // namespace vq::harness
