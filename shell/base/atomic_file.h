// Whole-file replacement that a crash cannot tear: the shell's configuration file and the
// device backup file are rewritten this way, so that they always hold the old text or
// the new one, never a part or nothing. Both are read back whole, within a size limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vq::shell {

// Writes `data` to a new file in the folder of `path`, flushes it to the disk, renames it
// over `path` and flushes the folder. A symbolic link is followed: its target is replaced
// and the link stays. An existing file's owner, group and permission bits are kept; a new
// file gets 0666 less the umask. On failure `path` is untouched, the temporary file is
// removed, and `error` (when given) and errno say why. `before_rename`, when given, runs once the
// temporary file is complete (tests stop a writer there).
// Where no new file can be made in the folder, or not with the old owner, but the file
// itself is writable, it is rewritten in place and flushed: not atomic, as nothing else is
// left to do.
enum class ReadResult { kRead, kNotOpened, kFailed };

// Reads the whole of a regular file of at most `max_bytes` into `text` (replacing what it
// held): kNotOpened when it cannot be opened, kFailed when it is no regular file, is larger
// or cannot be read to its end.
ReadResult read_whole_file(const std::filesystem::path& path, size_t max_bytes, std::string& text);

bool replace_file(const std::filesystem::path& path, std::string_view data, std::string* error = nullptr,
                  const std::function<void()>& before_rename = {});

// Removes from `folder` the temporary files that replace_file and StagedReplacement made
// beside `file_name` in processes no longer running (killed before their rename); those of
// this run and of running processes are theirs. A file of this process's id that this run
// did not make is a predecessor's of the same id.
void remove_replacement_leftovers(const std::filesystem::path& folder, std::string_view file_name);

// A replacement made whole ahead of the moment it is to count: the new text written and
// flushed under replace_file's temporary name beside `path` (no link followed, no owner or
// permissions kept), put in place by Commit with one rename and no wait on the disk, or
// removed by Discard or the destructor. A rename that a power cut takes back leaves the old
// file, so callers stage only where the old text is the safe one.
class StagedReplacement {
public:
    StagedReplacement() = default;
    StagedReplacement(StagedReplacement&& other) noexcept;
    StagedReplacement& operator=(StagedReplacement&& other) noexcept;
    ~StagedReplacement();

    bool Stage(const std::filesystem::path& path, std::string_view data, std::string* error = nullptr);
    bool Commit(std::string* error = nullptr);
    void Discard();
    bool IsStaged() const { return !temporary_.empty(); }

private:
    std::filesystem::path temporary_;
    std::filesystem::path target_;
};

}  // namespace vq::shell
