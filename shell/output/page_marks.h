// What a page carries beside its file that the queue lists do not keep: whether it may
// already be on film from an imaging the shell never heard the end of, whether it is on film
// though no folder would file it, and why it was held at a start. A small file in the page
// file's folder named by the page's id (".0000ABCD.marks": its length never depends on the
// page's name), holding the page file's name, so that a start tells whose it is after the
// file was renamed or moved without it. The folder scans take it for no page. Written whole
// (synced, renamed into place); moved and removed with the page file by Page; read at every
// start for every listed page.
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

// The marks file of the page of id `id` whose file is `pagePath`: in the same folder.
std::string PageMarksPath(const std::string& pagePath, uint32_t id);
// A marks file, or a leftover of one's killed write: no page.
bool IsPageMarksFile(const char* name);

// Replaced whole or not at all, at the path of `marks.id`, naming the file of `pagePath`;
// empty marks remove the file. False, with `error` saying why (the file named), when that
// could not be done.
bool WritePageMarks(const std::string& pagePath, const PageMarks& marks, std::string* error = nullptr);
// The marks of the page of id `id` at `pagePath`; none when there is no file, it cannot be
// read as one, or it names another page file.
PageMarks ReadPageMarks(const std::string& pagePath, uint32_t id);
// Removes the marks file of the page, when it names that page's file; false, with `error`,
// when it stays.
bool RemovePageMarks(const std::string& pagePath, uint32_t id, std::string* error = nullptr);

// A marks file found in a folder: the page file it names (in that folder) and what it says.
struct MarksFile {
    std::string path;
    std::string fileName;
    PageMarks marks;
};
// Every marks file of `folder` (those of an earlier version too, named after their page
// file); the leftovers of killed writes are removed.
std::vector<MarksFile> ReadMarksFilesIn(const std::string& folder);

// The words a page's marks show the operator beside its status; empty for none.
std::string PageMarksText(const PageMarks& marks);
// Their short form, for a queue row: Page Info shows the whole text.
std::string PageMarksShortText(const PageMarks& marks);

}  // namespace vq::shell
