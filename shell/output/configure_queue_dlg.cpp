/*
 * Edits a queue's settings on working copies and hands them back only when they pass the checks.
 * OnInitDialog has to run first: it builds m_rows and m_types from the caller's m_monitors and
 * m_excludeFiles. The add, edit and delete handlers then change just those copies, and OnOK
 * rebuilds the caller's two lists from them. The queue folder and the plug-in parameters have no
 * such copy; they change as soon as their picker or dialog is accepted. Typing a file type is a
 * small state of its own, held in m_bTypeEntry and m_strTypeText.
 */
#include "shell/output/configure_queue_dlg.h"

#include <algorithm>
#include <cctype>

#include "platform/debug_output.h"
#include "shell/output/output_dialogs.h"

namespace vq::shell {

namespace {

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    // Both positions are inclusive, hence the + 1: "  .tif " gives first 2, last 5 and a length of
    // 4.
    return text.substr(first, last - first + 1);
}

bool SameTextNoCase(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal is given no end for b and would read past a
    // shorter one. The casts keep a negative char out of std::tolower, which is undefined for it.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string RangeMessage(long long low, long long high)
{
    return "Please enter an integer between " + std::to_string(low) + " and " + std::to_string(high) + ".";
}

}  // namespace

CConfigureQueueDlg::CConfigureQueueDlg(bool ripMode, platform::MessageTarget* parent)
    : m_pParent(parent), m_bRipMode(ripMode)
{
}

void CConfigureQueueDlg::Message(const std::string& text)
{
    if (m_message)
        m_message(text);
    else
        platform::debug_output(text + "\n");
}

std::array<std::string, 5> CConfigureQueueDlg::RowTexts(const CMonitorFolder& entry)
{
    std::array<std::string, 5> texts = {entry.Directory, entry.Device, {}, {}, {}};
    // A Multi-PSet row shows only its folder and device; the other three columns stay blank.
    if (entry.IsMultiPSet())
        return texts;
    texts[2] = entry.Setup;
    // Without the override bit the column reads "Dev" whatever the rotation bits say, and Fit
    // hides a rotation set beside it. Options 0x25 (override, 180, wrong read) give "180" and
    // "Yes"; 0x05 gives "Dev" and "Yes".
    const long options = entry.Options;
    if (!(options & MONITOR_OPTION_OVERRIDE_DEVICE))
        texts[3] = "Dev";
    else if (options & MONITOR_OPTION_FIT)
        texts[3] = "Fit";
    else if (options & MONITOR_OPTION_ROTATE_90)
        texts[3] = "90";
    else if (options & MONITOR_OPTION_ROTATE_180)
        texts[3] = "180";
    else if (options & MONITOR_OPTION_ROTATE_270)
        texts[3] = "270";
    else
        texts[3].assign(1, '0');
    texts[4] = options & MONITOR_OPTION_WRONG_READ ? "Yes" : "No";
    return texts;
}

std::array<int, 5> CConfigureQueueDlg::ColumnWidths(int clientWidth, int scrollWidth, int rotTextWidth,
                                                    int wrTextWidth)
{
    const int rot = rotTextWidth + 14;
    const int wr = wrTextWidth + 14;
    // Folder gets about half the width, and Device and PSet share what is left of the other half.
    // For a client width of 400, a scroll bar of 16 and texts of 20 and 18, rot is 34, wr 32, half
    // (200 - 32 - 34 - 16) / 2 = 59 and folder 200.
    const int half = (clientWidth / 2 - wr - rot - scrollWidth) / 2;
    // Taken as the remainder, so that it absorbs the rounding of both divisions and the five
    // widths plus the scroll bar always add up to clientWidth.
    const int folder = clientWidth - 2 * half - rot - wr - scrollWidth;
    return {folder, half, half, rot, wr};
}

long CConfigureQueueDlg::OptionsFromDialog(const CInputMonitorFolderDlg& dialog)
{
    long options = 0;
    // Rotation, fit and wrong read are stored only together with the override; without it the
    // dialog's values for them are dropped. Override, rotation 2 and wrong read give 0x20 | 0x04 |
    // 0x01 = 0x25.
    if (dialog.m_bOverrideDevice) {
        options |= MONITOR_OPTION_OVERRIDE_DEVICE;
        if (dialog.m_nRotation == 1)
            options |= MONITOR_OPTION_ROTATE_90;
        else if (dialog.m_nRotation == 2)
            options |= MONITOR_OPTION_ROTATE_180;
        else if (dialog.m_nRotation == 3)
            options |= MONITOR_OPTION_ROTATE_270;
        if (dialog.m_bFit)
            options |= MONITOR_OPTION_FIT;
        if (dialog.m_bWrongRead)
            options |= MONITOR_OPTION_WRONG_READ;
    }
    if (dialog.m_bUseCopyCount)
        options |= MONITOR_OPTION_KEEP_COPIES;
    if (dialog.m_bHoldPage)
        options |= MONITOR_OPTION_HOLD_PAGE;
    return options;
}

void CConfigureQueueDlg::FillDialog(CInputMonitorFolderDlg& dialog, const CMonitorFolder& entry)
{
    const long options = entry.Options;
    dialog.m_strFolder = entry.Directory;
    dialog.m_strDevice = entry.Device;
    dialog.m_strSetup = entry.Setup;
    dialog.m_bUseQueueDeviceAndSetup = entry.UseQueueDevice;
    dialog.m_bFileNameAsJobName = entry.FilenameIsJobName;
    dialog.m_strStitchCommand = entry.StitcherCommand;
    dialog.m_strStitchSettings = entry.StitcherDialog;
    // The reverse of OptionsFromDialog's mapping, so the two must change together. Should several
    // rotation bits be set, the smallest angle wins, as in RowTexts.
    dialog.m_nRotation = options & MONITOR_OPTION_ROTATE_90    ? 1
                         : options & MONITOR_OPTION_ROTATE_180 ? 2
                         : options & MONITOR_OPTION_ROTATE_270 ? 3
                                                                : 0;
    dialog.m_bFit = (options & MONITOR_OPTION_FIT) ? 1 : 0;
    dialog.m_bWrongRead = (options & MONITOR_OPTION_WRONG_READ) ? 1 : 0;
    dialog.m_bOverrideDevice = (options & MONITOR_OPTION_OVERRIDE_DEVICE) ? 1 : 0;
    dialog.m_bUseCopyCount = (options & MONITOR_OPTION_KEEP_COPIES) ? 1 : 0;
    dialog.m_bHoldPage = (options & MONITOR_OPTION_HOLD_PAGE) ? 1 : 0;
}

std::string CConfigureQueueDlg::WithSeparator(const std::string& folder)
{
    // An empty folder stays empty: a separator alone would name the root.
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\')
        return folder;
    return folder + '/';
}

void CConfigureQueueDlg::OnInitDialog()
{
    m_strTitle = m_pPlugin ? "Configure sheetbank" : "Configure Queue";
    m_rows.clear();
    for (const CMonitorFolder& entry : m_monitors)
        m_rows.push_back({entry, entry.Enabled != 0});
    // The rows were just rebuilt, so an index from an earlier run could point at another entry or
    // past the end.
    m_nSelectedRow = -1;
    ResetTypeEntry();
    m_types = m_excludeFiles;
    m_nSelectedType = m_types.empty() ? -1 : 0;
}

void CConfigureQueueDlg::ResetTypeEntry()
{
    m_bTypeEntry = false;
    m_strTypeText.clear();
}

std::string CConfigureQueueDlg::AddTypeCaption() const
{
    return m_bTypeEntry ? "Add to list" : "Add";
}

std::string CConfigureQueueDlg::DeleteTypeCaption() const
{
    return m_bTypeEntry ? "Cancel" : "Delete";
}

void CConfigureQueueDlg::OnBrowse()
{
    if (!m_browse)
        return;
    const std::string chosen = m_browse("Select Queue Folder:", m_strQueueFolder);
    if (!chosen.empty())
        m_strQueueFolder = chosen;
}

bool CConfigureQueueDlg::MultiPSetAllowed(const std::string& device, int ignoredRow)
{
    // Any other device may appear in as many rows as wanted. An edit passes its own row as
    // ignoredRow, or a Multi-PSet entry would collide with itself; an add passes -1, which matches
    // no row.
    if (device != kMultiPSetDevice)
        return true;
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (static_cast<int>(row) != ignoredRow && m_rows[row].entry.IsMultiPSet()) {
            Message(std::string("Only one monitor point for ") + kMultiPSetDevice + " is allowed");
            return false;
        }
    return true;
}

namespace {

void TakeDialogValues(CMonitorFolder& entry, const CInputMonitorFolderDlg& dialog)
{
    entry.Directory = dialog.m_strFolder;
    entry.Device = dialog.m_strDevice;
    entry.Setup = dialog.m_strSetup;
    entry.UseQueueDevice = dialog.m_bUseQueueDeviceAndSetup;
    entry.FilenameIsJobName = dialog.m_bFileNameAsJobName;
    entry.StitcherCommand = dialog.m_strStitchCommand;
    entry.StitcherDialog = dialog.m_strStitchSettings;
    entry.Options = CConfigureQueueDlg::OptionsFromDialog(dialog);
}

}  // namespace

void CConfigureQueueDlg::OnAddMonitor()
{
    CInputMonitorFolderDlg dialog;
    dialog.SetConfigDB(m_pConfigDB);
    if (dialog.DoModal() != IDOK || !MultiPSetAllowed(dialog.m_strDevice, -1))
        return;
    CMonitorFolder entry;
    TakeDialogValues(entry, dialog);
    entry.Enabled = 1;
    m_rows.push_back({entry, true});
}

void CConfigureQueueDlg::OnDeleteMonitor()
{
    if (m_nSelectedRow < 0 || m_nSelectedRow >= static_cast<int>(m_rows.size()))
        return;
    m_rows.erase(m_rows.begin() + m_nSelectedRow);
    m_nSelectedRow = -1;
}

void CConfigureQueueDlg::OnEditMonitor()
{
    if (m_nSelectedRow < 0 || m_nSelectedRow >= static_cast<int>(m_rows.size()))
        return;
    CInputMonitorFolderDlg dialog;
    dialog.SetConfigDB(m_pConfigDB);
    FillDialog(dialog, m_rows[m_nSelectedRow].entry);
    if (dialog.DoModal() != IDOK || !MultiPSetAllowed(dialog.m_strDevice, m_nSelectedRow))
        return;
    // Written into the existing entry rather than a new one, so Enabled and the row's check mark
    // survive the edit.
    TakeDialogValues(m_rows[m_nSelectedRow].entry, dialog);
}

void CConfigureQueueDlg::OnPluginDialog()
{
    if (!m_pPlugin || !m_pluginDialog)
        return;
    // The plug-in's dialog works on a copy, so a cancel leaves m_params as it was.
    harness::CAPluginParams copy(m_params);
    if (m_pluginDialog(*m_pPlugin, copy))
        m_params = copy;
}

bool CConfigureQueueDlg::TakeType()
{
    const std::string text = Trimmed(m_strTypeText);
    const size_t dot = text.rfind('.');
    // The last dot must be the first character: ".tif" passes, while "tif", "a.tif", ".tar.gz" and
    // an empty text are refused. The entry state is kept then, so the text can be corrected.
    if (dot != 0) {
        Message("Invalid type entered!!");
        return false;
    }
    const bool listed = std::any_of(m_types.begin(), m_types.end(),
                                    [&](const std::string& type) { return SameTextNoCase(type, text); });
    // A type already listed, in whatever case, is not added again but still counts as taken, so
    // the entry ends and the selection stays.
    if (!listed) {
        m_types.push_back(text);
        m_nSelectedType = static_cast<int>(m_types.size()) - 1;
    }
    ResetTypeEntry();
    return true;
}

void CConfigureQueueDlg::OnAddType()
{
    if (m_bRipMode)
        return;
    // The first press only opens the entry, with the dot already typed; the second takes the text.
    if (!m_bTypeEntry) {
        m_bTypeEntry = true;
        m_strTypeText.assign(1, '.');
        return;
    }
    TakeType();
}

void CConfigureQueueDlg::OnDeleteType()
{
    if (m_bTypeEntry) {
        ResetTypeEntry();
        return;
    }
    if (m_nSelectedType < 0 || m_nSelectedType >= static_cast<int>(m_types.size()))
        return;
    m_types.erase(m_types.begin() + m_nSelectedType);
    // The selection stays at the same index, now the next type, and steps back only when the last
    // one went: deleting index 2 of 3 selects 1, deleting the sole type gives -1.
    if (m_nSelectedType >= static_cast<int>(m_types.size()))
        m_nSelectedType = static_cast<int>(m_types.size()) - 1;
}

bool CConfigureQueueDlg::OnOK()
{
    // Every check that can refuse comes before m_monitors is cleared, so a refused OK leaves the
    // caller's lists untouched.
    if (m_nMaxPages < 0 || m_nMaxPages > 65535) {
        Message(RangeMessage(0, 65535));
        return false;
    }
    if (m_nFreeDiskMB < 1 || m_nFreeDiskMB > kMaxFreeDiskMB) {
        Message(RangeMessage(1, kMaxFreeDiskMB));
        return false;
    }
    if (m_nMaxActivePages < 1 || m_nMaxActivePages > 65535) {
        Message(RangeMessage(1, 65535));
        return false;
    }
    // A typed type that is not valid keeps the dialog open, as a second press would.
    if (m_bTypeEntry && !TakeType())
        return false;
    m_monitors.clear();
    // Stand-alone, each row with a folder becomes a monitor and its check mark becomes Enabled. In
    // RIP mode the rows are ignored and the queue folder is the one monitor, or there is none when
    // it is empty.
    if (!m_bRipMode) {
        for (const Row& row : m_rows) {
            if (row.entry.Directory.empty())
                continue;
            CMonitorFolder entry = row.entry;
            entry.Directory = WithSeparator(entry.Directory);
            entry.Enabled = row.checked ? 1 : 0;
            m_monitors.push_back(entry);
        }
    } else if (!m_strQueueFolder.empty()) {
        CMonitorFolder entry;
        entry.Directory = WithSeparator(m_strQueueFolder);
        m_monitors.push_back(entry);
    }
    m_excludeFiles = m_types;
    return true;
}

}  // namespace vq::shell
