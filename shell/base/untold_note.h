// The untold notes an earlier build wrote: hidden files (".untold.*") of the page buffer
// folder, each naming a page whose client was not yet told it was stored, and its facts (see
// UntoldPage in shell/base/page_book.h), one a line after the page's name, then "telling"
// once the client's line was being written. The page book reads them in once, into the rows
// of their pages; nothing writes them since.
//
// Beside them, what the interpreter's output device asks of the page store's staging files,
// to name the file a page takes before its row is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/base/page_book.h"

namespace vq::shell {

inline constexpr const char* UNTOLD_NOTE_PREFIX = ".untold.";

struct UntoldNote : UntoldPage {
    std::string path;
    // Why it could not be read, when it could not: then it names nothing.
    std::string unread;
};

// The notes in `folder`, each read whole; one that names no page (cut short by a kill
// before the page's file was made, or not readable) comes with an empty name.
std::vector<UntoldNote> ReadUntoldNotes(const std::string& folder);

// The staging files (platform/staged_file.h) this process has in `folder`.
std::vector<std::string> OwnStagingFiles(const std::string& folder);
// The name the file of the page opened since `before` was read will take: that of the first
// staging file this process made in `folder` since (a page store opens the page's file
// before any other of the page); empty when there is none, or its name cannot be told. The
// staging file's node in *node and the identity its header carries in *identity, when given.
std::string OpenedPageFile(const std::string& folder, const std::vector<std::string>& before,
                           FileNode* node = nullptr, std::string* identity = nullptr);

}  // namespace vq::shell
