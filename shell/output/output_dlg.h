// COutputDlg: the output monitor as the main frame uses it. The frame constructs it with
// itself as owner, gives it the device session and the buffered device, calls Create
// (which, not the constructor, makes the window and the monitor's threads), hands it
// notifications and requests (HandleCommand), moves pages through its queues with the
// page operations below, and finally destroys the window and deletes the object.
//
// This class is the monitor's whole face toward the frame; the monitor itself fills in
// every operation. Until it does, the base answers as a monitor without pages would.
#pragma once

#include <cstdint>
#include <string>

#include "platform/message_target.h"
#include "shell/app/shell_messages.h"
#include "shell/output/page.h"

namespace vq::harness {
class CAPluginDevice;
}

namespace vq::shell {

class CConfigDBSession;

// Queue indexes of the requests that name a queue.
enum OutputQueueIndex : int {
    QUEUE_ACTIVE = 0,
    QUEUE_COMPLETED = 1,
    QUEUE_IMAGING = 2,
    QUEUE_HELD = 3,
    QUEUE_ARCHIVE = 4,
    QUEUE_COUNT = 5,
};

// Delete modes of completed pages.
inline constexpr int DELETE_MODE_ALWAYS = 2;

// What FinishPage answers for a page the frame decides on itself.
inline constexpr int FINISH_PAGE_SHELL_DECIDES = 3;

// The queue parameters AddFileToQueue takes.
struct QueueParameters {
    std::string deviceName;
    std::string psetName;
    int overrideJob = 0;
    int fileNameAsJobName = 0;
    uint32_t options = 0;
    int copies = 1;
    std::string stitchCommand;
    std::string stitchSettings;
};

class COutputDlg {
public:
    explicit COutputDlg(platform::MessageTarget* ownerFrame);
    COutputDlg(const COutputDlg&) = delete;
    COutputDlg& operator=(const COutputDlg&) = delete;
    virtual ~COutputDlg();

    // Makes the modeless window and the monitor's threads; false when it could not.
    virtual bool Create();
    // Ends the window and with it the monitor's threads.
    virtual void DestroyWindow();
    virtual void SetConfigDB(CConfigDBSession* session);
    // Nonzero when the monitor took the notification or request.
    virtual uint32_t HandleCommand(uint32_t message, uintptr_t code, intptr_t record);
    // WM_CONFIG_CHANGED to the monitor's window; nonzero when the mask was its own.
    virtual int OnConfigChanged(uintptr_t mask);

    // A new copy of the first Active page whose file exists, or null; the caller deletes it.
    virtual Page* GetNextActivePage();
    // 1 when the page is now the only page of the Imaging queue.
    virtual int StartImagingPage(uint32_t pageId);
    // Moves the page being imaged into the queue of that identity (on top of Active,
    // else at the end), with the text as its note when the flag is set.
    virtual void ReturnImagingPage(int queueIdentity, int noteFlag, const std::string& text);
    // FINISH_PAGE_SHELL_DECIDES, or the remote job's decision (0, 1 or 2).
    virtual int FinishPage(uint32_t pageId);
    virtual int IsNewJob(uint32_t pageId, uint32_t jobNumber, const std::string& remoteJobId);
    virtual int IsLastPageOfJob(uint32_t pageId);
    virtual void CountImagingCopy();
    virtual void RemovePage(uint32_t pageId);
    virtual std::string GetPageName(uint32_t pageId);
    virtual int IsRemotePage(uint32_t pageId);
    virtual int IsRemoteMode();
    virtual void SetPageJobStatus(uint32_t pageId, int status, const std::string& text);
    // Completes the page's remote job on its activity token.
    virtual void SetRemoteJobComplete(uint32_t pageId, int code);
    virtual void UpdateMoveButtons();
    virtual int GetDeleteMode();
    // A copy of the first page of the Imaging queue, read under its lock; null when empty.
    virtual Page* CloneImagingPage();

    // Text replies of the network commands; `length` holds the reply's capacity on entry
    // and the length written on return.
    virtual int GetJobDetails(char* reply, uint32_t& length, uint32_t pageId);
    virtual int GetPageIDs(char* reply, uint32_t& length, const char* key, int queueIndex, int startIndex);
    virtual void ConfigureQueue();
    // Puts an image file into the Active queue; 0 on failure.
    virtual int AddFileToQueue(const std::string& path, const QueueParameters& parameters, int reserved);

    platform::MessageTarget* GetOwnerFrame() const { return m_pOwnerFrame; }
    CConfigDBSession* GetConfigDB() const { return m_pConfigDB; }

    // The frame's buffered device, through which the monitor drives the page store.
    harness::CAPluginDevice* m_pBufferedDevice = nullptr;

protected:
    platform::MessageTarget* m_pOwnerFrame;
    CConfigDBSession* m_pConfigDB = nullptr;
};

}  // namespace vq::shell
