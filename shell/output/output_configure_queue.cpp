// Configure Queue: the page buffer's settings into the dialog, what the operator changed
// into "Shell.cfg" (or the registry), and the restarts that depend on it.
#include <cstring>
#include <string>
#include <vector>

#include "harness/plugin.h"
#include "harness/plugin_device.h"
#include "platform/debug_output.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "shell/base/config_db_session.h"
#include "shell/base/config_file.h"
#include "shell/base/ps_archive.h"
#include "shell/base/registry_settings.h"
#include "shell/output/buffer_directory.h"
#include "shell/output/configure_queue_dlg.h"
#include "shell/output/monitor_folder.h"
#include "shell/output/output_dlg.h"
#include "shell/output/page_intake.h"
#include "shell/remote/rop_control.h"

namespace vq::shell {

namespace p = platform;

namespace {

constexpr const char* kVirtualMemoryValue = "AllowVirtualMemory";

// The company key is joined without adding a separator, so GetCompanyKey() has to end in one. The
// reader and the writer of the flag both build the path here, which keeps them on the same key.
std::string ImageLibraryKey()
{
    return CRegistryRoot("Shell", ".cfg").GetCompanyKey() + "VAD\\1.0\\ImageRotation";
}

// The image library's switch, created with 0 when missing.
uint32_t ReadVirtualMemoryFlag()
{
    // The key is opened for full access even for a read, because a missing value is written below.
    // When it cannot be opened or created, the flag counts as 0.
    p::RegKey key{};
    if (p::reg_create_key(p::HKEY_LOCAL_MACHINE, ImageLibraryKey(), p::KEY_ALL_ACCESS, &key) != p::ERROR_SUCCESS)
        return 0;
    uint32_t type = 0;
    uint32_t value = 0;
    // In and out: the capacity handed to the query, then the length found, which the check below
    // compares.
    uint32_t size = sizeof value;
    const uint32_t code = p::reg_query_value(key, kVirtualMemoryValue, &type, &value, &size);
    // A value of another type or length also reads as 0, but only a missing one is written. The
    // reset to 0 has to come first, since the same variable is what gets stored.
    if (code != p::ERROR_SUCCESS || type != p::REG_DWORD || size != sizeof value) {
        value = 0;
        if (code == p::ERROR_FILE_NOT_FOUND)
            p::reg_set_value(key, kVirtualMemoryValue, p::REG_DWORD, &value, sizeof value);
    }
    p::reg_close_key(key);
    return value;
}

// False when the key cannot be opened or the value cannot be set. The result is kept in a local so
// that the key is closed on both outcomes.
bool WriteVirtualMemoryFlag(uint32_t value)
{
    p::RegKey key{};
    if (p::reg_create_key(p::HKEY_LOCAL_MACHINE, ImageLibraryKey(), p::KEY_ALL_ACCESS, &key) != p::ERROR_SUCCESS)
        return false;
    const uint32_t code = p::reg_set_value(key, kVirtualMemoryValue, p::REG_DWORD, &value, sizeof value);
    p::reg_close_key(key);
    return code == p::ERROR_SUCCESS;
}

// "Shell.cfg"'s Shell\CPSI\BufferParams into the block, through the device's dictionary.
void LoadBufferParams(const harness::CAPluginDictionary& dictionary, harness::CAPluginParams& params)
{
    // Each early return leaves the block as the caller passed it, so a missing file, group or
    // entry means that the device's own parameters are shown. The file is declared before the
    // archive because the archive walks nodes which the file holds.
    CConfigFile file;
    if (!file.Load(SHELL_CONFIG_FILE))
        return;
    PSValue* cpsi = file.FindPath("Shell\\CPSI");
    if (!cpsi)
        return;
    CPSArchive archive;
    archive.OpenTree(cpsi->value.children, 0, 0);
    if (!archive.SubGroup("BufferParams"))
        return;
    archive.Load(dictionary, params);
    archive.EndGroup();
}

// The page store writes into the folder its device was given (the page buffer's), whatever
// folder "Shell.cfg" keeps: the dialog shows the one in use.
void KeepFolderInUse(const harness::CAPluginDictionary& dictionary, const harness::CAPluginParams& device,
                     harness::CAPluginParams& shown)
{
    constexpr const char* kFolderKey = "/QZXFolder";
    const plugin::dictstruction* entry = dictionary.FindKey(kFolderKey);
    if (!entry || entry->type != plugin::DICT_TYPE_BYTES)
        return;
    // One byte more than the entry's size, so the text stays terminated even when the value fills
    // the whole entry.
    std::vector<char> folder(entry->size + 1, '\0');
    uint32_t type = entry->type;
    int32_t size = static_cast<int32_t>(entry->size);
    // Without a value, or with an empty one, the folder taken from the file stays in the dialog.
    if (!device.GetValue(dictionary, kFolderKey, &type, &size, folder.data()) || folder[0] == '\0')
        return;
    // The size stored is that of the text with its terminator, not that of the entry: "D:\buf" is
    // stored with size 7.
    size = static_cast<int32_t>(std::strlen(folder.data()) + 1);
    shown.SetValue(dictionary, kFolderKey, &type, &size, folder.data());
}

// Replaces Shell\CPSI\BufferParams of the loaded file with the block.
void StoreBufferParams(CConfigFile& file, PSValue* shell, const harness::CAPluginDictionary& dictionary,
                       const harness::CAPluginParams& params)
{
    // The new group is built in a tree of its own and joined to the file only when it is complete.
    CPSArchive archive;
    archive.OpenTree(nullptr, 1, 0);
    archive.SubGroup("BufferParams");
    archive.Store(dictionary, params);
    archive.EndGroup();
    PSValue* cpsi = file.GetContainer("CPSI", kPSDictionary, shell);
    // Repeats until no entry of that name is left, so duplicates go as well. It must run before
    // the append, or it would remove the new group too.
    while (file.Find("BufferParams", cpsi))
        file.Remove("BufferParams", cpsi);
    file.AppendNodes(cpsi, archive.GetTree().GetRoot());
}

}  // namespace

// Gathers the settings from the file or registry, the device and this object's members, runs the
// dialog and hands it to StoreQueueSettings() on OK. Cancel stores no setting, though reading the
// virtual memory flag may already have created its registry value. The database lock spans the
// dialog and the storing.
void COutputDlg::ConfigureQueue()
{
    CConfigureQueueDlg dialog(OutputInRipMode());

    // With no lines stored, the first parsed entry is given the buffer directory, so
    // ParseMonitorFolders() must return at least one entry for an empty list.
    const std::vector<std::string> lines = ReadMonitorFolderLines();
    dialog.m_monitors = ParseMonitorFolders(lines);
    if (lines.empty())
        dialog.m_monitors.front().Directory = m_strBufferDirectory;

    harness::CAPlugin* plugin = m_pBufferedDevice ? m_pBufferedDevice->GetPlugin() : nullptr;
    if (plugin) {
        dialog.m_pPlugin = plugin;
        // Three layers, in this order: the device's parameters as a base, the file's values over
        // them, then the device's folder again over the file's.
        dialog.m_params = m_pBufferedDevice->GetParams();
        LoadBufferParams(plugin->GetDictionary(), dialog.m_params);
        KeepFolderInUse(plugin->GetDictionary(), m_pBufferedDevice->GetParams(), dialog.m_params);
    }

    // Kept beside the dialog's copy, because StoreQueueSettings() compares the two and writes the
    // path only when it changed.
    const std::string currentDirectory = ReadBufferQueueDirectory();
    dialog.m_strQueueFolder = currentDirectory;

    // The dialog only lists devices and their setups: a reader's lock is enough.
    CShellConfigDB* database = nullptr;
    // After a failed lock the pointer is reset: the dialog then runs without a database, and the
    // unlock at the end is skipped.
    if (m_pConfigDB && p::failed(m_pConfigDB->Lock(&database, false, 0)))
        database = nullptr;
    dialog.m_pConfigDB = database;

    // Bytes to whole megabytes, rounded down: 524288000 gives 500. StoreQueueSettings() shifts
    // back by the same 20 bits.
    dialog.m_nFreeDiskMB = static_cast<uint32_t>(m_nReservedDiskSpace >> 20);
    dialog.m_nMaxPages = m_nMaxHeldPages;
    dialog.m_nMaxActivePages = m_nMaxActivePages;
    dialog.m_excludeFiles = m_excludeFiles;
    dialog.m_bAllowVirtualMemory = static_cast<int>(ReadVirtualMemoryFlag());

    if (dialog.DoModal() == IDOK)
        StoreQueueSettings(dialog, currentDirectory);

    if (database)
        m_pConfigDB->Unlock(database, false);
}

// Writes to "Shell.cfg" when it loads and to the registry otherwise. A member takes its new value
// only after the matching write succeeded, so the running monitor does not drift from what is
// stored. The restarts at the end depend on which writes succeeded.
void COutputDlg::StoreQueueSettings(CConfigureQueueDlg& dialog, const std::string& currentDirectory)
{
    std::vector<CMonitorFolder> points = dialog.m_monitors;
    // An emptied list falls back to one point on the buffer directory, so at least one line is
    // always stored.
    if (points.empty()) {
        CMonitorFolder standard;
        standard.Directory = m_strBufferDirectory;
        points.push_back(standard);
    }
    std::vector<std::string> lines;
    for (CMonitorFolder& point : points) {
        // Changes the local copy only; the dialog's own list keeps the text as entered.
        point.Directory = CConfigureQueueDlg::WithSeparator(point.Directory);
        lines.push_back(FormatMonitorFolderLine(point));
    }
    // The reserve's bytes stay within the stored 32 bits (the dialog keeps it below 4096 MB).
    const uint32_t reserve = static_cast<uint32_t>(dialog.m_nFreeDiskMB) << 20;
    const bool directoryChanged = dialog.m_strQueueFolder != currentDirectory;

    bool pointsStored = false;
    bool directoryStored = false;
    {
        // Taken before the load, so that no other holder of this lock can write between our read
        // and our save. The block ends before the directory and the folder monitors are reopened,
        // which releases it by then.
        CConfigFileWriteLock lock(SHELL_CONFIG_FILE);
        CConfigFile file;
        if (file.Load(SHELL_CONFIG_FILE)) {
            PSValue* shell = file.GetContainer("Shell", kPSDictionary);
            if (shell) {
                file.SetStringList("BufferDirectory", lines, shell);
                if (directoryChanged)
                    file.SetString("BufferQueueDirectory", dialog.m_strQueueFolder.c_str(), shell);
                // From 2048 MB on the signed value is negative but keeps the same 32 bits, so it
                // has to be read back as unsigned.
                file.SetInt("BufferReserveDisk", static_cast<int32_t>(reserve), shell);
                file.SetInt("BufferMaxHeldFiles", dialog.m_nMaxPages, shell);
                file.SetInt("BufferMaxActiveFiles", dialog.m_nMaxActivePages, shell);
                file.SetStringList("ExcludeFiles", dialog.m_excludeFiles, shell);
                if (dialog.m_pPlugin)
                    StoreBufferParams(file, shell, dialog.m_pPlugin->GetDictionary(), dialog.m_params);
                // The file is saved as a whole, so these members change together or not at all.
                if (file.Save() == 1) {
                    m_nReservedDiskSpace = reserve;
                    m_nMaxHeldPages = dialog.m_nMaxPages;
                    m_nMaxActivePages = dialog.m_nMaxActivePages;
                    m_excludeFiles = dialog.m_excludeFiles;
                    pointsStored = true;
                    directoryStored = directoryChanged;
                    if (m_pMainFrame)
                        m_pMainFrame->RestartInterpreterInput();
                } else {
                    Log("Configure Queue: \"Shell.cfg\" could not be written\r\n");
                }
            }
        } else {
            // Registry values are written one by one, so each member follows its own write and one
            // failure does not hold back the others.
            if (ShellRegSetDWord("", "Reserved Disk Space", reserve))
                m_nReservedDiskSpace = reserve;
            if (ShellRegSetDWord("", "Max Held Pages", static_cast<uint32_t>(dialog.m_nMaxPages)))
                m_nMaxHeldPages = dialog.m_nMaxPages;
            if (ShellRegSetDWord("", "Max ActivePages", static_cast<uint32_t>(dialog.m_nMaxActivePages)))
                m_nMaxActivePages = dialog.m_nMaxActivePages;
            pointsStored = ShellRegSetStringList("", "Buffer Directory", lines) != 0;
            if (directoryChanged)
                directoryStored = ShellRegSetString("", "Buffer Queue Directory", dialog.m_strQueueFolder.c_str()) != 0;
            if (ShellRegSetStringList("", "Exclude Files", dialog.m_excludeFiles))
                m_excludeFiles = dialog.m_excludeFiles;
        }
    }
    // Written whatever became of the settings above, since it has its own registry key. A failure
    // is only logged.
    if (!WriteVirtualMemoryFlag(static_cast<uint32_t>(dialog.m_bAllowVirtualMemory)))
        Log("Configure Queue: \"AllowVirtualMemory\" could not be written\r\n");

    // A changed path that could not be stored leaves the present queue directory in use.
    if (directoryStored) {
        m_bBufferDirectoryFixed = false;
        OpenBufferDirectory();
        TellPageMarks();
    }
    // The intake works from its own settings: they are fetched, given the current exclusions and
    // set again, which leaves the other fields as they were.
    if (m_pIntake) {
        IntakeSettings settings = m_pIntake->GetSettings();
        settings.excludeFiles = m_excludeFiles;
        m_pIntake->SetSettings(settings);
    }
    // StopJobThreads() also stops the folder monitors, so the points are replaced between stop and
    // start. This happens after each successful store, even when the list is unchanged.
    if (pointsStored) {
        StopJobThreads();
        OpenMonitorFolders();
        StartFolderMonitors();
    }
    RefreshFreeSpace();
    // One entry more than the limit of active pages: a limit of 10 keeps 11.
    m_jobHistory.SetMaxEntries(m_nMaxActivePages + 1);
}

}  // namespace vq::shell
