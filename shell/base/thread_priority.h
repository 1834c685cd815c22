// Thread priorities of the shell's threads by role. The priority of a role depends on the
// process's priority class and on whether the shell runs with the buffered (page-store)
// device; the values are the system's thread priority levels, applied as well as the
// platform allows (raising a thread needs a privilege that is rarely there).
#pragma once

namespace vq::shell {

// Roles of the shell's threads.
enum ThreadRole : int {
    THREAD_ROLE_MAIN = 0,                // user interface, RIP status
    THREAD_ROLE_INPUT_CHANNEL_2 = 1,     // second thread of the input channel
    THREAD_ROLE_INTERPRETER_0 = 2,       // interpreter thread of kind 0
    THREAD_ROLE_INTERPRETER_1 = 3,       // interpreter thread of kind 1
    THREAD_ROLE_4 = 4,
    THREAD_ROLE_BUFFERED_OUTPUT = 5,     // the buffered device's output thread
    THREAD_ROLE_6 = 6,
    THREAD_ROLE_INPUT = 7,               // input channel, input-folder monitors
    THREAD_ROLE_REMOTE_NOTIFIER = 8,     // remote-event notifier
    THREAD_ROLE_COUNT = 9,
};

// The table's value for the role; 0 for a role outside the table.
int ThreadPriorityForRole(int role, bool highClass, bool bufferedDevice);
// Whether the process runs in the high priority class (a nice value below normal).
bool IsHighPriorityClass();

// What the interpreter threads' start routine needs of the main frame.
class ThreadPriorityOwner {
public:
    virtual ~ThreadPriorityOwner() = default;
    // The priority of a role in this process now.
    virtual int GetThreadPriority(int role) const = 0;
};

// GetThreadPriority as the main frame answers it, given whether its buffered device exists.
int GetThreadPriority(int role, bool bufferedDevice);

// Sets the calling thread to the priority of a role; false when the platform refused.
bool SetThreadRolePriority(const ThreadPriorityOwner& frame, int role);

// The start routine the interpreter host runs at the start of each interpreter thread:
// kind 0 joins the multithreaded apartment and, with a frame, takes role 2; kind 1 with a
// frame takes role 3. Other kinds, or no frame, leave the thread as it is.
void InterpreterThreadStart(ThreadPriorityOwner* frame, int kind);

}  // namespace vq::shell
