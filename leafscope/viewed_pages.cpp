/*
 * Remembers viewed pages in an extended attribute on the file itself and, where that cannot be
 * set, in a profile entry keyed by path. The entry holds the file's identity, so it stops matching
 * once the modification time changes.
 */
#include "leafscope/viewed_pages.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>

#include "leafscope/viewer_profile.h"

namespace vq::leafscope {

namespace {

constexpr const char* kViewedSection = "Viewed";

// The identity of the file as it stands: device, inode and modification time.
bool file_identity(const std::string& path, std::string* identity)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return false;
    char text[96];
    std::snprintf(text, sizeof text, "%llu %llu %lld.%09ld", static_cast<unsigned long long>(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino), static_cast<long long>(status.st_mtim.tv_sec),
                  static_cast<long>(status.st_mtim.tv_nsec));
    *identity = text;
    return true;
}

}  // namespace

bool IsViewed(const std::string& path)
{
    // Size 0 asks for the length alone; a value of any content counts.
    if (::getxattr(path.c_str(), kViewedAttribute, nullptr, 0) >= 0)
        return true;
    std::string identity;
    return file_identity(path, &identity) && GetProfileString(kViewedSection, path) == identity;
}

void MarkViewed(const std::string& path)
{
    // Flags of 0 create or replace, so marking twice does no harm.
    if (::setxattr(path.c_str(), kViewedAttribute, "1", 1, 0) == 0)
        return;
    std::string identity;
    if (file_identity(path, &identity))
        WriteProfileString(kViewedSection, path, identity);
}

}  // namespace vq::leafscope
