// What a page's row in the page book (shell/base/page_book.h) keeps of its client's telling,
// and the untold notes an earlier build wrote: hidden files (".untold.*") of the page buffer
// folder, each naming a page whose client was not yet told it was stored, and its facts, one
// a line after the page's name, then "telling" once the client's line was being written. The
// page book reads them in once, into the rows of their pages; nothing writes them since.
//
// Beside them, what the interpreter's output device asks of the page store's staging files,
// to name the file a page takes before its row is written.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace vq::shell {

// A file as the file system knows it, whatever its name; all zero when not known.
struct FileNode {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool Known() const { return inode != 0; }
    bool operator==(const FileNode&) const = default;
};
// The node of the file at `path`; none when it cannot be read.
FileNode NodeOf(const std::string& path);

// What a page's row says of its client, from the page store's open of the page until the
// line telling the client is on its connection. A page stored whole is given its name in
// the page buffer before its client is told; a shell killed between the two leaves a page
// that the client will send again, which the next start holds rather than film it twice.
//
// The page store may give two pages of one client session the same file name, once the
// first has left the folder: so the row also keeps the staged file's node, and the ids the
// intake gives the page, and the names its file takes. A page whose file carries an
// identity is known by that alone; those facts serve a page whose file carries none (turned,
// or stored by an earlier version).
struct UntoldPage {
    // Its row's.
    std::string key;
    std::string page;
    // The names the page's file took, the page store's first; none where an earlier
    // version's note did not know it, whose page is told apart by its name and time.
    std::vector<std::string> files;
    // The name its file took last.
    std::string lastFile;
    FileNode node;
    // The ids the page was given, the intake's first; none before.
    std::vector<uint32_t> ids;
    // The identity its page file carries; empty where it carries none.
    std::string identity;
    // Its page was filmed while its client was not told.
    bool filmed = false;
    // A copy of its page was filmed while its client was not told, its others not yet.
    bool copyFilmed = false;
    // The client's line was being written: the client may have it.
    bool telling = false;
    // When the row was written: the page's file was written after it, by the same clock.
    std::timespec written{};

    bool HasId(uint32_t id) const;
    bool HasFile(const std::string& file) const;
};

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
