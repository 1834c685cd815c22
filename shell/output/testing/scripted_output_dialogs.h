// Scripted answers for the output monitor's modal dialogs: while an object of this class
// lives, each dialog run takes the next answer scripted for its class, after the script
// has changed its fields as an operator would. The dialogs as their callers preset them
// are kept; a run without a scripted answer is cancelled and counted.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "shell/output/output_dialogs.h"

namespace vq::shell::test {

class ScriptedOutputDialogs {
public:
    ScriptedOutputDialogs();
    ~ScriptedOutputDialogs();
    ScriptedOutputDialogs(const ScriptedOutputDialogs&) = delete;
    ScriptedOutputDialogs& operator=(const ScriptedOutputDialogs&) = delete;

    template <class Dialog>
    struct Scripted {
        int result;
        std::function<void(Dialog&)> edit;
    };

    void Answer(int result, std::function<void(CPrintFile&)> edit);
    void Answer(int result, std::function<void(CImageFile&)> edit);
    void Answer(int result, std::function<void(CInputMonitorFolderDlg&)> edit);

    std::vector<CPrintFile> printFilesSeen;
    std::vector<CImageFile> imageFilesSeen;
    std::vector<CInputMonitorFolderDlg> inputFoldersSeen;
    int unscripted = 0;

private:
    template <class Dialog>
    int Run(Dialog& dialog, std::deque<Scripted<Dialog>>& answers, std::vector<Dialog>& seen);

    std::deque<Scripted<CPrintFile>> m_printFile;
    std::deque<Scripted<CImageFile>> m_imageFile;
    std::deque<Scripted<CInputMonitorFolderDlg>> m_inputFolder;
    ModalRunner<CPrintFile> m_previousPrintFile;
    ModalRunner<CImageFile> m_previousImageFile;
    ModalRunner<CInputMonitorFolderDlg> m_previousInputFolder;
};

}  // namespace vq::shell::test
