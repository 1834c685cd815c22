// The Rotate folder's list file ("Queue.Lst", the queues' format): a page the intake sends
// into Rotate is named there with what its watched folder's point gave it (device, setup,
// copies, options) before its file leaves that folder, and stays named until the list of the
// queue it is filed into names it. A start gives a file it finds in Rotate, or unlisted in a
// queue's folder, what its line kept rather than the page buffer folder's point's settings.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/output/page.h"
#include "shell/output/page_record.h"

namespace vq::shell {

class CRotateList {
public:
    // Binds the list to the folder (with its trailing slash) and reads what it holds there.
    void SetFolder(const std::string& folder);
    // The page, whose file is to take `fileName` in the folder, named with its settings and
    // the list saved: whether it was.
    bool Note(Page& page, const std::string& fileName);
    // The page of that id is listed by its queue: its line goes (the list saved when it had one).
    void Drop(uint32_t id);
    // The line that names the file (no folder), when one does.
    bool Find(const std::string& fileName, PageRecord& record);
    // Keeps the lines `keep` answers true for, the list saved when any went.
    void KeepOnly(const std::function<bool(const PageRecord&)>& keep);

private:
    bool SaveLocked();

    std::mutex m_lock;
    std::string m_folder;
    std::vector<PageRecord> m_lines;
};

}  // namespace vq::shell
