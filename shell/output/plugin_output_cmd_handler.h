// PluginOutputCmdHandler: the output engine of the engine type "Plugin". For a job it
// opens a plug-in device on the job's device and starts a device job; for a page it
// copies the page, opens the page file with the harness reader for its type, merges the
// job header into the plug-in's settings and starts output. At the end of the page it
// classifies the plug-in's status word (done, output again, cancelled, aborted) and posts
// NOTIFY_OUTPUT_DONE; the main frame then reads the job status, which closes the page.
//
// Everything runs on the main frame's thread through CmdHandler::HandleMessage; the
// device reaches the engine only through the notices it posts to the owner window, each
// naming the engine by its HandlerId. The one exception is the wait of the operator's
// abort for the device, which runs on a thread of its own and ends with NOTIFY_ABORT_ENDED.
//
// The main frame makes the engine through CreatePluginOutputCmdHandler, the one place
// engine handlers come from, so that a test frame can be given a scripted engine instead.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/plugin_dictionary.h"
#include "plugins/framework/plugin_protocol.h"
#include "shell/base/cmd_handler.h"
#include "shell/output/imaging_record.h"

namespace vq::harness {
class CAPageFile;
class CAPluginDevice;
}  // namespace vq::harness

namespace vq::shell {

class CConfigDBSession;
class CShellConfigDB;
class Page;

// The engine's error codes beyond the shell's device statuses.
inline constexpr uint32_t ENGINE_DEVICE_CONDITION = 0x20001;
inline constexpr uint32_t ENGINE_BUSY = 0x20004;
inline constexpr uint32_t ENGINE_COPY_FAILED = 0x20005;
inline constexpr uint32_t ENGINE_OPEN_FAILED = 0x20006;
inline constexpr uint32_t ENGINE_INVALID_PAGE = 0x20007;
inline constexpr uint32_t ENGINE_DEVICE_FAILURE = 0x20008;
inline constexpr uint32_t ENGINE_CONFIGURATION = 0x2000F;

// The engine's texts by string id.
inline constexpr unsigned IDS_DEVICE_NOT_INITIALIZED = 32890;  // "Plugin Device not initialized"
inline constexpr unsigned IDS_OUTPUT_BUSY = 32891;             // "Output controller busy"
inline constexpr unsigned IDS_UNABLE_TO_START_PAGE = 32893;
inline constexpr unsigned IDS_CASSETTE_CHANGE = 32894;
inline constexpr unsigned IDS_INSUFFICIENT_MEDIA = 32895;
inline constexpr unsigned IDS_IMAGESETTER_DISABLED = 32896;
inline constexpr unsigned IDS_UNKNOWN_IMAGE_TYPE = 32897;
inline constexpr unsigned IDS_UNABLE_TO_OPEN_PAGE = 32898;
inline constexpr unsigned IDS_ENGINE_NOT_CONFIGURED = 32903;
inline constexpr unsigned IDS_NO_DEVICE = 32907;
inline constexpr unsigned IDS_UNKNOWN_DEVICE = 32908;
inline constexpr unsigned IDS_START_JOB_FAILED = 32910;
inline constexpr unsigned IDS_INVALID_PAGE_DATA = 33130;
inline constexpr unsigned IDS_INVALID_MENU_OPTION = 33164;
// The text of an engine string; "" for another id.
const char* engine_string(unsigned id);

class PluginOutputCmdHandler : public CmdHandler {
public:
    // The engine's name is the plug-in name, "Plugin" when that is empty. Reads the first
    // device's settings from the database.
    PluginOutputCmdHandler(CConfigDBSession* configDB, platform::MessageTarget* owner, const std::string& pluginName);
    // Deletes the reader and the device, unlocks a locked database.
    ~PluginOutputCmdHandler() override;

    const char* GetRuntimeClassName() const override { return "PluginOutputCmdHandler"; }

    // The base's slots.
    int AbortOutput() override { return Abort(); }
    int AbortDevicePage(const std::string& reason) override;
    int DeviceCommand300(void*) override { return 1; }
    int DeviceCommand301(void*) override { return 1; }
    int DeviceCommand302(void*) override { return 1; }
    int DeviceCommand368(void*) override { return 1; }
    int DeviceCommand363(void*) override { return 1; }
    int OutputPage(OutputPageRecord* record) override;
    int EndPage(int retryAllowed) override;
    int GetJobStatusEx(JobStatusRecord* record) override;
    int GetNextMessage(NextMessageRecord* record) override;
    int GetImageProgress(ImageProgressRecord* record) override;
    int SetJob(const JobStartRecord* record) override { return StartJob(record); }
    int ClearJob(int status, const char* text) override { return EndJob(status, text); }
    int OnEndJob() override { return OnDeviceJobEnded(); }
    // lParam of 385: a std::vector<std::string> that receives the item texts.
    int GetMenuOptions(void* items) override { return GetMenu(static_cast<std::vector<std::string>*>(items)); }
    int RunMenuCommand(int index) override { return DoMenuOption(index); }
    // The engine takes its settings from the configuration database, not the registry.
    void LoadSettings() override {}
    int Reset() override;
    int IsReady() override { return 1; }
    bool IsAbortPending() const override { return m_abortWait.joinable(); }

