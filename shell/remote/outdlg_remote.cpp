/*
 * Takes jobs that arrive as activity tokens, turns each into a page for the copy queue, and
 * reports the outcome back through the token. AddToCopyQueue reads the job's property map, builds
 * and fills in the page and gives it to the host; later calls find the page again by id or pointer
 * and work on the token it carries. Server reports made through RopSetStatus and RopSetComplete
 * also go into the shared job history when the job has an id. Where both are sent, status goes
 * before completion, and a page's token is released only after its completion was sent.
 */
#include "shell/remote/outdlg_remote.h"

#include <pthread.h>

#include <new>
#include <optional>

#include "platform/com/bstr.h"
#include "platform/debug_output.h"
#include "platform/format_message.h"
#include "shell/base/bstr_string.h"
#include "shell/remote/job_folders.h"
#include "shell/remote/rop_interfaces.h"
#include "shell/remote/rop_job_properties.h"
#include "shell/remote/rop_strings.h"

namespace vq::shell {

using platform::ComPtr;
using platform::HRESULT;
using platform::IUnknown;

namespace {

// The system's text of a code with its line feeds, as the traces show it.
std::string SystemText(HRESULT hr) { return GetSystemErrorText(static_cast<uint32_t>(hr)); }

// Puts the low 16 bits of a system error code into a failing HRESULT: 5 becomes 0x80070005. A code
// of 0 would also come out as a failure (0x80070000), so the caller tests for 0 first.
HRESULT HresultFromSystemError(uint32_t code)
{
    return platform::make_hresult(0x80070000u | (code & 0xFFFFu));
}

// Cuts behind the last separator of either kind, which stays with the folder: "/jobs/a/x.ps" gives
// "/jobs/a/" and "x.ps". Folder plus name is therefore the path again, as the log lines below rely
// on. Without a separator the folder is empty.
void SplitFolder(const std::string& path, std::string& folder, std::string& name)
{
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) {
        folder.clear();
        name = path;
        return;
    }
    folder = path.substr(0, cut + 1);
    name = path.substr(cut + 1);
}

}  // namespace

std::string RopLogTime(std::time_t time)
{
    std::tm local{};
    localtime_r(&time, &local);
    char text[64];
    // strftime returns the length without the terminator, or 0 when the text does not fit; the
    // result is then an empty string and the buffer's undefined content is not read.
    const size_t length = std::strftime(text, sizeof text, kTextJobStatusTime, &local);
    return std::string(text, length);
}

void COutputDlgRemote::LogProcessError(const std::string& name, const std::string& text, std::time_t start)
{
    host_.Log(platform::format_message(kTextProcessErrorLine, {name, text, RopLogTime(start)}));
}

// Turns a job away before any page exists. It completes the token directly instead of through
// RopSetComplete, so the history gets no entry. A ComError on the way is swallowed, and the caller
// gets S_FALSE either way.
HRESULT COutputDlgRemote::Refuse(IUnknown* token, CPropertyMapClient& map, const char* why)
{
    try {
        const std::string name = ReadStringProperty(map, kPropJobName);
        platform::debug_printf("Process: %s - SetComplete(S_FALSE) %s\n", name.c_str(), why);
        ComPtr<IActivityToken> job;
        if (token->QueryInterface(IActivityToken::iid, reinterpret_cast<void**>(job.put())) >= 0 && job)
            job->SetComplete(platform::S_FALSE);
    } catch (const platform::ComError&) {
    }
    return platform::S_FALSE;
}

