#include "shell/output/output_dialogs.h"

#include <mutex>

namespace vq::shell {

namespace {

std::mutex& RunnerLock()
{
    static std::mutex lock;
    return lock;
}

template <class Dialog>
ModalRunner<Dialog>& Runner()
{
    static ModalRunner<Dialog> runner;
    return runner;
}

template <class Dialog>
ModalRunner<Dialog> Replace(ModalRunner<Dialog> runner)
{
    std::lock_guard lock(RunnerLock());
    std::swap(Runner<Dialog>(), runner);
    return runner;
}

template <class Dialog>
int Run(Dialog& dialog)
{
    ModalRunner<Dialog> runner;
    {
        std::lock_guard lock(RunnerLock());
        runner = Runner<Dialog>();
    }
    return runner ? runner(dialog) : IDCANCEL;
}

}  // namespace

int CPrintFile::DoModal()
{
    return Run(*this);
}

int CImageFile::DoModal()
{
    return Run(*this);
}

int CInputMonitorFolderDlg::DoModal()
{
    return Run(*this);
}

int CInputMonitorFolderDlg::GetRotationItem() const
{
    if (m_bFit && m_nRotation == 1)
        return 4;
    if (m_bFit && m_nRotation == 3)
        return 5;
    return m_nRotation;
}

void CInputMonitorFolderDlg::SetFromRotationItem(int item)
{
    m_bFit = item == 4 || item == 5;
    m_nRotation = item == 4 ? 1 : item == 5 ? 3 : (item >= 0 && item <= 3 ? item : 0);
}

ModalRunner<CPrintFile> SetModalRunner(ModalRunner<CPrintFile> runner)
{
    return Replace(std::move(runner));
}

ModalRunner<CImageFile> SetModalRunner(ModalRunner<CImageFile> runner)
{
    return Replace(std::move(runner));
}

ModalRunner<CInputMonitorFolderDlg> SetModalRunner(ModalRunner<CInputMonitorFolderDlg> runner)
{
    return Replace(std::move(runner));
}

}  // namespace vq::shell
