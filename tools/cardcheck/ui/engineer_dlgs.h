// The engineer's lock (dialog "Please enter the engineer's password") and the colours dialog
// "Engineer's Diagnostics" behind it: six values 0-255 (object names "1037".."1042").
#pragma once

#include "tools/cardcheck/card_settings.h"

#include <QDialog>
#include <QLineEdit>
#include <QSpinBox>
#include <array>

namespace vq::cardcheck::ui {

class CEngineerPasswordDlg : public QDialog {
    Q_OBJECT

public:
    explicit CEngineerPasswordDlg(QWidget* parent = nullptr);
    QString text() const { return edit_->text(); }
    QLineEdit* edit() const { return edit_; }

private:
    QLineEdit* edit_;
};

class CEngineerColoursDlg : public QDialog {
    Q_OBJECT

public:
    CEngineerColoursDlg(const CardSettings& settings, QWidget* parent = nullptr);
    // The six colours stored into `settings`.
    void store(CardSettings* settings) const;

private:
    std::array<QSpinBox*, 6> values_{};
};

}  // namespace vq::cardcheck::ui
