// CConfigureQueueDlg: the "Configure Queue" dialog's fields and rules without a widget.
// The output monitor presets the fields, runs the dialog through its modal runner and
// reads them back after OK; the window (ui/) mirrors the rows, the type list and the
// entry state, and calls the handlers below. Pickers, the plug-in's dialog and message
// boxes run through hooks the window sets.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harness/plugin_dictionary.h"
#include "platform/message_target.h"
#include "shell/output/monitor_folder.h"
#include "shell/output/output_dialogs.h"

namespace vq::harness {
class CAPlugin;
class CAPluginConfigDB;
}

namespace vq::shell {

// Monitor option bits beyond the copy count's.
inline constexpr long MONITOR_OPTION_WRONG_READ = 0x01;
inline constexpr long MONITOR_OPTION_ROTATE_90 = 0x02;
inline constexpr long MONITOR_OPTION_ROTATE_180 = 0x04;
inline constexpr long MONITOR_OPTION_ROTATE_270 = 0x08;
inline constexpr long MONITOR_OPTION_OVERRIDE_DEVICE = 0x20;
inline constexpr long MONITOR_OPTION_FIT = 0x40;
inline constexpr long MONITOR_OPTION_HOLD_PAGE = 0x40000000;

class CConfigureQueueDlg {
public:
    static constexpr int IDD_STAND_ALONE = 105;
    static constexpr int IDD_RIP = 1541;
    enum Control : int {
        IDC_BROWSE = 128,
        IDC_FREE_DISK = 202,
        IDC_MAX_PAGES = 351,
        IDC_TYPE_EDIT = 397,
        IDC_QUEUE_FOLDER = 405,
        IDC_ADD_MONITOR = 419,
        IDC_DELETE_MONITOR = 420,
        IDC_PLUGIN = 424,
        IDC_TYPES = 523,
        IDC_DELETE_TYPE = 524,
        IDC_ADD_TYPE = 525,
        IDC_MONITORS = 542,
        IDC_EDIT_MONITOR = 543,
        IDC_MAX_ACTIVE = 551,
        IDC_VIRTUAL_MEMORY = 561,
    };
    // The reserve's bytes are kept in 32 bits: 4096 MB would wrap to no reserve.
    static constexpr uint32_t kMaxFreeDiskMB = 4095;

    explicit CConfigureQueueDlg(bool ripMode, platform::MessageTarget* parent = nullptr);
    virtual ~CConfigureQueueDlg() = default;
    int GetTemplate() const { return m_bRipMode ? IDD_RIP : IDD_STAND_ALONE; }
    virtual int DoModal();

    // ---- Fields exchanged with the caller. ----
    platform::MessageTarget* m_pParent;
    int m_nMaxPages = 1000;
    uint32_t m_nFreeDiskMB = 0;
    std::string m_strQueueFolder;
    int m_nMaxActivePages = 1000;
    int m_bAllowVirtualMemory = 0;
    std::vector<CMonitorFolder> m_monitors;
    const harness::CAPluginConfigDB* m_pConfigDB = nullptr;
    harness::CAPlugin* m_pPlugin = nullptr;  // the page store's, or none
    harness::CAPluginParams m_params;
    std::vector<std::string> m_excludeFiles;
    bool m_bRipMode;

    // ---- What the window shows. ----
    struct Row {
        CMonitorFolder entry;
        bool checked = true;
    };
    std::vector<Row> m_rows;
    int m_nSelectedRow = -1;
    std::vector<std::string> m_types;  // list box 523
    int m_nSelectedType = -1;
    bool m_bTypeEntry = false;
    std::string m_strTypeText;  // edit 397 while a type is entered
    std::string m_strTitle = "Configure Queue";

    // ---- Hooks the window sets. ----
    // Shows a message box.
    std::function<void(const std::string& text)> m_message;
    // The folder picker: the chosen folder, empty when cancelled.
    std::function<std::string(const std::string& title, const std::string& start)> m_browse;
    // The plug-in's own dialog on the parameters; true on OK.
    std::function<bool(harness::CAPlugin& plugin, harness::CAPluginParams& params)> m_pluginDialog;

    // ---- Handlers. ----
    void OnInitDialog();
    void OnBrowse();
    void OnAddMonitor();
    void OnDeleteMonitor();
    void OnEditMonitor();
    void OnPluginDialog();
    void OnAddType();
    void OnDeleteType();
    // False when a field is out of range (its message shown); the fields then stay.
    bool OnOK();

    bool IsPluginButtonShown() const { return m_pPlugin != nullptr; }
    std::string AddTypeCaption() const;
    std::string DeleteTypeCaption() const;
    bool IsDeleteTypeEnabled() const { return m_bTypeEntry || m_nSelectedType >= 0; }

    // The texts of a row's columns: Folder, Device, PSet, Rot, WR.
    static std::array<std::string, 5> RowTexts(const CMonitorFolder& entry);
    // The columns' widths from the list's client width, the scroll bar's width and the
    // text widths of "Rot" and "WR".
    static std::array<int, 5> ColumnWidths(int clientWidth, int scrollWidth, int rotTextWidth, int wrTextWidth);
    // The options of an Input Monitor Folder dialog's values, and the dialog filled from an
    // entry.
    static long OptionsFromDialog(const CInputMonitorFolderDlg& dialog);
    static void FillDialog(CInputMonitorFolderDlg& dialog, const CMonitorFolder& entry);
    // A folder with its trailing separator ("/" when it ends in neither "/" nor "\").
    static std::string WithSeparator(const std::string& folder);

private:
    // False (with the message shown) when the entry would be a second "Multi-PSet" point.
    bool MultiPSetAllowed(const std::string& device, int ignoredRow);
    void ResetTypeEntry();
    // The second press of Add: false while the text is invalid.
    bool TakeType();
    void Message(const std::string& text);
};

ModalRunner<CConfigureQueueDlg> SetModalRunner(ModalRunner<CConfigureQueueDlg> runner);

}  // namespace vq::shell
