/*
 * Builds one combo box above OK and Cancel, both wired to the dialog's own accept and reject.
 * chosen() reads the combo box as it stands, so it returns a pick after Cancel too; the dialog's
 * result tells the two apart.
 */
#include "tools/platewatch/ui/settings_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace vq::platewatch::ui {

SettingsDialog::SettingsDialog(const QString& title, int combo_id, const QStringList& choices,
                               const QString& current, QWidget* parent)
    : QDialog(parent), combo_(new QComboBox(this))
{
    setWindowTitle(title);
    combo_->setObjectName(QString::number(combo_id));
    combo_->addItems(choices);
    // indexOf gives -1 when the current setting is not among the choices; raising it to 0
    // preselects the first entry instead of leaving the box blank.
    combo_->setCurrentIndex(std::max(0, static_cast<int>(choices.indexOf(current))));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(combo_);
    layout->addWidget(buttons);
}

QString SettingsDialog::chosen() const
{
    return combo_->currentText();
}

}  // namespace vq::platewatch::ui
