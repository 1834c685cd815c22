#include "shell/base/page_book.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/debug_output.h"
#include "platform/folder_flush.h"
#include "platform/page_identity.h"
#include "shell/base/atomic_file.h"
#include "shell/base/untold_note.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

constexpr int kApplicationId = 0x56515042;  // "VQPB" in the file header
// 2: a page's row keeps what its client was told.
constexpr int kSchemaVersion = 2;
// What the book has read in of an earlier build's records: its marks files, then its untold
// notes as well.
constexpr int kImportedMarks = 1;
constexpr int kImportedNotes = 2;
// A row's untold state.
constexpr int kTold = 0;
constexpr int kUntold = 1;
constexpr int kTelling = 2;

constexpr const char* kMarksColumns = "key, path, folder, id, film, untold, released, said, cut, held";
constexpr const char* kUntoldColumns =
    "name, files, last_file, node_device, node_inode, ids, identity, told, filmed, copy_filmed, written";
constexpr const char* kUntoldTable =
    "name TEXT NOT NULL DEFAULT '', files TEXT NOT NULL DEFAULT '', last_file TEXT NOT NULL DEFAULT '',"
    " node_device INTEGER NOT NULL DEFAULT 0, node_inode INTEGER NOT NULL DEFAULT 0, ids TEXT NOT NULL DEFAULT '',"
    " identity TEXT NOT NULL DEFAULT '', told INTEGER NOT NULL DEFAULT 0, filmed INTEGER NOT NULL DEFAULT 0,"
    " copy_filmed INTEGER NOT NULL DEFAULT 0, written INTEGER NOT NULL DEFAULT 0";

constexpr int kBusyTimeoutMs = 30000;

// A row's columns as ReadRow takes them. A key of its own ("~") is no identity: the page's
// is the one the row keeps, if any.
constexpr const char* kRowColumns = "key, path, id, film, untold, released, said, cut, held,"
                                    " CASE WHEN substr(key, 1, 1) = '~' THEN identity ELSE key END";

constexpr const char* kMarkMay = "film may";
constexpr const char* kMarkBegun = "film begun";
constexpr const char* kMarkHeld = "film held";
constexpr const char* kMarkOnFilm = "on film";
constexpr const char* kMarkReleased = "released";
constexpr const char* kMarkSaid = "said";
constexpr const char* kMarkCut = "film cut";
constexpr const char* kMarkUntold = "untold";
constexpr const char* kMarkMayNotHaveRead = "untold maybe read";
constexpr const char* kMarkId = "id ";
constexpr const char* kMarkFile = "file ";

bool NameEndsWith(const std::string& text, const char* end)
{
    const size_t length = std::strlen(end);
    return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

// What a marks file says, with the page file it names; false when it cannot be read.
bool ReadMarksFile(const fs::path& path, std::string& fileName, PageMarks& marks)
{
    std::string text;
    if (read_whole_file(path, 4096, text) != ReadResult::kRead)
        return false;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (line == kMarkOnFilm)
            marks.film = FilmMark::kOnFilm;
        else if (line == kMarkReleased)
            marks.released = true;
        else if (line == kMarkSaid)
            marks.said = true;
        else if (line == kMarkCut)
            marks.cut = true;
        else if (line == kMarkHeld)
            marks.held = true;
        else if (line == kMarkBegun && marks.film < FilmMark::kFilmBegun)
            marks.film = FilmMark::kFilmBegun;
        else if (line == kMarkMay && marks.film == FilmMark::kNone)
            marks.film = FilmMark::kMayBeOnFilm;
        else if (line == kMarkUntold)
            marks.untold = UntoldMark::kNotTold;
        else if (line == kMarkMayNotHaveRead)
            marks.untold = UntoldMark::kMayNotHaveRead;
        else if (line.starts_with(kMarkId))
            marks.id = static_cast<uint32_t>(std::strtoul(line.c_str() + std::strlen(kMarkId), nullptr, 16));
        else if (line.starts_with(kMarkFile))
            fileName = line.substr(std::strlen(kMarkFile));
    }
    return true;
}

// The page file an earlier version's marks file (".NAME.marks", with no file line) was
// named after.
std::string PageFileOfOldMarks(const std::string& name)
{
    const size_t suffix = std::strlen(MARKS_SUFFIX);
    if (name.size() <= suffix + 1 || name[0] != '.' || !NameEndsWith(name, MARKS_SUFFIX))
        return {};
    return name.substr(1, name.size() - suffix - 1);
}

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

// Whether the last call on `db` failed for want of room on its disk: a write the disk refused,
// or the index of shared memory that could not grow (its write keeps no errno).
bool LackOfRoom(sqlite3* db)
{
    const int code = sqlite3_extended_errcode(db);
    if ((code & 0xff) == SQLITE_FULL || code == SQLITE_IOERR_SHMSIZE)
        return true;
    const int error = sqlite3_system_errno(db);
    return (code & 0xff) == SQLITE_IOERR && (error == ENOSPC || error == EDQUOT);
}

