#include "shell/output/plugin_output_cmd_handler.h"

#include <mutex>

namespace vq::shell {

PluginOutputCmdHandler::PluginOutputCmdHandler(CConfigDBSession* session, platform::MessageTarget* owner,
                                               const std::string& deviceName)
    : CmdHandler(owner, deviceName, deviceName), m_pSession(session), m_strDeviceName(deviceName)
{
}

int PluginOutputCmdHandler::AbortOutput()
{
    return 0;
}

int PluginOutputCmdHandler::AbortDevicePage()
{
    return 0;
}

// No sender exists for these commands.
int PluginOutputCmdHandler::DeviceCommand300(void*)
{
    return 0;
}
int PluginOutputCmdHandler::DeviceCommand301(void*)
{
    return 0;
}
int PluginOutputCmdHandler::DeviceCommand302(void*)
{
    return 0;
}
int PluginOutputCmdHandler::DeviceCommand368(void*)
{
    return 0;
}
int PluginOutputCmdHandler::DeviceCommand363(void*)
{
    return 0;
}

int PluginOutputCmdHandler::OutputPage(OutputPageRecord*)
{
    return 0;
}

int PluginOutputCmdHandler::Reset()
{
    CmdHandler::Reset();
    SetState(DEVICE_READY);
    return 1;
}

int PluginOutputCmdHandler::IsReady()
{
    return 1;
}

namespace {

std::mutex& FactoryLock()
{
    static std::mutex lock;
    return lock;
}

EngineHandlerFactory& Factory()
{
    static EngineHandlerFactory factory;
    return factory;
}

}  // namespace

std::unique_ptr<CmdHandler> CreatePluginOutputCmdHandler(CConfigDBSession* session, platform::MessageTarget* owner,
                                                         const std::string& deviceName)
{
    EngineHandlerFactory factory;
    {
        std::lock_guard lock(FactoryLock());
        factory = Factory();
    }
    if (factory)
        return factory(session, owner, deviceName);
    return std::make_unique<PluginOutputCmdHandler>(session, owner, deviceName);
}

EngineHandlerFactory SetPluginOutputCmdHandlerFactory(EngineHandlerFactory factory)
{
    std::lock_guard lock(FactoryLock());
    std::swap(Factory(), factory);
    return factory;
}

}  // namespace vq::shell
