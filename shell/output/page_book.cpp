#include "shell/output/page_book.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "platform/debug_output.h"
#include "platform/folder_flush.h"
#include "platform/page_identity.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

constexpr int kApplicationId = 0x56515042;  // "VQPB" in the file header
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 30000;

std::string WithoutSlash(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string FolderOf(const std::string& pagePath)
{
    return WithoutSlash(fs::path(pagePath).parent_path().string());
}

std::string FileOf(const std::string& pagePath)
{
    return fs::path(pagePath).filename().string();
}

std::string RowPath(const std::string& pagePath)
{
    return (fs::path(FolderOf(pagePath)) / FileOf(pagePath)).string();
}

// A statement run to its end, or the fault that stopped it.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK)
            Fail();
    }
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int i, const std::string& text)
    {
        if (s_ && sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            Fail();
        return *this;
    }
    Statement& Bind(int i, int64_t value)
    {
        if (s_ && sqlite3_bind_int64(s_, i, value) != SQLITE_OK)
            Fail();
        return *this;
    }
    bool Row()
    {
        if (!s_ || !fault_.empty())
            return false;
        const int rc = sqlite3_step(s_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            Fail();
        return rc == SQLITE_ROW;
    }
    bool Run()
    {
        while (Row()) {
        }
        return fault_.empty();
    }
    std::string Text(int column)
    {
        const unsigned char* p = sqlite3_column_text(s_, column);
        return p ? reinterpret_cast<const char*>(p) : "";
    }
    int64_t Integer(int column) { return sqlite3_column_int64(s_, column); }
    const std::string& Fault() const { return fault_; }

private:
    void Fail()
    {
        if (fault_.empty())
            fault_ = sqlite3_errmsg(db_);
    }
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
    std::string fault_;
};

bool Exec(sqlite3* db, const char* sql, std::string* fault)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (fault)
        *fault = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

int64_t Pragma(sqlite3* db, const char* sql)
{
    Statement s(db, sql);
    return s.Row() ? s.Integer(0) : 0;
}

PageRow ReadRow(Statement& s)
{
    PageRow row;
    row.key = s.Text(0);
    row.path = s.Text(1);
    row.id = static_cast<uint32_t>(s.Integer(2));
    row.marks.id = row.id;
    row.marks.film = static_cast<FilmMark>(s.Integer(3));
    row.marks.untold = static_cast<UntoldMark>(s.Integer(4));
    row.marks.released = s.Integer(5) != 0;
    row.marks.said = s.Integer(6) != 0;
    row.marks.cut = s.Integer(7) != 0;
    row.marks.held = s.Integer(8) != 0;
    return row;
}

// The open books, by folder, each with a descriptor of the file it was opened on, which keeps
// that file's inode from being taken by another while it is known; never destroyed, as books
// may be used while statics are torn down.
struct OpenBook {
    std::shared_ptr<PageBook> book;
    int fd = -1;
};
std::mutex& BooksLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}
std::map<std::string, OpenBook>& Books()
{
    static auto* books = new std::map<std::string, OpenBook>;
    return *books;
}

