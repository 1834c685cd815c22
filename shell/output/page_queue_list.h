// CPageQueueList: one queue of the page buffer (Active, Completed, Imaging, Held,
// Archive): the ordered pages it owns, its folder and its list file "Queue.Lst", which
// keeps the order and each page's data across restarts. Files found in the folder that
// the queue does not hold wait as records for the owner, who makes pages of them.
//
// Every change is announced to the owner with a posted WM_QUEUE_CHANGED (never sent, so a
// worker holding the lock never waits for the user-interface thread); one 377 per burst
// of changes until the owner calls Refresh. The list box that shows the queue is reached
// through QueueListBox and is touched only on the thread that made the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/message_target.h"
#include "platform/sync.h"
#include "shell/base/shell_messages.h"
#include "shell/netsvc/shell_requests.h"
#include "shell/output/page.h"
#include "shell/output/page_record.h"

namespace vq::shell {

// One entry of CPageQueueList::GetPageInfos, handed to remote clients as it stands: the
// entry of their queue pages request and of the queue objects' item lists, its name the
// display name cut to 53 characters, CR and LF as blanks.
using PageInfoEntry = QueuePageEntry;

inline constexpr size_t PAGE_INFO_NAME_MAX = 53;

// What a queue asks of the list box that mirrors it (the queue view implements it).
class QueueListBox {
public:
    virtual ~QueueListBox() = default;
    // The data attached to the selected items, in list order (null for an item without).
    virtual std::vector<const Page*> SelectedItemData() const = 0;
    // Brings the items in line with the pages (a display name and the page per item),
    // keeping a view scrolled to the end there; true when an item changed.
    virtual bool Mirror(const std::vector<Page*>& pages) = 0;
    virtual void ClearSelection() = 0;
};

class CPageQueueList {
public:
    // The owner's message; the codes go in the low word of wParam, the list in lParam.
    static constexpr uint32_t WM_QUEUE_CHANGED = shell::WM_QUEUE_CHANGED;
    static constexpr uintptr_t QUEUE_PAGES_CHANGED = shell::QUEUE_ITEMS_CHANGED;
    static constexpr uintptr_t QUEUE_LOADED = shell::QUEUE_CONTENTS_CHANGED;
    static constexpr uintptr_t QUEUE_RECORDS_WAITING = 0x10000;

    using PagePredicate = bool (*)(const Page& page, void* context);

    CPageQueueList();
    CPageQueueList(const CPageQueueList&) = delete;
    CPageQueueList& operator=(const CPageQueueList&) = delete;
    ~CPageQueueList();

    void Init(int queueIndex, int queueNumber, unsigned captionId, int pageStatus, int countControl,
              bool persistent);
    // Binds the queue to its folder and owner and loads it.
    void SetFolder(const std::string& folder, platform::MessageTarget* owner);
    // Null stops the notifications.
    void SetOwner(platform::MessageTarget* owner);
    // The list box that shows this queue (null: none); set on the owner thread. A list box
    // set is announced as a change, so the owner's refresh fills it.
    void SetListBox(QueueListBox* listBox);

    // The position, or -1 when refused (the caller still owns the page then).
    int InsertPage(int position, Page* page, int status = -1, const char* note = nullptr);
    // The page taken out (the caller owns it), or null.
    Page* RemoveAt(int index);
    Page* RemoveById(uint32_t id, int* index = nullptr);
    // Deletes the page objects; their files stay.
    void RemoveAll();
    Page* ClonePageAt(int index);
    Page* CloneById(uint32_t id);
    // No lock: the caller holds it (Lock/Unlock).
    Page* GetItem(int index) const;
    std::string GetFileNameAt(int index);
    int GetCount();
    uint64_t GetTotalBytes();

