#include "shell/output/output_job_host.h"

#include <filesystem>

#include "platform/message_target.h"
#include "shell/base/config_db_session.h"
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
    return code == PAGE_ERROR_INVALID_DATA ? 0 : code;
}

p::IUnknown* PageJob::GetActivityToken() const
{
    // The page keeps its own reference; the caller gets none.
    p::IUnknown* token = page_->GetActivityToken();
    if (token)
        token->Release();
    return token;
}

uint32_t PageJob::CopyToFolder(const std::string& folder, const std::atomic<int>& cancel,
                               const std::function<void(uint64_t, uint64_t)>& progress)
{
    auto report = [](uint64_t total, uint64_t done, void* context) -> uint32_t {
        const auto* routine = static_cast<const std::function<void(uint64_t, uint64_t)>*>(context);
        if (*routine)
            (*routine)(total, done);
        return 0;
    };
    return page_->CopyTo(folder, cancel, report, const_cast<std::function<void(uint64_t, uint64_t)>*>(&progress));
}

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
    struct Context {
        const std::atomic<int>* cancel;
        const std::function<void(int, int)>* progress;
    } context{&cancel, &progress};
    auto report = [](int percent, int step, void* data) -> int {
        const auto* c = static_cast<Context*>(data);
        if (*c->progress)
            (*c->progress)(percent, step);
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
    ServerDevice* server = monitor_.GetServerConfig();
    if (server)
        server->Release();
    return monitor_.GetOwnerFrame() != nullptr && (!monitor_.IsRemoteMode() || server != nullptr);
}

size_t OutputJobHost::GetPendingPageCount()
{
    return monitor_.GetCopyQueueCount() + monitor_.GetRotateQueueCount() +
           static_cast<size_t>(monitor_.Queue(QUEUE_ACTIVE).GetCount()) +
           static_cast<size_t>(monitor_.Queue(QUEUE_IMAGING).GetCount());
}

uint32_t OutputJobHost::GetMaxActivePages()
{
    return static_cast<uint32_t>(std::max(monitor_.m_nMaxActivePages, 0));
}

std::filesystem::path OutputJobHost::GetWorkingFolder()
{
    std::error_code ec;
    return std::filesystem::current_path(ec);
}

std::unique_ptr<RemoteJobPage> OutputJobHost::CreatePage(const std::string& fileName, const std::string& folder,
                                                         uint32_t options, int32_t /*attributes*/,
                                                         p::IUnknown* token, bool recipe)
{
    Page* page = recipe ? static_cast<Page*>(new CRecipePage(fileName, folder, PAGE_STATUS_RECEIVING, 0,
                                                             static_cast<int>(options), -1, &CRecipeLookup::GetPages,
                                                             monitor_.GetRecipeLookupContext(), token))
                        : new Page(fileName, folder, PAGE_STATUS_NEW, 0, "", "", static_cast<int>(options), -1,
                                   token, "");
    return std::make_unique<PageJob>(page, options);
}

std::optional<int32_t> OutputJobHost::GetSetupCopies(const std::string& device, const std::string& setup)
{
    int copies = 0;
    if (!monitor_.GetSetupCopies(device, setup, copies))
        return std::nullopt;
    return copies;
}

void OutputJobHost::QueueForCopy(std::unique_ptr<RemoteJobPage> page)
{
    if (queue_)
        queue_(std::move(page));
}

void OutputJobHost::Log(const std::string& line)
{
    monitor_.Log(line);
}

bool OutputJobHost::IsKnownDevice(const std::string& name)
{
    CConfigDBSession* session = monitor_.GetConfigDB();
    CShellConfigDB* database = nullptr;
    if (!session || p::failed(session->Lock(&database, false, 5000)) || !database)
        return false;
    const bool known = database->FindDevice(name.c_str()) != nullptr;
    session->Unlock(database, false);
    return known;
}

// Pages keep the orientation they come with until the devices' setups tell one.
std::optional<uint32_t> OutputJobHost::GetSetupOrientation(const std::string&, const std::string&)
{
    return std::nullopt;
}

std::optional<RopMediaSize> OutputJobHost::GetMediaSize(const std::string&, const std::string&)
{
    return std::nullopt;
}

std::string OutputJobHost::GetBufferQueueDirectory()
{
    return monitor_.GetBufferDirectory();
}

std::unique_ptr<RopProgressWindow> OutputJobHost::OpenProgressWindow(bool, const std::string&, const std::string&)
{
    return nullptr;
}

void OutputJobHost::DeletePage(std::unique_ptr<RemoteJobPage> page, bool withFile)
{
    auto* job = static_cast<PageJob*>(page.get());
    monitor_.DeletePage(job->Release(), withFile, true);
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
    monitor_.AddPageToQueue(queue, filed, -1, true);
}

std::string OutputJobHost::GetErrorFolder()
{
    return monitor_.GetErrorFolder();
}

RemoteJobPage* OutputJobHost::TakePage(uint32_t id, int& queue, int& position)
{
    Page* page = monitor_.Queue(QUEUE_IMAGING).RemoveById(id, &position);
    queue = QUEUE_IMAGING;
    if (!page)
        page = monitor_.TakePage(id, &queue, &position, false);
    return page ? new PageJob(page, static_cast<uint32_t>(page->GetFlags())) : nullptr;
}

void OutputJobHost::PutPage(RemoteJobPage* page, int queue, int position)
{
    std::unique_ptr<PageJob> job(static_cast<PageJob*>(page));
    monitor_.AddPageToQueue(queue, job->Release(), position, true);
}

}  // namespace vq::shell
