// A child process traced system call by system call, killed with SIGKILL at a chosen call:
// the crash tests' kill at every step of a piece of work, without a stop of its own in it.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

namespace vq::shell::test {

// Which finished system calls count: null counts every stop, a call's entry and its exit.
using CountedCall = bool (*)(const user_regs_struct& regs);

// Shown each counted call as the child stands just after it: the child and its registers.
using SeenCall = std::function<void(pid_t child, const user_regs_struct& regs)>;

// Runs `work` in a forked child. With `killAt` > 0 the child is killed just after its
// killAt-th counted call (a `counted` call only once it succeeded); `seen` (when given) is
// shown each. The calls counted; -1 when the child could not be traced or failed.
inline int RunTracedChild(const std::function<void()>& work, int killAt, CountedCall counted = nullptr,
                          const SeenCall& seen = {})
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(3);
        ::raise(SIGSTOP);
        // A lock another thread of the parent held at the fork would hold the child for good.
        ::alarm(60);
        work();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    int calls = 0;
    int deliver = 0;
    bool inCall = false;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(deliver)));
        deliver = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return -1;
        if (WIFEXITED(status))
            return WEXITSTATUS(status) == 0 ? calls : -1;
        if (WIFSIGNALED(status))
            return -1;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            deliver = WSTOPSIG(status);
            continue;
        }
        inCall = !inCall;
        if (counted) {
            if (inCall)
                continue;
            user_regs_struct regs{};
            if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
                return -1;
#if defined(__x86_64__)
            if (static_cast<long>(regs.rax) < 0 || !counted(regs))
                continue;
#else
            return -1;
#endif
            if (seen)
                seen(pid, regs);
        }
        if (++calls == killAt) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return calls;
        }
    }
}

}  // namespace vq::shell::test
