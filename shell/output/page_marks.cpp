/*
 * Puts a page's marks into the page book, reads and removes them there, and turns them into words
 * for the operator. Each function that touches the store asks PageBook::Of for a shared book first
 * and answers with false or nothing when it gets none. ReadMarksFilesIn lists the rows of one
 * folder together with their keys, and DropMarks takes such an entry back to its row. Nothing is
 * kept here between calls.
 */
#include "shell/output/page_marks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "shell/output/output_strings.h"

namespace vq::shell {

namespace fs = std::filesystem;

bool WritePageMarks(const std::string& pagePath, const PageMarks& marks, std::string* error,
                    const std::string& identity)
{
    std::string fault;
    // Of and Put write into the same `fault`, so the message below ends with the reason of
    // whichever step failed.
    const std::shared_ptr<PageBook> book = PageBook::Of(pagePath, &fault);
    if (book && book->Put(pagePath, marks, &fault, identity))
        return true;
    // Said of the book and the page whose marks it did not take.
    if (error)
        *error = (book ? book->FilePath() : std::string(PAGE_BOOK_FILE_NAME)) + " (the mark of " +
                 fs::path(pagePath).filename().string() + "): " + fault;
    return false;
}

PageMarks ReadPageMarks(const std::string& pagePath, uint32_t id)
{
    const std::shared_ptr<PageBook> book = PageBook::Of(pagePath);
    // No book and no matching row both end as empty marks: a caller cannot tell an unreadable book
    // from a page without marks.
    const std::optional<PageRow> row = book ? book->Find(pagePath, id) : std::nullopt;
    return row ? row->marks : PageMarks{};
}

bool RemovePageMarks(const std::string& pagePath, uint32_t id, std::string* error)
{
    std::string fault;
    const std::shared_ptr<PageBook> book = PageBook::Of(pagePath, &fault);
    if (book && book->Remove(pagePath, id, &fault))
        return true;
    if (error)
        *error = (book ? book->FilePath() : std::string(PAGE_BOOK_FILE_NAME)) + " (the mark of " +
                 fs::path(pagePath).filename().string() + "): " + fault;
    return false;
}

std::vector<MarksFile> ReadMarksFilesIn(const std::string& folder)
{
    std::vector<MarksFile> found;
    // Of is given a page file's path everywhere else, so a made-up name is joined to the folder to
    // make a path of that shape.
    const std::shared_ptr<PageBook> book = PageBook::Of((fs::path(folder) / "-").string());
    if (!book)
        return found;
    for (PageRow& row : book->RowsIn(folder))
        found.push_back(MarksFile{PageMarksPath(row.path, row.id), fs::path(row.path).filename().string(),
                                  row.marks, row.key, row.identity});
    return found;
}

bool DropMarks(const MarksFile& file)
{
    if (file.key.empty()) {
        // An earlier build's file, or marks known by their page's file and id.
        std::error_code ec;
        // The error code keeps remove from throwing and is not looked at: the answer comes from
        // the row's removal alone.
        fs::remove(file.path, ec);
        return RemovePageMarks((fs::path(file.path).parent_path() / file.fileName).string(), file.marks.id);
    }
    const std::shared_ptr<PageBook> book = PageBook::Of(file.path);
    return book && book->RemoveKey(file.key);
}

// The film part comes first and "; " is put in only when there is one: kOnFilm with an untold mark
// gives both texts joined, an untold mark alone gives just its own.
std::string PageMarksText(const PageMarks& marks)
{
    std::string text;
    if (marks.film == FilmMark::kMayBeOnFilm)
        text = output_string(IDS_MARK_MAY_BE_ON_FILM);
    else if (marks.film == FilmMark::kFilmBegun)
        text = output_string(IDS_MARK_FILM_BEGUN);
    else if (marks.film == FilmMark::kOnFilm)
        text = output_string(IDS_MARK_ON_FILM);
    if (marks.untold != UntoldMark::kNone)
        text += (text.empty() ? "" : "; ") +
                std::string(output_string(marks.untold == UntoldMark::kMayNotHaveRead ? IDS_MARK_MAY_NOT_HAVE_READ
                                                                                       : IDS_MARK_UNTOLD));
    return text;
}

// Built like PageMarksText, but kMayBeOnFilm and kFilmBegun share one text here, so a queue row
// does not tell them apart.
std::string PageMarksShortText(const PageMarks& marks)
{
    std::string text;
    if (marks.film == FilmMark::kMayBeOnFilm || marks.film == FilmMark::kFilmBegun)
        text = output_string(IDS_MARK_MAYBE_SHORT);
    else if (marks.film == FilmMark::kOnFilm)
        text = output_string(IDS_MARK_ON_FILM);
    if (marks.untold != UntoldMark::kNone)
        text += (text.empty() ? "" : "; ") +
                std::string(output_string(marks.untold == UntoldMark::kMayNotHaveRead ? IDS_MARK_MAY_NOT_HAVE_READ_SHORT
                                                                                       : IDS_MARK_UNTOLD_SHORT));
    return text;
}

}  // namespace vq::shell
