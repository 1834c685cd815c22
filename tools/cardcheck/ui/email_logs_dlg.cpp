/*
 * Collects the details for mailing the logs and returns them as one form. The constructor fills
 * recipient, address and subject from the given settings, while the message starts empty and the
 * save box unticked. Nothing is checked or stored here: OK and Cancel just close the dialog, and
 * the caller reads form() and acts on it.
 */
#include "tools/cardcheck/ui/email_logs_dlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vq::cardcheck::ui {

// The settings are only read during construction, so edits never flow back into them. The widgets
// belong to the dialog and go with it.
CEmailLogsDlg::CEmailLogsDlg(const MailSettings& s, QWidget* parent)
    : QDialog(parent),
      recipient_(new QLineEdit(QString::fromStdString(s.recipient), this)),
      address_(new QLineEdit(QString::fromStdString(s.address), this)),
      subject_(new QLineEdit(QString::fromStdString(s.subject), this)),
      message_(new QPlainTextEdit(this)),
      save_(new QCheckBox("Save values on exit", this))
{
    setWindowTitle("Email Logs Settings");
    recipient_->setObjectName("1065");
    address_->setObjectName("1066");
    subject_->setObjectName("1067");
    message_->setObjectName("1064");
    save_->setObjectName("1070");
    auto* text = new QLabel("You are submitting log files to your dealer to assist with a support issue you are "
                            "experiencing. Please fill in the details below to ensure that the files are sent to "
                            "the appropriate person.",
                            this);
    text->setWordWrap(true);
    auto* form = new QFormLayout;
    form->addRow("Recipient:", recipient_);
    form->addRow("Address:", address_);
    form->addRow("Subject:", subject_);
    form->addRow("Message:", message_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(form);
    layout->addWidget(save_);
    layout->addWidget(buttons);
}

EmailForm CEmailLogsDlg::form() const
{
    // The values are matched to EmailForm by position, so the order here has to follow its
    // members. The message keeps its line breaks as newline characters.
    return {recipient_->text().toStdString(), address_->text().toStdString(), subject_->text().toStdString(),
            message_->toPlainText().toStdString(), save_->isChecked()};
}

}  // namespace vq::cardcheck::ui
