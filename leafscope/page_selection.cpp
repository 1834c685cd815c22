/*
 * Turns text into page choices: a command line into a path, a filter string into description and
 * pattern pairs, and a folder with a pattern into a sorted list of names. Handing over a page
 * builds on the command line test, and preselecting a pair parses the filter afresh. These
 * functions keep nothing between calls.
 */
#include "leafscope/page_selection.h"

#include <fnmatch.h>
#include <strings.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "leafscope/viewed_pages.h"

namespace vq::leafscope {

std::optional<std::string> CommandLinePage(const std::string& commandLine)
{
    if (commandLine.empty())
        return std::nullopt;
    // Only a word of its own is the switch: "/export/pages/x.tif" and "/etc/x.fax" are pages.
    const std::string word = commandLine.substr(0, commandLine.find_first_of(" \t"));
    if (word.size() >= 2 && (word[0] == '-' || word[0] == '/') &&
        (::strcasecmp(word.c_str() + 1, "e") == 0 || ::strcasecmp(word.c_str() + 1, "embedding") == 0))
        return std::nullopt;
    return commandLine;
}

std::string HandedOverPage(const std::string& commandLine, const std::filesystem::path& folder)
{
    const auto page = CommandLinePage(commandLine);
    if (!page)
        return {};
    const std::filesystem::path path(*page);
    // A start in /home/in that names a.tif hands over /home/in/a.tif.
    return path.is_absolute() ? *page : (folder / path).string();
}

std::vector<FilterPair> FilterPairs(const std::string& filter)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Only text closed by a bar becomes a part; whatever follows the last bar is dropped. The
    // second bar of the closing "||" adds one empty part, which finds no partner below.
    for (size_t bar; (bar = filter.find('|', start)) != std::string::npos; start = bar + 1)
        parts.push_back(filter.substr(start, bar - start));
    std::vector<FilterPair> pairs;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty() && parts[i + 1].empty())
            break;
        std::string pattern = parts[i + 1];
        // Cuts " *.fax " down to "*.fax"; a pattern of blanks alone becomes empty. The description
        // keeps its blanks.
        pattern.erase(0, pattern.find_first_not_of(' ') == std::string::npos ? pattern.size()
                                                                              : pattern.find_first_not_of(' '));
        pattern = pattern.substr(0, pattern.find(' '));
        pairs.push_back({parts[i], pattern});
    }
    return pairs;
}

int PreselectedPair(const std::string& filter, const std::string& pageFilter)
{
    const auto pairs = FilterPairs(filter);
    for (size_t i = 0; i < pairs.size(); ++i)
        if (::strcasecmp(pairs[i].pattern.c_str(), pageFilter.c_str()) == 0)
            return static_cast<int>(i) + 1;
    return 0;
}

std::vector<std::string> ListPageFolder(const std::string& folder, const std::string& pattern, bool showViewed)
{
    std::vector<std::string> folders{"[..]"};
    std::vector<std::string> files;
    std::error_code ec;
    // A folder that cannot be opened sets ec and yields no entries, so the list is then just
    // "[..]".
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code kindError;
        // The test follows symbolic links, so a link to a folder is listed as a folder. Folders
        // are subject neither to the pattern nor to the viewed test.
        if (entry.is_directory(kindError)) {
            folders.push_back("[" + name + "]");
        } else if (entry.is_regular_file(kindError) &&
                   ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0 &&
                   (showViewed || !IsViewed(entry.path().string()))) {
            files.push_back(name);
        }
    }
    // Starting at the second element keeps "[..]" on top. The order is by byte value, so capitals
    // come before small letters.
    std::sort(folders.begin() + 1, folders.end());
    std::sort(files.begin(), files.end());
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

std::string ParentFolder(const std::string& folder)
{
    std::string path = folder;
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    // "/a/b/" becomes "/a/"; "/a/" has its only remaining slash at 0 and becomes "/".
    if (slash != std::string::npos && slash >= 1)
        path.resize(slash);
    else if (slash == 0)
        path = "";
    return path + "/";
}

}  // namespace vq::leafscope
