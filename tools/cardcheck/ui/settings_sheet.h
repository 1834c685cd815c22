// The settings sheet "Dorvane33 .ini Settings": the general page, the SCSI page and the card
// driver's debug flags. Its controls carry their dialog ids as object names ("1000", ...).
#pragma once

#include "tools/cardcheck/card_settings.h"

#include <QCheckBox>
#include <QDialog>
#include <QSpinBox>
#include <array>

class QTabWidget;

namespace vq::cardcheck::ui {

class CSettingsSheet : public QDialog {
    Q_OBJECT

public:
    CSettingsSheet(const CardSettings& settings, QWidget* parent = nullptr);
    // On OK: the settings as the pages hold them.
    CardSettings result(const CardSettings& before) const;
    QTabWidget* pages() const { return pages_; }

    void done(int r) override;

private:
    QSpinBox* spin(QWidget* page, const char* id, int low, int high, int value);
    QCheckBox* check(QWidget* page, const char* id, const char* text, bool on);

    QTabWidget* pages_ = nullptr;
    QSpinBox *level_, *scsi_log_, *blocks_, *block_size_, *fast_max_, *slow_max_, *fudge_, *fast_off_, *slow_off_;
    QCheckBox *right_, *bottom_, *clipping_, *log_to_disk_;
    std::array<QCheckBox*, 16> flags_{};
    bool flags_written_ = false;
};

}  // namespace vq::cardcheck::ui
