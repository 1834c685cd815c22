/*
 * Connects each dialog's DoModal() with a replaceable function that shows it. Every dialog class
 * has one runner slot of its own, and a single mutex guards them all. Run() calls the runner that
 * SetModalRunner() last stored for the class.
 */
#include "shell/output/output_dialogs.h"

#include <mutex>

#include "shell/output/configure_queue_dlg.h"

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
    // The swap leaves the previous runner in the parameter, which is returned so that the caller
    // can restore it.
    std::lock_guard lock(RunnerLock());
    std::swap(Runner<Dialog>(), runner);
    return runner;
}

template <class Dialog>
int Run(Dialog& dialog)
{
    ModalRunner<Dialog> runner;
    {
        // The runner is copied under the lock and called outside it, so an open dialog can start
        // another one or replace a runner without deadlock.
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

int CConfigureQueueDlg::DoModal()
{
    return Run(*this);
}

int CInputMonitorFolderDlg::GetRotationItem() const
{
    return RotationItem(m_nRotation, m_bFit);
}

void CInputMonitorFolderDlg::SetFromRotationItem(int item)
{
    RotationOfItem(item, m_nRotation, m_bFit);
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

ModalRunner<CConfigureQueueDlg> SetModalRunner(ModalRunner<CConfigureQueueDlg> runner)
{
    return Replace(std::move(runner));
}

}  // namespace vq::shell