// The bytes the disk of `folder` has free for anyone; 0 when it cannot be asked.
uint64_t FreeBytes(const std::string& folder, uint64_t* block = nullptr)
{
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0)
        return 0;
    if (block)
        *block = disk.f_frsize ? disk.f_frsize : 4096;
    return static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
}

// The bytes of real blocks the file at `path` holds.
uint64_t HeldBytes(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_blocks) * 512 : 0;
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
    row.identity = s.Text(9);
    return row;
}

std::string Joined(const std::vector<std::string>& files)
{
    std::string text;
    for (const std::string& file : files)
        text += (text.empty() ? "" : "\n") + file;
    return text;
}

std::string IdsText(const std::vector<uint32_t>& ids)
{
    std::string text;
    for (const uint32_t id : ids) {
        char word[16];
        std::snprintf(word, sizeof word, "%s%08x", text.empty() ? "" : " ", id);
        text += word;
    }
    return text;
}

int64_t Nanoseconds(const std::timespec& time)
{
    return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

// The untold columns from `first` on, as kUntoldColumns lists them.
UntoldPage ReadUntold(Statement& s, int first)
{
    UntoldPage untold;
    untold.page = s.Text(first);
    std::istringstream files(s.Text(first + 1));
    for (std::string file; std::getline(files, file);)
        untold.files.push_back(file);
    untold.lastFile = s.Text(first + 2);
    untold.node = {static_cast<uint64_t>(s.Integer(first + 3)), static_cast<uint64_t>(s.Integer(first + 4))};
    std::istringstream ids(s.Text(first + 5));
    for (std::string id; ids >> id;)
        untold.ids.push_back(static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 16)));
    untold.identity = s.Text(first + 6);
    untold.telling = s.Integer(first + 7) == kTelling;
    untold.filmed = s.Integer(first + 8) != 0;
    untold.copyFilmed = s.Integer(first + 9) != 0;
    const int64_t written = s.Integer(first + 10);
    untold.written = {static_cast<std::time_t>(written / 1000000000), static_cast<long>(written % 1000000000)};
    return untold;
}

// Binds the untold columns from `first` on, as kUntoldColumns lists them; `told` as given.
void BindUntold(Statement& s, int first, const UntoldPage& untold, int told)
{
    s.Bind(first, untold.page).Bind(first + 1, Joined(untold.files)).Bind(first + 2, untold.lastFile);
    s.Bind(first + 3, static_cast<int64_t>(untold.node.device)).Bind(first + 4, static_cast<int64_t>(untold.node.inode));
    s.Bind(first + 5, IdsText(untold.ids)).Bind(first + 6, untold.identity).Bind(first + 7, int64_t{told});
    s.Bind(first + 8, int64_t{untold.filmed}).Bind(first + 9, int64_t{untold.copyFilmed});
    s.Bind(first + 10, Nanoseconds(untold.written));
}

// The statement that puts a whole row in: its marks' columns ?1..?10, its untold ?11..?21.
std::string InsertRow(const char* verb)
{
    return std::string(verb) + " INTO pages(" + kMarksColumns + ", " + kUntoldColumns +
           ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)";
}

void BindMarks(Statement& s, const std::string& key, const std::string& pagePath, const PageMarks& marks)
{
    s.Bind(1, key).Bind(2, RowPath(pagePath)).Bind(3, FolderOf(pagePath)).Bind(4, int64_t{marks.id});
    s.Bind(5, static_cast<int64_t>(marks.film)).Bind(6, static_cast<int64_t>(marks.untold));
    s.Bind(7, int64_t{marks.released}).Bind(8, int64_t{marks.said}).Bind(9, int64_t{marks.cut});
    s.Bind(10, int64_t{marks.held});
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
            std::strcmp(name + length, "-shm") == 0 || std::strcmp(name + length, "-journal") == 0 ||
            std::strcmp(name, PAGE_BOOK_ROOM_NAME) == 0);
}

void PageBook::Room::Keep()
{
    if (whole_)
        return;
    const uint64_t held = HeldBytes(path_);
    if (held >= PAGE_BOOK_ROOM_BYTES) {
        whole_ = true;
        return;
    }
    // Never the disk's last bytes: they are the pages' while the book has room of its own.
    if (FreeBytes(fs::path(path_).parent_path().string()) <= PAGE_BOOK_ROOM_BYTES - held)
        return;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Real blocks: a file that only claims its length would give nothing back.
    whole_ = ::posix_fallocate(fd, 0, static_cast<off_t>(PAGE_BOOK_ROOM_BYTES)) == 0;
    ::close(fd);
}

