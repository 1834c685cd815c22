#include "shell/base/viewer_launcher.h"

#include <cerrno>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system_error.h"
#include "shell/base/shell_strings.h"

extern char** environ;

namespace vq::shell {

CViewerLauncher::CViewerLauncher(const std::string& command, ShowMessage showMessage)
    : m_strCommand(command), m_showMessage(std::move(showMessage))
{
}

CViewerLauncher::~CViewerLauncher()
{
    // A viewer that has ended is reaped; one that runs on is left to the operator.
    IsRunning();
}

void CViewerLauncher::Show(const std::string& text) const
{
    if (m_showMessage)
        m_showMessage(text);
}

bool CViewerLauncher::IsRunning()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == 0)
        return true;
    m_pid = 0;
    return false;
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
