/*
 * Edits an interface address by passing user choices to model_ and then repainting the controls
 * from it. The caller fills the model before DoModal, which initialises it, shows its values and
 * runs the dialog. A handler changes the model first and calls ShowValues second, since ShowValues
 * overwrites what the controls hold. The showing_ flag stops that repaint from being taken for
 * user input. On OK, accept copies the controls back into the model and may ask the plug-in to
 * check the address.
 */
#include "harness/setup/ui/interface_address_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>

#include "harness/plugin.h"
#include "harness/setup/dialog_result.h"
#include "harness/setup/ui/dialog_widgets.h"
#include "harness/setup/ui/property_page.h"

namespace vq::harness {

CAInterfaceAddressDialog::CAInterfaceAddressDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("KWZ Interface Address");
    auto* grid = new QGridLayout(this);
    port_ = named(new QComboBox, 1104);
    port_->addItems({"A", "B"});
    viaMux_ = named(new QCheckBox("Via Mux"), 1115);
    typeLabel_ = named(new QLabel("Type:"), 1113);
    type_ = named(new QComboBox, 1107);
    type_->addItems({InterfaceAddressModel::TYPE_4X4, InterfaceAddressModel::TYPE_8X8,
                     InterfaceAddressModel::TYPE_FEEDHUB});
    nameLabel_ = named(new QLabel("Name:"), 1112);
    name_ = named(new QLineEdit, 1106);
    imagerLabel_ = named(new QLabel("Imager:"), 1114);
    imager_ = named(new QSpinBox, 1109);
    named(imager_->findChild<QLineEdit*>(), 1108);
    hostLabel_ = named(new QLabel("Host:"), 1116);
    host_ = named(new QLineEdit, 1117);
    host_->setReadOnly(true);
    hostSpin_ = named(new QScrollBar(Qt::Vertical), 1118);
    options_ = named(new QLineEdit, 1110);

    grid->addWidget(new QLabel("Port:"), 0, 0);
    grid->addWidget(port_, 0, 1);
    grid->addWidget(viaMux_, 1, 0, 1, 2);
    grid->addWidget(typeLabel_, 2, 0);
    grid->addWidget(type_, 2, 1);
    grid->addWidget(nameLabel_, 3, 0);
    grid->addWidget(name_, 3, 1);
    grid->addWidget(imagerLabel_, 4, 0);
    grid->addWidget(imager_, 4, 1);
    grid->addWidget(hostLabel_, 5, 0);
    // The host's arrows sit on the field's right edge, its height, as spin arrows do.
    auto* hostField = new QHBoxLayout;
    hostField->setSpacing(0);
    hostField->addWidget(host_);
    hostField->addWidget(hostSpin_);
    hostSpin_->setFixedHeight(host_->sizeHint().height());
    grid->addLayout(hostField, 5, 1);
    grid->addWidget(new QLabel("Options:"), 6, 0);
    grid->addWidget(options_, 6, 1);
    grid->addWidget(ok_cancel_buttons(this), 7, 0, 1, 2);

    // The options text goes in with the choice because ShowValues then replaces that field with
    // model_.address. textActivated comes only from the user, so the setCurrentText in ShowValues
    // does not lead back here.
    connect(type_, &QComboBox::textActivated, this, [this](const QString& text) {
        model_.ChooseType(text.toStdString(), Options());
        ShowValues();
    });
    connect(viaMux_, &QCheckBox::clicked, this, [this](bool checked) {
        model_.SetViaMux(checked, Options());
        EnableMux();
        ShowValues();
    });
    connect(port_, &QComboBox::textActivated, this, [this](const QString& text) {
        model_.ChoosePort(text.toStdString(), Options());
        ShowValues();
    });
    connect(imager_, &QSpinBox::valueChanged, this, [this](int value) {
        // Unlike the combo boxes' textActivated, valueChanged is also emitted when code sets the
        // value or range, so the repaint has to be ignored here.
        if (showing_)
            return;
        model_.SetImager(value, Options());
        ShowValues();
    });
    // The bar runs downwards: its up arrow lowers the value, which steps the host on.
    connect(hostSpin_, &QScrollBar::valueChanged, this, [this](int value) {
        if (showing_)
            return;
        // The wanted index is maximum minus value, and the model takes the difference from its
        // current index. With a maximum of 7 and index 2 the bar stands at 5; the up arrow makes
        // it 4, and 7 - 4 - 2 gives a step of +1.
        model_.StepHost(hostSpin_->maximum() - value - model_.HostIndex());
        ShowValues();
    });
}

int CAInterfaceAddressDialog::DoModal()
{
    // The model is initialised from what the caller put in it, so this must come before the first
    // repaint.
    model_.Initialise();
    ShowValues();
    EnableMux();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

std::string CAInterfaceAddressDialog::Options() const
{
    return options_->text().toStdString();
}

void CAInterfaceAddressDialog::ShowValues()
{
    showing_ = true;
    port_->setCurrentText(QString::fromStdString(model_.port));
    viaMux_->setChecked(model_.viaMux);
    type_->setCurrentText(QString::fromStdString(model_.muxType));
    name_->setText(QString::fromStdString(model_.muxName));
    // The range is set before the value, as a value outside the old range would be clamped.
    imager_->setRange(0, model_.imagerMax);
    imager_->setValue(model_.imager);
    host_->setText(QString::fromStdString(model_.host));
    hostSpin_->setRange(0, model_.HostMax());
    // Mirrors the index for the downward bar. The clamp keeps an index outside the host list, such
    // as -1, within the bar; -1 is shown like index 0, at the maximum.
    hostSpin_->setValue(model_.HostMax() - std::clamp(model_.HostIndex(), 0, model_.HostMax()));
    options_->setText(QString::fromStdString(model_.address));
    showing_ = false;
}

void CAInterfaceAddressDialog::EnableMux()
{
    // Port, Via Mux and the options edit are left out, so they stay usable without a multiplexer.
    for (QWidget* widget : std::initializer_list<QWidget*>{type_, host_, hostSpin_, imager_, name_, hostLabel_,
                                                           imagerLabel_, typeLabel_, nameLabel_})
        widget->setEnabled(model_.viaMux);
}

void CAInterfaceAddressDialog::accept()
{
    // The host is not read back: its field is read-only and the model already holds the value. The
    // model keeps these values even if the address is refused below.
    model_.address = Options();
    model_.muxName = name_->text().toStdString();
    model_.viaMux = viaMux_->isChecked();
    model_.muxType = type_->currentText().toStdString();
    model_.port = port_->currentText().toStdString();
    model_.imager = imager_->value();
    if (plugin_ && plugin_->IsMultipleDevice() && !plugin_->ValidateAddress(model_.address.c_str())) {
        show_setup_error(this, RefusalText(this, options_));
        activateWindow();
        options_->setFocus();
        return;
    }
    QDialog::accept();
}

}  // namespace vq::harness
