// A power cut after the fact: what the steps journalled under VQ_POWER_CUT (platform/
// write_trace.h) left to the disk's cache is undone, as the disk would have lost it, once the
// processes that made them have ended.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vq::platform::test {

// Every folder entry made or removed since its folder's last flush put back as it was, newest
// first (a replaced or removed file from its kept link, the same inode; a rename whole, unless either of its
// folders was flushed since), then every file made since and never flushed emptied wherever
// an entry still names it. The journal and the kept files are
// removed. What was undone, a line each ("back: PATH", "gone: PATH", "emptied: PATH").
std::vector<std::string> undo_unflushed(const std::filesystem::path& journal);

}  // namespace vq::platform::test
