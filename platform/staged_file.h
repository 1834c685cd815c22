// Files that readers only ever see whole: a new file is written under a staging name
// beside the name it is to take and renamed into place once it is complete.
//
// A staging name begins with a dot and ends in ".tmp", so the folder intakes pass it over,
// and it holds the writer's process id and a count of its own, so that two writers of one
// name never share one.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vq::platform {

// Longer names are cut to this many bytes in their staging names.
inline constexpr size_t STAGING_NAME_ROOM = 200;

// ".<name>.<pid>.<count><suffix>" for the last component of `path`, with the folder part
// of `path` kept in front. Every call gives a new count.
std::string writer_name(std::string_view path, std::string_view suffix);
// Whether the file name `name` (no folder) has the form writer_name gives with `suffix`;
// with the name the file was to take (cut as writer_name cuts it) and the writer's id.
bool parse_writer_name(std::string_view name, std::string_view suffix, std::string* target, long* writer);

// writer_name with ".tmp".
std::string staging_name(std::string_view path);

// Whether the file name `name` (no folder) has the form staging_name gives.
bool is_staging_name(std::string_view name);
// The same, with the name the file was to take (cut as staging_name cuts it) and the id of
// the process that made it.
bool parse_staging_name(std::string_view name, std::string* target, long* writer);

// Removes the files of `folder` under staging names whose writers have ended (a process
// of that id, whoever it is now, may still write its file), and the empty file that held
// each one's name; the names they were to take, each once, in order. The second names of
// reservations (create_reservation) whose writers have ended go where their file has gone.
std::vector<std::string> remove_abandoned_staged_files(const std::string& folder);

// Makes the empty file `path`, relative to the folder open as `folder` (or AT_FDCWD), to hold
// that name for a writer, never over another file (EEXIST) nor through a symlink: it is made
// under a second name of the writer's own (writer_name with ".reserved") and linked to it, so
// that it is known as the writer's reservation, not another program's file, for as long as
// that second name stays; the writer unlinks it once its file took the name or went. The
// file's descriptor, open for reading and writing, with the second name in *second; or -1
// with errno.
int create_reservation(int folder, std::string_view path, std::string* second);
// Whether the file name `name` (no folder) is a reservation's second name.
bool is_reservation_name(std::string_view name);

// Removes the empty files of `folder` that held a name for a writer killed before it staged
// anything there: a reservation (create_reservation) whose file is still empty, not in
// `named` (the names lists and notes hold), and whose name no staging file claims, with its
// second name; the names removed, in order. Second names whose file is gone or was written
// go too. A reservation of another writer alive (a process of that id, whoever it is now)
// stays, as does any other empty file: another program may still be writing it. Only for a
// folder none of this process's writers may be between their steps in (not yet started).
std::vector<std::string> remove_unstaged_reservations(const std::string& folder,
                                                      const std::vector<std::string>& named);

// Creates a new empty file for reading and writing under a staging name of `path`,
// relative to the folder open as `folder` (or AT_FDCWD), never through a symlink: its
// descriptor, with the staging path in *staged; or -1 with errno.
int create_staged_file(int folder, std::string_view path, std::string* staged);

// The process's umask, read without setting it (setting it to read it would race other threads).
mode_t process_umask();
// The permissions a file that takes the name `path` gets: those of the regular file it
// replaces, else what open(2) gives a new file (0666 less the umask).
mode_t replacing_file_mode(const std::string& path);

}  // namespace vq::platform
