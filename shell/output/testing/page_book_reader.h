// The page book (shell/base/page_book.h) as the tests read it: its rows as they stand on
// disk, read through a connection of their own, and a fault put into it; and a page's untold
// state written as the interpreter's output device writes it. Not part of what ships.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/output/page_marks.h"

namespace vq::shell::test {

struct BookRow {
    std::string key;
    std::string path;
    uint32_t id = 0;
    PageMarks marks;
    // Its untold state: 0 told (or never untold), 1 untold, 2 being told.
    int told = 0;
};

// What the marks say, in the words of an earlier build's marks file ("film begun, film cut").
std::string MarksWords(const PageMarks& marks);

// The rows of the book in the page buffer folder `buffer`, by path; none when it has no book.
std::vector<BookRow> ReadBook(const std::filesystem::path& buffer);
// The row of the page file at `path` (any id), if the book of `buffer` has one.
bool FindBookRow(const std::filesystem::path& buffer, const std::filesystem::path& path, BookRow* row = nullptr);
// The marks the book of `buffer` keeps for the page file at `path`; none when it has no row.
PageMarks BookMarksOf(const std::filesystem::path& buffer, const std::filesystem::path& path);
// The rows of the page files of `folder` in the book of `buffer`.
std::vector<BookRow> BookRowsIn(const std::filesystem::path& buffer, const std::filesystem::path& folder);
// From now on the book of `buffer` refuses every change to the row of the page file at
// `path`, as a full disk would.
void RefuseRowsOf(const std::filesystem::path& buffer, const std::filesystem::path& path);
// As RefuseRowsOf, for the rows of the page of id `id`, wherever its file.
void RefuseRowsOfId(const std::filesystem::path& buffer, uint32_t id);
// The book takes every change again.
void AllowRows(const std::filesystem::path& buffer);
// The book of `buffer` keeps no room of its own any more, as where another of its processes
// gave it to the disk: a disk filled after it is full for the book as well.
void TakeTheBooksRoom(const std::filesystem::path& buffer);
// The row of the page file at `from` says it is at `to`, as a kill between a move's row and
// its file's rename leaves it.
void MoveBookRow(const std::filesystem::path& buffer, const std::filesystem::path& from,
                 const std::filesystem::path& to);

// A row of the page `page` untold, its file `file` in the page buffer folder `buffer`, as
// the interpreter's output device writes it as the page store opens the page: its key.
std::string WriteUntoldRow(const std::filesystem::path& buffer, const std::string& page, const std::string& file = {},
                           FileNode node = {}, const std::string& identity = {});
// The row's client is being told, as the device marks it as the line is written.
bool MarkRowTelling(const std::filesystem::path& buffer, const std::string& key);
// The row learns its page takes the id `id` as well.
bool AddUntoldRowId(const std::filesystem::path& buffer, const std::string& key, uint32_t id);
// The rows of the book of `buffer` whose clients are not told.
std::vector<UntoldPage> UntoldRows(const std::filesystem::path& buffer);
// Whether the row of key `key` is untold.
bool IsUntold(const std::filesystem::path& buffer, const std::string& key);

}  // namespace vq::shell::test
