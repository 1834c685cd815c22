// Helpers of the platform tests: a private temporary folder, and child processes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vq::platform::test {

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

// In a child: becomes other_user(); false when that fails.
inline bool become_other_user()
{
    if (::geteuid() != 0)
        return true;
    return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

}  // namespace vq::platform::test
