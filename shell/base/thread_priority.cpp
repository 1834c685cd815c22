#include "shell/base/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include "platform/com/com_module.h"
#include "platform/sync.h"

namespace vq::shell {

namespace {

// Columns: normal class, high class, normal class with the buffered device, high class
// with it.
constexpr int kPriorities[THREAD_ROLE_COUNT][4] = {
    {1, 1, 1, 1},
    {-1, -2, -1, -2},
    {-1, -2, -1, -2},
    {0, -1, -1, -1},
    {2, 1, 2, 1},
    {-15, -15, -1, -2},
    {-15, -15, 1, 0},
    {-1, -2, -1, -2},
    {-1, -2, -1, -2},
};

}  // namespace

int ThreadPriorityForRole(int role, bool highClass, bool bufferedDevice)
{
    if (role < 0 || role >= THREAD_ROLE_COUNT)
        return 0;
    return kPriorities[role][(highClass ? 1 : 0) + (bufferedDevice ? 2 : 0)];
}

bool IsHighPriorityClass()
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    return errno == 0 && nice < 0;
}

int GetThreadPriority(int role, bool bufferedDevice)
{
    return ThreadPriorityForRole(role, IsHighPriorityClass(), bufferedDevice);
}

bool SetThreadRolePriority(const ThreadPriorityOwner& frame, int role)
{
    return platform::set_current_thread_priority(frame.GetThreadPriority(role));
}

void InterpreterThreadStart(ThreadPriorityOwner* frame, int kind)
{
    // Priority boosting has no counterpart here: the scheduler always favours a thread
    // that wakes.
    if (kind == 0) {
        platform::co_initialize_ex(nullptr, platform::COINIT_MULTITHREADED);
        if (frame)
            SetThreadRolePriority(*frame, THREAD_ROLE_INTERPRETER_0);
    } else if (kind == 1 && frame) {
        SetThreadRolePriority(*frame, THREAD_ROLE_INTERPRETER_1);
    }
}

}  // namespace vq::shell
