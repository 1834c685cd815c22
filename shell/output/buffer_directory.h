// The page buffer directory: one folder tree holding a folder per queue (Imaging shares
// Active's) and the Misc, Rotate and Error work folders. CBufferDirectory derives the
// folders from the configured directory and the captions, makes them, binds the queues to
// them and fills the queues from their list files and folders. What belongs to the output
// monitor (making pages, filing them, its messages and its start-up question) it asks of
// a BufferDirectoryHost.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/message_target.h"
#include "shell/output/file_ops.h"
#include "shell/output/output_dlg.h"
#include "shell/output/page.h"
#include "shell/output/page_queue_list.h"
#include "shell/output/page_record.h"

namespace vq::shell {

// Captions of the three work folders, by resource id.
inline constexpr unsigned IDS_FOLDER_MISC = 59172;
inline constexpr unsigned IDS_FOLDER_ROTATE = 32883;
inline constexpr unsigned IDS_FOLDER_ERROR = 33065;
inline constexpr unsigned IDS_DEFAULT_BUFFER_DIRECTORY = 32881;  // ".\PageBuff\"

// The text of a work-folder caption or of the default directory; "" for another id.
const char* buffer_string(unsigned id);

// A queue's or work folder's sub-folder name from its caption: the text up to the first
// tab, carriage return or line feed, without '&' and blanks, with a trailing slash.
std::string QueueFolderName(const std::string& caption);

// A configured page buffer folder (or monitored folder) as this platform's absolute path
// with a trailing slash: the default ".\PageBuff\" lies under the data root, like the
// main frame's; another relative path under the current directory.
std::string ResolveBufferFolder(const std::string& design);

// The configured page buffer directory as written: "Shell.cfg"'s BufferQueueDirectory when
// the file loads, else the registry value; ".\PageBuff\" when neither gives one.
std::string ReadBufferQueueDirectory(const char* configPath = "Shell.cfg");

// The free bytes for an unprivileged writer on the folder's file system; 0 when the query fails.
uint64_t GetFreeDiskSpace(const std::string& folder);

// Whether a fax page file's compression is one the output road takes.
bool IsAcceptedFaxCompression(int compression);
// A fax page file whose compression the output road does not take: it belongs in Misc.
bool BelongsInMisc(const Page& page);
// The same for a file no page could be made of: its fax header names a compression the
// page readers do not know either.
bool FaxFileBelongsInMisc(const std::string& path);
// Moves the file into the Misc folder, keeping its name unless one of that name is there
// already; whether it moved.
bool MoveFileToMisc(const std::string& path, const std::string& misc);

struct BufferCaptions {
    std::array<std::string, 5> queues;  // by queue index
    std::string misc;
    std::string rotate;
    std::string error;
    // The captions of the shell's string table.
    static BufferCaptions Default();
};

struct BufferFolders {
    std::string root;
    std::string active;  // also the Imaging queue's
    std::string held;
    std::string completed;
    std::string archive;
    std::string misc;
    std::string rotate;
    std::string error;
};

// The folders under `root` (absolute, with its trailing slash).
BufferFolders DeriveBufferFolders(const std::string& root, const BufferCaptions& captions);

class BufferDirectoryHost {
public:
    virtual ~BufferDirectoryHost() = default;
    virtual void ShowMessage(const std::string& text) = 0;
    // A ready page for the file with the record's settings, or null.
    virtual Page* CreatePage(const std::string& fileName, const std::string& folder, const PageRecord& record) = 0;
    // Files the page at the end of the queue without rewriting its list; the host owns the
    // page from then on (a refused page is destroyed): whether it was filed.
    virtual bool AppendPage(int queueIndex, Page* page) = 0;
    virtual void SetQueueNotify(int queueIndex, bool on) = 0;
    // The queue was loaded: publish it and rewrite its list file.
    virtual void QueueLoaded(int queueIndex) = 0;
    // The queue was reordered: rewrite its list file and publish it.
    virtual void SaveQueueList(int queueIndex) = 0;
    // Whether the monitor's window exists (the start-up question and counts need it).
    virtual bool HasWindow() = 0;
    // Asked with the Active count after loading, in RIP mode with output enabled (the host
    // decides both); an answer No switches output off. Whether output stays on.
    virtual bool ConfirmActivePages(int activeCount) = 0;
    // A line for the monitor's log.
    virtual void Log(const std::string& line) = 0;
};

class CBufferDirectory {
public:
    // `queues` by queue index; `owner` receives the queues' notifications.
    CBufferDirectory(const std::array<CPageQueueList*, 5>& queues, BufferDirectoryHost& host,
                     platform::MessageTarget* owner, BufferCaptions captions = BufferCaptions::Default());

    // Makes the tree under the configured directory (as written), binds and loads the
    // queues; the folders it derived. The Rotate folder becomes the process's rotation folder.
    BufferFolders Open(const std::string& configured);
    // Pages for the records, at the end of the queue; whether at least one was added.
    bool LoadQueuePages(CPageRecordArray& records, int queueIndex);
    // Orders the queue's pages from `start` by file time; rewrites the list when that moved any.
    void TidyQueue(int queueIndex, int start);

    const BufferFolders& GetFolders() const { return m_folders; }

private:
    void LoadNewRecords(int queueIndex, const std::string& skipName);
    // The lines of the lists of `folders` whose files are not in their own folder: a kill
    // between a move's rename and its target's list (or between a rotated page's filing and
    // its queue's list) leaves the page's copies, copies done and settings only there.
    void ReadStrayListings(const std::vector<std::string>& folders);
    // An unlisted file's record takes the facts of the line another list keeps for it (same
    // id, same name, or that name with the "!N" of a move onto a taken name); each line once.
    void TakeStrayListing(PageRecord& record);
    // The copies of moves that no note names: each goes where its page has a file of its
    // own, else is kept as the page's file, and the log says where.
    void SettleLonelyCopies(const std::vector<LonelyCopy>& copies);
    // Says that the move of the page whose file stays at `from` to `to` was undone, naming the
    // page as its queue shows it.
    void TellUndoneMove(const std::string& from, const std::string& to);
    // The plain caption of the queue or buffer folder that holds `path`; else its folder.
    std::string CaptionOfFolderOf(const std::string& path) const;

    std::array<CPageQueueList*, 5> m_queues;
    BufferDirectoryHost& m_host;
    platform::MessageTarget* m_owner;
    BufferCaptions m_captions;
    BufferFolders m_folders;
    // By lower-cased file name.
    std::unordered_map<std::string, std::vector<PageRecord>> m_strays;
};

}  // namespace vq::shell
