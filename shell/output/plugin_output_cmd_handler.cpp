/*
 * Drives a plug-in output device for the shell and turns its status into errors, log entries and
 * messages to the owner. StartJob creates the device; OutputPage then clones the page, and
 * StartPage opens a reader, merges the job header and starts output. EndPage judges how the image
 * ended and may restart it, while GetJobStatusEx goes on to the next sub-page or closes the page.
 * The device reports lines and page ends from its own thread, so the paths and staged record
 * shared with it are guarded by m_armedLock. An operator's abort runs on another thread, which
 * EndAbortWait joins before device or page copy is replaced.
 */
#include "shell/output/plugin_output_cmd_handler.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "harness/page_file_fax.h"
#include "harness/page_file_pgb.h"
#include "harness/page_file_tif.h"
#include "harness/plugin.h"
#include "harness/plugin_device.h"
#include "harness/plugin_event_dispatch.h"
#include "platform/debug_output.h"
#include "platform/system_error.h"
#include "shell/base/bstr_string.h"
#include "shell/base/config_db_session.h"
#include "shell/base/ps_archive.h"
#include "shell/interp/interp_host.h"
#include "shell/output/job_header.h"
#include "shell/output/page.h"
#include "shell/output/page_marks.h"

namespace vq::shell {

namespace {

// Plug-in status word: the class in the top four bits, the code in the low twelve.
constexpr uint32_t StatusClass(uint32_t status) { return (status >> 12) & 0xF; }
// A status of 0x2010 splits into class 2 and code 16, which EndPage treats as recoverable and
// IsSoftStatus as soft.
constexpr uint32_t StatusCode(uint32_t status) { return status & 0xFFF; }

// How often and how long AbortPage waits for the device to finish a page by itself.
constexpr int ABORT_POLLS = 20;
// Twenty polls of 50 ms make a grace period of about one second, spent in PrepareAbort and so
// shared by the three abort routes.
constexpr auto ABORT_POLL_INTERVAL = std::chrono::milliseconds(50);

// Tells whether an interpreter host exists in this process. The instance is fetched for the test
// alone and released at once, so the pointer must not be used after that.
bool InRipMode()
{
    CPSIHost* host = CPSIHost::GetInstance();
    if (!host)
        return false;
    CPSIHost::ReleaseInstance();
    return true;
}

// A setup given as a bare number 0..255 (spaces after it allowed).
bool BareSetupNumber(const std::string& setup, int& number)
{
    // strtol would skip leading blanks and take a sign; asking for a digit first keeps " 7" and
    // "+7" out.
    if (setup.empty() || setup[0] < '0' || setup[0] > '9')
        return false;
    char* end = nullptr;
    const long value = std::strtol(setup.c_str(), &end, 10);
    while (*end == ' ')
        ++end;
    // "12  " gives 12, while "12a" fails on the rest and "256" on the range. A number too long for
    // strtol comes back as the largest long and fails the range too. On failure number is left
    // untouched.
    if (*end != '\0' || value < 0 || value > 255)
        return false;
    number = static_cast<int>(value);
    return true;
}

// Appends "%d" of the value to a "\n"-separated list unless an entry equals it.
void AddResolution(std::string& list, int value)
{
    const std::string text = std::to_string(value);
    size_t start = 0;
    // Walks the list entry by entry. After the last entry start is size + 1, which ends the loop;
    // an empty list skips it and takes the value without a separator.
    while (start <= list.size() && !list.empty()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        if (list.compare(start, end - start, text) == 0)
            return;
        start = end + 1;
    }
    if (!list.empty())
        list += "\n";
    list += text;
}

}  // namespace

// An id without a case gives an empty string rather than null, so the result can go straight into
// a std::string. The texts are literals and need no freeing.
const char* engine_string(unsigned id)
{
    switch (id) {
    case IDS_DEVICE_NOT_INITIALIZED: return "Plugin Device not initialized";
    case IDS_OUTPUT_BUSY: return "Output controller busy";
    case IDS_UNABLE_TO_START_PAGE: return "Unable to start page";
    case IDS_CASSETTE_CHANGE: return "Cassette change required";
    case IDS_INSUFFICIENT_MEDIA: return "Insufficient media remaining";
    case IDS_IMAGESETTER_DISABLED: return "ImageSetter disabled";
    case IDS_UNKNOWN_IMAGE_TYPE: return "Unknown image type";
    case IDS_UNABLE_TO_OPEN_PAGE: return "Unable to open page";
    case IDS_ENGINE_NOT_CONFIGURED: return "Plugin Engine must be \r\nconfigured before use !";
    case IDS_NO_DEVICE: return "No device specified.";
    case IDS_UNKNOWN_DEVICE: return "Invalid/unknown device specified.";
    case IDS_START_JOB_FAILED: return "Device start job failed.";
    case IDS_INVALID_PAGE_DATA: return "Invalid page data";
    case IDS_INVALID_MENU_OPTION: return "Invalid menu option specified";
    }
    return "";
}

// Hears the device take each page's last line and end it whole, on the output thread before
// the page is closed towards the plug-in: the first moment the shell knows a copy is on film.
// A device that cannot tell so reports only the page's end, heard after the close.
class PluginOutputCmdHandler::PageEndWatch final : public harness::CAPluginMonitor {
public:
    explicit PageEndWatch(PluginOutputCmdHandler& owner) : owner_(owner) {}
    ~PageEndWatch() override = default;
    long OnSelect(const char*, const char*, const char*) override { return 0; }
    long OnStartPage(const char*, const char*, unsigned long, const char*) override { return 0; }
    long OnError(uint16_t, const char*) override { return 0; }
    // Only the line counts are passed on; the handler decides from them whether film has begun and
    // whether the image is whole.
    long OnProgress(const harness::ImagingProgress* progress) override
    {
        if (progress)
            owner_.OnDeviceProgress(progress->linesImaged, progress->imageHeight);
        return 0;
    }
    long OnMediaEvent(const harness::MediaEvent*) override { return 0; }
    long OnLogMessage(const char*) override { return 0; }
    long OnUIMessage(const char*, int) override { return 0; }
    long OnEndPage(uint16_t status) override
    {
        platform::debug_step("page end", "");
        owner_.OnDevicePageEnd(status);
        return 0;
    }
    // The earlier of the two end reports carries no status word and is passed on as 0, a clean
    // end. OnDevicePageEnd takes the staged record out on its first call, so the later OnEndPage
    // does not commit it again.
    long OnPageImaged() override
    {
        owner_.OnDevicePageEnd(0);
        return 0;
    }
    long OnEndJob(uint16_t) override { return 0; }
    long OnDeselect() override { return 0; }
    // The engine owns it and takes it back from the plug-in before either goes.
    long AddRef() override { return 1; }
    long Release() override { return 1; }

private:
    // The handler holds this watch in m_pEndWatch, so the reference stays valid for as long as the
    // watch exists.
    PluginOutputCmdHandler& owner_;
};

// An empty plug-in name is replaced by "Plugin". The settings are read at once, so the device name
// and resolutions are filled before a job starts, provided the database can be locked.
PluginOutputCmdHandler::PluginOutputCmdHandler(CConfigDBSession* configDB, platform::MessageTarget* owner,
                                               const std::string& pluginName)
    : CmdHandler(owner, pluginName.empty() ? std::string("Plugin") : pluginName, "KRT_Imager"), m_pConfigDB(configDB)
{
    LoadDeviceSettings();
}

PluginOutputCmdHandler::~PluginOutputCmdHandler()
{
    DeleteReader();
    DeleteDevice();
    UnlockDatabase();
}

void PluginOutputCmdHandler::SetEngineError(uint32_t code, unsigned textId)
{
    SetError(code, engine_string(textId));
}

// Can be called at any time: the pointer is cleared after the unlock, so a second call does
// nothing. StartJob, EndJob and the destructor rely on that.
void PluginOutputCmdHandler::UnlockDatabase()
{
    if (m_pLockedDB && m_pConfigDB)
        m_pConfigDB->Unlock(m_pLockedDB, false);
    m_pLockedDB = nullptr;
}

void PluginOutputCmdHandler::DeleteDevice()
{
    // The abort thread works on the device through a plain pointer, so it has to be joined before
    // the delete. A std::thread still joinable at its destruction would also terminate the
    // process.
    EndAbortWait();
    // The monitor is taken back while the plug-in still exists. The watch itself is kept, and
    // StartJob registers it again with the next device.
    if (m_pDevice && m_pEndWatch)
        if (harness::CAPlugin* plugin = m_pDevice->GetPlugin())
            plugin->UnregisterMonitor(m_pEndWatch.get());
    delete m_pDevice;
    m_pDevice = nullptr;
}

void PluginOutputCmdHandler::DeleteReader()
{
    delete m_pReader;
    m_pReader = nullptr;
}

// Tells the owner that the page is over, with this handler's id so it knows whose. EndPage calls
// it on each way out except a successful restart.
void PluginOutputCmdHandler::PostOutputDone()
{
    if (m_pOwner)
        m_pOwner->post(WM_DEVICE_NOTIFY, NOTIFY_OUTPUT_DONE, static_cast<intptr_t>(GetId()));
}

void PluginOutputCmdHandler::DisableOutput()
{
    if (!m_pOwner)
        return;
    FlagRecord record;
    record.value = 1;
    // The record lives on this stack frame, so its address may go only into a send, whose answer
    // is waited for, not into a post.
    m_pOwner->send(WM_SHELL_REQUEST, REQ_SET_DISABLE_OUTPUT, reinterpret_cast<intptr_t>(&record));
}

bool PluginOutputCmdHandler::IsOutputDisabled()
{
    if (!m_pOwner)
        return false;
    FlagRecord record;
    const auto result = m_pOwner->send(WM_SHELL_REQUEST, REQ_GET_DISABLE_OUTPUT, reinterpret_cast<intptr_t>(&record));
    // No owner, no answer, or an answer other than 0 all count as output not disabled.
    return result && *result == 0 && record.value != 0;
}

bool PluginOutputCmdHandler::IsOwnDevicePlugin() const
{
    harness::CAPlugin* plugin = m_pDevice ? m_pDevice->GetPlugin() : nullptr;
    return plugin && plugin->IsKRTDEV();
}

// Soft codes let EndPage output the image again without recording an error. Code 16 is soft for
// any plug-in, the four high codes only when IsKRTDEV says the plug-in is the shell's own kind;
// from others they are ordinary failures.
bool PluginOutputCmdHandler::IsSoftStatus(uint32_t code) const
{
    if (code == 16)
        return true;
    return IsOwnDevicePlugin() && (code == 4085 || code == 4088 || code == 4090 || code == 4091);
}

// Asks the device for the wording of a status code. Without a device the text is empty.
std::string PluginOutputCmdHandler::StatusText(uint32_t code)
{
    std::string text;
    if (m_pDevice)
        m_pDevice->GetStatusMessage(text, code);
    return text;
}

void PluginOutputCmdHandler::LoadDeviceSettings()
{
    if (!m_pConfigDB)
        return;
    CShellConfigDB* db = nullptr;
    if (m_pConfigDB->Lock(&db, false, 0) != platform::S_OK || !db)
        return;
    // Only the first imager in the database is looked at. If there is none, the members keep the
    // values they had.
    harness::ConfigPosition position = db->GetStartImagerPosition();
    if (position) {
        std::string name;
        harness::CAImagerConfig* config = nullptr;
        db->GetNextImagerAssoc(position, name, config);
        if (config) {
            m_strInterfaceName = name;
            m_strInterfaceDescription = config->deviceLocation;
            m_strMux = config->deviceAddress;
            m_dMaxWidth = config->SetterWidth();
            m_dMaxDepth = config->SetterLength();
            m_strXResolutions.clear();
            m_strYResolutions.clear();
            harness::ConfigPosition setups = config->GetStartSetupPosition();
            // GetNextSetupAssoc moves the position on, which is what ends the loop; an entry
            // without a setup can therefore be skipped with continue.
            while (setups) {
                std::string setupName;
                harness::CAImagerSetup* setup = nullptr;
                config->GetNextSetupAssoc(setups, setupName, setup);
                if (!setup)
                    continue;
                // Whole entries compare: 400 is not 2400.
                AddResolution(m_strXResolutions, setup->page.GetXResolution());
                // Two setups of 2400 by 2400 and 2400 by 1200 leave "2400" in the X list and
                // "2400", "1200" in the Y list. The lists are independent, so pairs cannot be read
                // back from them.
                AddResolution(m_strYResolutions, setup->page.GetYResolution());
            }
        }
    }
    m_pConfigDB->Unlock(db, false);
}

int PluginOutputCmdHandler::Reset()
{
    CmdHandler::Reset();
    SetState(DEVICE_READY);
    return 1;
}

// Builds the device for a job in a fixed order: lock the configuration, drop the old device,
// create the new one, unlock, connect notices and monitor, then start. It returns 0 with the
// engine error set on failure, otherwise what the base class's SetJob returns. StartPage also
// calls it when a sub-page names another device.
int PluginOutputCmdHandler::StartJob(const JobStartRecord* record)
{
    SetState(DEVICE_READY);
    UnlockDatabase();
    CShellConfigDB* db = nullptr;
    if (!m_pConfigDB || m_pConfigDB->Lock(&db, false, 0) != platform::S_OK || !db) {
        // Without a configuration no page can be output, so besides the error the owner is told to
        // disable output and that this output is done.
        DisableOutput();
        m_bAbortRequested = 1;
        SetEngineError(ENGINE_CONFIGURATION, IDS_ENGINE_NOT_CONFIGURED);
        PostOutputDone();
        return 0;
    }
    m_pLockedDB = db;

    // The last job's device, its end perhaps still waiting for its recorder.
    if (m_pDevice)
        m_pDevice->SetCloseCause("the next job's start");
    DeleteDevice();
    // A null record leaves the device name empty and so ends at the check for a missing device
    // below.
    m_strDevice = record ? record->deviceName : std::string();
    m_strSetup = record ? record->setupName : std::string();
    int number = 0;
    // A setup such as "7", in which PSetNumberFromName finds no number, is rewritten through
    // PSetNameFormat. Names it already understands and names that are not bare numbers stay as
    // they are.
    if (harness::CAPageImage::PSetNumberFromName(m_strSetup.c_str()) == -1 && BareSetupNumber(m_strSetup, number)) {
        char name[32];
        std::snprintf(name, sizeof name, harness::CAPageImage::PSetNameFormat, number);
        m_strSetup = name;
    }

    if (m_strDevice.empty()) {
        // Configuration writers wait for every reader: give the database back at once.
        UnlockDatabase();
        SetEngineError(ENGINE_CONFIGURATION, IDS_NO_DEVICE);
        return 0;
    }

    // Set before the new device can send anything: OnDeviceJobEnded deletes the device only while
    // this is 0, so a late end notice from the previous job leaves the new device alone.
    m_bJobActive = 1;
    m_pDevice = new harness::CAPluginDevice();
    if (!m_pDevice->Create(m_pLockedDB, m_strDevice.c_str(), nullptr)) {
        UnlockDatabase();
        DeleteDevice();
        SetEngineError(ENGINE_CONFIGURATION, IDS_UNKNOWN_DEVICE);
        return 0;
    }
    // Create was the last step that needed the configuration, so the lock is given back before the
    // device start, which may take long.
    UnlockDatabase();

    // The notices are connected before the device's StartJob so that none from the start itself is
    // lost. Progress and media events carry 0 in the last argument, the others this handler's id.
    if (m_pOwner) {
        const auto self = static_cast<intptr_t>(GetId());
        m_pDevice->SetProgressNotify(m_pOwner, WM_DEVICE_NOTIFY, NOTIFY_PROGRESS, 0);
        m_pDevice->SetEndPageNotify(m_pOwner, WM_DEVICE_NOTIFY, NOTIFY_END_PAGE, self);
        m_pDevice->SetLogNotify(m_pOwner, WM_DEVICE_NOTIFY, NOTIFY_TEXT_QUEUED, self);
        m_pDevice->SetMessageNotify(m_pOwner, WM_DEVICE_NOTIFY, NOTIFY_PLUGIN_MESSAGE, self);
        m_pDevice->SetMediaNotify(m_pOwner, WM_DEVICE_NOTIFY, NOTIFY_MEDIA_EVENT, 0);
        m_pDevice->SetErrorNotify(m_pOwner, WM_DEVICE_NOTIFY, NOTIFY_ERROR, self);
        m_pDevice->SetEndJobNotify(m_pOwner, WM_DEVICE_NOTIFY, NOTIFY_END_JOB, self);
    }
    if (harness::CAPlugin* plugin = m_pDevice->GetPlugin()) {
        if (!m_pEndWatch)
            m_pEndWatch = std::make_unique<PageEndWatch>(*this);
        // Registered before the job starts, so no page can begin or end without the watch hearing
        // it.
        plugin->RegisterMonitor(m_pEndWatch.get());
    }
    const std::string jobId = record ? record->jobId : std::string();
    const std::string jobName = record ? record->jobText : std::string();
    if (!m_pDevice->StartJob(record ? static_cast<int>(record->jobNumber) : 0, jobId.c_str(), jobName.c_str(),
                             m_strSetup.c_str())) {
        switch (m_pDevice->GetLastError()) {
        case harness::PD_ERROR_PLUGIN_HELD: SetEngineError(ENGINE_DEVICE_FAILURE, IDS_DEVICE_NOT_INITIALIZED); break;
        case harness::PD_ERROR_JOB_STARTED: SetEngineError(ENGINE_DEVICE_FAILURE, IDS_OUTPUT_BUSY); break;
        default: SetEngineError(ENGINE_DEVICE_FAILURE, IDS_START_JOB_FAILED); break;
        }
        return 0;
    }
    return CmdHandler::SetJob(record);
}

// Returns 1 whenever there is a record; the outcome is in record->status, with 0 for a started
// page and the error text beside any other value. Only a null record gives 0.
int PluginOutputCmdHandler::OutputPage(OutputPageRecord* record)
{
    if (!record)
        return 0;
    // Joining comes first because TakeAbort sets m_bAbortRequested. Coming after the flags are
    // cleared below, it would mark the new page as aborted.
    EndAbortWait();
    m_pPageCopy.reset();

    auto answer = [&](uint32_t status) {
        record->status = status;
        CopyRecordText(record->text, status ? m_strErrorText : std::string());
        return 1;
    };
    if (!m_pDevice) {
        SetEngineError(ENGINE_DEVICE_FAILURE, IDS_DEVICE_NOT_INITIALIZED);
        return answer(m_nErrorCode);
    }
    if (m_pDevice->IsBusy()) {
        SetEngineError(ENGINE_BUSY, IDS_OUTPUT_BUSY);
        return answer(m_nErrorCode);
    }
    if (!record->page) {
        SetEngineError(ENGINE_INVALID_PAGE, IDS_INVALID_PAGE_DATA);
        return answer(m_nErrorCode);
    }
    Page* copy = nullptr;
    try {
        copy = record->page->Clone();
    } catch (const std::bad_alloc&) {
        copy = nullptr;
    }
    if (!copy) {
        SetError(ENGINE_COPY_FAILED, GetSystemErrorText(platform::ERROR_NOT_ENOUGH_MEMORY));
        return answer(m_nErrorCode);
    }
    m_pPageCopy.reset(copy);
    // Copies never carry the remote job's token: ask the page itself.
    platform::IUnknown* token = record->page->GetActivityToken();
    // StartPage gives the device job number 0 for a remote page. The token is needed only for this
    // test, so its reference is released right away.
    m_bRemotePage = token != nullptr;
    if (token)
        token->Release();
    // The path travels cut to the record's size; the page holds it whole. A path that is
    // neither the page's nor its cut form would name another file.
    const std::string path = m_pPageCopy->GetOutputPath();
    // If the field held 260 bytes, a 300-character path would arrive as 259 characters; sent is
    // then sizeof - 1, cut is true and only the first 259 are compared. A path that fits must
    // match in full, length included.
    const size_t sent = strnlen(record->path, sizeof record->path);
    const bool cut = sent == sizeof record->path - 1 && path.size() > sent;
    if (path.compare(0, cut ? sent : path.size(), record->path, sent) != 0) {
        m_pPageCopy.reset();
        SetEngineError(ENGINE_OPEN_FAILED, IDS_UNABLE_TO_OPEN_PAGE);
        return answer(m_nErrorCode);
    }

    // The old error and flags are cleared only after the page has passed the checks, and before
    // StartPage, which sets them itself when it fails.
    SetError(0, std::string());
    SetState(DEVICE_READY);
    m_bAbortRequested = 0;
    m_bCancelRequested = 0;
    m_bBusy = 0;

    m_strJobName = m_pPageCopy->GetName();
    m_nSetupNumber = m_pPageCopy->GetSetupNumber();
    // The page's own full path is kept, not the one from the record, which may be cut.
    m_strPagePath = path;
    m_nFileType = m_pPageCopy->GetFileType();
    m_strReaderJobName = m_pPageCopy->GetName();
    m_nPageNumber = m_pPageCopy->GetImage().GetPageNumber();
    m_strColorName = m_pPageCopy->GetColorName();
    m_nImageIndex = 0;
    m_timeJobStart = std::time(nullptr);

    return answer(static_cast<uint32_t>(StartPage()));
}

// Starts the image at m_nImageIndex, for OutputPage with the first one and for GetJobStatusEx with
// those after it. Returns 0 once the device is running, otherwise a status for the caller, with
// the error already set.
int PluginOutputCmdHandler::StartPage()
{
    // The reader is opened first because for a recipe OpenReader also replaces path, names and
    // setup with those of the sub-page, and the steps below use them.
    if (!OpenReader(m_nFileType))
        return static_cast<int>(DEVICE_CANCELLED);

    Page sub;
    m_pPageCopy->GetSubPage(&sub, m_nImageIndex);
    if (sub.GetDevice() != m_strDevice) {
        // A page for another device: that device's job first.
        if (m_pDevice)
            m_pDevice->EndJob(0, 1);
        m_bJobActive = 0;
        DeleteDevice();
        // StartJob takes device and setup from this record and stores them in m_strDevice and
        // m_strSetup, so a following sub-page for the same device passes the comparison above. The
        // open reader is not touched by the change.
        JobStartRecord job;
        job.jobText = m_pPageCopy->GetName();
        job.jobId = m_pPageCopy->GetJobID();
        job.jobNumber = m_bRemotePage ? 0 : static_cast<uint32_t>(sub.GetImage().GetJobNumber());
        job.deviceName = sub.GetDevice();
        job.setupName = sub.GetSetup();
        if (!StartJob(&job)) {
            m_bAbortRequested = 1;
            return static_cast<int>(ENGINE_DEVICE_FAILURE);
        }
    }

    // Has to follow a possible change of device, whose parameters it reads, and precede
    // StartOutput, which is given the reader that carries them.
    MergeJobHeader();

    // Both are armed before output starts, because from then on the output thread may report lines
    // or the page's end at any moment.
    ArmImagedRecord();
    ArmFilmBegun();
    if (!m_pDevice->StartOutput(m_pReader, m_strSetup.c_str(), m_pPageCopy->GetSetupNumber(), 0))
        return static_cast<int>(FailPageStart());

    // Marks a page that really started. GetJobStatusEx logs an end only for such a page, as failed
    // starts are logged where they fail.
    m_bBusy = 1;
    // The first image of a recipe is logged twice, once under the recipe's name and once under its
    // own. A recipe of three sub-pages so gives four imaging entries: two for index 0 and one each
    // for 1 and 2.
    if (m_nImageIndex == 0 && m_pPageCopy->GetFileType() == PAGE_TYPE_RECIPE) {
        const std::string imageName = m_strJobName;
        m_strJobName = m_pPageCopy->GetName();
        LogJobStatus(JOB_LOG_IMAGING);
        m_strJobName = imageName;
    }
    LogJobStatus(JOB_LOG_IMAGING);
    return 0;
}

// Prepares the page's imaged record ahead of time, so that the output thread has only to commit it
// in OnDevicePageEnd. A record left from an earlier image is discarded first, even if nothing new
// is staged.
void PluginOutputCmdHandler::ArmImagedRecord()
{
    std::lock_guard lock(m_armedLock);
    m_armed.Discard();
    m_strFilmHeldPath.clear();
    // A page counts as imaged only with its last sub-page: of three, indexes 0 and 1 return here
    // and index 2 stages the record. A page without a folder has nowhere to keep one.
    if (!m_pPageCopy || !m_pPageCopy->HasFolder() || m_nImageIndex + 1 < m_pPageCopy->SubPageCount())
        return;
    m_strFilmHeldPath = m_pPageCopy->GetPath();
    m_nFilmHeldId = m_pPageCopy->GetId();
    ImagingRecord record;
    record.imaged = true;
    record.id = m_pPageCopy->GetId();
    // The copy now starting is counted in: with 1 copy done before, the record says 2. It becomes
    // true only through the commit, and a failed page leaves the old count.
    record.copiesDone = m_pPageCopy->GetImage().GetCtCopies() + 1;
    record.fileName = m_pPageCopy->GetFileName();
    m_strArmedPath = m_pPageCopy->GetFolder() + record.fileName;
    if (!StageImagingRecord(m_pPageCopy->GetFolder(), record, m_armed))
        platform::debug_printf("PluginOutputCmdHandler: the imaged record of page %u could not be written\n",
                               record.id);
}

// Remembers the page whose mark is to change when its first lines reach the recorder. Only the
// first sub-page arms it, since film has begun by the time the later ones start.
void PluginOutputCmdHandler::ArmFilmBegun()
{
    std::lock_guard lock(m_armedLock);
    m_strFilmBegunPath.clear();
    if (!m_pPageCopy || !m_pPageCopy->HasFolder() || m_nImageIndex != 0)
        return;
    // Only a page the monitor marked before its start: one imaged again says so already.
    if (ReadPageMarks(m_pPageCopy->GetPath(), m_pPageCopy->GetId()).film != FilmMark::kMayBeOnFilm)
        return;
    m_strFilmBegunPath = m_pPageCopy->GetPath();
    m_nFilmBegunId = m_pPageCopy->GetId();
}

void PluginOutputCmdHandler::OnDeviceProgress(int32_t linesImaged, int32_t imageHeight)
{
    // Lines handed to the plug-in may wait in its ring while the recorder warms up: only
    // lines it passed on to the recorder can be on film.
    if (linesImaged <= 0)
        return;
    std::string path;
    uint32_t id = 0;
    std::string heldPath;
    uint32_t heldId = 0;
    {
        std::lock_guard lock(m_armedLock);
        // Exchanging under the lock hands each path out once, so frequent progress reports cause
        // one file update rather than one per report. The files are written after the lock is
        // released.
        path = std::exchange(m_strFilmBegunPath, {});
        id = m_nFilmBegunId;
        // With a height of 5000, a report of 120 lines takes only the begun path and one of 5000
        // also the held path. A height of 0 or less is unknown and does not count as whole.
        if (imageHeight > 0 && linesImaged >= imageHeight) {
            heldPath = std::exchange(m_strFilmHeldPath, {});
            heldId = m_nFilmHeldId;
        }
    }
    // Unwritten, the mark says less than is known, never more.
    std::string error;
    // A band went to the recorder: from here a start says the page is filmed again. Killed
    // before, it says no more than that the page may already be on film.
    if (!path.empty()) {
        // The marks are read again because they may have changed since arming, and only a page
        // still at kMayBeOnFilm is moved on.
        PageMarks marks = ReadPageMarks(path, id);
        if (marks.film == FilmMark::kMayBeOnFilm) {
            marks.film = FilmMark::kFilmBegun;
            if (!WritePageMarks(path, marks, &error))
                platform::debug_printf("PluginOutputCmdHandler: the film of page %u begins unmarked: %s\n", id,
                                       error.c_str());
        }
    }
    // Every line is on the recorder: given back now, its film may be whole.
    if (!heldPath.empty()) {
        PageMarks marks = ReadPageMarks(heldPath, heldId);
        // Relies on the order of the FilmMark values: held is added only to a page whose film has
        // begun. That is why the begun mark is written first when one report brings both.
        if (marks.film < FilmMark::kFilmBegun || marks.held)
            return;
        marks.held = true;
        if (!WritePageMarks(heldPath, marks, &error))
            platform::debug_printf("PluginOutputCmdHandler: page %u is held whole unmarked: %s\n", heldId,
                                   error.c_str());
    }
}

// Commits the staged record if the page ended well. The record is moved out under the lock
// whatever the status, so a page end uses it at most once, and the file work happens outside the
// lock.
void PluginOutputCmdHandler::OnDevicePageEnd(uint16_t status)
{
    StagedReplacement armed;
    std::string path;
    {
        std::lock_guard lock(m_armedLock);
        armed = std::move(m_armed);
        path = m_strArmedPath;
    }
    // An aborted page ends with a clear status word too: only the sink says it was cut.
    if (!armed.IsStaged() || (status >> 12) != 0 || !m_pDevice || m_pDevice->IsAborted())
        return;
    if (armed.Commit())
        platform::debug_step("page imaged", path);
}

// Turns the device's last error into an engine error and closes the page that could not start:
// queued message, log entry, reader and reader names gone. The answer is DEVICE_ABORTED, except
// for the one case below that cancels. Call it before anything else that could change the device's
// last error.
uint32_t PluginOutputCmdHandler::FailPageStart()
{
    m_bAbortRequested = 1;
    uint32_t answer = DEVICE_ABORTED;
    switch (m_pDevice ? m_pDevice->GetLastError() : 0) {
    case harness::PD_ERROR_PAGE_START: SetEngineError(ENGINE_DEVICE_FAILURE, IDS_UNABLE_TO_START_PAGE); break;
    case harness::PD_ERROR_BANDS: SetEngineError(ENGINE_CONFIGURATION, IDS_UNABLE_TO_START_PAGE); break;
    case 0x90000002:
        SetEngineError(ENGINE_INVALID_PAGE, IDS_UNABLE_TO_START_PAGE);
        answer = DEVICE_CANCELLED;
        break;
    case harness::PD_ERROR_NO_CASSETTE: SetEngineError(ENGINE_DEVICE_FAILURE, IDS_CASSETTE_CHANGE); break;
    case harness::PD_ERROR_DISABLED: SetEngineError(ENGINE_DEVICE_FAILURE, IDS_IMAGESETTER_DISABLED); break;
    case harness::PD_ERROR_NOT_ENOUGH_MEDIA: SetEngineError(ENGINE_DEVICE_FAILURE, IDS_INSUFFICIENT_MEDIA); break;
    default: SetEngineError(ENGINE_COPY_FAILED, IDS_UNABLE_TO_START_PAGE); break;
    }
    QueueErrorMessage(m_strErrorText);
    LogJobStatus(JOB_LOG_ABORTED);
    DeleteReader();
    m_strReaderJobName.clear();
    m_nPageNumber = 0;
    m_strColorName.clear();
    return answer;
}

// Lays the job header over a copy of the device's parameters and gives the result to the reader.
// The copy is kept in m_params, because EndPage passes the same merged block to a reader it
// reopens. Plug-ins without parameters are left alone.
void PluginOutputCmdHandler::MergeJobHeader()
{
    harness::CAPlugin* plugin = m_pDevice ? m_pDevice->GetPlugin() : nullptr;
    if (!plugin || !plugin->HasParams() || !m_pReader)
        return;
    m_params = m_pDevice->GetParams();
    m_pReader->SetPluginParams(m_params.GetData());

    const harness::CAPluginDictionary& dictionary = plugin->GetDictionary();
    JobHeaderValues values;
    values.hostJobId = std::string(m_pReader->GetHostJobID());
    values.ownDevicePlugin = plugin->IsKRTDEV() != 0;
    values.device = m_strDevice;
    values.setup = m_strSetup;
    {
        // The stem is looked up in the device's current parameters; hasStem tells MakeJobHeader
        // whether one was found, which an empty text alone would not.
        CPSArchive current;
        current.OpenFromParams(dictionary, m_pDevice->GetParams());
        values.hasStem = current.Load("QZXStem", values.stem) != 0;
    }
    values.fileName = m_pReader->Name();
    std::string header = MakeJobHeader(values);
    CPSArchive archive;
    archive.OpenText(&header, 0, 0);
    // Reads the header text back through the plug-in's dictionary, so its entries land in the
    // matching fields of m_params.
    archive.Load(dictionary, m_params);
    // Loading may have replaced the block's storage.
    m_pReader->SetPluginParams(m_params.GetData());
}

// Opens the image file that is to be output now and sets m_pReader, which stays null on failure. A
// failure also sets the cancel and abort flags, so neither EndPage nor GetJobStatusEx goes on with
// the page.
bool PluginOutputCmdHandler::OpenReader(int fileType)
{
    DeleteReader();
    if (fileType == PAGE_TYPE_RECIPE && m_pPageCopy && m_pPageCopy->GetFileType() == PAGE_TYPE_RECIPE) {
        Page sub;
        m_pPageCopy->GetSubPage(&sub, m_nImageIndex);
        // A sub-page that is not ready, or is itself a recipe, leaves the type as recipe, for
        // which there is no reader below. Recipes therefore cannot be nested.
        if (sub.IsReady() && sub.GetFileType() != PAGE_TYPE_RECIPE) {
            m_strPagePath = sub.GetOutputPath();
            m_strReaderJobName = sub.GetName();
            m_nPageNumber = sub.GetImage().GetPageNumber();
            m_strJobName = sub.GetName();
            m_strSetup = sub.GetSetup();
            fileType = sub.GetFileType();
        }
    }

    harness::CAPageFile* reader = nullptr;
    switch (fileType) {
    case PAGE_TYPE_FAX: reader = new harness::CAPageFileFax(); break;
    case PAGE_TYPE_TIFF: reader = new harness::CAPageFileTif(); break;
    case PAGE_TYPE_PGB: reader = new harness::CAPageFilePgb(); break;
    default:
        m_bCancelRequested = 1;
        m_bAbortRequested = 1;
        SetEngineError(ENGINE_INVALID_PAGE, IDS_UNKNOWN_IMAGE_TYPE);
        QueueErrorMessage(m_strErrorText);
        LogJobStatus(JOB_LOG_CANCELLED);
        break;
    }
    // Ownership passes to m_pReader only after Create succeeds; otherwise the local reader is
    // deleted further down.
    if (reader && reader->Create(m_strPagePath.c_str())) {
        m_pReader = reader;
        // The job name is cut to 256 characters, and an empty name, an empty colour or a page
        // number of 0 leaves what the reader has by itself.
        if (!m_strReaderJobName.empty())
            m_pReader->SetJobName(m_strReaderJobName.substr(0, 256).c_str());
        if (m_nPageNumber > 0)
            m_pReader->SetPageNumber(m_nPageNumber);
        if (!m_strColorName.empty())
            m_pReader->SetColorName(m_strColorName.c_str());
        if (InRipMode())
            m_pReader->SetImageNegate(0);
        return true;
    }
    delete reader;
    m_bCancelRequested = 1;
    m_bAbortRequested = 1;
    SetEngineError(ENGINE_OPEN_FAILED, IDS_UNABLE_TO_OPEN_PAGE);
    QueueErrorMessage(m_strErrorText);
    LogJobStatus(JOB_LOG_CANCELLED);
    return false;
}

// Decides by the status class what the end of an image means: 0 is good, 1 cancels, 2 may be
// output again, 3 aborts, and the rest cancel and disable output. For 0x2010 with a retry allowed
// the same image is started again and the owner hears nothing yet. Returns 1 in each case.
int PluginOutputCmdHandler::EndPage(int retryAllowed)
{
    // The page's end comes from the device's last step: an abort still waiting ends now.
    EndAbortWait();
    const uint32_t status = m_pDevice ? m_pDevice->GetImagingStatus() : 0;
    const uint32_t code = StatusCode(status);
    switch (StatusClass(status)) {
    case 0:
        PostOutputDone();
        return 1;
    case 1:
        SetError(ENGINE_DEVICE_FAILURE, StatusText(code));
        m_bCancelRequested = 1;
        PostOutputDone();
        return 1;
    case 2:
        break;
    case 3:
        SetError(ENGINE_DEVICE_FAILURE, StatusText(code));
        m_bAbortRequested = 1;
        PostOutputDone();
        return 1;
    default:
        // Classes 5 to 15 mean nothing of their own: fatal, as the harness takes them.
        SetError(ENGINE_DEVICE_FAILURE, StatusText(code));
        DisableOutput();
        m_bCancelRequested = 1;
        PostOutputDone();
        return 1;
    }

    // Recoverable: output again unless something says otherwise.
    if (!m_bAbortRequested && !m_bCancelRequested) {
        if (IsSoftStatus(code)) {
            if (!retryAllowed) {
                SetError(ENGINE_BUSY, StatusText(code));
                m_bAbortRequested = 1;
            }
        } else if (code == 128 || code == 129) {
            // These two codes cancel the page even where a retry is allowed; the other plain
            // failures below become an abort only when it is not.
            m_bCancelRequested = 1;
            SetError(ENGINE_DEVICE_FAILURE, StatusText(code));
        } else {
            if (code == 4077 && IsOwnDevicePlugin())
                m_bCancelRequested = 1;
            else if (!retryAllowed)
                m_bAbortRequested = 1;
            // The error is recorded even if the image will be output again; a restart clears it
            // below.
            SetError(code == 17 || code == 18 ? ENGINE_DEVICE_CONDITION : ENGINE_DEVICE_FAILURE, StatusText(code));
        }
    }
    // Output may have been disabled while the image ran, in which case it is not started again.
    if (IsOutputDisabled())
        m_bAbortRequested = 1;
    if (m_bAbortRequested || m_bCancelRequested) {
        PostOutputDone();
        return 1;
    }

    // The page's own type is passed, not the sub-page's, so that for a recipe OpenReader finds the
    // image at the unchanged m_nImageIndex again.
    if (!OpenReader(m_nFileType)) {
        PostOutputDone();
        return 1;
    }
    SetError(0, std::string());
    LogJobStatus(JOB_LOG_RETRY);
    if (m_pDevice->GetPlugin() && m_pDevice->GetPlugin()->HasParams())
        m_pReader->SetPluginParams(m_params.GetData());
    // The earlier record was taken out at the page's end, so a new one is staged. ArmFilmBegun is
    // not repeated: its path is either still waiting for the first line or already used.
    ArmImagedRecord();
    if (!m_pDevice->StartOutput(m_pReader, m_strSetup.c_str(), m_pPageCopy->GetSetupNumber(), 0)) {
        // Nothing else would ever end the page: end it as a page that failed to start
        // (logged here, so not once more when the job status is read).
        m_bBusy = 0;
        FailPageStart();
        PostOutputDone();
    }
    return 1;
}

// Called after an image to go on with the page: it starts the next sub-page if the last one ended
// well, otherwise clears the page and logs how it ended.
int PluginOutputCmdHandler::GetJobStatusEx(JobStatusRecord* record)
{
    // The device must have stopped before the reader is deleted. An image about to finish gets its
    // grace period here; one still busy after it is aborted, and the flag then keeps the next
    // sub-page from starting.
    AbortPage();
    DeleteReader();
    if (m_bBusy && !m_bAbortRequested && !m_bCancelRequested && m_pPageCopy) {
        ++m_nImageIndex;
        if (m_nImageIndex < m_pPageCopy->SubPageCount()) {
            // Cleared so that a start that fails is not logged again below; StartPage sets it once
            // the image runs.
            m_bBusy = 0;
            if (StartPage() == 0)
                return CmdHandler::GetJobStatusEx(record);
        }
    }
    m_strReaderJobName.clear();
    m_nPageNumber = 0;
    m_strColorName.clear();
    m_nImageIndex = 0;
    // The page is complete with its last wanted copy, not with each copy before it.
    bool lastCopy = true;
    if (m_pPageCopy) {
        // OpenReader may have put a sub-page's name here, but the end is logged for the page as a
        // whole.
        m_strJobName = m_pPageCopy->GetName();
        // With 3 copies wanted, 0 and 1 done give 1 and 2, both short of 3; with 2 done the sum is
        // 3 and the page is complete. The count comes from the clone, so it does not yet include
        // the copy just made.
        lastCopy = m_pPageCopy->GetImage().GetCtCopies() + 1 >= m_pPageCopy->GetImage().GetNoCopies();
    }
    m_pPageCopy.reset();
    if (m_bBusy) {
        if (m_bCancelRequested)
            LogJobStatus(JOB_LOG_CANCELLED);
        else if (m_bAbortRequested)
            LogJobStatus(JOB_LOG_ABORTED);
        else if (lastCopy)
            LogJobStatus(JOB_LOG_COMPLETED);
    }
    m_bBusy = 0;
    return CmdHandler::GetJobStatusEx(record);
}

// Ends the job but keeps the device, which may still be finishing. With m_bJobActive at 0,
// OnDeviceJobEnded deletes it when its end notice arrives, or the next StartJob does.
int PluginOutputCmdHandler::EndJob(int status, const char* text)
{
    EndAbortWait();
    if (m_pDevice)
        m_pDevice->EndJob(status != 0 ? 1 : 0, 0);
    m_bJobActive = 0;
    UnlockDatabase();
    SetState(DEVICE_READY);
    CmdHandler::ClearJob(status, text);
    return 1;
}

// If a new job has begun in the meantime, the device is already the new one and must stay.
int PluginOutputCmdHandler::OnDeviceJobEnded()
{
    if (!m_bJobActive)
        DeleteDevice();
    return 1;
}

// Aborts without waiting for the recorder: after the grace period in PrepareAbort the device's own
// abort runs on a thread, and NOTIFY_ABORT_ENDED is posted when it is over. The result takes
// effect only in EndAbortWait.
int PluginOutputCmdHandler::Abort()
{
    // A second request finds the first still waiting for the recorder: it no longer waits
    // for the recorder to finish, as a second cancel does not, and the first ends the page.
    if (m_abortWait.joinable()) {
        if (m_pDevice)
            m_pDevice->HurryAbort();
        QueueMessage((m_pPageCopy ? m_pPageCopy->GetName() : m_strJobName) +
                     ": aborted again: the recorder is given only seconds more to finish the abort");
        return 0;
    }
    std::string waitedFor;
    if (!PrepareAbort(waitedFor))
        return 0;
    m_strAbortWaitedFor = waitedFor;
    harness::CAPluginDevice* device = m_pDevice;
    m_abortWait = std::thread([this, device] {
        // The result needs no lock: the thread writes it here and it is read only after the join
        // in EndAbortWait.
        m_nAbortWaitResult = device->AbortPage();
        if (m_pOwner)
            m_pOwner->post(WM_DEVICE_NOTIFY, NOTIFY_ABORT_ENDED, static_cast<intptr_t>(GetId()));
    });
    return 0;
}

// Blocks until a running abort has ended and then applies its result; without one it returns at
// once. After the join the thread is no longer joinable, so repeated calls do nothing.
void PluginOutputCmdHandler::EndAbortWait()
{
    if (!m_abortWait.joinable())
        return;
    m_abortWait.join();
    TakeAbort(m_nAbortWaitResult, std::exchange(m_strAbortWaitedFor, {}));
}

// Aborts the page for a reason given by the caller, which replaces what the page was waiting for.
// The reason is set with code 0, and only if a page was really aborted.
int PluginOutputCmdHandler::AbortDevicePage(const std::string& reason)
{
    // An operator's abort still waiting for its recorder is hurried: the close does not wait
    // out its bound.
    bool aborted = m_abortWait.joinable();
    if (aborted && m_pDevice)
        m_pDevice->HurryAbort();
    EndAbortWait();
    std::string waitedFor;
    if (PrepareAbort(waitedFor)) {
        aborted = m_pDevice->AbortPage(true) != 0;
        TakeAbort(aborted, {});
    }
    // The close ended the page, whatever it waited for: that is what its end says.
    if (aborted && m_bAbortRequested)
        SetError(0, reason);
    return 1;
}

// The abort that waits: it returns once the device has finished, with the result applied. An idle
// device is left as it is.
int PluginOutputCmdHandler::AbortPage(bool hurry)
{
    EndAbortWait();
    std::string waitedFor;
    if (PrepareAbort(waitedFor))
        TakeAbort(m_pDevice->AbortPage(hurry), waitedFor);
    return 1;
}

bool PluginOutputCmdHandler::PrepareAbort(std::string& waitedFor)
{
    // A page near its end may finish by itself and then counts as whole. Once an abort or cancel
    // is asked for, there is nothing to spare and the wait is left out.
    if (!m_bAbortRequested && !m_bCancelRequested && m_pDevice) {
        for (int poll = 0; poll < ABORT_POLLS && m_pDevice->IsBusy(); ++poll)
            std::this_thread::sleep_for(ABORT_POLL_INTERVAL);
    }
    if (!m_pDevice || !m_pDevice->IsBusy())
        return false;
    // What the page waited for, if anything, is why it ended: asked before the abort
    // makes the plug-in forget it.
    const uint32_t code = StatusCode(m_pDevice->GetImagingStatus());
    // An error text already set is the better explanation and is kept; a code of 0 means that the
    // page waited for nothing.
    waitedFor = code != 0 && m_strErrorText.empty() ? StatusText(code) : std::string();
    return true;
}

void PluginOutputCmdHandler::TakeAbort(int aborted, const std::string& waitedFor)
{
    // A device that cannot abort goes on to the page's end, which its end notice reports:
    // that page is not taken for aborted.
    if (!aborted)
        return;
    m_bAbortRequested = 1;
    if (!waitedFor.empty())
        SetError(ENGINE_DEVICE_FAILURE, waitedFor);
}

int PluginOutputCmdHandler::GetNextMessage(NextMessageRecord* record)
{
    if (!record)
        return 0;
    // The rest of a message too long for one record goes first, or another message would land
    // between its parts. Then come the plug-in's log lines, and last the base class's own queue.
    if (ContinueMessage(record))
        return 1;
    if (m_pDevice) {
        if (std::optional<std::string> text = m_pDevice->GetLogMessage()) {
            StartMessage(record, harness::PluginLogLine(*text));
            return 1;
        }
    }
    return CmdHandler::GetNextMessage(record);
}

int PluginOutputCmdHandler::GetImageProgress(ImageProgressRecord* record)
{
    const std::optional<harness::ImagingProgress> progress =
        m_pDevice ? m_pDevice->GetProgress() : std::nullopt;
    if (!record || !progress)
        return 0;
    record->done = static_cast<int32_t>(progress->bytesImaged);
    record->total = static_cast<int32_t>(progress->totalBytes);
    // The status field carries the elapsed seconds here, not a status word.
    record->status = static_cast<uint32_t>(progress->elapsedSeconds);
    return 1;
}

// Asks the plug-in for its options one by one and fills two lists: items for display and m_menu
// for DoMenuOption. m_menu is built even when items is null.
int PluginOutputCmdHandler::GetMenu(std::vector<std::string>* items)
{
    if (!m_pDevice) {
        SetEngineError(ENGINE_CONFIGURATION, IDS_NO_DEVICE);
        return 0;
    }
    harness::CAPlugin* plugin = m_pDevice->GetPlugin();
    if (!plugin) {
        SetEngineError(ENGINE_CONFIGURATION, IDS_UNKNOWN_DEVICE);
        return 0;
    }
    m_strMenuDevice = m_strDevice;
    m_menu.clear();
    for (uint32_t index = 0;; ++index) {
        plugin::PluginMenuOptionQuery query{};
        query.index = index;
        if (!plugin->GetMenuOption(&query))
            break;
        const std::string text(query.text, strnlen(query.text, sizeof query.text));
        // Tested before the kind, so an option without text ends the menu, even one of kind 0.
        if (text.empty())
            break;
        // Kind 0 shows as an empty entry and is not kept in m_menu. Options A, kind 0, B display
        // as three entries, but B is number 1 for DoMenuOption and keeps its plug-in index 2.
        if (query.kind == 0) {
            if (items)
                items->emplace_back();
        } else {
            if (items)
                items->push_back(text);
            m_menu.push_back(query);
        }
    }
    return 1;
}

int PluginOutputCmdHandler::DoMenuOption(int index)
{
    harness::CAPlugin* plugin = m_pDevice ? m_pDevice->GetPlugin() : nullptr;
    // The menu belongs to the device it was read from; after a change of device it has to be
    // fetched again with GetMenu before an option is accepted.
    if (!plugin || m_strMenuDevice != m_strDevice || index < 0 || static_cast<size_t>(index) >= m_menu.size()) {
        SetEngineError(ENGINE_CONFIGURATION, IDS_INVALID_MENU_OPTION);
        return 0;
    }
    plugin::PluginMenuOption option{m_menu[static_cast<size_t>(index)].index};
    const int result = plugin->DoMenuOption(&option);
    if (!result)
        SetError(ENGINE_DEVICE_FAILURE, StatusText(StatusCode(plugin->GetContext().errorCode)));
    return result;
}

namespace {

// Kept inside a function, as is the factory below, so that it exists at first use even if that
// comes during static initialisation elsewhere.
std::mutex& FactoryLock()
{
    static std::mutex lock;
    return lock;
}

EngineHandlerFactory& Factory()
{
    static EngineHandlerFactory factory;
    return factory;
}

}  // namespace

std::unique_ptr<CmdHandler> CreatePluginOutputCmdHandler(CConfigDBSession* session, platform::MessageTarget* owner,
                                                         const std::string& pluginName)
{
    EngineHandlerFactory factory;
    {
        // The factory is copied under the lock and called outside it, so a factory may itself call
        // SetPluginOutputCmdHandlerFactory without blocking on this mutex.
        std::lock_guard lock(FactoryLock());
        factory = Factory();
    }
    if (factory)
        return factory(session, owner, pluginName);
    return std::make_unique<PluginOutputCmdHandler>(session, owner, pluginName);
}

// Installs another way of making handlers and returns the former one, so the caller can put it
// back. An empty factory restores the plug-in handler made above.
EngineHandlerFactory SetPluginOutputCmdHandlerFactory(EngineHandlerFactory factory)
{
    std::lock_guard lock(FactoryLock());
    std::swap(Factory(), factory);
    return factory;
}

}  // namespace vq::shell