    // Ids of the pages from `start` on, at most `max`, into `out`; `count` the number given.
    void GetIds(uint32_t* out, int& count, int max, int start);
    // Entries for the pages from `start` on, at most `max`; a null `buffer` is allocated
    // (new[]) for every page of the queue and the caller deletes it.
    void GetPageInfos(int start, PageInfoEntry*& buffer, int& count, int max);
    // Ids of the selected items' pages in list order (0 for an item without a page, and
    // for every item when called off the owner thread).
    void GetSelectedIds(std::vector<uint32_t>& out);
    void GetSelectedPaths(std::vector<std::string>& out, bool outputPaths);
    // Deselects every item (on the owner thread only).
    void ClearSelection();
    void CollectIds(std::vector<uint32_t>& out, PagePredicate predicate, void* context);
    // Whether a page of the queue has that id.
    bool HoldsId(uint32_t id);
    // A page of that file name is queued whatever its id (`id` is then set to 0);
    // otherwise a nonzero id is looked up.
    bool ContainsFile(uint32_t& id, const std::string& fileName);

    // Writes the list file whole (`extraFirstPage`'s line first when given); false when it
    // could not be replaced (the old file then stays), with the file and the reason in
    // `error` when given.
    bool SaveList(const Page* extraFirstPage = nullptr, std::string* error = nullptr);
    // 1 when the list file was read, 0 when it could not be. A list file that exists but
    // cannot be read leaves its file and the reason for TakeListError.
    int ReadList(CPageRecordArray& records);
    // Why the last read of the list file failed, once; empty when it did not.
    std::string TakeListError();
    void ScanFolder(CPageRecordArray& records);
    void Load(bool readList);
    bool TakeNewRecords(CPageRecordArray& out);
    bool SortByFileTime(int start);
    bool Refresh();
    // A listed page's shown text changed where it stands (its marks): announced as a change,
    // so that the view shows it. The caller holds the lock.
    void NoteShownChange() { NoteChange(); }

    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }

    int GetQueueIndex() const { return m_nQueueIndex; }
    int GetQueueNumber() const { return m_nQueueNumber; }
    const std::string& GetCaption() const { return m_strCaption; }
    // The caption as lines name the queue: without its accelerator's mark.
    std::string GetPlainCaption() const;
    std::string GetFolder();
    int GetPageStatus() const { return m_nPageStatus; }
    int GetCountControl() const { return m_nCountControl; }
    bool IsPersistent() const { return m_bPersistent != 0; }
    std::string GetListPath();

    // The listed records followed by the scanned ones the list does not name, oldest first.
    static void MergeRecords(CPageRecordArray& listed, CPageRecordArray& scanned);

private:
    void RemoveMissingPages(const CPageRecordArray& records);
    void DropQueuedRecords(CPageRecordArray& records);
    void IndexPage(Page* page);
    void UnindexPage(Page* page);
    int PositionOf(const Page* page) const;
    Page* FindById(uint32_t id) const;
    void NoteChange();
    void Post(uintptr_t code);
    bool InFolder(const Page& page) const;

    std::vector<Page*> m_pages;
    std::unordered_multimap<std::string, Page*> m_nameIndex;
    std::unordered_multimap<uint32_t, Page*> m_idIndex;
    int32_t m_nQueueIndex = 0;
    int32_t m_nQueueNumber = 0;
    std::string m_strCaption;
    std::string m_strFolder;
    int32_t m_nPageStatus = 0;
    int32_t m_nCountControl = 0;
    uint64_t m_nTotalBytes = 0;
    int32_t m_bPersistent = 0;
    platform::Event m_stopEvent{false, false};
    platform::CriticalSection m_lock;
    int32_t m_bChangePending = 0;
    int32_t m_bNotify = 1;
    CPageRecordArray m_newRecords;
    std::string m_strListError;
    std::thread::id m_nOwnerThread;
    platform::MessageTarget* m_hOwner = nullptr;
    QueueListBox* m_pListBox = nullptr;
};

}  // namespace vq::shell
