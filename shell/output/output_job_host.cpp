/*
 * Stands between the job threads and the output monitor: the jobs see pages and settings through
 * an interface, and the answers come from COutputDlg, its queues, the configuration database and
 * the registry. A Page travels to a job wrapped in a PageJob, and the host unwraps it with Release
 * when the job deletes, files or puts it back, so ownership moves with the wrapper. The progress
 * windows' corners are state shared by loading, saving and the windows' move callbacks. The window
 * maker is process-wide and has its own lock.
 */
#include "shell/output/output_job_host.h"

#include <filesystem>
#include <mutex>
#include <string>

#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "harness/media_cassette.h"
#include "platform/message_target.h"
#include "shell/base/config_db_session.h"
#include "shell/base/registry_settings.h"
#include "shell/interp/interp_host.h"
#include "shell/output/output_dlg.h"
#include "shell/output/page_queue_list.h"
#include "shell/output/recipe_lookup.h"
#include "shell/output/recipe_page.h"

namespace vq::shell {

namespace p = vq::platform;

// ---- PageJob ----

bool PageJob::IsNotFound() const
{
    return const_cast<Page&>(*page_).GetStatus() == PAGE_STATUS_NOT_FOUND;
}

uint32_t PageJob::GetLastSystemError() const
{
    const uint32_t code = page_->GetLastErrorCode();
    // Invalid data is a finding about the file's content, so it is given as 0, the same as no
    // system error.
    return code == PAGE_ERROR_INVALID_DATA ? 0 : code;
}

p::IUnknown* PageJob::GetActivityToken() const
{
    // The page keeps its own reference; the caller gets none.
    p::IUnknown* token = page_->GetActivityToken();
    // Gives back the reference GetActivityToken took. The returned pointer holds only while the
    // page keeps its own, so a caller that needs it longer must take a reference itself.
    if (token)
        token->Release();
    return token;
}

uint32_t PageJob::CopyToFolder(const std::string& folder, const std::atomic<int>& cancel,
                               const std::function<void(uint64_t, uint64_t)>& progress)
{
    // The page wants a plain function and a context pointer. A lambda that captures nothing
    // converts to one, and the std::function travels as the context. An empty progress is skipped,
    // since calling it would throw.
    auto report = [](uint64_t total, uint64_t done, void* context) -> uint32_t {
        const auto* routine = static_cast<const std::function<void(uint64_t, uint64_t)>*>(context);
        if (*routine)
            (*routine)(total, done);
        // Always 0: a copy is cancelled through the flag handed to CopyTo, not through this
        // result.
        return 0;
    };
    return page_->CopyTo(folder, cancel, report, const_cast<std::function<void(uint64_t, uint64_t)>*>(&progress));
}

// Takes no cancel flag, so its report routine returns 0 whatever the progress function does.
int PageJob::StitchImages(const std::function<void(int, int)>& progress)
{
    auto report = [](int percent, int step, void* context) -> int {
        const auto* routine = static_cast<const std::function<void(int, int)>*>(context);
        if (*routine)
            (*routine)(percent, step);
        return 0;
    };
    return page_->StitchImages(report, const_cast<std::function<void(int, int)>*>(&progress));
}

int PageJob::Rotate(int angle, bool mirror, const std::atomic<int>& cancel,
                    const std::function<void(int, int)>& progress)
{
    // Two things must reach the routine through one pointer. The struct lives on this stack frame,
    // which lasts as long as the Rotate call.
    struct Context {
        const std::atomic<int>* cancel;
        const std::function<void(int, int)>* progress;
    } context{&cancel, &progress};
    auto report = [](int percent, int step, void* data) -> int {
        const auto* c = static_cast<Context*>(data);
        if (*c->progress)
            (*c->progress)(percent, step);
        // The flag reaches the page's rotation only through this result, so a cancel is seen at
        // the next progress report and not before.
        return c->cancel->load();
    };
    return page_->Rotate(angle, mirror ? 1 : 0, report, &context);
}

// ---- OutputJobHost ----

bool OutputJobHost::IsOutputDisabled()
{
    return monitor_.m_bDisableOutput != 0;
}

bool OutputJobHost::IsRopMode()
{
    return monitor_.IsRopMode();
}

bool OutputJobHost::IsRipMode()
{
    return OutputInRipMode();
}

bool OutputJobHost::IsConfigServerConnected()
{
    // Only whether there is a server matters here: its reference is given back at once, and below
    // the pointer is compared with null, never followed.
    ServerDevice* server = monitor_.GetServerConfig();
    if (server)
        server->Release();
    return monitor_.GetOwnerFrame() != nullptr && (!monitor_.IsRemoteMode() || server != nullptr);
}

size_t OutputJobHost::GetPendingPageCount()
{
    // The four counts are read one after another with no lock held across them, so a page moving
    // between queues meanwhile can be missed or counted twice.
    return monitor_.GetCopyQueueCount() + monitor_.GetRotateQueueCount() +
           static_cast<size_t>(monitor_.Queue(QUEUE_ACTIVE).GetCount()) +
           static_cast<size_t>(monitor_.Queue(QUEUE_IMAGING).GetCount());
}

uint32_t OutputJobHost::GetMaxActivePages()
{
    // A negative setting counts as 0; cast as it is, -1 would become 4294967295 pages.
    return static_cast<uint32_t>(std::max(monitor_.m_nMaxActivePages.load(), 0));
}

std::filesystem::path OutputJobHost::GetWorkingFolder()
{
    std::error_code ec;
    // With the error code passed, a failure gives an empty path instead of an exception on the
    // job's thread.
    return std::filesystem::current_path(ec);
}

std::unique_ptr<RemoteJobPage> OutputJobHost::CreatePage(const std::string& fileName, const std::string& folder,
                                                         uint32_t options, int32_t /*attributes*/,
                                                         p::IUnknown* token, bool recipe)
{
    Page* page = nullptr;
    // A recipe starts as receiving and finds its component pages through the monitor's lookup; a
    // plain page starts as new.
    if (recipe) {
        auto* recipePage = new CRecipePage(fileName, folder, PAGE_STATUS_RECEIVING, 0, static_cast<int>(options), -1,
                                           &CRecipeLookup::GetPages, monitor_.GetRecipeLookupContext(), token);
        // A job's recipe has no file of its own to refuse: its components are taken.
        for (const std::string& line : recipePage->TakeComponentLines())
            monitor_.Log(line);
        page = recipePage;
    } else {
        page = new Page(fileName, folder, PAGE_STATUS_NEW, 0, "", "", static_cast<int>(options), -1, token, "");
    }
    return std::make_unique<PageJob>(page, options);
}

std::optional<int32_t> OutputJobHost::GetSetupCopies(const std::string& device, const std::string& setup)
{
    int copies = 0;
    // An empty result means no answer was found, which a caller can tell from a setup that asks
    // for 0 copies.
    if (!monitor_.GetSetupCopies(device, setup, copies))
        return std::nullopt;
    return copies;
}

void OutputJobHost::QueueForCopy(std::unique_ptr<RemoteJobPage> page)
{
    // With no queue function set, the wrapper is destroyed on return.
    if (queue_)
        queue_(std::move(page));
}

void OutputJobHost::Log(const std::string& line)
{
    monitor_.Log(line);
}

// Runs `read` over the configuration database under its session's read lock; false when
// the database cannot be had.
template <class Read>
static bool ReadConfigDB(COutputDlg& monitor, Read read)
{
    CConfigDBSession* session = monitor.GetConfigDB();
    CShellConfigDB* database = nullptr;
    if (!session || p::failed(session->Lock(&database, false, 5000)) || !database)
        return false;
    // The lock is held only during this call, so `read` must copy out what it needs and keep no
    // pointer into the database.
    read(*database);
    session->Unlock(database, false);
    return true;
}

bool OutputJobHost::IsKnownDevice(const std::string& name)
{
    // Stays false when the database cannot be had, so the caller cannot tell that from an unknown
    // device.
    bool known = false;
    ReadConfigDB(monitor_, [&](CShellConfigDB& database) { known = database.FindDevice(name.c_str()) != nullptr; });
    return known;
}

// The setup as the dialogs show it and the page films with it: the device's default setup
// for a name the device does not know.
static const harness::CAImagerSetup* FindSetup(const harness::CAImagerConfig* config, const std::string& setup)
{
    return config ? config->LookupSetup(setup.c_str(), 1) : nullptr;
}

std::optional<uint32_t> OutputJobHost::GetSetupOrientation(const std::string& device, const std::string& setup)
{
    // Stays empty when the database, the device or the setup cannot be found. The flags are copied
    // while the lock is held.
    std::optional<uint32_t> flags;
    ReadConfigDB(monitor_, [&](CShellConfigDB& database) {
        if (const harness::CAImagerSetup* found = FindSetup(database.FindDevice(device.c_str()), setup))
            flags = found->imageEffects;
    });
    return flags;
}

std::optional<RopMediaSize> OutputJobHost::GetMediaSize(const std::string& device, const std::string& setup)
{
    std::optional<RopMediaSize> media;
    ReadConfigDB(monitor_, [&](CShellConfigDB& database) {
        const harness::CAImagerConfig* config = database.FindDevice(device.c_str());
        if (!config)
            return;
        RopMediaSize size;
        // A cross-feed device takes its media sideways, as its cassettes are made.
        const bool sideways = config->IsXFeed() != 0;
        // A setter 20 wide and 30 long gives a default width of 30 and length of 20 when it is
        // cross-feed.
        size.defaultWidth = sideways ? config->SetterLength() : config->SetterWidth();
        size.defaultLength = sideways ? config->SetterWidth() : config->SetterLength();
        const harness::CAImagerSetup* found = FindSetup(config, setup);
        // The cassette's sheet height is its media's length; its remaining length counts
        // what is left on the roll, not the size of a page.
        if (const harness::CACassette* cassette = found ? config->LookupCassette(found->cassette.c_str()) : nullptr) {
            // Not swapped for a cross-feed device, unlike the defaults above. Without a setup or
            // cassette these two fields keep their initial values.
            size.cassetteWidth = cassette->width;
            size.cassetteLength = cassette->height;
        }
        media = size;
    });
    return media;
}

std::string OutputJobHost::GetBufferQueueDirectory()
{
    return monitor_.GetBufferDirectory();
}

namespace {

std::mutex g_makerLock;
RopProgressWindowMaker g_maker;

// The index is shared with the corners: 0 is copying, 1 is rotating, as OpenProgressWindow picks
// them.
constexpr const char* kCornerNames[2] = {"Copy Progress", "Rotate Progress"};

}  // namespace

void SetRopProgressWindowMaker(RopProgressWindowMaker maker)
{
    std::lock_guard lock(g_makerLock);
    g_maker = std::move(maker);
}

void OutputJobHost::LoadProgressCorners()
{
    for (int i = 0; i < 2; ++i) {
        int32_t left = -1, top = -1;
        const int read = ShellRegLoadPlacement("window", kCornerNames[i], &left, &top, nullptr, nullptr);
        // Half a corner is no corner: a stored left of 40 with no top gives -1, -1.
        const bool both = (read & PLACEMENT_LEFT) && (read & PLACEMENT_TOP);
        corners_->x[i] = both ? left : -1;
        corners_->y[i] = both ? top : -1;
    }
}

void OutputJobHost::SaveProgressCorners()
{
    for (int i = 0; i < 2; ++i) {
        const int32_t left = corners_->x[i], top = corners_->y[i];
        ShellRegSaveRect("window", kCornerNames[i], &left, &top, nullptr, nullptr);
    }
}

std::unique_ptr<RopProgressWindow> OutputJobHost::OpenProgressWindow(bool copying, const std::string& title,
                                                                     const std::string& text)
{
    RopProgressWindowMaker maker;
    {
        // Copied under the lock and called outside it, so that a maker which takes long, or sets
        // another maker, does not block on this mutex.
        std::lock_guard lock(g_makerLock);
        maker = g_maker;
    }
    if (!maker)
        return nullptr;
    const int i = copying ? 0 : 1;
    // The callback keeps its own copy of corners_ and does not reach through the host. Each
    // reported move is stored, so the next window of the same kind opens where the last one was.
    return maker(title, text, corners_->x[i], corners_->y[i], [corners = corners_, i](int x, int y) {
        corners->x[i] = x;
        corners->y[i] = y;
    });
}

void OutputJobHost::DeletePage(std::unique_ptr<RemoteJobPage> page, bool withFile)
{
    auto* job = static_cast<PageJob*>(page.get());
    Page* gone = job->Release();
    // Read before the monitor deletes the page, as the id is still needed to drop its Rotate line.
    const uint32_t id = gone ? gone->GetId() : 0;
    monitor_.DeletePage(gone, withFile, true);
    monitor_.DropRotateLine(id);
}

void OutputJobHost::FilePage(std::unique_ptr<RemoteJobPage> page, bool held)
{
    auto* job = static_cast<PageJob*>(page.get());
    const int queue = held ? QUEUE_HELD : QUEUE_ACTIVE;
    Page* filed = job->Release();
    // A new page takes its queue's status as it is filed, as a page loaded there would; an
    // unusable one keeps its own, which the queue refuses.
    if (filed && !filed->IsUnusable())
        filed->SetStatus(monitor_.Queue(queue).GetPageStatus());
    // Read before the page is handed over, since from then on it is the queue's to change or
    // delete. The Rotate line is dropped last, so that a shell ending in between still leaves the
    // page listed somewhere.
    const uint32_t id = filed ? filed->GetId() : 0;
    monitor_.AddPageToQueue(queue, filed, -1, true);
    // Listed by its queue from here on (or kept in the Error folder).
    monitor_.DropRotateLine(id);
}

std::string OutputJobHost::GetErrorFolder()
{
    return monitor_.GetErrorFolder();
}

RemoteJobPage* OutputJobHost::TakePage(uint32_t id, int& queue, int& position)
{
    // The imaging queue is searched first, then the monitor's own search. The caller owns the
    // wrapper returned and keeps queue and position for PutPage; null means the page was not
    // found.
    Page* page = monitor_.Queue(QUEUE_IMAGING).RemoveById(id, &position);
    queue = QUEUE_IMAGING;
    if (!page)
        page = monitor_.TakePage(id, &queue, &position, false);
    return page ? new PageJob(page, static_cast<uint32_t>(page->GetFlags())) : nullptr;
}

void OutputJobHost::PutPage(RemoteJobPage* page, int queue, int position)
{
    // Takes over the caller's wrapper, which is deleted on return; Release first hands the page
    // itself to the queue.
    std::unique_ptr<PageJob> job(static_cast<PageJob*>(page));
    monitor_.AddPageToQueue(queue, job->Release(), position, true);
}

}  // namespace vq::shell
