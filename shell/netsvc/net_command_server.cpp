/*
 * Brings a rezedi server up with the services of kNetCommandTable and takes it down again. The
 * constructor settles the service name from the registry, UsePort can replace it with a fixed
 * port, and Start reads the listen settings, creates the server, declares the table's rows and
 * only then runs it. Start gives null on success and otherwise a text. Once the server exists,
 * failures leave through Stop, which destroys it and hands the same text back. UsePort and
 * SetPathCheck only set members, which take effect at the next Start.
 */
#include "shell/netsvc/net_command_server.h"

#include <cstdio>
#include <cstring>

#include "platform/net/listen_settings.h"
#include "shell/base/registry_settings.h"
#include "shell/netsvc/shell_requests.h"

namespace vq::shell {

using namespace rezedi;

namespace {

// Answers the connection callback; nothing to do on connect or disconnect.
int32_t ReturnZero(RezediRequestContext*, int32_t) { return 0; }

// One text for the whole program: the next failure overwrites it.
char g_acceptRefused[64];
std::string g_settingRefused;

}  // namespace

CNetCommandServer::CNetCommandServer(const char* program, const char* version, platform::MessageTarget* notifyWindow)
    : m_program(program ? program : ""), m_version(version ? version : ""), m_notifyWindow(notifyWindow)
{
    // When the read returns false, the name is written back, so the registry then holds the name
    // in use.
    if (!ShellRegGetStringBuf(kNetApiSection, kServiceValue, m_serviceName, sizeof m_serviceName,
                              kDefaultServiceName))
        ShellRegSetString(kNetApiSection, kServiceValue, m_serviceName, false);
}

CNetCommandServer::~CNetCommandServer()
{
    RezediDestroyServer(m_server);
}

void CNetCommandServer::UsePort(int32_t port)
{
    // With the name emptied and m_portGiven set, Start passes over both the service name and the
    // registry's port.
    m_serviceName[0] = '\0';
    m_port = port;
    m_portGiven = true;
}

const char* CNetCommandServer::Start()
{
    if (!m_notifyWindow)
        m_notifyWindow = ApplicationMainWindow();
    if (!m_notifyWindow)
        return "No window to notify found";
    // Read at each start, so the operator's Retry sees a value put right meanwhile.
    platform::net::ListenSettings listen;
    // No server exists yet, so this failure returns directly instead of through Stop.
    if (!platform::net::read_listen_settings(ShellRegBaseKey() + "\\" + kNetApiSection, kPortValue, kAddressValue,
                                             &listen, &g_settingRefused))
        return g_settingRefused.c_str();
    m_server = RezediCreateServer();
    if (!m_server)
        return "Unable to create server";
    for (const auto& row : kNetCommandTable) {
        RezediSignature signature = RezediDeclareArgs(m_server, row.ints, row.strings, 0, 0, 0, 0, 0);
        if (RezediDeclareService(m_server, row.handler, row.name, row.description, signature, row.help, nullptr,
                                 nullptr, nullptr) != 0)
            return Stop(row.failure);
    }
    RezediSetListenAddress(m_server, listen.address.c_str());
    RezediSetPathCheck(m_server, m_pathCheck);
    // Registered under its name also when listening on a port of the operator's.
    RezediSetServiceName(m_server, m_serviceName);
    auto run = [this](const char* serviceName, int32_t port) {
        return RezediRunServer(m_server, m_program.c_str(), m_version.c_str(), serviceName, port, m_flags, "Rastrel", 0,
                               0, kReplyBufferSize, ReturnZero, nullptr, this);
    };
    int32_t result;
    // A registry port wins unless UsePort was called. Otherwise the name and m_port are tried; if
    // that yields REZEDI_NO_PORT with m_port 0, port 3200 is tried and stays in m_port for later
    // starts.
    if (listen.port && !m_portGiven) {
        result = run("", *listen.port);
    } else {
        result = run(m_serviceName, m_port);
        if (result == REZEDI_NO_PORT && m_port == 0) {
            m_port = kFallbackPort;
            result = run("", m_port);
        }
    }
    if (result >= 0)
        return nullptr;
    // Static storage keeps the returned pointer valid after Start ends.
    std::snprintf(g_acceptRefused, sizeof g_acceptRefused, "accept refused [%d]", result);
    return Stop(g_acceptRefused);
}

const char* CNetCommandServer::Stop(const char* text)
{
    if (m_server) {
        RezediDestroyServer(m_server);
        m_server = nullptr;
    }
    return text;
}

}  // namespace vq::shell
