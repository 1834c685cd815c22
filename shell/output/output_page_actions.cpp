// The operator's page actions on the output monitor: Remove, Info, View, the move buttons,
// the one-selection rule, drops and the tab mnemonics. Queues change only through the
// queue operations, on the window's thread.
#include <algorithm>
#include <memory>
#include <set>

#include "platform/format_message.h"
#include "shell/base/registry_settings.h"
#include "shell/base/viewer_launcher.h"
#include "shell/output/output_dlg.h"
#include "shell/output/output_strings.h"
#include "shell/output/page_info.h"
#include "shell/output/page_queue_list.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

// The answer both the remove prompt and the page info dialog must give for the work to go on;
// anything else stops it.
constexpr int kIdOk = 1;

// Selections may hold 0 in place of an id, so a list of {0, 0} counts as nothing selected, just
// like an empty one.
bool AnySelected(const std::vector<uint32_t>& ids)
{
    return std::any_of(ids.begin(), ids.end(), [](uint32_t id) { return id != 0; });
}

}  // namespace

// Gives -1 when the tab control has no valid tab, so callers test the result with IsQueueIndex
// before indexing m_queue. With queues {2, 5}, selected 1 gives 5 and selected 2 gives -1.
int COutputDlg::ShownQueue(int tabControl)
{
    const TabState& tabs = Tabs(tabControl);
    if (tabs.selected < 0 || tabs.selected >= static_cast<int>(tabs.queues.size()))
        return -1;
    return tabs.queues[static_cast<size_t>(tabs.selected)];
}

void COutputDlg::OnRemove()
{
    for (int tabs : {IDC_TAB_LEFT, IDC_TAB_RIGHT})
        if (const int queue = ShownQueue(tabs); IsQueueIndex(queue))
            RemoveSelectedPages(queue);
    UpdateMoveButtons();
}

void COutputDlg::RemoveSelectedPages(int queue)
{
    std::vector<uint32_t> ids;
    m_queue[queue].GetSelectedIds(ids);
    if (!AnySelected(ids) || !m_pView || m_pView->ConfirmRemove(output_string(IDS_REMOVE_PAGES_WARNING)) != kIdOk)
        return;
    // Notification is off for the whole batch, and OnQueueChanged then reports it once after the
    // loop.
    SetQueueNotify(queue, false);
    for (uint32_t id : ids) {
        int index = -1;
        // The index is kept so that a page whose deletion fails goes back to the place it was
        // taken from.
        Page* page = id ? TakePageFromQueue(queue, id, &index, false) : nullptr;
        if (page && !DeletePage(page, true, false))
            AddPageToQueue(queue, page, index, false);  // its file stays: so does the page
    }
    SetQueueNotify(queue, true);
    OnQueueChanged(queue);
    SaveQueueList(queue);
}

// Walks the Imaging selection first, then the left and right lists; a 0 from ShowPageInfo ends the
// whole walk, not just that queue.
void COutputDlg::OnInfo()
{
    if (!ShowPageInfo(QUEUE_IMAGING))
        return;
    for (int tabs : {IDC_TAB_LEFT, IDC_TAB_RIGHT})
        if (const int queue = ShownQueue(tabs); IsQueueIndex(queue) && !ShowPageInfo(queue))
            return;
}

