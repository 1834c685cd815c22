// CRecentFileList: the files opened last, newest first, as many as the list holds. It is
// kept in the shell's registry section "Recent File List" as "File1", "File2", ...
#pragma once

#include <string>
#include <vector>

namespace vq::shell {

class CRecentFileList {
public:
    static constexpr const char* SECTION = "Recent File List";

    explicit CRecentFileList(int size);

    int GetSize() const { return size_; }
    int GetCount() const { return static_cast<int>(files_.size()); }
    // Empty past the entries held.
    std::string GetAt(int index) const;

    // The file becomes the newest entry; a file already listed moves up, the oldest drops
    // out of a full list. An empty name is ignored.
    void Add(const std::string& path);
    void Remove(int index);

    // Reads the entries, skipping empty or missing ones; what was held is replaced.
    void ReadList();
    // Writes the entries; slots without an entry lose their value.
    void WriteList() const;

    // The menu text of an entry: the path, its middle folders left out ("/a/.../name") when
    // it is longer than `maxLength` and the file name fits.
    std::string GetDisplayName(int index, size_t maxLength = 30) const;

private:
    int size_;
    std::vector<std::string> files_;
};

}  // namespace vq::shell
