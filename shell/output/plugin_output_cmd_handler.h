// PluginOutputCmdHandler: the engine handler of the engine type "Plugin", which images
// pages through a plug-in device named by the engine's path. The main frame makes it
// through CreatePluginOutputCmdHandler, the one place engine handlers come from, so that
// a test frame can be given a scripted engine instead.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/app/cmd_handler.h"

namespace vq::shell {

class CConfigDBSession;

class PluginOutputCmdHandler : public CmdHandler {
public:
    PluginOutputCmdHandler(CConfigDBSession* session, platform::MessageTarget* owner, const std::string& deviceName);

    const char* GetRuntimeClassName() const override { return "PluginOutputCmdHandler"; }

    int AbortOutput() override;
    int AbortDevicePage() override;
    int DeviceCommand300(void* record) override;
    int DeviceCommand301(void* record) override;
    int DeviceCommand302(void* record) override;
    int DeviceCommand368(void* record) override;
    int DeviceCommand363(void* record) override;
    int OutputPage(OutputPageRecord* record) override;
    // The base's reset, then ready (state 0); 1.
    int Reset() override;
    int IsReady() override;

    CConfigDBSession* GetSession() const { return m_pSession; }
    const std::string& GetDeviceName() const { return m_strDeviceName; }

protected:
    CConfigDBSession* m_pSession;
    std::string m_strDeviceName;
};

using EngineHandlerFactory = std::function<std::unique_ptr<CmdHandler>(
    CConfigDBSession* session, platform::MessageTarget* owner, const std::string& deviceName)>;

// The engine handler for a "Plugin" engine.
std::unique_ptr<CmdHandler> CreatePluginOutputCmdHandler(CConfigDBSession* session, platform::MessageTarget* owner,
                                                         const std::string& deviceName);
// Replaces the factory for the whole process (an empty one restores the real handler);
// returns the one it replaced.
EngineHandlerFactory SetPluginOutputCmdHandlerFactory(EngineHandlerFactory factory);

}  // namespace vq::shell
