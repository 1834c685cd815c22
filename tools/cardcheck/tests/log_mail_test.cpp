// "Email Logs...": the archive read back by unzip and Python's zipfile, the mail sent to the
// SMTP double and read back by Python's email package, and what stays behind when the
// mail cannot go.
#include "tools/cardcheck/tests/cardcheck_fixture.h"

#include "platform/ini.h"
#include "platform/tests/peer_tool.h"
#include "tools/cardcheck/tests/mail_peers.h"
#include "tools/cardcheck/log_mail.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace vq::cardcheck::test {
namespace {

namespace fs = std::filesystem;
using doubles::test::SmtpDouble;

// A loopback port nothing listens on.
int closed_port()
{
    // The port in the address stays 0, so bind lets the system pick a free one and getsockname
    // reads back which. listen is never called, and the socket is closed before the number is
    // returned.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the room available and writes back the length used, so it must be
    // set beforehand.
    socklen_t size = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(s);
    // The address holds the port in network byte order, while the URL built from it needs the
    // plain number.
    return ntohs(address.sin_port);
}

// Gives each test a program folder and a document that writes its own log there. Tests lay out
// further log files, call collect_logs, and read the archive back with an outside tool. A test
// that needs the tool's log elsewhere replaces doc_, which also closes the first log.
class LogMail : public CardcheckFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the program folder is made under its dir_.
        CardcheckFixture::SetUp();
        program_ = dir_ / "bin";
        fs::create_directories(program_);
        doc_ = std::make_unique<CCardDiagDoc>(program_);
        // Leaves something in the tool's own log, so tests can tell its contents from an empty
        // file.
        doc_->LogOnChannel(LOG_PLAIN, "cardcheck - version 1.0.0.0\r\nFound 1 NX5 Boards\r\n");
    }
    void TearDown() override
    {
        // The document holds its log file open under dir_, so it goes before the base fixture is
        // torn down.
        doc_.reset();
        CardcheckFixture::TearDown();
    }

    // Missing parent folders are made on the way, so a test can name a nested path directly. The
    // stream is a temporary, so the file is closed and complete when this returns.
    static void write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // The test:: prefix is needed because this member hides the free function of the same name.
    // `unzip_exit` is the exit code expected from unzip, which is not 0 for an empty archive.
    std::map<std::string, std::string> read_archive(const fs::path& archive, int unzip_exit = 0)
    {
        return test::read_archive(archive, dir_ / "unpacked", unzip_exit);
    }
    std::vector<std::string> channel(int which) { return texts(*doc_, which); }
    fs::path settings() const { return dir_ / SETTINGS_FILE; }

    fs::path program_;
    std::unique_ptr<CCardDiagDoc> doc_;
};

// Covers which files are picked up, that their contents survive, and that the tool can go on
// logging afterwards. The comparison is of the whole map, so a file too many fails as well as one
// missing.
TEST_F(LogMail, TheArchiveHoldsTheProgramsLogsAndTheRipsAndTheOwnLogGoesOn)
{
    if (!mail_peers_ready())
        VQ_PEER_MISSING("unzip or Python's aiosmtpd (python3-aiosmtpd)");
    const fs::path rip = dir_ / "Pelorin";
    set_string(RIP_INSTALL_KEY, RIP_FOLDER_VALUE, rip.string());
    // Each entry stands for a rule: the extension matches in either case, an empty file still goes
    // in, and LOGFILE in SW counts without an extension. The 70003-byte file ends in its own
    // marker, so a cut copy would show.
    const std::map<fs::path, std::string> wanted = {
        {program_ / "plugin.log", "plug-in started\r\n"},
        {program_ / "Upper.LOG", std::string(70000, 'x') + "end"},
        {program_ / "empty.log", ""},
        {rip / "SW" / "rip.log", "interpreter ready\n"},
        {rip / "SW" / "LOGFILE", "queue opened\n"},
    };
    for (const auto& [path, text] : wanted)
        write(path, text);
    // Near misses: another extension, the bare name "log", a log beside SW instead of in it, and
    // LOGFILE with an extension added.
    for (const fs::path& ignored : {program_ / "notes.txt", program_ / "log", rip / "top.log", rip / "SW" / "LOGFILE.txt"})
        write(ignored, "not a log");
    // A folder whose name looks like a log must be left out too.
    fs::create_directories(program_ / "folder.log");
    // Taken before collecting, because the archive is expected to hold the log exactly as it stood
    // at this moment.
    const std::string own_before = read_text(program_ / LOG_FILE_NAME);
    ASSERT_FALSE(own_before.empty());

    const std::optional<fs::path> archive = collect_logs(*doc_, program_);
    ASSERT_TRUE(archive);
    EXPECT_EQ(*archive, program_ / LOG_ARCHIVE_NAME);
    doc_->LogOnChannel(LOG_PLAIN, "after the archive\r\n");

    std::map<std::string, std::string> expected = {{LOG_FILE_NAME, own_before}};
    // Entries carry the bare file name, so the names in `wanted` have to differ even across
    // folders.
    for (const auto& [path, text] : wanted)
        expected[path.filename().string()] = text;
    EXPECT_EQ(read_archive(*archive), expected);
    EXPECT_TRUE(channel(LOG_ERROR).empty());
    // Reopened for appending: what was there stays, new lines follow.
    const std::string own_after = read_text(program_ / LOG_FILE_NAME);
    // The old text must still be the start of the file; a log reopened by emptying it would fail
    // here.
    EXPECT_EQ(own_after.substr(0, own_before.size()), own_before);
    EXPECT_NE(own_after.find("after the archive"), std::string::npos);
}

