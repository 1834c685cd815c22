/*
 * Measures a window's child widgets as they stand and reports, in readable strings, texts wider
 * than the control showing them and sibling controls whose rectangles intersect. clipped_texts
 * walks the visible descendants and lets text_room work out the needed and the available pixels;
 * overlapping_controls compares direct children pairwise and lets framed_by excuse a control
 * inside its group box. The figures come from the current geometry, so the window must be laid out
 * before either is called.
 */
#include "widget_overlaps.h"

#include <algorithm>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWidget>

namespace vq::widget_test {

namespace {

std::string describe(const QWidget* widget)
{
    QString name = widget->objectName();
    if (name.isEmpty()) {
        name = QString::fromLatin1(widget->metaObject()->className());
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            name += " \"" + label->text() + "\"";
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            name += " \"" + button->text() + "\"";
        else if (const auto* group = qobject_cast<const QGroupBox*>(widget))
            name += " \"" + group->title() + "\"";
    }
    const QRect r = widget->geometry();
    return QString("%1 (%2,%3 %4x%5)").arg(name).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// One pixel outside the box and the control counts as overlapping again; a group box inside
// another is not excused. Both rectangles must share one parent's coordinates, as those of
// siblings do.
bool framed_by(const QWidget* control, const QWidget* group)
{
    return qobject_cast<const QGroupBox*>(group) && !qobject_cast<const QGroupBox*>(control) &&
           group->geometry().contains(control->geometry());
}

// The text as drawn: without its mnemonic marks.
QString shown_text(QString text)
{
    // Double ampersands are parked as character 1 before the single marks go, or they would be
    // lost too: "R&&D &Lab" ends as "R&D Lab".
    return text.replace("&&", "\x01").remove('&').replace('\x01', '&');
}

// The room a control leaves its text, and the width the text takes in the control's font;
// false for a control whose text is not one cut line.
bool text_room(const QWidget* control, QString& text, int& needed, int& room)
{
    const QFontMetrics metrics(control->font());
    const QStyle* style = control->style();
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        if (label->wordWrap() || label->textFormat() == Qt::RichText || label->text().contains('\n'))
            return false;
        // Qt treats an ampersand as a mnemonic in a label only when the label has a buddy;
        // otherwise it is drawn and takes width.
        text = label->buddy() ? shown_text(label->text()) : label->text();
        needed = metrics.horizontalAdvance(text);
        // A negative indent leaves the choice to Qt and is counted as 0, so that it cannot add
        // room.
        room = label->contentsRect().width() - 2 * std::max(0, label->margin()) - std::max(0, label->indent());
        return true;
    }
    if (const auto* button = qobject_cast<const QPushButton*>(control)) {
        text = shown_text(button->text());
        needed = metrics.horizontalAdvance(text);
        room = button->width() - 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) / 2 +
                                      style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button));
        return true;
    }
    if (qobject_cast<const QCheckBox*>(control) || qobject_cast<const QRadioButton*>(control)) {
        const auto* button = static_cast<const QAbstractButton*>(control);
        text = shown_text(button->text());
        // The hint covers the indicator and its gap as well as the text, so it is held against the
        // whole width of the control.
        needed = button->sizeHint().width();
        room = button->width();
        return !text.isEmpty();
    }
    if (const auto* list = qobject_cast<const QComboBox*>(control)) {
        QStyleOptionComboBox option;
        // The style derives the edit field from the option's rectangle, which is empty until
        // initFrom fills it.
        option.initFrom(list);
        option.editable = list->isEditable();
        const QRect field = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
        needed = 0;
        for (int i = 0; i < list->count(); ++i)
            if (const int width = metrics.horizontalAdvance(list->itemText(i)); width > needed) {
                needed = width;
                text = list->itemText(i);
            }
        room = field.width();
        return list->count() > 0;
    }
    return false;
}

}  // namespace

std::vector<std::string> clipped_texts(const QWidget* window)
{
    std::vector<std::string> texts;
    for (const QWidget* control : window->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the control would show along with the window, so the window
        // itself may still be hidden.
        if (!control->isVisibleTo(window) || control->isWindow())
            continue;
        QString text;
        int needed = 0, room = 0;
        if (text_room(control, text, needed, room) && !text.isEmpty() && needed > room)
            texts.push_back(QString("\"%1\" in %2: %3 of %4 pixels")
                                .arg(text, QString::fromStdString(describe(control)))
                                .arg(needed)
                                .arg(room)
                                .toStdString());
    }
    return texts;
}

std::vector<std::string> overlapping_controls(const QWidget* window)
{
    std::vector<const QWidget*> shown;
    for (const QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisibleTo(window) && !child->isWindow())
            shown.push_back(child);
    std::vector<std::string> pairs;
    // Starting j after i reports a pair once and keeps a control from being compared with itself.
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j)
            if (shown[i]->geometry().intersects(shown[j]->geometry()) && !framed_by(shown[i], shown[j]) &&
                !framed_by(shown[j], shown[i]))
                pairs.push_back(describe(shown[i]) + " over " + describe(shown[j]));
    return pairs;
}

}  // namespace vq::widget_test
