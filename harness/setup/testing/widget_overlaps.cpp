#include "widget_overlaps.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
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

bool framed_by(const QWidget* control, const QWidget* group)
{
    return qobject_cast<const QGroupBox*>(group) && !qobject_cast<const QGroupBox*>(control) &&
           group->geometry().contains(control->geometry());
}

}  // namespace

std::vector<std::string> overlapping_controls(const QWidget* window)
{
    std::vector<const QWidget*> shown;
    for (const QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisibleTo(window) && !child->isWindow())
            shown.push_back(child);
    std::vector<std::string> pairs;
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j)
            if (shown[i]->geometry().intersects(shown[j]->geometry()) && !framed_by(shown[i], shown[j]) &&
                !framed_by(shown[j], shown[i]))
                pairs.push_back(describe(shown[i]) + " over " + describe(shown[j]));
    return pairs;
}

}  // namespace vq::widget_test
