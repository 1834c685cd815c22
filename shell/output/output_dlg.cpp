#include "shell/output/output_dlg.h"

#include "shell/output/output_replies.h"

namespace vq::shell {

COutputDlg::COutputDlg(platform::MessageTarget* ownerFrame) : m_pOwnerFrame(ownerFrame) {}

COutputDlg::~COutputDlg() = default;

bool COutputDlg::Create()
{
    return true;
}

void COutputDlg::DestroyWindow() {}

void COutputDlg::SetConfigDB(CConfigDBSession* session)
{
    m_pConfigDB = session;
}

uint32_t COutputDlg::HandleCommand(uint32_t, uintptr_t, intptr_t)
{
    return 0;
}

int COutputDlg::OnConfigChanged(uintptr_t mask)
{
    return mask == CONFIG_CHANGED_OUTPUT_MONITOR ? 1 : 0;
}

Page* COutputDlg::GetNextActivePage()
{
    return nullptr;
}

int COutputDlg::StartImagingPage(uint32_t)
{
    return 0;
}

void COutputDlg::ReturnImagingPage(int, int, const std::string&) {}

int COutputDlg::FinishPage(uint32_t)
{
    return FINISH_PAGE_SHELL_DECIDES;
}

int COutputDlg::IsNewJob(uint32_t, uint32_t, const std::string&)
{
    return 0;
}

int COutputDlg::IsLastPageOfJob(uint32_t)
{
    return 1;
}

void COutputDlg::CountImagingCopy() {}

void COutputDlg::RemovePage(uint32_t) {}

std::string COutputDlg::GetPageName(uint32_t)
{
    return {};
}

int COutputDlg::IsRemotePage(uint32_t)
{
    return 0;
}

int COutputDlg::IsRemoteMode()
{
    return 0;
}

void COutputDlg::SetPageJobStatus(uint32_t, int, const std::string&) {}

void COutputDlg::SetRemoteJobComplete(uint32_t, int) {}

void COutputDlg::UpdateMoveButtons() {}

int COutputDlg::GetDeleteMode()
{
    return 0;
}

Page* COutputDlg::CloneImagingPage()
{
    return nullptr;
}

int COutputDlg::GetJobDetails(char* reply, uint32_t& length, uint32_t)
{
    return WriteJobDetailsReply(reply, length, nullptr);
}

int COutputDlg::GetPageIDs(char* reply, uint32_t& length, const char* key, int, int startIndex)
{
    return WritePageIdsReply(reply, length, key, {}, startIndex);
}

void COutputDlg::ConfigureQueue() {}

int COutputDlg::AddFileToQueue(const std::string&, const QueueParameters&, int)
{
    return 0;
}

}  // namespace vq::shell
