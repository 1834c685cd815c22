// The output monitor's services of remote control as local operation needs them: the
// statuses and completions of remote jobs, the disposition of a finished page and the
// copy and rotate workers.
#include <memory>

#include "shell/output/output_dlg.h"
#include "shell/output/output_job_host.h"
#include "shell/output/page_queue_list.h"
#include "shell/remote/outdlg_remote.h"
#include "shell/remote/rop_job_threads.h"

namespace vq::shell {

namespace p = vq::platform;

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
    m_pJobThreads->StartJobThreads();
}

CRopJobThreads& COutputDlg::GetJobThreads()
{
    return *m_pJobThreads;
}

void COutputDlg::StopJobThreads()
{
    // The folder monitors feed the workers: they stop first.
    StopFolderMonitors();
    m_pJobThreads->StopJobThreads();
}

size_t COutputDlg::GetCopyQueueCount()
{
    return m_pJobThreads->GetCopyQueue().GetCount();
}

size_t COutputDlg::GetRotateQueueCount()
{
    return m_pJobThreads->GetRotateQueue().GetCount();
}

}  // namespace vq::shell