// Failures up to the reading of the job ID go back as the return value alone. Once a page is being
// made, a failure is reported through the token with status and completion, and the return is S_OK
// because the job has been dealt with; E_INVALIDARG is the exception and is returned as well.
HRESULT COutputDlgRemote::AddToCopyQueue(IUnknown* token)
{
    if (host_.IsOutputDisabled())
        return platform::S_FALSE;
    platform::debug_printf("Enter AddToCopyQueue: ThreadId=%lx\n", static_cast<unsigned long>(pthread_self()));
    if (!token) {
        platform::debug_output("AddToCopyQueue: pActivityToken = NULL\n");
        return platform::E_INVALIDARG;
    }
    ComPtr<IActivityToken> job;
    const HRESULT queried = token->QueryInterface(IActivityToken::iid, reinterpret_cast<void**>(job.put()));
    if (queried < 0 || !job) {
        platform::debug_output("AddToCopyQueue: QueryInterface for IActivityToken failed - " + SystemText(queried) +
                               "\n");
        return platform::E_INVALIDARG;
    }

    // Optional because the map must be built inside the try, where a ComError becomes the return
    // value, yet is needed long after that block ends.
    std::optional<CPropertyMapClient> properties;
    std::string jobId;
    try {
        platform::IDispatch* dispatch = nullptr;
        if (job->get_PropertyMap(&dispatch) < 0 || !dispatch)
            return platform::E_INVALIDARG;
        properties.emplace(static_cast<IUnknown*>(dispatch), false);
        CBStr id;
        // A failing get_JobID does not stop the job. With an empty id the job is still processed,
        // but the status and completion calls leave the history alone.
        if (job->get_JobID(id.GetOutParam()) >= 0)
            id.TakeOutParam(true);
        jobId = id.GetAnsi();
    } catch (const platform::ComError& error) {
        return error.Error();
    }

    CPropertyMapClient& map = *properties;
    if (!host_.IsConfigServerConnected())
        return Refuse(job.get(), map, "Not Connected to ConfigServer");
    // The limit itself is already too many: with a maximum of 10 and 10 pages pending, the next
    // job is refused.
    if (host_.GetPendingPageCount() >= host_.GetMaxActivePages())
        return Refuse(job.get(), map, "Too many pages");

    // Taken once, so that every log line about this job shows the same time, however long the page
    // takes to make.
    const std::time_t start = std::time(nullptr);
    std::unique_ptr<RemoteJobPage> page;
    std::string logName;
    try {
        const std::string jobName = ReadStringProperty(map, kPropJobName);
        const std::string path = ReadStringProperty(map, kPropFileName);
        // logName follows the best name known so far for the catch at the end: the job name, then
        // the path, then the page's own name.
        logName = jobName;
        if (path.empty()) {
            platform::debug_output("Process: missing filename\n");
            return platform::E_INVALIDARG;
        }
        logName = path;
        // The server names the file the page works on in place (and may rotate, move or
        // delete): it must lie in the job folders like any other job file.
        if (!IsInJobFolders(path, host_.GetWorkingFolder())) {
            RopSetStatus(job.get(), jobId, kRopStatusUnusable, kTextOutsideJobFolders);
            RopSetComplete(job.get(), jobId, platform::S_FALSE);
            LogProcessError(path, kTextOutsideJobFolders, start);
            return platform::S_OK;
        }

        const uint32_t options = static_cast<uint32_t>(ReadLongProperty(map, kPropOptions));
        // Without kOptCopyLocal the folder stays empty and fileName holds the whole path, so
        // folder + fileName names the full path in both cases.
        std::string folder, fileName = path;
        if (options & kOptCopyLocal)
            SplitFolder(path, folder, fileName);
        const int32_t attributes = ReadLongProperty(map, kPropPageAttributes);
        try {
            page = host_.CreatePage(fileName, folder, options, attributes, job.get(), false);
            if (!page->IsValid()) {
                // The first page is destroyed before the second attempt, so the two never exist
                // together. The second call differs only in its last argument, and its page is the
                // one judged below.
                page.reset();
                page = host_.CreatePage(fileName, folder, options, attributes, job.get(), true);
            }
        } catch (const std::bad_alloc&) {
            // Covers CreatePage running out of memory. The text comes from E_OUTOFMEMORY because
            // there is no valid page to ask for one.
            page.reset();
            const std::string text = SystemText(platform::E_OUTOFMEMORY);
            RopSetStatus(job.get(), jobId, kRopStatusJobError, text);
            RopSetComplete(job.get(), jobId, platform::S_FALSE);
            LogProcessError(folder + fileName, text, start);
            return platform::S_OK;
        }
        if (!page->IsValid()) {
            const bool notFound = page->IsNotFound();
            // A missing file has a status of its own only outside ROP mode; in ROP mode it is
            // reported as unusable like other failures. Its completion is S_FALSE in both modes,
            // while another system error, say 5, completes the job with 0x80070005.
            const int32_t status = notFound && !host_.IsRopMode() ? kRopStatusNotFound : kRopStatusUnusable;
            HRESULT completion = platform::S_OK;
            if (notFound)
                completion = platform::S_FALSE;
            else if (page->GetLastSystemError() != 0)
                completion = HresultFromSystemError(page->GetLastSystemError());
            RopSetStatus(job.get(), jobId, status, page->GetErrorText());
            RopSetComplete(job.get(), jobId, completion);
            LogProcessError(folder + fileName, page->GetErrorText(), start);
            return platform::S_OK;
        }

        if (!jobName.empty())
            page->SetName(jobName);
        if (!jobId.empty()) {
            page->SetRemoteJobID(jobId);
            // The new page takes over this job ID, so an earlier history entry under it must go
            // before new reports are recorded.
            history_.RemoveJob(jobId);
        }
        // Kept as a copy because the page is moved away at QueueForCopy: if that call throws, page
        // may already be empty and the catch still needs a name.
        logName = page->GetName();
        std::string pset = ReadStringProperty(map, kPropPSet);
        if (!pset.empty()) {
            pset = NormalisePSet(pset);
            page->SetSetup(pset);
        }
        const std::string device = ReadStringProperty(map, kPropImagerName);
        if (!device.empty())
            page->SetDevice(device);

        // With the override option the job's own count applies, otherwise the one configured for
        // this device and the normalised setup. Either source may have no value, and the count is
        // then 1.
        int32_t copies = 1;
        if (options & kOptOverrideCopies)
            copies = ReadExactLongProperty(map, kPropCopyCount).value_or(1);
        else
            copies = host_.GetSetupCopies(device, pset).value_or(1);
        page->SetCopies(copies);

        platform::debug_printf(
            "Process: JobName=%s, Device=%s, PSet=%s, CopyCount=%ld, Options=%02x[%s], Attributes=%s, FileName=%s\n",
            jobName.c_str(), device.c_str(), pset.c_str(), static_cast<long>(copies), options,
            OptionText(options).c_str(), AttributeText(attributes).c_str(), path.c_str());
        host_.Log(platform::format_message(kTextProcessingLine, {page->GetName(), RopLogTime(start)}));
        // The page is given away here, so everything that configures it or reads its name has to
        // come before this line.
        host_.QueueForCopy(std::move(page));
        return platform::S_OK;
    } catch (const platform::ComError& error) {
        const HRESULT hr = error.Error();
        const std::string text = platform::hresult_text(hr);
        RopSetStatus(job.get(), jobId, kRopStatusJobError, text);
        RopSetComplete(job.get(), jobId, platform::S_FALSE);
        LogProcessError(page ? page->GetName() : logName, text, start);
        return hr == platform::E_INVALIDARG ? platform::E_INVALIDARG : platform::S_OK;
    }
}