    // The engine's own operations.
    using CmdHandler::Abort;  // the command's Abort(record) beside the engine's
    // The operator's abort: the device is asked to abort the page without a wait for it;
    // NOTIFY_ABORT_ENDED follows when it did.
    int Abort();
    // The device's abort of the page it still outputs, waited for; hurried (the shell
    // closing), the device does not wait for its recorder to finish the abort.
    int AbortPage(bool hurry = false);
    int StartJob(const JobStartRecord* record);
    int EndJob(int status, const char* text);
    int OnDeviceJobEnded();
    int GetMenu(std::vector<std::string>* items);
    int DoMenuOption(int index);
    void LoadDeviceSettings();

    CConfigDBSession* GetSession() const { return m_pConfigDB; }
    harness::CAPluginDevice* GetDevice() const { return m_pDevice; }
    int IsJobActive() const { return m_bJobActive; }
    int IsImaging() const { return m_bBusy; }
    int IsAborted() const { return m_bAbortRequested; }
    int IsCancelled() const { return m_bCancelRequested; }
    uint32_t GetErrorCode() const { return m_nErrorCode; }
    const std::string& GetErrorText() const { return m_strErrorText; }
    const std::string& GetJobDevice() const { return m_strDevice; }
    const std::string& GetJobSetup() const { return m_strSetup; }
    int GetImageIndex() const { return m_nImageIndex; }
    bool HasDatabaseLocked() const { return m_pLockedDB != nullptr; }
    // The settings the plug-in received with the last page.
    const harness::CAPluginParams& GetPageParams() const { return m_params; }

protected:
    int StartPage();
    bool OpenReader(int fileType);
    bool IsSoftStatus(uint32_t code) const;
    // WM_SHELL_REQUEST 340 with the disable flag set and no reason.
    void DisableOutput();
    // WM_SHELL_REQUEST 341: whether the main frame has output disabled.
    bool IsOutputDisabled();
    void DeleteDevice();
    void DeleteReader();
    void UnlockDatabase();
    void PostOutputDone();
    void SetEngineError(uint32_t code, unsigned textId);
    // The job header through the plug-in's dictionary into m_params, which the reader's
    // page record then points at.
    void MergeJobHeader();
    // A page start the device refused: the table of device codes; the answer.
    uint32_t FailPageStart();
    bool IsOwnDevicePlugin() const;
    std::string StatusText(uint32_t code);

    CConfigDBSession* m_pConfigDB;
    CShellConfigDB* m_pLockedDB = nullptr;
    harness::CAPluginDevice* m_pDevice = nullptr;
    harness::CAPageFile* m_pReader = nullptr;
    harness::CAPluginParams m_params;
    int32_t m_bJobActive = 0;
    int32_t m_nFileType = 0;
    // The job name given to the reader (the base's m_strJobName is the page name the
    // job log prints).
    std::string m_strReaderJobName;
    int32_t m_nPageNumber = 0;
    std::string m_strColorName;
    std::string m_strDevice;
    std::string m_strSetup;
    std::string m_strMenuDevice;
    std::vector<plugin::PluginMenuOptionQuery> m_menu;

    // The page being output.
    std::string m_strPagePath;
    int m_nSetupNumber = 0;
    std::unique_ptr<Page> m_pPageCopy;
    bool m_bRemotePage = false;  // the page carries a remote job's token
    int m_nImageIndex = 0;

private:
    class PageEndWatch;
    // Arms the imaging record the device's end of the page puts in place: for the page's
    // last image only, as the copy it completes, written whole now so that the end takes
    // one rename.
    void ArmImagedRecord();
    // Before the page's first image reaches the device: the page whose mark is to say that
    // its film has begun, once a band of it went to the recorder.
    void ArmFilmBegun();
    // On the output thread, as the device reports lines passed to the recorder, of the
    // image's `imageHeight`.
    void OnDeviceProgress(int32_t linesImaged, int32_t imageHeight);
    void OnDevicePageEnd(uint16_t status);
    // Waits for the device's abort that Abort left running, and takes its outcome as a
    // waited abort would have: every call that reads or replaces the page's state comes
    // here first.
    void EndAbortWait();
    // Before the device's abort: false when the device has no page to abort (waited for up
    // to a second while no abort is asked yet), else what the page waited for.
    bool PrepareAbort(std::string& waitedFor);
    // The device's answer to its abort, taken on the frame's thread.
    void TakeAbort(int aborted, const std::string& waitedFor);
    std::unique_ptr<PageEndWatch> m_pEndWatch;
    std::mutex m_armedLock;
    StagedReplacement m_armed;
    std::string m_strArmedPath;
    std::string m_strFilmBegunPath;  // empty when no mark waits for the first band
    uint32_t m_nFilmBegunId = 0;
    std::string m_strFilmHeldPath;  // empty when no mark waits for the page's last line
    uint32_t m_nFilmHeldId = 0;
    // The operator's abort of a page the device still outputs: its plug-in may take up to
    // its abort bound to end the page, which the frame's window must not wait for.
    std::thread m_abortWait;
    int m_nAbortWaitResult = 0;       // the device's answer, read after the join
    std::string m_strAbortWaitedFor;  // what the page waited for when the abort began
};

using EngineHandlerFactory = std::function<std::unique_ptr<CmdHandler>(
    CConfigDBSession* session, platform::MessageTarget* owner, const std::string& pluginName)>;

// The engine handler for a "Plugin" engine.
std::unique_ptr<CmdHandler> CreatePluginOutputCmdHandler(CConfigDBSession* session, platform::MessageTarget* owner,
                                                         const std::string& pluginName);
// Replaces the factory for the whole process (an empty one restores the real handler);
// returns the one it replaced.
EngineHandlerFactory SetPluginOutputCmdHandlerFactory(EngineHandlerFactory factory);

}  // namespace vq::shell
