/*
 * Reads and alters the page book, an SQLite database in the page buffer folder, for tests. Rows
 * are read with plain SQL on a read-only connection opened for that one read, so a test sees what
 * is stored on disk. Faults and moved rows go in as SQL through Change, which throws when the
 * statement fails, while the readers answer a missing book with an empty result. The functions for
 * untold rows work through PageBook itself instead of SQL.
 */
#include "shell/output/testing/page_book_reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

#include "shell/base/page_book.h"

namespace vq::shell::test {

namespace {

// The caller closes the handle it gets. Null stands for a book that is missing or does not open. A
// failed sqlite3_open_v2 can still leave a handle behind, so it is closed here; closing a null one
// does nothing.
sqlite3* OpenBook(const std::filesystem::path& buffer, int flags)
{
    sqlite3* db = nullptr;
    const std::string path = (buffer / PAGE_BOOK_FILE_NAME).string();
    if (!std::filesystem::exists(path) || sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    // A statement waits up to 30 seconds for a lock held by another connection instead of failing
    // at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 30000);
    return db;
}

}  // namespace

// Some flags count only beside a certain film state: released needs kOnFilm, cut needs kFilmBegun,
// said and held need any state but kNone. So kFilmBegun with cut and said gives "film begun, film
// cut, said", while cut on a page on film adds no word. The untold words do not depend on the film
// state, and no marks at all give an empty string.
std::string MarksWords(const PageMarks& marks)
{
    std::vector<const char*> words;
    if (marks.film == FilmMark::kOnFilm)
        words.push_back("on film");
    if (marks.film == FilmMark::kOnFilm && marks.released)
        words.push_back("released");
    if (marks.film == FilmMark::kFilmBegun)
        words.push_back("film begun");
    if (marks.film == FilmMark::kMayBeOnFilm)
        words.push_back("film may");
    if (marks.cut && marks.film == FilmMark::kFilmBegun)
        words.push_back("film cut");
    if (marks.said && marks.film != FilmMark::kNone)
        words.push_back("said");
    if (marks.held && marks.film != FilmMark::kNone)
        words.push_back("film held");
    if (marks.untold != UntoldMark::kNone)
        words.push_back(marks.untold == UntoldMark::kMayNotHaveRead ? "untold maybe read" : "untold");
    std::string text;
    for (const char* word : words)
        text += (text.empty() ? "" : ", ") + std::string(word);
    return text;
}

std::vector<BookRow> ReadBook(const std::filesystem::path& buffer)
{
    std::vector<BookRow> rows;
    sqlite3* db = OpenBook(buffer, SQLITE_OPEN_READONLY);
    if (!db)
        return rows;
    sqlite3_stmt* s = nullptr;
    // The order of the columns here is the order of the indexes 0 to 9 below, so a column added or
    // moved must change both. A failed prepare leaves `s` null, which sqlite3_finalize accepts,
    // and the result is then empty.
    if (sqlite3_prepare_v2(db, "SELECT key, path, id, film, untold, released, said, cut, held, told FROM pages", -1, &s,
                           nullptr) == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW) {
            BookRow row;
            row.key = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            row.path = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
            // Read as 64 bits because an id above 2147483647 does not fit the signed result of
            // sqlite3_column_int.
            row.id = static_cast<uint32_t>(sqlite3_column_int64(s, 2));
            row.marks = {static_cast<FilmMark>(sqlite3_column_int(s, 3)), static_cast<UntoldMark>(sqlite3_column_int(s, 4)),
                         row.id, sqlite3_column_int(s, 5) != 0, sqlite3_column_int(s, 6) != 0,
                         sqlite3_column_int(s, 7) != 0, sqlite3_column_int(s, 8) != 0};
            row.told = sqlite3_column_int(s, 9);
            rows.push_back(std::move(row));
        }
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
    // The query names no order, so the rows are sorted here to give tests the same sequence each
    // time.
    std::ranges::sort(rows, {}, &BookRow::path);
    return rows;
}

// Paths are compared as text, so `path` must be spelled as the book stores it; another spelling of
// the same file is not found. `row` is left as it was when there is no match.
bool FindBookRow(const std::filesystem::path& buffer, const std::filesystem::path& path, BookRow* row)
{
    for (BookRow& found : ReadBook(buffer))
        if (found.path == path.string()) {
            if (row)
                *row = std::move(found);
            return true;
        }
    return false;
}

PageMarks BookMarksOf(const std::filesystem::path& buffer, const std::filesystem::path& path)
{
    BookRow row;
    return FindBookRow(buffer, path, &row) ? row.marks : PageMarks{};
}

std::vector<BookRow> BookRowsIn(const std::filesystem::path& buffer, const std::filesystem::path& folder)
{
    std::vector<BookRow> rows = ReadBook(buffer);
    // Folders are compared on disk, not as text, so two spellings of one folder match. When the
    // comparison fails, as for a folder that no longer exists, equivalent answers false and the
    // row is dropped.
    std::erase_if(rows, [&](const BookRow& row) {
        std::error_code ec;
        return !std::filesystem::equivalent(std::filesystem::path(row.path).parent_path(), folder, ec);
    });
    return rows;
}

namespace {

// Makes an SQL string literal, doubling each single quote so that a path with one does not end the
// literal early: it's becomes 'it''s'.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// Throws rather than returning a result, so a test does not go on without the fault it asked for.
// The connection is closed before the result is checked, which keeps it from leaking on the throw.
void Change(const std::filesystem::path& buffer, const std::string& sql)
{
    sqlite3* db = OpenBook(buffer, SQLITE_OPEN_READWRITE);
    if (!db)
        throw std::runtime_error("no page book in " + buffer.string());
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("the page book did not take: " + sql);
}

// The triggers are stored in the book itself, so they act on other connections too, until
// AllowRows drops them. Their names are fixed: a second refusal without AllowRows in between fails
// on the existing trigger and throws. `value` goes into the SQL as it stands, so text must come
// through Quoted, while an id such as 7 gives WHEN NEW.id = 7.
void Refuse(const std::filesystem::path& buffer, const std::string& column, const std::string& value)
{
    Change(buffer, "CREATE TRIGGER refuse_insert BEFORE INSERT ON pages WHEN NEW." + column + " = " + value +
                       " BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                       "CREATE TRIGGER refuse_delete BEFORE DELETE ON pages WHEN OLD." + column + " = " + value +
                       " BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
}

}  // namespace

void RefuseRowsOf(const std::filesystem::path& buffer, const std::filesystem::path& path)
{
    Refuse(buffer, "path", Quoted(path.string()));
}

void RefuseRowsOfId(const std::filesystem::path& buffer, uint32_t id)
{
    Refuse(buffer, "id", std::to_string(id));
}

void AllowRows(const std::filesystem::path& buffer)
{
    Change(buffer, "DROP TRIGGER IF EXISTS refuse_insert; DROP TRIGGER IF EXISTS refuse_delete;");
}

// The file stays in place with a length of 0. An error, such as a missing file, is ignored.
void TakeTheBooksRoom(const std::filesystem::path& buffer)
{
    std::error_code ec;
    std::filesystem::resize_file(buffer / PAGE_BOOK_ROOM_NAME, 0, ec);
}

// Path and folder change together so that the row agrees with itself; the page file is not
// touched. A `from` that matches no row changes nothing and does not throw.
void MoveBookRow(const std::filesystem::path& buffer, const std::filesystem::path& from,
                 const std::filesystem::path& to)
{
    Change(buffer, "UPDATE pages SET path = " + Quoted(to.string()) + ", folder = " +
                       Quoted(to.parent_path().string()) + " WHERE path = " + Quoted(from.string()));
}

// An empty key means the book did not open.
std::string WriteUntoldRow(const std::filesystem::path& buffer, const std::string& page, const std::string& file,
                           FileNode node, const std::string& identity)
{
    const std::shared_ptr<PageBook> book = PageBook::Open(buffer.string());
    if (!book)
        return {};
    UntoldPage untold;
    untold.page = page;
    untold.lastFile = file;
    untold.node = node;
    untold.identity = identity;
    return book->WriteUntold(std::move(untold));
}

// The row must still be among the untold ones before it is marked; an unknown key gives false
// without a call to MarkTelling.
bool MarkRowTelling(const std::filesystem::path& buffer, const std::string& key)
{
    const std::shared_ptr<PageBook> book = PageBook::Open(buffer.string());
    return book && IsUntold(buffer, key) && book->MarkTelling(key);
}

// The callback turns down rows of other keys and accepts the one asked for, even when it has the
// id already, so a repeated id is not stored twice.
bool AddUntoldRowId(const std::filesystem::path& buffer, const std::string& key, uint32_t id)
{
    const std::shared_ptr<PageBook> book = PageBook::Open(buffer.string());
    return book && book->ChangeUntold([&](UntoldPage& page) {
        if (page.key != key)
            return false;
        if (!page.HasId(id))
            page.ids.push_back(id);
        return true;
    });
}

// A book that does not open gives an empty list, the same as one without untold rows.
std::vector<UntoldPage> UntoldRows(const std::filesystem::path& buffer)
{
    const std::shared_ptr<PageBook> book = PageBook::Open(buffer.string());
    return book ? book->UntoldPages() : std::vector<UntoldPage>{};
}

bool IsUntold(const std::filesystem::path& buffer, const std::string& key)
{
    return std::ranges::any_of(UntoldRows(buffer), [&](const UntoldPage& page) { return page.key == key; });
}

}  // namespace vq::shell::test
