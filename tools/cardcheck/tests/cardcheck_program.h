// The real cardcheck program started offscreen in the test's private folder (its current
// folder), on the fixture's registry store and simulated devices; its log file read back.
// CARDCHECK names the built program.
#pragma once

#include "platform/tests/test_support.h"
#include "tools/cardcheck/tests/cardcheck_fixture.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <utility>

namespace vq::cardcheck::test {

// The texts of the log file's lines.
inline std::vector<std::string> log_file_texts(const std::string& file)
{
    std::vector<std::string> texts;
    size_t at = 0;
    while ((at = file.find("[!**!]", at)) != std::string::npos) {
        const size_t text = file.find(" 0 ", at) + 3, end = file.find("[!&&!]", at);
        if (text == std::string::npos + 3 || end == std::string::npos)
            break;
        texts.push_back(file.substr(text, end - text));
        at = end;
    }
    return texts;
}

class CardcheckProgram : public CardcheckFixture {
protected:
    void TearDown() override
    {
        stop();
        CardcheckFixture::TearDown();
    }
    // `program` (the built one unless given) with `environment` added to the test's.
    void start(const std::string& program = CARDCHECK,
               const std::vector<std::pair<std::string, std::string>>& environment = {})
    {
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            for (const auto& [name, value] : environment)
                ::setenv(name.c_str(), value.c_str(), 1);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // Waits for a line of the log file; false when the program ended or the deadline passed.
    bool wait_for_line(const std::string& text)
    {
        bool seen = false;
        platform::test::wait_until(
            [&] {
                for (const std::string& t : log_file_texts(read_text(dir_ / LOG_FILE_NAME)))
                    seen = seen || t == text;
                int status = 0;
                if (!seen && ::waitpid(pid_, &status, WNOHANG) == pid_)
                    pid_ = -1;
                return seen || pid_ == -1;
            },
            std::chrono::seconds(120));
        return seen;
    }
    int stop()
    {
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid_ = -1;
};

}  // namespace vq::cardcheck::test
