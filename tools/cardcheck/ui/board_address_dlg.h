// CBoardAddressDlg "Edit installed NX5 Interface Boards": the I/O bases of cards A-D in four
// editable lists (object names "1045" A, "1046" B, "1048" C, "1047" D). OK is refused while a
// text is wrong; the faults go to the log.
#pragma once

#include "tools/cardcheck/card_diag_doc.h"

#include <QComboBox>
#include <QDialog>
#include <array>
#include <cstdint>

namespace vq::cardcheck::ui {

class CBoardAddressDlg : public QDialog {
    Q_OBJECT

public:
    CBoardAddressDlg(CCardDiagDoc& doc, const std::array<uint16_t, 4>& bases, QWidget* parent = nullptr);
    const std::array<uint16_t, 4>& bases() const { return bases_; }
    QComboBox* card(int n) const { return cards_[static_cast<size_t>(n)]; }

    void accept() override;

private:
    CCardDiagDoc& doc_;
    std::array<QComboBox*, 4> cards_{};
    std::array<uint16_t, 4> bases_{};
};

}  // namespace vq::cardcheck::ui
