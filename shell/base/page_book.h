// The page book: one SQLite database in the page buffer folder (".PageBook", WAL, full sync)
// holding a row per page whose facts must outlive a kill: the page file it is bound to (its
// full path as its queue lists it) and the page's id, its marks (shell/output/page_marks.h)
// and what its client was told (the untold state below). A row is keyed by the identity the
// page file's header carries (platform/page_identity.h); a file that carries none, or is not
// yet where its row says, gives its row a key of its own. Each change is one transaction
// whose commit is one synced write of the book's log, the durable step a kill or a power cut
// is put between.
//
// Several processes may open one book: writers wait for one another. The first open in a
// folder reads the marks files an earlier build left beside the page files of the folder and
// of its sub-folders, and the untold notes (".untold.*") it left in the folder, into the book,
// in one transaction, and removes them; none is written since. The book's files are hidden:
// no folder scan or intake takes them for a page.
//
// The book keeps room of its own on its disk: a file of real blocks beside it, given back to
// the disk when a commit (or the open) finds no room, the commit then made once more, and
// taken up again from what the disk has left after it; made whole again once the disk has
// room. A page's film and what its client was told are written while the disk is full for
// the rest; what the room does not cover either is refused as before.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/base/untold_note.h"

struct sqlite3;

namespace vq::shell {

inline constexpr const char* PAGE_BOOK_FILE_NAME = ".PageBook";
// The room the book keeps of its own, beside it.
inline constexpr const char* PAGE_BOOK_ROOM_NAME = ".PageBook-room";
inline constexpr uint64_t PAGE_BOOK_ROOM_BYTES = 2 * 1024 * 1024;

enum class FilmMark {
    kNone,
    // Its imaging was about to start: the shell wrote this before the page could reach
    // the recorder, so whether its film began is not known.
    kMayBeOnFilm,
    // A band of it had gone to the recorder: imaged again, it is a second film, perhaps
    // of a whole one.
    kFilmBegun,
    // Filmed whole, but no folder would file it: not to be imaged again by a start.
    kOnFilm,
};

// Why a start held the page: its client may not know it was stored.
enum class UntoldMark {
    kNone,
    // The shell ended before the line telling the client was written.
    kNotTold,
    // The shell ended as that line was written: the client may have read it.
    kMayNotHaveRead,
};

struct PageMarks {
    FilmMark film = FilmMark::kNone;
    UntoldMark untold = UntoldMark::kNone;
    uint32_t id = 0;  // the page's, to find it again beside a file moved without its marks
    // On film and in Active: the operator released it to be filmed again, so a start leaves
    // it there rather than file it.
    bool released = false;
    // A start has said its film facts in the log where it waits out of Active: later starts
    // say them again only once they grew.
    bool said = false;
    // Its film begun was cut short as the shell gave the page back (an abort, a cancel, a
    // close), not by the shell's end: what a start says of it.
    bool cut = false;
    // The recorder of this imaging held every line of the page (written by the plug-in's
    // side beside "film begun"): given back unfilmed, its film may be whole. Each imaging
    // starts without it.
    bool held = false;

    bool Empty() const { return film == FilmMark::kNone && untold == UntoldMark::kNone; }
    bool operator==(const PageMarks&) const = default;
};

// The book's own files: the database, its log, its index of shared memory and its room.
bool IsPageBookFile(const char* name);

// A page's row: where its file is, its id and its marks.
struct PageRow {
    std::string key;
    std::string path;
    uint32_t id = 0;
    PageMarks marks;
    // The identity of the page it is of, where it knows one: a row of an earlier build, or of
    // a file that carries none, does not.
    std::string identity;
};

class PageBook {
public:
    ~PageBook();
    PageBook(const PageBook&) = delete;
    PageBook& operator=(const PageBook&) = delete;

    // The book of the page buffer folder `folder`, opened (made when there is none) and kept
    // for the pages below it; null, with `error`, when it cannot be opened.
    static std::shared_ptr<PageBook> Open(const std::string& folder, std::string* error = nullptr);
    // The book of the page file at `pagePath`: the open book of the nearest folder above it,
    // else that of its folder's parent (a queue folder's page buffer folder), opened.
    static std::shared_ptr<PageBook> Of(const std::string& pagePath, std::string* error = nullptr);

    const std::string& Folder() const { return folder_; }
    // Whether this process opened it: a forked child opens its own.
    bool OpenedHere() const;
    std::string FilePath() const;

    // The row of the page file at `pagePath` under the id `id`, if the book has one.
    std::optional<PageRow> Find(const std::string& pagePath, uint32_t id);
    // The rows of the page files of `folder`.
    std::vector<PageRow> RowsIn(const std::string& folder);

    // Puts `marks` into the row of the page file at `pagePath` under `marks.id`, replacing
    // any row under that id in its folder; empty marks remove it. The row knows its page by
    // `identity`, else by the identity that file carries (a move writes the row of the place
    // it goes before the file is there). One transaction.
    bool Put(const std::string& pagePath, const PageMarks& marks, std::string* error = nullptr,
             const std::string& identity = {});
    // Removes the row of the page file at `pagePath` under the id `id`; another file's row
    // under that id stays. One transaction.
    bool Remove(const std::string& pagePath, uint32_t id, std::string* error = nullptr);
    // Removes the row of key `key`.
    bool RemoveKey(const std::string& key, std::string* error = nullptr);

