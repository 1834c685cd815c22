#include "shell/output/page_marks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "shell/base/atomic_file.h"
#include "shell/output/output_strings.h"
#include "shell/output/page_book.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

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

bool WritePageMarks(const std::string& pagePath, const PageMarks& marks, std::string* error)
{
    std::string fault;
    const std::shared_ptr<PageBook> book = PageBook::Of(pagePath, &fault);
    if (book && book->Put(pagePath, marks, &fault))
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
    const std::shared_ptr<PageBook> book = PageBook::Of((fs::path(folder) / "-").string());
    if (!book)
        return found;
    for (PageRow& row : book->RowsIn(folder))
        found.push_back(MarksFile{PageMarksPath(row.path, row.id), fs::path(row.path).filename().string(),
                                  row.marks, row.key});
    return found;
}

bool DropMarks(const MarksFile& file)
{
    if (file.key.empty()) {
        // An earlier build's file, or marks known by their page's file and id.
        std::error_code ec;
        fs::remove(file.path, ec);
        return RemovePageMarks((fs::path(file.path).parent_path() / file.fileName).string(), file.marks.id);
    }
    const std::shared_ptr<PageBook> book = PageBook::Of(file.path);
    return book && book->RemoveKey(file.key);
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
