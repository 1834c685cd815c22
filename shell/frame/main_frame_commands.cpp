// The frame's menu commands: the rules applied when a menu is about to show, the file
// commands, Configure RIP, the alarm flags, the output monitor's window, the interpreter's
// panels, and the "&Device" menu with its plug-in options.
#include <QAction>
#include <QEvent>
#include <QWindowStateChangeEvent>
#include <QMenu>
#include <QMenuBar>
#include <QWidgetAction>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/activation.h"
#include "platform/format_message.h"
#include "shell/base/cmd_handler.h"
#include "shell/base/config_db_session.h"
#include "shell/base/log_doc.h"
#include "shell/base/registry_settings.h"
#include "shell/base/shell_messages.h"
#include "shell/base/shell_strings.h"
#include "shell/frame/configure_log_dlg.h"
#include "shell/frame/configure_rip_dlg.h"
#include "shell/frame/log_view.h"
#include "shell/frame/main_frame.h"
#include "shell/frame/rip_status_thread.h"
#include "shell/frame/shell_query_handler.h"
#include "shell/output/output_dialogs.h"
#include "shell/output/output_dlg.h"
#include "shell/output/ui/output_monitor_wnd.h"
#include "shell/remote/erip_channel.h"
#include "shell/remote/remote_services.h"
#include "shell/remote/rop_control.h"
#include "shell/widgets/message_box.h"