// Returns 0 only when a dialog was answered with something other than OK. An invalid queue or an
// empty selection returns 1, so the caller goes on to the next list.
int COutputDlg::ShowPageInfo(int queue)
{
    if (!IsQueueIndex(queue) || !m_pView)
        return 1;
    std::vector<uint32_t> ids;
    m_queue[queue].GetSelectedIds(ids);
    // Zeros go first so that the last-page test holds: {7, 0, 9} becomes {7, 9}, and 9 at i = 1 is
    // the last.
    ids.erase(std::remove(ids.begin(), ids.end(), 0u), ids.end());
    for (size_t i = 0; i < ids.size(); ++i) {
        Page page;
        if (!FindPage(ids[i], page))
            continue;
        CPageInfoDlg dialog;
        dialog.SetPage(page);
        dialog.m_bLastPage = i + 1 == ids.size();
        const int answer = m_pView->RunPageInfo(dialog);
        int wanted = 0, done = 0;
        // A page that left the list meanwhile keeps its counts.
        int now = -1;
        // The page is looked up again because the dialog may have been open for long: the new
        // counts are compared with the present ones, and equal counts cause no rewrite or save.
        if (dialog.GetCopies(wanted, done) && FindPage(ids[i], page, &now) && now == queue &&
            (page.GetImage().GetNoCopies() != wanted || page.GetImage().GetCtCopies() != done)) {
            CPageQueueList& list = m_queue[queue];
            list.Lock();
            int index = -1;
            // The held page is taken out, changed and put back at the same index under one lock,
            // so its order in the list stays.
            if (Page* held = list.RemoveById(ids[i], &index)) {
                held->SetCopies(wanted, done);
                if (list.InsertPage(index, held, held->GetStatus()) < 0)
                    delete held;  // cannot happen: the page never left its folder
            }
            list.Unlock();
            SaveQueueList(queue);
        }
        // Checked only after the counts are stored, so counts the dialog reports are kept even
        // when its answer ends the walk.
        if (answer != kIdOk)
            return 0;
    }
    return 1;
}

bool COutputDlg::IsViewerRunning()
{
    return m_pViewer && m_pViewer->IsRunning();
}

void COutputDlg::OnView()
{
    std::string command;
    ShellRegGetString(nullptr, output_string(IDS_VIEWER_VALUE), command, output_string(IDS_VIEWER_DEFAULT));
    // The launcher is replaced only when the configured command changed; otherwise the same object
    // stays and IsViewerRunning goes on asking it.
    if (!m_pViewer || m_pViewer->GetCommand() != command)
        m_pViewer = std::make_unique<CViewerLauncher>(command, [this](const std::string& text) { ShowMessageBox(text); });
    std::vector<std::string> paths;
    // The first shown list that yields paths wins; the right one is asked only when the left gives
    // none.
    for (int tabs : {IDC_TAB_LEFT, IDC_TAB_RIGHT}) {
        const int queue = ShownQueue(tabs);
        if (!IsQueueIndex(queue))
            continue;
        m_queue[queue].GetSelectedPaths(paths, true);
        if (!paths.empty())
            break;
    }
    if (paths.empty())
        return;
    // One argument, the names joined by ";": the viewer opens them as one set.
    std::string joined;
    for (const std::string& path : paths)
        joined += (joined.empty() ? "" : ";") + path;
    m_pViewer->Launch({joined});
    UpdateMoveButtons();
}

void COutputDlg::UpdateMoveButtons()
{
    auto selected = [this](int tabs) {
        const int queue = ShownQueue(tabs);
        std::vector<uint32_t> ids;
        if (IsQueueIndex(queue))
            m_queue[queue].GetSelectedIds(ids);
        return AnySelected(ids);
    };
    const bool selection = selected(IDC_TAB_LEFT) || selected(IDC_TAB_RIGHT);
    for (int button : {IDC_TO_ACTIVE, IDC_TO_COMPLETED, IDC_TO_HELD, IDC_TO_SAVE, IDC_REMOVE})
        EnableControl(button, selection);
    ShowControl(IDC_REDIRECT, false);
    std::vector<uint32_t> imaging;
    m_queue[QUEUE_IMAGING].GetSelectedIds(imaging);
    // A selection in Imaging enables Info alone; the other buttons follow the two shown lists.
    EnableControl(IDC_INFO, selection || AnySelected(imaging));
    EnableControl(IDC_VIEW, selection && !IsViewerRunning());
}

void COutputDlg::OnListSelChange(int queue)
{
    // Clearing the other list reports a change of its own: not a new choice.
    if (m_bClearingSelection || !IsQueueIndex(queue))
        return;
    if (queue != m_nSelectedList && IsQueueIndex(m_nSelectedList)) {
        m_bClearingSelection = true;
        m_queue[m_nSelectedList].ClearSelection();
        m_bClearingSelection = false;
    }
    // Set after the clearing above, which still needs the former list's number. A further choice
    // in the same list clears nothing.
    m_nSelectedList = queue;
    UpdateMoveButtons();
}

