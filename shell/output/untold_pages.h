// Pages whose clients were never told they stored: a shell stopped between giving a page
// its name in the page buffer and writing "Stored" to its client's connection leaves a note
// naming it (shell/base/untold_note.h). The client, not told, sends the job again; filmed as
// well, the page would waste a plate. So at the next start each page a note names, not yet
// imaged, goes to the end of the Held queue, where the operator finds it, with a log line
// saying why. A page whose file carries an identity is the one noted by that alone, whatever
// its name, id, queue or folder. A page whose file carries none (stored by an earlier
// version) is the one a note knowing no identity names when its name is the note's and its
// file is the one the note names (or was turned from it) and is the noted page's: by the id
// the intake gave it, else by the staged file's node, as two pages of one client session may
// be staged under one name. A note of an earlier version that names only the file takes any
// page of that file; one that names no file takes the page of its name whose file was
// written after it: an earlier page of that name was told.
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
    // A page found in Held (moved there by the operator, or by a start killed before its note
    // went) carries `why` in its mark from now on, as a page a start holds does; false when
    // the mark could not be written: the note stays for the next start.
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
// folder, where the notes are, reading the names and identities in the page files' headers,
// and holds each page a note names; one already in Held is said to be there and given its
// reason, which keeps what its client may have read (the note's word or the reason it
// carries, whichever says the client may have read its line). A page the Held queue refuses
// keeps its note and stays out of the queues, unlisted in the Active folder, so that it is
// not imaged and the next start holds it; its line says so, and only that. A note that cannot be read is said and kept. The notes of the others go; one whose
// page was filmed (its note says so, or the page is in Completed) is named in the log
// first, whatever became of the page. The number of pages held.
int HoldUntoldPages(const std::string& bufferFolder, const UntoldPlaces& places, const UntoldPagesHost& host);

// The page is to take the id `newId` as it enters a queue: its note in `bufferFolder`, if it
// has one, learns the id and the name the page's file takes with it, before either changes.
void FollowUntoldPage(const std::string& bufferFolder, const Page& page, uint32_t newId);

}  // namespace vq::shell
