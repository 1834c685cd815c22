#include "shell/widgets/label_buddies.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QRegularExpression>

namespace vq::shell::ui {

namespace {

// A single "&" before a character; "&&" is an ampersand of the text.
bool HasMnemonic(const QLabel* label)
{
    static const QRegularExpression mnemonic(QStringLiteral("(^|[^&])&[^&]"));
    return label->textFormat() != Qt::RichText && mnemonic.match(label->text()).hasMatch();
}

QLabel* Orphan(QLayoutItem* item)
{
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    return label && !label->buddy() && HasMnemonic(label) ? label : nullptr;
}

bool TakesFocus(const QWidget* widget)
{
    return widget && widget->focusPolicy() != Qt::NoFocus;
}

// The control a grid cell holds: its widget, or the first one of its own layout that
// takes the focus (a field with its spin arrows).
QWidget* CellControl(QLayoutItem* item)
{
    if (!item)
        return nullptr;
    if (QLayout* layout = item->layout()) {
        for (int index = 0; index < layout->count(); ++index)
            if (QWidget* control = layout->itemAt(index)->widget(); TakesFocus(control))
                return control;
        return nullptr;
    }
    return item->widget();
}

}  // namespace

void BuddyLabels(QWidget* dialog)
{
    for (QGridLayout* grid : dialog->findChildren<QGridLayout*>()) {
        for (int index = 0; index < grid->count(); ++index) {
            QLabel* label = Orphan(grid->itemAt(index));
            if (!label)
                continue;
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(index, &row, &column, &rows, &columns);
            if (QWidget* control = CellControl(grid->itemAtPosition(row, column + columns)); TakesFocus(control))
                label->setBuddy(control);
        }
    }
    for (QBoxLayout* box : dialog->findChildren<QBoxLayout*>()) {
        for (int index = 0; index + 1 < box->count(); ++index) {
            QLabel* label = Orphan(box->itemAt(index));
            if (QWidget* control = label ? box->itemAt(index + 1)->widget() : nullptr; TakesFocus(control))
                label->setBuddy(control);
        }
    }
}

}  // namespace vq::shell::ui