void COutputDlg::MoveSelectionTo(int queue)
{
    for (int tabs : {IDC_TAB_LEFT, IDC_TAB_RIGHT})
        if (const int shown = ShownQueue(tabs); IsQueueIndex(shown))
            MoveSelectedPages(shown, queue, -1);
    UpdateMoveButtons();
}

// Returns 1 once a selection was handed on, even if some pages were then skipped or put back.
int COutputDlg::MoveSelectedPages(int listQueue, int queue, int position)
{
    if (!IsQueueIndex(listQueue))
        return 0;
    std::vector<uint32_t> ids;
    m_queue[listQueue].GetSelectedIds(ids);
    if (!AnySelected(ids))
        return 0;
    MovePagesToQueue(queue, position, ids);
    return 1;
}

void COutputDlg::MovePagesToQueue(int queue, int position, const std::vector<uint32_t>& ids)
{
    if (!IsQueueIndex(queue) || queue == QUEUE_IMAGING)
        return;
    CPageQueueList& target = m_queue[queue];
    // The first id Imaging reports, or 0 when it is empty; the loop leaves that page alone even if
    // it is selected.
    const uint32_t imagingId = [this] {
        std::vector<uint32_t> first;
        int count = 0;
        first.resize(1);
        m_queue[QUEUE_IMAGING].GetIds(first.data(), count, 1, 0);
        return count ? first[0] : 0u;
    }();
    // The id lock comes before the list lock, as in the page marks functions that take both; the
    // reverse order could deadlock with them.
    std::lock_guard idGuard(m_pageIdLock);
    target.Lock();
    SetQueueNotify(queue, false);
    // The sources' lists are saved after the target's: killed between, a page is named by
    // its old list until its new one names it, and keeps its copies and copies done.
    std::set<int> sources;
    for (uint32_t id : ids) {
        if (id == 0 || id == imagingId)
            continue;
        int source = -1, index = -1;
        Page* page = TakePage(id, &source, &index, false);
        if (!page)
            continue;
        // Taking a page from before the drop point shifts that point down. In A B C D, dropping B
        // at 3 leaves A C D and position 2, giving A C B D.
        if (source == queue && position >= 0 && index < position)
            --position;
        const int at = InsertUnique(queue, position, page, -1, nullptr);
        if (at < 0) {
            // Its file could not follow: the page stays where it was rather than vanish, and
            // the log says why.
            Log(p::format_message(output_string(IDS_NOT_FILED_LOG),
                                  {page->GetName(), target.GetPlainCaption(), page->GetErrorText()}));
            // A failed insert leaves the page owned here, so it is deleted only when its old queue
            // refuses it too.
            if (InsertUnique(source, index, page, -1, nullptr) < 0)
                delete page;
            continue;
        }
        if (source != queue)
            sources.insert(source);
        // The next page goes right behind this one, keeping the order of ids; a position of -1
        // stays -1.
        if (position >= 0)
            position = at + 1;
    }
    SetQueueNotify(queue, true);
    target.Unlock();
    OnQueueChanged(queue);
    SaveQueueList(queue);
    for (const int source : sources)
        SaveQueueList(source);
    OnPageFiled(queue);
}

void COutputDlg::DropImagingPage(uint32_t pageId, bool toCompleted)
{
    if (pageId == 0 || !m_pOwnerFrame)
        return;
    // Output is disabled before the abort request goes out; a drop to Completed leaves output as
    // it is and sets cancel to 1.
    if (!toCompleted) {
        SetDisableOutput(1);
        UpdateStatus(OUTPUT_STATE_UNKNOWN);
    }
    AbortRecord record;
    record.pageId = pageId;
    record.cancel = toCompleted ? 1 : 0;
    // The record lives on this stack frame, so the receiver may use the pointer only until send
    // returns.
    m_pOwnerFrame->send(WM_OUTPUT_MONITOR_COMMAND, REQ_ABORT_IMAGING, reinterpret_cast<intptr_t>(&record));
}

void COutputDlg::DropOnImaging(int listQueue)
{
    // Imaging is refused as a move target, so the pages go to the front of Active. Output is
    // enabled again only if something was selected.
    if (MoveSelectedPages(listQueue, QUEUE_ACTIVE, 0)) {
        SetDisableOutput(0);
        UpdateStatus(OUTPUT_STATE_UNKNOWN);
    }
}

}  // namespace vq::shell
