/*
 * Runs the output monitor: it keeps the page queues, the texts and states of the controls, and the
 * policy that deletes finished pages when disk space runs low. The frame's messages enter through
 * HandleCommand, which updates the status or passes a changed list to OnQueueChanged for its count
 * and report. The control setters write to m_controls and tell the optional view only about real
 * changes. m_bRopMode together with a nonzero m_nServerState means connected to a job server;
 * PurgeQueue acts on that state and ConfigureControls lays out the controls for it. OnInitDialog
 * opens folders and starts work, and OnDestroy stops the workers before it empties the queues.
 */
#include "shell/output/output_dlg.h"

#include <sys/statvfs.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/debug_output.h"
#include "platform/format_message.h"
#include "platform/paths.h"
#include "shell/base/config_db_session.h"
#include "shell/base/config_file.h"
#include "shell/base/config_settings.h"
#include "shell/base/registry_settings.h"
#include "shell/base/viewer_launcher.h"
#include "shell/interp/interp_host.h"
#include "shell/output/output_replies.h"
#include "shell/output/output_strings.h"
#include "shell/output/page_queue_list.h"
#include "shell/output/page_record.h"
#include "shell/output/output_control_host.h"
#include "shell/output/output_intake.h"
#include "shell/output/output_job_host.h"
#include "shell/output/recipe_page.h"
#include "shell/remote/outdlg_remote.h"
#include "shell/remote/rop_control.h"
#include "shell/remote/rop_job_queue.h"
#include "shell/remote/rop_job_threads.h"

