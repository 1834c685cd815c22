// The output monitor's page intake: the page buffer directory and its queues, the files
// left in Rotate, the pages whose clients were not told, the monitored folders with their
// threads, the routing of new pages and the recipe component lookup, over the classes of
// buffer_directory.h, page_intake.h, rotate_recovery.h, untold_pages.h and recipe_lookup.h.
#include "shell/output/output_intake.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "platform/debug_output.h"
#include "platform/format_message.h"
#include "platform/staged_file.h"
#include "platform/sync.h"
#include "shell/base/shell_messages.h"
#include "shell/base/thread_priority.h"
#include "shell/output/buffer_directory.h"
#include "shell/output/output_job_host.h"
#include "shell/output/output_strings.h"
#include "shell/base/page_book.h"
#include "shell/output/page_intake.h"
#include "shell/output/page_queue_list.h"
#include "shell/output/recipe_lookup.h"
#include "shell/output/rotate_recovery.h"
#include "shell/output/untold_pages.h"
#include "shell/remote/rop_job_threads.h"
#include "shell/remote/rop_rotation.h"

namespace vq::shell {

void COutputDlg::IntakeHost::ShowMessage(const std::string& text)
{
    monitor_.ShowMessageBox(text);
}

Page* COutputDlg::IntakeHost::CreatePage(const std::string& fileName, const std::string& folder,
                                         const PageRecord& record)
{
    PageRecord settings = record;
    monitor_.m_pIntake->TakeUnlistedAsBufferPage(settings, monitor_.m_strBufferDirectory);
    Page* page = monitor_.m_pIntake->CreateQueueFilePage(fileName, folder, settings);
    if (page)
        GiveDefaultDevice(*page);
    return page;
}

bool COutputDlg::IntakeHost::AppendPage(int queueIndex, Page* page)
{
    return monitor_.MovePage(queueIndex, page, -1, false) != 0;
}

void COutputDlg::IntakeHost::SetQueueNotify(int queueIndex, bool on)
{
    monitor_.SetQueueNotify(queueIndex, on);
}

void COutputDlg::IntakeHost::QueueLoaded(int queueIndex)
{
    monitor_.OnQueueChanged(queueIndex);
    monitor_.SaveQueueList(queueIndex);
}

void COutputDlg::IntakeHost::SaveQueueList(int queueIndex)
{
    monitor_.SaveQueueList(queueIndex);
}

bool COutputDlg::IntakeHost::HasWindow()
{
    // The monitor's window is made by Create, whether or not a view mirrors it.
    return monitor_.m_bCreated;
}

bool COutputDlg::IntakeHost::ConfirmActivePages(int activeCount)
{
    if (!OutputInRipMode() || monitor_.m_bDisableOutput || !monitor_.m_prompt)
        return true;
    const std::string text =
        "Active queue contains " + std::to_string(activeCount) + " pages\nDo you want to output them?";
    if (monitor_.m_prompt(text, output_string(IDS_WARNING_CAPTION)) == 1)
        return true;
    monitor_.SetDisableOutput(1);
    return false;
}

size_t COutputDlg::IntakeHost::GetPendingPageCount()
{
    return monitor_.GetCopyQueueCount() + monitor_.GetRotateQueueCount() +
           static_cast<size_t>(monitor_.Queue(QUEUE_ACTIVE).GetCount()) +
           static_cast<size_t>(monitor_.Queue(QUEUE_IMAGING).GetCount());
}

uint32_t COutputDlg::IntakeHost::GetMaxActivePages()
{
    return static_cast<uint32_t>(std::max(monitor_.m_nMaxActivePages.load(), 0));
}

bool COutputDlg::IntakeHost::IsFileQueued(uint32_t id, const std::string& fileName)
{
    return monitor_.IsFileQueued(id, fileName.c_str()) != 0;
}

int32_t COutputDlg::IntakeHost::GetSetupCopies(const std::string& device, const std::string& setup)
{
    int copies = 0;
    return monitor_.GetSetupCopies(device, setup, copies) ? copies : 0;
}

bool COutputDlg::IntakeHost::IsRipMode()
{
    return OutputInRipMode();
}

void COutputDlg::IntakeHost::GiveDefaultDevice(Page& page)
{
    if (!page.GetDevice().empty())
        return;
    const std::string device = monitor_.DefaultDevice();
    if (!device.empty())
        page.SetDevice(device);
}

int COutputDlg::IntakeHost::FileHeld(Page* page)
{
    GiveDefaultDevice(*page);
    if (monitor_.InsertUnique(QUEUE_HELD, -1, page, -1, nullptr) < 0)
        return 0;
    monitor_.SaveQueueList(QUEUE_HELD);
    return 1;
}

void COutputDlg::IntakeHost::QueueForRotation(std::unique_ptr<Page> page)
{
    GiveDefaultDevice(*page);
    CRopJobThreads& threads = monitor_.GetJobThreads();
    const auto options = static_cast<uint32_t>(page->GetFlags());
    threads.GetRotateQueue().Append(new PageJob(page.release(), options));
    threads.SignalRotateWork();
}

bool COutputDlg::IntakeHost::RequeueUnturned(Page* page)
{
    // A remote job's page lost its job with the restart, and a recipe may need stitching:
    // those stay with the operator.
    if (monitor_.m_bRopMode || page->GetFileType() == PAGE_TYPE_RECIPE)
        return false;
    GiveDefaultDevice(*page);
    PageJob job(page, static_cast<uint32_t>(page->GetFlags()));
    const RopRotation wanted = ComputeRotation(&job, *monitor_.m_pJobHost);
    job.Release();
    if (wanted.angle != page->GetRotation() || wanted.mirror != page->GetWrongReading())
        return false;
    QueueForRotation(std::unique_ptr<Page>(page));
    return true;
}

void COutputDlg::IntakeHost::ReportError(const std::string& text)
{
    monitor_.Log(text + "\r\n");
    monitor_.ShowMessageBox(text);
}

void COutputDlg::IntakeHost::Log(const std::string& line)
{
    monitor_.Log(line);
}

RecipePageLookup COutputDlg::IntakeHost::GetRecipeLookup()
{
    return &CRecipeLookup::GetPages;
}

void* COutputDlg::IntakeHost::GetRecipeLookupContext()
{
    return monitor_.m_pRecipeLookup.get();
}

void COutputDlg::SetUpIntake()
{
    if (m_pIntake)
        return;
    m_pIntakeHost = std::make_unique<IntakeHost>(*this);
    IntakeSettings settings;
    ReadSiteSettings(settings);
    m_pIntake = std::make_unique<CPageIntake>(*m_pIntakeHost, settings);
    m_pFolderIntake = std::make_unique<CFolderIntake>(*m_pIntake, *m_pIntakeHost);
    // Each component copied shows the copy progress window, where the last copy's was.
    m_pRecipeLookup = std::make_unique<CRecipeLookup>(RecipeLookupServices{
        &m_queue[QUEUE_HELD], &m_pFolderIntake->GetMultiPSet(),
        [this](const std::string& title, const std::string& operation) {
            return m_pJobHost ? m_pJobHost->OpenProgressWindow(true, title, operation)
                              : std::unique_ptr<RopProgressWindow>();
        },
        [this] { SaveQueueList(QUEUE_HELD); },
        [this](const std::string& folder) { return m_pFolderIntake->IsWatched(folder); }});
}

void COutputDlg::OpenBufferDirectory()
{
    SetUpIntake();
    const std::string configured = m_bBufferDirectoryFixed ? m_strBufferDirectory : ReadBufferQueueDirectory();
    CBufferDirectory buffer({&m_queue[0], &m_queue[1], &m_queue[2], &m_queue[3], &m_queue[4]}, *m_pIntakeHost,
                            m_pOwnerFrame);
    // Known before the queues load: a page renumbered as it is loaded has its untold row
    // follow it there.
    m_strBufferDirectory = ResolveBufferFolder(configured);
    const BufferFolders folders = buffer.Open(configured);
    ReportListErrors();
    m_strBufferDirectory = folders.root;
    // Opened before a page's marks are read, so that an earlier build's marks files and untold
    // notes are read into it first.
    if (std::string error; !PageBook::Open(folders.root, &error))
        platform::debug_printf("COutputDlg: the page book cannot be opened: %s\n", error.c_str());
    IntakeSettings settings = m_pIntake->GetSettings();
    settings.miscFolder = folders.misc;
    settings.rotateFolder = folders.rotate;
    settings.errorFolder = folders.error;
    settings.noteFolder = folders.root;
    if (!m_excludeFiles.empty())
        settings.excludeFiles = m_excludeFiles;
    m_pIntake->SetSettings(settings);
    m_pIntake->GetRotateList().SetFolder(folders.rotate);
    // A page file the store was still writing when the last run ended was never stored (its
    // client heard the job fail): it goes, and the log says which.
    for (const std::string& name : platform::remove_abandoned_staged_files(folders.root))
        Log(platform::format_message(output_string(IDS_UNSTORED_REMOVED_LOG), {name}));
    // Killed right after it reserved a name, the store left an empty file that nothing names;
    // none of this run's writers has begun yet. Any other empty file is another program's,
    // still being written: the intake takes it once it is whole.
    std::vector<std::string> named;
    if (const std::shared_ptr<PageBook> book = PageBook::Open(folders.root))
        for (const UntoldPage& untold : book->UntoldPages())
            named.insert(named.end(), untold.files.begin(), untold.files.end());
    for (int q = 0; q < QUEUE_COUNT; ++q) {
        CPageQueueList& queue = m_queue[q];
        queue.Lock();
        for (int i = 0; i < queue.GetCount(); ++i)
            if (const Page* page = queue.GetItem(i); page && page->GetPath() == folders.root + page->GetFileName())
                named.push_back(page->GetFileName());
        queue.Unlock();
    }
    for (const std::string& name : platform::remove_unstaged_reservations(folders.root, named))
        Log(platform::format_message(output_string(IDS_UNSTORED_REMOVED_LOG), {name}));
    TakeUpImagingRecord();
    platform::debug_step("imaging record taken up", folders.active);
}

void COutputDlg::RecoverRotateFolder()
{
    SetUpIntake();
    RotateRecoveryHost host{
        [this](const std::string& name, const std::string& folder) {
            PageRecord settings;
            // What its watched folder's point gave it, when Rotate's list kept that.
            if (!m_pIntake->GetRotateList().Find(name, settings))
                m_pIntake->TakeUnlistedAsBufferPage(settings, m_strBufferDirectory);
            return m_pIntake->CreateUnqueuedPage(name, folder, settings);
        },
        [this](Page* page) { return m_pIntakeHost->RequeueUnturned(page); },
        [this](Page* page) { return m_pIntakeHost->FileHeld(page) == 1; },
        [this](const std::string& line) { Log(line); },
    };
    const std::string rotate = m_pIntake->GetSettings().rotateFolder;
    shell::RecoverRotateFolder(rotate, {&m_queue[0], &m_queue[1], &m_queue[2], &m_queue[3], &m_queue[4]}, host);
    // The queues' lists name what left Rotate, and a recipe queued from there; what else is
    // still there goes its way again.
    const std::string error = GetErrorFolder();
    m_pIntake->GetRotateList().KeepOnly([&](const PageRecord& line) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(std::filesystem::path(rotate) / line.FileName, ec))
            return !IsIdQueued(line.PageId);
        // Its queue refused it and the Error folder kept it, the shell ending before that
        // line reached the log (it is posted from the job thread): this line is all that names
        // it, so it is said before the list lets it go.
        if (!IsIdQueued(line.PageId) && std::filesystem::is_regular_file(error + line.FileName, ec)) {
            const Page page(line.FileName, error, PAGE_STATUS_NEW, line.PageId, std::string(), std::string(), 0, -1,
                            nullptr, std::string());
            LogWritten(platform::format_message(
                output_string(IDS_MOVED_TO_ERROR_LOG),
                {page.GetName().empty() ? line.FileName : page.GetName(), page.GetPath()}));
        }
        return false;
    });
}

