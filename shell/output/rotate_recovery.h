// The Rotate folder after a crash or a stop: a page moved there by the intake lives only
// in the rotate queue's memory until its worker files it, so a file found there at start
// that no queue holds would otherwise stay for ever. Each such file goes to the end of
// the Held queue, with a log line, where the operator decides on it; files that belong to
// a recipe page (queued, or a recipe file left in Rotate itself) stay with their recipe.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "shell/output/page.h"
#include "shell/output/page_queue_list.h"

namespace vq::shell {

struct RotateRecoveryHost {
    // A ready page (or recipe page) of the file, or null.
    std::function<Page*(const std::string& name, const std::string& folder)> createPage;
    // Files the page at the end of the Held queue; false leaves it with the caller.
    std::function<bool(Page* page)> fileHeld;
    std::function<void(const std::string& line)> log;
};

// Run after the queues are loaded and before the rotate worker starts; the number of
// pages filed into Held.
int RecoverRotateFolder(const std::string& rotateFolder, const std::array<CPageQueueList*, 5>& queues,
                        const RotateRecoveryHost& host);

}  // namespace vq::shell
