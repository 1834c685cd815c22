// The settings sheet "Dorvane33 .ini Settings": the general page (dialog 102) and the SCSI
// page (dialog 106). Its controls carry their dialog ids as object names ("1000", ...).
#pragma once

#include "tools/enginedoctor/engine_settings.h"

#include <QCheckBox>
#include <QDialog>
#include <QSpinBox>

class QTabWidget;

namespace vq::enginedoctor::ui {

class CEngineSettingsSheet : public QDialog {
public:
    CEngineSettingsSheet(const EngineSettings& settings, QWidget* parent = nullptr);
    // On OK: the settings as the pages hold them; only bits 0-3 of the debug word change.
    EngineSettings result(const EngineSettings& before) const;
    QTabWidget* pages() const { return pages_; }

private:
    QTabWidget* pages_ = nullptr;
    QSpinBox *level_, *scsi_log_, *blocks_, *block_size_;
    QCheckBox *right_, *bottom_, *burnout_, *clipping_;
};

}  // namespace vq::enginedoctor::ui
