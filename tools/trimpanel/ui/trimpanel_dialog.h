// trimpanel's window: Discharge Media and Quit; its rectangle kept in the registry.
#pragma once

#include "tools/devif/ui/service_dialog.h"

namespace vq::trimpanel::ui {

class TrimpanelDialog : public devif::ui::ServiceDialog {
    Q_OBJECT
public:
    explicit TrimpanelDialog(QWidget* parent = nullptr);

protected:
    void on_quit() override;
};

}  // namespace vq::trimpanel::ui
