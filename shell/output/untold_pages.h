// Pages whose clients were never told they stored: a shell stopped between giving a page
// its name in the page buffer and writing "Stored" to its client's connection leaves the
// page's row in the page book untold (shell/base/page_book.h). The client, not told, sends
// the job again; filmed as well, the page would waste a plate. So at the next start each
// untold page, not yet imaged, goes to the end of the Held queue, where the operator finds
// it, with a log line saying why. A page whose file carries an identity is the one its row
// is keyed by, whatever its name, id, queue or folder. A page whose file carries none
// (stored by an earlier version) is the one an untold row knowing no identity names when its
// name is the row's and its file is the one the row names (or was turned from it) and is the
// row's page: by the id the intake gave it, else by the staged file's node, as two pages of
// one client session may be staged under one name. A row read in from an earlier version's
// note that names only the file takes any page of that file; one that names no file takes
// the page of its name whose file was written after it: an earlier page of that name was told.
#pragma once

#include <functional>
#include <string>

#include "shell/output/page.h"
#include "shell/output/page_queue_list.h"

namespace vq::shell {

struct UntoldPagesHost {
    // A ready page of the file, or null; asked only of a file a note names.
    std::function<Page*(const std::string& name, const std::string& folder)> createPage;
    // Files the page at the end of the Held queue, its mark saying `why` before it moves, and
    // `line` in the log once Held is found to take it, before the page moves. A refusal
    // leaves the page with the caller and the line unsaid: the reason, never empty; empty
    // when held.
    std::function<std::string(Page* page, UntoldMark why, const std::string& line)> fileHeld;
    // Pages were taken out of the queue: its list is to be written.
    std::function<void(CPageQueueList& queue)> queueChanged;
    // In the log file when it returns: the line is read before the change it explains.
    std::function<void(const std::string& line)> log;
    // A page found in Held (moved there by the operator, or by a start killed before its row
    // was told) carries `why` in its mark from now on, as a page a start holds does; false
    // when the mark could not be written: the row stays untold for the next start.
    std::function<bool(Page& page, UntoldMark why)> markHeld;
};

// Where a start looks for the pages of the notes.
struct UntoldPlaces {
    CPageQueueList& active;
    CPageQueueList& held;
    CPageQueueList& save;
    CPageQueueList& completed;
    std::string rotateFolder;
    std::string errorFolder;
};

// Run after the queues are loaded and before the Rotate folder's recovery and the folders'
// first scan: looks in Active, Save, the Rotate folder, the Error folder and the page buffer
// folder, reading the names and identities in the page files' headers, and holds each page
// the book of `bufferFolder` has untold; one already in Held is said to be there and given
// its reason, which keeps what its client may have read (its row's word or the reason it
// carries, whichever says the client may have read its line). A page the Held queue refuses
// stays untold and out of the queues, unlisted in the Active folder, so that it is not
// imaged and the next start holds it; its line says so, and only that. The rows of the
// others are told; one whose page was filmed (its row says so, or the page is in
// Completed) is named in the log first, whatever became of the page. The number of pages
// held.
int HoldUntoldPages(const std::string& bufferFolder, const UntoldPlaces& places, const UntoldPagesHost& host);

// The page is to take the id `newId` as it enters a queue: its untold row in the book of
// `bufferFolder`, if it has one, learns the id and the name the page's file takes with it,
// before either changes.
void FollowUntoldPage(const std::string& bufferFolder, const Page& page, uint32_t newId);

}  // namespace vq::shell