void COutputDlg::DropRotateLine(uint32_t id)
{
    if (m_pIntake)
        m_pIntake->GetRotateList().Drop(id);
}

void COutputDlg::HoldUntoldPages()
{
    SetUpIntake();
    // Clients are served while the start goes on: a posted line would reach the log file only
    // after the page it explains is held, and a kill between loses it.
    auto log = [this](const std::string& line) {
        if (!m_pOwnerFrame || !m_pOwnerFrame->send(WM_LOG_TEXT, LOG_TEXT_WRITTEN, reinterpret_cast<intptr_t>(&line)))
            Log(line);
    };
    UntoldPagesHost host{
        [this](const std::string& name, const std::string& folder) {
            PageRecord settings;
            m_pIntake->TakeUnlistedAsBufferPage(settings, m_strBufferDirectory);
            return m_pIntake->CreatePage(name, folder, false, settings, nullptr);
        },
        [this, log](Page* page, UntoldMark why, const std::string& line) {
            return HoldUntold(page, why, [&] { log(line); });
        },
        [this](CPageQueueList& queue) { SaveQueueList(static_cast<int>(&queue - m_queue.get())); },
        log,
        [this](Page& page, UntoldMark why) { return MarkUntold(page, why); },
    };
    const UntoldPlaces places{m_queue[QUEUE_ACTIVE],   m_queue[QUEUE_HELD], m_queue[QUEUE_ARCHIVE],
                              m_queue[QUEUE_COMPLETED], m_pIntake->GetSettings().rotateFolder, GetErrorFolder()};
    shell::HoldUntoldPages(m_strBufferDirectory, places, host);
}