// Started from another folder, the tool writes its log there: that log goes in, not an
// older one of the program folder.
TEST_F(LogMail, TheOwnLogGoesInFromWhereItIsWritten)
{
    if (!mail_peers_ready())
        VQ_PEER_MISSING("unzip or Python's aiosmtpd (python3-aiosmtpd)");
    const fs::path elsewhere = dir_ / "work";
    fs::create_directories(elsewhere);
    // The assignment destroys the first document and so closes its log in the program folder. The
    // write below can then put an older log in its place.
    doc_ = std::make_unique<CCardDiagDoc>(elsewhere);
    doc_->LogLine("written where the tool runs\r\n");
    write(program_ / LOG_FILE_NAME, "an older run's log\r\n");
    write(program_ / "plugin.log", "plug-in started\r\n");
    const std::optional<fs::path> archive = collect_logs(*doc_, program_);
    ASSERT_TRUE(archive);
    const auto entries = read_archive(*archive);
    ASSERT_EQ(entries.count(LOG_FILE_NAME), 1u);
    // Both folders hold a file of this name and the archive has room for one, so the text shows
    // which was taken.
    EXPECT_NE(entries.at(LOG_FILE_NAME).find("written where the tool runs"), std::string::npos);
    EXPECT_EQ(entries.at("plugin.log"), "plug-in started\r\n");
}

// The two ways of not finding the RIP's folder differ in their first error line only. Either way
// the archive is still made from the program's logs.
TEST_F(LogMail, WithoutTheRipsFolderOnlyTheProgramsLogsGoInWithTheWarning)
{
    if (!mail_peers_ready())
        VQ_PEER_MISSING("unzip or Python's aiosmtpd (python3-aiosmtpd)");
    const struct {
        const char* name;
        bool key;
        const char* first;
    } cases[] = {
        {"no key", false, "Error opening key(RIP_INSTALL) 0x2"},
        {"no value", true, "Error retrieving key(TargetDir) ox2"},
    };
    write(program_ / "plugin.log", "plug-in started\r\n");
    // The order of the cases matters: the second creates the key, and the first needs it not to
    // exist.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the entries of the case before, since the error channel is compared as a whole.
        doc_->clear();
        // Sets some other value, so the key can be opened but holds no TargetDir.
        if (c.key)
            set_string(RIP_INSTALL_KEY, "Version", "9.1");
        const std::optional<fs::path> archive = collect_logs(*doc_, program_);
        ASSERT_TRUE(archive);
        const std::vector<std::string> expected = {c.first,
                                                   "Failed to get RIP Location - not adding RIP logs to zip file."};
        EXPECT_EQ(channel(LOG_ERROR), expected);
        for (const LogEntry& e : doc_->entries())
            EXPECT_EQ(e.line, 118);
        std::vector<std::string> names;
        for (const auto& [name, text] : read_archive(*archive))
            names.push_back(name);
        // The entries come from a map, so the names are sorted whatever their order in the
        // archive. The archive left by the first case is in the folder during the second and must
        // not appear.
        EXPECT_EQ(names, (std::vector<std::string>{LOG_FILE_NAME, "plugin.log"}));
    }
}

