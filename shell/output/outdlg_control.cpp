// The output monitor's control part and its remote pages: what the job server asks through
// the workstation, the connection's watchdog, the configuration server's entity of this
// site, and the statuses and completions the main frame sends a remote page's job.
#include <atomic>
#include <memory>

#include "shell/output/output_control_host.h"
#include "shell/output/output_dlg.h"
#include "shell/output/output_job_host.h"
#include "shell/output/page_queue_list.h"
#include "shell/remote/outdlg_remote.h"
#include "shell/remote/rop_control.h"
#include "shell/remote/rop_job_threads.h"
#include "shell/remote/rop_workstation.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

// The entity's page limit and state as the monitor's server device: the state the entity
// keeps for this workstation (leave, enabled, disabled) is the output state (stopped,
// running, paused).
class EntityServerDevice final : public ServerDevice {
public:
    explicit EntityServerDevice(p::ComPtr<DIEntityConfig> entity) : entity_(std::move(entity)) {}

    p::HRESULT QueryInterface(const p::IID& iid, void** object) override
    {
        if (!object)
            return p::E_POINTER;
        *object = nullptr;
        if (iid != p::IID_IUnknown)
            return p::E_NOINTERFACE;
        AddRef();
        *object = static_cast<p::IUnknown*>(this);
        return p::S_OK;
    }
    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override
    {
        const uint32_t left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    p::HRESULT GetMaxPendingPages(int32_t* count) override { return entity_->PageLimit(count); }
    p::HRESULT GetOutputState(int32_t* state) override { return entity_->GetState(state); }
    p::HRESULT SetOutputState(int32_t state) override { return entity_->SetState(state); }

private:
    ~EntityServerDevice() = default;

    p::ComPtr<DIEntityConfig> entity_;
    std::atomic<uint32_t> references_{1};
};

}  // namespace

void COutputDlg::MakeRemoteParts()
{
    m_pJobHost = std::make_unique<OutputJobHost>(*this);
    m_pRemote = std::make_unique<COutputDlgRemote>(*m_pJobHost, m_jobHistory);
    m_pJobThreads = std::make_unique<CRopJobThreads>(*m_pJobHost, *m_pRemote, nullptr, nullptr);
    m_pJobHost->SetCopyQueue([threads = m_pJobThreads.get()](std::unique_ptr<RemoteJobPage> page) {
        threads->GetCopyQueue().Append(page.release());
        threads->SignalCopyWork();
    });
    m_pControlHost = std::make_unique<OutputControlHost>(*this);
    m_pControl =
        std::make_unique<COutputDlgControl>(*m_pJobHost, *m_pControlHost, *m_pRemote, m_jobHistory, *m_pJobThreads);
}

void COutputDlg::AttachToWorkstation()
{
    if (m_bAttached)
        return;
    CoROPWorkstation::OfferMonitor(m_pControl.get());
    m_bAttached = true;
}

void COutputDlg::DetachFromWorkstation()
{
    if (!m_bAttached)
        return;
    // Waits for the workstation's calls that are running on this monitor.
    CoROPWorkstation::WithdrawMonitor(m_pControl.get());
    m_bAttached = false;
}

RopOutputMonitor* COutputDlg::GetRopMonitor()
{
    return m_pControl.get();
}

bool COutputDlg::CancelRemoteJob(const std::string& jobId)
{
    return m_pControl->CancelRemoteJob(jobId);
}

void COutputDlg::OnServerButton()
{
    m_pControl->OnPauseRip();
}

ServerDevice* COutputDlg::GetServerConfig()
{
    p::ComPtr<DIEntityConfig> entity = m_pControl->GetServerConfig();
    return entity ? new EntityServerDevice(std::move(entity)) : nullptr;
}

void COutputDlg::Beep()
{
    if (m_pView)
        m_pView->Beep();
}

void COutputDlg::SyncControlState(int state)
{
    if (m_pControl && m_pControl->GetServerState() != state)
        m_pControl->SetServerState(state);
}

void COutputDlg::FireDueTimers()
{
    m_pControlHost->ShowPendingState();
    for (uint32_t id : m_pControlHost->TakeDueTimers(std::chrono::steady_clock::now()))
        m_pControl->OnTimer(id);
}

// Read in place under the queue's lock: the frame asks for every page it images, and a
// page taken out and put back for the answer would rewrite its queue's list each time.
int COutputDlg::IsRemotePage(uint32_t pageId)
{
    for (int q = 0; q < QUEUE_COUNT; ++q) {
        CPageQueueList& queue = m_queue[q];
        queue.Lock();
        int found = -1;
        for (int i = 0; found < 0; ++i) {
            const Page* page = queue.GetItem(i);
            if (!page)
                break;
            if (page->GetId() != pageId)
                continue;
            found = 0;
            if (p::IUnknown* token = page->GetActivityToken()) {
                token->Release();
                found = 1;
            }
        }
        queue.Unlock();
        if (found >= 0)
            return found;
    }
    return 0;
}

// Only a remote page's job hears of it: local pages keep their queues untouched.
void COutputDlg::SetPageJobStatus(uint32_t pageId, int status, const std::string& text)
{
    if (IsRemotePage(pageId))
        m_pRemote->SetPageJobStatus(pageId, status, text);
}

void COutputDlg::SetRemoteJobComplete(uint32_t pageId, int code)
{
    if (IsRemotePage(pageId))
        m_pRemote->CompleteRemotePage(pageId, code);
}

}  // namespace vq::shell
