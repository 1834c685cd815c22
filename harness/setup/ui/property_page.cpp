/*
 * Makes a page for an index, through an installed factory or else the built-in pages, and gives
 * pages a shared way to turn down a value. A page calls Refuse with a control id; that finds the
 * control, has RefusalText pair its value with the label beside it, shows the message and then
 * moves the focus there.
 */
#include "harness/setup/ui/property_page.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <utility>

#include "harness/setup/ui/builtin_pages.h"
#include "harness/setup/ui/dialog_widgets.h"

namespace vq::harness {

namespace {

// GUI thread only, as the dialog.
PropertyPageFactory installed_factory;

}  // namespace

PropertyPageFactory SetPropertyPageFactory(PropertyPageFactory factory)
{
    // The caller gets the old factory back and can restore it later; an empty function brings the
    // built-in pages back.
    return std::exchange(installed_factory, std::move(factory));
}

CADevPropertyPage* CreatePropertyPage(int page, CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags,
                                      QWidget* parent)
{
    return installed_factory ? installed_factory(page, device, configDB, flags, parent)
                     : CreateBuiltInPage(page, device, configDB, flags, parent);
}

namespace {

QString Cleaned(QString text)
{
    // Strips the mnemonic mark and closing punctuation: "&Units: " ends as "Units". The second
    // trim handles a space before the colon.
    text.remove('&');
    text = text.trimmed();
    while (text.endsWith(':') || text.endsWith('.'))
        text.chop(1);
    return text.trimmed();
}

// The words the operator reads beside a control: its buddy label, else the nearest label on
// its left in the same row, else the nearest one above it.
QString FieldName(const QWidget* page, const QWidget* control)
{
    const QRect place(control->mapTo(page, QPoint(0, 0)), control->size());
    const QLabel* left = nullptr;
    const QLabel* above = nullptr;
    QRect leftRect, aboveRect;
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        // A buddy wins at once, even when the label is hidden, as this test precedes the
        // visibility test.
        if (label->buddy() == control && !Cleaned(label->text()).isEmpty())
            return Cleaned(label->text());
        if (!label->isVisibleTo(page) || Cleaned(label->text()).isEmpty())
            continue;
        const QRect r(label->mapTo(page, QPoint(0, 0)), label->size());
        const int middle = r.center().y();
        // A control at x 100, y 40 to 60, takes a label centred at y 50 that ends at x 95; among
        // several, the largest right edge is nearest.
        if (middle >= place.top() && middle <= place.bottom() && r.right() <= place.left()) {
            if (!left || r.right() > leftRect.right()) {
                left = label;
                leftRect = r;
            }
        } else if (r.bottom() <= place.top() && r.right() >= place.left() && r.left() <= place.right()) {
            if (!above || r.bottom() > aboveRect.bottom()) {
                above = label;
                aboveRect = r;
            }
        }
    }
    if (left)
        return Cleaned(left->text());
    return above ? Cleaned(above->text()) : QString();
}

QString ValueText(const QWidget* control)
{
    if (const auto* edit = qobject_cast<const QLineEdit*>(control))
        return edit->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(control))
        return combo->currentText();
    if (const QLineEdit* inner = control->findChild<QLineEdit*>())
        return inner->text();
    return {};
}

}  // namespace

std::string RefusalText(const QWidget* page, const QWidget* control)
{
    const QString field = FieldName(page, control);
    const QString value = ValueText(control);
    if (field.isEmpty())
        return QString("\"%1\" is not a valid value.").arg(value).toStdString();
    // Both arguments go in with one call, so a "%1" typed by the operator is not replaced in turn.
    return QString("\"%1\" is not a valid value for \"%2\".").arg(value, field).toStdString();
}

int CADevPropertyPage::Refuse(int id)
{
    // Controls are looked up by object name, which must be the id in decimal.
    QWidget* control = findChild<QWidget*>(QString::number(id));
    if (!control)
        return 0;
    // The operator is told which field holds what, then taken there.
    show_setup_error(this, RefusalText(this, control));
    window()->activateWindow();
    control->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->selectAll();
    else if (auto* combo = qobject_cast<QComboBox*>(control); combo && combo->lineEdit())
        combo->lineEdit()->selectAll();
    return 0;
}

void CADevPropertyPage::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    // Accepting keeps the key from travelling up to the dialog, where QDialog would act on it.
    case Qt::Key_Escape: event->accept(); return;
    default: QWidget::keyPressEvent(event);
    }
}

}  // namespace vq::harness
