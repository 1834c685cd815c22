// drumwatch's window: Flush Drum, Check Remaining Media and Close.
#pragma once

#include "tools/devif/ui/service_dialog.h"

#include <string>
#include <vector>

namespace vq::drumwatch::ui {

class DrumwatchDialog : public devif::ui::ServiceDialog {
    Q_OBJECT
public:
    explicit DrumwatchDialog(QWidget* parent = nullptr);

private:
    void show_all(const std::vector<std::string>& texts);
};

}  // namespace vq::drumwatch::ui
