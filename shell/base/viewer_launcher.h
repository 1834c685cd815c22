// CViewerLauncher: starts the page viewer as a process of its own and remembers whether it
// still runs, so that only one viewer is open at a time. The viewer gets its arguments as
// an argument vector (page paths carry job and folder names, blanks and all); no shell
// ever reads them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vq::shell {

class CViewerLauncher {
public:
    // Shows a message to the operator (the shell's message box).
    using ShowMessage = std::function<void(const std::string& text)>;

    explicit CViewerLauncher(const std::string& command, ShowMessage showMessage = {});
    CViewerLauncher(const CViewerLauncher&) = delete;
    CViewerLauncher& operator=(const CViewerLauncher&) = delete;
    ~CViewerLauncher();

    // Whether the last viewer started still runs; a viewer that has ended is forgotten.
    bool IsRunning();
    // 1 when the viewer was started with the arguments; 0 with a message when it still
    // runs or could not be started.
    int Launch(const std::vector<std::string>& arguments);

    const std::string& GetCommand() const { return m_strCommand; }
    pid_t GetProcessId() const { return m_pid; }

private:
    void Show(const std::string& text) const;
    void Watch(pid_t pid);

    std::string m_strCommand;
    ShowMessage m_showMessage;
    pid_t m_pid = 0;
    // Set by the viewer's waiter once it reaped the viewer (null: no waiter, polled).
    std::shared_ptr<std::atomic<bool>> m_ended;
};

}  // namespace vq::shell