// Two folders each hold a plugin.log. The program's goes in first and keeps the name, the RIP's is
// reported with its full path, and the archive still counts as made.
TEST_F(LogMail, AFileThatCannotGoInIsReportedOnceTheArchiveIsDone)
{
    if (!mail_peers_ready())
        VQ_PEER_MISSING("unzip or Python's aiosmtpd (python3-aiosmtpd)");
    const fs::path rip = dir_ / "Pelorin";
    set_string(RIP_INSTALL_KEY, RIP_FOLDER_VALUE, rip.string());
    write(program_ / "plugin.log", "the program's\r\n");
    write(rip / "SW" / "plugin.log", "the RIP's\r\n");

    const std::optional<fs::path> archive = collect_logs(*doc_, program_);
    ASSERT_TRUE(archive);
    // Entries go by bare name, so the second of a name is refused (ZIP_ER_EXISTS).
    const std::string line =
        "Failed to add file <plugin.log>[" + (rip / "SW" / "plugin.log").string() + "] to zip file, error 10";
    EXPECT_EQ(channel(LOG_ERROR), std::vector<std::string>{line});
    // The report is the last entry of the whole log, not just of its channel.
    EXPECT_EQ(doc_->entries().back().text, line);
    EXPECT_EQ(doc_->entries().back().line, 118);
    EXPECT_EQ(read_archive(*archive).at("plugin.log"), "the program's\r\n");
}

// The folder "gone" is never created, so the archive has nowhere to go. The document logs to dir_
// instead, which keeps its own file out of the failure.
TEST_F(LogMail, AnArchiveThatCannotBeWrittenIsReportedAndLeavesNothing)
{
    doc_ = std::make_unique<CCardDiagDoc>(dir_);
    const fs::path missing = dir_ / "gone";
    EXPECT_FALSE(collect_logs(*doc_, missing));
    // The RIP key is not set here either, and the errors about it are on the same channel, so only
    // the last line is compared.
    EXPECT_EQ(channel(LOG_ERROR).back(), "Failed to create zip file.");
    EXPECT_FALSE(fs::exists(missing / LOG_ARCHIVE_NAME));
    // The tool's log must be open again after a failure as well, or later lines would miss the
    // file.
    EXPECT_TRUE(doc_->log_file_open());
}

TEST_F(LogMail, AFolderWithoutLogsGivesAnEmptyArchive)
{
    if (!mail_peers_ready())
        VQ_PEER_MISSING("unzip or Python's aiosmtpd (python3-aiosmtpd)");
    // Moving the document to dir_ closes the log in the program folder and creates one here. Both
    // files are then removed, this one while the document still has it open.
    doc_ = std::make_unique<CCardDiagDoc>(dir_);
    // Not even the tool's own log, wherever it is written.
    fs::remove(program_ / LOG_FILE_NAME);
    fs::remove(dir_ / LOG_FILE_NAME);
    const std::optional<fs::path> archive = collect_logs(*doc_, program_);
    ASSERT_TRUE(archive);
    // unzip ends with 1, its code for a warning, when an archive has no entries, so that is the
    // code expected here.
    EXPECT_TRUE(read_archive(*archive, 1).empty());
}

// A value of 258 characters is read back whole. One of 259 gives the default, and so does one of
// 263: a value that is too long is never used in a shortened form.
TEST_F(LogMail, TheEmailKeysHaveDefaultsAndAValueThatFillsTheBufferIsNotUsed)
{
    const MailSettings defaults;
    // No settings file has been written yet, so this also covers reading from a missing one.
    EXPECT_EQ(read_mail_settings(settings()).subject, "cardchecks and RIP log files");
    EXPECT_EQ(defaults.address, "SMTP:" + defaults.recipient);
    EXPECT_EQ(defaults.server, "smtp://localhost");

    const std::string long258(258, 'r'), long259(259, 'r');
    const struct {
        const char* key;
        std::string value;
        // Names the member that the row's key should fill, so one loop can check different fields.
        std::string MailSettings::*field;
        std::string expected;
    } cases[] = {
        {"Recipient", long258, &MailSettings::recipient, long258},
        {"Recipient", long259, &MailSettings::recipient, defaults.recipient},
        {"Address", "SMTP:dealer@example.com", &MailSettings::address, "SMTP:dealer@example.com"},
        {"Subject", long259 + "more", &MailSettings::subject, defaults.subject},
        {"Server", "smtp://mail.example.com:2525", &MailSettings::server, "smtp://mail.example.com:2525"},
        {"Server", long259, &MailSettings::server, defaults.server},
    };
    for (const auto& c : cases) {
        // Gives the length in place of the value, which can run to hundreds of characters.
        SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(c.value.size()));
        ASSERT_TRUE(platform::write_private_profile_string(EMAIL_SECTION, c.key, c.value.c_str(), settings()));
        EXPECT_EQ(read_mail_settings(settings()).*c.field, c.expected);
        platform::write_private_profile_string(EMAIL_SECTION, c.key, nullptr, settings());
    }
}

