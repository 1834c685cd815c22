// "Email Logs...": the tool's and the RIP's logs gathered into "NX5Logs.zip" beside the
// program, then mailed to the dealer over SMTP with the archive attached. The mail settings
// are the "Email" section of "dorvane33.ini"; the archive stays only when a send failed, so
// that it can go by another route.
#pragma once

#include "tools/cardcheck/card_diag_doc.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vq::cardcheck {

inline constexpr const char* LOG_ARCHIVE_NAME = "NX5Logs.zip";
inline constexpr const char* EMAIL_SECTION = "Email";
// Where the RIP is installed (HKLM); its logs are in the "SW" folder below.
inline constexpr const char* RIP_INSTALL_KEY = "SOFTWARE\\Dorvane, Inc.\\Pelorin";
inline constexpr const char* RIP_FOLDER_VALUE = "TargetDir";
inline constexpr const char* SUPPORT_ADDRESS = "support@dorvane.example";
// The machine's own mail system.
inline constexpr const char* DEFAULT_MAIL_SERVER = "smtp://localhost";
// Longer texts are cut before they go into the message.
inline constexpr size_t MAIL_FIELD_MAX = 517;

struct MailSettings {
    std::string recipient = SUPPORT_ADDRESS;
    std::string address = std::string("SMTP:").append(SUPPORT_ADDRESS);
    std::string subject = "cardchecks and RIP log files";
    std::string server = DEFAULT_MAIL_SERVER;
};

// The "Email" keys; a value of 259 characters or more is not used (the default stands).
MailSettings read_mail_settings(const std::filesystem::path& file);
// "Recipient", "Address" and "Subject" (the server is only ever set by hand). False with
// errno's reason.
bool write_mail_settings(const std::filesystem::path& file, const MailSettings& settings, std::string* error);

// Builds the archive in `program_folder`: the folder's "*.log" (the document's own log
// closed meanwhile), the RIP's "SW" logs and "LOGFILE"; every failure logged. The archive's
// full path, or nothing when it could not be made.
std::optional<std::filesystem::path> collect_logs(CCardDiagDoc& doc, const std::filesystem::path& program_folder);

struct MailMessage {
    std::string recipient;  // the recipient's name; may be empty
    std::string address;    // "SMTP:" in front is taken off
    std::string subject;
    std::string text;
    std::filesystem::path attachment;  // none when empty
};

// "user@host" of the running process.
std::string mail_sender();
// Sends through `server` (smtp:// or smtps:// URL). False with the reason when the server
// refused or the transfer failed.
bool send_mail(const std::string& server, const MailMessage& message, std::string* error);

// What the dialog gave on OK.
struct EmailForm {
    std::string recipient, address, subject, message;
    bool save_values = false;
};

// After the dialog (`form` empty for Cancel): sends, logs the outcome, saves the values
// when asked to and removes the archive unless the send failed. True when sent.
bool finish_log_mail(CCardDiagDoc& doc, const std::filesystem::path& archive, const std::optional<EmailForm>& form,
                     const std::filesystem::path& settings_file);

}  // namespace vq::cardcheck
