// The output monitor's modal dialogs as their callers use them: records of fields that
// the caller presets, a modal run, and the fields read back after OK. The windows run
// through one modal runner per dialog class, which tests replace with a script.
#pragma once

#include <array>
#include <cstdint>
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

// The rotation list of the monitor folder and image-file dialogs; an entry's rotation
// (0 to 3 for 0 to 270 degrees) and its to-fit flag.
inline constexpr std::array<const char*, 6> kRotationTexts = {
    "0 degrees",  "90 degrees", "180 degrees", "270 degrees", "To Fit (+90 degrees)", "To Fit (-90 degrees)",
};
int RotationItem(int rotation, int fit);
void RotationOfItem(int item, int& rotation, int& fit);

// The orientation a device's setup asks for (the device's default setup for a name it
// does not know); nothing turned without the device or a setup.
struct SetupOrientation {
    int rotation = 0;
    int fit = 0;
    int wrongRead = 0;
};
SetupOrientation LookupSetupOrientation(const harness::CAPluginConfigDB* database, const std::string& device,
                                        const std::string& setup);
// The configured devices in the database's order, and one device's setups.
std::vector<std::string> ConfiguredDevices(const harness::CAPluginConfigDB* database);
std::vector<std::string> DeviceSetups(const harness::CAPluginConfigDB* database, const std::string& device);
// The resource id of the orientation picture.
int OrientationBitmap(int rotation, int wrongRead, int fit);
// The orientation picture's transparent colour (0x00BBGGRR).
inline constexpr uint32_t kOrientationPictureColor = 0x808000;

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

    // The setup list's entry shown first: the current setup, else "Default", else the first.
    int InitialSetupItem() const;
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

    // ---- What the window shows, kept by the handlers below. ----
    std::vector<std::string> m_devices;
    int m_nDeviceItem = -1;
    std::vector<std::string> m_setups;
    int m_nSetupItem = -1;
    bool m_bRotationEnabled = false;  // rotation list, its label and Wrong Read
    int m_nBitmap = 0;

    void OnInitDialog();
    // The window changed m_nDeviceItem, m_nSetupItem or an option before each of these.
    void OnDeviceChange();
    void OnSetupChange();
    void OnOverrideDevice();
    void UpdatePicture();

private:
    void ApplySetupOrientation();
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
    int m_bUseQueueDeviceAndSetup = 1;
    int m_bOverrideDevice = 0;
    int m_bDoubleBurn = 0;  // "Enable" stitching
    int m_bHoldPage = 0;
    int m_bUseCopyCount = 0;
    int m_bFit = 0;
    int m_nRotation = 0;  // 0 none, 1 90, 2 180, 3 270 degrees
    std::string m_strStitchCommand;
    std::string m_strStitchSettings;

    // ---- What the window shows, kept by the handlers below. ----
    std::vector<std::string> m_devices;  // an empty entry, the configured ones, "Multi-PSet"
    int m_nDeviceItem = 0;
    std::vector<std::string> m_setups;
    int m_nSetupItem = -1;
    bool m_bMultiPSet = false;          // the controls a "Multi-PSet" point has no use for are hidden
    bool m_bRotationEnabled = false;    // rotation list, its label and Wrong Read
    bool m_bConfigureEnabled = false;   // the stitching's Configure button
    int m_nBitmap = 0;                  // the orientation picture shown, 0 none yet
    // The folder picker (the chosen folder, empty when cancelled) and the Image Stitching
    // dialog on the settings (true on OK, with its settings and command).
    std::function<std::string(const std::string& title, const std::string& start)> m_browse;
    std::function<bool(std::string& settings, std::string& command)> m_stitching;

    void OnInitDialog();
    // The window changed m_nDeviceItem, m_nSetupItem or an option before each of these.
    void OnDeviceChange();
    void OnSetupChange();
    void OnOverrideDevice();
    void UpdatePreview();
    void OnEnable();
    void OnBrowse();
    void OnConfigure();
    void OnOK();

private:
    void ApplySetupOrientation();
};

// Who runs each dialog modally; IDCANCEL while none is set. Each setter returns the
// runner it replaced.
template <class Dialog>
using ModalRunner = std::function<int(Dialog& dialog)>;
ModalRunner<CPrintFile> SetModalRunner(ModalRunner<CPrintFile> runner);
ModalRunner<CImageFile> SetModalRunner(ModalRunner<CImageFile> runner);
ModalRunner<CInputMonitorFolderDlg> SetModalRunner(ModalRunner<CInputMonitorFolderDlg> runner);

}  // namespace vq::shell
