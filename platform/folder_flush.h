// A file's name lives in its folder: a rename, a new file or an unlink reaches the disk only
// once that folder is flushed, whatever was done to the file's own contents. Every step that
// must outlast a power cut flushes its folder here.
#pragma once

#include <string>

namespace vq::platform {

// Flushes the folder `folder` (the current one when empty) to the disk: 0 or the errno.
int flush_folder(const std::string& folder);

// Flushes the folder that holds `path`: 0 or the errno.
int flush_folder_of(const std::string& path);

}  // namespace vq::platform
