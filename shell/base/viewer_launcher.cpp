#include "shell/base/viewer_launcher.h"

#include <cerrno>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "platform/system_error.h"
#include "shell/base/shell_strings.h"

extern char** environ;

namespace vq::shell {

CViewerLauncher::CViewerLauncher(const std::string& command, ShowMessage showMessage)
    : m_strCommand(command), m_showMessage(std::move(showMessage))
{
}

// A viewer that runs on after the launcher is left to the operator; its waiter reaps it
// whenever it ends.
CViewerLauncher::~CViewerLauncher() = default;

void CViewerLauncher::Show(const std::string& text) const
{
    if (m_showMessage)
        m_showMessage(text);
}

bool CViewerLauncher::IsRunning()
{
    if (m_pid <= 0)
        return false;
    if (m_ended) {
        if (!m_ended->load())
            return true;
    } else {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == 0)
            return true;
    }
    m_pid = 0;
    m_ended.reset();
    return false;
}

void CViewerLauncher::Watch(pid_t pid)
{
    // Waited for as soon as it ends, so that no zombie stays until the next launch. Only
    // the waiter reaps it: a second waitpid on a reaped pid could take another child.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread([pid, ended] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ended->store(true);
        }).detach();
        m_ended = std::move(ended);
    } catch (const std::system_error&) {
        m_ended.reset();  // no thread to spare: IsRunning polls it
    }
}

int CViewerLauncher::Launch(const std::vector<std::string>& arguments)
{
    if (IsRunning()) {
        Show(shell_string(IDS_VIEWER_ALREADY_RUNNING));
        return 0;
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(m_strCommand.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // Detached: a session of its own and none of the shell's descriptors.
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, m_strCommand.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    if (error == 0) {
        m_pid = pid;
        Watch(pid);
        return 1;
    }

    const uint32_t code = platform::win32_error_from_errno(error);
    std::string message = platform::system_message(code).value_or(shell_string(IDS_SYSTEM_ERROR_NO_TEXT));
    if (message.size() > 256)
        message.resize(256);
    if (size_t cr = message.find('\r'); cr != std::string::npos)
        message.resize(cr);
    std::string commandLine = m_strCommand;
    for (const std::string& argument : arguments)
        commandLine += " " + argument;
    const int n = std::snprintf(nullptr, 0, shell_string(IDS_VIEWER_START_FAILED), commandLine.c_str(),
                                message.c_str(), static_cast<long>(code));
    std::string text(static_cast<size_t>(n), '\0');
    std::snprintf(text.data(), text.size() + 1, shell_string(IDS_VIEWER_START_FAILED), commandLine.c_str(),
                  message.c_str(), static_cast<long>(code));
    Show(text);
    return 0;
}

}  // namespace vq::shell
