/*
 * Runs the closing of a service dialog through one question: both reject and the window's close
 * end in confirm_quit, which calls the derived window's on_quit and then closes. quitting_ records
 * the Yes, so that a later close event is accepted without asking again.
 */
#include "tools/devif/ui/service_dialog.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>

namespace vq::devif::ui {

ServiceDialog::ServiceDialog(const QString& program, QWidget* parent)
    : QDialog(parent), program_(program), bar_(new QMenuBar(this))
{
    setWindowTitle(program);
    bar_->addAction("&About " + program + "...", this, &ServiceDialog::about);
}

void ServiceDialog::tell(const QString& text, bool information)
{
    QMessageBox box(information ? QMessageBox::Information : QMessageBox::NoIcon, program_, text, QMessageBox::Ok,
                    this);
    box.exec();
}

bool ServiceDialog::confirm_quit()
{
    // No is the default button, and dismissing the box also counts as No.
    if (QMessageBox::question(this, program_, "Are you sure you want to quit", QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Yes)
        return false;
    on_quit();
    quitting_ = true;
    // The base class's reject is called because the override here would ask the question again.
    QDialog::reject();
    return true;
}

void ServiceDialog::reject()
{
    confirm_quit();
}

void ServiceDialog::closeEvent(QCloseEvent* event)
{
    if (quitting_ || confirm_quit())
        event->accept();
    else
        event->ignore();
}

void ServiceDialog::about()
{
    QMessageBox::about(this, "About " + program_, program_);
}

}  // namespace vq::devif::ui
