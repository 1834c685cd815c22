// A program of the build started by a test, its output (stdout and stderr) collected as it
// comes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/tests/test_support.h"

extern char** environ;

namespace vq::devtest {

// A program of the build, its output collected; ended with SIGTERM when still running.
class Program {
public:
    explicit Program(const std::vector<std::string>& args)
    {
        if (::pipe2(out_, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out_[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out_[1], 2);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out_[1]);
    }
    ~Program()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_[0]);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Sends the running program `number`.
    bool signal(int number) const { return pid_ > 0 && ::kill(pid_, number) == 0; }
    // Waits until the output holds `text`; false when the program ended or the limit passed.
    bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(180))
    {
        return platform::test::wait_until(
                   [&] { return read_some(100) < 0 || output_.find(text) != std::string::npos; }, limit) &&
               output_.find(text) != std::string::npos;
    }
    // The exit status once the program ends by itself; -1 when it did not within the limit.
    // A program it started may hold the output open after it ended.
    int finish(std::chrono::seconds limit = std::chrono::seconds(240))
    {
        int status = 0;
        if (!platform::test::wait_until(
                [&] {
                    read_some(100);
                    return ::waitpid(pid_, &status, WNOHANG) == pid_;
                },
                limit))
            return -1;
        pid_ = -1;
        while (read_some(0) > 0) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return output_; }

private:
    // Reads what has come within `wait_ms`: 1 when something came, 0 when nothing, -1 once
    // the output is closed.
    int read_some(int wait_ms)
    {
        pollfd p{out_[0], POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0)
            return 0;
        char buffer[4096];
        const ssize_t n = ::read(out_[0], buffer, sizeof buffer);
        if (n <= 0)
            return -1;
        output_.append(buffer, static_cast<size_t>(n));
        return 1;
    }

    int out_[2] = {-1, -1};
    pid_t pid_ = -1;
    std::string output_;
};

}  // namespace vq::devtest
