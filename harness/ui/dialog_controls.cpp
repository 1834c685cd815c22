/*
 * Turns a dialog template into live Qt widgets on a QDialog and afterwards reads and changes them
 * by their numeric control id. Build comes first: it makes a widget for each item of a known kind,
 * places it, groups the radio buttons, wires the push buttons and enters the widgets in controls_.
 * The other id-based methods look a widget up there through Control and choose their action by its
 * Qt class. An id that is not found, or a widget of an unsuitable kind, leaves a setter without
 * effect and gives a getter its empty result. The widgets are children of the dialog, so they last
 * no longer than it does.
 */
#include "harness/ui/dialog_controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "platform/qt/dialog_units.h"

namespace vq::harness {

namespace p = vq::plugin;

namespace {

constexpr int FONT_POINTS_MAX = 72;

// Returns a new child of the dialog, or nullptr for an unknown kind, which Build skips. The
// read-only style matters only to edits and drop-down lists here.
QWidget* make_widget(const CADialogItem& item, QDialog& dialog)
{
    const QString caption = QString::fromUtf8(item.caption.data(), static_cast<qsizetype>(item.caption.size()));
    const bool readOnly = item.style & p::DIALOG_STYLE_READ_ONLY;
    switch (item.kind) {
    case p::DIALOG_STATIC_TEXT:
        return new QLabel(caption, &dialog);
    case p::DIALOG_GROUP_BOX:
        return new QGroupBox(caption, &dialog);
    case p::DIALOG_EDIT:
        if (item.style & p::DIALOG_STYLE_MULTI_LINE) {
            auto* edit = new QPlainTextEdit(caption, &dialog);
            edit->setReadOnly(readOnly);
            return edit;
        } else {
            auto* edit = new QLineEdit(caption, &dialog);
            edit->setReadOnly(readOnly);
            // The pattern also matches empty text, so the field can be cleared, but a sign or a
            // decimal point cannot be typed.
            if (item.style & p::DIALOG_STYLE_NUMBER)
                edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
            return edit;
        }
    case p::DIALOG_CHECK_BOX:
        return new QCheckBox(caption, &dialog);
    case p::DIALOG_RADIO_BUTTON:
        return new QRadioButton(caption, &dialog);
    case p::DIALOG_PUSH_BUTTON:
        return new QPushButton(caption, &dialog);
    case p::DIALOG_DROP_DOWN_LIST: {
        auto* list = new QComboBox(&dialog);
        // The order matters: lineEdit() is null until the box is editable. An editable box can
        // also show text that is not in its list, which SetText relies on. With a read-only line
        // edit the user can still pick from the list.
        list->setEditable(true);
        list->setInsertPolicy(QComboBox::NoInsert);
        list->lineEdit()->setReadOnly(readOnly);
        return list;
    }
    case p::DIALOG_LIST_BOX:
        return new QListWidget(&dialog);
    default:
        return nullptr;
    }
}

}  // namespace

// Starts from the application font, which supplies whatever the template leaves out: an empty name
// keeps the family, a size of 0 or less keeps the size. A size of 100 becomes 72.
QFont CADialogControls::TemplateFont(const CADialogTemplate& dialogTemplate)
{
    QFont font = QApplication::font();
    if (!dialogTemplate.fontName.empty())
        font.setFamily(QString::fromStdString(dialogTemplate.fontName));
    if (dialogTemplate.fontSize > 0)
        font.setPointSize(std::clamp(dialogTemplate.fontSize, 1, FONT_POINTS_MAX));
    return font;
}

QRect CADialogControls::ToPixels(const QFont& font, int x, int y, int cx, int cy)
{
    return platform::dialog_rect(font, x, y, cx, cy);
}

void CADialogControls::Build(QDialog& dialog, const CADialogTemplate& dialogTemplate,
                             std::function<void(uint32_t)> command)
{
    // A dialog built again loses the widgets of its earlier template.
    for (const auto& [id, widget] : controls_)
        delete widget;
    // The button groups are children of the dialog but are not in controls_, so they have to be
    // found separately.
    for (QButtonGroup* group : dialog.findChildren<QButtonGroup*>(Qt::FindDirectChildrenOnly))
        delete group;
    controls_.clear();
    const QFont font = TemplateFont(dialogTemplate);
    dialog.setFont(font);
    dialog.setWindowTitle(QString::fromStdString(dialogTemplate.caption));
    dialog.setFixedSize(ToPixels(font, 0, 0, dialogTemplate.cx, dialogTemplate.cy).size());

    // The group of the current run of radio buttons, null outside a run.
    QButtonGroup* radios = nullptr;
    QLabel* pendingLabel = nullptr;
    for (const CADialogItem& item : dialogTemplate.items) {
        // An unknown kind is passed over before the run and label tracking below, so it neither
        // ends a run of radio buttons nor uses up a waiting label.
        QWidget* widget = make_widget(item, dialog);
        if (!widget)
            continue;
        platform::place_dialog_control(widget, font, item.x, item.y, item.cx, item.cy);
        // Qt keeps a child added to a dialog already on screen hidden until it is shown, so the
        // call is needed for visible items too.
        widget->setVisible(!(item.style & p::DIALOG_STYLE_HIDDEN));
        widget->setEnabled(!(item.style & p::DIALOG_STYLE_DISABLED));
        controls_.emplace(item.id, widget);

        // Adjacent radio buttons share one group and any other kind of item ends the run: radio,
        // radio, text, radio gives a group of two and a group of one. Without groups, Qt would
        // make all radio buttons of the dialog exclude each other.
        if (item.kind == p::DIALOG_RADIO_BUTTON) {
            if (!radios)
                radios = new QButtonGroup(&dialog);
            auto* radio = static_cast<QRadioButton*>(widget);
            radio->setAutoExclusive(false);
            radios->addButton(radio);
        } else {
            radios = nullptr;
        }

        // The controls inside a frame are its siblings, not its children, so the frame goes to the
        // back to keep from covering them. It leaves a waiting label alone: text, group box, edit
        // still ties the text to the edit.
        if (item.kind == p::DIALOG_GROUP_BOX) {
            widget->lower();
        } else if (item.kind == p::DIALOG_STATIC_TEXT) {
            pendingLabel = static_cast<QLabel*>(widget);
        } else {
            // A static text's mnemonic moves to the control after it.
            if (pendingLabel && pendingLabel->text().contains('&'))
                pendingLabel->setBuddy(widget);
            pendingLabel = nullptr;
        }

        if (item.kind == p::DIALOG_PUSH_BUTTON) {
            auto* button = static_cast<QPushButton*>(widget);
            const uint32_t id = item.id;
            if (id == p::DIALOG_ID_OK) {
                button->setDefault(true);
                QObject::connect(button, &QPushButton::clicked, &dialog, &QDialog::accept);
            } else if (id == p::DIALOG_ID_CANCEL) {
                QObject::connect(button, &QPushButton::clicked, &dialog, &QDialog::reject);
            } else if (command) {
                // The click comes after Build has returned, so the lambda holds its own copies of
                // the callback and the id.
                QObject::connect(button, &QPushButton::clicked, &dialog, [command, id] { command(id); });
            }
        }
    }
}

QWidget* CADialogControls::Control(uint32_t id) const
{
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

QString CADialogControls::Text(uint32_t id) const
{
    QWidget* w = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
        return edit->toPlainText();
    if (auto* list = qobject_cast<QComboBox*>(w))
        return list->currentText();
    // A list can have a current row that is not selected, so both are checked before its text
    // counts.
    if (auto* list = qobject_cast<QListWidget*>(w))
        return list->currentItem() && list->currentItem()->isSelected() ? list->currentItem()->text() : QString();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* box = qobject_cast<QGroupBox*>(w))
        return box->title();
    return {};
}

// For a drop-down list this changes the edit field and not the list of strings; for a list box it
// selects the matching entry, or none if there is no match.
void CADialogControls::SetText(uint32_t id, const QString& text)
{
    QWidget* w = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(text);
    else if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
        edit->setPlainText(text);
    else if (auto* list = qobject_cast<QComboBox*>(w))
        list->setEditText(text);
    else if (qobject_cast<QListWidget*>(w))
        SelectListString(id, text);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(text);
    else if (auto* box = qobject_cast<QGroupBox*>(w))
        box->setTitle(text);
}

bool CADialogControls::IsChecked(uint32_t id) const
{
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    return button && button->isChecked();
}

// Checking a radio button unchecks the others of its run through the group. Clearing the checked
// one lifts the exclusivity for a moment, which leaves the run with no button checked.
void CADialogControls::SetChecked(uint32_t id, bool checked)
{
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    if (!button || !button->isCheckable())
        return;
    // An exclusive group refuses to clear its checked button.
    QButtonGroup* group = button->group();
    const bool exclusive = group && group->exclusive();
    if (exclusive && !checked)
        group->setExclusive(false);
    button->setChecked(checked);
    if (exclusive && !checked)
        group->setExclusive(true);
}

void CADialogControls::ClearList(uint32_t id)
{
    QWidget* w = Control(id);
    if (auto* list = qobject_cast<QComboBox*>(w))
        list->clear();
    else if (auto* list = qobject_cast<QListWidget*>(w))
        list->clear();
}

// Qt makes the first string added to an empty drop-down list current, so the box shows it at once.
void CADialogControls::AddListString(uint32_t id, const QString& text)
{
    QWidget* w = Control(id);
    if (auto* list = qobject_cast<QComboBox*>(w))
        list->addItem(text);
    else if (auto* list = qobject_cast<QListWidget*>(w))
        list->addItem(text);
}

// Returns the index of the first entry equal to the text, case included, or -1. With "Red" and
// "Blue" in the list, "Blue" gives 1 and "blue" gives -1 and leaves nothing selected.
int CADialogControls::SelectListString(uint32_t id, const QString& text)
{
    QWidget* w = Control(id);
    if (auto* list = qobject_cast<QComboBox*>(w)) {
        const int index = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        list->setCurrentIndex(index);
        return index;
    }
    if (auto* list = qobject_cast<QListWidget*>(w)) {
        list->clearSelection();
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text() == text) {
                list->setCurrentRow(i);
                return i;
            }
        list->setCurrentRow(-1);
    }
    return -1;
}

QStringList CADialogControls::ListStrings(uint32_t id) const
{
    QStringList strings;
    QWidget* w = Control(id);
    if (auto* list = qobject_cast<QComboBox*>(w))
        for (int i = 0; i < list->count(); ++i)
            strings << list->itemText(i);
    else if (auto* list = qobject_cast<QListWidget*>(w))
        for (int i = 0; i < list->count(); ++i)
            strings << list->item(i)->text();
    return strings;
}

}  // namespace vq::harness
