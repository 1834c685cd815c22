// slicepanel's window: Cut and Collect, Discharge to Online Processor and Close; a line
// under the buttons names the card device the last command went to.
#pragma once

#include "tools/devif/ui/service_dialog.h"

#include <cstdint>

class QLabel;

namespace vq::slicepanel::ui {

class SlicepanelDialog : public devif::ui::ServiceDialog {
    Q_OBJECT
public:
    explicit SlicepanelDialog(QWidget* parent = nullptr);

private:
    void run(uint8_t command);
    QLabel* device_;
};

}  // namespace vq::slicepanel::ui
