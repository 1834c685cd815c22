#include "harness/harness_monitor.h"

#include <cstring>

#include "harness/plugin.h"
#include "harness/plugin_harness.h"
#include "harness/stat_agent.h"
#include "platform/com/bstr.h"
#include "platform/system_info.h"

namespace vq::harness {

namespace {

constexpr uint16_t kSeverity = 0xF000;
constexpr uint16_t kQuiet = 0xFFA;
constexpr uint16_t kFirstWaiting = 0xFF5;
constexpr uint16_t kLastWaiting = 0xFFB;

bool quiet(uint16_t code) { return (code & kSeverity) != 0 && (code & 0x0FFF) == kQuiet; }
std::string text(const char* s) { return s ? s : ""; }

}  // namespace

long CAHarnessMonitor::Create(CAPluginHarness* harness, const char* host, const char* name, const char* category,
                              const char* type, int priority)
{
    if (priority > 0)
        StatAgent::SetThreadPriority(priority);
    StatAgent* agent = StatAgent::Create(host);
    if (!agent)
        return 3;
    DevRec* record = MakeDevRec(name, category, type);
    if (!record)
        return 55;
    // The agent may already know a workstation of this name (another harness of the
    // process): it then deletes ours, and the monitors must use the one it keeps.
    DevRec* workstation = agent->NewDev(record);
    if (harness) {
        CAPluginEnumerate plugins(harness);
        std::string pluginName;
        while (plugins.NextPlugin(pluginName))
            new CAStatAgentMonitor(plugins.CurrentPlugin(), agent, workstation);
    }
    return 0;
}

DevRec* CAHarnessMonitor::MakeDevRec(const char* name, const char* category, const char* type)
{
    std::string device = text(name);
    if (device.empty())
        device = platform::computer_name().substr(0, platform::MAX_COMPUTERNAME_LENGTH);
    return new DevRec(platform::ansi_to_wide(device), platform::ansi_to_wide(text(type ? type : category)),
                      platform::ansi_to_wide(text(category)));
}

CAStatAgentMonitor::CAStatAgentMonitor(CAPlugin* plugin, StatAgent* agent, DevRec* host)
    : agent_(agent), plugin_(plugin), host_(host)
{
    if (plugin_ && agent_)
        plugin_->RegisterMonitor(this);
    if (agent_)
        agent_->QEvtFx(1, 0, host_);
}

long CAStatAgentMonitor::AddRef() { return ++references_; }

long CAStatAgentMonitor::Release()
{
    const long left = --references_;
    if (left == 0) {
        if (agent_)
            agent_->QEvtFx(0, 0, host_);
        delete this;
    }
    return left;
}

long CAStatAgentMonitor::OnSelect(const char* deviceName, const char*, const char* deviceType)
{
    device_ = agent_->NewDev(deviceName, deviceType, "Imager");
    return 0;
}

long CAStatAgentMonitor::OnStartPage(const char* jobName, const char* hostJobId, unsigned long pageNumber,
                                     const char* colorName)
{
    status_ = 0;
    message_.clear();
    std::memset(progressCopy_, 0, sizeof progressCopy_);
    jobName_ = text(jobName);
    text2_ = text(hostJobId);
    number_ = pageNumber;
    text3_ = text(colorName);
    Started();
    return 0;
}

long CAStatAgentMonitor::OnError(uint16_t code, const char* message)
{
    if ((code & kSeverity) == 0)
        return 0;
    if ((code & kSeverity) >= (status_ & kSeverity)) {
        status_ = code;
        message_ = text(message);
    }
    progressAtError_ = progress_;
    const uint16_t low = code & 0x0FFF;
    if (low >= kFirstWaiting && low <= kLastWaiting)
        Waiting();
    else
        Error();
    return 0;
}

long CAStatAgentMonitor::OnProgress(const ImagingProgress* progress)
{
    if (!progress)
        return 0;
    progress_ = progress->linesImaged;
    if (progress->linesImaged == 0 && progress->linesDelivered != 0) {
        Waiting();
    } else if (progress->linesImaged > progressAtError_) {
        status_ = 0;
        message_.clear();
        Imaging();
    }
    return 0;
}

long CAStatAgentMonitor::OnEndPage(uint16_t)
{
    End(false);
    return 0;
}

long CAStatAgentMonitor::OnEndJob(uint16_t)
{
    End(true);
    return 0;
}

long CAStatAgentMonitor::OnDeselect()
{
    End(true);
    return 0;
}

void CAStatAgentMonitor::JobEvent(DevRec* record)
{
    agent_->QEvtJob(jobName_.c_str(), record, text2_.c_str(), static_cast<long>(number_), text3_.c_str());
}

void CAStatAgentMonitor::Started()
{
    if (state_ == kStarted)
        return;
    agent_->QEvtFx(3, 0, host_);
    JobEvent(host_);
    state_ = kStarted;
}

void CAStatAgentMonitor::Waiting()
{
    if (state_ == kWaiting)
        return;
    agent_->QEvtFx(3, 0, host_);
    state_ = kWaiting;
}

void CAStatAgentMonitor::Imaging()
{
    if (state_ == kImaging)
        return;
    agent_->QEvtFx(3, 0, device_);
    if (state_ == kStarted || state_ == kWaiting) {
        agent_->QEvtFx(3, 0, host_);
        JobEvent(device_);
    }
    state_ = kImaging;
}

void CAStatAgentMonitor::Error()
{
    if (!quiet(status_)) {
        agent_->QEvtFxMsg(4, status_, message_.c_str(), device_);
        if (state_ == kStarted || state_ == kWaiting)
            JobEvent(device_);
    }
    state_ = kError;
}

void CAStatAgentMonitor::End(bool hostNotice)
{
    if (hostNotice)
        agent_->QEvtFx(1, 0, host_);
    if (state_ != kIdle && !quiet(status_))
        agent_->QEvtFxMsg((status_ & kSeverity) ? 2 : 1, status_, message_.c_str(), device_);
    state_ = kIdle;
}

}  // namespace vq::harness
