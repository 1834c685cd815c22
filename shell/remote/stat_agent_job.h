// One job record of an output device for the status manager: a start and an end are each
// reported once, and a device carrying several records (its group) is busy while any of
// them runs and idle when none does.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "shell/remote/stat_agent.h"

namespace vq::shell {

class CStatAgentJob {
public:
    // A member registers with its group and keeps a reference to it; a group record is
    // made with a null group.
    CStatAgentJob(CStatAgentJob* group, StatAgent* agent, DevRec* device);
    CStatAgentJob(const CStatAgentJob&) = delete;
    CStatAgentJob& operator=(const CStatAgentJob&) = delete;

    virtual void Lock();
    virtual void Unlock();

    long AddRef();
    long Release();  // deletes the record at 0

    // 0 when reported to the status manager, 1 when not (already started, or nowhere to report).
    int Start(const std::u16string& job_name, const std::u16string& second_text, uint32_t number,
              const std::u16string& third_text);
    // 0 when reported, 1 when not (not started, or nowhere to report).
    int End(int32_t end_code, const std::u16string& end_message);
    // On a group record: one of its members started or ended.
    void UpdateGroup(CStatAgentJob* member);

    std::u16string GetJobName();
    std::u16string GetSecondText();
    std::u16string GetThirdText();
    bool IsStarted() const { return started_.load(); }
    int32_t GetEndCode();
    std::u16string GetEndMessage();

protected:
    virtual ~CStatAgentJob();

private:
    class Guard;

    CStatAgentJob* group_;
    StatAgent* agent_;
    DevRec* device_;
    std::u16string job_name_;
    std::u16string second_text_;
    uint32_t number_ = 0;
    std::u16string third_text_;
    int32_t end_code_ = 0;
    std::u16string end_message_;
    // Read by the group while the member's own lock belongs to another thread.
    std::atomic<bool> started_{false};
    std::atomic<long> references_{1};
    std::vector<CStatAgentJob*> members_;
    bool busy_reported_ = false;
    std::recursive_mutex lock_;
};

}  // namespace vq::shell
