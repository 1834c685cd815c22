/*
 * Swaps the modal runners of three dialog classes for lambdas that hold this object, and swaps the
 * earlier runners back in the destructor, so nested objects must end in the reverse order of their
 * creation. Each lambda passes its class's own answers and record to the shared Run.
 */
#include "shell/output/testing/scripted_output_dialogs.h"

namespace vq::shell::test {

ScriptedOutputDialogs::ScriptedOutputDialogs()
{
    m_previousPrintFile =
        SetModalRunner(ModalRunner<CPrintFile>([this](CPrintFile& d) { return Run(d, m_printFile, printFilesSeen); }));
    m_previousImageFile =
        SetModalRunner(ModalRunner<CImageFile>([this](CImageFile& d) { return Run(d, m_imageFile, imageFilesSeen); }));
    m_previousInputFolder = SetModalRunner(ModalRunner<CInputMonitorFolderDlg>(
        [this](CInputMonitorFolderDlg& d) { return Run(d, m_inputFolder, inputFoldersSeen); }));
}

ScriptedOutputDialogs::~ScriptedOutputDialogs()
{
    SetModalRunner(std::move(m_previousPrintFile));
    SetModalRunner(std::move(m_previousImageFile));
    SetModalRunner(std::move(m_previousInputFolder));
}

void ScriptedOutputDialogs::Answer(int result, std::function<void(CPrintFile&)> edit)
{
    m_printFile.push_back({result, std::move(edit)});
}

void ScriptedOutputDialogs::Answer(int result, std::function<void(CImageFile&)> edit)
{
    m_imageFile.push_back({result, std::move(edit)});
}

void ScriptedOutputDialogs::Answer(int result, std::function<void(CInputMonitorFolderDlg&)> edit)
{
    m_inputFolder.push_back({result, std::move(edit)});
}

template <class Dialog>
int ScriptedOutputDialogs::Run(Dialog& dialog, std::deque<Scripted<Dialog>>& answers, std::vector<Dialog>& seen)
{
    // The copy is taken before the edit, so it shows the caller's presets without the scripted
    // changes.
    seen.push_back(dialog);
    if (answers.empty()) {
        ++unscripted;
        return IDCANCEL;
    }
    // Taken off the queue before the edit runs, so an edit that opens the same dialog class again
    // gets the next answer.
    Scripted<Dialog> answer = std::move(answers.front());
    answers.pop_front();
    if (answer.edit)
        answer.edit(dialog);
    return answer.result;
}

}  // namespace vq::shell::test
