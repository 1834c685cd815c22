/*
 * Stacks three buttons under the menu bar and ties two of them to the drum operations. Each
 * operation runs inside its click handler, so its texts are shown one after another only once it
 * has returned.
 */
#include "tools/drumwatch/ui/drumwatch_dialog.h"

#include "tools/drumwatch/drum_service.h"

#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vq::drumwatch::ui {

DrumwatchDialog::DrumwatchDialog(QWidget* parent) : ServiceDialog("drumwatch", parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menu_bar());
    auto* flush = new QPushButton("Flush Drum", this);
    auto* remaining = new QPushButton("Check Remaining Media", this);
    auto* close = new QPushButton("Close", this);
    flush->setObjectName("flush");
    remaining->setObjectName("remaining");
    close->setObjectName("close");
    // Enter presses Flush Drum unless another push button has the focus.
    flush->setDefault(true);
    for (auto* b : {flush, remaining, close})
        layout->addWidget(b);
    connect(flush, &QPushButton::clicked, this, [this] { show_all(flush_drum()); });
    connect(remaining, &QPushButton::clicked, this, [this] { show_all(check_remaining_media()); });
    connect(close, &QPushButton::clicked, this, &DrumwatchDialog::reject);
}

void DrumwatchDialog::show_all(const std::vector<std::string>& texts)
{
    for (const auto& t : texts)
        tell(QString::fromStdString(t));
}

}  // namespace vq::drumwatch::ui
