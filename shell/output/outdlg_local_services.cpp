// The output monitor's services of remote control as local operation needs them: the
// statuses and completions of remote jobs, the disposition of a finished page, the copy
// and rotate workers, the workstation's reach to the monitor, and the configuration
// server's device. A remote job server connection replaces GetServerConfig and
// CancelRemoteJob with its own.
#include <memory>
#include <mutex>

#include "shell/output/output_dlg.h"
#include "shell/output/output_job_host.h"
#include "shell/output/page_queue_list.h"
#include "shell/remote/outdlg_remote.h"
#include "shell/remote/rop_job_threads.h"
#include "shell/remote/rop_workstation.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

// The monitor as the workstation object calls it.
class WorkstationMonitor : public RopOutputMonitor {
public:
    explicit WorkstationMonitor(COutputDlg& monitor) : monitor_(monitor) {}

    p::HRESULT OnServerPing() override { return p::S_OK; }
    p::HRESULT AddToCopyQueue(p::IUnknown* token) override;
    bool CancelRemoteJob(const std::string& jobId) override { return monitor_.CancelRemoteJob(jobId); }

    COutputDlgRemote* remote = nullptr;

private:
    COutputDlg& monitor_;
};

p::HRESULT WorkstationMonitor::AddToCopyQueue(p::IUnknown* token)
{
    return remote ? remote->AddToCopyQueue(token) : p::S_FALSE;
}

}  // namespace

p::HRESULT COutputDlg::RopSetStatus(p::IUnknown* token, const std::string& jobId, int32_t code,
                                    const std::string& text)
{
    if (token && m_pRemote)
        return m_pRemote->RopSetStatus(token, jobId, code, text);
    if (!jobId.empty())
        m_jobHistory.SetStatus(jobId, code, text, code == kRopStatusCopyImaged);
    return p::S_FALSE;
}

p::HRESULT COutputDlg::RopSetComplete(p::IUnknown* token, const std::string& jobId, p::HRESULT code)
{
    if (token && m_pRemote)
        return m_pRemote->RopSetComplete(token, jobId, code);
    if (!jobId.empty())
        m_jobHistory.SetCompletion(jobId, code);
    return p::S_FALSE;
}

int COutputDlg::ReadRopJobPropertyMap(Page* page)
{
    p::IUnknown* token = page ? page->GetActivityToken() : nullptr;
    if (!token || !m_pRemote) {
        if (token)
            token->Release();
        return kPolicyNoJob;
    }
    token->Release();
    // The page stays the caller's: the job reads it through a borrowed wrapper.
    PageJob job(page, static_cast<uint32_t>(page->GetFlags()));
    const int disposition = m_pRemote->ReadRopJobPropertyMap(&job);
    job.Release();
    return disposition;
}

void COutputDlg::StartJobThreads()
{
    if (!m_pJobHost) {
        m_pJobHost = std::make_unique<OutputJobHost>(*this);
        m_pRemote = std::make_unique<COutputDlgRemote>(*m_pJobHost, m_jobHistory);
        m_pJobThreads = std::make_unique<CRopJobThreads>(*m_pJobHost, *m_pRemote, nullptr, nullptr);
        m_pJobHost->SetCopyQueue([threads = m_pJobThreads.get()](std::unique_ptr<RemoteJobPage> page) {
            threads->GetCopyQueue().Append(page.release());
            threads->SignalCopyWork();
        });
        auto monitor = std::make_unique<WorkstationMonitor>(*this);
        monitor->remote = m_pRemote.get();
        m_pRopMonitor = std::move(monitor);
    }
    m_pJobThreads->StartJobThreads();
}

void COutputDlg::StopJobThreads()
{
    if (m_pJobThreads)
        m_pJobThreads->StopJobThreads();
}

void COutputDlg::AttachToWorkstation()
{
    if (m_bAttached || !m_pRopMonitor)
        return;
    if (CoROPWorkstation* workstation = CoROPWorkstation::GetInstance()) {
        workstation->AttachMonitor(m_pRopMonitor.get());
        m_bAttached = true;
    }
}

void COutputDlg::DetachFromWorkstation()
{
    if (!m_bAttached)
        return;
    // Waits for the workstation's calls that are running on this monitor.
    if (CoROPWorkstation* workstation = CoROPWorkstation::GetInstance())
        workstation->DetachMonitor(m_pRopMonitor.get());
    m_bAttached = false;
}

RopOutputMonitor* COutputDlg::GetRopMonitor()
{
    return m_pRopMonitor.get();
}

size_t COutputDlg::GetCopyQueueCount()
{
    return m_pJobThreads ? m_pJobThreads->GetCopyQueue().GetCount() : 0;
}

size_t COutputDlg::GetRotateQueueCount()
{
    return m_pJobThreads ? m_pJobThreads->GetRotateQueue().GetCount() : 0;
}

// ---- Replaced by the remote job server connection ----

bool COutputDlg::CancelRemoteJob(const std::string& jobId)
{
    bool found = false;
    if (m_pJobThreads) {
        for (CRopJobQueue* queue : {&m_pJobThreads->GetCopyQueue(), &m_pJobThreads->GetRotateQueue()}) {
            bool head = true;
            queue->Walk([&](RemoteJobPage* page, bool) {
                if (page->GetJobID() == jobId) {
                    queue->MarkCancelled(page);
                    found = true;
                    if (head)
                        m_pJobThreads->CancelRunning();
                }
                head = false;
                return true;
            });
        }
    }
    std::vector<uint32_t> ids;
    m_queue[QUEUE_ACTIVE].CollectIds(
        ids, [](const Page& page, void* id) { return page.GetJobID() == *static_cast<const std::string*>(id); },
        const_cast<std::string*>(&jobId));
    for (uint32_t id : ids)
        if (Page* page = TakePageFromQueue(QUEUE_ACTIVE, id, nullptr, true)) {
            DeletePage(page, true, true);
            found = true;
        }
    std::unique_ptr<Page> imaging(CloneImagingPage());
    if (imaging && imaging->GetJobID() == jobId && m_pOwnerFrame) {
        AbortRecord abort;
        abort.pageId = imaging->GetId();
        abort.cancel = 1;
        m_pOwnerFrame->send(WM_OUTPUT_MONITOR_COMMAND, REQ_ABORT_IMAGING, reinterpret_cast<intptr_t>(&abort));
        found = true;
    }
    return found;
}

ServerDevice* COutputDlg::GetServerConfig()
{
    if (m_pServerDevice)
        m_pServerDevice->AddRef();
    return m_pServerDevice;
}

void COutputDlg::SetServerDevice(ServerDevice* device)
{
    if (device)
        device->AddRef();
    if (m_pServerDevice)
        m_pServerDevice->Release();
    m_pServerDevice = device;
}

}  // namespace vq::shell
