/*
 * Joins the pages to one Apply button. A page marked dirty emits modified, on which the sheet
 * looks at all pages again; a page marked clean emits nothing, so ApplyAll refreshes the button
 * itself.
 */
#include "tintscope/ui/property_sheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "tintscope/ui/ui_text.h"

namespace vq::tintscope {

void ScopePage::SetDirty(bool dirty)
{
    dirty_ = dirty;
    if (dirty)
        Q_EMIT modified();
}

// The tab label is the page's window title, which must therefore be set before. addTab makes the
// page a child of the tab widget, which then owns it.
PropertySheet::PropertySheet(const std::vector<ScopePage*>& pages, QWidget* parent)
    : QDialog(parent), pages_(pages)
{
    setObjectName("PropertySheet");
    setWindowTitle(UiText(IDS_PROPERTIES_TITLE));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    for (ScopePage* page : pages_) {
        tabs_->addTab(page, page->windowTitle());
        connect(page, &ScopePage::modified, this, &PropertySheet::UpdateApply);
    }
    layout->addWidget(tabs_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    apply_ = buttons->addButton(UiText(IDS_APPLY), QDialogButtonBox::ApplyRole);
    apply_->setObjectName("Apply");
    connect(buttons, &QDialogButtonBox::accepted, this, &PropertySheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PropertySheet::reject);
    connect(apply_, &QPushButton::clicked, this, [this] { ApplyAll(); });
    layout->addWidget(buttons);
    UpdateApply();
}

bool PropertySheet::ApplyAll()
{
    for (ScopePage* page : pages_) {
        // Clean pages are skipped. The first refusal stops the loop: pages before it stay applied,
        // later ones are not tried.
        if (page->IsDirty() && !page->Apply()) {
            tabs_->setCurrentWidget(page);
            UpdateApply();
            return false;
        }
    }
    UpdateApply();
    return true;
}

void PropertySheet::accept()
{
    if (ApplyAll())
        QDialog::accept();
}

void PropertySheet::UpdateApply()
{
    bool dirty = false;
    for (const ScopePage* page : pages_)
        dirty = dirty || page->IsDirty();
    apply_->setEnabled(dirty);
}

}  // namespace vq::tintscope
