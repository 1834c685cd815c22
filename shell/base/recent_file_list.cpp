/*
 * Keeps a bounded list in memory and moves it to and from numbered registry values. Add and Remove
 * change only the vector, so a change lasts only once WriteList runs, and ReadList replaces
 * unsaved changes. Both use the same slot names, which ties an entry's position to its value.
 */
#include "shell/base/recent_file_list.h"

#include <algorithm>

#include "shell/base/registry_settings.h"

namespace vq::shell {

namespace {

std::string slot_name(int index)
{
    return "File" + std::to_string(index + 1);
}

}  // namespace

CRecentFileList::CRecentFileList(int size) : size_(std::max(size, 0)) {}

std::string CRecentFileList::GetAt(int index) const
{
    return index >= 0 && index < GetCount() ? files_[static_cast<size_t>(index)] : std::string();
}

void CRecentFileList::Add(const std::string& path)
{
    if (path.empty() || size_ == 0)
        return;
    // Dropping the old entry first keeps a path from being listed twice when it moves to the
    // front.
    std::erase(files_, path);
    files_.insert(files_.begin(), path);
    if (files_.size() > static_cast<size_t>(size_))
        files_.resize(static_cast<size_t>(size_));
}

void CRecentFileList::Remove(int index)
{
    if (index >= 0 && index < GetCount())
        files_.erase(files_.begin() + index);
}

void CRecentFileList::ReadList()
{
    files_.clear();
    for (int i = 0; i < size_; ++i) {
        std::string path;
        // Skipped slots close up: with only File1 and File3 stored, they become entries 0 and 1.
        if (ShellRegGetString(SECTION, slot_name(i).c_str(), path) && !path.empty() &&
            std::find(files_.begin(), files_.end(), path) == files_.end())
            files_.push_back(path);
    }
}

void CRecentFileList::WriteList() const
{
    platform::RegKey key;
    if (ShellRegOpenKey(SECTION, &key) != 0)
        return;
    for (int i = 0; i < size_; ++i) {
        const std::string name = slot_name(i);
        if (i < GetCount()) {
            const std::string& path = files_[static_cast<size_t>(i)];
            platform::reg_set_value(key, name, platform::REG_SZ, path.c_str(), static_cast<uint32_t>(path.size() + 1));
        } else {
            // Clears slots left by a longer list, which ReadList would otherwise bring back.
            platform::reg_delete_value(key, name);
        }
    }
    platform::reg_close_key(key);
}

std::string CRecentFileList::GetDisplayName(int index, size_t maxLength) const
{
    const std::string path = GetAt(index);
    if (path.size() <= maxLength)
        return path;
    const size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0)
        return path;
    const std::string name = path.substr(last + 1);
    // The first folder stays as a landmark while it fits, then only "..." leads.
    const size_t first = path.find('/', 1);
    const std::string lead = first != std::string::npos && first < last ? path.substr(0, first) : std::string();
    // The 4 is "/..." and the 1 the slash before the name. "/home/user/documents/report.txt" has
    // 31 characters; at a limit of 30 the sum is 5 + 4 + 1 + 10 = 20, giving
    // "/home/.../report.txt".
    if (lead.size() + 4 + 1 + name.size() <= maxLength)
        return lead + "/..." + "/" + name;
    return ".../" + name;
}

}  // namespace vq::shell