namespace vq::shell::ui {

namespace p = vq::platform;

namespace {

// The file dialogs' choices, kept for the life of the process and shared by every use.
struct FileChoices {
    // Both dialogs of OnImageFile start in this folder and write it back after OK, so a choice
    // made in one is where the other opens next.
    std::string folder;
    int filterIndex = 1;
    std::string device;
    std::string pset;
    int overrideJob = 1;
    int fileNameAsJobName = 0;
    // The image file dialog's remaining choices packed into one value: ImageFileOptions packs them
    // after OK and PresetImageFile spreads them over the next dialog.
    uint32_t options = 0;
};

// Gives a reference to one function-local object, so what a caller assigns is there at the next
// use. Until a dialog has been accepted the defaults above apply, such as filter index 1 and
// override on.
FileChoices& RememberedChoices()
{
    static FileChoices choices;
    return choices;
}

// Gives the path without its last component: "/jobs/a.ps" gives "/jobs", and a bare "a.ps" gives
// an empty string.
std::string FolderOf(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace

// Takes one snapshot of the conditions that UpdateCommand decides by. UpdateMenuItems uses it to
// grey items and OnCommand to refuse commands, so a new condition belongs here rather than in
// either caller. Members that may be null are tested before they are followed, and a missing
// object reads as false.
FrameMenuState CMainFrame::GetMenuState() const
{
    FrameMenuState s;
    s.host = m_pQuery && m_pQuery->m_pInterpreterHost;
    s.engine = m_pEngineHandler != nullptr;
    s.idle = m_nImagingState == 0;
    s.monitor = m_pOutputMonitor != nullptr;
    s.remote = m_pOutputMonitor && m_pOutputMonitor->IsRemoteMode();
    s.monitorVisible = IsMonitorWindowVisible();
    // The pointer is loaded once and the copy used for both flags; two loads could see different
    // values and give a state that contradicts itself.
    CERipChannel* channel = m_pInputChannel.load();
    s.inputChannel = channel != nullptr;
    s.channelActive = channel && channel->IsInputActive();
    s.sourceAttached = m_pInput->HasSource();
    s.embedded = m_pQuery && m_pQuery->m_bEmbedded;
    s.rop = m_pQuery && m_pQuery->m_bRop;
    s.configPublished = GetRemoteServices().IsRipConfigPublished();
    s.session = m_pDeviceSession != nullptr;
    s.alarmOnAbort = m_nAlarmOnAbort != 0;
    s.audibleAlarm = m_nAudibleAlarm != 0;
    s.panel = RipPanelAvailable();
    return s;
}

// Runs as a menu is about to show. It takes the state once, so that the items of one menu agree
// with each other, then sets each command's enabled and checked look from UpdateCommand.
void CMainFrame::UpdateMenuItems(QMenu* menu)
{
    const FrameMenuState state = GetMenuState();
    // This list is a copy that grows while the loop below walks a fresh list from the menu;
    // appending to the list being walked would upset the iteration.
    QList<QAction*> actions = menu->actions();
    // The items of a menu in columns are those of its grid.
    for (QAction* action : menu->actions())
        if (auto* holder = qobject_cast<QWidgetAction*>(action); holder && holder->defaultWidget())
            actions += holder->defaultWidget()->actions();
    // The list now holds the menu's own actions and those of any grid widget. Separators, submenus
    // and the grid's holder carry no command of their own and are passed over.
    for (QAction* action : actions) {
        if (action->isSeparator() || action->menu() || qobject_cast<QWidgetAction*>(action))
            continue;
        const int id = action->data().toInt();
        // The status thread words or marks this item itself. Without that thread the item is left
        // as it is, and in both cases the general rules below are skipped.
        if (id == ID_SHOW_STATUS) {
            if (m_bStatusThread)
                CRipStatusThread::UpdateShowStatusCmd(action);
            continue;
        }
        // The log view decides about this item, so UpdateCommand is not asked here; with no view
        // the item keeps its present look.
        if (id == ID_FILE_SAVE) {
            if (m_pLogView)
                m_pLogView->OnUpdateFileSave(action);
            continue;
        }
        // An empty result means that there is no rule for this id, and the action is left
        // untouched rather than disabled.
        const std::optional<CommandUi> ui = UpdateCommand(id, state);
        if (!ui)
            continue;
        action->setEnabled(ui->enabled);
        if (ui->checked) {
            // An action has to be checkable before a check mark can show. Items whose rule gives
            // no checked value are not made checkable.
            action->setCheckable(true);
            action->setChecked(*ui->checked);
        }
    }
}

// The single entry for the frame's commands by id. It checks the command against the current
// state, sends the two id ranges of the device menu to their handlers and the rest through the
// switch. An unknown id falls to the default and does nothing.
void CMainFrame::OnCommand(int id)
{
    if (m_bDestroyed)
        return;
    // The state is taken again instead of relying on the greyed item: the device menu's commands
    // arrive through a queued connection, and the state may have changed since the click. An id
    // with no rule is let through.
    const std::optional<CommandUi> ui = UpdateCommand(id, GetMenuState());
    if (ui && !ui->enabled)
        return;
    // Device and option ids are handed out by position in the menu model, so they are recognised
    // by range, with both ends included, before the switch on fixed ids.
    if (id >= ID_SELECT_DEVICE_FIRST && id <= ID_SELECT_DEVICE_LAST) {
        OnSelectDevice(id);
        return;
    }
    if (id >= ID_DEVICE_OPTION_FIRST && id <= ID_DEVICE_OPTION_LAST) {
        OnPluginOption(id);
        return;
    }
    switch (id) {
    case ID_FILE_NEW:
        Q_EMIT fileNewRequested();
        break;
    case ID_FILE_OPEN:
        Q_EMIT fileOpenRequested();
        break;
    // Save Log rewrites the log file while the document says a write of it failed.
    case ID_FILE_SAVE:
        // The signal goes out only while the document counts as modified; otherwise the command
        // does nothing.
        if (m_pDocument && m_pDocument->IsModified())
            Q_EMIT fileSaveRequested();
        break;
    case ID_FILE_SAVE_AS:
        Q_EMIT fileSaveAsRequested();
        break;
    case ID_APP_ABOUT:
        Q_EMIT aboutRequested();
        break;
    case ID_APP_EXIT:
        // The close is posted, so this command returns before the window starts to close.
        m_pTarget->post(p::WM_CLOSE);
        break;
    case ID_RESET_IMAGER:
        OnSendAbort();
        break;
    case ID_IMAGE_FILE:
        OnImageFile(IDS_PRINT_FILE_FILTER);
        break;
    case ID_FONT_FILE:
        OnImageFile(IDS_FONT_FILE_FILTER);
        break;
    case ID_CONFIGURE_DEVICES:
        // With a device session the frame configures the devices itself and then rebuilds the
        // menu, because the set of names may have changed. Without one the request goes to the
        // engine's handler, if there is one.
        if (m_pDeviceSession) {
            ConfigureDevices();
            BuildDeviceMenu();
        } else if (m_pEngineHandler) {
            m_pEngineHandler->HandleMessage(WM_DEVICE_NOTIFY, ID_CONFIGURE_DEVICES, 0);
        }
        break;
    case ID_ALARM_ON_ABORT:
        // The flag flips between 0 and 1 and is stored in the registry at once, so nothing has to
        // save it at exit. The audible alarm below works the same way.
        m_nAlarmOnAbort = m_nAlarmOnAbort ? 0 : 1;
        ShellRegSetDWord("Alarm", "Alarm on Abort", static_cast<uint32_t>(m_nAlarmOnAbort));
        break;
    case ID_AUDIBLE_ALARM:
        m_nAudibleAlarm = m_nAudibleAlarm ? 0 : 1;
        ShellRegSetDWord("Alarm", "Audible Alarm", static_cast<uint32_t>(m_nAudibleAlarm));
        break;
    case ID_CONFIGURE_LOG:
        // The document runs the command and calls back for the dialog; the callback gives it the
        // frame as parent and fills the document's values in place.
        if (m_pDocument)
            m_pDocument->OnConfigureLog([this](ConfigureLogValues& values) { return CConfigureLogDlg::Run(this, values); });
        break;
    case ID_CONFIGURE_QUEUE:
        if (m_pOutputMonitor)
            m_pOutputMonitor->ConfigureQueue();
        break;
    case ID_CONFIGURE_RIP:
        OnConfigureRip();
        break;
    case ID_PANEL_SETUPS:
        RunPanelCommand(9);
        break;
    case ID_PANEL_INPUTS:
        RunPanelCommand(1);
        break;
    case ID_PANEL_PAUSE:
        RunPanelCommand(8);
        break;
    case ID_PANEL_MAINTENANCE:
        RunPanelCommand(4);
        break;
    case ID_CONFIGURE_RASTREL:
        OnConfigureRastrel();
        break;
    case ID_SHOW_STATUS:
        // Same condition as in UpdateMenuItems: the status window is toggled only when the status
        // thread runs.
        if (m_bStatusThread)
            CRipStatusThread::ToggleWindow();
        break;
    case ID_OUTPUT_MONITOR:
        ToggleMonitorWindow();
        break;
    default:
        break;
    }
}

// Takes files by one of two routes. With an input channel, the files go to the interpreter under a
// chosen page setup; otherwise they go to the output monitor's queue. filterId matters only on the
// first route, as the second loads its own image filter.
void CMainFrame::OnImageFile(unsigned filterId)
{
    FileChoices& remembered = RememberedChoices();
    if (CERipChannel* channel = m_pInputChannel.load()) {
        // A channel without an attached source has nothing to hand the files to, so no dialog is
        // shown. The command ends here and does not fall through to the queue.
        if (!m_pInput->HasSource())
            return;
        CPrintFile dialog(m_pTarget.get());
        dialog.m_strFilter = LoadShellText(filterId);
        dialog.m_strFolder = remembered.folder;
        dialog.m_nFilterIndex = remembered.filterIndex;
        const std::list<std::string> setups = GetSetupNames();
        dialog.m_setups.assign(setups.begin(), setups.end());
        // The dialog opens on the setup the channel holds now, not on one from RememberedChoices,
        // so it shows what a print would really use.
        dialog.m_strSetup = channel->GetPrintFileSetup();
        if (dialog.DoModal() != IDOK)
            return;
        // An accepted dialog may hold no files; the test keeps back() off an empty list and leaves
        // the old folder in place.
        if (!dialog.m_files.empty())
            remembered.folder = FolderOf(dialog.m_files.back());
        // Folder and filter are stored before the setup is tested, so they are remembered even
        // when the files are then refused.
        remembered.filterIndex = dialog.m_nFilterIndex;
        if (dialog.m_strSetup.empty()) {
            // Without a page setup the interpreter has no device to put the pages on: the
            // job would run and leave nothing.
            for (const std::string& file : dialog.m_files)
                LogMessage("Print File: " + file + " not interpreted: no page setup to print it with\r\n");
            return;
        }
        // The setup is the stream's before the source hears of the files.
        channel->SetPrintFileSetup(dialog.m_strSetup);
        PrintFiles(dialog.m_files);
        return;
    }
    if (!m_pOutputMonitor)
        return;
    // The queue route. The dialog gets the remembered choices before the database, because only
    // the database needs a lock.
    CImageFile dialog(m_pTarget.get());
    dialog.m_strFilter = LoadShellText(IDS_IMAGE_FILE_FILTER);
    dialog.m_strDefaultExtension = LoadShellText(IDS_IMAGE_FILE_EXTENSION);
    dialog.m_strFolder = remembered.folder;
    dialog.m_nFilterIndex = remembered.filterIndex;
    dialog.m_strDevice = remembered.device;
    dialog.m_strPSet = remembered.pset;
    dialog.m_bOverrideJob = remembered.overrideJob;
    dialog.m_bFileNameAsJobName = remembered.fileNameAsJobName;
    PresetImageFile(dialog, remembered.options);
    // The dialog lists the devices and setups of the database.
    CShellConfigDB* database = nullptr;
    // The lock is tried only with a session. Without one, or when the lock fails, the pointer is
    // null and the dialog still opens.
    if (m_pDeviceSession && p::failed(m_pDeviceSession->Lock(&database, false, 0)))
        database = nullptr;
    // The dialog borrows the pointer while the lock is held, which is for as long as it is open.
    // It is cleared before Unlock, so the dialog keeps no pointer into a database that is no
    // longer locked.
    dialog.m_pConfigDB = database;
    const int answer = dialog.DoModal();
    dialog.m_pConfigDB = nullptr;
    // The unlock comes before the answer is tested, so Cancel releases the database as well.
    if (database)
        m_pDeviceSession->Unlock(database, false);
    if (answer != IDOK)
        return;
    // Reached only after OK; a cancelled dialog leaves every remembered choice as it was.
    remembered.device = dialog.m_strDevice;
    remembered.pset = dialog.m_strPSet;
    remembered.overrideJob = dialog.m_bOverrideJob;
    remembered.fileNameAsJobName = dialog.m_bFileNameAsJobName;
    remembered.options = ImageFileOptions(dialog);
    remembered.filterIndex = dialog.m_nFilterIndex;
    if (!dialog.m_files.empty())
        remembered.folder = FolderOf(dialog.m_files.front());
    // One parameter set serves all the files, built from the choices just stored, with one copy of
    // each.
    QueueParameters parameters;
    parameters.deviceName = remembered.device;
    parameters.psetName = remembered.pset;
    parameters.overrideJob = remembered.overrideJob;
    parameters.fileNameAsJobName = remembered.fileNameAsJobName;
    parameters.options = remembered.options;
    parameters.copies = 1;
    // The files are queued one by one, and one that is refused gets its own message without
    // stopping the rest. The monitor is tested again for each file; once it is gone the remaining
    // files are passed over without a message.
    for (const std::string& path : dialog.m_files) {
        if (!m_pOutputMonitor || m_pOutputMonitor->AddFileToQueue(path, parameters, 0))
            continue;
        const std::string text = p::format_message(LoadShellText(IDS_ADD_TO_ACTIVE_FAILED), {path});
        ShellMessageBox(this, QString::fromStdString(text), MB_OK | MB_ICONEXCLAMATION);
    }
}

// Shows the stored settings in the dialog's units and writes them back only if FromDialogUnits
// yields a changed set. Cancel, or no such set, leaves both the members and the stored settings
// alone.
void CMainFrame::OnConfigureRip()
{
    Settings& s = m_settings;
    // Positional initialisation: this order has to match the order of RipSettings's fields, or
    // values land in the wrong setting without an error where their types agree.
    const RipSettings stored{s.reservedMemory, s.ioMemorySize, s.ioBufferSize, s.ioTimeout,
                             s.numRenderers,   s.bufferedMode, s.processPriority};
    CConfigureRipDlg dialog(this);
    dialog.values = ToDialogUnits(stored);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The stored values go in beside the dialog's, so the conversion can tell what differs from
    // before.
    const std::optional<RipSettings> changed = FromDialogUnits(dialog.values, stored, IsEmbedded());
    if (!changed)
        return;
    s.reservedMemory = changed->reservedMemory;
    s.ioMemorySize = changed->ioMemorySize;
    s.ioBufferSize = changed->ioBufferSize;
    s.ioTimeout = changed->ioTimeout;
    s.numRenderers = changed->numRenderers;
    s.bufferedMode = changed->bufferedMode;
    s.processPriority = changed->processPriority;
    // The settings are saved first and then the operator is told that a restart is needed, so the
    // message appears after the save has been attempted.
    SaveSettings();
    ShellMessageBox(this, QString::fromStdString(LoadShellText(IDS_RESTART_REQUIRED)), MB_OK | MB_ICONEXCLAMATION);
}

// Makes a panel object for this one command and lets the ComPtr release it on return. The result
// the command gives back is not looked at.
void CMainFrame::RunPanelCommand(int command)
{
    p::ComPtr<IRipPanel> panel;
    const p::HRESULT made =
        p::co_create_instance(CLSID_RipPanel, nullptr, p::CLSCTX_INPROC_SERVER, IRipPanel::iid, panel.put_void());
    // Creation may report success and still leave no pointer; that case is logged as
    // E_NOINTERFACE, since a success code would make no failure text.
    if (p::failed(made) || !panel) {
        LogMessage(RipPanelFailureText(p::failed(made) ? made : p::E_NOINTERFACE));
        return;
    }
    int32_t result = 0;
    panel->Command(command, &result);
}

bool CMainFrame::IsMonitorWindowVisible() const
{
    return m_pMonitorWnd && m_pMonitorWnd->isVisible();
}

// The window is made at the first use and from then on only hidden and shown, so it keeps its
// state between toggles. Without an output monitor there is nothing to show.
void CMainFrame::ToggleMonitorWindow()
{
    if (!m_pOutputMonitor)
        return;
    if (!m_pMonitorWnd)
        m_pMonitorWnd = std::make_unique<COutputMonitorWnd>(*m_pOutputMonitor, this);
    if (m_pMonitorWnd->isVisible())
        m_pMonitorWnd->hide();
    else
        m_pMonitorWnd->show();
}

// Makes the monitor window follow the frame: hidden when the frame is minimized, shown when it is
// not. It does not create the window; one that was not yet opened stays that way.
void CMainFrame::OnFrameSize(bool minimized)
{
    if (!m_pMonitorWnd)
        return;
    if (minimized)
        m_pMonitorWnd->hide();
    else if (!m_pMonitorWnd->isVisible())
        m_pMonitorWnd->show();
}

// The base class handles the event first. Afterwards only changes of window state matter, and none
// once the frame is marked destroyed.
void CMainFrame::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || m_bDestroyed)
        return;
    // A restore shows the window again; a monitor the operator hid stays hidden otherwise.
    const bool wasMinimized = (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) != 0;
    // Only changes into or out of the minimized state count. Normal to maximized has neither and
    // leaves the monitor alone; minimized to normal calls OnFrameSize(false), which shows it.
    if (isMinimized() || wasMinimized)
        OnFrameSize(isMinimized());
}

// Reads the imagers' names from the database into the menu model and draws the menu. It may be
// called again after the devices change: the QMenu is made once and later calls only refill it.
// RIP mode, a missing session or a failed lock leaves the present menu as it is.
void CMainFrame::BuildDeviceMenu()
{
    if (IsRipMode() || !m_pDeviceSession)
        return;
    CShellConfigDB* database = nullptr;
    if (p::failed(m_pDeviceSession->Lock(&database, false, 0)) || !database)
        return;
    std::vector<std::string> names;
    // GetNextImagerAssoc moves the position on, and zero marks the end. The cap keeps the number
    // of names within what the model takes; imagers beyond it are left out.
    for (harness::ConfigPosition position = database->GetStartImagerPosition();
         position != 0 && names.size() < DeviceMenuModel::MAX_IMAGERS;) {
        std::string name;
        harness::CAImagerConfig* config = nullptr;
        database->GetNextImagerAssoc(position, name, config);
        // The names are copied, so the database can be unlocked before any menu work starts.
        names.push_back(name);
    }
    m_pDeviceSession->Unlock(database, false);
    m_deviceMenu.SetImagers(names);
    if (!m_pDeviceMenu) {
        m_pDeviceMenu = new QMenu(QString::fromStdString(LoadShellText(IDS_DEVICE_MENU)), this);
        const QList<QAction*> bar = menuBar()->actions();
        // The menu becomes the third on the bar: with five menus it goes in before the one at
        // index 2. With two or fewer it is added at the end.
        if (bar.size() > 2)
            menuBar()->insertMenu(bar[2], m_pDeviceMenu);
        else
            menuBar()->addMenu(m_pDeviceMenu);
        // m_menus is kept in the same order as the bar. The smaller of 2 and the size keeps the
        // insert position inside the vector, so with one menu it goes in at index 1.
        m_menus.insert(m_menus.begin() + std::min<size_t>(2, m_menus.size()), m_pDeviceMenu);
        connect(m_pDeviceMenu, &QMenu::aboutToShow, this, [this] { UpdateMenuItems(m_pDeviceMenu); });
    }
    RenderDeviceMenu();
}

// The window's "&Device" menu made again from the model. The old popups go once the
// command that changed them has returned.
void CMainFrame::RenderDeviceMenu()
{
    if (!m_pDeviceMenu)
        return;
    // A copy of the list is walked, because removeAction changes the menu's own.
    const QList<QAction*> old = m_pDeviceMenu->actions();
    for (QAction* action : old) {
        m_pDeviceMenu->removeAction(action);
        // A submenu is deleted as a whole, and its own action goes with it. Other actions are
        // deleted only if this menu is their parent, so one that belongs elsewhere is merely
        // removed.
        if (QMenu* popup = action->menu())
            popup->deleteLater();
        else if (action->parent() == m_pDeviceMenu)
            action->deleteLater();
    }
    const MenuEntry device =
        m_deviceMenu.Menu(LoadShellText(IDS_DEVICE_MENU), LoadShellText(IDS_SELECT_DEVICE_MENU));
    for (const MenuEntry& item : device.items) {
        if (item.IsSeparator()) {
            m_pDeviceMenu->addSeparator();
        } else if (item.IsPopup()) {
            m_pDeviceMenu->addMenu(AddMenu(m_pDeviceMenu, item));
        } else {
            QAction* action = m_pDeviceMenu->addAction(QString::fromStdString(item.text));
            action->setData(item.id);
            const int id = item.id;
            // The queued connection lets the click finish before OnCommand runs. That matters
            // because choosing a device redraws this same menu and discards the action that sent
            // the signal. The id is captured by value, since the entry is local to this function.
            connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
        }
    }
}

// Choosing the checked device unchecks it. Choosing another starts a job on it through the engine,
// and only if that succeeds checks it and fetches its plug-in options. The menu is redrawn in
// either case.
void CMainFrame::OnSelectDevice(int id)
{
    const DeviceMenuModel::Item* imager = m_deviceMenu.FindImager(id);
    if (!m_pDeviceMenu || !imager)
        return;
    m_deviceMenu.ClearOptions();
    if (m_deviceMenu.Checked() == imager) {
        m_deviceMenu.Uncheck();
        RenderDeviceMenu();
        return;
    }
    // A nonzero imaging state means that a job is running, and no second one is started. While it
    // is 1 here, GetMenuState reports the frame as not idle.
    if (m_nImagingState == 0) {
        m_nImagingState = 1;
        CmdHandler* engine = m_pEngineHandler.get();
        if (engine && !imager->text.empty()) {
            JobStartRecord job;
            job.deviceName = imager->text;
            // The job record is on this stack frame and travels as an integer, so its address is
            // good only until this block ends.
            if (engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_START_JOB, reinterpret_cast<intptr_t>(&job))) {
                m_deviceMenu.Check(id);
                std::vector<std::string> options;
                if (engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_GET_MENU_OPTIONS,
                                          reinterpret_cast<intptr_t>(&options)))
                    m_deviceMenu.SetOptions(options);
                else
                    m_deviceMenu.SetOptions({});
                // Ends the job whenever the start succeeded, even if no options came back, and
                // before the imaging state returns to 0.
                EndJob(engine);
            }
        }
        m_nImagingState = 0;
    }
    RenderDeviceMenu();
}

