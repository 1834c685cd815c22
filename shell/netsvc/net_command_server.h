// The shell's remote command service: the 26 services of the "slk" rezedi service,
// each turned into one synchronous WM_SHELL_REQUEST to the shell's main window.
#pragma once

#include <cstdint>
#include <string>

#include "platform/message_target.h"
#include "shell/netsvc/rezedi/zqn_server.h"

namespace vq::shell {

inline constexpr const char* kNetApiSection = "Net Api";
inline constexpr const char* kServiceValue = "Sheetlink Service";
// Set by the operator: a port instead of the service name's, and the address to listen on
// (the loopback when absent). A value that is wrong stops the start with a text naming it.
inline constexpr const char* kPortValue = "Sheetlink Port";
inline constexpr const char* kAddressValue = "Sheetlink Address";
inline constexpr const char* kDefaultServiceName = "slk";
inline constexpr int32_t kFallbackPort = 3200;
inline constexpr int32_t kReplyBufferSize = 16512;
inline constexpr const char* kInternalError = "Internal error, unable to complete command";
inline constexpr const char* kAccessDenied = "Access denied";
// A client without the control right asked to change state.
inline constexpr int32_t kResultAccessDenied = -5;

class CNetCommandServer {
public:
    CNetCommandServer(const char* program, const char* version, platform::MessageTarget* notifyWindow);
    ~CNetCommandServer();
    CNetCommandServer(const CNetCommandServer&) = delete;
    CNetCommandServer& operator=(const CNetCommandServer&) = delete;

    // Null when running, else a text for the operator.
    const char* Start();
    const char* Stop(const char* text);

    const char* ServiceName() const { return m_serviceName; }
    int32_t Port() const { return m_port; }
    // The port actually listened on (0 while stopped).
    int32_t ListeningPort() const { return rezedi::RezediServerPort(m_server); }
    platform::MessageTarget* NotifyWindow() const { return m_notifyWindow; }
    // The test host: a port of its own instead of the service name's or the registry's.
    void UsePort(int32_t port);
    // The paths clients may name for the file built-ins; none without it.
    void SetPathCheck(rezedi::RezediPathCheck check) { m_pathCheck = check; }

private:
    char m_serviceName[32] = {};
    std::string m_program;
    std::string m_version;
    int32_t m_port = 0;
    int32_t m_flags = 0;
    bool m_portGiven = false;
    rezedi::RezediPathCheck m_pathCheck = nullptr;
    rezedi::RezediServer* m_server = nullptr;
    platform::MessageTarget* m_notifyWindow = nullptr;
};

// One row of the service table.
struct NetCommandService {
    const char* name;
    int32_t ints;
    int32_t strings;
    const char* description;
    const char* help;
    const char* failure;
    rezedi::RezediHandler handler;
};
inline constexpr int kNetCommandServices = 26;
extern const NetCommandService kNetCommandTable[kNetCommandServices];

}  // namespace vq::shell
