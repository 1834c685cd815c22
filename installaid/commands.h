// The system commands the installer runs (systemctl, groupadd, useradd, usermod, chpasswd,
// getent): argument vectors through one backend, never a shell. Secrets go on standard input
// only, never on a command line, and no command line is ever logged with them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vq::installaid {

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs argv[0] (looked up on PATH) with `input` on its standard input. The exit code, or -1
    // with *error (an errno) when it could not be started or did not exit.
    virtual int Run(const std::vector<std::string>& argv, std::string_view input, int* error) = 0;
};

// The backend of the installed library: posix_spawnp, standard output and error shared with
// the caller.
class SpawnRunner final : public CommandRunner {
public:
    int Run(const std::vector<std::string>& argv, std::string_view input, int* error) override;
};

// The runner the exports use: a SpawnRunner unless replaced (tests and their drivers replace
// it with a recorder so nothing touches the system). Null restores the SpawnRunner.
CommandRunner& command_runner();
void set_command_runner(CommandRunner* runner);

// Records the commands and answers each with an exit code: that of the first rule whose
// words begin the command, else 0.
class RecordingRunner final : public CommandRunner {
public:
    struct Command {
        std::vector<std::string> argv;
        std::string input;
    };
    int Run(const std::vector<std::string>& argv, std::string_view input, int* error) override;
    void Answer(std::vector<std::string> prefix, int exit_code);

    std::vector<Command> commands;

private:
    std::vector<std::pair<std::vector<std::string>, int>> rules_;
};

}  // namespace vq::installaid
