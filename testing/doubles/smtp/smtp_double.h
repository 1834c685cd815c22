// The SMTP double (smtp_double.py) run for one test: its folder holds the port it took and
// every message it was sent; chosen recipients are refused with 550. The double ends with
// the object, or with the test process (its input is a pipe this side holds).
#pragma once

#include "platform/tests/test_support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vq::doubles::test {

class SmtpDouble {
public:
    // `python` must be the interpreter that has aiosmtpd (Debian's python3-aiosmtpd).
    static bool available(const std::string& python)
    {
        const std::string command = python + " -c 'import aiosmtpd' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    SmtpDouble(const std::string& python, const std::string& script, const std::filesystem::path& folder,
               const std::vector<std::string>& refused = {})
        : folder_(folder)
    {
        std::filesystem::create_directories(folder_);
        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
            return;
        input_ = pipe_ends[1];
        std::vector<std::string> args = {python, script, folder_.string()};
        for (const std::string& address : refused) {
            args.push_back("--refuse");
            args.push_back(address);
        }
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
        const std::string log = (folder_ / "double.log").string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[0]);
        platform::test::wait_until(
            [&] {
                if (pid_ > 0)
                    std::ifstream(folder_ / "port") >> port_;
                return pid_ <= 0 || port_ != 0;
            },
            std::chrono::seconds(60));
    }
    ~SmtpDouble()
    {
        if (input_ >= 0)
            ::close(input_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SmtpDouble(const SmtpDouble&) = delete;
    SmtpDouble& operator=(const SmtpDouble&) = delete;

    int port() const { return port_; }
    std::string url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }
    // Message n (from 1) as saved; empty when it did not come before the deadline.
    std::filesystem::path wait_message(int n, std::chrono::milliseconds limit = std::chrono::seconds(120)) const
    {
        const std::filesystem::path path = message(n);
        if (!platform::test::wait_until([&] { return std::filesystem::exists(path); }, limit))
            return {};
        return path;
    }
    std::filesystem::path message(int n) const { return folder_ / ("message-" + std::to_string(n) + ".eml"); }
    std::filesystem::path envelope(int n) const { return folder_ / ("message-" + std::to_string(n) + ".json"); }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int input_ = -1;
    int port_ = 0;
};

}  // namespace vq::doubles::test
