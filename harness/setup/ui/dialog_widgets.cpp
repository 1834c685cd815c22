/*
 * Builds the OK and Cancel row and the two message boxes used by the setup dialogs; each message
 * box blocks until the user answers it.
 */
#include "harness/setup/ui/dialog_widgets.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

#include "harness/setup/dialog_result.h"

namespace vq::harness {

QDialogButtonBox* ok_cancel_buttons(QDialog* dialog)
{
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // The row is created without a parent, so the caller must put it in a layout, which then takes
    // ownership.
    named(box->button(QDialogButtonBox::Ok), IDOK);
    named(box->button(QDialogButtonBox::Cancel), IDCANCEL);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

void show_setup_error(QWidget* parent, const std::string& text)
{
    QMessageBox box(QMessageBox::Warning, QString(), QString::fromStdString(text), QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool ask_setup_question(QWidget* parent, const std::string& text)
{
    QMessageBox box(QMessageBox::Warning, QString(), QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setWindowModality(Qt::ApplicationModal);
    // Only Yes counts as true; No and closing the box both give false.
    return box.exec() == QMessageBox::Yes;
}

}  // namespace vq::harness
