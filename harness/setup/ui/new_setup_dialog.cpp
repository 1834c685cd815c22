/*
 * Asks for the name of a new setup, either as free text or as a number. The public fields hold the
 * state between the controls and the caller: ReadControls fills them, ShowValues writes them out,
 * and ApplyVisibility shows the controls for the current mode.
 */
#include "harness/setup/ui/new_setup_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "harness/plugin_config_db.h"
#include "harness/setup/dialog_result.h"
#include "harness/setup/setup_names.h"
#include "harness/setup/ui/dialog_widgets.h"

namespace vq::harness {

CANewSetup::CANewSetup(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Add New Setup");
    auto* grid = new QGridLayout(this);
    allow_ = named(new QCheckBox("Allow non-numeric setup names"), 1141);
    nameEdit_ = named(new QLineEdit, 1033);
    psetLabel_ = named(new QLabel("PSet"), 1124);
    numberSpin_ = named(new QSpinBox, 1126);
    named(numberSpin_->findChild<QLineEdit*>(), 1125);
    grid->addWidget(allow_, 0, 0, 1, 2);
    grid->addWidget(nameEdit_, 1, 0, 1, 2);
    grid->addWidget(psetLabel_, 2, 0);
    grid->addWidget(numberSpin_, 2, 1);
    grid->addWidget(ok_cancel_buttons(this), 3, 0, 1, 2);
    connect(allow_, &QCheckBox::clicked, this, [this] {
        // Reading comes first, so that the new mode is known and typed values survive the repaint.
        ReadControls();
        ApplyVisibility();
        ShowValues();
    });
}

int CANewSetup::DoModal(CAPluginConfigDB* configDB)
{
    configDB_ = configDB;
    // Replaces any value the caller set; without a database the dialog uses numbers.
    allowNonNumeric = configDB && !configDB->IsNumeric();
    ApplyVisibility();
    ShowValues();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CANewSetup::ReadControls()
{
    name = nameEdit_->text().toStdString();
    number = numberSpin_->value();
    allowNonNumeric = allow_->isChecked();
}

void CANewSetup::ApplyVisibility()
{
    allow_->setVisible(configDB_ && !configDB_->ForcesNumericSetups());
    nameEdit_->setVisible(allowNonNumeric);
    psetLabel_->setVisible(!allowNonNumeric);
    numberSpin_->setVisible(!allowNonNumeric);
    // Must run before ShowValues: with QSpinBox's default maximum of 99, a number such as 500
    // would be cut to 99.
    numberSpin_->setRange(1, 999);
}

void CANewSetup::ShowValues()
{
    allow_->setChecked(allowNonNumeric);
    nameEdit_->setText(QString::fromStdString(name));
    numberSpin_->setValue(number);
}

void CANewSetup::accept()
{
    ReadControls();
    // In number mode the hidden edit's text is discarded.
    if (!allowNonNumeric)
        name = SetupNumberName(number);
    QDialog::accept();
}

}  // namespace vq::harness
