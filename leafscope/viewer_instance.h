// One viewer at a time for a user: the first viewer serves the pipe "leafscope", and a later
// start hands its command line to it and ends, so that a page opened from the desktop or the
// shell shows in the viewer already on the screen.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vq::platform {
class PipeServer;
}

namespace vq::leafscope {

inline constexpr const char* kViewerPipe = "leafscope";

class CViewerInstance {
public:
    // Called on the instance's own thread with each command line handed over.
    using OpenRequest = std::function<void(const std::string& commandLine)>;

    CViewerInstance();
    CViewerInstance(const CViewerInstance&) = delete;
    CViewerInstance& operator=(const CViewerInstance&) = delete;
    ~CViewerInstance();

    // Becomes the running viewer: true when this process now takes the command lines of
    // later starts; false when another viewer does (or the pipe cannot be made).
    bool Serve(OpenRequest open);
    // Hands `commandLine` to the running viewer; true once it has taken it.
    static bool HandOver(const std::string& commandLine, uint32_t timeoutMs);

private:
    void Run();

    std::unique_ptr<platform::PipeServer> m_pServer;
    OpenRequest m_open;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

}  // namespace vq::leafscope
