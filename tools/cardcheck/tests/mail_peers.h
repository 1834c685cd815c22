// The independent readers of what "Email Logs..." makes: unzip and Python's zipfile for the
// archive, Python's email package for the mail (mail_peer.py), the SMTP double's Python.
// VQ_UNZIP, VQ_PYTHON3 and VQ_MAIL_PEER name them.
#pragma once

#include "testing/doubles/smtp/smtp_double.h"
#include "platform/tests/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <utility>

namespace vq::cardcheck::test {

// unzip, and Python with aiosmtpd (its zipfile and email come with it).
inline bool mail_peers_ready()
{
    std::error_code ec;
    return std::filesystem::is_regular_file(VQ_UNZIP, ec) && doubles::test::SmtpDouble::available(VQ_PYTHON3);
}

// A command's output (standard error with it) and its exit status.
inline std::pair<std::string, int> run_command(const std::string& command)
{
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n = 0;
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pipe ? ::pclose(pipe) : -1;
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

inline std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

// mail_peer.py's `verb` ("zip" or "mail") on `input`, its files written into `out`: its
// report and exit status.
inline std::pair<std::string, int> run_mail_peer(const char* verb, const std::filesystem::path& input,
                                                 const std::filesystem::path& out)
{
    std::string command = VQ_PYTHON3;
    command += ' ';
    command += VQ_MAIL_PEER;
    command += ' ';
    command += verb;
    command += ' ';
    command += quoted(input);
    command += ' ';
    command += quoted(out);
    return run_command(command);
}

// The archive's entries (name -> contents) as Python's zipfile reads them into `out`;
// every entry must be deflated and `unzip -t` must find the archive sound (it warns, 1,
// of one without entries).
inline std::map<std::string, std::string> read_archive(const std::filesystem::path& archive,
                                                       const std::filesystem::path& out, int unzip_exit = 0)
{
    std::map<std::string, std::string> entries;
    std::string unzip_test = VQ_UNZIP;
    unzip_test += " -t ";
    unzip_test += quoted(archive);
    const auto [test, unzip_status] = run_command(unzip_test);
    EXPECT_EQ(unzip_status, unzip_exit) << test;
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const auto [listing, status] = run_mail_peer("zip", archive, out);
    EXPECT_EQ(status, 0) << listing;
    std::istringstream lines(listing);
    for (std::string word, name, method; lines >> word >> name >> method;) {
        EXPECT_EQ(word, "entry") << listing;
        EXPECT_EQ(method, "8") << name;
        entries[name] = platform::test::read_text(out / name);
    }
    return entries;
}

// The mail as Python's email package reads it: its report lines ("From: ...", "To: ...",
// "Subject: ...", "Disposition-Notification-To: ...", "attachments N", "attachment NAME
// TYPE"); the text body goes to out/body.txt, each attachment to out/attachment-NAME.
inline std::string read_mail(const std::filesystem::path& message, const std::filesystem::path& out)
{
    std::filesystem::create_directories(out);
    const auto [report, status] = run_mail_peer("mail", message, out);
    EXPECT_EQ(status, 0) << report;
    return report;
}

}  // namespace vq::cardcheck::test
