/*
 * Builds the window, runs the discharge directly in the button's click handler, showing each
 * returned text in turn, and carries the window's placement from one run to the next.
 */
#include "tools/trimpanel/ui/trimpanel_dialog.h"

#include "tools/trimpanel/discharge.h"

#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vq::trimpanel::ui {

TrimpanelDialog::TrimpanelDialog(QWidget* parent) : ServiceDialog("trimpanel", parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menu_bar());
    auto* discharge = new QPushButton("Discharge Media", this);
    auto* quit = new QPushButton("Quit", this);
    discharge->setObjectName("discharge");
    quit->setObjectName("quit");
    discharge->setDefault(true);
    layout->addWidget(discharge);
    layout->addWidget(quit);
    connect(discharge, &QPushButton::clicked, this, [this] {
        for (const auto& t : discharge_media())
            tell(QString::fromStdString(t), true);
    });
    connect(quit, &QPushButton::clicked, this, &TrimpanelDialog::reject);
    Rect r;
    // An empty or inverted rectangle is ignored, leaving the default placement.
    if (read_placement(&r) && r.right > r.left && r.bottom > r.top)
        setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void TrimpanelDialog::on_quit()
{
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    // QRect::right() is left + width - 1, so the edges are computed instead: left 100 and width
    // 400 store 500, which the constructor turns back into 400.
    write_placement({g.left(), g.top(), g.left() + g.width(), g.top() + g.height()});
}

}  // namespace vq::trimpanel::ui
