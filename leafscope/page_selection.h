// Choosing pages: the command line, the open dialog's filter pairs and the Open Multiple
// dialog's listing of a folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vq::leafscope {

// The page the command line names: the whole text is one path; empty, or a first word "-e",
// "/E" or "-Embedding" (either case, and anything after) name none.
std::optional<std::string> CommandLinePage(const std::string& commandLine);
// What a later start hands the running viewer: the page its command line names, made
// absolute against `folder`, the folder that start ran in (the running viewer's is its own);
// empty when the command line names none.
std::string HandedOverPage(const std::string& commandLine, const std::filesystem::path& folder);

// The open dialog's filter as "description|pattern|...||".
inline constexpr const char* kOpenFilter =
    "Fax *.fax | *.fax | f *.f | *.f | Low Res *.low | *.low | TIFF *.tif | *.tif | All files *.* | *.* ||";

struct FilterPair {
    std::string description;
    std::string pattern;  // leading blanks skipped, up to the next blank
};
std::vector<FilterPair> FilterPairs(const std::string& filter);
// The pair (counted from 1) whose pattern equals `pageFilter` without regard to case; 0: none.
int PreselectedPair(const std::string& filter, const std::string& pageFilter);

// One folder as Open Multiple lists it: "[..]" and "[name]" for folders, file names
// matching `pattern` (case-insensitively) that are not viewed, and viewed ones too with
// `showViewed`. Folders first, each group in name order.
std::vector<std::string> ListPageFolder(const std::string& folder, const std::string& pattern, bool showViewed);

// "[..]" applied to a folder with its trailing slash: the parent folder, with a slash.
std::string ParentFolder(const std::string& folder);

}  // namespace vq::leafscope
