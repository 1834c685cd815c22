/*
 * Tracks a job's start and end and queues the matching events to the status manager when the
 * record has both an agent and a device. Each change is then passed to the group record, which
 * works out busy or idle from its members' started flags. Locks are taken member first, then
 * group; the group reads a member's flag without that member's lock, as taking it there would
 * reverse the order.
 */
#include "shell/remote/stat_agent_job.h"

#include <algorithm>

namespace vq::shell {

class CStatAgentJob::Guard {
public:
    explicit Guard(CStatAgentJob& job) : job_(job) { job_.Lock(); }
    ~Guard() { job_.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    CStatAgentJob& job_;
};

CStatAgentJob::CStatAgentJob(CStatAgentJob* group, StatAgent* agent, DevRec* device)
    : group_(group), agent_(agent), device_(device)
{
    if (group_) {
        // The reference keeps the group alive as long as this member exists; the list holds plain
        // pointers, which the destructor takes out again.
        group_->AddRef();
        Guard held(*group_);
        group_->members_.push_back(this);
    }
}

CStatAgentJob::~CStatAgentJob()
{
    if (group_) {
        {
            // This guard ends before Release, which may delete the group together with the mutex
            // it holds.
            Guard held(*group_);
            auto& members = group_->members_;
            members.erase(std::remove(members.begin(), members.end(), this), members.end());
        }
        group_->Release();
    }
}

void CStatAgentJob::Lock() { lock_.lock(); }
void CStatAgentJob::Unlock() { lock_.unlock(); }

long CStatAgentJob::AddRef() { return ++references_; }

long CStatAgentJob::Release()
{
    const long left = --references_;
    if (left == 0)
        delete this;
    return left;
}

int CStatAgentJob::Start(const std::u16string& job_name, const std::u16string& second_text, uint32_t number,
                         const std::u16string& third_text)
{
    Guard held(*this);
    // A second start leaves the first one's texts in place and tells the group nothing.
    if (started_)
        return 1;
    started_ = true;
    job_name_ = job_name;
    second_text_ = second_text;
    number_ = number;
    third_text_ = third_text;
    int result = 1;
    if (agent_ && device_) {
        agent_->QEvtFx(3, 0, device_);
        agent_->QEvtJob(job_name_, device_, second_text_, number_, third_text_);
        result = 0;
    }
    if (group_)
        group_->UpdateGroup(this);
    return result;
}

int CStatAgentJob::End(int32_t end_code, const std::u16string& end_message)
{
    Guard held(*this);
    if (!started_)
        return 1;
    end_code_ = end_code;
    // Cleared before UpdateGroup below, or this record would still count as a running member.
    started_ = false;
    end_message_ = end_message;
    int result = 1;
    if (agent_ && device_) {
        // End code 0 sends 1 as the first argument; end code 7 sends 2, with the 7 beside it.
        agent_->QEvtFxMsg(end_code != 0 ? 2 : 1, end_code, end_message_, device_);
        result = 0;
    }
    if (group_)
        group_->UpdateGroup(this);
    return result;
}

void CStatAgentJob::UpdateGroup(CStatAgentJob* member)
{
    Guard held(*this);
    if (!member || !agent_ || !device_)
        return;
    const CStatAgentJob* running = nullptr;
    if (member == this && started_)
        running = this;
    else {
        auto found = std::find_if(members_.begin(), members_.end(),
                                  [](const CStatAgentJob* m) { return m->started_.load(); });
        if (found != members_.end())
            running = *found;
    }
    if (!running) {
        busy_reported_ = false;
        agent_->QEvtFx(1, 0, device_);
        return;
    }
    // With members A and B, A's start sends 3 and B's does not; once both have ended, which sends
    // 1, the next start sends 3 again.
    if (!busy_reported_) {
        busy_reported_ = true;
        agent_->QEvtFx(3, 0, device_);
    }
    // The caller holds the member's lock, so its texts are steady.
    agent_->QEvtJob(member->job_name_, device_, member->second_text_, member->number_, member->third_text_);
}

std::u16string CStatAgentJob::GetJobName()
{
    Guard held(*this);
    return job_name_;
}

std::u16string CStatAgentJob::GetSecondText()
{
    Guard held(*this);
    return second_text_;
}

std::u16string CStatAgentJob::GetThirdText()
{
    Guard held(*this);
    return third_text_;
}

int32_t CStatAgentJob::GetEndCode()
{
    Guard held(*this);
    return end_code_;
}

std::u16string CStatAgentJob::GetEndMessage()
{
    Guard held(*this);
    return end_message_;
}

}  // namespace vq::shell
