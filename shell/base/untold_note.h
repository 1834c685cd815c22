// Notes of pages whose clients have not been told they are stored. A page stored whole is
// given its name in the page buffer before its client is told; a shell killed between the
// two leaves a page that the client will send again. So a note naming the page is written
// before the page store opens its file, and removed once the client is told: the next
// start holds every page a note names rather than film it twice. The notes are hidden
// files of the page buffer folder, which no intake takes.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace vq::shell {

inline constexpr const char* UNTOLD_NOTE_PREFIX = ".untold.";

// Writes a new note naming `page` into `folder`: its path, or empty when it could not be
// written.
std::string WriteUntoldNote(const std::string& folder, const std::string& page);

struct UntoldNote {
    std::string path;
    std::string page;
    // When it was written: the page's file was written after it, by the same clock.
    std::timespec written{};
};

// The notes in `folder`; one that names no page (cut short by a kill before the page's
// file was made) comes with an empty name.
std::vector<UntoldNote> ReadUntoldNotes(const std::string& folder);

}  // namespace vq::shell