// Whether the book at `folder` is still the file this process opened: a folder removed and
// made again (as tests do) is a new book, and a forked child's connection is its parent's.
bool StillOpen(const std::string& folder, const OpenBook& open)
{
    struct stat opened {};
    struct stat named {};
    return open.book->OpenedHere() && ::fstat(open.fd, &opened) == 0 && opened.st_nlink > 0 &&
           ::stat((fs::path(folder) / PAGE_BOOK_FILE_NAME).c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

// Keeps `book` as the open book of `folder`. A descriptor of the file a book was opened on is
// closed only here, where that file is gone: a close drops the process's locks on its file.
void Keep(const std::string& folder, std::shared_ptr<PageBook> book, const std::string& path)
{
    OpenBook& open = Books()[folder];
    if (open.book && open.book->OpenedHere() && open.fd >= 0)
        ::close(open.fd);
    open.book = std::move(book);
    open.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

bool IsPageBookFile(const char* name)
{
    const size_t length = std::strlen(PAGE_BOOK_FILE_NAME);
    return std::strncmp(name, PAGE_BOOK_FILE_NAME, length) == 0 &&
           (name[length] == '\0' || std::strcmp(name + length, "-wal") == 0 ||
            std::strcmp(name + length, "-shm") == 0 || std::strcmp(name + length, "-journal") == 0);
}

PageBook::PageBook(std::string folder, sqlite3* db) : folder_(std::move(folder)), db_(db), pid_(::getpid()) {}

PageBook::~PageBook()
{
    // A forked child leaves its parent's connection alone: closing it could checkpoint.
    if (::getpid() == pid_)
        sqlite3_close_v2(db_);
}

bool PageBook::OpenedHere() const
{
    return ::getpid() == pid_;
}

std::string PageBook::FilePath() const
{
    return (fs::path(folder_) / PAGE_BOOK_FILE_NAME).string();
}

std::shared_ptr<PageBook> PageBook::Open(const std::string& folder, std::string* error)
{
    const std::string key = WithoutSlash(folder);
    std::lock_guard guard(BooksLock());
    if (const auto open = Books().find(key); open != Books().end() && StillOpen(key, open->second))
        return open->second.book;
    const std::string path = (fs::path(key) / PAGE_BOOK_FILE_NAME).string();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        if (error)
            *error = path + ": " + (db ? sqlite3_errmsg(db) : "cannot be opened");
        sqlite3_close_v2(db);
        return nullptr;
    }
    std::shared_ptr<PageBook> book(new PageBook(key, db));
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    std::string fault;
    // Every commit reaches the disk before it returns: each is a fact a start relies on.
    bool opened = Exec(db, "PRAGMA journal_mode=WAL", &fault) && Exec(db, "PRAGMA synchronous=FULL", &fault);
    if (opened && Pragma(db, "PRAGMA application_id") != kApplicationId) {
        // Two processes may meet a new book at once: the first to write makes the table.
        opened = book->Change(
            [&](sqlite3* d, std::string* f) {
                if (Pragma(d, "PRAGMA application_id") == kApplicationId)
                    return true;
                return Exec(d,
                            "CREATE TABLE pages(key TEXT PRIMARY KEY, path TEXT NOT NULL, folder TEXT NOT NULL,"
                            " id INTEGER NOT NULL, film INTEGER NOT NULL, untold INTEGER NOT NULL,"
                            " released INTEGER NOT NULL, said INTEGER NOT NULL, cut INTEGER NOT NULL,"
                            " held INTEGER NOT NULL);"
                            "CREATE INDEX pages_place ON pages(folder, id);"
                            "CREATE TABLE book(imported INTEGER NOT NULL);"
                            "INSERT INTO book VALUES(0);",
                            f) &&
                       Exec(d, ("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str(), f) &&
                       Exec(d, ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(), f);
            },
            &fault);
    }
    if (opened && Pragma(db, "PRAGMA user_version") > kSchemaVersion) {
        fault = "written by a newer version";
        opened = false;
    }
    if (opened)
        opened = book->ImportMarksFiles(&fault);
    if (!opened) {
        if (error)
            *error = path + ": " + fault;
        return nullptr;
    }
    Keep(key, book, path);
    return book;
}

std::shared_ptr<PageBook> PageBook::Of(const std::string& pagePath, std::string* error)
{
    const std::string folder = FolderOf(pagePath);
    {
        std::lock_guard guard(BooksLock());
        std::shared_ptr<PageBook> nearest;
        for (auto& [where, open] : Books()) {
            const bool above = folder == where || (folder.starts_with(where) && folder[where.size()] == '/') ||
                               where == "/";
            if (above && (!nearest || where.size() > nearest->Folder().size()) && StillOpen(where, open))
                nearest = open.book;
        }
        if (nearest)
            return nearest;
    }
    return Open(WithoutSlash(fs::path(folder).parent_path().string()), error);
}

template <class Body>
bool PageBook::Change(Body&& body, std::string* error)
{
    std::string fault;
    // Taken for writing at once: a reader turned writer could meet another's commit.
    if (!Exec(db_, "BEGIN IMMEDIATE", &fault)) {
        if (error)
            *error = fault;
        return false;
    }
    if (body(db_, &fault) && Exec(db_, "COMMIT", &fault)) {
        // The log's flush is inside the commit: a kill there leaves the change to the next
        // opener's recovery. The folder's flush after it is the step a kill can follow once
        // every reader has the change, and keeps the name of a log the commit made.
        platform::flush_folder(folder_);
        return true;
    }
    Exec(db_, "ROLLBACK", nullptr);
    if (error)
        *error = fault;
    return false;
}

bool PageBook::ImportMarksFiles(std::string* error)
{
    {
        Statement imported(db_, "SELECT imported FROM book");
        if (imported.Row() && imported.Integer(0) != 0)
            return true;
    }
    std::vector<std::string> folders{folder_};
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_directory(kind) && !it->path().filename().string().starts_with('.'))
            folders.push_back(it->path().string());
    }
    std::vector<MarksFile> found;
    for (const std::string& folder : folders)
        for (MarksFile& file : ReadMarksFilesOfEarlierBuild(folder))
            found.push_back(std::move(file));
    bool first = true;
    const bool done = Change(
        [&](sqlite3* db, std::string* fault) {
            // Another process opening the book at once may have read them in first.
            Statement imported(db, "SELECT imported FROM book");
            if (imported.Row() && imported.Integer(0) != 0) {
                first = false;
                return true;
            }
            for (const MarksFile& file : found) {
                const std::string page = (fs::path(file.path).parent_path() / file.fileName).string();
                PageMarks marks = file.marks;
                if (marks.Empty())
                    continue;
                Statement put(db, "INSERT OR REPLACE INTO pages VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
                std::string key = platform::read_page_identity(page);
                Statement taken(db, "SELECT 1 FROM pages WHERE key = ?1");
                if (key.empty() || taken.Bind(1, key).Row())
                    key = "~" + platform::draw_page_identity();
                put.Bind(1, key).Bind(2, RowPath(page)).Bind(3, FolderOf(page)).Bind(4, int64_t{marks.id});
                put.Bind(5, static_cast<int64_t>(marks.film)).Bind(6, static_cast<int64_t>(marks.untold));
                put.Bind(7, int64_t{marks.released}).Bind(8, int64_t{marks.said}).Bind(9, int64_t{marks.cut});
                put.Bind(10, int64_t{marks.held});
                if (!put.Run()) {
                    *fault = put.Fault();
                    return false;
                }
            }
            return Exec(db, "UPDATE book SET imported = 1", fault);
        },
        error);
    if (!done || !first)
        return done;
    // Read into the book: from now on nothing reads or writes them.
    for (const MarksFile& file : found)
        fs::remove(file.path, ec);
    return true;
}

std::optional<PageRow> PageBook::Find(const std::string& pagePath, uint32_t id)
{
    std::lock_guard guard(lock_);
    Statement s(db_, "SELECT key, path, id, film, untold, released, said, cut, held FROM pages"
                     " WHERE folder = ?1 AND id = ?2 AND path = ?3");
    s.Bind(1, FolderOf(pagePath)).Bind(2, int64_t{id}).Bind(3, RowPath(pagePath));
    if (!s.Row())
        return std::nullopt;
    return ReadRow(s);
}

std::vector<PageRow> PageBook::RowsIn(const std::string& folder)
{
    std::lock_guard guard(lock_);
    std::vector<PageRow> rows;
    Statement s(db_, "SELECT key, path, id, film, untold, released, said, cut, held FROM pages WHERE folder = ?1");
    s.Bind(1, WithoutSlash(folder));
    while (s.Row())
        rows.push_back(ReadRow(s));
    return rows;
}

bool PageBook::Put(const std::string& pagePath, const PageMarks& marks, std::string* error)
{
    if (marks.Empty())
        return Remove(pagePath, marks.id, error);
    const std::string identity = platform::read_page_identity(pagePath);
    std::lock_guard guard(lock_);
    return Change(
        [&](sqlite3* db, std::string* fault) {
            // What stood under this id in the folder is replaced, as one page's marks.
            Statement drop(db, marks.id != 0 ? "DELETE FROM pages WHERE folder = ?1 AND id = ?2"
                                             : "DELETE FROM pages WHERE folder = ?1 AND id = ?2 AND path = ?3");
            drop.Bind(1, FolderOf(pagePath)).Bind(2, int64_t{marks.id});
            if (marks.id == 0)
                drop.Bind(3, RowPath(pagePath));
            if (!drop.Run()) {
                *fault = drop.Fault();
                return false;
            }
            // Keyed by the identity its file carries, unless another row has it: the page's
            // row where it was, while its file moves.
            std::string key = identity;
            Statement taken(db, "SELECT 1 FROM pages WHERE key = ?1");
            if (key.empty() || taken.Bind(1, key).Row())
                key = "~" + platform::draw_page_identity();
            Statement put(db, "INSERT INTO pages VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
            put.Bind(1, key).Bind(2, RowPath(pagePath)).Bind(3, FolderOf(pagePath)).Bind(4, int64_t{marks.id});
            put.Bind(5, static_cast<int64_t>(marks.film)).Bind(6, static_cast<int64_t>(marks.untold));
            put.Bind(7, int64_t{marks.released}).Bind(8, int64_t{marks.said}).Bind(9, int64_t{marks.cut});
            put.Bind(10, int64_t{marks.held});
            if (!put.Run()) {
                *fault = put.Fault();
                return false;
            }
            return true;
        },
        error);
}

bool PageBook::Remove(const std::string& pagePath, uint32_t id, std::string* error)
{
    std::lock_guard guard(lock_);
    {
        // Another file's row under this id stays: a start gives it to its page.
        Statement other(db_, "SELECT 1 FROM pages WHERE folder = ?1 AND id = ?2 AND path <> ?3");
        if (other.Bind(1, FolderOf(pagePath)).Bind(2, int64_t{id}).Bind(3, RowPath(pagePath)).Row())
            return true;
        Statement own(db_, "SELECT 1 FROM pages WHERE folder = ?1 AND id = ?2 AND path = ?3");
        if (!own.Bind(1, FolderOf(pagePath)).Bind(2, int64_t{id}).Bind(3, RowPath(pagePath)).Row())
            return true;
    }
    return Change(
        [&](sqlite3* db, std::string* fault) {
            Statement drop(db, "DELETE FROM pages WHERE folder = ?1 AND id = ?2 AND path = ?3");
            drop.Bind(1, FolderOf(pagePath)).Bind(2, int64_t{id}).Bind(3, RowPath(pagePath));
            if (!drop.Run())
                *fault = drop.Fault();
            return fault->empty();
        },
        error);
}

bool PageBook::RemoveKey(const std::string& key, std::string* error)
{
    std::lock_guard guard(lock_);
    return Change(
        [&](sqlite3* db, std::string* fault) {
            Statement drop(db, "DELETE FROM pages WHERE key = ?1");
            if (!drop.Bind(1, key).Run())
                *fault = drop.Fault();
            return fault->empty();
        },
        error);
}

}  // namespace vq::shell
