// What a page carries beside its file that the queue lists do not keep: whether it may
// already be on film from an imaging the shell never heard the end of, whether it is on film
// though no folder would file it, and why it was held at a start. Kept in the page's row of
// the page book (shell/base/page_book.h) under the page file's folder and the page's id, bound to the
// file's name, so that a start tells whose they are after the file was renamed or moved
// without them. Moved and removed with the page file by Page; read at every start for every
// listed page. An earlier build kept them in a small file beside the page file
// (".0000ABCD.marks"), which the book reads in once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/base/page_book.h"

namespace vq::shell {

// How a page's last film in this run ended short once its recorder had taken it.
enum class FilmCut {
    kNone,
    kCut,        // a band of it or more
    kHeldWhole,  // every line of it, or its imaged record: the film may be whole
};

// Replaced whole or not at all, under `marks.id` in the folder of `pagePath`, naming its
// file; empty marks remove them. One transaction of the page book. The page is known by
// `identity`, else by the one its file there carries. False, with `error` saying why (the
// book and the page named), when that could not be done.
bool WritePageMarks(const std::string& pagePath, const PageMarks& marks, std::string* error = nullptr,
                    const std::string& identity = {});
// The marks of the page of id `id` at `pagePath`; none when the book has none under that id
// in its folder, or has another page file's.
PageMarks ReadPageMarks(const std::string& pagePath, uint32_t id);
// Removes the marks of the page, when they name that page's file; false, with `error`, when
// they stay.
bool RemovePageMarks(const std::string& pagePath, uint32_t id, std::string* error = nullptr);

// Every page's marks the book keeps in `folder`.
std::vector<MarksFile> ReadMarksFilesIn(const std::string& folder);
// Removes the marks found; whether they are gone.
bool DropMarks(const MarksFile& file);
// The words a page's marks show the operator beside its status; empty for none.
std::string PageMarksText(const PageMarks& marks);
// Their short form, for a queue row: Page Info shows the whole text.
std::string PageMarksShortText(const PageMarks& marks);

}  // namespace vq::shell