// Adds what the sending tests share: a log to pack, the archive's bytes kept aside, and the server
// setting. The usual order is server, archive, then finish_log_mail with the filled form.
class LogMailSent : public LogMail {
protected:
    void SetUp() override
    {
        LogMail::SetUp();
        write(program_ / "plugin.log", "plug-in started\r\n");
    }
    // The archive made and its bytes kept, for comparing with what the mail carried.
    fs::path archive()
    {
        const std::optional<fs::path> made = collect_logs(*doc_, program_);
        // A failure is only recorded here, because gtest's ASSERT macros cannot be used in a
        // function that returns a value. The empty path then lets the caller's own checks run.
        EXPECT_TRUE(made);
        archived_ = read_text(made.value_or(fs::path()));
        return made.value_or(fs::path());
    }
    // The form has no field for the server, so it has to be in the settings file before
    // finish_log_mail is called.
    void use_server(const std::string& url)
    {
        ASSERT_TRUE(platform::write_private_profile_string(EMAIL_SECTION, "Server", url.c_str(), settings()));
    }
    // Kept in memory because a successful sending deletes the archive before the two can be
    // compared.
    std::string archived_;
};

TEST_F(LogMailSent, TheMailCarriesTheFormAndTheArchiveAndTheArchiveGoes)
{
    if (!mail_peers_ready())
        VQ_PEER_MISSING("unzip or Python's aiosmtpd (python3-aiosmtpd)");
    SmtpDouble server(VQ_PYTHON3, VQ_SMTP_DOUBLE, dir_ / "smtp");
    ASSERT_NE(server.port(), 0);
    use_server(server.url());
    const fs::path zip = archive();
    // The quotes in the name and the dash in the subject need escaping or encoding in mail
    // headers, and the body has a line break. The last value, false, asks for nothing to be saved.
    EmailForm form{"Dealer \"North\" Support", "SMTP:dealer@example.com", "Plates blank – Belichter 2",
                   "The plates come out blank\nsince this morning.", false};

    ASSERT_TRUE(finish_log_mail(*doc_, zip, form, settings()));
    EXPECT_TRUE(has_text(*doc_, "Log files emailed to recipient"));
    EXPECT_FALSE(fs::exists(zip));
    EXPECT_EQ(platform::profile_string(EMAIL_SECTION, "Recipient", "", settings()), "");

    const fs::path message = server.wait_message(1);
    ASSERT_FALSE(message.empty());
    // The "SMTP:" in front of the address belongs to the form only; the server must see the bare
    // address.
    EXPECT_EQ(read_text(server.envelope(1)),
              "{\"mail_from\": \"" + mail_sender() + "\", \"rcpt_tos\": [\"dealer@example.com\"]}");
    const std::string report = read_mail(message, dir_ / "mail");
    const std::string sender = mail_sender();
    const std::vector<std::string> lines = {"From: " + sender,
                                            "To: \"Dealer \\\"North\\\" Support\" <dealer@example.com>",
                                            "Subject: Plates blank – Belichter 2",
                                            "Disposition-Notification-To: " + sender,
                                            "attachments 1",
                                            "attachment NX5Logs.zip application/zip"};
    // The line end is part of the search, so a header with anything extra after the expected text
    // does not match.
    for (const std::string& line : lines)
        EXPECT_NE(report.find(line + "\n"), std::string::npos) << line << "\n" << report;
    EXPECT_EQ(read_text(dir_ / "mail" / "body.txt"), "The plates come out blank\nsince this morning.");
    EXPECT_EQ(read_text(dir_ / "mail" / "attachment-NX5Logs.zip"), archived_);
}