    // A row for the page being stored, its client not told, whose file takes the name
    // `untold.lastFile` in the book's folder: its key, or empty when it could not be written.
    // One transaction.
    std::string WriteUntold(UntoldPage untold, std::string* error = nullptr);
    // The line telling the client of the row `key` is being written. One transaction.
    bool MarkTelling(const std::string& key);
    // The client of the row `key` was told: its untold state goes, and the row with it when
    // it keeps no marks. One transaction.
    bool Told(const std::string& key);
    // A telling or told the book could not write (a full disk, its own room used up) is still
    // owed: the line has gone to the client all the same. It is written by the book's next
    // commit in this process, so that a start after it does not take a told page for an
    // untold one.
    // The rows of pages whose clients were not told.
    std::vector<UntoldPage> UntoldPages();
    // Where the page file at `pagePath` is first known by its identity: a hand copy of a page's
    // file (its identity's row names another existing file carrying it, or its untold page was
    // taken out of this folder from another node) is given an identity of its own, its page's
    // row left as it was; a file whose identity no row has, at the name and folder an untold
    // row names (its staged file, where the row knows its node), is given the row's identity
    // back. The line saying which, empty when the file stays as it is.
    std::string SettleIdentity(const std::string& pagePath);
    // The same for each file of `pagePaths`, the rows read once: a line for each, in order, and
    // into `identities` the identity each file carries after it (empty: none).
    std::vector<std::string> SettleIdentities(const std::vector<std::string>& pagePaths,
                                              std::vector<std::string>* identities = nullptr);
    // In one transaction: the first row of an untold page that `change` takes for its own
    // (returning true) keeps what `change` made of its facts. Whether one was taken.
    bool ChangeUntold(const std::function<bool(UntoldPage&)>& change);

private:
    // The room of the book's own (PAGE_BOOK_ROOM_NAME), shared by every process of the book:
    // what one knows of it is only when to look again.
    class Room {
    public:
        explicit Room(std::string path) : path_(std::move(path)) {}
        // Made whole where the disk has room for it; nothing is asked of the disk while it is
        // known whole.
        void Keep();
        // Given back to the disk; whether it held any.
        bool GiveBack();
        // After what it was given back for: what the disk has left of it, taken up again.
        void TakeUpLeft();

    private:
        std::string path_;
        bool whole_ = false;
    };

    PageBook(std::string folder, sqlite3* db);
    bool Import(std::string* error);
    // Runs `body` in one write transaction; false, with `error`, when it did not commit. A
    // commit the disk has no room for is made again, once, in the book's own room.
    template <class Body>
    bool Change(Body&& body, std::string* error);
    // One try of Change: whether it committed, and else whether the disk had no room.
    template <class Body>
    bool TryChange(Body& body, std::string* fault, bool* noRoom);
    // Writes the told state `told` (being told, told) of the row `key`, or owes it.
    bool Tell(const std::string& key, int told);
    // An identity no row has.
    std::string FreshIdentity();
    void Owe(const std::string& key, int told);
    void ForgetOwed(const std::string& key);
    void PayOwedTelling();

    std::string folder_;
    sqlite3* db_;
    long pid_;
    std::mutex lock_;
    // Under `lock_`, as every commit.
    Room room_;
    // Under `lock_`: rows whose told state (being told, told) is owed, in the order owed.
    std::vector<std::pair<std::string, int>> owedTelling_;
};

// The book of the page buffer folder `folder` learns of its untold pages, each in one
// transaction; whether a row has it.
// The intake gives the page of the file at `path` (in `folder`) the id `id`: the row of that
// page (by its identity, else by its file's name and node) takes it beside any it took at an
// earlier try.
bool NoteUntoldPageId(const std::string& folder, const std::string& path, uint32_t id);
// The page `page` of id `id` is to take the id `newId` and its file the name `newFile`: the
// row that holds that page by its id learns both.
bool NoteUntoldPageRenumber(const std::string& folder, const std::string& page, uint32_t id, uint32_t newId,
                            const std::string& newFile);
// A copy of the page of identity `identity` is on film, its others not yet.
bool NoteUntoldCopyFilmed(const std::string& folder, const std::string& identity);
// The page of identity `identity`, whose file is `file` in its queue, is on film: its row
// learns that name, so that a start names it as its queue lists it.
bool NoteUntoldPageFilmed(const std::string& folder, const std::string& identity, const std::string& file = {});

inline constexpr const char* MARKS_SUFFIX = ".marks";

// Where an earlier build kept the marks of the page of id `id` whose file is `pagePath`: a
// name of the file's folder and the id, which tells two places apart.
std::string PageMarksPath(const std::string& pagePath, uint32_t id);
// An earlier build's marks file, or a leftover of one's killed write: no page.
bool IsPageMarksFile(const char* name);

// Marks found in a folder: the page file they name (in that folder), where they are kept
// (PageMarksPath), their row in the book (or their file, of an earlier build) and what they say.
struct MarksFile {
    std::string path;
    std::string fileName;
    PageMarks marks;
    std::string key;
    std::string identity;  // the page's, where its row knows it
};
// Every marks file an earlier build left in `folder` (those named after their page file
// too), each with its file's path; the leftovers of killed writes are removed. Read once,
// by the book as it opens.
std::vector<MarksFile> ReadMarksFilesOfEarlierBuild(const std::string& folder);

}  // namespace vq::shell
