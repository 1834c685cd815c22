// Small pieces the device setup dialogs build their windows from: a control named by
// its control id (what tests and the dialogs find it by) and the OK and Cancel row.
#pragma once

#include <QString>
#include <QWidget>

class QDialog;
class QDialogButtonBox;

namespace vq::harness {

template <class W>
W* named(W* widget, int id)
{
    if (widget)
        widget->setObjectName(QString::number(id));
    return widget;
}

// OK (control 1) and Cancel (control 2), wired to the dialog's accept and reject.
QDialogButtonBox* ok_cancel_buttons(QDialog* dialog);

// A task-modal error box (exclamation icon, OK) and a question (Yes/No; true for Yes).
void show_setup_error(QWidget* parent, const std::string& text);
bool ask_setup_question(QWidget* parent, const std::string& text);

}  // namespace vq::harness
