// CConfigFile: the shell's configuration file "Shell.cfg", a PostScript-syntax value tree
// bound to a path. Readers load it afresh and take what they need; writers load it,
// change their keys and save it whole, holding a CConfigFileWriteLock from load to save
// so that no other writer's change is lost in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/psvalue/ps_value_tree.h"

namespace vq::platform {
class NamedMutex;
}

namespace vq::shell {

// The file's name, opened in the current directory (the program's folder).
inline constexpr const char* SHELL_CONFIG_FILE = "Shell.cfg";

class CConfigFile : public CPSValueTree {
public:
    // A larger file is not read: it is no configuration this shell wrote.
    static constexpr size_t MAX_FILE_BYTES = size_t{16} << 20;

    CConfigFile() = default;

    // Stores the path and replaces the tree by the file's contents (an empty tree when the
    // file cannot be read). True when the tree is not empty afterwards.
    bool Load(const char* path);
    // A non-empty path replaces the stored one. Writes the header and the tree, by
    // replacing the file whole, only when the stored path is not empty and the tree is
    // not empty. 1 written, 0 not (errno says why when the file could not be written; the
    // old file is then as it was).
    int Save(const char* path = nullptr);

    const std::string& GetPath() const { return path_; }

    using CPSValueTree::GetString;
    // The string copied into `text` only when found.
    int GetString(const char* key, std::string& text, PSValue* parent = nullptr, int index = -1);
    // Appends the elements of the array found by FindPath under the parent, up to the
    // first that is no string. True when the list is not empty afterwards.
    bool GetStringList(const char* key, std::vector<std::string>& list, PSValue* parent = nullptr);
    // The array of that key (made when absent) holds exactly the list's strings after
    // this; 0 when the key names a dictionary.
    int SetStringList(const char* key, const std::vector<std::string>& list, PSValue* parent = nullptr);

private:
    std::string path_;
};

// Serialises the writers of one configuration file: the threads of this process, and other
// processes through a named mutex made from the file's absolute path. A thread that holds
// it may take it again. When the other processes' mutex cannot be had within a few
// seconds, the writer goes on with this process's lock alone (the file is replaced whole,
// so it stays sound either way).
class CConfigFileWriteLock {
public:
    explicit CConfigFileWriteLock(const std::string& path);
    ~CConfigFileWriteLock();
    CConfigFileWriteLock(const CConfigFileWriteLock&) = delete;
    CConfigFileWriteLock& operator=(const CConfigFileWriteLock&) = delete;

    // Whether other processes are kept out too.
    bool HoldsProcessLock() const { return mutex_ != nullptr; }

private:
    std::unique_ptr<platform::NamedMutex> mutex_;
};

}  // namespace vq::shell
