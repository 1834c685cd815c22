// File operations of the page buffer with the system error codes its callers tell apart
// (2 file not found, 3 path not found, 5 access denied, 112 disk full, 183 already exists,
// 1235 copy cancelled). No operation ever replaces an existing file, and none leaves a
// partial target behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vq::shell {

inline constexpr uint32_t ERROR_REQUEST_ABORTED = 1235;

// Answers of a copy progress routine, as the system's copy takes them.
inline constexpr uint32_t PROGRESS_CONTINUE = 0;
inline constexpr uint32_t PROGRESS_CANCEL = 1;
inline constexpr uint32_t PROGRESS_STOP = 2;
inline constexpr uint32_t PROGRESS_QUIET = 3;

// Called before the first and after every block copied: (bytes in all, bytes copied,
// context) -> one of the answers above.
using CopyProgressRoutine = uint32_t (*)(uint64_t totalBytes, uint64_t bytesCopied, void* context);

// Size and last-write time of a file, the time in seconds and nanoseconds since 1970.
struct FileTime {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
};
uint32_t file_info(const std::string& path, uint64_t& size, FileTime& lastWrite);

// Renames `from` to `to`, failing with 183 when `to` exists; both folders are flushed, the
// target's first. Across file systems the file is copied under a hidden name in the
// target's folder and flushed, a note of the move (beside the copy, also flushed) says which
// copy is to become `to`, the target's folder is flushed, the copy is renamed into place and
// the folder flushed again, and only then is the source unlinked, its folder flushed and the
// note unlinked: killed or cut off at any step, the file is whole at one of the two names
// once finish_interrupted_moves has seen the folder.
uint32_t move_file_no_replace(const std::string& from, const std::string& to);

// A move's copy that no note names: its path, and the name its move was to give it (cut as
// writers' names are cut).
struct LonelyCopy {
    std::string path;
    std::string target;
};

// A move a start undid: its file stays at `from`, never reached `to`.
struct UndoneMove {
    std::string from;
    std::string to;
};

// Ends the moves across file systems into `folder` that a kill cut short: one whose copy
// took its name is finished (its source unlinked), any other undone (its copy removed),
// and the notes go. Moves this process is making are left alone. A copy that no note names
// stays: it may be a page's only file. Such copies go into `lonely` (with those whose note
// was cut short, when given), and the moves undone whose source stays into `undone` (when
// given). The moves finished or undone.
int finish_interrupted_moves(const std::string& folder, std::vector<LonelyCopy>* lonely = nullptr,
                             std::vector<UndoneMove>* undone = nullptr);

// Whether the file name `name` (no folder) is a move's hidden copy or note, which no folder
// scan should take for a page.
bool is_move_leftover(const std::string& name);

// Copies `from` to a new file `to` (183 when it exists). The progress routine (when
// given) may cancel or stop; the cancel flag (when given) is checked between blocks;
// either gives 1235. A failed or cancelled copy removes what it wrote.
uint32_t copy_file_no_replace(const std::string& from, const std::string& to, const std::atomic<int>* cancel,
                              CopyProgressRoutine progress, void* context);

// Makes an empty file `path` that no other file may take, so that a writer can replace it
// later: 0, 183 when a file of that name exists, or the system code.
uint32_t create_file_no_replace(const std::string& path);

// Whether a new file can be made in `folder` now, tried with a file that no name holds and
// that goes at once: 0 or the system code (0 too where the file system cannot make such a
// file).
uint32_t folder_takes_files(const std::string& folder);

// Makes the file writable by its owner and removes it: 0 or the system code.
uint32_t delete_file(const std::string& path);

}  // namespace vq::shell