namespace vq::shell {

namespace p = vq::platform;
namespace fs = std::filesystem;

namespace {

// The five queues in the order they are set up: index, number, caption, page status,
// count control, persistent.
struct QueueSetup {
    int index;
    int number;
    unsigned caption;
    int status;
    // Active and Held share one count control, and so do Completed and Save. UpdateQueueCount
    // therefore writes a count only for a queue on a selected tab. Imaging has 0 here and appears
    // on no tab.
    int countControl;
    bool persistent;
};
constexpr QueueSetup kQueueSetup[QUEUE_COUNT] = {
    {QUEUE_ACTIVE, 1, IDS_QUEUE_ACTIVE, PAGE_STATUS_ACTIVE, IDC_COUNT_LEFT, true},
    {QUEUE_HELD, 2, IDS_QUEUE_HELD, PAGE_STATUS_HELD, IDC_COUNT_LEFT, true},
    {QUEUE_IMAGING, 3, IDS_QUEUE_IMAGING, PAGE_STATUS_IMAGING, 0, false},
    {QUEUE_COMPLETED, 4, IDS_QUEUE_COMPLETED, PAGE_STATUS_COMPLETED, IDC_COUNT_RIGHT, true},
    {QUEUE_ARCHIVE, 5, IDS_QUEUE_SAVE, PAGE_STATUS_SAVE, IDC_COUNT_RIGHT, true},
};

// Each limit is the largest size still shown in the smaller unit, and also the divisor for the
// next one. 1048576 bytes read as 1024 KB, while 1572864 bytes are divided by KB_LIMIT and read as
// 1.500 in the MB text.
constexpr uint64_t KB_LIMIT = 1048576;
constexpr uint64_t MB_LIMIT = 1073741824;

// The values go straight to snprintf, so their types must match the format, which is why callers
// cast to long for %ld. Text beyond 63 characters is cut off.
std::string printf_text(const char* format, auto... values)
{
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

}  // namespace

bool OutputInRipMode()
{
    if (!CPSIHost::GetInstance())
        return false;
    // Gives back the instance that GetInstance handed out, since this function only needs to know
    // whether there is one.
    CPSIHost::ReleaseInstance();
    return true;
}

COutputDlg::COutputDlg(p::MessageTarget* ownerFrame)
    : m_pOwnerFrame(ownerFrame), m_queue(new CPageQueueList[QUEUE_COUNT]), m_jobHistory(std::string())
{
    // UpdateStatus reports once the clock has passed this time, so starting at the present lets
    // the first periodic report go out about a second later.
    m_timeNextReport = std::time(nullptr);
    MakeRemoteParts();
    Init();
}

COutputDlg::~COutputDlg()
{
    // DestroyWindow may already have run this. A second run is harmless to the queues, because
    // saving the corners and clearing the lists both depend on m_bCreated, which the first run
    // resets.
    OnDestroy();
    if (m_pConfigDB)
        m_pConfigDB->Release();
}

void COutputDlg::Init()
{
    // Cleared without a release, so Init belongs to construction, before SetConfigDB can have
    // stored a session.
    m_pConfigDB = nullptr;
    m_bShownTakeUp = false;
    m_bShownExposed = false;
    m_nShownFreeSpace = 0;
    m_bFreeSpaceShown = false;
    m_nServerState = 0;
    m_nOutputState = OUTPUT_STATE_UNKNOWN;
    m_mediaFootage = MediaRecord{};
    // The addresses are gathered in one list before any is used, so m_controls has to keep its
    // entries in place while later ones are looked up. Hiding the take-up and exposed controls
    // here matches m_bShownTakeUp and m_bShownExposed, which start false; ShowMediaFootage toggles
    // them only when those flags change.
    for (ControlState* hidden : {&m_controls[IDC_PROGRESS], &m_controls[IDC_SERVER_ICON], &m_controls[IDC_STITCH],
                                 &m_controls[IDC_REDIRECT], &m_controls[IDC_SUPPLY], &m_controls[IDC_SUPPLY_LABEL],
                                 &m_controls[IDC_EXPOSED], &m_controls[IDC_EXPOSED_LABEL], &m_controls[IDC_TAKEUP],
                                 &m_controls[IDC_TAKEUP_LABEL]})
        hidden->visible = false;
    LoadSettings();
    SetUpQueues();
}

CPageQueueList& COutputDlg::Queue(int queue)
{
    return m_queue[queue];
}

void COutputDlg::SetUpQueues()
{
    // Each row names its own slot through q.index, so the order of the table does not have to
    // follow the values of the queue constants.
    for (const QueueSetup& q : kQueueSetup)
        m_queue[q.index].Init(q.index, q.number, q.caption, q.status, q.countControl, q.persistent);
    // The work folders' captions, "Site Name" and "Backup for Hosts".
    SetUpIntake();
}

void COutputDlg::SetBufferDirectory(const std::string& folder)
{
    m_bBufferDirectoryFixed = true;
    m_strBufferDirectory = folder;
    // The folder is kept with a trailing slash because GetErrorFolder and the page loading append
    // names to it directly: "/var/buffer" is stored as "/var/buffer/".
    if (m_strBufferDirectory.empty() || m_strBufferDirectory.back() != '/')
        m_strBufferDirectory += '/';
}

std::string COutputDlg::GetErrorFolder() const
{
    return m_strBufferDirectory + BUFFER_ERROR_FOLDER + "/";
}

// ---- Settings ----

void COutputDlg::LoadSettings()
{
    // Every setting gets its default first, so a key missing from the file or the registry leaves
    // a usable value. The configuration file wins: the registry is read only when the file cannot
    // be loaded, and the two are never mixed. ConfigureControls calls this again to undo the
    // limits of a server connection.
    m_bDisableOutput = 0;
    // In bytes, as it is compared with the free space: 50 times 1048576.
    m_nReservedDiskSpace = 52428800;
    m_nMaxHeldPages = 0;
    m_nMaxActivePages = 1000;
    m_nDeleteMode = DELETE_MODE_NEVER;
    m_excludeFiles.clear();
    bool haveExclusions = false;
    CConfigFile file;
    if (file.Load(SHELL_CONFIG_FILE)) {
        PSValue* shell = file.FindPath("Shell");
        if (!shell)
            haveExclusions = true;  // the file says nothing: nothing is excluded
        else {
            // The file stores whether output is on and the member whether it is off, so the value
            // is turned round when it is read.
            int enabled = 1;
            if (file.GetBool("OutputEnabled", enabled, shell))
                m_bDisableOutput = enabled ? 0 : 1;
            int32_t value = 0;
            if (file.GetInt("BufferPurgePolicy", value, shell))
                m_nDeleteMode = value;
            // The file holds a signed 32-bit number, and the cast brings back sizes above
            // 2147483647: a stored -1294967296 becomes 3000000000 bytes.
            if (file.GetInt("BufferReserveDisk", value, shell))
                m_nReservedDiskSpace = static_cast<uint32_t>(value);
            if (file.GetInt("BufferMaxHeldFiles", value, shell))
                m_nMaxHeldPages = value;
            if (file.GetInt("BufferMaxActiveFiles", value, shell))
                m_nMaxActivePages = value;
            // The presence of the key counts, not its contents. An empty list in the file
            // therefore means that nothing is excluded, while an empty list in the registry falls
            // back to the default endings below.
            haveExclusions = file.Find("ExcludeFiles", shell) != nullptr;
            file.GetStringList("ExcludeFiles", m_excludeFiles, shell);
        }
    } else {
        int disable = 0;
        if (ShellRegGetBool("", "Disable", disable, 0))
            m_bDisableOutput = disable ? 1 : 0;
        uint32_t word = 0;
        if (ShellRegGetDWord("", "Delete Mode", word, 0))
            m_nDeleteMode = static_cast<int>(word);
        if (ShellRegGetDWord("", "Reserved Disk Space", word, 0))
            m_nReservedDiskSpace = word;
        if (ShellRegGetDWord("", "Max Held Pages", word, 0))
            m_nMaxHeldPages = static_cast<int>(word);
        if (ShellRegGetDWord("", "Max ActivePages", word, 0))
            m_nMaxActivePages = static_cast<int>(word);
        haveExclusions = ShellRegGetStringList("", "Exclude Files", m_excludeFiles) && !m_excludeFiles.empty();
    }
    if (!haveExclusions)
        m_excludeFiles = {".tmp", ".map"};
    // Any other number found in the file or registry is treated as never deleting, so an unknown
    // mode cannot remove pages.
    if (m_nDeleteMode != DELETE_MODE_WHEN_NECESSARY && m_nDeleteMode != DELETE_MODE_ALWAYS)
        m_nDeleteMode = DELETE_MODE_NEVER;
    // The history holds one entry more than the active limit, 1001 with the default of 1000. The
    // limit must be set again whenever m_nMaxActivePages changes, as ConfigureControls does.
    m_jobHistory.SetMaxEntries(m_nMaxActivePages + 1);
}

bool COutputDlg::WriteSetting(const char* key, int32_t fileValue, bool boolean, const char* registryValue,
                              uint32_t registryData)
{
    // Held from the load to the save, so that another writer using the same lock cannot change the
    // file in between and have its change overwritten.
    CConfigFileWriteLock lock(SHELL_CONFIG_FILE);
    CConfigFile file;
    // Writes to the same store that LoadSettings would read. When the file loads, the registry is
    // left alone even if the save fails, and the result is then false.
    if (file.Load(SHELL_CONFIG_FILE)) {
        PSValue* shell = file.GetContainer("Shell", kPSDictionary);
        if (!shell)
            return false;
        if (boolean)
            file.SetBool(key, fileValue, shell);
        else
            file.SetInt(key, fileValue, shell);
        return file.Save() == 1;
    }
    return ShellRegSetDWord("", registryValue, registryData) != 0;
}

void COutputDlg::SetDisableOutput(int disable)
{
    // Reduced to 0 or 1 so that the comparison works for any nonzero value and an unchanged
    // setting causes no write and no report.
    disable = disable ? 1 : 0;
    if (disable == m_bDisableOutput)
        return;
    // Takes effect before the write and stays in effect if the write fails; the failure is only
    // logged.
    m_bDisableOutput = disable;
    SetControlValue(IDC_DISABLE_OUTPUT, disable);
    // The file keeps whether output is on, the registry whether it is off.
    if (!WriteSetting("OutputEnabled", disable ? 0 : 1, true, "Disable", static_cast<uint32_t>(disable)))
        p::debug_printf("COutputDlg::SetDisableOutput: the setting could not be written\n");
    if (IsRemoteMode())
        if (ServerDevice* server = GetServerConfig()) {
            // The server is told 2 for paused and 1 for running, the same codes that OnInitDialog
            // reads back from GetOutputState.
            server->SetOutputState(disable ? 2 : 1);
            server->Release();
        }
    // The report goes out at once on the next line, so the periodic one in UpdateStatus is put off
    // to avoid sending the same news twice.
    m_timeNextReport = std::time(nullptr) + 5;
    ReportOutputState();
}

// Returns 0 only for a mode outside the range. If the setting cannot be written, the old mode
// stays in force, so memory and the stored setting agree.
int COutputDlg::SetDeleteMode(int mode)
{
    if (mode < DELETE_MODE_NEVER || mode > DELETE_MODE_ALWAYS)
        return 0;
    if (WriteSetting("BufferPurgePolicy", mode, false, "Delete Mode", static_cast<uint32_t>(mode)))
        m_nDeleteMode = mode;
    SetControlValue(IDC_DELETE_MODE, m_nDeleteMode);
    return 1;
}

int COutputDlg::GetDeleteMode()
{
    return m_nDeleteMode;
}

// ---- Status, counts, free space and media ----

void COutputDlg::ReportOutputState()
{
    // The page being imaged has its own queue, so it is added to the waiting ones: 4 active and 1
    // imaging are reported as 5. The value packed with the command is the disable flag, 1 when
    // output is off.
    const int count = m_queue[QUEUE_ACTIVE].GetCount() + m_queue[QUEUE_IMAGING].GetCount();
    if (m_pOwnerFrame)
        m_pOwnerFrame->send(WM_OUTPUT_MONITOR_COMMAND,
                            MakeWParam(DEVCMD_SET_OUTPUT_ENABLED, static_cast<uint32_t>(m_bDisableOutput)), count);
}

// Called for device notifications and also with OUTPUT_STATE_UNKNOWN to refresh the display. It
// compares the new state with m_nOutputState, so the member must not change until the texts and
// the progress bar have been handled.
void COutputDlg::UpdateStatus(int state)
{
    const std::time_t now = std::time(nullptr);
    // A plain refresh must not end a running clock, so an unknown state keeps imaging or aborting
    // going.
    if (state == OUTPUT_STATE_UNKNOWN && (m_nOutputState == OUTPUT_IMAGING || m_nOutputState == OUTPUT_ABORTING))
        state = m_nOutputState;
    const bool timed = state == OUTPUT_IMAGING || state == OUTPUT_ABORTING;
    // The clock starts again on each change into a timed state, so going from imaging to aborting
    // counts from zero.
    if (timed && state != m_nOutputState)
        m_timeStateStart = now;
    // Disabling output does not hide work in progress: imaging and aborting still show their
    // clock, and the disabled text appears once the state is no longer timed.
    if ((!m_bDisableOutput || timed) && state != OUTPUT_DISABLED) {
        if (timed) {
            const long elapsed = static_cast<long>(now - m_timeStateStart);
            // Under a minute only seconds are shown, and from 60 on minutes and seconds: 75
            // seconds give 1:15. The padding keeps the width of the clock steady.
            const std::string clock = elapsed < 60 ? printf_text("         %2ld", elapsed)
                                                   : printf_text("     %3ld:%02ld", elapsed / 60, elapsed % 60);
            SetControlText(IDC_OUTPUT_STATE,
                           std::string(output_string(state == OUTPUT_IMAGING ? IDS_STATE_IMAGING : IDS_STATE_ABORTING)) +
                               clock);
        } else if (state == OUTPUT_READY && state != m_nOutputState) {
            // The unknown state writes no text of its own. After output is enabled again the next
            // ready or off-line notification differs from the stored state and replaces the
            // disabled text.
            SetControlText(IDC_OUTPUT_STATE, output_string(IDS_STATE_READY));
        } else if (state == OUTPUT_OFF_LINE && state != m_nOutputState) {
            SetControlText(IDC_OUTPUT_STATE, output_string(IDS_STATE_OFF_LINE));
        }
    } else {
        if (m_nOutputState != OUTPUT_DISABLED)
            SetControlText(IDC_OUTPUT_STATE, output_string(IDS_STATE_DISABLED));
        state = OUTPUT_DISABLED;
    }
    if (state == OUTPUT_IMAGING && m_nOutputState != OUTPUT_IMAGING)
        ShowControl(IDC_PROGRESS, true);
    else if (state != OUTPUT_IMAGING && m_nOutputState == OUTPUT_IMAGING)
        ShowControl(IDC_PROGRESS, false);
    m_nOutputState = state;
    // The test is strict and the clock counts whole seconds, so after a report at second 100 the
    // next one can go out at second 106.
    if (now > m_timeNextReport) {
        m_timeNextReport = now + 5;
        ReportOutputState();
    }
}

void COutputDlg::UpdateQueueCount(int queue)
{
    if (!IsQueueIndex(queue))
        return;
    // Looks for the queue on the selected tab of either tab control. Without this, a change in
    // Held would overwrite the count of Active, which uses the same control.
    bool shown = false;
    for (const TabState& tabs : m_tabs)
        shown = shown || (tabs.selected >= 0 && tabs.selected < static_cast<int>(tabs.queues.size()) &&
                          tabs.queues[static_cast<size_t>(tabs.selected)] == queue);
    if (!shown)
        return;
    CPageQueueList& list = m_queue[queue];
    // The lock covers both calls, so the number of items and the total size belong to the same
    // moment.
    list.Lock();
    const int count = list.GetCount();
    const uint64_t total = list.GetTotalBytes();
    list.Unlock();
    const std::string item = output_string(count == 1 ? IDS_ITEM : IDS_ITEMS);
    std::string text;
    if (total <= KB_LIMIT)
        text = p::format_message(output_string(IDS_COUNT_KB),
                                 {int64_t{count}, item, std::to_string(static_cast<long long>(total >> 10))});
    else if (total <= MB_LIMIT)
        text = p::format_message(output_string(IDS_COUNT_MB),
                                 {int64_t{count}, item, printf_text("%0.3f", static_cast<double>(total) / KB_LIMIT)});
    else
        text = p::format_message(output_string(IDS_COUNT_GB),
                                 {int64_t{count}, item, printf_text("%0.3f", static_cast<double>(total) / MB_LIMIT)});
    SetControlText(list.GetCountControl(), text);
}

void COutputDlg::OnQueueChanged(int queue)
{
    // HandleCommand passes -1 when the message came from a list that is not one of these queues,
    // and such a call ends here.
    if (!IsQueueIndex(queue))
        return;
    if (m_queue[queue].Refresh())
        UpdateQueueCount(queue);
    RetryListSave(queue);
    if (queue == QUEUE_ACTIVE || queue == QUEUE_IMAGING) {
        // These two queues make up the reported count, so a change is reported at once and the
        // next periodic report moves back by five seconds.
        m_timeNextReport = std::time(nullptr) + 5;
        ReportOutputState();
    }
}

uint64_t COutputDlg::GetFreeDiskSpace()
{
    // A source set by SetFreeSpaceSource replaces the file system's answer. Otherwise the result
    // counts the blocks available to ordinary users, times the fragment size, and a failed query
    // counts as no free space.
    if (m_freeSpaceSource)
        return m_freeSpaceSource();
    struct statvfs st {};
    if (::statvfs(m_strBufferDirectory.c_str(), &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

void COutputDlg::RefreshFreeSpace()
{
    UpdateFreeSpace(GetFreeDiskSpace());
}

void COutputDlg::UpdateFreeSpace(uint64_t freeBytes)
{
    // Deletes at most one page per call. The figure shown below was measured before the deletion,
    // so the space gained appears with the next refresh.
    if (DeleteIsNecessary(freeBytes))
        DeleteOldestCompletedPage();
    uint64_t shown = freeBytes;
    // When pages are deleted on demand, the reserve is not offered as free: 157286400 bytes free
    // with a reserve of 52428800 show as 100.000 Mb. At or below the reserve the display is 0,
    // which also keeps the unsigned subtraction from wrapping.
    if (m_nDeleteMode == DELETE_MODE_WHEN_NECESSARY)
        shown = freeBytes > m_nReservedDiskSpace ? freeBytes - m_nReservedDiskSpace : 0;
    // m_bFreeSpaceShown is needed because the stored figure starts at 0, and a first result of 0
    // must still be written.
    if (m_bFreeSpaceShown && shown == m_nShownFreeSpace)
        return;
    m_bFreeSpaceShown = true;
    m_nShownFreeSpace = shown;
    std::string text;
    if (shown > MB_LIMIT)
        text = printf_text("%0.3f Gb free", static_cast<double>(shown) / MB_LIMIT);
    else if (shown > KB_LIMIT)
        text = printf_text("%0.3f Mb free", static_cast<double>(shown) / KB_LIMIT);
    else
        text = printf_text("%ld Kb free", static_cast<long>(shown >> 10));
    SetControlText(IDC_FREE_SPACE, text);
}

bool COutputDlg::DeleteIsNecessary(uint64_t freeBytes)
{
    // Either reason is enough: free space at or below the reserve, or more completed pages than
    // allowed. A limit of 0 or less switches off the count test, so only the disk space decides
    // then.
    return m_nDeleteMode == DELETE_MODE_WHEN_NECESSARY &&
           (freeBytes <= m_nReservedDiskSpace ||
            (m_nMaxHeldPages > 0 && m_queue[QUEUE_COMPLETED].GetCount() > m_nMaxHeldPages));
}

// Putting back a page whose file stays files it again: that must not delete anew.
static thread_local bool t_applyingDeletePolicy = false;

bool COutputDlg::DeleteOldestCompletedPage()
{
    // Set for the whole take, delete and put back, because AddPageToQueue can lead to OnPageFiled,
    // which checks it. The flag is per thread, so pages filed meanwhile by other threads still get
    // their own check.
    t_applyingDeletePolicy = true;
    bool deleted = false;
    // Listed until its file is gone, as the operator's delete keeps it.
    if (Page* oldest = TakePageAt(QUEUE_COMPLETED, 0, false)) {
        // The list is saved only after a successful deletion. A page that could not be deleted
        // goes back to position 0 and remains the first candidate, and the false result makes
        // OnPageFiled stop instead of trying it again.
        deleted = DeletePage(oldest, true, false) != 0;
        if (deleted)
            SaveQueueList(QUEUE_COMPLETED);
        else
            AddPageToQueue(QUEUE_COMPLETED, oldest, 0, true);
    }
    t_applyingDeletePolicy = false;
    return deleted;
}

// The refresh deletes one page per tick; a page filed goes the whole way at once, or
// Completed would outgrow its limit faster than the ticks take it back. The newest page
// stays: the frame still reports its end and completes its job by its id.
void COutputDlg::OnPageFiled(int queue)
{
    if ((queue != QUEUE_COMPLETED && queue != QUEUE_HELD) || m_nDeleteMode != DELETE_MODE_WHEN_NECESSARY ||
        t_applyingDeletePolicy)
        return;
    // One less than the count bounds the loop, so at least one page remains even if space is still
    // short. With a limit of 3, enough disk space and 5 completed pages, two are deleted and the
    // third check ends the loop. Free space is measured anew each time, since every deletion
    // changes it.
    for (int left = m_queue[QUEUE_COMPLETED].GetCount() - 1; left > 0; --left)
        if (!DeleteIsNecessary(GetFreeDiskSpace()) || !DeleteOldestCompletedPage())
            break;
}

void COutputDlg::ShowMediaFootage(const MediaRecord& record)
{
    m_mediaFootage = record;
    SetControlText(IDC_SUPPLY, printf_text("%0.2f Feet", record.supply));
    // A footage of zero or less counts as not reported. The label and value are then hidden and
    // the old text stays unseen in the control.
    const bool takeUp = record.takeUp > 0;
    if (takeUp)
        SetControlText(IDC_TAKEUP, printf_text("%0.2f Feet", record.takeUp));
    if (takeUp != m_bShownTakeUp) {
        m_bShownTakeUp = takeUp;
        ShowControl(IDC_TAKEUP_LABEL, takeUp);
        ShowControl(IDC_TAKEUP, takeUp);
    }
    const bool exposed = record.exposed > 0;
    if (exposed)
        SetControlText(IDC_EXPOSED, printf_text("%0.2f Feet", record.exposed));
    if (exposed != m_bShownExposed) {
        m_bShownExposed = exposed;
        ShowControl(IDC_EXPOSED_LABEL, exposed);
        ShowControl(IDC_EXPOSED, exposed);
    }
}

void COutputDlg::RefreshMediaFootage()
{
    if (!m_pOwnerFrame)
        return;
    MediaRecord record;
    // The owner gets the address of a local record, so it has to fill it before send returns and
    // must not keep the pointer. Only an answer of 0 means the record is filled; with no answer or
    // another one the display stays as it is.
    const std::optional<intptr_t> answer =
        m_pOwnerFrame->send(WM_OUTPUT_MONITOR_COMMAND, REQ_MEDIA_FOOTAGE, reinterpret_cast<intptr_t>(&record));
    if (answer && *answer == 0)
        ShowMediaFootage(record);
}

// ---- Modes and the connection to a remote job server ----

void COutputDlg::ConfigureControls()
{
    // Lays out everything that depends on the connection. Run it after m_bRopMode or
    // m_nServerState has changed; it also replaces the page limits and the delete mode, not just
    // the controls.
    const bool connected = m_bRopMode && m_nServerState != 0;
    for (int t = 0; t < 2; ++t) {
        TabState& tabs = m_tabs[t];
        const int control = t == 0 ? IDC_TAB_LEFT : IDC_TAB_RIGHT;
        if (t == 0)
            tabs.queues = connected ? std::vector<int>{QUEUE_ACTIVE} : std::vector<int>{QUEUE_ACTIVE, QUEUE_HELD};
        else
            tabs.queues =
                connected ? std::vector<int>{QUEUE_COMPLETED} : std::vector<int>{QUEUE_COMPLETED, QUEUE_ARCHIVE};
        const int width = m_pView ? m_pView->TabClientWidth(control) : 0;
        // Connected there is one tab over the full width, otherwise two share it less 4 units: a
        // width of 204 gives two tabs of 100. Without a view the width is 0 and nothing is drawn
        // from it.
        tabs.itemWidth = connected ? width : (width - 4) / 2;
        tabs.selected = 0;
        if (m_pView)
            m_pView->TabsChanged(control);
    }
    static constexpr int kLocalButtons[] = {IDC_INFO,     IDC_REMOVE, IDC_VIEW,         IDC_TO_ACTIVE,
                                            IDC_TO_COMPLETED, IDC_TO_HELD, IDC_TO_SAVE, IDC_DELETE_LABEL,
                                            IDC_DELETE_MODE};
    if (connected) {
        EnableControl(IDC_LIST_ACTIVE, false);
        EnableControl(IDC_LIST_COMPLETED, false);
        SetControlText(IDC_SERVER_BUTTON, output_string(IDS_DISCONNECT_FROM_SERVER));
        ShowControl(IDC_SERVER_BUTTON, true);
        EnableControl(IDC_SERVER_BUTTON, true);
        for (int control : kLocalButtons)
            ShowControl(control, false);
        ShowControl(IDC_REDIRECT, false);
        ShowControl(IDC_STITCH, false);
        SetServerState(m_nServerState);
        ShowControl(IDC_SERVER_ICON, true);
        // While connected, the limits come from the server and not from the settings: one
        // completed page is kept and the active limit is the server's pending count, or 2 if it
        // cannot be asked. They must be set before RefreshFreeSpace, which applies the deletion
        // policy with them.
        m_nMaxHeldPages = 1;
        int32_t pending = 2;
        if (ServerDevice* server = GetServerConfig()) {
            if (p::failed(server->GetMaxPendingPages(&pending)))
                pending = 2;
            server->Release();
        }
        m_nMaxActivePages = pending;
        m_jobHistory.SetMaxEntries(m_nMaxActivePages + 1);
        m_nDeleteMode = DELETE_MODE_WHEN_NECESSARY;
        RefreshFreeSpace();
        if (m_pView)
            m_pView->ShowDisconnectedPopup(false);
    } else {
        EnableControl(IDC_LIST_ACTIVE, true);
        EnableControl(IDC_LIST_COMPLETED, true);
        if (m_bRopMode) {
            SetControlText(IDC_SERVER_BUTTON, output_string(IDS_CONNECT_TO_SERVER));
            ShowControl(IDC_SERVER_BUTTON, true);
            EnableControl(IDC_SERVER_BUTTON, true);
        } else if (OutputInRipMode()) {
            SetControlText(IDC_SERVER_BUTTON, output_string(IDS_PAUSE_RIP));
            ShowControl(IDC_SERVER_BUTTON, true);
            // Pausing is the panel component's, which is outside the system and may be missing.
            EnableControl(IDC_SERVER_BUTTON, RipPanelAvailable());
        } else {
            ShowControl(IDC_SERVER_BUTTON, false);
        }
        for (int control : kLocalButtons)
            ShowControl(control, true);
        ShowControl(IDC_REDIRECT, false);
        ShowControl(IDC_STITCH, false);
        ShowControl(IDC_SERVER_ICON, false);
        // LoadSettings brings back the limits that a connection replaced, but it also reloads the
        // disable flag. In this mode the flag may have come from the server, so the current value
        // is put back afterwards.
        const int disable = m_bDisableOutput;
        LoadSettings();
        if (m_bRopMode)
            m_bDisableOutput = disable;
        SetControlValue(IDC_DELETE_MODE, m_nDeleteMode);
    }
    SetControlText(IDC_DISABLE_OUTPUT, output_string(m_bRopMode ? IDS_PAUSE_OUTPUT : IDS_DISABLE_OUTPUT));
    SetControlValue(IDC_DISABLE_OUTPUT, m_bDisableOutput);
    OnSelChangeTabs(IDC_TAB_RIGHT);
    OnSelChangeTabs(IDC_TAB_LEFT);
    if (m_pView)
        m_pView->ShowDisconnectedPopup(m_bRopMode && !connected);
    if (m_pOwnerFrame)
        m_pOwnerFrame->send(WM_OUTPUT_MONITOR_COMMAND, MONCMD_RECOMPUTE_STATUS, 0);
}

void COutputDlg::OnSelChangeTabs(int tabControl)
{
    TabState& tabs = m_tabs[tabControl == IDC_TAB_LEFT ? 0 : 1];
    // Indexed by queue constant, so the order has to follow the values of the QUEUE_ constants and
    // differs from the order of the setup table.
    static constexpr int kLists[QUEUE_COUNT] = {IDC_LIST_ACTIVE, IDC_LIST_COMPLETED, IDC_LIST_IMAGING, IDC_LIST_HELD,
                                                IDC_LIST_SAVE};
    for (size_t i = 0; i < tabs.queues.size(); ++i)
        ShowControl(kLists[tabs.queues[i]], static_cast<int>(i) == tabs.selected);
    if (tabs.selected >= 0 && tabs.selected < static_cast<int>(tabs.queues.size()))
        UpdateQueueCount(tabs.queues[static_cast<size_t>(tabs.selected)]);
}

void COutputDlg::SelectTab(int tabControl, int index)
{
    TabState& tabs = m_tabs[tabControl == IDC_TAB_LEFT ? 0 : 1];
    // An index beyond the tabs of the present mode is ignored, for example 1 while connected, when
    // each control has a single tab.
    if (index < 0 || index >= static_cast<int>(tabs.queues.size()))
        return;
    tabs.selected = index;
    OnSelChangeTabs(tabControl);
}

void COutputDlg::SetServerState(int state)
{
    m_nServerState = state;
    SetControlValue(IDC_SERVER_ICON, state == 1   ? IDI_SERVER_CONNECTED
                                     : state == 2 ? IDI_SERVER_ACTIVITY
                                                  : 0);
    SyncControlState(state);
}

int COutputDlg::IsRemoteMode()
{
    // Both are needed: the mode alone means that a server could be used, and the state tells
    // whether it is connected.
    return m_bRopMode && m_nServerState != 0 ? 1 : 0;
}

void COutputDlg::OnActivityTimer()
{
    FireDueTimers();
}

// Carries out the switch to the state already in m_nServerState, so the caller sets that first.
// When connected it empties Active and attaches to the server; otherwise it cancels what is
// waiting, detaches and goes back to watching folders. If the operator declines, the connection
// goes back to what it was before.
void COutputDlg::PurgeQueue()
{
    // Stopped before the queues are examined, so that no worker adds or moves pages while they are
    // being counted and emptied. Each path that stays connected has to start them again.
    StopJobThreads();
    ServerDevice* server = GetServerConfig();
    std::string caption = m_queue[QUEUE_ACTIVE].GetCaption();
    // Removes the mark of the access key from the tab caption, so that "A&ctive" reads as "Active"
    // in the warning.
    if (const size_t amp = caption.find('&'); amp != std::string::npos)
        caption.erase(amp, 1);
    const std::string warning = p::format_message(output_string(IDS_PURGE_WARNING), {caption});
    // Only an answer of 1 agrees to the purge. Without a prompt the answer is taken as 1, and the
    // purge goes ahead unasked.
    auto ask = [&] { return m_prompt ? m_prompt(warning, output_string(IDS_WARNING_CAPTION)) : 1; };
    if (m_nServerState != 0) {
        // An empty queue loses nothing, so the operator is asked only when pages are waiting. A
        // refusal gives up the new connection and returns to the monitored folders, leaving the
        // pages in place.
        if (m_queue[QUEUE_ACTIVE].GetCount() > 0 && ask() != 1) {
            SetServerState(0);
            DetachFromWorkstation();
            StartFolderMonitors();
            if (server)
                server->Release();
            return;
        }
        // Notifications are off while the pages are removed one by one, and a single
        // OnQueueChanged afterwards updates the count and the report for all of them.
        SetQueueNotify(QUEUE_ACTIVE, false);
        while (Page* page = TakePageAt(QUEUE_ACTIVE, 0, false))
            DeletePage(page, true, true);
        SetQueueNotify(QUEUE_ACTIVE, true);
        OnQueueChanged(QUEUE_ACTIVE);
        SaveQueueList(QUEUE_ACTIVE);
        if (server)
            server->SetOutputState(m_bDisableOutput ? 2 : 1);
        StartJobThreads();
        AttachToWorkstation();
    } else {
        int32_t before = 0;
        if (server) {
            // The earlier state is remembered before the server is told 0, because a refusal
            // further down has to restore it.
            server->GetOutputState(&before);
            server->SetOutputState(0);
        }
        if (m_bAttached) {
            // Pages still in the copy and rotate queues have not reached Active, but they would be
            // lost as well, so they count as waiting too.
            const bool waiting = m_queue[QUEUE_ACTIVE].GetCount() > 0 || GetCopyQueueCount() > 0 ||
                                 GetRotateQueueCount() > 0;
            if (waiting && ask() != 1) {
                // Refusing a disconnect keeps the connection: state, server and workers go back to
                // where they were, and the attachment was not yet touched.
                SetServerState(1);
                if (server) {
                    server->SetOutputState(before);
                    server->Release();
                }
                StartJobThreads();
                return;
            }
            // The jobs still waiting for the workers end as cancelled.
            std::vector<std::string> jobs;
            if (m_pJobThreads)
                for (CRopJobQueue* queue : {&m_pJobThreads->GetCopyQueue(), &m_pJobThreads->GetRotateQueue()})
                    queue->Walk([&](RemoteJobPage* page, bool) {
                        jobs.push_back(page->GetJobID());
                        return true;
                    });
            // The job ids were collected first so that nothing is cancelled in the middle of a
            // walk over the queues. A job with several waiting pages is listed once for each of
            // them.
            for (const std::string& job : jobs)
                CancelRemoteJob(job);
            while (Page* page = TakePageAt(QUEUE_ACTIVE, 0, false)) {
                // The client is told that its job was cancelled and is complete before the page is
                // deleted, since the token and the job id come from the page. A page without a
                // token has no one to tell.
                if (p::IUnknown* token = page->GetActivityToken()) {
                    RopSetStatus(token, page->GetJobID(), 106, output_string(IDS_JOB_CANCELLED));
                    RopSetComplete(token, page->GetJobID(), 1);
                    token->Release();
                }
                DeletePage(page, true, true);
            }
            SaveQueueList(QUEUE_ACTIVE);
            OnQueueChanged(QUEUE_ACTIVE);
        }
        DetachFromWorkstation();
        StartFolderMonitors();
    }
    if (server)
        server->Release();
}

// ---- Life cycle ----

bool COutputDlg::Create()
{
    // Further calls do nothing, so the folders are opened and the workers started once until
    // OnDestroy resets the flag.
    if (!m_bCreated)
        OnInitDialog();
    return true;
}

void COutputDlg::OnInitDialog()
{
    m_bCreated = true;
    // The output monitor of RIP mode shows the buffered jobs.
    m_strCaption = output_string(OutputInRipMode() ? IDS_MONITOR_CAPTION_BUFFERED : IDS_MONITOR_CAPTION);
    if (m_pView)
        m_pView->SetCaption(m_strCaption);
    SetControlValue(IDC_DELETE_MODE, m_nDeleteMode);
    SetControlValue(IDC_DISABLE_OUTPUT, m_bDisableOutput);
    m_pJobHost->LoadProgressCorners();
    OpenBufferDirectory();
    // Before any worker runs: pages whose clients will send them again (what may be on film
    // said once they are where they wait), then what a crash left between the intake and the
    // rotate queue.
    HoldUntoldPages();
    TellPageMarks();
    RecoverRotateFolder();
    OpenMonitorFolders();
    // Begins as not connected; in ROP mode the server's answer then decides. If there is no server
    // or it does not answer, the state stays 0.
    SetServerState(0);
    if (m_bRopMode) {
        if (ServerDevice* server = GetServerConfig()) {
            int32_t state = 0;
            if (!p::failed(server->GetOutputState(&state))) {
                SetServerState(state != 0 ? 1 : 0);
                // The server's pause state takes the place of the setting that was loaded, and
                // ConfigureControls takes care to keep it.
                m_bDisableOutput = state == 2 ? 1 : 0;
                SetControlValue(IDC_DISABLE_OUTPUT, m_bDisableOutput);
            }
            server->Release();
        }
        // Attaches or starts the folder monitors according to the state just set, which is why the
        // state must come first. The other branch does both itself, without a server to ask.
        PurgeQueue();
    } else {
        StartFolderMonitors();
        AttachToWorkstation();
    }
    ConfigureControls();
    // Forgetting the old state makes the following UpdateStatus write the disabled text even if it
    // was set before.
    m_nOutputState = OUTPUT_STATE_UNKNOWN;
    RefreshFreeSpace();
    UpdateStatus(OUTPUT_STATE_UNKNOWN);
    RefreshFreeSpace();
    RefreshMediaFootage();
}

void COutputDlg::DestroyWindow()
{
    OnDestroy();
}

void COutputDlg::OnDestroy()
{
    // Detaching and stopping the workers comes first, so that none is still running when the
    // queues are emptied. The lists also lose their owner before ClearQueue runs.
    DetachFromWorkstation();
    StopJobThreads();
    ReleaseStatusEvents();
    if (m_bCreated)
        m_pJobHost->SaveProgressCorners();
    for (int q = 0; q < QUEUE_COUNT; ++q)
        m_queue[q].SetOwner(nullptr);
    if (m_bCreated)
        for (int q = 0; q < QUEUE_COUNT; ++q)
            ClearQueue(q, false);
    m_bCreated = false;
}

void COutputDlg::OnClose()
{
    // Does not destroy anything here: the request is posted, so the frame handles it after this
    // call has returned.
    if (m_pOwnerFrame)
        m_pOwnerFrame->post(WM_COMMAND, ID_TOGGLE_QUEUE_MONITOR, 0);
}

void COutputDlg::SetDesignSize(int width, int height)
{
    m_designWidth = width;
    m_designHeight = height;
}

// Cuts a requested size down to the design size, each direction on its own. With a design of 640
// by 480, a request for 800 by 400 becomes 640 by 400. A design value of 0 sets no limit.
void COutputDlg::OnSize(int& width, int& height) const
{
    if (m_designWidth > 0 && width > m_designWidth)
        width = m_designWidth;
    if (m_designHeight > 0 && height > m_designHeight)
        height = m_designHeight;
}

void COutputDlg::SetConfigDB(CConfigDBSession* session)
{
    // The new session is referenced before the old one is released, so passing the session already
    // held cannot drop its last reference. Null just lets go of the current one.
    if (session)
        session->AddRef();
    if (m_pConfigDB)
        m_pConfigDB->Release();
    m_pConfigDB = session;
}

// ---- Controls ----

const ControlState& COutputDlg::Control(int control)
{
    return m_controls[control];
}

void COutputDlg::SetView(OutputMonitorView* view)
{
    m_pView = view;
}

// PurgeQueue calls this with the warning and the caption, and takes 1 as consent and any other
// result as refusal.
void COutputDlg::SetOperatorPrompt(std::function<int(const std::string&, const std::string&)> prompt)
{
    m_prompt = std::move(prompt);
}

void COutputDlg::SetFreeSpaceSource(std::function<uint64_t()> source)
{
    m_freeSpaceSource = std::move(source);
}

void COutputDlg::SetControlText(int control, const std::string& text)
{
    // Looking up a control creates its entry if the table has none. The view hears only of a
    // change, so callers may set the same text on each tick at no cost; the setters below work the
    // same way.
    ControlState& state = m_controls[control];
    if (state.text == text)
        return;
    state.text = text;
    if (m_pView)
        m_pView->ControlChanged(control);
}

void COutputDlg::ShowControl(int control, bool visible)
{
    ControlState& state = m_controls[control];
    if (state.visible == visible)
        return;
    state.visible = visible;
    if (m_pView)
        m_pView->ControlChanged(control);
}

void COutputDlg::EnableControl(int control, bool enabled)
{
    ControlState& state = m_controls[control];
    if (state.enabled == enabled)
        return;
    state.enabled = enabled;
    if (m_pView)
        m_pView->ControlChanged(control);
}

void COutputDlg::SetControlValue(int control, int value)
{
    ControlState& state = m_controls[control];
    if (state.value == value)
        return;
    state.value = value;
    if (m_pView)
        m_pView->ControlChanged(control);
}

// ---- Commands of the frame ----

int COutputDlg::QueueOfList(intptr_t list) const
{
    // The message identifies a list by its address, so it is compared with the address of each
    // queue. The number is never turned back into a pointer, and an unknown one gives -1.
    for (int q = 0; q < QUEUE_COUNT; ++q)
        if (reinterpret_cast<intptr_t>(&m_queue[q]) == list)
            return q;
    return -1;
}

// Returns 1 for a handled message and 0 otherwise. The record arrives as a plain number and is
// read as the type that the code implies, so a sender has to match the two. A null record is
// accepted for the codes handled here and changes nothing, except for the output state, which is
// passed as the number itself.
uint32_t COutputDlg::HandleCommand(uint32_t message, uintptr_t code, intptr_t record)
{
    const uint32_t low = LowHalf(code);
    switch (message) {
    case WM_DEVICE_NOTIFY:
        switch (low) {
        case NOTIFY_OUTPUT_STATE:
            UpdateStatus(static_cast<int>(record));
            return 1;
        case NOTIFY_PROGRESS:
            // Multiplied in 64 bits, as done times 100 can pass the 32-bit range: 30000000 of
            // 40000000 gives 3000000000 before the division and 75 after it. A total of 0 shows 0.
            if (const auto* progress = reinterpret_cast<const ProgressRecord*>(record))
                SetControlValue(IDC_PROGRESS, progress->total > 0 ? static_cast<int>(int64_t{progress->done} * 100 /
                                                                                     progress->total)
                                                                  : 0);
            return 1;
        case NOTIFY_MONITOR:
            if (const auto* media = reinterpret_cast<const MediaRecord*>(record))
                ShowMediaFootage(*media);
            return 1;
        }
        return 0;
    case WM_QUEUE_CHANGED:
        if (low == QUEUE_ITEMS_CHANGED || low == QUEUE_CONTENTS_CHANGED) {
            const int queue = QueueOfList(record);
            // The flag lies outside the low half of the code, so the whole code is tested. Waiting
            // records are loaded before OnQueueChanged, so that its count includes them.
            if (queue >= 0 && (code & CPageQueueList::QUEUE_RECORDS_WAITING) && m_bCreated && queue != QUEUE_IMAGING)
                LoadWaitingPages(queue);
            OnQueueChanged(queue);
            return 1;
        }
        return 0;
    case WM_SHELL_REQUEST:
        switch (low) {
        case REQ_QUEUE_IDENT: {
            auto* ident = reinterpret_cast<QueueIdentRecord*>(record);
            if (!ident)
                return 1;
            ident->status = 0;
            if (IsQueueIndex(ident->index)) {
                ident->identity = ident->index;
                ident->kind = m_queue[ident->index].GetQueueNumber();
                CopyRecordText(ident->name, m_queue[ident->index].GetCaption());
                ident->text[0] = '\0';
            } else {
                // An index without a queue is still a handled request. QUEUE_COUNT as the
                // identity, which no queue has, and the text tell the sender, while the status
                // stays 0.
                ident->identity = QUEUE_COUNT;
                ident->kind = 0;
                ident->name[0] = '\0';
                CopyRecordText(ident->text, "Queue does not exist");
            }
            return 1;
        }
        case REQ_SET_DISABLE_OUTPUT:
        case REQ_GET_DISABLE_OUTPUT: {
            auto* flag = reinterpret_cast<FlagRecord*>(record);
            if (flag) {
                if (low == REQ_SET_DISABLE_OUTPUT) {
                    SetDisableOutput(flag->value);
                    // Refreshes the state text at once, without waiting for the next notification
                    // from the device.
                    UpdateStatus(OUTPUT_STATE_UNKNOWN);
                } else {
                    flag->value = m_bDisableOutput;
                }
                flag->status = 0;
                flag->text[0] = '\0';
            }
            return 1;
        }
        case REQ_GET_DELETE_MODE:
        case REQ_SET_DELETE_MODE: {
            auto* flag = reinterpret_cast<FlagRecord*>(record);
            if (flag) {
                flag->status = 0;
                flag->text[0] = '\0';
                if (low == REQ_GET_DELETE_MODE)
                    flag->value = m_nDeleteMode;
                else if (!SetDeleteMode(flag->value)) {
                    flag->status = DEVICE_INVALID_DELETE_MODE;
                    CopyRecordText(flag->text, output_string(IDS_INVALID_DELETE_MODE));
                }
            }
            return 1;
        }
        case REQ_GET_QUEUE_ITEMS:
            if (auto* items = reinterpret_cast<QueueItemsRecord*>(record))
                GetQueueItems(*items);
            return 1;
        }
        // Codes not handled above concern single pages and are left to AnswerPageRequest, whose
        // answer decides whether the message counts as handled.
        return AnswerPageRequest(low, record) ? 1 : 0;
    }
    return 0;
}

int COutputDlg::OnConfigChanged(uintptr_t mask)
{
    if (mask & CONFIG_CHANGED_OUTPUT_MONITOR)
        m_pControl->OnConfigChanged(static_cast<uint32_t>(mask));
    // The change is passed on whenever its bit is set, but 1 is returned only if no other bit is
    // set with it.
    return mask == CONFIG_CHANGED_OUTPUT_MONITOR ? 1 : 0;
}

// ---- The text replies of the network commands ----

int COutputDlg::GetJobDetails(char* reply, uint32_t& length, uint32_t pageId)
{
    Page page;
    // Writes from a local page that FindPage fills. An unknown id passes null, so the reply is
    // still written.
    return WriteJobDetailsReply(reply, length, FindPage(pageId, page) ? &page : nullptr);
}

int COutputDlg::GetPageIDs(char* reply, uint32_t& length, const char* key, int queueIndex, int startIndex)
{
    // Stays empty for an index without a queue, and the reply is then written from an empty list.
    std::vector<uint32_t> ids;
    if (IsQueueIndex(queueIndex)) {
        // The count and the ids of one moment.
        CPageQueueList& queue = m_queue[queueIndex];
        queue.Lock();
        ids.resize(static_cast<size_t>(queue.GetCount()));
        int count = 0;
        queue.GetIds(ids.data(), count, static_cast<int>(ids.size()), 0);
        queue.Unlock();
        ids.resize(static_cast<size_t>(count));
    }
    return WritePageIdsReply(reply, length, key, ids, startIndex);
}

// ---- Pages of the files a queue's folder holds ----

std::string COutputDlg::DefaultDevice()
{
    std::string name;
    // Takes the name of the first imager in the configuration. The name stays empty without a
    // session, without the lock or without an imager, and each successful lock is matched by the
    // unlock below.
    CShellConfigDB* database = nullptr;
    if (!m_pConfigDB || p::failed(m_pConfigDB->Lock(&database, false, 0)) || !database)
        return name;
    harness::ConfigPosition position = database->GetStartImagerPosition();
    harness::CAImagerConfig* config = nullptr;
    if (position)
        database->GetNextImagerAssoc(position, name, config);
    m_pConfigDB->Unlock(database, false);
    return name;
}

void COutputDlg::LoadWaitingPages(int queue)
{
    CPageRecordArray records;
    // Taking the records removes the need to handle them again; with nothing new the queue and its
    // notifications are left alone.
    if (!m_queue[queue].TakeNewRecords(records))
        return;
    if (queue == QUEUE_ACTIVE) {
        // The page being imaged is listed first in the Active list: it is not loaded twice.
        const std::string imaging = m_queue[QUEUE_IMAGING].GetFileNameAt(0);
        if (!imaging.empty())
            records.DeleteByName(imaging.c_str());
    }
    const std::string folder = m_queue[queue].GetFolder();
    const std::string device = DefaultDevice();
    // Held back while the pages are added one by one. HandleCommand calls OnQueueChanged after
    // this method, which updates the count once for all of them.
    SetQueueNotify(queue, false);
    for (int i = 0; i < records.GetCount(); ++i) {
        // A copy, because TakeUnlistedAsBufferPage may change the record while the array should
        // keep its own.
        PageRecord record = *records.GetAt(i);
        if (m_pIntake)
            m_pIntake->TakeUnlistedAsBufferPage(record, m_strBufferDirectory);
        std::string name = record.FileName;
        std::string from = folder;
        // A name that carries a path overrides the queue's folder: "/jobs/in/a.ps" is split into
        // the folder "/jobs/in/" and the name "a.ps". A plain name keeps the folder of the queue.
        if (const size_t slash = name.find_last_of('/'); slash != std::string::npos) {
            from = name.substr(0, slash + 1);
            name = name.substr(slash + 1);
        }
        auto* page = new Page(name, from, PAGE_STATUS_NEW, record.PageId, record.Device, record.Setup, record.Flags,
                              record.PlaceInJob, nullptr, record.Text);
        // The default fills a gap only, so a device named in the record is kept.
        if (page->GetDevice().empty() && !device.empty())
            page->SetDevice(device);
        if (record.Copies > 0 || record.CopiesDone > 0)
            page->SetCopies(record.Copies, record.CopiesDone);
        const std::time_t time = record.Time;
        // The recorded time is put in after the move so that it is the one that stays. A time of 0
        // means that none was recorded, and after a failed move the page is not touched again.
        if (MovePage(queue, page, -1, false) && time)
            page->GetStatusTime() = time;
    }
    SetQueueNotify(queue, true);
}

}  // namespace vq::shell