TEST_F(LogMailSent, AMailThatCannotGoKeepsTheArchiveAndSaysWhereItIs)
{
    if (!mail_peers_ready())
        VQ_PEER_MISSING("unzip or Python's aiosmtpd (python3-aiosmtpd)");
    // The last argument lists the recipients this server turns down, which the first case relies
    // on.
    SmtpDouble server(VQ_PYTHON3, VQ_SMTP_DOUBLE, dir_ / "smtp", {"dealer@example.com"});
    ASSERT_NE(server.port(), 0);
    const struct {
        const char* name;
        std::string server;
        std::string address;
        bool save;
        // Empty unless a row gives it, and then only the start of the error line is checked.
        std::string reason = {};  // in the error line, when the server gave one
    } cases[] = {
        {"refused recipient", server.url(), "SMTP:dealer@example.com", true,
         "the server answered \"550 5.1.1 <dealer@example.com>: Recipient address rejected\""},
        {"no server", "smtp://127.0.0.1:" + std::to_string(closed_port()), "SMTP:dealer@example.com", false},
        {"no address", server.url(), "SMTP:", false},
        {"address with a command in it", server.url(), "a@example.com>\r\nRCPT TO:<b@example.com", false},
        {"not SMTP", "http://127.0.0.1:" + std::to_string(server.port()), "dealer@example.com", false},
    };
    // The cases fail at different points: the recipient is refused, nothing answers, the address
    // is empty, the address has line breaks that would end an SMTP command, or the URL has another
    // scheme. The archive must be left whole each time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_server(c.server);
        const fs::path zip = archive();
        // Making the archive logs errors of its own, as no RIP key is set. They have to go before
        // the sending's single error line can be counted.
        doc_->clear();
        const EmailForm form{"Dealer", c.address, "Logs", "", c.save};

        EXPECT_FALSE(finish_log_mail(*doc_, zip, form, settings()));
        ASSERT_TRUE(fs::exists(zip));
        EXPECT_EQ(read_text(zip), archived_);
        const std::vector<std::string> warnings = channel(LOG_WARNING);
        EXPECT_EQ(warnings, (std::vector<std::string>{"Please send Zip file by alternate route.",
                                                      "Zip file path: " + zip.string()}));
        ASSERT_EQ(channel(LOG_ERROR).size(), 1u);
        // rfind from position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(channel(LOG_ERROR)[0].rfind("Failed to send mail: ", 0), 0u) << channel(LOG_ERROR)[0];
        if (!c.reason.empty()) {
            EXPECT_EQ(channel(LOG_ERROR)[0], "Failed to send mail: " + c.reason);
        }
        EXPECT_FALSE(has_text(*doc_, "Log files emailed to recipient"));
        // Values asked to be kept are kept, sent or not.
        if (c.save) {
            EXPECT_EQ(platform::profile_string(EMAIL_SECTION, "Address", "", settings()), c.address);
        }
    }
    // Checked after all the cases: the server has not stored a single message.
    EXPECT_FALSE(fs::exists(server.message(1)));
}

// An empty form means the user cancelled. Unlike a failed sending, this deletes the archive, since
// nobody is waiting for it.
TEST_F(LogMailSent, CancelSendsNothingKeepsNoValuesAndRemovesTheArchive)
{
    const fs::path zip = archive();
    ASSERT_TRUE(fs::exists(zip));
    EXPECT_FALSE(finish_log_mail(*doc_, zip, std::nullopt, settings()));
    EXPECT_EQ(channel(LOG_WARNING), std::vector<std::string>{"User cancelled sending of log files"});
    EXPECT_FALSE(fs::exists(zip));
    // Holds only because this test never calls use_server, which would create the file.
    EXPECT_FALSE(fs::exists(settings()));
}

TEST_F(LogMailSent, SavedValuesAreReadBackNextTime)
{
    if (!mail_peers_ready())
        VQ_PEER_MISSING("unzip or Python's aiosmtpd (python3-aiosmtpd)");
    SmtpDouble server(VQ_PYTHON3, VQ_SMTP_DOUBLE, dir_ / "smtp");
    ASSERT_NE(server.port(), 0);
    use_server(server.url());
    const EmailForm form{"Print Shop Dealer", "SMTP:shop@example.com", "Logs from line 3", "note", true};
    // The last value of the form is true here, so its fields replace the defaults in the settings
    // file.
    ASSERT_TRUE(finish_log_mail(*doc_, archive(), form, settings()));
    const MailSettings read = read_mail_settings(settings());
    EXPECT_EQ(read.recipient, form.recipient);
    EXPECT_EQ(read.address, form.address);
    EXPECT_EQ(read.subject, form.subject);
    // Saving the form must leave the server setting alone, though it shares the section.
    EXPECT_EQ(read.server, server.url());
}

}  // namespace
}  // namespace vq::cardcheck::test
