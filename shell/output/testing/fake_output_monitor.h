// A stand-in output monitor for tests of the main frame: five queues of real pages (page
// files on disk), the replies to REQ_QUEUE_IDENT and REQ_GET_DISABLE_OUTPUT, the page
// operations the frame uses, and a record of every call in order.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/output/output_dlg.h"

namespace vq::shell::test {

class FakeOutputMonitor : public COutputDlg {
public:
    struct QueueInfo {
        int identity;  // the queue's configured index
        int kind;      // its number: 1 Active, 2 Held, 3 Imaging, 4 Completed, 5 Archive
        const char* caption;
        int status;    // the status a page takes in the queue
    };
    static const QueueInfo kQueues[QUEUE_COUNT];

    explicit FakeOutputMonitor(platform::MessageTarget* ownerFrame = nullptr);
    ~FakeOutputMonitor() override;

    // A page of the file folder/fileName (read as the page buffer reads it) at the end of
    // the queue; the page, or null when the queue index is bad.
    Page* AddPage(int queueIndex, const std::string& folder, const std::string& fileName, uint32_t id,
                  const std::string& device = "", const std::string& setup = "", int placeInJob = -1);
    std::vector<uint32_t> GetQueueIds(int queueIndex) const;
    // The queued page with the id and its queue; null when no queue holds it.
    const Page* PageOf(uint32_t pageId, int* queueIndex = nullptr);
    // Every file of the folder, in name order, at the end of the Active queue with the
    // next free ids, for the device (a page file naming its own keeps it); the number of
    // pages added.
    int LoadActiveFolder(const std::string& folder, const std::string& device = "");
    // The copies the page wants; CountImagingCopy counts the copies done.
    void SetCopies(uint32_t pageId, int copies);
    // The page's copies done; -1 when no queue holds it.
    int GetCopiesDone(uint32_t pageId);
    // FinishPage's answer for the page (instead of 3).
    void ScriptFinishPage(uint32_t pageId, int decision);
    // The calls so far, as "Name(arguments)", and forgets them.
    std::vector<std::string> TakeCalls();

    int m_bDisableOutput = 0;
    int m_nDeleteMode = 0;
    int m_bRemoteMode = 0;
    bool m_bCreated = false;

    bool Create() override;
    void DestroyWindow() override;
    uint32_t HandleCommand(uint32_t message, uintptr_t code, intptr_t record) override;
    int OnConfigChanged(uintptr_t mask) override;
    Page* GetNextActivePage() override;
    int StartImagingPage(uint32_t pageId) override;
    int ReturnImagingPage(int queueIdentity, int noteFlag, const std::string& text) override;
    int FinishPage(uint32_t pageId) override;
    int IsNewJob(uint32_t pageId, uint32_t jobNumber, const std::string& remoteJobId) override;
    int IsLastPageOfJob(uint32_t pageId) override;
    void CountImagingCopy() override;
    int RemovePage(uint32_t pageId) override;
    std::string GetPageName(uint32_t pageId) override;
    int IsRemotePage(uint32_t pageId) override;
    int IsRemoteMode() override;
    void SetPageJobStatus(uint32_t pageId, int status, const std::string& text) override;
    void SetRemoteJobComplete(uint32_t pageId, int code) override;
    void UpdateMoveButtons() override;
    int GetDeleteMode() override;
    Page* CloneImagingPage() override;
    int GetJobDetails(char* reply, uint32_t& length, uint32_t pageId) override;
    int GetPageIDs(char* reply, uint32_t& length, const char* key, int queueIndex, int startIndex) override;
    void ConfigureQueue() override;
    int AddFileToQueue(const std::string& path, const QueueParameters& parameters, int reserved) override;

private:
    using PageList = std::vector<std::unique_ptr<Page>>;

    void Note(const std::string& call);
    // The page with the id and where it is; null when no queue holds it.
    Page* Find(uint32_t pageId, int* queueIndex = nullptr, size_t* position = nullptr);
    std::unique_ptr<Page> Take(uint32_t pageId, int* queueIndex = nullptr, size_t* position = nullptr);
    void Insert(int queueIndex, std::unique_ptr<Page> page, bool atHead);
    int QueueIndexOfIdentity(int identity) const;

    mutable std::recursive_mutex m_lock;
    PageList m_queues[QUEUE_COUNT];
    std::map<uint32_t, int> m_finishDecisions;
    std::vector<std::string> m_calls;
};

}  // namespace vq::shell::test