// Runs one plug-in option of the checked device inside a job of its own: start, command, error
// text if it fails, end. With no device checked it does nothing.
void CMainFrame::OnPluginOption(int id)
{
    CmdHandler* engine = m_pEngineHandler.get();
    if (m_nImagingState != 0 || !engine)
        return;
    m_nImagingState = 1;
    const DeviceMenuModel::Item* imager = m_deviceMenu.Checked();
    const DeviceMenuModel::Item* option = m_deviceMenu.FindOption(id);
    if (imager && !imager->text.empty()) {
        JobStartRecord job;
        job.deviceName = imager->text;
        if (engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_START_JOB, reinterpret_cast<intptr_t>(&job))) {
            // The plug-in gets the option's position, not its menu id: ID_DEVICE_OPTION_FIRST is
            // sent as 0 and ID_DEVICE_OPTION_FIRST + 2 as 2.
            if (!engine->HandleMessage(WM_DEVICE_NOTIFY, DEVCMD_MENU_COMMAND, id - ID_DEVICE_OPTION_FIRST)) {
                ErrorRecord error;
                // The error is asked for before EndJob, while the job that failed is still open.
                // An option missing from the model is logged with an empty name.
                engine->HandleMessage(WM_SHELL_REQUEST, REQ_ENGINE_ERROR, reinterpret_cast<intptr_t>(&error));
                AppendToLog(p::format_message(LoadShellText(IDS_DEVICE_OPTION_FAILED),
                                              {imager->text, option ? option->text : std::string(), std::string_view(error.text)}));
            }
            EndJob(engine);
        }
    }
    m_nImagingState = 0;
}

}  // namespace vq::shell::ui
