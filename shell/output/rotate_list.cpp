/*
 * Keeps a folder's page lines in memory and writes the whole list file again when Note, Drop or
 * KeepOnly changes them. SetFolder has to come first: with no folder bound, Note refuses and the
 * list stays empty, so Drop and KeepOnly find nothing to erase and do not save. One mutex guards
 * both the folder and the lines.
 */
#include "shell/output/rotate_list.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "platform/debug_output.h"
#include "shell/base/atomic_file.h"
#include "shell/output/queue_list_file.h"

namespace vq::shell {

void CRotateList::SetFolder(const std::string& folder)
{
    std::lock_guard guard(m_lock);
    m_folder = folder;
    if (!m_folder.empty() && m_folder.back() != '/')
        m_folder.push_back('/');
    m_lines.clear();
    if (m_folder.empty())
        return;
    remove_replacement_leftovers(m_folder, QUEUE_LIST_FILE_NAME);
    std::string text;
    // A list that cannot be read leaves no lines, but the folder stays bound, so a later Note
    // writes a new file.
    if (read_whole_file(m_folder + QUEUE_LIST_FILE_NAME, size_t{64} << 20, text) != ReadResult::kRead)
        return;
    CPageRecordArray records;
    ParseQueueList(text, records, std::time(nullptr));
    for (int i = 0; i < records.GetCount(); ++i)
        m_lines.push_back(*records.GetAt(i));
}

bool CRotateList::Note(Page& page, const std::string& fileName)
{
    PageRecord line;
    line.FileName = fileName;
    line.Time = static_cast<int32_t>(page.GetStatusTime());
    line.PageId = page.GetId();
    line.Device = page.GetDevice();
    line.Setup = page.GetSetup();
    line.CopiesDone = page.GetImage().GetCtCopies();
    line.Copies = page.GetImage().GetNoCopies();
    line.Flags = page.GetFlags();
    line.Name = page.GetName();
    std::lock_guard guard(m_lock);
    if (m_folder.empty())
        return false;
    // The new line replaces those with its id or its name: with 7 "a.tif" and 9 "B.TIF" kept,
    // noting page 7 as "b.tif" drops both.
    std::erase_if(m_lines, [&](const PageRecord& kept) {
        return kept.PageId == line.PageId || CompareNoCase(kept.FileName, fileName) == 0;
    });
    m_lines.push_back(std::move(line));
    return SaveLocked();
}

void CRotateList::Drop(uint32_t id)
{
    std::lock_guard guard(m_lock);
    if (id != 0 && std::erase_if(m_lines, [id](const PageRecord& line) { return line.PageId == id; }) > 0)
        SaveLocked();
}

bool CRotateList::Find(const std::string& fileName, PageRecord& record)
{
    std::lock_guard guard(m_lock);
    const auto found = std::ranges::find_if(
        m_lines, [&](const PageRecord& line) { return CompareNoCase(line.FileName, fileName) == 0; });
    if (found == m_lines.end())
        return false;
    record = *found;
    return true;
}

// The callback runs with the non-recursive m_lock held, so it must not call back into this list.
void CRotateList::KeepOnly(const std::function<bool(const PageRecord&)>& keep)
{
    std::lock_guard guard(m_lock);
    if (std::erase_if(m_lines, [&](const PageRecord& line) { return !keep(line); }) > 0)
        SaveLocked();
}

// The caller holds m_lock. After a failed save the lines in memory stay changed and go out with
// the next save.
bool CRotateList::SaveLocked()
{
    std::string text;
    for (const PageRecord& line : m_lines)
        AppendQueueListLine(text, {line.FileName, line.Time, line.PageId, line.Device, line.Setup, line.CopiesDone,
                                   line.Copies, line.Flags, line.Name});
    std::string error;
    const std::string path = m_folder + QUEUE_LIST_FILE_NAME;
    // An empty list is no list: Rotate holds nothing of it then.
    if (m_lines.empty()) {
        std::error_code ec;
        // Removing a file that is not there sets no error, so that counts as saved.
        std::filesystem::remove(path, ec);
        return !ec;
    }
    if (replace_file(path, text, &error))
        return true;
    platform::debug_printf("CRotateList: %s\n", error.c_str());
    return false;
}

}  // namespace vq::shell
