// "Email Logs..." from the menu offscreen: the dialog filled in by typing, "Save values on
// exit" ticked, OK or Cancel clicked; the mail taken by the SMTP double.
#include "tools/cardcheck/tests/cardcheck_window.h"

#include "platform/ini.h"
#include "platform/tests/peer_tool.h"
#include "testing/doubles/smtp/smtp_double.h"
#include "tools/cardcheck/log_mail.h"
#include "tools/cardcheck/ui/email_logs_dlg.h"

#include <QCheckBox>
#include <QPlainTextEdit>

namespace vq::cardcheck::test {
namespace {

namespace fs = std::filesystem;
using doubles::test::SmtpDouble;

// Opening the dialog already creates the log archive in the private folder, and both ways out,
// sending and cancelling, must delete it again. The tests find the input fields by numeric object
// names: 1065 recipient, 1066 address, 1067 subject, 1064 message and 1070 the save box.
class EmailLogsWindow : public CardcheckWindow {
protected:
    CEmailLogsDlg* open_dialog()
    {
        click_menu("&Utilities", "", "Email Logs...");
        CEmailLogsDlg* dialog = wait_dialog<CEmailLogsDlg>();
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
    fs::path settings() const { return dir_ / SETTINGS_FILE; }
};

TEST_F(EmailLogsWindow, TheTypedFormIsMailedWithTheLogsAndItsValuesAreKept)
{
    if (!SmtpDouble::available(VQ_PYTHON3))
        VQ_PEER_MISSING("Python's aiosmtpd (python3-aiosmtpd)");
    SmtpDouble server(VQ_PYTHON3, VQ_SMTP_DOUBLE, dir_ / "smtp");
    ASSERT_NE(server.port(), 0);
    // Has to be in the settings file before the mail is sent, or it would not go to the local
    // double, whose port is known only once it runs.
    ASSERT_TRUE(platform::write_private_profile_string(EMAIL_SECTION, "Server", server.url().c_str(), settings()));
    start();

    CEmailLogsDlg* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    // Only Server is stored so far, so the dialog must show the values of a default-constructed
    // MailSettings in the other fields.
    const MailSettings defaults;
    auto* recipient = dialog->findChild<QLineEdit*>("1065");
    auto* address = dialog->findChild<QLineEdit*>("1066");
    auto* subject = dialog->findChild<QLineEdit*>("1067");
    auto* message = dialog->findChild<QPlainTextEdit*>("1064");
    auto* save = dialog->findChild<QCheckBox*>("1070");
    EXPECT_EQ(recipient->text().toStdString(), defaults.recipient);
    EXPECT_EQ(address->text().toStdString(), defaults.address);
    EXPECT_EQ(subject->text().toStdString(), defaults.subject);
    EXPECT_TRUE(message->toPlainText().isEmpty());
    EXPECT_FALSE(save->isChecked());
    EXPECT_TRUE(fs::exists(dir_ / LOG_ARCHIVE_NAME));

    retype(recipient, "Dealer Support");
    retype(address, "SMTP:dealer@example.com");
    retype(subject, "Blank plates on line 2");
    message->setFocus();
    QTest::keyClicks(message, "Plates come out blank.");
    // Clicks near the left edge, on the box itself. The default position is the widget's centre,
    // which can lie outside the sensitive area when the layout makes the check box wider than its
    // label.
    QTest::mouseClick(save, Qt::LeftButton, {}, QPoint(4, save->height() / 2));
    ASSERT_TRUE(save->isChecked());
    click_button(dialog, QDialogButtonBox::Ok);

    // The log line marks the end of the sending; only after it do the checks on the re-enabled
    // window and the deleted archive make sense.
    ASSERT_TRUE(wait_for([&] { return logged("Log files emailed to recipient"); }));
    EXPECT_TRUE(frame_->isEnabled());
    EXPECT_FALSE(fs::exists(dir_ / LOG_ARCHIVE_NAME));
    const fs::path mail = server.wait_message(1);
    ASSERT_FALSE(mail.empty());
    // The address was typed with an "SMTP:" prefix. The envelope and the To header must carry it
    // without the prefix, while the saved setting further down keeps it as typed.
    EXPECT_NE(read_text(server.envelope(1)).find("\"rcpt_tos\": [\"dealer@example.com\"]"), std::string::npos);
    const std::string text = read_text(mail);
    // The headers are matched with their CR LF, so a value with something trailing it would not
    // pass. The file name shows that the archive went along as an attachment.
    for (const char* part : {"Subject: Blank plates on line 2\r\n", "To: \"Dealer Support\" <dealer@example.com>\r\n",
                             "Plates come out blank.", "filename=\"NX5Logs.zip\""})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // Read afresh from the file, so this proves that the ticked box stored the typed values and
    // not just that the dialog held them.
    const MailSettings kept = read_mail_settings(settings());
    EXPECT_EQ(kept.recipient, "Dealer Support");
    EXPECT_EQ(kept.address, "SMTP:dealer@example.com");
    EXPECT_EQ(kept.subject, "Blank plates on line 2");
}

TEST_F(EmailLogsWindow, CancelRemovesTheArchiveAndKeepsNoValues)
{
    start();
    CEmailLogsDlg* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(fs::exists(dir_ / LOG_ARCHIVE_NAME));
    retype(dialog->findChild<QLineEdit*>("1065"), "Somebody Else");
    // The box is ticked and the recipient changed on purpose: Cancel must win over "Save values on
    // exit", so the typed name may not turn up in the settings file.
    dialog->findChild<QCheckBox*>("1070")->setChecked(true);
    click_button(dialog, QDialogButtonBox::Cancel);

    ASSERT_TRUE(wait_for([&] { return logged("User cancelled sending of log files"); }));
    // Cancelling is logged on the warning channel, as its latest entry.
    EXPECT_EQ(texts(frame_->doc(), LOG_WARNING).back(), "User cancelled sending of log files");
    EXPECT_FALSE(fs::exists(dir_ / LOG_ARCHIVE_NAME));
    EXPECT_EQ(platform::profile_string(EMAIL_SECTION, "Recipient", "", settings()), "");
}

}  // namespace
}  // namespace vq::cardcheck::test