void COutputDlg::OpenMonitorFolders()
{
    SetUpIntake();
    const std::vector<std::string> lines = ReadMonitorFolderLines();
    std::vector<CMonitorFolder> points = ParseMonitorFolders(lines, TraceMonitorField);
    // Without a configured point the page buffer directory itself is watched: the one in use.
    if (lines.empty())
        points.front().Directory = m_strBufferDirectory;
    m_pFolderIntake->OpenMonitorFolders(points);
    std::vector<std::string> folders = {m_strBufferDirectory};
    for (const CMonitorFolder& point : m_pFolderIntake->GetPoints())
        if (!point.Directory.empty())
            folders.push_back(point.Directory);
    SetRecipeComponentFolders(folders);
}

void COutputDlg::StartFolderMonitors()
{
    SetUpIntake();
    const int priority = m_pOwnerFrame ? GetThreadPriority(THREAD_ROLE_INPUT, m_pBufferedDevice != nullptr)
                                       : platform::THREAD_PRIORITY_NORMAL;
    m_pFolderIntake->StartFolderMonitors(priority);
    StartJobThreads();
}

void COutputDlg::StopFolderMonitors()
{
    if (m_pFolderIntake)
        m_pFolderIntake->StopFolderMonitors();
}

void COutputDlg::RescanMonitorFolders(size_t first, size_t count)
{
    if (m_pFolderIntake)
        m_pFolderIntake->RescanMonitorFolders(first, count);
}

int COutputDlg::RoutePage(Page* page)
{
    SetUpIntake();
    return m_pIntake->RoutePage(page);
}

void* COutputDlg::GetRecipeLookupContext()
{
    SetUpIntake();
    return m_pRecipeLookup.get();
}

void COutputDlg::SetMessageSink(std::function<void(const std::string&)> sink)
{
    m_messageSink = std::move(sink);
}

void COutputDlg::ShowMessageBox(const std::string& text)
{
    if (m_messageSink)
        m_messageSink(text);
    else
        Log(text + "\r\n");
}

int COutputDlg::AddFileToQueue(const std::string& path, const QueueParameters& parameters, int reserved)
{
    SetUpIntake();
    CMonitorFolder point;
    point.Device = parameters.deviceName;
    point.Setup = parameters.psetName;
    point.UseQueueDevice = parameters.overrideJob;
    point.FilenameIsJobName = parameters.fileNameAsJobName;
    point.Options = static_cast<long>(parameters.options);
    point.StitcherCommand = parameters.stitchCommand;
    point.StitcherDialog = parameters.stitchSettings;
    return m_pIntake->AddFileToQueue(path, point, static_cast<uint32_t>(reserved));
}

}  // namespace vq::shell
