/*
 * Runs a modal folder choice through a process-wide replaceable function, falling back to a Qt
 * dialog when none is installed. DoModal takes a copy of that function, runs it and keeps the
 * folder only on success; SetChooser swaps the function under the same lock.
 */
#include "harness/setup/directory_browser.h"

#include <QFileDialog>
#include <mutex>

#include "harness/setup/dialog_result.h"

namespace vq::harness {

namespace {

std::mutex chooserLock;
CADirectoryBrowser::Chooser installed;

int run_qt_chooser(const CADirectoryBrowser& browser, std::string& chosen)
{
    QFileDialog dialog(browser.GetParent(), QString::fromUtf8(CADirectoryBrowser::TITLE),
                       QString::fromStdString(browser.GetInitialFolder()));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Qt's own dialog: the same on every platform, offscreen included.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return IDCANCEL;
    chosen = dialog.selectedFiles().front().toStdString();
    // "/data" becomes "/data/", while the root "/" stays as it is.
    if (chosen.empty() || chosen.back() != '/')
        chosen += '/';
    return IDOK;
}

}  // namespace

CADirectoryBrowser::CADirectoryBrowser(std::string initialFolder, QWidget* parent)
    : initialFolder_(std::move(initialFolder)), parent_(parent)
{
}

int CADirectoryBrowser::DoModal()
{
    // The lock covers only the copy. Holding it while the chooser runs would block SetChooser for
    // as long as the dialog is open.
    Chooser chooser;
    {
        std::lock_guard lock(chooserLock);
        chooser = installed;
    }
    std::string chosen;
    const int result = chooser ? chooser(*this, chosen) : run_qt_chooser(*this, chosen);
    // Any other answer, DIALOG_FAILED included, is reported as a cancel and leaves the earlier
    // folder_ in place.
    if (result != IDOK)
        return IDCANCEL;
    folder_ = std::move(chosen);
    return IDOK;
}

CADirectoryBrowser::Chooser CADirectoryBrowser::SetChooser(Chooser chooser)
{
    std::lock_guard lock(chooserLock);
    return std::exchange(installed, std::move(chooser));
}

}  // namespace vq::harness