bool PageBook::Room::GiveBack()
{
    whole_ = false;
    return HeldBytes(path_) > 0 && ::truncate(path_.c_str(), 0) == 0;
}

void PageBook::Room::TakeUpLeft()
{
    uint64_t block = 4096;
    const uint64_t free = FreeBytes(fs::path(path_).parent_path().string(), &block);
    uint64_t left = std::min(free + HeldBytes(path_), PAGE_BOOK_ROOM_BYTES) / block * block;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Another writer of the disk may take some of it meanwhile: what is still there is taken.
    while (left > 0 && ::posix_fallocate(fd, 0, static_cast<off_t>(left)) != 0)
        left = left / 2 / block * block;
    ::close(fd);
    whole_ = left >= PAGE_BOOK_ROOM_BYTES;
}

PageBook::PageBook(std::string folder, sqlite3* db)
    : folder_(std::move(folder)), db_(db), pid_(::getpid()),
      room_((fs::path(folder_) / PAGE_BOOK_ROOM_NAME).string())
{
}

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
    auto setUp = [&] {
        return Exec(db, "PRAGMA journal_mode=WAL", &fault) && Exec(db, "PRAGMA synchronous=FULL", &fault);
    };
    bool opened = setUp();
    // Its index of shared memory is made on the first open after the last close: on a full
    // disk, in the book's own room.
    if (!opened && LackOfRoom(db) && book->room_.GiveBack()) {
        fault.clear();
        opened = setUp();
        book->room_.TakeUpLeft();
    }
    if (opened && Pragma(db, "PRAGMA application_id") != kApplicationId) {
        // Two processes may meet a new book at once: the first to write makes the table.
        opened = book->Change(
            [&](sqlite3* d, std::string* f) {
                if (Pragma(d, "PRAGMA application_id") == kApplicationId)
                    return true;
                const std::string tables =
                    std::string("CREATE TABLE pages(key TEXT PRIMARY KEY, path TEXT NOT NULL, folder TEXT NOT NULL,"
                                " id INTEGER NOT NULL, film INTEGER NOT NULL, untold INTEGER NOT NULL,"
                                " released INTEGER NOT NULL, said INTEGER NOT NULL, cut INTEGER NOT NULL,"
                                " held INTEGER NOT NULL, ") +
                    kUntoldTable +
                    ");"
                    "CREATE INDEX pages_place ON pages(folder, id);"
                    "CREATE TABLE book(imported INTEGER NOT NULL);"
                    "INSERT INTO book VALUES(0);";
                return Exec(d, tables.c_str(), f) &&
                       Exec(d, ("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str(), f) &&
                       Exec(d, ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(), f);
            },
            &fault);
    }
    if (opened && Pragma(db, "PRAGMA user_version") < kSchemaVersion) {
        // A book of the build before: its rows take what their clients were told.
        opened = book->Change(
            [&](sqlite3* d, std::string* f) {
                if (Pragma(d, "PRAGMA user_version") >= kSchemaVersion)
                    return true;
                std::string columns;
                std::istringstream table(kUntoldTable);
                for (std::string column; std::getline(table, column, ',');)
                    columns += "ALTER TABLE pages ADD COLUMN " + column + ";";
                return Exec(d, columns.c_str(), f) &&
                       Exec(d, ("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(), f);
            },
            &fault);
    }
    if (opened && Pragma(db, "PRAGMA user_version") > kSchemaVersion) {
        fault = "written by a newer version";
        opened = false;
    }
    if (opened)
        opened = book->Import(&fault);
    if (!opened) {
        if (error)
            *error = path + ": " + fault;
        return nullptr;
    }
    book->room_.Keep();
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
bool PageBook::TryChange(Body& body, std::string* fault, bool* noRoom)
{
    // Taken for writing at once: a reader turned writer could meet another's commit.
    if (!Exec(db_, "BEGIN IMMEDIATE", fault)) {
        *noRoom = LackOfRoom(db_);
        return false;
    }
    if (body(db_, fault) && Exec(db_, "COMMIT", fault))
        return true;
    // Read before the rollback, which answers for itself.
    *noRoom = LackOfRoom(db_);
    Exec(db_, "ROLLBACK", nullptr);
    return false;
}

template <class Body>
bool PageBook::Change(Body&& body, std::string* error)
{
    std::string fault;
    bool noRoom = false;
    bool committed = TryChange(body, &fault, &noRoom);
    const bool roomGiven = !committed && noRoom && room_.GiveBack();
    if (roomGiven) {
        // A full disk may have rolled the transaction back: it is made again whole.
        fault.clear();
        committed = TryChange(body, &fault, &noRoom);
    }
    if (committed) {
        // The log's flush is inside the commit: a kill there leaves the change to the next
        // opener's recovery. The folder's flush after it is the step a kill can follow once
        // every reader has the change, and keeps the name of a log the commit made.
        platform::flush_folder(folder_);
    }
    if (roomGiven)
        room_.TakeUpLeft();
    else if (committed)
        room_.Keep();
    if (!committed) {
        if (error)
            *error = fault;
        return false;
    }
    PayOwedTelling();
    return true;
}

bool PageBook::Import(std::string* error)
{
    int64_t before = 0;
    {
        Statement imported(db_, "SELECT imported FROM book");
        if (imported.Row())
            before = imported.Integer(0);
    }
    if (before >= kImportedNotes)
        return true;
    std::vector<MarksFile> found;
    if (before < kImportedMarks) {
        std::vector<std::string> folders{folder_};
        std::error_code ec;
        for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind;
            if (it->is_directory(kind) && !it->path().filename().string().starts_with('.'))
                folders.push_back(it->path().string());
        }
        for (const std::string& folder : folders)
            for (MarksFile& file : ReadMarksFilesOfEarlierBuild(folder))
                found.push_back(std::move(file));
    }
    // A note that cannot be read is left where it is: it names no page the book could hold.
    std::vector<UntoldNote> notes = ReadUntoldNotes(folder_);
    std::erase_if(notes, [](const UntoldNote& note) {
        if (note.unread.empty())
            return false;
        platform::debug_printf("page book: the untold note %s cannot be read (%s); left\n", note.path.c_str(),
                               note.unread.c_str());
        return true;
    });
    bool first = true;
    const bool done = Change(
        [&](sqlite3* db, std::string* fault) {
            // Another process opening the book at once may have read them in first.
            Statement imported(db, "SELECT imported FROM book");
            if (imported.Row() && imported.Integer(0) != before) {
                first = false;
                return true;
            }
            for (const MarksFile& file : found) {
                const std::string page = (fs::path(file.path).parent_path() / file.fileName).string();
                PageMarks marks = file.marks;
                if (marks.Empty())
                    continue;
                Statement put(db, InsertRow("INSERT OR REPLACE").c_str());
                std::string key = platform::read_page_identity(page);
                Statement taken(db, "SELECT 1 FROM pages WHERE key = ?1");
                if (key.empty() || taken.Bind(1, key).Row())
                    key = "~" + platform::draw_page_identity();
                BindMarks(put, key, page, marks);
                BindUntold(put, 11, UntoldPage{}, kTold);
                if (!put.Run()) {
                    *fault = put.Fault();
                    return false;
                }
            }
            // A note's page takes its facts into the row its identity keys, the one its marks
            // are in when it has them.
            for (const UntoldNote& note : notes) {
                const std::string key = note.identity.empty() ? std::string() : note.identity;
                Statement has(db, "SELECT 1 FROM pages WHERE key = ?1");
                if (!key.empty() && has.Bind(1, key).Row()) {
                    Statement update(db, (std::string("/* untold */ UPDATE pages SET (") + kUntoldColumns +
                                          ") = (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) WHERE key = ?12")
                                             .c_str());
                    BindUntold(update, 1, note, note.telling ? kTelling : kUntold);
                    if (!update.Bind(12, key).Run()) {
                        *fault = update.Fault();
                        return false;
                    }
                    continue;
                }
                Statement put(db, InsertRow("/* untold */ INSERT").c_str());
                BindMarks(put, key.empty() ? "~" + platform::draw_page_identity() : key,
                          (fs::path(folder_) / note.lastFile).string(), PageMarks{});
                BindUntold(put, 11, note, note.telling ? kTelling : kUntold);
                if (!put.Run()) {
                    *fault = put.Fault();
                    return false;
                }
            }
            return Exec(db, ("UPDATE book SET imported = " + std::to_string(kImportedNotes)).c_str(), fault);
        },
        error);
    if (!done || !first)
        return done;
    // Read into the book: from now on nothing reads or writes them.
    std::error_code ec;
    for (const MarksFile& file : found)
        fs::remove(file.path, ec);
    for (const UntoldNote& note : notes)
        fs::remove(note.path, ec);
    return true;
}

std::optional<PageRow> PageBook::Find(const std::string& pagePath, uint32_t id)
{
    std::lock_guard guard(lock_);
    Statement s(db_, (std::string("SELECT ") + kRowColumns +
                      " FROM pages WHERE folder = ?1 AND id = ?2 AND path = ?3")
                         .c_str());
    s.Bind(1, FolderOf(pagePath)).Bind(2, int64_t{id}).Bind(3, RowPath(pagePath));
    if (!s.Row())
        return std::nullopt;
    return ReadRow(s);
}

std::vector<PageRow> PageBook::RowsIn(const std::string& folder)
{
    std::lock_guard guard(lock_);
    std::vector<PageRow> rows;
    // A row that keeps only what its client was told holds no marks.
    Statement s(db_, (std::string("SELECT ") + kRowColumns +
                      " FROM pages WHERE folder = ?1 AND (film <> 0 OR untold <> 0)")
                         .c_str());
    s.Bind(1, WithoutSlash(folder));
    while (s.Row())
        rows.push_back(ReadRow(s));
    return rows;
}

bool PageBook::Put(const std::string& pagePath, const PageMarks& marks, std::string* error,
                   const std::string& pageIdentity)
{
    if (marks.Empty())
        return Remove(pagePath, marks.id, error);
    const std::string identity = platform::read_page_identity(pagePath);
    const std::string& known = pageIdentity.empty() ? identity : pageIdentity;
    std::lock_guard guard(lock_);
    return Change(
        [&](sqlite3* db, std::string* fault) {
            // The page's row by its identity keeps what its client was told as it takes the
            // marks: where the row is this file's, under this id, or holds no marks yet.
            UntoldPage untold;
            int told = kTold;
            if (!identity.empty()) {
                Statement own(db, (std::string("SELECT path, folder, id, film, untold, ") + kUntoldColumns +
                                   " FROM pages WHERE key = ?1")
                                      .c_str());
                if (own.Bind(1, identity).Row() &&
                    (own.Text(0) == RowPath(pagePath) || (own.Integer(3) == 0 && own.Integer(4) == 0) ||
                     (marks.id != 0 && own.Text(1) == FolderOf(pagePath) && own.Integer(2) == marks.id))) {
                    untold = ReadUntold(own, 5);
                    told = static_cast<int>(own.Integer(12));
                    Statement drop(db, "DELETE FROM pages WHERE key = ?1");
                    if (!drop.Bind(1, identity).Run()) {
                        *fault = drop.Fault();
                        return false;
                    }
                }
            }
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
            if (key.empty() || taken.Bind(1, key).Row()) {
                key = "~" + platform::draw_page_identity();
                untold = {};
                told = kTold;
            }
            // A row bound to no file finds its page by id, which is drawn again: its page's
            // identity tells that page from a later one. What an untold page keeps is its own.
            if (told == kTold && !known.empty())
                untold.identity = known;
            Statement put(db, InsertRow("INSERT").c_str());
            BindMarks(put, key, pagePath, marks);
            BindUntold(put, 11, untold, told);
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
            // A row that still keeps what its client was told loses only its marks.
            Statement clear(db, "UPDATE pages SET film = 0, untold = 0, released = 0, said = 0, cut = 0, held = 0"
                                " WHERE folder = ?1 AND id = ?2 AND path = ?3 AND told <> 0");
            clear.Bind(1, FolderOf(pagePath)).Bind(2, int64_t{id}).Bind(3, RowPath(pagePath));
            Statement drop(db, "DELETE FROM pages WHERE folder = ?1 AND id = ?2 AND path = ?3 AND told = 0");
            drop.Bind(1, FolderOf(pagePath)).Bind(2, int64_t{id}).Bind(3, RowPath(pagePath));
            if (!clear.Run())
                *fault = clear.Fault();
            else if (!drop.Run())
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
            Statement clear(db, "UPDATE pages SET film = 0, untold = 0, released = 0, said = 0, cut = 0, held = 0"
                                " WHERE key = ?1 AND told <> 0");
            Statement drop(db, "DELETE FROM pages WHERE key = ?1 AND told = 0");
            if (!clear.Bind(1, key).Run())
                *fault = clear.Fault();
            else if (!drop.Bind(1, key).Run())
                *fault = drop.Fault();
            return fault->empty();
        },
        error);
}

std::string PageBook::WriteUntold(UntoldPage untold, std::string* error)
{
    std::string key;
    // The clock the file system stamps files with: the page's file, written after, is
    // stamped no earlier.
    ::clock_gettime(CLOCK_REALTIME_COARSE, &untold.written);
    if (!untold.lastFile.empty() && !untold.HasFile(untold.lastFile))
        untold.files.insert(untold.files.begin(), untold.lastFile);
    std::lock_guard guard(lock_);
    const bool written = Change(
        [&](sqlite3* db, std::string* fault) {
            key = untold.identity;
            Statement taken(db, "SELECT 1 FROM pages WHERE key = ?1");
            if (key.empty() || taken.Bind(1, key).Row())
                key = "~" + platform::draw_page_identity();
            Statement put(db, InsertRow("/* untold */ INSERT").c_str());
            // A file not known is named by no path but its folder.
            BindMarks(put, key, (fs::path(folder_) / untold.lastFile).string(), PageMarks{});
            BindUntold(put, 11, untold, kUntold);
            if (!put.Run())
                *fault = put.Fault();
            return fault->empty();
        },
        error);
    return written ? key : std::string();
}

namespace {

bool WriteTelling(sqlite3* db, const std::string& key, std::string* fault)
{
    Statement mark(db, "/* untold */ UPDATE pages SET told = ?2 WHERE key = ?1 AND told <> 0");
    if (!mark.Bind(1, key).Bind(2, int64_t{kTelling}).Run())
        *fault = mark.Fault();
    return fault->empty();
}

bool WriteTold(sqlite3* db, const std::string& key, std::string* fault)
{
    Statement drop(db, "/* told */ DELETE FROM pages WHERE key = ?1 AND told <> 0 AND film = 0 AND untold = 0");
    Statement clear(db, "/* told */ UPDATE pages SET told = 0, filmed = 0, copy_filmed = 0 WHERE key = ?1");
    if (!drop.Bind(1, key).Run())
        *fault = drop.Fault();
    else if (!clear.Bind(1, key).Run())
        *fault = clear.Fault();
    return fault->empty();
}

bool WriteTellingState(sqlite3* db, const std::string& key, int told, std::string* fault)
{
    return told == kTold ? WriteTold(db, key, fault) : WriteTelling(db, key, fault);
}

}  // namespace

void PageBook::Owe(const std::string& key, int told)
{
    // The latest word stands: a told owed after its telling replaces it.
    ForgetOwed(key);
    owedTelling_.emplace_back(key, told);
}

void PageBook::ForgetOwed(const std::string& key)
{
    std::erase_if(owedTelling_, [&](const auto& owed) { return owed.first == key; });
}

void PageBook::PayOwedTelling()
{
    if (owedTelling_.empty())
        return;
    std::vector<std::pair<std::string, int>> owed = std::move(owedTelling_);
    owedTelling_.clear();
    const bool paid = Change(
        [&](sqlite3* db, std::string* fault) {
            for (const auto& [key, told] : owed)
                if (!WriteTellingState(db, key, told, fault))
                    return false;
            return true;
        },
        nullptr);
    if (!paid)
        owedTelling_ = std::move(owed);
}

bool PageBook::MarkTelling(const std::string& key) { return Tell(key, kTelling); }

bool PageBook::Told(const std::string& key) { return Tell(key, kTold); }

bool PageBook::Tell(const std::string& key, int told)
{
    std::lock_guard guard(lock_);
    // Its own word first: an owed one paid after it would undo it.
    ForgetOwed(key);
    if (Change([&](sqlite3* db, std::string* fault) { return WriteTellingState(db, key, told, fault); }, nullptr))
        return true;
    Owe(key, told);
    return false;
}

std::vector<UntoldPage> PageBook::UntoldPages()
{
    std::lock_guard guard(lock_);
    std::vector<UntoldPage> pages;
    Statement s(db_, (std::string("SELECT key, ") + kUntoldColumns + " FROM pages WHERE told <> 0 ORDER BY written")
                         .c_str());
    while (s.Row()) {
        pages.push_back(ReadUntold(s, 1));
        pages.back().key = s.Text(0);
    }
    return pages;
}

namespace {

// What a pass over page files needs of the book's rows, read once before it: a start's pass
// reads every queued page's header, and a query or two a file would cost more than the reads.
struct IdentityRow {
    std::string path;
    std::string folder;
    bool untold = false;
    bool hasIds = false;
    FileNode staged;
};
struct NamedUntold {
    std::string key;
    FileNode staged;
    int64_t written = 0;
};

using IdentityRows = std::unordered_map<std::string, IdentityRow>;
using NamedUntoldRows = std::unordered_map<std::string, std::vector<NamedUntold>>;

// SettleIdentity of one file, in the book of the page buffer folder `bookFolder`: its line, and
// the identity the file carries after it.
std::pair<std::string, std::string> SettleIdentityOf(const std::string& pagePath, const std::string& bookFolder,
                                                     const IdentityRows& rows, const NamedUntoldRows& named,
                                                     const std::function<std::string()>& freshIdentity)
{
    const std::string identity = platform::read_page_identity(pagePath);
    struct stat info {};
    // A file that carries none is known by its name, node and ids alone.
    if (identity.empty() || ::stat(pagePath.c_str(), &info) != 0)
        return {{}, identity};
    const FileNode node{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    const std::string path = RowPath(pagePath);
    if (const auto own = rows.find(identity); own != rows.end()) {
        const IdentityRow& row = own->second;
        const std::string& bound = row.path;
        const FileNode other = bound == path ? FileNode{} : NodeOf(bound);
        // The row's own file, or a link to it, is the page. An untold page the intake took out of
        // the page buffer folder (its row given an id) left its row naming the file it was stored
        // as: a file of its identity there that is not that file is a copy of it. In a queue's
        // folder it may be the page itself, moved there from another file system.
        const bool copy = (other.Known() && other != node && platform::read_page_identity(bound) == identity) ||
                          (row.untold && row.hasIds && row.folder == FolderOf(pagePath) &&
                           FolderOf(pagePath) == bookFolder && row.staged.Known() && row.staged != node);
        if (!copy)
            return {{}, identity};
        const std::string fresh = freshIdentity();
        if (!platform::write_page_identity(pagePath, fresh)) {
            platform::debug_printf("page book: %s copies %s, but cannot take an identity of its own\n",
                                   pagePath.c_str(), bound.c_str());
            return {{}, identity};
        }
        return {path + ": a copy of the page of " + bound + "; taken as a page of its own\r\n", fresh};
    }
    const auto rowsNamed = named.find(path);
    if (rowsNamed == named.end())
        return {{}, identity};
    for (const NamedUntold& row : rowsNamed->second) {
        // The row's page is the file it staged, or where it knows no node one written after it:
        // a later page stored under the same name (the client's job sent again once the row's
        // page left the folder) is another node.
        if (row.staged.Known() ? row.staged != node : Nanoseconds(info.st_mtim) < row.written)
            continue;
        if (!platform::write_page_identity(pagePath, row.key)) {
            platform::debug_printf("page book: %s cannot take back the identity of its row\n", pagePath.c_str());
            return {{}, identity};
        }
        return {path + ": its page identity was damaged; known by its name in " + FolderOf(pagePath) + "\r\n",
                row.key};
    }
    return {{}, identity};
}

}  // namespace

std::string PageBook::FreshIdentity()
{
    std::lock_guard guard(lock_);
    std::string fresh;
    do {
        fresh = platform::draw_page_identity();
    } while (Statement(db_, "SELECT 1 FROM pages WHERE key = ?1").Bind(1, fresh).Row());
    return fresh;
}

std::string PageBook::SettleIdentity(const std::string& pagePath)
{
    return SettleIdentities({pagePath}).front();
}

std::vector<std::string> PageBook::SettleIdentities(const std::vector<std::string>& pagePaths,
                                                    std::vector<std::string>* identities)
{
    IdentityRows rows;
    NamedUntoldRows named;
    {
        std::lock_guard guard(lock_);
        Statement all(db_, "SELECT key, path, folder, told, ids, node_device, node_inode FROM pages");
        while (all.Row())
            rows.emplace(all.Text(0),
                         IdentityRow{all.Text(1), all.Text(2), all.Integer(3) != 0, !all.Text(4).empty(),
                                     FileNode{static_cast<uint64_t>(all.Integer(5)),
                                              static_cast<uint64_t>(all.Integer(6))}});
        Statement untold(db_, "SELECT key, path, node_device, node_inode, written FROM pages WHERE told <> 0"
                              " AND filmed = 0 AND identity = key ORDER BY rowid");
        while (untold.Row())
            named[untold.Text(1)].push_back(NamedUntold{
                untold.Text(0),
                FileNode{static_cast<uint64_t>(untold.Integer(2)), static_cast<uint64_t>(untold.Integer(3))},
                untold.Integer(4)});
    }
    std::vector<std::string> lines;
    lines.reserve(pagePaths.size());
    for (const std::string& pagePath : pagePaths) {
        auto [line, identity] = SettleIdentityOf(pagePath, folder_, rows, named, [this] { return FreshIdentity(); });
        lines.push_back(std::move(line));
        if (identities)
            identities->push_back(std::move(identity));
    }
    return lines;
}

bool PageBook::ChangeUntold(const std::function<bool(UntoldPage&)>& change)
{
    // Read first: most pages have no untold row, or one that knows the change already, and
    // nothing is written for them.
    bool taken = false;
    bool differs = false;
    for (UntoldPage page : UntoldPages()) {
        const UntoldPage before = page;
        if (!change(page))
            continue;
        taken = true;
        differs = !(page.files == before.files && page.lastFile == before.lastFile && page.ids == before.ids &&
                    page.filmed == before.filmed && page.copyFilmed == before.copyFilmed);
        break;
    }
    if (!differs)
        return taken;
    std::lock_guard guard(lock_);
    bool changed = false;
    const bool done = Change(
        [&](sqlite3* db, std::string* fault) {
            std::vector<UntoldPage> pages;
            int64_t told = kUntold;
            {
                Statement s(db, (std::string("SELECT key, ") + kUntoldColumns + " FROM pages WHERE told <> 0"
                                                                                 " ORDER BY written")
                                    .c_str());
                while (s.Row()) {
                    pages.push_back(ReadUntold(s, 1));
                    pages.back().key = s.Text(0);
                }
            }
            for (UntoldPage& page : pages) {
                const UntoldPage before = page;
                if (!change(page))
                    continue;
                changed = true;
                if (page.files == before.files && page.lastFile == before.lastFile && page.ids == before.ids &&
                    page.filmed == before.filmed && page.copyFilmed == before.copyFilmed)
                    return true;
                told = page.telling ? kTelling : kUntold;
                Statement update(db, (std::string("/* untold */ UPDATE pages SET (") + kUntoldColumns +
                                      ") = (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) WHERE key = ?12")
                                         .c_str());
                BindUntold(update, 1, page, static_cast<int>(told));
                if (!update.Bind(12, page.key).Run()) {
                    *fault = update.Fault();
                    return false;
                }
                return true;
            }
            return true;
        },
        nullptr);
    return done && changed;
}

namespace {

std::shared_ptr<PageBook> BookOf(const std::string& folder)
{
    return folder.empty() ? nullptr : PageBook::Open(folder);
}

}  // namespace

bool NoteUntoldPageId(const std::string& folder, const std::string& path, uint32_t id)
{
    const FileNode node = NodeOf(path);
    const std::shared_ptr<PageBook> book = BookOf(folder);
    if (!book || !node.Known() || id == 0)
        return false;
    const std::string file = fs::path(path).filename().string();
    const std::string identity = platform::read_page_identity(path);
    // Taken again after its move was refused, the file is offered under the id it had: the
    // row learns an id once. Even a row that knows its page's identity keeps its ids, for a
    // turned page's file carries none.
    return book->ChangeUntold([&](UntoldPage& page) {
        if (!(page.node == node && page.HasFile(file)) && (identity.empty() || page.identity != identity))
            return false;
        if (!page.HasId(id))
            page.ids.push_back(id);
        return true;
    });
}

bool NoteUntoldPageRenumber(const std::string& folder, const std::string& page, uint32_t id, uint32_t newId,
                            const std::string& newFile)
{
    const std::shared_ptr<PageBook> book = BookOf(folder);
    if (!book || id == 0 || newId == 0)
        return false;
    return book->ChangeUntold([&](UntoldPage& untold) {
        if (untold.page != page || !untold.HasId(id))
            return false;
        if (!untold.HasId(newId))
            untold.ids.push_back(newId);
        if (!newFile.empty() && !untold.HasFile(newFile)) {
            untold.files.push_back(newFile);
            untold.lastFile = newFile;
        }
        return true;
    });
}

namespace {

// The untold row of the page of identity `identity`, in the book of `folder`, learns what
// `change` makes of it; whether there is one.
bool ChangeUntoldOf(const std::string& folder, const std::string& identity,
                    const std::function<void(UntoldPage&)>& change)
{
    const std::shared_ptr<PageBook> book = BookOf(folder);
    if (!book || identity.empty())
        return false;
    return book->ChangeUntold([&](UntoldPage& page) {
        if (page.identity != identity)
            return false;
        change(page);
        return true;
    });
}

}  // namespace

bool NoteUntoldCopyFilmed(const std::string& folder, const std::string& identity)
{
    return ChangeUntoldOf(folder, identity,
                          [](UntoldPage& page) { page.copyFilmed = page.copyFilmed || !page.filmed; });
}

bool NoteUntoldPageFilmed(const std::string& folder, const std::string& identity, const std::string& file)
{
    return ChangeUntoldOf(folder, identity, [&](UntoldPage& page) {
        if (page.filmed)
            return;
        if (!file.empty() && file != page.lastFile) {
            if (!page.HasFile(file))
                page.files.push_back(file);
            page.lastFile = file;
        }
        page.filmed = true;
    });
}

std::string PageMarksPath(const std::string& pagePath, uint32_t id)
{
    char name[32];
    std::snprintf(name, sizeof name, ".%08X%s", id, MARKS_SUFFIX);
    return (fs::path(pagePath).parent_path() / name).string();
}

bool IsPageMarksFile(const char* name)
{
    if (name[0] != '.')
        return false;
    const std::string text(name);
    // replace_file's temporary names: "<file>.tmp.<pid>.<n>".
    return NameEndsWith(text, MARKS_SUFFIX) || text.find(std::string(MARKS_SUFFIX) + ".tmp.") != std::string::npos;
}

std::vector<MarksFile> ReadMarksFilesOfEarlierBuild(const std::string& folder)
{
    std::vector<MarksFile> found;
    std::set<std::string> written;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsPageMarksFile(name.c_str()))
            continue;
        if (!NameEndsWith(name, MARKS_SUFFIX)) {
            written.insert(name.substr(0, name.find(std::string(MARKS_SUFFIX) + ".tmp.") + std::strlen(MARKS_SUFFIX)));
            continue;
        }
        MarksFile file;
        file.path = it->path().string();
        if (!ReadMarksFile(it->path(), file.fileName, file.marks))
            continue;
        if (file.fileName.empty())
            file.fileName = PageFileOfOldMarks(name);
        if (!file.fileName.empty())
            found.push_back(std::move(file));
    }
    for (const std::string& name : written)
        remove_replacement_leftovers(folder, name);
    return found;
}

}  // namespace vq::shell
