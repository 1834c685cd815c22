// Notes of pages whose clients have not been told they are stored. A page stored whole is
// given its name in the page buffer before its client is told; a shell killed between the
// two leaves a page that the client will send again. So once the page store has opened a
// page's file, before that file takes its name, a note naming the page and its file is
// written, and it is removed once the line telling the client is written to its
// connection: the next start holds the page a note names rather than film it twice. A note
// also says when that write began, as a kill from then on may have left the client the
// line. The notes are hidden files of the page buffer folder, which no intake takes.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace vq::shell {

inline constexpr const char* UNTOLD_NOTE_PREFIX = ".untold.";

// Writes a new note naming `page` and the name its page file takes (`file`, empty when not
// known) into `folder`: its path, or empty when it could not be written.
std::string WriteUntoldNote(const std::string& folder, const std::string& page, const std::string& file = {});

// Marks the note: the line telling its client is being written to the client's connection.
bool MarkUntoldNoteTelling(const std::string& path);

struct UntoldNote {
    std::string path;
    std::string page;
    // The name the page's file took; empty in a note that does not know it (an earlier
    // version's), whose page is told apart by its name and time.
    std::string file;
    // The client's line was being written: the client may have it.
    bool telling = false;
    // When it was written: the page's file was written after it, by the same clock.
    std::timespec written{};
};

// The notes in `folder`; one that names no page (cut short by a kill before the page's
// file was made) comes with an empty name.
std::vector<UntoldNote> ReadUntoldNotes(const std::string& folder);

// The staging files (platform/staged_file.h) this process has in `folder`.
std::vector<std::string> OwnStagingFiles(const std::string& folder);
// The name the file of the page opened since `before` was read will take: that of the first
// staging file this process made in `folder` since (a page store opens the page's file
// before any other of the page); empty when there is none, or its name cannot be told.
std::string OpenedPageFile(const std::string& folder, const std::vector<std::string>& before);

}  // namespace vq::shell
