/*
 * Hands the shell's request messages to whatever sink a window supplies, and keeps one
 * process-wide window pointer, atomic so that threads may read and replace it without a lock.
 */
#include "shell/netsvc/shell_requests.h"

namespace vq::shell {

namespace {
std::atomic<platform::MessageTarget*> g_mainWindow{nullptr};
}

intptr_t RouteShellRequest(ShellRequestSink& sink, const platform::Message& message)
{
    if (message.id != WM_SHELL_REQUEST)
        return 0;
    return sink.OnShellRequest(LowHalf(message.wparam), reinterpret_cast<void*>(message.lparam));
}

platform::MessageTarget* ApplicationMainWindow() { return g_mainWindow.load(); }

void SetApplicationMainWindow(platform::MessageTarget* window) { g_mainWindow.store(window); }

}  // namespace vq::shell
