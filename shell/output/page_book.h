// The page book: one SQLite database in the page buffer folder (".PageBook", WAL, full sync)
// holding a row per page whose facts must outlive a kill: the page file it is bound to (its
// full path as its queue lists it) and the page's id, and its marks (page_marks.h). A row is
// keyed by the identity the page file's header carries (platform/page_identity.h); a file
// that carries none, or is not yet where its row says, gives its row a key of its own. Each
// change is one transaction whose commit is one synced write of the book's log, the durable
// step a kill or a power cut is put between.
//
// Several processes may open one book: writers wait for one another. The first open in a
// folder reads the marks files an earlier build left beside the page files of the folder and
// of its sub-folders into the book, in one transaction, and removes them; none is written
// since. The book's files are hidden: no folder scan or intake takes them for a page.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/output/page_marks.h"

struct sqlite3;

namespace vq::shell {

inline constexpr const char* PAGE_BOOK_FILE_NAME = ".PageBook";

// The book's own files: the database, its log and its index of shared memory.
bool IsPageBookFile(const char* name);

// A page's row: where its file is, its id and its marks.
struct PageRow {
    std::string key;
    std::string path;
    uint32_t id = 0;
    PageMarks marks;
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
    // any row under that id in its folder; empty marks remove it. One transaction.
    bool Put(const std::string& pagePath, const PageMarks& marks, std::string* error = nullptr);
    // Removes the row of the page file at `pagePath` under the id `id`; another file's row
    // under that id stays. One transaction.
    bool Remove(const std::string& pagePath, uint32_t id, std::string* error = nullptr);
    // Removes the row of key `key`.
    bool RemoveKey(const std::string& key, std::string* error = nullptr);

private:
    PageBook(std::string folder, sqlite3* db);
    bool ImportMarksFiles(std::string* error);
    // Runs `body` in one write transaction; false, with `error`, when it did not commit.
    template <class Body>
    bool Change(Body&& body, std::string* error);

    std::string folder_;
    sqlite3* db_;
    long pid_;
    std::mutex lock_;
};

}  // namespace vq::shell
