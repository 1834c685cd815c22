// The Rotate folder after a crash or a stop: a page moved there by the intake lives only
// in the rotate queue's memory until its worker files it, so a file found there at start
// that no queue holds would otherwise stay for ever. A page the rotate worker would file as
// it is (nothing to turn) goes back to it, as the intake had sent it: the client was told
// it stored, so it is filmed. Any other such file goes to the end of the Held queue, with
// a log line, where the operator decides on it: a turn cut short may have left its
// original, its half-written copy or both. Files that belong to a recipe page (queued, or
// a recipe file left in Rotate itself) stay with their recipe; a hidden file that none
// names (a recipe's component copy whose recipe was never written) is removed.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "shell/output/page.h"
#include "shell/output/page_queue_list.h"

namespace vq::shell {

struct RotateRecoveryHost {
    // A ready page (or recipe page) of the file, or null; whatever a queued page's file is
    // named, as the file is in no queue.
    std::function<Page*(const std::string& name, const std::string& folder)> createPage;
    // Gives the page back to the rotate worker when it has nothing to turn; false leaves
    // it with the caller. May be empty.
    std::function<bool(Page* page)> requeue;
    // Files the page at the end of the Held queue; false leaves it with the caller.
    std::function<bool(Page* page)> fileHeld;
    std::function<void(const std::string& line)> log;
};

// Run after the queues are loaded and before the rotate worker starts; the number of
// pages filed into Held or given back to the rotate worker.
int RecoverRotateFolder(const std::string& rotateFolder, const std::array<CPageQueueList*, 5>& queues,
                        const RotateRecoveryHost& host);

}  // namespace vq::shell
