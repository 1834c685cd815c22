#include "shell/output/page_marks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "shell/base/atomic_file.h"
#include "shell/output/output_strings.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarkMay = "film may";
constexpr const char* kMarkBegun = "film begun";
constexpr const char* kMarkUntold = "untold";
constexpr const char* kMarkId = "id ";

bool NameEndsWith(const std::string& text, const char* end)
{
    const size_t length = std::strlen(end);
    return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

}  // namespace

std::string PageMarksPath(const std::string& pagePath)
{
    const fs::path path(pagePath);
    // Appended: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + a string.
    return (path.parent_path() / std::string(".").append(path.filename().string()).append(MARKS_SUFFIX)).string();
}

std::string PageFileOfMarks(const std::string& name)
{
    const size_t suffix = std::strlen(MARKS_SUFFIX);
    if (name.size() <= suffix + 1 || name[0] != '.' || !NameEndsWith(name, MARKS_SUFFIX))
        return {};
    return name.substr(1, name.size() - suffix - 1);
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
    const std::string path = PageMarksPath(pagePath);
    if (marks.Empty()) {
        std::error_code ec;
        fs::remove(path, ec);
        if (ec && error)
            *error = ec.message();
        return !ec;
    }
    std::string text;
    if (marks.film != FilmMark::kNone)
        text += std::string(marks.film == FilmMark::kFilmBegun ? kMarkBegun : kMarkMay) + "\n";
    if (marks.untold)
        text += std::string(kMarkUntold) + "\n";
    char id[24];
    std::snprintf(id, sizeof id, "%s%08X\n", kMarkId, marks.id);
    text += id;
    return replace_file(path, text, error);
}

PageMarks ReadPageMarks(const std::string& pagePath)
{
    PageMarks marks;
    std::string text;
    if (read_whole_file(PageMarksPath(pagePath), 4096, text) != ReadResult::kRead)
        return marks;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (line == kMarkBegun)
            marks.film = FilmMark::kFilmBegun;
        else if (line == kMarkMay && marks.film == FilmMark::kNone)
            marks.film = FilmMark::kMayBeOnFilm;
        else if (line == kMarkUntold)
            marks.untold = true;
        else if (line.starts_with(kMarkId))
            marks.id = static_cast<uint32_t>(std::strtoul(line.c_str() + std::strlen(kMarkId), nullptr, 16));
    }
    return marks;
}

bool MovePageMarks(const std::string& fromPage, const std::string& toPage)
{
    std::error_code ec;
    fs::rename(PageMarksPath(fromPage), PageMarksPath(toPage), ec);
    return !ec || ec == std::errc::no_such_file_or_directory;
}

void RemovePageMarks(const std::string& pagePath)
{
    std::error_code ec;
    fs::remove(PageMarksPath(pagePath), ec);
}

std::string PageMarksText(const PageMarks& marks)
{
    std::string text;
    if (marks.film == FilmMark::kMayBeOnFilm)
        text = output_string(IDS_MARK_MAY_BE_ON_FILM);
    else if (marks.film == FilmMark::kFilmBegun)
        text = output_string(IDS_MARK_FILM_BEGUN);
    if (marks.untold)
        text += (text.empty() ? "" : "; ") + std::string(output_string(IDS_MARK_UNTOLD));
    return text;
}

}  // namespace vq::shell
