/*
 * Lets the user edit four board addresses as text and takes them over only when all four can be
 * parsed. The constructor fills the lists from the given bases. OK leads to accept(), which parses
 * into a local array, logs each fault and keeps the dialog open, or stores the result and closes.
 * After Cancel, bases() still returns the values passed in.
 */
#include "tools/cardcheck/ui/board_address_dlg.h"

#include "tools/cardcheck/board_addresses.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace vq::cardcheck::ui {

CBoardAddressDlg::CBoardAddressDlg(CCardDiagDoc& doc, const std::array<uint16_t, 4>& bases, QWidget* parent)
    : QDialog(parent), doc_(doc), bases_(bases)
{
    setWindowTitle("Edit installed NX5 Interface Boards");
    auto* form = new QFormLayout;
    const char* ids[4] = {"1045", "1046", "1048", "1047"};
    for (size_t n = 0; n < 4; ++n) {
        auto* box = new QComboBox(this);
        box->setObjectName(ids[n]);
        box->setEditable(true);
        box->lineEdit()->setMaxLength(32);
        box->addItems({"0x280", "0x288", "0x290", "0x298", "0x300", "0x308", "0x310", "0x318", NOT_INSTALLED});
        // The list is editable, so a base that is not among the offered items is still shown.
        box->setCurrentText(QString::fromStdString(base_text(bases[n])));
        form->addRow(QString("Card %1:").arg(QChar('A' + static_cast<int>(n))), box);
        cards_[n] = box;
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so this connection reaches the override below with its check.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void CBoardAddressDlg::accept()
{
    std::array<std::string, 4> texts;
    for (size_t n = 0; n < 4; ++n)
        texts[n] = cards_[n]->currentText().toStdString();
    std::array<uint16_t, 4> bases{};
    std::vector<std::string> errors;
    if (!parse_board_addresses(texts, &bases, &errors)) {
        for (const std::string& e : errors)
            doc_.LogOnChannel(LOG_ERROR, e);
        return;  // shown again with the texts as entered
    }
    // Stored before the dialog closes, so that a caller woken by the accepted result reads the new
    // bases.
    bases_ = bases;
    QDialog::accept();
}

}  // namespace vq::cardcheck::ui
