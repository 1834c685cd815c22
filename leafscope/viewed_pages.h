// Which pages the operator has viewed. A page is viewed when it carries the extended
// attribute "user.vq.viewed"; where the file system keeps no such attribute, when the
// per-user list in the registry store names it (path, device, inode, modification time,
// so a page written anew counts as not viewed).
#pragma once

#include <string>

namespace vq::leafscope {

inline constexpr const char* kViewedAttribute = "user.vq.viewed";

bool IsViewed(const std::string& path);
// Marks the page viewed; errors are ignored, as they were for the archive attribute.
void MarkViewed(const std::string& path);

}  // namespace vq::leafscope
