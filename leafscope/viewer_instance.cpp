#include "leafscope/viewer_instance.h"

#include <vector>

#include "platform/pipe.h"
#include "platform/system_error.h"

namespace vq::leafscope {

namespace {

// How long the accept waits before it looks at the stop flag again.
constexpr uint32_t kAcceptSliceMs = 200;
// A client has this long to send its command line once connected.
constexpr uint32_t kReadMs = 5000;
constexpr uint32_t kMaxCommandLine = 64 * 1024;
constexpr char kTaken = '1';
// Each hand-over is "O" and the command line, so that an empty one is a message too.
constexpr char kOpen = 'O';

}  // namespace

CViewerInstance::CViewerInstance() = default;

CViewerInstance::~CViewerInstance()
{
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
}

bool CViewerInstance::Serve(OpenRequest open)
{
    if (m_pServer)
        return true;
    m_pServer = platform::PipeServer::create(kViewerPipe, platform::PipeMode::Message);
    if (!m_pServer)
        return false;
    m_open = std::move(open);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CViewerInstance::Run()
{
    std::vector<char> buffer(kMaxCommandLine);
    while (!m_bStop) {
        uint32_t error = 0;
        std::unique_ptr<platform::PipeConnection> client = m_pServer->accept(kAcceptSliceMs, &error);
        if (!client)
            continue;
        uint32_t read = 0;
        if (client->read(buffer.data(), static_cast<uint32_t>(buffer.size()), &read, kReadMs) !=
                platform::ERROR_SUCCESS ||
            read == 0 || buffer[0] != kOpen)
            continue;  // too long, nothing in time, or not a viewer's hand-over
        if (m_open)
            m_open(std::string(buffer.data() + 1, read - 1));
        client->write(&kTaken, 1, nullptr, kReadMs);
    }
}

bool CViewerInstance::HandOver(const std::string& commandLine, uint32_t timeoutMs)
{
    if (commandLine.size() + 1 >= kMaxCommandLine)
        return false;
    std::unique_ptr<platform::PipeConnection> viewer = platform::pipe_connect(kViewerPipe, timeoutMs);
    if (!viewer)
        return false;
    const std::string message = kOpen + commandLine;
    char answer = 0;
    uint32_t read = 0;
    return viewer->transact(message.data(), static_cast<uint32_t>(message.size()), &answer, 1, &read, timeoutMs) ==
               platform::ERROR_SUCCESS &&
           read == 1 && answer == kTaken;
}

}  // namespace vq::leafscope
