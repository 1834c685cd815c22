// The process's one client of the status manager, the outside server that collects device,
// job and state reports from the workstations. Callers register devices and queue events;
// one worker thread owns the connection and delivers the events in order. Nothing waits
// for the server: while it cannot be reached, events are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "harness/stat_reporter.h"
#include "platform/sync.h"

namespace vq::harness {

// A device as the status manager knows it.
class DevRec {
public:
    DevRec() = default;
    DevRec(std::u16string name, std::u16string type, std::u16string category);
    virtual ~DevRec() = default;

    // Token and state back to 0.
    void Init();
    void SetName(const std::u16string& name) { name_ = name; }
    const std::u16string& GetName() const { return name_; }
    void SetType(const std::u16string& type) { type_ = type; }
    const std::u16string& GetType() const { return type_; }
    void SetCat(const std::u16string& category) { category_ = category; }
    const std::u16string& GetCat() const { return category_; }
    void SetToken(long token) { token_ = token; }
    long GetToken() const { return token_; }
    void SetState(long state) { state_ = state; }
    long GetState() const { return state_; }
    // Exact, case-sensitive.
    bool IsName(const char16_t* name) const { return name && name_ == name; }
    bool IsName(const std::u16string& name) const { return name_ == name; }

private:
    std::u16string name_;
    std::u16string type_;
    std::u16string category_;
    // The server's number for the device, 0 until registered; set by the worker, read by callers.
    std::atomic<long> token_{0};
    std::atomic<long> state_{0};
};

// One report for the worker to deliver.
class StatEvent {
public:
    enum Type : long { kNone = 0, kDeviceRegistration = 1, kJob = 2, kDeviceState = 3, kProgress = 4,
                       kScheduleMode = 5 };

    explicit StatEvent(DevRec* device = nullptr, long type = kNone) : device(device), type(type) {}
    virtual ~StatEvent() = default;

    DevRec* device;  // not owned
    long type;
    long action = 0;
    long parameter = 0;
    std::u16string text;
    std::u16string text2;
    std::u16string text3;
};

class StatAgent : public StatReporter {
public:
    // The agent; made (with its worker) when there is none, on `host` when one is given
    // ("", "." and this computer's name are this computer). Null when the worker cannot start.
    static StatAgent* Create(const char16_t* host = nullptr);
    static StatAgent* Create(const char* host);
    // A level of platform/sync's table; -1 leaves the worker's priority alone (below normal has
    // that level too, so it cannot be asked for). Best effort.
    static void SetThreadPriority(int priority);

    StatAgent(const StatAgent&) = delete;
    StatAgent& operator=(const StatAgent&) = delete;
    // Stops the worker (unregistering from the server when connected), drops what is
    // queued and every device record.
    ~StatAgent() override;

    bool IsConnected() const;

    // The agent keeps `record`, or deletes it and gives the record of that name it has;
    // either way the device is registered (again).
    DevRec* NewDev(DevRec* record);
    // The record of that name as it is, or a new one registered.
    DevRec* NewDev(const std::u16string& name, const std::u16string& type, const std::u16string& category);
    DevRec* NewDev(const char* name, const char* type, const char* category);
    DevRec* GetDevRec(const std::u16string& name);

    // A blank event for the device, for the caller to fill and hand to QEvent; null
    // without such a device.
    StatEvent* GetEvent(const std::u16string& name);
    StatEvent* GetEvent(DevRec* device);
    // Takes the event.
    void QEvent(StatEvent* event);
    void QEvtDevReg(DevRec* device);
    void QEvtJob(const std::u16string& job_name, DevRec* device, const std::u16string& text2,
                 unsigned long value, const std::u16string& text3) override;
    void QEvtJob(const char* job_name, DevRec* device, const char* text2, long value, const char* text3);
    void QEvtFx(long action, long parameter, DevRec* device) override;
    void QEvtFxMsg(long action, long parameter, const std::u16string& text, DevRec* device) override;
    void QEvtFxMsg(long action, long parameter, const char* text, DevRec* device);
    void QEvtSched(long mode, DevRec* device);

    // A call pending this long when the agent is deleted is given up (the server hangs).
    static constexpr uint32_t kStopGraceMs = 500;

private:
    StatAgent();

    void Run();
    void Connect();
    void Disconnect();
    // Delivers one event; false when a call failed.
    bool Deliver(const StatEvent& event);
    void DropQueue();
    void TraceQueued(const StatEvent& event);

    std::atomic<bool> stopping_{false};
    std::atomic<bool> stopped_{false};
    platform::Event wake_{false, false};
    platform::CriticalSection lock_;
    std::deque<std::unique_ptr<StatEvent>> queue_;
    std::map<std::u16string, std::unique_ptr<DevRec>> devices_;
    int32_t cookie_ = 0;
    std::thread worker_;
};

}  // namespace vq::harness