// Sends a status to the application object behind the token. The result is S_FALSE when there is
// no usable token, otherwise that of the last call made. The history is updated whether or not the
// server could be reached.
HRESULT COutputDlgRemote::RopSetStatus(IUnknown* token, const std::string& jobId, int32_t code,
                                       const std::string& text)
{
    HRESULT result = platform::S_FALSE;
    ComPtr<IActivityToken> job;
    if (token && token->QueryInterface(IActivityToken::iid, reinterpret_cast<void**>(job.put())) >= 0 && job) {
        ComPtr<IUnknown> object;
        result = job->get_AppObject(object.put());
        if (result < 0 || !object) {
            // A call that succeeds but yields no object would look like success to the caller, so
            // it is turned into a failure.
            if (result >= 0)
                result = platform::E_POINTER;
            platform::debug_printf("RopSetStatus %ld %s get_AppObject failed: %s\n", static_cast<long>(code),
                                   text.c_str(), SystemText(result).c_str());
        } else {
            ComPtr<IROPAppObject> app;
            result = object->QueryInterface(IROPAppObject::iid, reinterpret_cast<void**>(app.put()));
            if (result < 0 || !app) {
                platform::debug_printf("RopSetStatus %ld %s IROPAppObject QueueInterface failed: %s\n",
                                       static_cast<long>(code), text.c_str(), SystemText(result).c_str());
            } else {
                CBStr message(text.c_str());
                result = app->SetStatus(code, message.GetBSTR());
                platform::debug_printf("RopSetStatus: %ld %s returned%s\n", static_cast<long>(code), text.c_str(),
                                       SystemText(result).c_str());
            }
        }
    }
    if (!jobId.empty())
        history_.SetStatus(jobId, code, text, code == kRopStatusCopyImaged);
    return result;
}

