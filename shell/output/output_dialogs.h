// The output monitor's modal dialogs as their callers use them: records of fields that
// the caller presets, a modal run, and the fields read back after OK. The windows run
// through one modal runner per dialog class, which tests replace with a script.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/message_target.h"

namespace vq::harness {
class CAPluginConfigDB;
}

namespace vq::shell {

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// The Print File dialog (template 192): files chosen from a multi-selection file dialog,
// and a setup chosen from the list the caller fills.
class CPrintFile {
public:
    static constexpr int IDD = 192;
    explicit CPrintFile(platform::MessageTarget* parent = nullptr) : m_pParent(parent) {}
    virtual ~CPrintFile() = default;
    virtual int DoModal();

    platform::MessageTarget* m_pParent;
    std::string m_strFilter;            // "description|pattern|...||"
    std::string m_strFolder;            // the initial folder
    int m_nFilterIndex = 1;             // the filter shown, from 1; the chosen one after OK
    std::vector<std::string> m_setups;  // filled by the caller
    std::string m_strSetup;             // the chosen setup
    std::vector<std::string> m_files;   // the chosen files
};

// The image-file dialog (template 205).
class CImageFile {
public:
    static constexpr int IDD = 205;
    static constexpr int ROTATION_ENTRIES = 6;
    explicit CImageFile(platform::MessageTarget* parent = nullptr) : m_pParent(parent) {}
    virtual ~CImageFile() = default;
    virtual int DoModal();

    platform::MessageTarget* m_pParent;
    // The database the caller holds locked for reading while the dialog runs; may be null.
    const harness::CAPluginConfigDB* m_pConfigDB = nullptr;
    std::string m_strFilter;
    std::string m_strDefaultExtension;
    std::string m_strFolder;
    int m_nFilterIndex = 1;
    std::vector<std::string> m_files;  // the chosen files
    std::string m_strDevice;
    std::string m_strPSet;
    int m_bOverrideJob = 0;        // "Override &Job setting, if present"
    int m_bFileNameAsJobName = 0;  // "Always use input File Name as Job Name"
    int m_nRotation = 0;           // an entry of the rotation list, 0 to 5
    int m_bOverrideDevice = 0;     // "&Override Device"
    int m_bWrongRead = 0;          // "&Wrong Read"
    int m_bUseCopyCount = 0;       // "Use copy count from input file"
};

// The "Input Monitor Folder" dialog (template 208): one input monitor entry.
class CInputMonitorFolderDlg {
public:
    static constexpr int IDD = 208;
    // Controls of the fields.
    static constexpr int IDC_DEVICE = 412;
    static constexpr int IDC_SETUP = 413;
    static constexpr int IDC_FOLDER = 397;
    static constexpr int IDC_WRONG_READ = 538;
    static constexpr int IDC_FILE_NAME_AS_JOB_NAME = 477;
    static constexpr int IDC_USE_QUEUE_DEVICE = 476;
    static constexpr int IDC_OVERRIDE_DEVICE = 557;
    static constexpr int IDC_DOUBLE_BURN = 568;
    static constexpr int IDC_HOLD_PAGE = 576;
    static constexpr int IDC_USE_COPY_COUNT = 593;
    static constexpr int IDC_ROTATION = 555;

    explicit CInputMonitorFolderDlg(platform::MessageTarget* parent = nullptr) : m_pParent(parent) {}
    virtual ~CInputMonitorFolderDlg() = default;
    // The database the caller holds locked for reading while the dialog runs.
    void SetConfigDB(const harness::CAPluginConfigDB* configDB) { m_pConfigDB = configDB; }
    virtual int DoModal();

    // The rotation combo box's item: 0 to 3 as the choice, 4 = 90 degrees with fit, 5 =
    // 270 degrees with fit.
    int GetRotationItem() const;
    void SetFromRotationItem(int item);

    platform::MessageTarget* m_pParent;
    const harness::CAPluginConfigDB* m_pConfigDB = nullptr;
    std::string m_strDevice;
    std::string m_strSetup;
    std::string m_strFolder;
    int m_bWrongRead = 0;
    int m_bFileNameAsJobName = 0;
    int m_bUseQueueDeviceAndSetup = 0;
    int m_bOverrideDevice = 0;
    int m_bDoubleBurn = 0;
    int m_bHoldPage = 0;
    int m_bUseCopyCount = 0;
    int m_bFit = 0;
    int m_nRotation = 0;  // 0 none, 1 90, 2 180, 3 270 degrees
    std::string m_strStitchCommand;
    std::string m_strStitchSettings;
};

// Who runs each dialog modally; IDCANCEL while none is set. Each setter returns the
// runner it replaced.
template <class Dialog>
using ModalRunner = std::function<int(Dialog& dialog)>;
ModalRunner<CPrintFile> SetModalRunner(ModalRunner<CPrintFile> runner);
ModalRunner<CImageFile> SetModalRunner(ModalRunner<CImageFile> runner);
ModalRunner<CInputMonitorFolderDlg> SetModalRunner(ModalRunner<CInputMonitorFolderDlg> runner);

}  // namespace vq::shell
