// Connects a plug-in harness to the status manager: the workstation registered as a
// device, and on every plug-in a monitor that turns its notices into device, job and state
// reports of the process's status agent.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "harness/plugin_event_dispatch.h"

namespace vq::harness {

class CAPlugin;
class CAPluginHarness;
class DevRec;
class StatAgent;

class CAHarnessMonitor {
public:
    CAHarnessMonitor() = default;
    CAHarnessMonitor(const CAHarnessMonitor&) {}
    CAHarnessMonitor& operator=(const CAHarnessMonitor&) { return *this; }
    virtual ~CAHarnessMonitor() = default;

    // 0 when every plug-in of the harness reports to the agent; 3 when the agent cannot
    // be made, 55 when the workstation's record cannot. A priority > 0 is the agent
    // worker's; a null or empty name is this computer's; a null type is the category.
    virtual long Create(CAPluginHarness* harness, const char* host, const char* name, const char* category,
                        const char* type, int priority);

private:
    static DevRec* MakeDevRec(const char* name, const char* category, const char* type);
};

// The monitor on one plug-in; lives while the plug-in's event dispatch holds it.
class CAStatAgentMonitor final : public CAPluginMonitor {
public:
    enum JobState : int { kIdle = 0, kStarted = 1, kWaiting = 2, kImaging = 3, kError = 4 };

    // Registers with the plug-in when both it and the agent are given, then reports the
    // workstation idle.
    CAStatAgentMonitor(CAPlugin* plugin, StatAgent* agent, DevRec* host);

    long OnSelect(const char* deviceName, const char* secondName, const char* deviceType) override;
    long OnStartPage(const char* jobName, const char* hostJobId, unsigned long pageNumber,
                     const char* colorName) override;
    long OnError(uint16_t code, const char* text) override;
    long OnProgress(const ImagingProgress* progress) override;
    long OnMediaEvent(const MediaEvent*) override { return 0; }
    long OnLogMessage(const char*) override { return 0; }
    long OnUIMessage(const char*, int) override { return 0; }
    long OnEndPage(uint16_t status) override;
    long OnEndJob(uint16_t status) override;
    long OnDeselect() override;
    long AddRef() override;
    // At 0 the workstation is reported gone and the monitor deleted.
    long Release() override;

    int State() const { return state_; }
    uint16_t StatusCode() const { return status_; }

private:
    ~CAStatAgentMonitor() override = default;

    void Started();
    void Waiting();
    void Imaging();
    void Error();
    void End(bool hostNotice);
    void JobEvent(DevRec* record);

    StatAgent* agent_;
    CAPlugin* plugin_;
    std::atomic<long> references_{0};
    uint16_t status_ = 0;
    [[maybe_unused]] uint8_t progressCopy_[sizeof(ImagingProgress)] = {};  // kept, never read
    std::string jobName_;
    std::string text2_;
    unsigned long number_ = 0;
    std::string text3_;
    std::string message_;
    int state_ = kIdle;
    long progress_ = 0;
    long progressAtError_ = 0;
    DevRec* device_ = nullptr;
    DevRec* host_;
};

}  // namespace vq::harness
