// "Email Logs Settings": recipient, mail address, subject and message of the logs' mail,
// with "Save values on exit" (object names "1065", "1066", "1067", "1064", "1070").
#pragma once

#include "tools/cardcheck/log_mail.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace vq::cardcheck::ui {

class CEmailLogsDlg : public QDialog {
    Q_OBJECT

public:
    explicit CEmailLogsDlg(const MailSettings& settings, QWidget* parent = nullptr);
    EmailForm form() const;

private:
    QLineEdit* recipient_;
    QLineEdit* address_;
    QLineEdit* subject_;
    QPlainTextEdit* message_;
    QCheckBox* save_;
};

}  // namespace vq::cardcheck::ui