// Completes the job on the token itself, with no application object needed, and records the code
// in the history even if the call failed or had no token. It does not release the page's token;
// EndJob and the policy code do that.
HRESULT COutputDlgRemote::RopSetComplete(IUnknown* token, const std::string& jobId, HRESULT code)
{
    HRESULT result = platform::S_FALSE;
    ComPtr<IActivityToken> job;
    if (token && token->QueryInterface(IActivityToken::iid, reinterpret_cast<void**>(job.put())) >= 0 && job) {
        result = job->SetComplete(code);
        platform::debug_printf("RopSetComplete: %s %s returned%s\n", jobId.c_str(), SystemText(code).c_str(),
                               SystemText(result).c_str());
    }
    if (!jobId.empty())
        history_.SetCompletion(jobId, code);
    return result;
}

}  // namespace vq::shell

namespace vq::shell {

using platform::ComPtr;
using platform::HRESULT;
using platform::IUnknown;

namespace {

// The page's token as IActivityToken; null when it has none or it does not answer.
ComPtr<IActivityToken> TokenOf(const RemoteJobPage& page)
{
    ComPtr<IActivityToken> job;
    IUnknown* token = page.GetActivityToken();
    if (!token || token->QueryInterface(IActivityToken::iid, reinterpret_cast<void**>(job.put())) < 0)
        return nullptr;
    return job;
}

// Throws only for negative codes, so S_FALSE passes. ReadRopJobPropertyMap uses it to bring its
// failures to a single catch.
void Check(HRESULT hr, int line)
{
    if (hr < 0)
        platform::throw_com_error(hr, "OutputDlgRemote", line);
}

}  // namespace

// The token is released whatever the completion returned, so a failed completion is not repeated
// later through this page.
HRESULT COutputDlgRemote::EndJob(IUnknown* token, RemoteJobPage& page, HRESULT code)
{
    const HRESULT hr = RopSetComplete(token, page.GetJobID(), code);
    page.ReleaseToken();
    return hr;
}

// Asks the server what to do with a page's job. The token stays with the page when the job is kept
// or gets a new device, and is released when the job has ended. Token, application object and map
// are fetched anew in each round, so that a changed map is seen.
RopPolicyResult COutputDlgRemote::ReadRopJobPropertyMap(RemoteJobPage* page)
{
    if (!page)
        return kPolicyNoJob;
    for (int evaluation = 1;; ++evaluation) {
        ComPtr<IActivityToken> job = TokenOf(*page);
        if (!job)
            return kPolicyNoJob;
        // A token without an application object cannot tell a policy: it counts as none.
        ComPtr<IUnknown> object;
        if (job->get_AppObject(object.put()) < 0 || !object)
            return kPolicyNoJob;
        try {
            ComPtr<IROPAppObject> app;
            Check(object->QueryInterface(IROPAppObject::iid, reinterpret_cast<void**>(app.put())), __LINE__);
            platform::IDispatch* dispatch = nullptr;
            Check(app->GetPropertyMap(&dispatch), __LINE__);
            if (!dispatch)
                Check(platform::E_POINTER, __LINE__);
            CPropertyMapClient map(static_cast<IUnknown*>(dispatch), false);
            const int32_t policy = ReadLongProperty(map, kPropErrorPolicy);
            if (policy == 1) {
                CBStr text(kTextJobCancelled);
                app->SetStatus(kRopStatusCancelled, text.GetBSTR());
                Check(RopSetComplete(job.get(), page->GetJobID(), platform::S_FALSE), __LINE__);
                page->ReleaseToken();
                return kPolicyEnded;
            }
            if (policy == 2)
                return kPolicyKept;
            // A known device moves the job there. An unknown one is rejected and the map read
            // again: with a limit of 3, the third rejection no longer continues but falls through
            // to the completion below, as does any policy other than 1, 2 or 3.
            if (policy == 3) {
                const std::string device = ReadStringProperty(map, kPropImagerName);
                if (!host_.IsKnownDevice(device)) {
                    CBStr text(kTextInvalidImager);
                    app->SetStatus(kRopStatusRejected, text.GetBSTR());
                    // The server may mend its map in between; it is not asked for ever.
                    if (evaluation < kMaxPolicyEvaluations)
                        continue;
                } else {
                    page->SetDevice(device);
                    // A setup that is absent or not a string is no error here: the page keeps the
                    // one it has.
                    auto pset = map.cache.find(CBStr(kPropPSet));
                    if (pset != map.cache.end() && pset->second.vt() == platform::VT_BSTR)
                        page->SetSetup(CBStr(pset->second.get()).GetAnsi());
                    return kPolicyNewDevice;
                }
            }
            Check(RopSetComplete(job.get(), page->GetJobID(), platform::S_FALSE), __LINE__);
            page->ReleaseToken();
            return kPolicyEnded;
        } catch (const platform::ComError&) {
            // A failed completion above also lands here, so the job is then completed a second
            // time, with E_FAIL. The result is ignored because the page must let go of its token
            // in any case.
            EndJob(job.get(), *page, platform::E_FAIL);
            return kPolicyEnded;
        }
    }
}

// Returns 1 when the job is over for the caller: no page, no token, or ended by the policy.
// Returns 0 when the page lives on, kept or with a new device, and also when the token has no
// application object to ask.
int COutputDlgRemote::ReportJobCancelled(RemoteJobPage* page)
{
    if (!page)
        return 1;
    ComPtr<IActivityToken> job = TokenOf(*page);
    // Called even with a null token, since the cancellation must still reach the history.
    RopSetStatus(job.get(), page->GetJobID(), kRopStatusCancelled, kTextJobCancelled);
    if (!job)
        return 1;
    return ReadRopJobPropertyMap(page) == kPolicyEnded ? 1 : 0;
}

bool COutputDlgRemote::IsRemotePage(uint32_t id)
{
    int queue = 0, position = 0;
    RemoteJobPage* page = host_.TakePage(id, queue, position);
    if (!page)
        return false;
    // Decided while the page is still taken out; after PutPage the pointer must not be used. Queue
    // and position carry the page back to where it was.
    const bool remote = TokenOf(*page) != nullptr;
    host_.PutPage(page, queue, position);
    return remote;
}

bool COutputDlgRemote::SetPageJobStatus(uint32_t id, int32_t code, const std::string& text)
{
    int queue = 0, position = 0;
    RemoteJobPage* page = host_.TakePage(id, queue, position);
    if (!page)
        return false;
    // The token reference and the copied ID are what the call below works with, so it does not
    // touch the page once that is back in its queue.
    ComPtr<IActivityToken> job = TokenOf(*page);
    const std::string jobId = page->GetJobID();
    platform::debug_printf("RopSetStatus: %s %ld %s\n", page->GetName().c_str(), static_cast<long>(code),
                           text.c_str());
    // Back in its queue before the server is called: no lock is held across the call.
    host_.PutPage(page, queue, position);
    // Only S_OK counts as success: a page without a token gives S_FALSE and therefore false,
    // although the history was updated.
    return RopSetStatus(job.get(), jobId, code, text) == platform::S_OK;
}

HRESULT COutputDlgRemote::CompleteRemotePage(uint32_t id, HRESULT code)
{
    int queue = 0, position = 0;
    RemoteJobPage* page = host_.TakePage(id, queue, position);
    if (!page)
        return 0;
    ComPtr<IActivityToken> job = TokenOf(*page);
    // Unlike in SetPageJobStatus, the page goes back only after the server call, because EndJob
    // still changes it by releasing its token.
    const HRESULT result = EndJob(job.get(), *page, code);
    host_.PutPage(page, queue, position);
    return result;
}

// Takes ownership, so the page object is destroyed on return whether or not its file could be
// moved. A page without a folder is left unmoved and unlogged. The result is 1 in every case and
// says nothing about the move.
int COutputDlgRemote::MovePageToErrorQueue(std::unique_ptr<RemoteJobPage> page)
{
    if (!page || !page->HasFolder())
        return 1;
    const std::string folder = host_.GetErrorFolder();
    if (page->MoveTo(folder) == 0) {
        host_.Log(platform::format_message(kTextErrorMoved, {page->GetName(), page->GetPath()}));
    } else {
        // The file stays where it is: a failed move is no reason to lose it.
        host_.Log(platform::format_message(kTextErrorMoveFailed,
                                           {page->GetName(), page->GetPath(), page->GetErrorText()}));
    }
    return 1;
}

}  // namespace vq::shell
