// What a page carries beside its file that the queue lists do not keep: whether it may
// already be on film from an imaging the shell never heard the end of, and why it was
// held at a start. A small file next to the page file, under the page file's name made
// hidden and given MARKS_SUFFIX, which the folder scans take for no page. Written whole
// (synced, renamed into place); moved and removed with the page file by Page; read at
// every start for every listed page.
#pragma once

#include <cstdint>
#include <string>

namespace vq::shell {

enum class FilmMark {
    kNone,
    // Its imaging was about to start: the shell wrote this before the page could reach
    // the recorder, so whether its film began is not known.
    kMayBeOnFilm,
    // Its film had begun: imaged again, it is a second film.
    kFilmBegun,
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

    bool Empty() const { return film == FilmMark::kNone && untold == UntoldMark::kNone; }
    bool operator==(const PageMarks&) const = default;
};

inline constexpr const char* MARKS_SUFFIX = ".marks";

// The marks file of the page file at `pagePath`.
std::string PageMarksPath(const std::string& pagePath);
// A marks file, or a leftover of one's killed write: no page.
bool IsPageMarksFile(const char* name);
// The page file name a marks file name belongs to; empty when `name` is none.
std::string PageFileOfMarks(const std::string& name);

// Replaced whole or not at all; empty marks remove the file. False, with `error` saying
// why, when that could not be done.
bool WritePageMarks(const std::string& pagePath, const PageMarks& marks, std::string* error = nullptr);
// None (empty marks) when there is no file or it cannot be read as one.
PageMarks ReadPageMarks(const std::string& pagePath);
// Carries the marks of `fromPage` to `toPage`; true when there were none to carry.
bool MovePageMarks(const std::string& fromPage, const std::string& toPage);
void RemovePageMarks(const std::string& pagePath);

// The words a page's marks show the operator beside its status; empty for none.
std::string PageMarksText(const PageMarks& marks);

}  // namespace vq::shell
