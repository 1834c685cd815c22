/*
 * Builds the dialog that asks for a calibration test's start, step and count, and runs it for
 * callers on other threads. The fields are read as text, checked together by CheckTestValues on OK
 * and stored only when they pass, so a caller never receives refused numbers. ShowTestDialog
 * creates the dialog on the GUI thread and hands the accepted values back through its pointer.
 */
#include "plugins/devices/kestrel/ui/calibration_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QVBoxLayout>
#include <limits>

namespace vq::kestrel {

namespace {

QLineEdit* NumberEdit(int id, uint64_t value, QWidget* parent)
{
    auto* edit = new QLineEdit(QString::number(value), parent);
    // The control's number becomes its object name, so it can be found by that number.
    edit->setObjectName(QString::number(id));
    return edit;
}

// An edit's unsigned number; past the range (or no number) it cannot pass any limit.
uint64_t Number(const QLineEdit* edit)
{
    bool ok = false;
    const qulonglong value = edit->text().trimmed().toULongLong(&ok);
    return ok ? value : std::numeric_limits<uint64_t>::max();
}

}  // namespace

CalibrationDialog::CalibrationDialog(int kind, const TestValues& values, QWidget* parent)
    : QDialog(parent), kind_(kind), values_(values)
{
    setObjectName(QString::number(kind == KIND_FOCUS ? DIALOG_FOCUS : DIALOG_BASE_INTENSITY));
    setWindowTitle(TestDialogTitle(kind));
    start_ = NumberEdit(EDIT_START, values.start, this);
    step_ = NumberEdit(EDIT_STEP, values.step, this);
    count_ = NumberEdit(EDIT_COUNT, values.count, this);
    message_ = new QLabel(this);
    message_->setObjectName(QString::number(TEXT_MESSAGE));
    auto* form = new QFormLayout;
    form->addRow("Start value:", start_);
    form->addRow("Step increment:", step_);
    form->addRow("Step count:", count_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CalibrationDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(message_);
    layout->addWidget(buttons);
}

QLineEdit* CalibrationDialog::Edit(int id) const
{
    return id == EDIT_START ? start_ : id == EDIT_STEP ? step_ : id == EDIT_COUNT ? count_ : nullptr;
}

void CalibrationDialog::accept()
{
    const TestValues values{Number(start_), Number(step_), Number(count_)};
    // On a refusal the base accept() is not reached, so the dialog stays open with the focus on
    // the field at fault.
    if (const auto refusal = CheckTestValues(kind_, values)) {
        message_->setText(refusal->message);
        Edit(refusal->edit)->setFocus();
        return;
    }
    message_->clear();
    values_ = values;
    QDialog::accept();
}

int ShowTestDialog(int kind, TestValues* values)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return -1;
    // Stays 2 unless OK is accepted, and the caller's values are then left untouched.
    int answer = 2;
    const auto show = [&] {
        CalibrationDialog dialog(kind, *values);
        if (dialog.exec() == QDialog::Accepted) {
            *values = dialog.Values();
            answer = 1;
        }
    };
    // A blocking queued call to the thread it is made from would deadlock, so the GUI thread shows
    // the dialog directly. For other threads the call waits until the dialog closes, which keeps
    // the captured references valid.
    if (QThread::currentThread() == qApp->thread())
        show();
    else
        QMetaObject::invokeMethod(qApp, show, Qt::BlockingQueuedConnection);
    return answer;
}

}  // namespace vq::kestrel
