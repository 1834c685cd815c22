// Helpers of the platform tests: a private temporary folder, and child processes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <thread>
#include <utility>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vq::platform::test {

// Polls `done` until it holds (true) or `limit` has passed (false): tests wait on a state,
// never on a fixed sleep.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        char name[] = "/tmp/vq-test-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        path_ = name;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// While it lives, this process and the programs it starts have `home` for their home, with
// the folders of settings, data and caches inside it: a test never writes the user's own (Qt's
// settings, the registry store a program opens without VQ_REGISTRY). The former values come
// back at its end.
class PrivateHome {
public:
    explicit PrivateHome(const std::filesystem::path& home)
    {
        const std::pair<const char*, std::filesystem::path> folders[] = {
            {"HOME", home},
            {"XDG_CONFIG_HOME", home / ".config"},
            {"XDG_DATA_HOME", home / ".local" / "share"},
            {"XDG_CACHE_HOME", home / ".cache"},
        };
        for (const auto& [name, folder] : folders) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value != nullptr, value ? value : ""});
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            ::setenv(name, folder.c_str(), 1);
        }
    }
    ~PrivateHome()
    {
        for (const Saved& saved : saved_)
            if (saved.set)
                ::setenv(saved.name, saved.value.c_str(), 1);
            else
                ::unsetenv(saved.name);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

private:
    struct Saved {
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// Runs `body` in a child process, whose exit code is what it returns (1 when it throws).
// The child ends with _exit, so nothing of the parent's is torn down twice.
inline pid_t run_child(const std::function<int()>& body)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = 1;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    return pid;
}

// The child's exit code, or 128 + the signal that ended it.
inline int wait_child(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// Runs a program (argument vector, no shell) with its output and errors appended to `log`
// (and its input read from `input` when one is named); its exit code, or -1 when it did not
// start or did not exit.
inline int run_program(const std::vector<std::string>& args, const std::filesystem::path& log,
                       const std::filesystem::path& input = {})
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!input.empty())
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole file; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path)
{
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

// The names in a folder, sorted.
inline std::vector<std::string> folder_entries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// In a child: a write past `bytes` of a file fails with EFBIG, as on a full disk, instead of
// ending the process.
inline void limit_file_size(rlim_t bytes)
{
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// A user that permission bits stop: nobody when the tests run as root (whom they do not
// stop), else this user.
inline uid_t other_user()
{
    return ::geteuid() == 0 ? 65534 : ::geteuid();
}

// A number of /proc/PID/status ("VmRSS" in kB, "Threads"); -1 when it cannot be read.
inline long proc_status(pid_t pid, const std::string& field)
{
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!file)
        return -1;
    long value = -1;
    char line[256];
    while (std::fgets(line, sizeof line, file))
        if (std::string(line).rfind(field + ":", 0) == 0) {
            value = std::strtol(line + field.size() + 1, nullptr, 10);
            break;
        }
    std::fclose(file);
    return value;
}

// The state letter of /proc/PID/stat ('R', 'S', 'T' stopped, 'Z' ended and not yet waited
// for); 0 when there is no such process. The name before it may hold blanks and parentheses.
inline char proc_state(pid_t pid)
{
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!file)
        return 0;
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    const std::string stat(buffer, n);
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

// Sends SIGSTOP and waits (bounded) until the process has stopped: a signal is only queued
// when kill returns, and the process may run on for a while.
inline bool stop_process(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    return ::kill(pid, SIGSTOP) == 0 && wait_until([pid] { return proc_state(pid) == 'T'; }, limit);
}

// In a child: becomes other_user(); false when that fails.
inline bool become_other_user()
{
    if (::geteuid() != 0)
        return true;
    return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

}  // namespace vq::platform::test
