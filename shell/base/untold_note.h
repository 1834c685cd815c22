// Notes of pages whose clients have not been told they are stored. A page stored whole is
// given its name in the page buffer before its client is told; a shell killed between the
// two leaves a page that the client will send again. So once the page store has opened a
// page's file, before that file takes its name, a note naming the page and its file is
// written, and it is removed once the line telling the client is written to its
// connection: the next start holds the page a note names rather than film it twice. A note
// also says when that write began, as a kill from then on may have left the client the
// line. The notes are hidden files of the page buffer folder, which no intake takes.
//
// The page store may give two pages of one client session the same file name, once the
// first has left the folder: so a note also keeps the staged file's device and inode, which
// no other file shares while it lives and which renames keep, and the intake adds the id it
// gives the page before the file leaves the folder, which moves across file systems and
// turns keep. A page may take another id (a retried intake, a renumber as it enters a queue,
// a start's move) and another name: the note learns each before the page takes it, so that
// it still knows the page whichever of them a kill leaves it with.
//
// A page file of this version's page store carries an identity in its header, drawn as the
// page was opened (platform/page_identity.h); its note keeps it and knows a page whose file
// carries one by it alone, whatever id, name, queue or folder the page takes; the facts above
// serve a page whose file carries none (turned, or stored by an earlier version). A page
// filmed while its client was not told has its note say so.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace vq::shell {

inline constexpr const char* UNTOLD_NOTE_PREFIX = ".untold.";

// A file as the file system knows it, whatever its name; all zero when not known.
struct FileNode {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool Known() const { return inode != 0; }
    bool operator==(const FileNode&) const = default;
};
// The node of the file at `path`; none when it cannot be read.
FileNode NodeOf(const std::string& path);

// Writes a new note naming `page`, the name its page file takes (`file`, empty when not
// known), the staged file's node and the identity its header carries
// (platform/page_identity.h; empty when it carries none) into `folder`: its path, or empty
// when it could not be written.
std::string WriteUntoldNote(const std::string& folder, const std::string& page, const std::string& file = {},
                            FileNode node = {}, const std::string& identity = {});

// Marks the note: the line telling its client is being written to the client's connection.
bool MarkUntoldNoteTelling(const std::string& path);

// The intake gives the page of the file at `path` in `folder` the id `id`: the note of that
// file (by its name and node), if one waits in `folder`, takes it beside any it took at an
// earlier try. Whether a note has it.
bool NoteUntoldPageId(const std::string& folder, const std::string& path, uint32_t id);

// The page `page` of id `id` is to take the id `newId` and its file the name `newFile`: the
// note in `folder` that holds that page by its id learns both. Whether one did.
bool NoteUntoldPageRenumber(const std::string& folder, const std::string& page, uint32_t id, uint32_t newId,
                            const std::string& newFile);
// The note at `path` learns that its page takes the id `id` as well.
bool AddUntoldNoteId(const std::string& path, uint32_t id);
// A copy of the page of identity `identity` is on film, its others not yet: its note in
// `folder`, if it has one, says so, so that a start that holds the page tells the operator.
// Whether one does.
bool NoteUntoldCopyFilmed(const std::string& folder, const std::string& identity);
// The page of identity `identity`, whose file is `file` in its queue, is on film: its note in
// `folder`, if it has one, learns that name and says so, so that a start names it as its
// queue lists it, whatever becomes of the page. Whether one does.
bool NoteUntoldPageFilmed(const std::string& folder, const std::string& identity, const std::string& file = {});

struct UntoldNote {
    std::string path;
    std::string page;
    // The names the page's file took, the page store's first; none in a note that does not
    // know it (an earlier version's), whose page is told apart by its name and time.
    std::vector<std::string> files;
    // The name its file took last, as the note learnt it.
    std::string lastFile;
    // The staged file's node; unknown in an earlier version's note, whose page is the file
    // of its name.
    FileNode node;
    // The ids the page was given, the intake's first; none before.
    std::vector<uint32_t> ids;
    // The identity its page file carries, which no id, name or folder changes; empty in a
    // note of an earlier version, or of a page file that carries none: such a page is known
    // by the facts above.
    std::string identity;
    // Its page was filmed while its client was not told.
    bool filmed = false;
    // A copy of its page was filmed while its client was not told, its others not yet.
    bool copyFilmed = false;
    // Why it could not be read, when it could not: then it names nothing.
    std::string unread;
    // The client's line was being written: the client may have it.
    bool telling = false;
    // When it was written: the page's file was written after it, by the same clock.
    std::timespec written{};

    bool HasId(uint32_t id) const;
    bool HasFile(const std::string& file) const;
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
