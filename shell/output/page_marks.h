// What a page carries beside its file that the queue lists do not keep: whether it may
// already be on film from an imaging the shell never heard the end of, whether it is on film
// though no folder would file it, and why it was held at a start. Kept in the page's row of
// the page book (page_book.h) under the page file's folder and the page's id, bound to the
// file's name, so that a start tells whose they are after the file was renamed or moved
// without them. Moved and removed with the page file by Page; read at every start for every
// listed page. An earlier build kept them in a small file beside the page file
// (".0000ABCD.marks"), which the book reads in once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vq::shell {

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

// How a page's last film in this run ended short once its recorder had taken it.
enum class FilmCut {
    kNone,
    kCut,        // a band of it or more
    kHeldWhole,  // every line of it, or its imaged record: the film may be whole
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

inline constexpr const char* MARKS_SUFFIX = ".marks";

// Where the marks of the page of id `id` whose file is `pagePath` are kept: a name of the
// file's folder and the id, which tells two places apart (an earlier build's marks file).
std::string PageMarksPath(const std::string& pagePath, uint32_t id);
// An earlier build's marks file, or a leftover of one's killed write: no page.
bool IsPageMarksFile(const char* name);

// Replaced whole or not at all, under `marks.id` in the folder of `pagePath`, naming its
// file; empty marks remove them. One transaction of the page book. False, with `error`
// saying why (the book and the page named), when that could not be done.
bool WritePageMarks(const std::string& pagePath, const PageMarks& marks, std::string* error = nullptr);
// The marks of the page of id `id` at `pagePath`; none when the book has none under that id
// in its folder, or has another page file's.
PageMarks ReadPageMarks(const std::string& pagePath, uint32_t id);
// Removes the marks of the page, when they name that page's file; false, with `error`, when
// they stay.
bool RemovePageMarks(const std::string& pagePath, uint32_t id, std::string* error = nullptr);

// Marks found in a folder: the page file they name (in that folder), where they are kept
// (PageMarksPath), their row in the book (or their file, of an earlier build) and what they say.
struct MarksFile {
    std::string path;
    std::string fileName;
    PageMarks marks;
    std::string key;
};
// Every page's marks the book keeps in `folder`.
std::vector<MarksFile> ReadMarksFilesIn(const std::string& folder);
// Removes the marks found; whether they are gone.
bool DropMarks(const MarksFile& file);
// Every marks file an earlier build left in `folder` (those named after their page file
// too), each with its file's path; the leftovers of killed writes are removed. Read once,
// by the book as it opens.
std::vector<MarksFile> ReadMarksFilesOfEarlierBuild(const std::string& folder);

// The words a page's marks show the operator beside its status; empty for none.
std::string PageMarksText(const PageMarks& marks);
// Their short form, for a queue row: Page Info shows the whole text.
std::string PageMarksShortText(const PageMarks& marks);

}  // namespace vq::shell
