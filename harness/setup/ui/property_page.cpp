#include "harness/setup/ui/property_page.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <utility>

#include "harness/setup/ui/builtin_pages.h"

namespace vq::harness {

namespace {

// GUI thread only, as the dialog.
PropertyPageFactory installed;

}  // namespace

PropertyPageFactory SetPropertyPageFactory(PropertyPageFactory factory)
{
    return std::exchange(installed, std::move(factory));
}

CADevPropertyPage* CreatePropertyPage(int page, CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags,
                                      QWidget* parent)
{
    return installed ? installed(page, device, configDB, flags, parent)
                     : CreateBuiltInPage(page, device, configDB, flags, parent);
}

int CADevPropertyPage::Refuse(int id)
{
    QWidget* control = findChild<QWidget*>(QString::number(id));
    if (!control)
        return 0;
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
    case Qt::Key_Escape: event->accept(); return;
    default: QWidget::keyPressEvent(event);
    }
}

}  // namespace vq::harness
