// The real cardcheck, installed in a folder of its own and started offscreen from another
// folder, mails its logs: "Email Logs..." and the dialog's OK worked by the preloaded Qt
// driver, the server the SMTP double.
#include "tools/cardcheck/tests/cardcheck_program.h"

#include "platform/ini.h"
#include "platform/tests/peer_tool.h"
#include "tools/cardcheck/log_mail.h"
#include "tools/cardcheck/tests/mail_peers.h"

namespace vq::cardcheck::test {
namespace {

namespace fs = std::filesystem;
using doubles::test::SmtpDouble;

TEST_F(CardcheckProgram, EmailLogsMailsTheArchiveWithTheProgramsOwnLog)
{
    if (!mail_peers_ready())
        VQ_PEER_MISSING("unzip or Python's aiosmtpd (python3-aiosmtpd)");
    SmtpDouble server(VQ_PYTHON3, VQ_SMTP_DOUBLE, dir_ / "smtp");
    ASSERT_NE(server.port(), 0);
    for (const auto& [key, value] : {std::pair{"Server", server.url()}, std::pair{"Recipient", std::string("Dealer")},
                                     std::pair{"Address", std::string("SMTP:dealer@example.com")}})
        ASSERT_TRUE(platform::write_private_profile_string(EMAIL_SECTION, key, value.c_str(), dir_ / SETTINGS_FILE));
    sim_device("DorvaneScsiPrinter0");
    platform::registry_close_store();
    // Installed in a folder of its own; it runs in the current folder and keeps its log there.
    const fs::path program = dir_ / "bin" / "cardcheck";
    std::error_code ec;
    fs::create_directories(program.parent_path());
    fs::create_hard_link(CARDCHECK, program, ec);
    if (ec)
        fs::copy_file(CARDCHECK, program);
    const char* asan = std::getenv("ASAN_OPTIONS");
    start(program.string(),
          {{"LD_PRELOAD", VQ_QT_DRIVER},
           {"VQ_QT_DRIVER_STEPS", "trigger Email Logs...;ok Email Logs Settings"},
           // The driver comes before the sanitizer's runtime in the load order.
           {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}});

    ASSERT_TRUE(wait_for_line("Log files emailed to recipient")) << read_text(dir_ / LOG_FILE_NAME);
    const fs::path message = server.wait_message(1);
    ASSERT_FALSE(message.empty());
    EXPECT_NE(read_text(server.envelope(1)).find("\"rcpt_tos\": [\"dealer@example.com\"]"), std::string::npos);
    const std::string report = read_mail(message, dir_ / "mail");
    EXPECT_NE(report.find("attachments 1\n"), std::string::npos) << report;
    const std::map<std::string, std::string> entries = read_archive(dir_ / "mail" / "attachment-NX5Logs.zip", dir_ / "unpacked");
    ASSERT_EQ(entries.count(LOG_FILE_NAME), 1u) << report;
    const std::string archived = entries.at(LOG_FILE_NAME);
    EXPECT_NE(archived.find("A DorvaneScsiPrinter was found."), std::string::npos) << archived;
    // The log went on in the same file after it was archived.
    const std::string now = read_text(dir_ / LOG_FILE_NAME);
    EXPECT_EQ(now.substr(0, archived.size()), archived);
    EXPECT_FALSE(fs::exists(dir_ / LOG_ARCHIVE_NAME));
    EXPECT_FALSE(fs::exists(program.parent_path() / LOG_ARCHIVE_NAME));
    EXPECT_FALSE(fs::exists(program.parent_path() / LOG_FILE_NAME));
    EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace vq::cardcheck::test
