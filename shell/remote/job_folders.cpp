/*
 * Decides whether a path lies below one of the configured job folders. Path and folders both go
 * through Resolve, so they are compared in the same form. The folder list is asked for again at
 * each check.
 */
#include "shell/remote/job_folders.h"

#include <string>

#include "platform/paths.h"
#include "shell/base/registry_settings.h"

namespace fs = std::filesystem;

namespace vq::shell {

namespace {

// Absolute, lexically normal, with the links of its existing part resolved.
fs::path Resolve(std::string_view design, const fs::path& base)
{
    std::error_code ec;
    fs::path path = platform::resolve_design_path(design, base);
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

}  // namespace

std::vector<fs::path> GetJobFolders(const fs::path& base)
{
    std::vector<std::string> listed;
    if (!ShellRegGetStringList(nullptr, "RemoteJobFolders", listed))
        listed = {kDefaultPageBufferDirectory};
    std::vector<fs::path> folders;
    // A list with nothing but empty entries yields no folders, and IsInJobFolders then refuses
    // every path.
    for (const std::string& entry : listed)
        if (!entry.empty())
            folders.push_back(Resolve(entry, base));
    return folders;
}

bool IsInJobFolders(std::string_view path, const fs::path& base)
{
    // C file functions stop at a zero character, so the name checked could differ from the name
    // opened.
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return false;
    const fs::path file = Resolve(path, base);
    for (const fs::path& folder : GetJobFolders(base)) {
        // Whole path elements are compared, not characters: folder /jobs does not match /jobs2/a,
        // while for /jobs/a the walk ends with p at "a", which is inside.
        auto f = folder.begin();
        auto p = file.begin();
        bool inside = true;
        for (; f != folder.end(); ++f, ++p) {
            if (f->empty())
                continue;  // the trailing separator
            if (p == file.end() || *f != *p) {
                inside = false;
                break;
            }
        }
        // Strictly below the folder, not the folder itself.
        if (inside && p != file.end() && !p->empty())
            return true;
    }
    return false;
}

bool IsInJobFolders(std::string_view path)
{
    std::error_code ec;
    fs::path here = fs::current_path(ec);
    return IsInJobFolders(path, ec ? fs::path("/") : here);
}

}  // namespace vq::shell
